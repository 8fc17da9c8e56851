// A user script run from the panel, as the user's shell would run it.

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Features/Tests/EndToEnd/Harness/Desktop.h"
#include "Features/Tests/EndToEnd/Harness/Tavrel.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

void writeScript(const fs::path& file, const std::string& body) {
  std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(file, fs::perms::owner_all);
}

// What a person's scripts folder can hold at its worst: names no shell or terminal would print
// plainly, special files and links that lead out of the folder or nowhere, entries no one can
// read, a deep folder and 20,000 files. Made while Tavrel watches the folder. (As 20,000 scripts
// the files took the test from 8 s to 38 s in the sanitizer build.)
class HostileBatch final {
 public:
  explicit HostileBatch(const fs::path& folder) : folder_(folder) {
    for (const std::string& name :
         std::vector<std::string>{"new\nline", "bad \xff\xfe bytes", "tab\tand\rcr", "-rf",
                                  "\u202Ecod.exe", std::string(247, 'n')}) {
      writeScript(folder / (name + ".sh"), "exit 0");
    }
    ::mkfifo((folder / "fifo.sh").c_str(), 0700);
    fs::create_symlink("loop.sh", folder / "loop.sh");
    fs::create_symlink("/dev/zero", folder / "zero.sh");
    fs::create_symlink("/", folder / "root");
    fs::create_symlink("/proc/self/fd/0", folder / "stdin.sh");
    writeScript(folder / "locked.sh", "exit 0");
    fs::permissions(folder / "locked.sh", fs::perms::none);
    fs::create_directories(folder / "locked");
    writeScript(folder / "locked" / "inside.sh", "exit 0");
    fs::permissions(folder / "locked", fs::perms::none);
    fs::create_directories(folder / "one" / "two" / "three");
    writeScript(folder / "one" / "two" / "three" / "deep.sh", "exit 0");
    for (int i = 0; i < 20000; ++i) {
      std::ofstream(folder / ("filler " + std::to_string(i) + ".txt")) << "text\n";
    }
  }
  // Left as it was made, the folder could not be removed.
  ~HostileBatch() {
    std::error_code ignored;
    fs::permissions(folder_ / "locked", fs::perms::owner_all, ignored);
  }

 private:
  fs::path folder_;
};

TEST(TavrelScripts, AScriptRunsInTheUsersHomeFolder) {
  TavrelHome home;
  home.store();
  const fs::path folder = home.scriptsFolder("org.xfce.mousepad");
  fs::create_directories(folder);
  const fs::path stamp = home.root() / "cwd.txt";
  std::ofstream(folder / "Where Am I.sh") << "#!/bin/sh\npwd > '" << stamp.string() << "'\n";
  fs::permissions(folder / "Where Am I.sh", fs::perms::owner_all);

  auto mousepad = testsupport::startMousepad();
  // Tavrel itself runs in the test's folder, which is not the home folder.
  Tavrel tavrel(home);
  Keyboard keys;
  ASSERT_TRUE(activate(mousepad.pid()));
  ASSERT_TRUE(showPanel(tavrel, keys).shown);
  keys.type("where am");
  const PanelView panel =
      tavrel.waitForPanel([](const PanelView& p) { return p.hasRow("Where Am I"); }, 10s);
  ASSERT_TRUE(panel.hasRow("Where Am I")) << describe(panel);
  keys.press(XK_Return);

  ASSERT_TRUE(waitUntil([&] { return fs::exists(stamp) && fs::file_size(stamp) > 0; }, 10s))
      << "the script did not run";
  std::string cwd;
  std::getline(std::ifstream(stamp), cwd);
  EXPECT_EQ(fs::path(cwd), fs::canonical(home.root() / "home"));
}

// A script dropped into a full folder while the person has already typed its name: the row
// shows, above the menu item the name also matched, and Return runs the script, not that item.
TEST(TavrelScripts, AScriptAddedToAFullFolderRunsOnItsNameAndReturn) {
  TavrelHome home;
  home.store();
  const fs::path folder = home.scriptsFolder("org.xfce.mousepad");
  fs::create_directories(folder);
  auto mousepad = testsupport::startMousepad();
  Tavrel tavrel(home);
  Keyboard keys;
  ASSERT_TRUE(activate(mousepad.pid()));
  const HostileBatch batch(folder);

  ASSERT_TRUE(showPanel(tavrel, keys).shown);
  keys.type("wrap");
  PanelView panel =
      tavrel.waitForPanel([](const PanelView& p) { return firstResult(p) == "Word Wrap"; }, 10s);
  ASSERT_EQ(firstResult(panel), "Word Wrap") << describe(panel);

  const fs::path stamp = home.root() / "wrapped.txt";
  writeScript(folder / "Wrap.sh", "echo ran > '" + stamp.string() + "'");
  panel = tavrel.waitForPanel([](const PanelView& p) { return firstResult(p) == "Wrap"; }, 60s);
  ASSERT_EQ(firstResult(panel), "Wrap") << describe(panel);
  keys.press(XK_Return);

  EXPECT_TRUE(waitUntil([&] { return fs::exists(stamp) && fs::file_size(stamp) > 0; }, 10s))
      << "Return did not run the first row";
}

}  // namespace
