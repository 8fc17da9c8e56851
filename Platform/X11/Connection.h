#pragma once

#include "Platform/X11/XTypes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::x11 {

// One Xlib connection, used from one thread at a time. Each thread that talks to the X server keeps
// one for the run (docs/x11.md): sharing one across threads would need a lock around every group
// of requests that belong together.
class Connection final {
 public:
  // Opens `displayName` (nullptr: $DISPLAY). Returns nullptr when no X server answers.
  static std::unique_ptr<Connection> open(const char* displayName = nullptr);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* display() const { return display_; }
  Window root() const;
  Atom atom(std::string_view name);

 private:
  explicit Connection(Display* display) : display_(display) {}
  Display* display_;
  std::unordered_map<std::string, Atom> atoms_;
};

// Collects the protocol errors that requests on `display` cause while it lives, instead of letting
// Xlib's default handler end the process (a window can vanish between two requests at any time).
// `sync()` waits for the server so that errors of earlier requests have arrived.
class ErrorTrap final {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits for the server's answer to every request sent so far (XSync, unless the last one was
  // already answered), then the first error code seen since the trap was made (0, Success, when
  // none).
  int sync();
  int firstError() const { return firstError_; }

 private:
  // For the process-wide error handler.
  friend struct ErrorTrapAccess;
  void syncIfAnswersAreDue();
  Display* display_;
  int firstError_ = 0;
  ErrorTrap* previous_;
};

// Typed reads of window properties. Each returns std::nullopt when the window or the property is
// missing or has another type or format.
std::optional<std::vector<unsigned long>> cardinalListProperty(Connection& c, Window w,
                                                               std::string_view property,
                                                               Atom type);
std::optional<Window> windowProperty(Connection& c, Window w, std::string_view property);
std::optional<std::vector<Window>> windowListProperty(Connection& c, Window w,
                                                      std::string_view property);
std::optional<unsigned long> cardinalProperty(Connection& c, Window w, std::string_view property);
// UTF8_STRING or STRING (Latin-1 converted to UTF-8).
std::optional<std::string> stringProperty(Connection& c, Window w, std::string_view property);
// A list of NUL-separated strings (WM_CLASS: instance, class).
std::optional<std::vector<std::string>> stringListProperty(Connection& c, Window w,
                                                           std::string_view property);
// Writes a STRING property (format 8); answers whether the server took it.
bool setStringProperty(Connection& c, Window w, std::string_view property, std::string_view value);

// The XInput extension's major opcode when the server sends raw events of every client to the root
// window (XInput 2.1 on); std::nullopt before that.
std::optional<int> rawInputOpcode(Connection& c);

// Whether input device `deviceId` is one of XTest's, which the server marks: programs type through
// them (Tavrel, a screen keyboard), never the person's hands. False for a device without the mark.
bool isXTestDevice(Connection& c, int deviceId);

}  // namespace platform::x11
