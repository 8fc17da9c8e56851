#include "Packages/TavrelCLICore/Internal/PressKeys.h"

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/Accessibility/Answering.h"
#include "Platform/X11/HandOffTiming.h"
#include "Platform/X11/HotKeyGrabber.h"

namespace TavrelCLICore {
namespace {

// The hold of a press lasts one messaging timeout at most: the wait the person is told a press
// may cost.
static_assert(platform::x11::handoff::kPressHoldLimit == platform::ax::kAXDefaultMessagingTimeout);

// The grabber's press, for a program that ends once its press has: letting it go waits until the
// keys it held have gone (a window the press opened may still be awaited for them), so that none
// is lost when the program exits.
class ProgramPress final : public platform::PressSession {
 public:
  ProgramPress(platform::x11::HotKeyGrabber& keyboard, platform::SharedPressSession press)
      : keyboard_(keyboard), press_(std::move(press)) {}
  ~ProgramPress() override {
    press_.reset();  // ends it as cancelled when nobody ended it
    keyboard_.waitForHeldKeys(platform::x11::handoff::kOpenedWindowLimit);
  }
  ProgramPress(const ProgramPress&) = delete;
  ProgramPress& operator=(const ProgramPress&) = delete;

  bool holdsKeys() const override { return (*press_)->holdsKeys(); }
  platform::PressClock::time_point deadline() const override { return (*press_)->deadline(); }
  void whenTurn(std::function<void(bool)> answer) override {
    (*press_)->whenTurn(std::move(answer));
  }
  bool personMovedOn() const override { return (*press_)->personMovedOn(); }
  bool keysLetGo() const override { return (*press_)->keysLetGo(); }
  bool holdRanOut() const override { return (*press_)->holdRanOut(); }
  bool takeLastStep() override { return (*press_)->takeLastStep(); }
  bool type(const std::vector<platform::Keystroke>& combinations) override {
    return (*press_)->type(combinations);
  }
  void whenKeyboardBack(std::function<void(bool)> answer) override {
    (*press_)->whenKeyboardBack(std::move(answer));
  }
  void whenKeysUp(std::function<void(bool)> answer) override {
    (*press_)->whenKeysUp(std::move(answer));
  }
  std::size_t end(platform::PressOutcome outcome) override { return (*press_)->end(outcome); }
  void whenKeysGone(std::function<void(std::size_t)> answer) override {
    (*press_)->whenKeysGone(std::move(answer));
  }

 private:
  platform::x11::HotKeyGrabber& keyboard_;
  std::optional<platform::SharedPressSession> press_;
};

}  // namespace

PressKeysKey::Value PressKeysKey::liveValue() {
  return [](pid_t pid, platform::PressClock::time_point deadline) {
    // The keyboard's one thread and connection, as in the panel; it grabs no hot key here. Kept
    // for the run: its thread ends with the process.
    static platform::x11::HotKeyGrabber* const keyboard =
        platform::x11::HotKeyGrabber::start({}).release();
    if (keyboard == nullptr) return platform::SharedPressSession::unheld(deadline);
    return platform::SharedPressSession::make<ProgramPress>(*keyboard,
                                                            keyboard->startPress(pid, deadline));
  };
}

PressKeysKey::Value PressKeysKey::testValue() {
  return [](pid_t, platform::PressClock::time_point deadline) {
    return platform::SharedPressSession::unheld(deadline);
  };
}

}  // namespace TavrelCLICore
