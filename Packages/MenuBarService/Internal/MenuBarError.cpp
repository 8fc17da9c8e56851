#include "Packages/MenuBarService/Public/MenuBarError.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "Packages/MenuBarService/Public/HelpMenuSearchError.h"

namespace MenuBarService {

namespace {

struct ErrorText {
  std::string_view name;
  std::string_view message;
};

// The texts are shown to the user byte for byte: U+2013 dash, U+2019 apostrophe. The first names
// the remedies of this platform, where no per-application permission exists.
// clang-format off
constexpr ErrorText kErrorTexts[] = {
  {"apiDisabled",     "The accessibility bus is missing or switched off. Switch on your desktop\u2019s accessibility (assistive technologies) or start the accessibility bus (at-spi-bus-launcher --a11y=1)."},
  {"invalidMenuBar",  "This app has no menu bar, or a non\u2013standard one."},
  {"rulesTooStrict",  "Menu items found but all have been excluded because of your rules. Consider relaxing them."},
  {"timedOut",        "This app is busy or unresponsive. Please try again later."},
  {"elementNotFound", "Failed to select this menu item. Please try again later."},
  {"elementDisabled", "Failed to click this menu item because it\u2019s disabled. Please try again later."},
  {"dialogOpen",      "Failed to click this menu item because the app has a dialog open. Close the dialog and try again."},
  {"keyboardHeld",    "Failed to click this menu item because another program holds the keyboard. Try again once it lets go."},
  {"tooDeep",         "Failed to click this menu item because it\u2019s more than 62 submenus deep."},
  {"pressUnderWay",   "Failed to click this menu item because another menu item is still being clicked. Try again once it has finished."},
  {"appQuit",         "The app quit while this menu item was being clicked. Start it again and retry."},
  {"outOfTime",       "Failed to click this menu item because its menus did not open within 6 seconds. Nothing was clicked."},
  {"unknown",         "Failed to click this menu item because of an unknown error. Please try again later."},
};
// clang-format on
static_assert(std::size(kErrorTexts) == MenuBarError::allCases.size());

// A rule is outside input and can be huge (tavrel-cli list -p "$(cat file)"): the message quotes at
// most this many characters of it, around the place the parser stopped.
constexpr std::size_t kQuotedRuleCharacters = 200;

bool startsCodePoint(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

// The rule, or the kQuotedRuleCharacters code points around `offset` with their place named.
std::string quotedRule(const std::string& rule, std::size_t offset) {
  std::vector<std::size_t> starts;  // byte offset of every code point
  for (std::size_t i = 0; i < rule.size(); ++i)
    if (startsCodePoint(rule[i])) starts.push_back(i);
  if (starts.size() <= kQuotedRuleCharacters) return platform::quotedPredicateString(rule);

  const std::size_t at = static_cast<std::size_t>(
      std::upper_bound(starts.begin(), starts.end(), std::min(offset, rule.size())) -
      starts.begin());  // code points before and at the offset
  std::size_t first = at > kQuotedRuleCharacters / 2 ? at - kQuotedRuleCharacters / 2 : 0;
  first = std::min(first, starts.size() - kQuotedRuleCharacters);
  const std::size_t last = first + kQuotedRuleCharacters;  // one past
  const std::size_t begin = starts[first];
  const std::size_t end = last < starts.size() ? starts[last] : rule.size();
  return "(characters " + std::to_string(first + 1) + " to " + std::to_string(last) + " of " +
         std::to_string(starts.size()) + ") " +
         platform::quotedPredicateString(std::string_view(rule).substr(begin, end - begin));
}

}  // namespace

std::string_view MenuBarError::message() const {
  return kErrorTexts[value].message;
}
std::string_view MenuBarError::name() const {
  return kErrorTexts[value].name;
}
// Each message is a literal of the table, so it is null-terminated.
const char* MenuBarError::what() const noexcept {
  return kErrorTexts[value].message.data();
}

MenuBarError pressError(MenuBarError plain, platform::ax::PressObstacle obstacle) {
  using platform::ax::PressObstacle;
  if (obstacle == PressObstacle::quit) return MenuBarError::appQuit;
  // An application that does not answer is busy, whatever else its stopped state shows (a menu
  // it left open holds the keyboard).
  if (obstacle == PressObstacle::notAnswering) return MenuBarError::timedOut;
  if (obstacle == PressObstacle::modalDialog) return MenuBarError::dialogOpen;
  if (obstacle == PressObstacle::keyboardHeld) return MenuBarError::keyboardHeld;
  return plain;
}

PressObstacleKey::Value PressObstacleKey::liveValue() {
  return platform::ax::pressObstacleOf;
}
PressObstacleKey::Value PressObstacleKey::testValue() {
  return [](pid_t, bool) { return platform::ax::PressObstacle::none; };
}

InvalidRuleError::InvalidRuleError(std::size_t index, std::string rule,
                                   platform::PredicateError error)
    : index(index), rule(std::move(rule)), error(std::move(error)) {
  text = "Invalid rule " + quotedRule(this->rule, this->error.offset) + ": " + this->error.message;
}

const char* NoHelpSearchFieldError::what() const noexcept {
  if (menuChanged) {
    return "This app’s Help menu kept changing while it was looked at, so nothing was searched. "
           "Please try again later.";
  }
  return "This app’s Help menu has no search field, so nothing was searched.";
}

MenuItemGoneError::MenuItemGoneError(Reason reason, std::vector<std::string> path)
    : reason(reason), path(std::move(path)) {
  std::string where;
  for (std::size_t i = 0; i + 1 < this->path.size(); ++i)
    where += (i ? " \u203A " : "") + this->path[i];
  const std::string title = this->path.empty() ? std::string() : this->path.back();
  if (where.empty()) where = "the menu bar";
  const std::string quoted = "\u201C" + title + "\u201D";
  std::string what;
  switch (reason) {
    case Reason::gone:
      what = quoted + " is no longer in " + where;
      break;
    case Reason::ambiguous:
      what = where + " now holds more than one " + quoted;
      break;
    case Reason::changing:
      what = where + " changed as " + quoted + " was clicked";
      break;
  }
  text = "The app changed its menus: " + what + ". Nothing was clicked.";
}

UnreachableAppError UnreachableAppError::quit(pid_t pid) {
  return UnreachableAppError(Reason::quit, pid,
                             "The app quit while its menus were being read. Start it again and "
                             "retry.");
}

}  // namespace MenuBarService
