/*
 * Explains to a user why an application's menus cannot be read. The text of the process's memory
 * map and environment is first reduced to a few facts, and the message is then chosen from those
 * facts alone, so parsing and wording both work on plain values without a running process. A /proc
 * file that cannot be read counts as empty text, which makes the diagnosis more general instead of
 * failing it.
 */
#include "Platform/Accessibility/Diagnosis.h"

#include "Platform/Files/FileIO.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform::ax {
namespace {

// The reasons below continue this sentence after the colon, so they start in lower case unless a
// name comes first.
constexpr std::string_view kPrefix =
    "This app is not on the accessibility bus, so its menus cannot be read: ";

// Whether a mapped file's name (the last component of a maps line) starts with `prefix`.
bool mapsLibrary(std::string_view maps, std::string_view prefix) {
  // A match in the middle of a name does not end the search; it resumes one byte further on, as a
  // later line may hold the real library.
  for (std::size_t at = maps.find(prefix); at != std::string_view::npos;
       at = maps.find(prefix, at + 1)) {
    // With the prefix libgtk-3.so, /usr/lib/libgtk-3.so.0 counts and /usr/lib/mylibgtk-3.so does
    // not. The test for at > 0 keeps the look back inside the text.
    if (at > 0 && maps[at - 1] == '/') return true;
  }
  return false;
}

ProcessToolkit toolkitFrom(std::string_view maps) {
  // Qt first: a Qt application with the GTK platform theme also maps GTK.
  if (mapsLibrary(maps, "libQt6Gui.so")) return ProcessToolkit::qt6;
  if (mapsLibrary(maps, "libQt5Gui.so")) return ProcessToolkit::qt5;
  // Chromium and Electron map their ICU data and V8 snapshot; they may map GTK for dialogs.
  if (mapsLibrary(maps, "icudtl.dat") || mapsLibrary(maps, "v8_context_snapshot.bin") ||
      mapsLibrary(maps, "snapshot_blob.bin")) {
    return ProcessToolkit::chromium;
  }
  if (mapsLibrary(maps, "libgtk-4.so")) return ProcessToolkit::gtk4;
  if (mapsLibrary(maps, "libgtk-3.so")) return ProcessToolkit::gtk3;
  return ProcessToolkit::unknown;
}

// The first entry with the name wins. A variable set to nothing gives an empty string, which
// differs from nullopt for one that is not set.
std::optional<std::string> variable(std::string_view environment, std::string_view name) {
  std::size_t start = 0;
  while (start < environment.size()) {
    std::size_t end = environment.find('\0', start);
    // The last entry may lack its closing NUL, so the end of the text closes it too.
    if (end == std::string_view::npos) end = environment.size();
    const std::string_view entry = environment.substr(start, end - start);
    // The size test makes the index of the equals sign valid, and the sign itself keeps GTK_A11Y
    // from matching an entry such as GTK_A11Y_X=1.
    if (entry.size() > name.size() && entry.substr(0, name.size()) == name &&
        entry[name.size()] == '=') {
      return std::string(entry.substr(name.size() + 1));
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Printable and short: the value is another process's environment.
std::string shown(const std::string& value) {
  std::string text;
  // The cut and the replacement work on bytes, so a two-byte UTF-8 letter appears as two question
  // marks.
  for (char c : value.substr(0, 32)) text += (c >= 0x20 && c < 0x7F) ? c : '?';
  return text;
}

}  // namespace

AccessibilityFacts accessibilityFactsFrom(std::string_view maps, std::string_view environment) {
  AccessibilityFacts facts;
  facts.toolkit = toolkitFrom(maps);
  facts.noAtBridge = variable(environment, "NO_AT_BRIDGE");
  facts.gtkA11y = variable(environment, "GTK_A11Y");
  facts.qtAlwaysOn = variable(environment, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
  return facts;
}

AccessibilityFacts accessibilityFactsOf(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/";
  return accessibilityFactsFrom(
      platform::files::readProcFile(dir + "maps", 16u << 20).value_or(""),
      platform::files::readProcFile(dir + "environ", 1u << 20).value_or(""));
}

std::string notOnAccessibilityBusMessage(const AccessibilityFacts& f) {
  std::string text(kPrefix);
  const bool qt = f.toolkit == ProcessToolkit::qt5 || f.toolkit == ProcessToolkit::qt6;
  // Tested before the toolkit, so it also explains an unknown one. The value 0 does not count as
  // switching off, and for Qt the variable is ignored.
  if (f.noAtBridge && *f.noAtBridge != "0" && !qt) {
    return text + "it was started with NO_AT_BRIDGE=" + shown(*f.noAtBridge) +
           ", which switches its accessibility off. Start it again without NO_AT_BRIDGE.";
  }
  switch (f.toolkit) {
    case ProcessToolkit::gtk4:
      // The value atspi asks for the very interface that is missing, so it cannot be the reason
      // and the general GTK 4 text follows.
      if (f.gtkA11y && *f.gtkA11y != "atspi") {
        return text + "it was started with GTK_A11Y=" + shown(*f.gtkA11y) +
               ". Start it again without GTK_A11Y.";
      }
      return text +
             "its GTK accessibility did not start. Start it again with GTK_A11Y unset and "
             "the accessibility bus running.";
    case ProcessToolkit::gtk3:
      return text +
             "its GTK accessibility bridge did not start. Start it again without "
             "NO_AT_BRIDGE and with the accessibility bus running.";
    case ProcessToolkit::qt5:
    case ProcessToolkit::qt6: {
      // Only the presence of the variable matters here: a value of 0 also leads to the second
      // message.
      if (!f.qtAlwaysOn) {
        return text +
               "Qt switches its accessibility on only when the desktop\u2019s "
               "accessibility is on at its start. Start it again with "
               "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1, or switch on the desktop\u2019s "
               "accessibility (assistive technologies) before starting it.";
      }
      return text +
             "its Qt accessibility bridge did not register although "
             "QT_LINUX_ACCESSIBILITY_ALWAYS_ON is set. Start it again with the "
             "accessibility bus running.";
    }
    case ProcessToolkit::chromium:
      return text +
             "Chromium and Electron apps switch their accessibility on only on request. "
             "Start it again with --force-renderer-accessibility (or with "
             "ACCESSIBILITY_ENABLED=1).";
    case ProcessToolkit::unknown:
      // Leaves the switch for the general advice, which names the remedy for each toolkit family.
      break;
  }
  return text +
         "its toolkit\u2019s accessibility is off. Switch it on and start the app again "
         "(GTK: without NO_AT_BRIDGE; Qt: with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1; "
         "Chromium and Electron: with --force-renderer-accessibility).";
}

std::string notOnAccessibilityBusMessage(pid_t pid) {
  return notOnAccessibilityBusMessage(accessibilityFactsOf(pid));
}

}  // namespace platform::ax
