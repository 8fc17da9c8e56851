#pragma once
// The person's own keyboard in the private desktop session. The server types every XTest key
// through one device, the "Virtual core XTEST keyboard", and so do the programs under test when
// they type keys of their own: a key typed there cannot be told from theirs, and a grab of the
// person's keyboards would not hold it. So the person types through the session's physical
// keyboard instead (Xvfb's own, "Xvfb keyboard"), with XTest's device form: its keys reach the
// focused window as typing does, and a device grab of it holds them. (A second XTest keyboard
// would not do: the server refuses to attach an XTest device to another master.)

#include <X11/X.h>

#include <string>

#include "Platform/X11/Connection.h"

namespace testsupport {

// The id of a keyboard attached to the Virtual core keyboard that is not an XTest device; -1, with
// `why` set, when the session has none.
int personKeyboardId(platform::x11::Connection& c, std::string* why = nullptr);
// The same for a pointer attached to the Virtual core pointer (Xvfb's own, "Xvfb mouse").
int personPointerId(platform::x11::Connection& c, std::string* why = nullptr);

// One of the person's devices, open for XTest's device events while it lives.
class PersonDevice final {
 public:
  // Their keyboard (personKeyboardId) or, with `pointer`, their pointer (personPointerId). Throws
  // std::runtime_error when there is no such device or it cannot be opened.
  PersonDevice(platform::x11::Connection& c, bool pointer);
  ~PersonDevice();
  PersonDevice(const PersonDevice&) = delete;
  PersonDevice& operator=(const PersonDevice&) = delete;

  int id() const { return id_; }
  void* device() const { return device_; }  // the XDevice that XOpenDevice gave

 private:
  platform::x11::Connection& connection_;
  int id_ = -1;
  void* device_ = nullptr;
};

class PersonKeyboard final {
 public:
  // Throws std::runtime_error when there is no such device or it cannot be opened.
  explicit PersonKeyboard(platform::x11::Connection& c);

  int id() const { return device_.id(); }
  // One key down or up; waits until the server has taken it. False on a protocol error or a
  // keysym the keymap lacks.
  bool key(KeySym keysym, bool press);
  // Modifiers (Carbon bits) down, the key down and up, modifiers up.
  bool typeCombination(KeySym keysym, unsigned carbonModifiers);

 private:
  platform::x11::Connection& connection_;
  PersonDevice device_;
};

}  // namespace testsupport
