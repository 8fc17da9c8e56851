#pragma once

// One press of a chosen row and the person's keys held for it, as the layers that run the press
// see it: the application and tavrel-cli start one for each press and end it with the outcome,
// the engine and the accessibility layer press for it, and Platform/X11's hot-key grabber
// implements it (the held keys are its, see docs/x11.md). No X11 in here, so that every layer from
// the accessibility layer up can include it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace platform {

// A press is one unit with one deadline, set as the person chooses the row (the panel's Return,
// tavrel-cli's command): its wait for its turn on the display, for the keyboard, for every answer
// of the application and for the close of the menus it opened all end by then, each at the lesser
// of its own limit and the time left. Its last step (the Return typed into the open menus, the
// shortcut, DoAction) is taken no later than kPressCloseTime before the deadline, so that what it
// opened is closed by the deadline too. A press gets kPressTime, and kPressTimePerMenu more for
// each menu on the way to the item, the menu bar entry's own included: GTK shows a submenu a moment
// after its entry is selected (225 ms, more on a loaded machine). A press that holds the person's
// keys takes its last step within the hold's own limit too (holdRanOut).
using PressClock = std::chrono::steady_clock;
inline constexpr std::chrono::milliseconds kPressTime{18000};
inline constexpr std::chrono::milliseconds kPressTimePerMenu{500};
inline constexpr std::chrono::milliseconds kPressCloseTime{6000};
// How long a press waits for its turn while another press runs on the display; then it says so.
inline constexpr std::chrono::milliseconds kPressTurnWait{6000};
static_assert(kPressTurnWait + kPressCloseTime < kPressTime);

// The deadline of a press chosen at `chosen` whose item is `submenus` menus deep, the menu bar
// entry's own included (an item in a menu of the menu bar: 1; callers pass its index path's length
// less 2).
constexpr PressClock::time_point pressDeadline(PressClock::time_point chosen,
                                               std::size_t submenus) {
  return chosen + kPressTime + static_cast<long>(submenus) * kPressTimePerMenu;
}

// How a press of a chosen row ended. Every outcome ends the hold at once.
enum class PressOutcome {
  pressed,    // the item ran (or its menu opened, for a reveal)
  refused,    // nothing was pressed: disabled, gone, behind a modal dialog, an error
  cancelled,  // given up before its outcome was known (its owner went away)
  // The application stopped answering during the press: nothing is known of what it will do with
  // keys when it runs again (a menu the press opened may hold the keyboard), so the held keys are
  // withheld rather than typed into it.
  unanswered,
};

constexpr const char* nameOf(PressOutcome outcome) {
  switch (outcome) {
    case PressOutcome::pressed:
      return "pressed";
    case PressOutcome::refused:
      return "refused";
    case PressOutcome::cancelled:
      return "cancelled";
    case PressOutcome::unanswered:
      return "unanswered";
  }
  return "?";
}

// One key with its modifiers that a press types itself (an item's shortcut). Not
// platform::ax::KeyCombination, the accessibility layer's reading of a binding, which it is made
// from.
struct Keystroke {
  std::uint32_t keysym = 0;  // an X keysym
  bool shift = false;
  bool control = false;
  bool alt = false;
  bool super = false;
  bool operator==(const Keystroke&) const = default;
};

// The press of one chosen row. The person's keyboards and pointers are held for it (nothing they
// type or point at reaches the menus it opens). Whoever learns the outcome first ends it: the end
// lets the person's keyboards go at once and types what they held where the keyboard focus is then
// (what the item opened, or the application). Any thread.
class PressSession {
 public:
  // Ends it as cancelled when nobody did.
  virtual ~PressSession() = default;
  // Whether the person's keys are held for it. A press that holds none types nothing through it
  // and waits for no window the item opens.
  virtual bool holdsKeys() const = 0;
  // When it must have ended (pressDeadline); PressClock::time_point::max() for a press without
  // one (tests).
  virtual PressClock::time_point deadline() const { return PressClock::time_point::max(); }
  // Answers once the press has the display's turn (true; the person's keys are held from then
  // on), or false once kPressTurnWait has passed, or the deadline, with another press still
  // running: nothing may be pressed then. Called once, before anything else of the press, and
  // answered on whichever thread learns it, so it must not wait for the session. A session that
  // holds nothing has no turn to wait for: true at once.
  virtual void whenTurn(std::function<void(bool got)> answer) { answer(true); }
  // Types the combinations (the item's shortcut) into the application now, while what the person
  // types stays held: it follows once the press has ended, after what the item opened is up.
  // Each key is typed as the keymap has it, with its level's modifiers (Shift for '+' on a US
  // layout). Once the hold has let the keyboard go (its limit passed) they are typed only while the
  // application has the keyboard. Answers whether it typed them: false (a key not on the keymap,
  // the keyboard elsewhere, another press holding the keys) means nothing was typed and the item
  // has not run.
  [[nodiscard]] virtual bool type(const std::vector<Keystroke>& combinations) = 0;
  // Answers once the keyboard is back with the pressed application after the panel (X's keyboard
  // focus in one of its windows), with true, or with false once kFocusReturnLimit has passed (or
  // the press ended first): the press goes ahead either way. Called once, on whichever thread
  // learns it (the grabber's), so it must not wait for the session. A session that holds nothing
  // has nothing to wait for: true at once.
  virtual void whenKeyboardBack(std::function<void(bool back)> answer) = 0;
  // Answers once Return and the modifiers are up on every keyboard (a menu ignores Return with a
  // modifier down; keys on a keyboard the hold does not hold, such as the one tavrel-cli's command
  // was typed on), with true, or with false once kKeysUpWait has passed (or the press ended
  // first). Called as whenKeyboardBack is; a session that holds nothing: true at once.
  virtual void whenKeysUp(std::function<void(bool up)> answer) = 0;
  // True once the person pressed a hot key (or clicked a held pointer) after the press began and
  // the press had not taken its last step (takeLastStep) by the end of its first kQuickPress (or at
  // once after it): they moved on, and the press takes no further step and closes what it opened. A
  // press at its last step finishes, and the hot key acts once it has ended. Any thread.
  virtual bool personMovedOn() const { return false; }
  // Asked just before the press takes its last step (the Return into its menus, the shortcut, the
  // action): whether it may, the person not having moved on. From a true answer on, a hot key
  // typed waits for the press to end. Any thread.
  virtual bool takeLastStep() { return !personMovedOn(); }
  // True once the hold of the person's keys has let them go at its limit while the press still
  // runs (past its last step, or its close outlasting the hold): the keyboard is theirs again.
  // Any thread.
  virtual bool keysLetGo() const { return false; }
  // True once the hold reached its limit before the press took its last step: the press is given
  // up, takes no further step and closes what it opened while the person's keys are still held
  // (the hold lets them go once the press has ended). Any thread.
  virtual bool holdRanOut() const { return false; }
  // Ends it; later calls do nothing. Answers how many keys the person typed meanwhile were
  // withheld rather than typed (PressOutcome::unanswered, or the hold's own limit passed while the
  // application's menus held the keyboard): counted as presses of keys other than modifiers.
  virtual std::size_t end(PressOutcome outcome) = 0;
  // Answers once the keys held for it have gone after end() (a window the item opened got them,
  // or they were withheld): how many end() had not counted were withheld, as end() counts them
  // (the hold's limit passed, or no window of the application got the keyboard while it was
  // elsewhere). Called after end(), once; answered on whichever thread learns it, so it must not
  // wait for the session. A session that holds nothing: 0 at once.
  virtual void whenKeysGone(std::function<void(std::size_t withheld)> answer) { answer(0); }

  // The session of a press that holds nothing (tavrel-cli without an X server, tests): type()
  // does nothing and end() withholds nothing. One for the process.
  static PressSession& none();
};

namespace detail {
class NoPressSession final : public PressSession {
 public:
  explicit NoPressSession(PressClock::time_point deadline = PressClock::time_point::max())
      : deadline_(deadline) {}
  bool holdsKeys() const override { return false; }
  PressClock::time_point deadline() const override { return deadline_; }
  bool type(const std::vector<Keystroke>&) override { return false; }
  void whenKeyboardBack(std::function<void(bool)> answer) override { answer(true); }
  void whenKeysUp(std::function<void(bool)> answer) override { answer(true); }
  std::size_t end(PressOutcome) override { return 0; }

 private:
  const PressClock::time_point deadline_;
};
}  // namespace detail

inline PressSession& PressSession::none() {
  static detail::NoPressSession session;
  return session;
}

// A press session shared by whoever takes part in the press across an asynchronous boundary (the
// effect that started it, the engine's task that presses on another thread): the last owner to let
// go ends it as cancelled when nobody ended it, and an owner cancelled meanwhile leaves the others
// a live session. Never null: made only from a new session or from PressSession::none(), and
// copied rather than moved from.
class SharedPressSession {
 public:
  template <class Session, class... Args>
  static SharedPressSession make(Args&&... args) {
    return SharedPressSession(std::make_shared<Session>(std::forward<Args>(args)...));
  }
  // A press that holds nothing, with its deadline (tavrel-cli without an X server).
  static SharedPressSession unheld(PressClock::time_point deadline) {
    return make<detail::NoPressSession>(deadline);
  }
  // PressSession::none(), owned by nobody.
  static SharedPressSession none() {
    return SharedPressSession(
        std::shared_ptr<PressSession>(std::shared_ptr<void>(), &PressSession::none()));
  }

  // Declared so that no move is: a moved-from handle would be null.
  SharedPressSession(const SharedPressSession&) = default;
  SharedPressSession& operator=(const SharedPressSession&) = default;
  ~SharedPressSession() = default;

  PressSession& operator*() const { return *session_; }
  PressSession* operator->() const { return session_.get(); }

 private:
  explicit SharedPressSession(std::shared_ptr<PressSession> session)
      : session_(std::move(session)) {}
  std::shared_ptr<PressSession> session_;
};

}  // namespace platform
