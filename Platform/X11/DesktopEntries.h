#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::x11 {

// An application's identifier on this platform is its desktop-entry id without ".desktop"
// ("org.xfce.mousepad"). Identifiers come from other processes' window properties and from user
// settings, so they are checked before they are used to look anything up or build a path:
// 1 to 255 characters of [A-Za-z0-9._-], not starting with '.' or '-', no "..".
bool isValidApplicationIdentifier(std::string_view identifier);

struct DesktopEntry {
  std::string id;          // without ".desktop"
  std::string name;        // localized Name
  std::string path;        // the .desktop file
  std::string executable;  // first word of Exec, as written
  int extraArguments = 0;  // words of Exec after the first that are not field codes
  std::string startupWMClass;
  std::string icon;
  bool noDisplay = false;
  bool operator==(const DesktopEntry&) const = default;
};

// Installed entries of type Application, as the XDG data directories hold them (through GIO).
std::vector<DesktopEntry> allDesktopEntries();
// The entry with that identifier; std::nullopt for an invalid identifier or none installed.
std::optional<DesktopEntry> desktopEntry(std::string_view identifier);
// The entry in the file at `path`: the installed entry when the file is one (its id has the
// subfolder in it), else the file read on its own, named by its file name. std::nullopt when the
// file is no application entry or its name is no valid identifier.
std::optional<DesktopEntry> desktopEntryAt(std::string_view path);

// What the windows and the process of an application tell about it.
struct ApplicationTraits {
  std::string gtkApplicationId;  // _GTK_APPLICATION_ID
  std::string kdeDesktopFile;    // _KDE_NET_WM_DESKTOP_FILE (Qt's desktopFileName)
  std::string wmClassInstance;   // WM_CLASS, first string
  std::string wmClassClass;      // WM_CLASS, second string
  std::string executable;        // resolved /proc/<pid>/exe
  std::string argv0;             // /proc/<pid>/cmdline, first word
};

struct Identification {
  std::string identifier;             // empty when nothing matched
  std::optional<DesktopEntry> entry;  // the matching entry when one is installed
  bool operator==(const Identification&) const = default;
};

// Finds the desktop entry of an application, in this order: the id the toolkit declares
// (_GTK_APPLICATION_ID, then _KDE_NET_WM_DESKTOP_FILE), WM_CLASS against StartupWMClass, WM_CLASS
// against the entry id, then the executable against Exec. A declared id that is valid is the
// identifier even when no entry is installed; invalid declared ids are ignored.
Identification identifyApplication(const ApplicationTraits& traits,
                                   const std::vector<DesktopEntry>& entries);

}  // namespace platform::x11
