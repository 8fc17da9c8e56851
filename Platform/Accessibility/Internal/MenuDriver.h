#pragma once

// What pressing a menu item (GTK, MenuPress.cpp) and highlighting one (Qt, QtMenuHighlight.cpp)
// share: the walk from the item up to its menu bar, the wait for an object's states with a
// deadline, and the keys typed into open menus. Each toolkit's path keeps only the order of steps
// that toolkit needs. A session runs on the thread of the connection it calls over: the backend
// thread (MenuSession::over), or a press lane (PressLane.h).

#include <X11/X.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Accessibility/Internal/Backend.h"
#include "Platform/Accessibility/Internal/FieldReads.h"
#include "Platform/X11/KeptConnection.h"

namespace platform::ax::detail {

// How often a wait looks at the application again.
inline constexpr std::chrono::milliseconds kMenuPollInterval{10};

// One read of an object's states.
struct StatesRead {
  AXError error = kAXErrorSuccess;
  std::uint64_t states = 0;
};

// What the menu paths ask of the application and of the keyboard. MenuSession::over(backend) is
// the real one; tests give their own.
class MenuSession {
 public:
  virtual ~MenuSession() = default;
  // One object's fields (FieldReads::fetch).
  virtual NodeInfo read(const ObjectPath& ref, std::uint32_t fields) = 0;
  // The object's states (GetState); `timeoutMs` shortens the wait for the answer.
  virtual StatesRead states(const ObjectPath& ref, std::optional<int> timeoutMs = {}) = 0;
  // Selects (or deselects) the item in its parent through the parent's Selection.
  virtual AXError selectInParent(const ObjectPath& item, bool select) = 0;
  // The object's place among its parent's children (GetIndexInParent); nothing when it could not
  // be read, or where the session does not ask it apart.
  virtual std::optional<int> indexInParent(const ObjectPath& /*ref*/) { return std::nullopt; }
  // As selectInParent, for an item whose parent the caller knows and whose place in it it read
  // (indexInParent): one call. Without the place, as selectInParent.
  virtual AXError selectChild(const ObjectPath& /*parent*/, const ObjectPath& item,
                              std::optional<int> /*index*/, bool select) {
    return selectInParent(item, select);
  }
  // Clears the container's selection, waiting for the answer as long as a call does, or
  // `timeoutMs`.
  virtual void clearSelection(const ObjectPath& container, std::optional<int> timeoutMs = {}) = 0;
  // The object's first action (DoAction 0), waited for as long as the application's timeout.
  virtual AXError doFirstAction(const ObjectPath& ref) = 0;
  // The same for a toolkit that may answer only once the action's handler has run (Qt runs it
  // inside its answer, and a modal dialog's whole life with it): an answer that has not come
  // within `waitMs` means the action was delivered. Only an error answer fails it.
  virtual AXError deliverFirstAction(const ObjectPath& ref, int waitMs) = 0;
  // Types one key (press and release) into whatever has the keyboard.
  virtual bool typeKey(KeySym keysym) = 0;
  // False once a call of this session went unanswered in time: the application stopped (or is
  // too busy to serve a menu). Later calls then fail at once with kAXErrorCannotComplete, without
  // waiting for it again, and no key is typed into it, so that a press ends within the one
  // timeout of the call it was in.
  virtual bool answering() const { return true; }
  // True once a call found the connection to the accessibility bus gone: the bus went away under
  // the session, which is no fault of the application's.
  virtual bool busLost() const { return false; }
  // True once the session was given up (its press's owner went away, or the program is ending):
  // nothing more is asked of the application.
  virtual bool givenUp() const { return false; }
  // True once a call went unanswered for the application's whole messaging timeout: it stopped. A
  // session stopped by a shorter wait (the press's deadline) may have an application that
  // answers, late.
  virtual bool wentSilentForATimeout() const { return !answering(); }
  // When the session's calls and waits end, whatever their own limits: the press's deadline, or
  // the time its last step must come by. max() for none.
  virtual PressClock::time_point until() const { return PressClock::time_point::max(); }
  // `limit`, or the time left until until() when that is shorter (zero once it has passed).
  std::chrono::milliseconds within(std::chrono::milliseconds limit) const;

  static std::unique_ptr<MenuSession> over(Backend& backend);
};

// A session that asks the application one call at a time: everything but the calls themselves,
// and how it learns that one went unanswered.
class CallingSession : public MenuSession {
 public:
  // Each asked field a call of its own (FieldReads::fetch batches them on the backend).
  NodeInfo read(const ObjectPath& ref, std::uint32_t fields) override;
  StatesRead states(const ObjectPath& ref, std::optional<int> timeoutMs = {}) override;
  AXError selectInParent(const ObjectPath& item, bool select) override;
  std::optional<int> indexInParent(const ObjectPath& ref) override;
  AXError selectChild(const ObjectPath& parent, const ObjectPath& item, std::optional<int> index,
                      bool select) override;
  void clearSelection(const ObjectPath& container, std::optional<int> timeoutMs = {}) override;
  AXError doFirstAction(const ObjectPath& ref) override;
  AXError deliverFirstAction(const ObjectPath& ref, int waitMs) override;
  bool typeKey(KeySym keysym) override;
  bool answering() const override { return !stopped_; }
  bool busLost() const override { return lost_; }

 protected:
  // One call to the object's application, waited for as long as its messaging timeout, or
  // `timeoutMs` when that is shorter.
  virtual Reply call(Message message, const std::string& bus, std::optional<int> timeoutMs) = 0;
  // The same for a call whose answer may well not come in time (deliverFirstAction): that does
  // not stop the session.
  virtual Reply callAnswerOptional(Message message, const std::string& bus, int timeoutMs) = 0;
  // Whether a call to `bus` that failed with kAXErrorCannotComplete went unanswered in time
  // since the session began.
  virtual bool wentUnanswered(const std::string& bus) = 0;
  // The call's error, after stopping the session when it went unanswered or the bus was lost.
  AXError note(const std::string& bus, AXError error);

 private:
  bool stopped_ = false;
  bool lost_ = false;
};

// The ancestors of a menu item up to the first that is no menu. Every menu level is an ancestor
// with a role `isMenu` accepts; in Qt's shape (`menuStep` 2) the ancestor above each menu is the
// item that opens it, whose role is not looked at.
struct MenuAncestry {
  AXError error = kAXErrorSuccess;
  std::vector<ObjectPath> chain;  // nearest first: menus, and their openers in Qt's shape
  NodeInfo end;                   // the ancestor that ended the walk (read with role and parent)
};
// More than kAXMenuPressDepthLimit menu levels on the way are refused with
// kAXErrorIllegalArgument; an ancestor without a parent ends the walk with
// kAXErrorCannotComplete.
MenuAncestry menuAncestry(MenuSession& session, const ObjectPath& item,
                          const std::function<bool(std::uint32_t role)>& isMenu,
                          std::size_t menuStep = 1);

// Checks `done` every kMenuPollInterval until it holds (true) or `limit` has passed (false).
bool pollUntil(std::chrono::milliseconds limit, const std::function<bool()>& done);

// Reads the object's states every kMenuPollInterval until `done` holds of a read or `limit` has
// passed (or the session's until()): that read, or nothing once the limit passed.
std::optional<StatesRead> pollStates(MenuSession& session, const ObjectPath& ref,
                                     std::chrono::milliseconds limit,
                                     const std::function<bool(const StatesRead&)>& done,
                                     std::optional<int> timeoutMs = {});

// Waits until `ready` holds of the object's states. A read the application did not answer in time
// is tried again while the session still counts it as answering; any other failed read (the
// object or the application gone) ends the wait.
enum class StateWait { ready, timedOut, failed };
StateWait waitForStates(MenuSession& session, const ObjectPath& ref,
                        std::chrono::milliseconds limit,
                        const std::function<bool(std::uint64_t states)>& ready);

// The press's X connection (x11::keptConnection, one use at a time): a menu press and the close of
// what it opened type their keys through it on the application's lane.
x11::KeptConnectionUse pressXConnection();

// The keyboard as the press sees it, through the press's X connection: whether another client
// holds the keyboard.
bool keyboardHeldByAnotherClient();

// Selects (or deselects) `item` in its parent through the parent's Selection: in GTK this opens
// the submenu of a menu-bar entry or menu entry, or highlights a plain entry.
AXError selectInParent(Backend& backend, const ObjectPath& item, bool select = true);

}  // namespace platform::ax::detail
