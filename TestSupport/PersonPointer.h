#pragma once
// The person's own pointer in the private desktop session: the session's physical pointer device
// (Xvfb's own, "Xvfb mouse"), moved and clicked through XTest's device form, as PersonKeyboard
// types. The pointer helpers of Pointer.h go through XTest's core device instead, which a grab of
// the person's pointers does not hold.

#include "Platform/X11/Connection.h"
#include "TestSupport/PersonKeyboard.h"

namespace testsupport {

class PersonPointer final {
 public:
  // Throws std::runtime_error when there is no such device or it cannot be opened.
  explicit PersonPointer(platform::x11::Connection& c);

  int id() const { return device_.id(); }
  // Moves it to a point of the root window; waits until the server has taken it.
  bool moveTo(int rootX, int rootY);
  // One button (X's numbers) down or up where it is.
  bool button(unsigned button, bool press);

 private:
  platform::x11::Connection& connection_;
  PersonDevice device_;
};

}  // namespace testsupport
