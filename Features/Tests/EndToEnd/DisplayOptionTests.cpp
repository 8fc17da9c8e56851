// `tavrel -display :N` without DISPLAY: every X connection of the program uses the display Qt
// opened, so its windows carry the stamp that marks them as Tavrel's own, and the hot key works.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Features/Tests/EndToEnd/Harness/Desktop.h"
#include "Features/Tests/EndToEnd/Harness/Tavrel.h"
#include "TestSupport/AppProcess.h"

// Xlib's macros break other headers: last.
#include <X11/keysym.h>

namespace {

using namespace e2e;

// The output of `tavrel-cli list` and its exit status.
std::pair<int, std::string> tavrelCliList() {
  std::string output;
  FILE* cli = ::popen(TAVREL_CLI_PATH " list 2>&1", "r");
  if (cli == nullptr) return {-1, "popen failed"};
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, cli)) output += buffer;
  return {::pclose(cli), output};
}

TEST(TavrelDisplayOption, StartedWithDashDisplayAndNoDisplayVariableItsPanelIsMarkedItsOwn) {
  const char* program = std::getenv("TAVREL_PROGRAM");
  const char* display = std::getenv("DISPLAY");
  ASSERT_TRUE(program && display);
  TavrelHome home;
  home.store();
  auto sample = testsupport::startSampleApp();
  testsupport::LaunchOptions options;
  options.environment = home.environment();
  options.removedEnvironment = {"DISPLAY"};
  auto tavrel = testsupport::startApplication("tavrel", {program, "-display", display}, options);
  Keyboard keys;
  ASSERT_TRUE(activate(sample.pid()));
  ASSERT_TRUE(keys.waitUntilHotKeyIsHeld(30s)) << "nobody grabbed the hot key";
  keys.hotKey();
  ASSERT_TRUE(waitForActive(tavrel.pid()));
  screenshot("panel", nullptr);

  const auto [status, output] = tavrelCliList();
  EXPECT_EQ(status, 0) << output.substr(0, 400);
  EXPECT_NE(output.find("\"path\":[\"Tools\""), std::string::npos) << output.substr(0, 400);

  keys.press(XK_Escape);
  EXPECT_TRUE(waitForActive(sample.pid()));
  tavrel.stop();
  // The next test's Tavrel needs the hot key: the server lets it go once it sees the exit.
  EXPECT_TRUE(keys.waitUntilHotKeyIsFree(10s));
}

}  // namespace
