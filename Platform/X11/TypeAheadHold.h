#pragma once

// Keys a person types while Tavrel drives another application with keys of its own (a menu item
// pressed through its shortcut): the whole keyboard is held on a private connection, and once the
// press is ready its own keys and then the held ones are typed through XTest in one stream, so the
// application reads them in the order a person typing the shortcut and the text would give.

#include "Platform/X11/XTypes.h"

#include <sys/types.h>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include "Platform/X11/KeyboardHandOff.h"

namespace platform::x11 {

class EventThread;

// One key combination Tavrel types itself.
struct Combination {
  KeySym keysym = 0;
  bool shift = false;
  bool control = false;
  bool alt = false;
  bool super = false;
};

class TypeAheadHold final {
 public:
  // Grabs the keyboard; nullptr when another client holds it or no X server answers. The hold
  // lets the keyboard go by itself (and types what it held) after `limit`, whatever its owner
  // does.
  // A hold started ahead in this process (holdAhead) that is still holding is taken over.
  static std::unique_ptr<TypeAheadHold> start(std::chrono::milliseconds limit);
  // Starts a hold that the next start() in this process takes over: the panel's Return, a moment
  // before the press starts and after the keyboard has gone back to the application. Any thread.
  static void holdAhead(std::chrono::milliseconds limit);
  // Ends a hold started ahead that no press took, typing what it held where the focus is.
  static void releaseAhead();
  // The hold started ahead, still holding, for a press that drives no keys of its own (its keys
  // follow the press); nullptr when there is none. Never grabs anew.
  static std::unique_ptr<TypeAheadHold> takeAhead();
  // Whether a hold of this process has the keyboard now: a grab that is Tavrel's own, not another
  // program's.
  static bool anyHolding();
  // Ends the hold like finish({}).
  ~TypeAheadHold();
  TypeAheadHold(const TypeAheadHold&) = delete;
  TypeAheadHold& operator=(const TypeAheadHold&) = delete;

  // Lets the keyboard go, then types `first` and the held keys, each with the modifiers it was
  // typed with. Once; later calls do nothing.
  void finish(const std::vector<Combination>& first = {});

  // Lets the keyboard go for a press that needs it (an open menu takes it) and keeps what it held
  // for finish(). Keys typed from here on reach the application at once.
  void letGo();
  // Whether a key (not a modifier on its own) was pressed anywhere in the session since letGo():
  // the person's, or one typed through XTest by anyone, this process included.
  bool keyTypedSinceLetGo();

  // The process of the window that has the keyboard focus (the focus window or its nearest
  // ancestor with _NET_WM_PID); 0 when none tells.
  pid_t focusedProcess();

  // A key that reached a window of this process that no longer shows (the panel, hidden by the
  // choice that starts a press, with keys the server delivered before it let the window go): a
  // hold that starts within a second types it first. Any thread.
  static void adoptStrayKey(const TypedKey& key);
  // Takes back the stray keys no hold has taken (the window kept showing after all).
  static std::vector<TypedKey> reclaimStrayKeys();

  // The modifier keys of the server: which keycode sets which mask bit.
  struct Modifiers {
    unsigned relevant = 0;             // the bits that change what a key does
    std::map<unsigned, unsigned> key;  // mask bit -> a keycode that sets it
    std::map<unsigned, unsigned> bit;  // keycode -> the mask bit it sets
  };
  // The keys a replay types for `keys`: each press with the modifiers it was typed with (its
  // state), from the modifier state `state` of the moment, by presses and releases of modifier
  // keys around it.
  static std::vector<TypedKey> withModifiers(const std::vector<TypedKey>& keys, unsigned state,
                                             const Modifiers& modifiers);

 private:
  struct State;
  TypeAheadHold() = default;
  std::shared_ptr<State> state_;
  std::unique_ptr<EventThread> thread_;
};

}  // namespace platform::x11
