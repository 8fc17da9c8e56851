/*
 * Checks the path from a process's memory maps and environment text to the advice a user gets.
 * Each table row feeds both texts to accessibilityFactsFrom, compares the toolkit it finds, then
 * passes the same facts to notOnAccessibilityBusMessage and looks for a phrase in the result. The
 * inputs are plain strings, so no real process or /proc entry is read.
 */
#include <gtest/gtest.h>

#include <string>

#include "Platform/Accessibility/Diagnosis.h"

namespace platform::ax {
namespace {

// /proc/<pid>/environ separates entries with NUL.
std::string environment(std::initializer_list<std::string> entries) {
  std::string text;
  // The NUL is appended as a char because a string literal would end at it; two entries "A=1" and
  // "B=2" give 8 bytes.
  for (const auto& e : entries) text += e + '\0';
  return text;
}

constexpr const char* kGtk3 =
    "7f0c1000-7f0c2000 r-xp 00000000 08:01 123 /usr/lib/x86_64-linux-gnu/libgtk-3.so.0.2406.32\n";
constexpr const char* kQt5 =
    "7f0c1000-7f0c2000 r-xp 00000000 08:01 124 /usr/lib/x86_64-linux-gnu/libQt5Gui.so.5.15.8\n"
    "7f0c3000-7f0c4000 r-xp 00000000 08:01 123 /usr/lib/x86_64-linux-gnu/libgtk-3.so.0\n";
// GTK is mapped here too, so the ICU data file has to outweigh it for the row to come out as
// chromium.
constexpr const char* kElectron =
    "7f0c1000-7f0c2000 r--p 00000000 08:01 125 /opt/App/icudtl.dat\n"
    "7f0c3000-7f0c4000 r-xp 00000000 08:01 123 /usr/lib/x86_64-linux-gnu/libgtk-3.so.0\n";

TEST(NotOnAccessibilityBus, NamesTheSwitchOfTheToolkitAndTheVariableThatWasSet) {
  struct Row {
    const char* maps;
    std::string environment;
    ProcessToolkit toolkit;
    // Matched as a substring, so a row pins only the part of the wording that matters to it.
    const char* names;  // what the message must tell the user
  };
  const Row rows[] = {
      {kGtk3, environment({"HOME=/h", "NO_AT_BRIDGE=1"}), ProcessToolkit::gtk3,
       "started with NO_AT_BRIDGE=1, which switches its accessibility off. Start it again "
       "without NO_AT_BRIDGE."},
      {kGtk3, environment({"HOME=/h"}), ProcessToolkit::gtk3, "without NO_AT_BRIDGE"},
      // Qt ignores NO_AT_BRIDGE; a Qt application that also maps GTK is still Qt.
      {kQt5, environment({"NO_AT_BRIDGE=1"}), ProcessToolkit::qt5,
       "Start it again with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"},
      {kQt5, environment({"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"}), ProcessToolkit::qt5,
       "did not register although QT_LINUX_ACCESSIBILITY_ALWAYS_ON is set"},
      {kElectron, environment({}), ProcessToolkit::chromium, "--force-renderer-accessibility"},
      {"", environment({"NO_AT_BRIDGE=\x1b[2J"}), ProcessToolkit::unknown,
       "NO_AT_BRIDGE=?[2J"},  // another process's bytes are not echoed raw
      {"", "", ProcessToolkit::unknown, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"},
  };
  for (const Row& row : rows) {
    const AccessibilityFacts facts = accessibilityFactsFrom(row.maps, row.environment);
    EXPECT_EQ(facts.toolkit, row.toolkit) << row.names;
    const std::string message = notOnAccessibilityBusMessage(facts);
    // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
    // check.
    EXPECT_EQ(message.rfind("This app is not on the accessibility bus", 0), 0u) << message;
    EXPECT_NE(message.find(row.names), std::string::npos) << message;
  }
  // A variable's name must match whole: MY_NO_AT_BRIDGE is not NO_AT_BRIDGE.
  EXPECT_FALSE(accessibilityFactsFrom(kGtk3, environment({"MY_NO_AT_BRIDGE=1"})).noAtBridge);
}

}  // namespace
}  // namespace platform::ax
