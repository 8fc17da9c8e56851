/*
 * Checks three things: which strings pass as application identifiers, what a lookup returns for
 * installed desktop entries, and which entry a running program's traits lead to. The lookup test
 * reads real files, which a namespace-scope constant writes to a temporary directory while it also
 * redirects the XDG variables, all before any test runs. The identification test passes its own
 * list of entries instead, so its results don't depend on those files.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Platform/X11/DesktopEntries.h"

namespace {

namespace fs = std::filesystem;
using platform::x11::ApplicationTraits;
using platform::x11::DesktopEntry;
using platform::x11::identifyApplication;
using platform::x11::isValidApplicationIdentifier;

// GIO reads the XDG data directories once, on first use: point them at a fixture before main.
const fs::path kFixture = [] {
  // The process id keeps test runs that overlap on one machine out of each other's files.
  fs::path root = fs::temp_directory_path() / ("tavrel-entries-" + std::to_string(getpid()));
  // An ofstream creates no directories, so the sub-folder has to exist before vendor/tool.desktop
  // is written.
  fs::create_directories(root / "applications" / "vendor");
  auto write = [&](const fs::path& rel, const std::string& body) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything can read it.
    std::ofstream(root / "applications" / rel) << "[Desktop Entry]\nType=Application\n" << body;
  };
  // The Exec line carries a real option and a field code, so the lookup test can tell whether only
  // the option is counted.
  write("org.example.Editor.desktop",
        "Name=Editor\nName[de]=Bearbeiter\nExec=sh --new-window %U\nIcon=editor\n");
  write("org.example.Term.desktop", "Name=Term\nExec=/usr/bin/env\nStartupWMClass=XTerm\n");
  write("vendor/tool.desktop", "Name=Vendor Tool\nExec=true\n");
  // GIO leaves out entries whose program is not installed.
  write("org.example.Gone.desktop", "Name=Gone\nExec=/no/such/program\n");
  setenv("XDG_DATA_DIRS", root.c_str(), 1);
  // Nothing creates this directory: it keeps the user's own entries out of the count of all
  // entries.
  setenv("XDG_DATA_HOME", (root / "home").c_str(), 1);
  // With the C locale the plain Name applies and not Name[de]; a German session would otherwise
  // change the expected "Editor".
  setenv("LC_ALL", "C", 1);
  return root;
}();

TEST(ApplicationIdentifier, AcceptsDesktopIdsAndRejectsPathLikeInput) {
  struct Row {
    // A std::string and not a C string, so that the row with an embedded NUL keeps all three
    // characters.
    std::string id;
    bool valid;
  };
  // clang-format off
  const Row rows[] = {
    {"org.xfce.mousepad", true},  {"firefox-esr", true},     {"com.quenmoss.Tavrel", true},
    {"a_b.c-d9", true},           {"", false},               {".hidden", false},
    {"-option", false},           {"../etc/passwd", false},  {"a/b", false},
    {"a..b", false},              {"a b", false},            {std::string("a\0b", 3), false},
    {"ümlaut", false},            {std::string(255, 'a'), true}, {std::string(256, 'a'), false},
  };
  // clang-format on
  for (const auto& row : rows) EXPECT_EQ(isValidApplicationIdentifier(row.id), row.valid) << row.id;
}

TEST(DesktopEntries, LooksUpInstalledEntriesByIdentifier) {
  auto editor = platform::x11::desktopEntry("org.example.Editor");
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->name, "Editor");
  EXPECT_EQ(editor->executable, "sh");
  EXPECT_EQ(editor->extraArguments, 1);  // --new-window; %U is a field code
  EXPECT_EQ(editor->path, (kFixture / "applications" / "org.example.Editor.desktop").string());
  // A sub-folder becomes a dash-separated prefix of the id.
  auto tool = platform::x11::desktopEntry("vendor-tool");
  ASSERT_TRUE(tool);
  EXPECT_EQ(tool->id, "vendor-tool");
  EXPECT_FALSE(platform::x11::desktopEntry("org.example.Missing"));
  // Joined to the applications directory as a path, this would reach the Editor's existing file,
  // so a miss shows that ids aren't followed as paths.
  EXPECT_FALSE(platform::x11::desktopEntry("../applications/org.example.Editor"));

  auto all = platform::x11::allDesktopEntries();
  // Editor, Term and the vendor tool; Gone is written too but its program doesn't exist.
  EXPECT_EQ(all.size(), 3u);
}

TEST(DesktopEntries, IdentifiesApplicationsInPriorityOrder) {
  auto entry = [](std::string id, std::string executable, int extra, std::string wmClass) {
    DesktopEntry e;
    e.id = std::move(id);
    e.name = e.id;
    e.executable = std::move(executable);
    e.extraArguments = extra;
    e.startupWMClass = std::move(wmClass);
    return e;
  };
  // The two mousepad entries share an executable and differ in extra arguments, 0 against 1, which
  // is what the "plain entry wins" row decides on.
  const std::vector<DesktopEntry> entries = {
      entry("org.xfce.mousepad", "mousepad", 0, ""),
      entry("org.xfce.mousepad-settings", "mousepad", 1, ""),
      entry("org.example.Term", "/no/such/xterm", 0, "XTerm"),
      entry("gimp", "gimp-2.10", 0, ""),
  };
  // Fields: GTK id, Qt desktop file, WM_CLASS instance and class, executable, argv[0].
  auto traits = [](std::string gtk, std::string kde, std::string instance, std::string cls,
                   std::string exe, std::string argv0) {
    // Filled by position, and all six are strings: a swapped pair would still compile and test the
    // wrong trait.
    return ApplicationTraits{gtk, kde, instance, cls, exe, argv0};
  };
  struct Row {
    const char* what;
    ApplicationTraits traits;
    std::string identifier;
    // Separate from the identifier because a valid declared id is kept even when no entry has it,
    // as with org.example.New.
    bool hasEntry;
  };
  // clang-format off
  const Row rows[] = {
    {"declared GTK id",              traits("org.xfce.mousepad", "", "", "", "", ""),      "org.xfce.mousepad", true},
    {"declared id, not installed",   traits("org.example.New", "", "", "", "", ""),        "org.example.New",   false},
    {"declared id, invalid",         traits("../x", "", "", "XTerm", "", ""),              "org.example.Term",  true},
    {"Qt desktop file name",         traits("", "gimp.desktop", "", "", "", ""),           "gimp",              true},
    {"StartupWMClass",               traits("", "", "xterm", "XTerm", "", ""),             "org.example.Term",  true},
    {"WM_CLASS equals the id",       traits("", "", "gimp-2.10", "Gimp", "", ""),          "gimp",              true},
    {"executable, plain entry wins", traits("", "", "", "", "/usr/bin/mousepad", ""),      "org.xfce.mousepad", true},
    {"argv0 when exe is unreadable", traits("", "", "", "", "", "mousepad"),               "org.xfce.mousepad", true},
    {"nothing matches",              traits("", "", "", "Other", "/bin/other", ""),        "",                  false},
    {"nothing known",                traits("", "", "", "", "", ""),                       "",                  false},
  };
  // clang-format on
  for (const auto& row : rows) {
    auto id = identifyApplication(row.traits, entries);
    EXPECT_EQ(id.identifier, row.identifier) << row.what;
    EXPECT_EQ(id.entry.has_value(), row.hasEntry) << row.what;
  }
}

}  // namespace
