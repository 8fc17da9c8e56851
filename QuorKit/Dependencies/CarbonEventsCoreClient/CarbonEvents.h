#pragma once

// The hot-key part of an event manager, in the shape the hot-key manager is written against:
// handlers installed on an event target receive hot-key events, hot keys are registered with a
// virtual key code and a modifier mask. Global hot keys are X passive grabs on the root window
// (Platform/X11/HotKeyGrabber.h); their events are dispatched on the main executor.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Platform/X11/KeyboardHandOff.h"

namespace platform::x11 {
class HotKeyGrabber;
}

namespace QuorKit {

using OSStatus = std::int32_t;
using ItemCount = std::ptrdiff_t;

struct OpaqueEventTargetRef;
struct OpaqueEventHandlerRef;
struct OpaqueEventHotKeyRef;
struct OpaqueEventRef;
struct OpaqueEventHandlerCallRef;
using EventTargetRef = OpaqueEventTargetRef*;
using EventHandlerRef = OpaqueEventHandlerRef*;
using EventHotKeyRef = OpaqueEventHotKeyRef*;
using EventRef = OpaqueEventRef*;
using EventHandlerCallRef = OpaqueEventHandlerCallRef*;

using EventHandlerProcPtr = OSStatus (*)(EventHandlerCallRef, EventRef, void* userData);

struct EventTypeSpec {
  std::uint32_t eventClass = 0;
  std::uint32_t eventKind = 0;
};
struct EventHotKeyID {
  std::uint32_t signature = 0;
  std::uint32_t id = 0;
};

constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
  return (std::uint32_t(std::uint8_t(code[0])) << 24) |
         (std::uint32_t(std::uint8_t(code[1])) << 16) |
         (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

// clang-format off
inline constexpr OSStatus noErr                     = 0;
inline constexpr OSStatus unimpErr                  = -4;
inline constexpr OSStatus paramErr                  = -50;
inline constexpr OSStatus eventInternalErr          = -9868;
inline constexpr OSStatus eventParameterNotFoundErr = -9870;
inline constexpr OSStatus eventNotHandledErr        = -9874;
inline constexpr OSStatus eventHotKeyExistsErr      = -9878;
inline constexpr OSStatus eventHotKeyInvalidErr     = -9879;

inline constexpr std::uint32_t kEventClassKeyboard     = fourCharCode("keyb");
inline constexpr std::uint32_t kEventHotKeyPressed     = 5;
inline constexpr std::uint32_t kEventHotKeyReleased    = 6;
inline constexpr std::uint32_t kEventParamDirectObject = fourCharCode("----");
inline constexpr std::uint32_t typeEventHotKeyID       = fourCharCode("hkid");
inline constexpr std::uint32_t typeWildCard            = fourCharCode("****");
// clang-format on

EventTargetRef GetEventDispatcherTarget();

// Installs `handler` for the `count` types of `types` on `target`. `keepAlive` owns what
// `userData` points to: the installation holds it until RemoveEventHandler, so the handler can
// never be called with the address of a destroyed object.
OSStatus InstallEventHandler(EventTargetRef target, EventHandlerProcPtr handler, ItemCount count,
                             const EventTypeSpec* types, void* userData,
                             std::shared_ptr<void> keepAlive, EventHandlerRef* outRef);
OSStatus RemoveEventHandler(EventHandlerRef handler);

// `keyCode` is a virtual key code, `modifiers` a Carbon modifier mask (cmdKey is Super). A
// combination that another X client (or this process) holds gives eventHotKeyExistsErr; a key
// that this keyboard cannot type gives eventHotKeyInvalidErr.
OSStatus RegisterEventHotKey(std::uint32_t keyCode, std::uint32_t modifiers, EventHotKeyID id,
                             EventTargetRef target, std::uint32_t options, EventHotKeyRef* outRef);
OSStatus UnregisterEventHotKey(EventHotKeyRef hotKey);

// What a press of the hot key does with the keys typed right after it (X11: a press also gives its
// client the keyboard until the key's release): none by default.
// It applies to every hot key registered with `id`, now and later.
using HotKeyHandOff = platform::x11::PressHandOff;
OSStatus SetEventHotKeyHandOff(EventHotKeyID id, HotKeyHandOff handOff);
// The grabber behind the registered hot keys, for the keyboard's hand-off
// (QuorKit/Dependencies/KeyboardHandOffClient.h): none until a registration has started it; once
// started it is never destroyed. Any thread.
platform::x11::HotKeyGrabber* GetHotKeyGrabber();

// Only the hot-key identifier (kEventParamDirectObject, typeEventHotKeyID) exists. Nothing is
// written beyond `bufferSize`.
OSStatus GetEventParameter(EventRef event, std::uint32_t name, std::uint32_t desiredType,
                           std::uint32_t* outActualType, std::ptrdiff_t bufferSize,
                           std::ptrdiff_t* outActualSize, void* outData);
std::uint32_t GetEventKind(EventRef event);

// For tests: dispatches a hot-key event to the handlers of `target` as a delivered one would be.
OSStatus dispatchHotKeyEventForTesting(EventTargetRef target, std::uint32_t kind, EventHotKeyID id);

}  // namespace QuorKit
