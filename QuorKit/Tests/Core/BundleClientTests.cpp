/*
 * Tests how bundles are found and read, with desktop entry files in the role of bundles. The
 * fixture gives each file-based test its own temporary folder, and the live client then opens what
 * was written there by path or URL. Further tests cover the application's own bundle, the rule for
 * acceptable identifiers, and the registry: an operation that a test has not replaced records an
 * issue and returns a placeholder.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Dependencies/Testing.h"
#include "QuorKit/Dependencies/BundleClient.h"

namespace QuorKit {
namespace {

namespace fs = std::filesystem;

class BundleFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters with the name it picked, so this must be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/tavrel-bundle-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  // The temporary stream is closed at the end of its statement, so the text is on disk before the
  // path is returned.
  std::string write(const std::string& name, const std::string& text) {
    const auto path = folder_ / name;
    std::ofstream(path) << text;
    return path.string();
  }

  fs::path folder_;
};

// Contains Name three times: plain, with a locale, and in a second group. Only the plain one in
// the first group may become the bundle's name.
constexpr const char* kMousepadEntry =
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=Mousepad\n"
    "Name[de]=Mousepad\n"
    "Exec=mousepad %U\n"
    "StartupWMClass=Mousepad\n"
    "\n"
    "[Desktop Action window]\n"
    "Name=New Window\n";

TEST_F(BundleFixture, ADesktopEntryIsABundleNamedByItsDesktopFileId) {
  const auto live = BundleClient::liveValue();
  const auto path = write("org.xfce.mousepad.desktop", kMousepadEntry);
  auto bundle = live.initWithPath(path);
  ASSERT_TRUE(bundle.has_value());
  EXPECT_EQ(live.bundleIdentifier(*bundle), "org.xfce.mousepad");
  EXPECT_EQ(live.object(*bundle, "Exec"), "mousepad %U");
  // This key is not in the file; it is answered from Name, and not from the "New Window" of the
  // action group.
  EXPECT_EQ(live.object(*bundle, "CFBundleName"), "Mousepad");
  EXPECT_EQ(live.object(*bundle, "NoSuchKey"), std::nullopt);
  EXPECT_EQ(live.infoDictionary(*bundle)->count("Name[de]"), 1u);
  EXPECT_EQ(live.infoDictionary(*bundle)->count("Name"), 1u);

  // A file URL, percent-encoded, reaches the same bundle.
  auto viaURL = live.initWithURL("file://" + folder_.string() + "/org.xfce.mouse%70ad.desktop");
  EXPECT_EQ(viaURL, bundle);
}

TEST_F(BundleFixture, LocationsThatHoldNoBundleGiveNone) {
  const auto live = BundleClient::liveValue();
  // The text file holds a valid entry, so it is refused for its name; the last two have the right
  // name and are refused for their contents.
  const std::vector<std::string> paths = {
      "",
      folder_.string(),                                     // a folder other than Tavrel's own
      (folder_ / "missing.desktop").string(),               // nothing there
      write("notes.txt", kMousepadEntry),                   // not a desktop entry
      write("broken.desktop", "this is not a key file\n"),  // does not parse
      write("other.desktop", "[Something Else]\nName=x\n"),
  };
  for (const auto& path : paths) EXPECT_EQ(live.initWithPath(path), std::nullopt) << path;
  // Only the scheme is at odds here, as the last part of the address would be a good file name.
  EXPECT_EQ(live.initWithURL("https://example.org/org.xfce.mousepad.desktop"), std::nullopt);
  EXPECT_EQ(live.initWithURL("not a url at all %%"), std::nullopt);
}

TEST_F(BundleFixture, AnIdentifierUnsafeAsAPathComponentIsDropped) {
  const auto live = BundleClient::liveValue();
  // The space makes "my app" unfit as an identifier. The bundle is still opened, but both ways of
  // asking for its identifier come back empty.
  auto bundle = live.initWithPath(write("my app.desktop", kMousepadEntry));
  ASSERT_TRUE(bundle.has_value());
  EXPECT_EQ(live.bundleIdentifier(*bundle), std::nullopt);
  EXPECT_EQ(live.object(*bundle, "CFBundleIdentifier"), std::nullopt);
}

// Letters, digits, dots, hyphens and underscores appear in the accepted cases. The one with a zero
// byte passes its length of 3, because a string made from the bare literal would stop after the
// "a"; the last case holds a non-ASCII letter in UTF-8.
TEST(BundleIdentifier, SafeIdentifiers) {
  // clang-format off
  const std::vector<std::pair<std::string, bool>> cases = {
      {"com.quenmoss.Tavrel", true}, {"org.xfce.mousepad", true}, {"my_app-2", true},
      {"", false}, {".", false}, {"..", false}, {"a/b", false}, {"a b", false},
      {std::string("a\0b", 3), false}, {"caf\xc3\xa9", false},
  };
  // clang-format on
  for (const auto& [identifier, safe] : cases)
    EXPECT_EQ(isSafeBundleIdentifier(identifier), safe) << identifier;
}

TEST(BundleClient, TheMainBundleIsTavrelsOwnAndReachableByItsPath) {
  const auto live = BundleClient::liveValue();
  const auto main = live.main();
  EXPECT_EQ(live.bundleIdentifier(main), std::string(platform::kTavrelBundleIdentifier));
  EXPECT_EQ(live.object(main, "CFBundleName"), "Tavrel");
  EXPECT_TRUE(live.object(main, "CFBundleShortVersionString").has_value());
  // The main bundle's own path leads back to an equal bundle, although it is not a desktop entry
  // written by a test.
  EXPECT_EQ(live.initWithPath(main.path), main);
  EXPECT_EQ(BundleClient::previewValue().main(), main);
}

TEST(BundleClient, TheTestValueReportsEachOperationAndReturnsItsPlaceholder) {
  platform::testing::IssueRecorder recorder;
  // No override is installed, so the registry hands out the test value, whose operations report
  // themselves.
  const BundleClient client = platform::dependency<BundleClient>();
  const auto main = client.main();
  EXPECT_EQ(main, Bundle{});
  EXPECT_NE(main, BundleClient::liveValue().main());
  EXPECT_EQ(client.initWithURL("file:///x.desktop"), std::nullopt);
  EXPECT_EQ(client.initWithPath("/x.desktop"), std::nullopt);
  EXPECT_EQ(client.bundleIdentifier(main), std::nullopt);
  EXPECT_EQ(client.infoDictionary(main), std::nullopt);
  EXPECT_EQ(client.object(main, "CFBundleName"), std::nullopt);
  // Asked a second time on purpose: each call is recorded, so the list below names this operation
  // twice.
  EXPECT_EQ(client.object(main, "CFBundleName"), std::nullopt);
  EXPECT_EQ(recorder.messages(), (std::vector<std::string>{
                                     "Unimplemented: 'BundleClient.main'",
                                     "Unimplemented: 'BundleClient.initWithURL'",
                                     "Unimplemented: 'BundleClient.initWithPath'",
                                     "Unimplemented: 'BundleClient.bundleIdentifier'",
                                     "Unimplemented: 'BundleClient.infoDictionary'",
                                     "Unimplemented: 'BundleClient.object'",
                                     "Unimplemented: 'BundleClient.object'",
                                 }));
  // Reported at the operation's declaration.
  EXPECT_NE(std::string(recorder.issues()[0].location.file_name()).find("BundleClient.h"),
            std::string::npos);
}

TEST(BundleClient, AnOverriddenOperationLeavesTheOthersAndTheRegistryAlone) {
  platform::testing::IssueRecorder recorder;
  // Works on a copy of the live client, so replacing one operation leaves its other operations
  // live and does not touch the registry.
  auto client = BundleClient::liveValue();
  client.bundleIdentifier = [](Bundle) { return std::optional<std::string>("override"); };
  EXPECT_EQ(client.bundleIdentifier(Bundle{}), "override");
  EXPECT_EQ(client.main().identifier, std::string(platform::kTavrelBundleIdentifier));
  platform::withDependencies(
      [&](platform::DependencyValues& v) { v.set<BundleClient>(client); },
      [] { EXPECT_EQ(platform::dependency<BundleClient>().bundleIdentifier({}), "override"); });
  // Outside the scope the registry is back to its test value, which returns nothing and records
  // the call.
  EXPECT_EQ(platform::dependency<BundleClient>().bundleIdentifier({}), std::nullopt);
  EXPECT_EQ(recorder.messages().size(), 1u);  // only the unoverridden registry value reported
}

}  // namespace
}  // namespace QuorKit
