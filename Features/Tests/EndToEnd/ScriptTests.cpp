// A user script run from the panel, as the user's shell would run it.

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Features/Tests/EndToEnd/Harness/Desktop.h"
#include "Features/Tests/EndToEnd/Harness/Tavrel.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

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

}  // namespace
