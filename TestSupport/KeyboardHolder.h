#pragma once
// Another program's grab of the core keyboard, as its open menu or a screen lock holds it: taken
// at once, or as soon as no other client holds the keyboard, and held for the object's life. The
// keys the server gives that grab are keys typed into that program.

#include <X11/X.h>

#include <chrono>
#include <memory>
#include <vector>

#include "Platform/X11/Connection.h"

namespace testsupport {

class KeyboardHolder final {
 public:
  // Its own connection; holds nothing yet.
  KeyboardHolder();
  ~KeyboardHolder();
  KeyboardHolder(const KeyboardHolder&) = delete;
  KeyboardHolder& operator=(const KeyboardHolder&) = delete;

  // Takes the keyboard now or, trying every 2 ms, as soon as it is free within `timeout`. True
  // once held.
  bool take(std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
  bool held() const { return held_; }
  void release();
  // The keys pressed into the grab since it was taken, as keysyms of the keymap's first level.
  std::vector<KeySym> keysGiven();

 private:
  std::unique_ptr<platform::x11::Connection> x_;
  bool held_ = false;
  std::vector<KeySym> given_;
};

}  // namespace testsupport
