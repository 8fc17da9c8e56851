// The press's session as the layers that run a press hold it: never null, kept alive by its last
// owner, ended once.

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Platform/Foundation/PressSession.h"

namespace platform {
namespace {

// Nothing makes a handle without a session: a press that holds no keys says so with none().
static_assert(!std::is_default_constructible_v<SharedPressSession>);
static_assert(!std::is_constructible_v<SharedPressSession, std::nullptr_t>);
static_assert(!std::is_constructible_v<SharedPressSession, std::shared_ptr<PressSession>>);

class Recorded final : public PressSession {
 public:
  explicit Recorded(std::vector<std::string>* ends) : ends_(ends) {}
  ~Recorded() override { end(PressOutcome::cancelled); }
  bool holdsKeys() const override { return true; }
  bool type(const std::vector<Keystroke>&) override { return false; }
  void whenKeyboardBack(std::function<void(bool)> answer) override { answer(true); }
  void whenKeysUp(std::function<void(bool)> answer) override { answer(true); }
  std::size_t end(PressOutcome outcome) override {
    if (std::exchange(ended_, true)) return 0;
    ends_->emplace_back(nameOf(outcome));
    return 1;
  }

 private:
  std::vector<std::string>* ends_;
  bool ended_ = false;
};

// An effect cancelled while the engine still presses lets go first: the engine's copy keeps the
// session, which ends once, as cancelled, when the last owner lets go without ending it.
TEST(PressSession, TheLastOwnerKeepsItAndEndsItOnce) {
  std::vector<std::string> ends;
  std::optional<SharedPressSession> engine;
  {
    const SharedPressSession effect = SharedPressSession::make<Recorded>(&ends);
    engine.emplace(effect);
  }
  EXPECT_TRUE(ends.empty());
  EXPECT_TRUE((*engine)->holdsKeys());
  engine.reset();
  EXPECT_EQ(ends, std::vector<std::string>{"cancelled"});

  ends.clear();
  SharedPressSession first = SharedPressSession::make<Recorded>(&ends);
  // A move copies: `first` still holds it.
  SharedPressSession second = std::move(first);         // NOLINT(performance-move-const-arg)
  EXPECT_EQ(first->end(PressOutcome::unanswered), 1u);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(second->end(PressOutcome::pressed), 0u);
  EXPECT_EQ(ends, std::vector<std::string>{"unanswered"});
}

TEST(PressSession, NoneHoldsNothingAndWithholdsNothing) {
  const SharedPressSession none = SharedPressSession::none();
  EXPECT_EQ(&*none, &PressSession::none());
  EXPECT_FALSE(none->holdsKeys());
  EXPECT_FALSE(none->type({Keystroke{.keysym = 0x73, .control = true}}));
  EXPECT_EQ(none->end(PressOutcome::unanswered), 0u);
  EXPECT_EQ(none->end(PressOutcome::pressed), 0u);
}

}  // namespace
}  // namespace platform
