/*
 * Finds a physical keyboard or pointer among the X server's input devices, opens it and types
 * through it. personDeviceId picks an id from the XInput 2 list, PersonDevice opens that id with
 * the older XInput call whose handle XTest takes, and PersonKeyboard sends keys with the handle.
 * Opening and typing run under an ErrorTrap, so a protocol error turns into an exception or a
 * false result.
 */
#include "TestSupport/PersonKeyboard.h"

#include <stdexcept>
#include <vector>

#include "Platform/X11/KeyCodes.h"

// Xlib's macros last.
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace testsupport {
namespace {

namespace x11 = platform::x11;

bool isXTestDevice(const std::string& name) {
  return name.find("XTEST") != std::string::npos;
}

// The first slave of `use` attached to the master named `master` that is not XTest's.
int personDeviceId(x11::Connection& c, int masterUse, const char* master, int use,
                   std::string* why) {
  auto failed = [&](const std::string& reason) {
    if (why != nullptr) *why = reason;
    return -1;
  };
  Display* d = c.display();
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(d, "XInputExtension", &opcode, &event, &error))
    return failed("the X server has no XInput");
  int major = 2, minor = 1;  // as the program's own connections announce it
  if (XIQueryVersion(d, &major, &minor) != Success) return failed("the X server has no XInput 2");
  int count = 0;
  XIDeviceInfo* info = XIQueryDevice(d, XIAllDevices, &count);
  int core = -1;
  // A slave names its master by id in `attachment`, so the master's id has to be known before the
  // slaves are searched.
  for (int i = 0; i < count; ++i)
    if (info[i].use == masterUse && std::string(info[i].name) == master) core = info[i].deviceid;
  int found = -1;
  for (int i = 0; i < count && found < 0; ++i) {
    if (info[i].use == use && info[i].attachment == core && info[i].enabled &&
        !isXTestDevice(info[i].name))
      found = info[i].deviceid;
  }
  // The names live in this list; the id was copied out and stays valid.
  XIFreeDeviceInfo(info);
  if (found < 0) return failed(std::string("no device but XTest's is attached to the ") + master);
  return found;
}

}  // namespace

int personKeyboardId(x11::Connection& c, std::string* why) {
  return personDeviceId(c, XIMasterKeyboard, "Virtual core keyboard", XISlaveKeyboard, why);
}

int personPointerId(x11::Connection& c, std::string* why) {
  return personDeviceId(c, XIMasterPointer, "Virtual core pointer", XISlavePointer, why);
}

// Keeps a reference to the connection, which must outlive the device because the destructor still
// uses it.
PersonDevice::PersonDevice(x11::Connection& c, bool pointer) : connection_(c) {
  std::string why;
  id_ = pointer ? personPointerId(c, &why) : personKeyboardId(c, &why);
  if (id_ < 0) throw std::runtime_error("no person's device: " + why);
  // Xlib's default handler ends the process on a protocol error, so the trap has to stand before
  // the device is opened.
  x11::ErrorTrap trap(c.display());
  device_ = XOpenDevice(c.display(), static_cast<XID>(id_));
  if (trap.sync() != Success || device_ == nullptr)
    throw std::runtime_error("the person's device could not be opened");
}

PersonDevice::~PersonDevice() {
  x11::ErrorTrap trap(connection_.display());
  XCloseDevice(connection_.display(), static_cast<XDevice*>(device_));
  trap.sync();
}

PersonKeyboard::PersonKeyboard(x11::Connection& c) : connection_(c), device_(c, false) {}

bool PersonKeyboard::key(KeySym keysym, bool press) {
  Display* d = connection_.display();
  const KeyCode code = XKeysymToKeycode(d, keysym);
  if (code == 0) return false;
  x11::ErrorTrap trap(d);
  // The last argument is a delay in milliseconds; CurrentTime is 0, so the key goes out at once.
  const Status ok = XTestFakeDeviceKeyEvent(d, static_cast<XDevice*>(device_.device()), code,
                                            press ? True : False, nullptr, 0, CurrentTime);
  return trap.sync() == Success && ok;
}

bool PersonKeyboard::typeCombination(KeySym keysym, unsigned carbon) {
  std::vector<KeySym> modifiers;
  if (carbon & x11::kCarbonControlKey) modifiers.push_back(XK_Control_L);
  if (carbon & x11::kCarbonOptionKey) modifiers.push_back(XK_Alt_L);
  if (carbon & x11::kCarbonShiftKey) modifiers.push_back(XK_Shift_L);
  if (carbon & x11::kCarbonCmdKey) modifiers.push_back(XK_Super_L);
  bool ok = true;
  // key() stands left of && so that it runs even after a failure: a failed step must not skip the
  // releases that follow.
  for (KeySym m : modifiers) ok = key(m, true) && ok;
  ok = key(keysym, true) && ok;
  ok = key(keysym, false) && ok;
  // Released in reverse: Control and Shift with C give Control, Shift, C down, then C, Shift,
  // Control up.
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) ok = key(*it, false) && ok;
  return ok;
}

}  // namespace testsupport
