#pragma once

// The backend's D-Bus messages over libdbus: made (calls, property reads), decoded (the first
// argument of an answer) and their error names mapped onto accessibility errors. The backend thread
// and the press lanes (PressLane.h) use them, each on its own connection.

#include <dbus/dbus.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Accessibility/Accessibility.h"

namespace platform::ax::detail {

struct MessageUnref {
  void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

struct ObjectPath {
  std::string bus;
  std::string path;
  friend bool operator==(const ObjectPath&, const ObjectPath&) = default;
};

struct ActionInfo {
  std::string name;
  std::string description;
  std::string keyBinding;
};

struct Reply {
  Message message;  // the method return, null on error
  AXError error = kAXErrorSuccess;
  std::string errorName;  // the D-Bus error name, for logs and error refinement
  // kAXErrorFailure for an answer that came but was not taken: the application's answers
  // exceeded what one read may cost. Unreadable, as an answer of the wrong type.
  bool refused = false;
  // False for a call never sent (its press given up or out of time): it failed with NoReply, yet
  // the application was asked nothing.
  bool sent = true;
  bool ok() const { return error == kAXErrorSuccess; }
};

inline constexpr const char* kAccessibleIface = "org.a11y.atspi.Accessible";
inline constexpr const char* kActionIface = "org.a11y.atspi.Action";
inline constexpr const char* kPropertiesIface = "org.freedesktop.DBus.Properties";
inline constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
inline constexpr const char* kNullPath = "/org/a11y/atspi/null";

Message methodCall(const std::string& bus, const std::string& path, const char* iface,
                   const char* method);
Message propertyGet(const std::string& bus, const std::string& path, const char* iface,
                    const char* property);
void appendString(DBusMessage* m, const std::string& value);
void appendInt32(DBusMessage* m, std::int32_t value);
void appendUInt32(DBusMessage* m, std::uint32_t value);

// Maps a D-Bus error name onto the accessibility error of a read.
AXError errorFromDBusName(const std::string& name);
// The same for the error answer of a call (`text` its message): a call left unanswered by a peer
// that is gone (it disconnected meanwhile, or `nameGone` finds its name without an owner) failed
// for the element's end, not for a busy application. `nameGone` is asked only then.
AXError callError(const std::string& name, const std::string& text,
                  const std::function<bool()>& nameGone);
// A failure of the element as a whole (gone, frozen, accessibility off), not of one of its fields.
bool isHardError(AXError e);

// What a message's arguments hold, in bytes: strings by their length, arrays by their encoded
// length (without walking their items), other values by their size. The header is not counted.
std::uint64_t messageBytes(DBusMessage* message);

// A title as the reads keep it: one longer than kMaxTitleBytes is cut to that, at a character
// boundary, and ends in "\u2026". Real menus' titles are well under it; the reader's memory
// grows with what it keeps (an application can send 64 KiB for every title, and the panel and
// the command hold each title several times over).
inline constexpr std::size_t kMaxTitleBytes = 1024;
void cutTitle(std::string& title);

// Decoders of a reply's first argument; nullopt when its signature differs. Properties.Get
// replies are unwrapped from their variant.
std::optional<std::string> readString(DBusMessage* reply);
std::optional<std::int32_t> readInt32(DBusMessage* reply);
std::optional<std::uint32_t> readUInt32(DBusMessage* reply);
std::optional<bool> readBool(DBusMessage* reply);
std::optional<double> readDouble(DBusMessage* reply);
std::optional<ObjectPath> readObjectRef(DBusMessage* reply);
std::optional<std::vector<ObjectPath>> readObjectRefs(DBusMessage* reply);
std::optional<std::uint64_t> readStates(DBusMessage* reply);
std::optional<std::vector<ActionInfo>> readActions(DBusMessage* reply);
std::optional<std::vector<std::int32_t>> readInt32s(DBusMessage* reply, int count);

}  // namespace platform::ax::detail
