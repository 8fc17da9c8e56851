/*
 * Finds out whether a key combination is free by grabbing it for a moment. The key code becomes a
 * keysym, the Carbon modifiers become an X mask, and the outcome of the grab is the answer. The
 * desktop table is a fixed empty array with a success status.
 */
#include "QuorKit/Dependencies/SymbolicHotKeysClient.h"

#include "Platform/Dependencies/Unimplemented.h"
#include "Platform/X11/Connection.h"
#include "Platform/X11/KeyCodes.h"
#include "Platform/X11/Keyboard.h"
#include "QuorKit/Dependencies/X11Requests.h"

namespace QuorKit {

namespace x11 = platform::x11;

SymbolicHotKeysClient SymbolicHotKeysClient::liveValue() {
  SymbolicHotKeysClient c;
  c.copySymbolicHotKeys = [] { return Copied{UntypedValue(UntypedValue::Array{}), noErr}; };
  c.isTakenElsewhere = [](std::uint32_t keyCode, std::uint32_t modifiers) {
    auto sym = x11::keysymForVirtualKey(static_cast<std::uint16_t>(keyCode));
    // A key without a keysym cannot be probed, so it reads as not taken.
    if (!sym) return false;
    return withRequestConnection([&](x11::Connection& c) {
      auto masks = x11::readModifierMasks(c);
      auto probe = x11::grabKey(c, *sym, x11::xMaskForCarbon(modifiers, masks), masks);
      if (probe.error == x11::GrabError::none) {
        // The probe must be released, or it would itself hold the combination.
        x11::ungrabKey(c, probe.grab, masks);
        return false;
      }
      // Other grab errors do not show that another client holds the keys, so they read as not
      // taken.
      return probe.error == x11::GrabError::alreadyGrabbed;
    });
  };
  return c;
}

// These members have no default initializers, so a plain SymbolicHotKeysClient holds empty
// functions that throw std::bad_function_call; both are filled here.
SymbolicHotKeysClient SymbolicHotKeysClient::testValue() {
  SymbolicHotKeysClient c;
  c.copySymbolicHotKeys = platform::unimplemented<Copied()>(
      "SymbolicHotKeysClient.copySymbolicHotKeys", Copied{std::nullopt, noErr});
  c.isTakenElsewhere = platform::unimplemented<bool(std::uint32_t, std::uint32_t)>(
      "SymbolicHotKeysClient.isTakenElsewhere", false);
  return c;
}

}  // namespace QuorKit
