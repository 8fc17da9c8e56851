/*
 * Checks how isSystemHotKey decides whether a hot key is already in use, with a scripted client in
 * place of the system. The client supplies a table of shortcuts, a read status and a yes-or-no
 * answer about grabs held elsewhere. An enabled matching entry or a grab gives true; a malformed
 * table or a failed read gives false, and the failed read is also logged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Dependencies/Testing.h"
#include "Platform/Logging/Logger.h"
#include "QuorKit/Features/HotKeyManager/SystemShortcutCheck.h"

namespace {

using namespace QuorKit;
using Dictionary = UntypedValue::Dictionary;

UntypedValue shortcut(bool enabled, std::int64_t code, std::int64_t modifiers) {
  return UntypedValue(Dictionary{{std::string(kSymbolicHotKeyEnabled), UntypedValue(enabled)},
                                 {std::string(kSymbolicHotKeyCode), UntypedValue(code)},
                                 {std::string(kSymbolicHotKeyModifiers), UntypedValue(modifiers)}});
}

SymbolicHotKeysClient tableClient(std::optional<UntypedValue> table, OSStatus status = noErr,
                                  bool taken = false) {
  SymbolicHotKeysClient c;
  // Both closures capture by copy, so the client stays usable after this function's parameters are
  // gone.
  c.copySymbolicHotKeys = [=] { return SymbolicHotKeysClient::Copied{table, status}; };
  c.isTakenElsewhere = [=](std::uint32_t, std::uint32_t) { return taken; };
  return c;
}

const HotKey kSystemCommandSpace{Key::space, Modifiers::fromCarbon(0x100)};

TEST(SystemShortcutCheck, MatchesEnabledEntriesByKeyAndTheFourModifiers) {
  using Array = UntypedValue::Array;
  struct Case {
    const char* name;
    std::optional<UntypedValue> table;
    HotKey hotKey;
    bool expected;
  };
  // Code 49 is Key::space and 0x100 is command, so the first row matches. Asking for 0x300, which
  // adds shift, does not: modifiers must be equal, not merely overlap. In "not all dictionaries"
  // the first element would match by itself, but one stray integer rules out the whole table.
  const Case cases[] = {
      {"match", UntypedValue(Array{shortcut(true, 49, 0x100)}), kSystemCommandSpace, true},
      {"other modifiers", UntypedValue(Array{shortcut(true, 49, 0x100)}),
       HotKey{Key::space, Modifiers::fromCarbon(0x300)}, false},
      {"disabled", UntypedValue(Array{shortcut(false, 49, 0x100)}), kSystemCommandSpace, false},
      {"no key for the code", UntypedValue(Array{shortcut(true, 55, 0x100)}),
       HotKey{Key::a, Modifiers::fromCarbon(0x100)}, false},
      {"caps lock ignored", UntypedValue(Array{shortcut(true, 49, 0x500)}), kSystemCommandSpace,
       true},
      {"not all dictionaries",
       UntypedValue(Array{shortcut(true, 49, 0x100), UntypedValue(std::int64_t{1})}),
       kSystemCommandSpace, false},
      {"not an array", UntypedValue(std::string("x")), kSystemCommandSpace, false},
      {"no table", std::nullopt, kSystemCommandSpace, false},
      {"empty entry", UntypedValue(Array{UntypedValue(Dictionary{})}), kSystemCommandSpace, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isSystemHotKey(tableClient(c.table), c.hotKey), c.expected) << c.name;
  // A grab held by another client counts as taken.
  EXPECT_TRUE(isSystemHotKey(tableClient(UntypedValue(Array{}), noErr, true), kSystemCommandSpace));
}

// The sink below has no state of its own and reaches the running test's vector through this
// pointer; null means nothing is recorded.
std::vector<std::string>* gLogged = nullptr;
void recordLog(void*, platform::LogLevel level, std::string_view subsystem,
               std::string_view category, std::string_view message) {
  if (gLogged && level == platform::LogLevel::error) {
    gLogged->push_back(std::string(subsystem) + "/" + std::string(category) + ": " +
                       std::string(message));
  }
}

TEST(SystemShortcutCheck, AFailedReadIsLoggedAndAnswersFalse) {
  std::vector<std::string> logged;
  gLogged = &logged;
  platform::setLogSinkForTesting(recordLog, nullptr);
  // The client also reports the key as taken, so false shows that a failed read outweighs a grab.
  // The second call must log again: errors are not reduced to one per process.
  EXPECT_FALSE(isSystemHotKey(tableClient(std::nullopt, -50, true), kSystemCommandSpace));
  EXPECT_FALSE(isSystemHotKey(tableClient(std::nullopt, -50, true), kSystemCommandSpace));
  // The sink is removed before the pointer is cleared and before `logged` goes out of scope, so no
  // later message can reach a dead vector.
  platform::setLogSinkForTesting(nullptr, nullptr);
  gLogged = nullptr;
  EXPECT_EQ(logged,
            (std::vector<std::string>(
                2, "com.quenmoss.QuorKit/SymbolicHotKeysClient: Error getting system hot keys")));
}

TEST(SystemShortcutCheck, TestValueReportsAndAnswersFalse) {
  platform::testing::IssueRecorder issues;
  EXPECT_FALSE(isSystemHotKey(SymbolicHotKeysClient::testValue(), kSystemCommandSpace));
  ASSERT_FALSE(issues.messages().empty());
  EXPECT_EQ(issues.messages().front(),
            "Unimplemented: 'SymbolicHotKeysClient.copySymbolicHotKeys'");
}

}  // namespace
