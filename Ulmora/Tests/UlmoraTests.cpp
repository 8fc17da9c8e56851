/*
 * Exercises the vocabularies, error mapping, menu modifier labels, typed attribute access,
 * retrying and observer streams, with mocks and a test clock in place of the system. The attribute
 * tests fill handler slots of an AXClientMock, make a typed call, then compare what the handler
 * received with what came back converted. The observer tests make an observer for a process id,
 * open a stream and push events in through the callback box of the manager's record. The observer
 * has to exist before its stream is opened or an event is delivered. Streams are detached by a
 * background task, so those tests poll.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Dependencies/Testing.h"
#include "TestSupport/WaitUntil.h"
#include "Ulmora/Public/AXClientMock.h"
#include "Ulmora/Public/AXObserverManager.h"
#include "Ulmora/Public/Attributes.h"

namespace Ulmora {
namespace {

namespace ax = platform::ax;
using namespace std::chrono_literals;

// ---- vocabularies ----

TEST(Vocabulary, CaseCountsAndRawValues) {
  // The numbers are pinned so that adding or dropping a case fails here. They equal the array
  // sizes in Vocabulary.cpp and have to change together with those tables.
  EXPECT_EQ(kAttributeNameCount, 155u);
  EXPECT_EQ(kRoleCount, 65u);
  EXPECT_EQ(kSubRoleCount, 45u);
  EXPECT_EQ(kActionCount, 12u);
  EXPECT_EQ(kAXNotificationCount, 41u);
  // Several rows are cases whose text cannot be derived from the enumerator's name: the
  // Parameterized suffix is dropped, menuBarExtra becomes AXMenuExtra, and switch_ and delete_
  // lose the underscore that keeps them from being C++ keywords.
  struct Row {
    std::string_view raw;
    std::string_view expected;
  };
  // clang-format off
  const Row rows[] = {
    {rawValue(AttributeName::AMPMField),                     "AXAMPMField"},
    {rawValue(AttributeName::URL),                           "AXURL"},
    {rawValue(AttributeName::RTFForRangeParameterized),      "AXRTFForRange"},
    {rawValue(AttributeName::boundsForRangeParameterized),   "AXBoundsForRange"},
    {rawValue(AttributeName::menuItemCmdModifiers),          "AXMenuItemCmdModifiers"},
    {rawValue(Role::menuBarItem),                            "AXMenuBarItem"},
    {rawValue(SubRole::menuBarExtra),                        "AXMenuExtra"},
    {rawValue(SubRole::switch_),                             "AXSwitch"},
    {rawValue(Action::press),                                "AXPress"},
    {rawValue(Action::delete_),                              "AXDelete"},
    {rawValue(AXNotification::uiElementDestroyed),           "AXUIElementDestroyed"},
    {rawValue(AXNotification::uiElementTitleKey),            "AXUIElementTitleKey"},
    {rawValue(SortDirection::ascending),                     "AXAscendingSortDirection"},
    {rawValue(Orientation::vertical),                        "AXVerticalOrientation"},
  };
  // clang-format on
  for (const auto& row : rows) EXPECT_EQ(row.raw, row.expected);
}

TEST(Vocabulary, TextsMatchCasesExactly) {
  // The lookup goes by the stored text and not by the enumerator's name, so the spelling that
  // matches the name menuBarExtra finds nothing.
  EXPECT_EQ(fromRawValue<SubRole>("AXMenuExtra"), SubRole::menuBarExtra);
  EXPECT_EQ(fromRawValue<SubRole>("AXMenuBarExtra"), std::nullopt);
  EXPECT_EQ(fromRawValue<AttributeName>("AXBoundsForRange"),
            AttributeName::boundsForRangeParameterized);
  EXPECT_EQ(fromRawValue<AttributeName>("AXBoundsForRangeParameterized"), std::nullopt);
  // Matching is case sensitive, with no folding or trimming.
  EXPECT_EQ(fromRawValue<Action>("axpress"), std::nullopt);
  EXPECT_EQ(fromRawValue<AXNotification>("AXUIElementDestroyed"),
            AXNotification::uiElementDestroyed);
  // Capitalising the first letter of uiElementDestroyed would give this text. The real one has UI
  // in capitals, so texts must not be computed from case names.
  EXPECT_EQ(fromRawValue<AXNotification>("AXUiElementDestroyed"), std::nullopt);
  // Relies on the enumerators being numbered 0 to 154 without gaps. rawValue reads by position
  // while fromRawValue returns the enumerator stored in the matching row, so a row in the wrong
  // place or a text entered twice breaks the round trip.
  for (std::size_t i = 0; i < kAttributeNameCount; ++i) {
    const auto name = static_cast<AttributeName>(i);
    EXPECT_EQ(fromRawValue<AttributeName>(rawValue(name)), name) << rawValue(name);
  }
  EXPECT_EQ(Attribute<std::string>(AttributeName::title),
            Attribute<std::string>(std::string("AXTitle")));
  EXPECT_EQ(Attributes::menuItemCmdModifiers.name, "AXMenuItemCmdModifiers");
}

// ---- errors and modifiers ----

TEST(AXClientErrorConversion, CodesMapInTheApiOrder) {
  // clang-format off
  const std::pair<std::int32_t, AXClientError::Case> rows[] = {
    {-25200, AXClientError::failure},        {-25202, AXClientError::invalidUIElement},
    {-25204, AXClientError::cannotComplete}, {-25211, AXClientError::apiDisabled},
    {-25212, AXClientError::noValue},        {-25214, AXClientError::notEnoughPrecision},
    {0, AXClientError::unknown},             {-25199, AXClientError::unknown},
    {-25215, AXClientError::unknown},        {42, AXClientError::unknown},
  };
  // clang-format on
  for (const auto& [code, expected] : rows)
    EXPECT_EQ(AXClientError::fromAXError(code).value, expected) << code;
}

// Bit 1 stands for shift, 2 for option and 4 for control, while bit 8 takes away the command sign
// that is otherwise shown, even for 0. So 15 = 8+4+2+1 gives control, option and shift without
// command, and 7 gives the same three with it. The globe appears for 24 = 16+8, but 16 alone shows
// command and 25 shows just shift.
TEST(MenuItemModifiersTest, LabelsFollowTheMask) {
  // clang-format off
  const std::pair<std::uint32_t, std::string> rows[] = {
    {0, "\u2318"}, {1, "\u21E7\u2318"}, {8, ""}, {24, "\U0001F310"}, {16, "\u2318"}, {25, "\u21E7"},
    {15, "\u2303\u2325\u21E7"}, {7, "\u2303\u2325\u21E7\u2318"}, {12, "\u2303"},
  };
  // clang-format on
  for (const auto& [raw, label] : rows) EXPECT_EQ(MenuItemModifiers(raw).label(), label) << raw;
  // Flags given as a list are combined by or: 1 | 8 = 9, which is shift with the command sign
  // suppressed.
  const MenuItemModifiers both{MenuItemModifiers::shift, MenuItemModifiers::noCommand};
  EXPECT_EQ(both.rawValue(), 9u);
  EXPECT_EQ(both.label(), "\u21E7");
  EXPECT_EQ(MenuItemModifiers().rawValue(), 0u);
  MenuItemModifiers set(4);
  // Removing an absent flag gives nullopt and leaves the 4 as it was. Inserting shift reports true
  // because it was new, and the set becomes 4 | 1 = 5, hence control, shift and command in the
  // label.
  EXPECT_EQ(set.remove(MenuItemModifiers::shift), std::nullopt);
  EXPECT_EQ(set.insert(MenuItemModifiers::shift).first, true);
  EXPECT_EQ(set.label(), "\u2303\u21E7\u2318");
  // Control is already in the set, so update hands the present member back instead of nullopt.
  EXPECT_EQ(set.update(MenuItemModifiers::control), MenuItemModifiers::control);
}

// ---- typed operations over the mock ----

struct MockFixture : ::testing::Test {
  std::shared_ptr<AXClientMock> mock = std::make_shared<AXClientMock>();
  UIElement element{std::make_shared<const UIElementMock>("item")};
  // Makes the following single reads succeed with this object. A later call replaces the handlers,
  // so a test can switch the answer between reads.
  void returning(CFTypeRef value) {
    mock->_attributeValue = [value](UIElementMockRef, CFStringRef, CFTypeRef* out) {
      *out = value;
      return ax::kAXErrorSuccess;
    };
    // Set along with the value because a mock handler left at its default can report an issue, as
    // the next test shows.
    mock->_getAXValueTypeID = [] { return ax::AXValueGetTypeID(); };
  }
};

TEST_F(MockFixture, DefaultsReportAndAnswerApiDisabled) {
  // Has to exist before the first mock call, since the counts below build up from one call to the
  // next.
  platform::testing::IssueRecorder issues;
  // The inner catch checks the error code and then rethrows, because the outer macro still has to
  // see the exception leave the statement.
  EXPECT_THROW(
      try {
        mock->typedAttributeValue(element, Attributes::title);
      } catch (const AXClientError& e) {
        EXPECT_EQ(e.value, AXClientError::apiDisabled);
        throw;
      },
      AXClientError);
  EXPECT_EQ(issues.messages().size(), 1u);
  EXPECT_THROW(mock->typedAttributeValues(element, false, Attributes::title), AXClientError);
  EXPECT_EQ(issues.messages().size(), 1u);  // the multiple read does not report
  bool askedWithOptions = false;
  // The assignment both records the call and supplies the result. The flag staying false shows
  // that isProcessTrusted(true) on the mock does not go through this handler; it answers true and
  // raises the issue count from 1 to 2.
  mock->_isProcessTrustedWithOptions = [&](CFDictionaryRef) { return askedWithOptions = true; };
  EXPECT_TRUE(mock->isProcessTrusted(true));
  EXPECT_FALSE(askedWithOptions);
  EXPECT_EQ(issues.messages().size(), 2u);
  // Mock elements are equal when their ids are equal: an extra entry in the attribute map makes no
  // difference.
  EXPECT_EQ(UIElement{std::make_shared<const UIElementMock>(
                "a", std::map<std::string, CFTypeRef>{{"x", nullptr}})},
            UIElement{std::make_shared<const UIElementMock>("a")});
}

TEST_F(MockFixture, SingleReadsConvertOrThrowAttributeUnsupported) {
  returning(ax::CFStringCreate("Save"));
  EXPECT_EQ(mock->typedAttributeValue(element, Attributes::title), "Save");
  returning(ax::CFNumberCreate(3));
  EXPECT_EQ(mock->typedAttributeValue(element, Attributes::menuItemCmdGlyph), 3);
  // The value exists but has the wrong type, which is reported as attributeUnsupported and not as
  // a missing value.
  try {
    mock->typedAttributeValue(element, Attributes::title);
    ADD_FAILURE() << "a number read as text";
  } catch (const AXClientError& e) {
    EXPECT_EQ(e.value, AXClientError::attributeUnsupported);
  }
  // Success with a null object is an error for a plain string attribute. Asking for the same
  // attribute as an optional turns that case into nullopt.
  returning(nullptr);
  EXPECT_THROW(mock->typedAttributeValue(element, Attributes::title), AXClientError);
  EXPECT_EQ(mock->typedAttributeValue(
                element, Attribute<std::optional<std::string>>(std::string("AXTitle"))),
            std::nullopt);
}

TEST_F(MockFixture, MultipleReadIsOneCallWithPerAttributeResults) {
  int calls = 0;
  std::size_t asked = 0;
  // Starts at a value the handler is not expected to receive, so the check below cannot pass by
  // accident.
  std::uint32_t options = 99;
  constexpr AXError noValue = ax::kAXErrorNoValue;
  mock->_getAXValueTypeID = [] { return ax::AXValueGetTypeID(); };
  mock->_getAXValueType = [](UIElementValueMockRef) { return ax::kAXValueTypeAXError; };
  // The out pointer is untyped, and the reader expects an AXError behind it because the handler
  // above announces that value type.
  mock->_getAXValueValue = [](UIElementValueMockRef, AXValueType, void* out) {
    *static_cast<AXError*>(out) = noValue;
    return true;
  };
  // Answers four names with three items: a text, the number 24 and a boxed error. The fourth
  // position is left out on purpose.
  mock->_attributeValueMultiple = [&](UIElementMockRef, CFArrayRef names, std::uint32_t opts,
                                      CFArrayRef* out) {
    ++calls;
    options = opts;
    asked = names->items().size();
    *out = ax::CFArrayCreate(
        {ax::CFStringCreate("Open"), ax::CFNumberCreate(24),
         std::make_shared<const UIElementValueMock>(ax::kAXValueTypeAXError, "e")});
    return ax::kAXErrorSuccess;
  };
  auto [title, modifiers, mark, identifier] =
      mock->typedAttributeValues(element, true, Attributes::title, Attributes::menuItemCmdModifiers,
                                 Attributes::menuItemMarkChar, Attributes::identifier);
  // Four attributes cost one call, and the true argument arrives as the StopOnError option.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(asked, 4u);
  EXPECT_EQ(options, ax::kAXCopyMultipleAttributeOptionStopOnError);
  EXPECT_EQ(title, "Open");
  ASSERT_TRUE(modifiers);
  EXPECT_EQ(modifiers->rawValue(), 24u);
  EXPECT_EQ(modifiers->label(), "\U0001F310");
  EXPECT_EQ(mark, std::nullopt);        // a boxed error in the array
  EXPECT_EQ(identifier, std::nullopt);  // the array was short
  // The single name asked is answered from position 0, where the handler puts "Open". A text
  // cannot become an AXError, so this position is empty and nothing is thrown.
  auto [error] = mock->typedAttributeValues(element, false,
                                            Attribute<AXError>(std::string("AXMenuItemMarkChar")));
  EXPECT_EQ(error, std::nullopt);  // position 0 holds a string

  // A null object in the array is no value for that position only, whatever the type asked.
  mock->_attributeValueMultiple = [](UIElementMockRef, CFArrayRef, std::uint32_t, CFArrayRef* out) {
    *out = ax::CFArrayCreate({nullptr, nullptr, nullptr, nullptr, ax::CFStringCreate("Save")});
    return ax::kAXErrorSuccess;
  };
  auto [nullTitle, nullChildren, nullModifiers, nullError, after] = mock->typedAttributeValues(
      element, false, Attributes::title, Attributes::children, Attributes::menuItemCmdModifiers,
      Attribute<AXError>(std::string("AXTitle")), Attributes::title);
  EXPECT_FALSE(nullTitle || nullChildren || nullModifiers || nullError);
  // The four nulls neither stop the conversion nor shift it, so the fifth attribute still gets the
  // fifth item.
  EXPECT_EQ(after, "Save");

  // Reports success without writing an array. The multiple read then gives nullopt for both
  // attributes instead of throwing.
  mock->_attributeValueMultiple = [](UIElementMockRef, CFArrayRef, std::uint32_t, CFArrayRef*) {
    return ax::kAXErrorSuccess;
  };
  auto [none1, none2] =
      mock->typedAttributeValues(element, false, Attributes::title, Attributes::enabled);
  EXPECT_FALSE(none1 || none2);
}

TEST_F(MockFixture, WritesBoxGeometryAndBridgeTheRest) {
  std::vector<AXValueType> boxed;
  // Notes which type is boxed, so the test can tell values that pass through createAXValue from
  // those that do not.
  mock->_createAXValue = [&](AXValueType type,
                             const void*) -> std::optional<UIElementValueMockRef> {
    boxed.push_back(type);
    return std::make_shared<const UIElementValueMock>(type, "boxed");
  };
  std::vector<CFTypeRef> written;
  mock->_setAttributeValue = [&](UIElementMockRef, CFStringRef, CFTypeRef value) {
    written.push_back(value);
    return ax::kAXErrorSuccess;
  };
  mock->setTypedAttributeValue(element, Attributes::frame, CGRect{{1, 2}, {3, 4}});
  mock->setTypedAttributeValue(element, Attributes::selected, true);
  ASSERT_EQ(written.size(), 2u);
  // Two writes but one boxing: the rectangle was wrapped, while the bool was bridged straight to
  // the CF boolean.
  EXPECT_EQ(boxed, std::vector<AXValueType>{ax::kAXValueTypeCGRect});
  EXPECT_TRUE(ax::CFEqual(
      written[0], std::make_shared<const UIElementValueMock>(ax::kAXValueTypeCGRect, "boxed")));
  EXPECT_TRUE(ax::CFEqual(written[1], ax::kCFBooleanTrue));
}

// With no override in place the key resolves to the mock, and both lookups give the same object,
// so a handler set through one pointer is seen through the other.
TEST(Registry, TestValueIsOneSharedMock) {
  auto a = platform::dependency<AXClientKey>();
  auto b = platform::dependency<AXClientKey>();
  EXPECT_EQ(a.get(), b.get());
  EXPECT_NE(dynamic_cast<AXClientMock*>(a.get()), nullptr);
}

// ---- retrying ----

struct RetryRow {
  // The error thrown by each run and how many runs it should lead to: with the arguments 1s and
  // 3s, cannotComplete is run three times and apiDisabled once.
  AXClientError::Case failure;
  int expectedRuns;
};

TEST(Retry, RetriesOnlyCannotCompleteUntilTheClockTimeout) {
  for (const auto& row :
       {RetryRow{AXClientError::cannotComplete, 3}, RetryRow{AXClientError::apiDisabled, 1}}) {
    auto clock = std::make_shared<platform::ImmediateClock>();
    int runs = 0;
    auto task = platform::withDependencies(
        [&](platform::DependencyValues& v) { v.set<platform::ContinuousClockKey>(clock); },
        [&]() -> platform::Task<int> {
          co_return co_await withRetryingOnAXTimeout(1s, 3s, [&]() -> platform::Task<int> {
            ++runs;
            throw AXClientError(row.failure);
            // Not reached, but the keyword makes the lambda a coroutine, so the throw ends up in
            // the task instead of escaping from the call itself.
            co_return 0;
          });
        });
    try {
      platform::blockingWait(std::move(task));
      ADD_FAILURE();
    } catch (const AXClientError& e) {
      // The caller gets the operation's own error back, also when the retries have run out.
      EXPECT_EQ(e.value, row.failure);
    }
    EXPECT_EQ(runs, row.expectedRuns);
  }
}

TEST(Retry, StopsWhenItsTaskIsCancelled) {
  auto clock = std::make_shared<platform::ImmediateClock>();
  // Runs nothing until told to. That leaves time to store the spawned handle before the operation,
  // which cancels through it, starts.
  platform::ManualExecutor executor;
  std::atomic<int> runs = 0;
  auto handle = std::make_shared<platform::TaskHandle<int>>();
  auto task = platform::withDependencies(
      [&](platform::DependencyValues& v) { v.set<platform::ContinuousClockKey>(clock); },
      [&]() -> platform::Task<int> {
        co_return co_await withRetryingOnAXTimeout(1s, 100s, [&]() -> platform::Task<int> {
          // Cancels during the second run. The error thrown next would be retried and 100s leaves
          // ample room, so cancellation is what keeps the count at 2.
          if (++runs == 2) handle->cancel();
          throw AXClientError(AXClientError::cannotComplete);
          co_return 0;
        });
      });
  *handle = platform::spawn(std::move(task), executor);
  executor.runUntilIdle();
  ASSERT_TRUE(handle->isFinished());
  EXPECT_EQ(runs.load(), 2);
  // The task ends with the cancellation error and not with the cannotComplete of its last run.
  EXPECT_TRUE(platform::isCancellationError(handle->error()));
}

// ---- observer manager ----

struct RecordingRunLoops final : CFRunLoopClientProtocol {
  RunLoopHandle loop = std::make_shared<int>(1);
  // Set to false to play a thread that has no current run loop.
  bool hasCurrent = true;
  // Adds and removals share one list so that their relative order can be checked.
  std::vector<std::string> log;
  std::optional<RunLoopHandle> getCurrent() override {
    if (!hasCurrent) return std::nullopt;
    return loop;
  }
  void addSource(const RunLoopHandle&, const RunLoopSource& s, std::string_view) override {
    log.push_back("add " + ax::cf_cast<RunLoopSourceMock>(s.ref)->id);
  }
  void removeSource(const RunLoopHandle&, const RunLoopSource& s, std::string_view) override {
    log.push_back("remove " + ax::cf_cast<RunLoopSourceMock>(s.ref)->id);
  }
};

struct ManagerFixture : ::testing::Test {
  std::shared_ptr<AXClientMock> client = std::make_shared<AXClientMock>();
  std::shared_ptr<RecordingRunLoops> loops = std::make_shared<RecordingRunLoops>();
  std::shared_ptr<AXObserverManager> manager = AXObserverManager::make(client, loops);
  // Numbers the observers from 1, so log entries tell a replaced observer from its successor.
  int created = 0;
  void SetUp() override {
    client->_observerCreate = [this](pid_t, AXClientMock::Callback, ObserverMockRef* out) {
      *out = std::make_shared<const ObserverMock>("observer" + std::to_string(++created));
      return ax::kAXErrorSuccess;
    };
    client->_observerGetRunLoopSource = [](ObserverMockRef o) {
      return std::make_shared<const RunLoopSourceMock>("source-of-" + o->id);
    };
  }
  // Plays the system calling back for a process. at() throws when there is no record for pid, so
  // makeObserver has to come first.
  void deliver(pid_t pid, std::string_view name) {
    auto box = manager->observers().at(pid).box;
    box->callback(Observer{}, UIElement{std::make_shared<const UIElementMock>("w")},
                  ax::CFStringCreate(name));
  }
  // Waits for the detach task that a stream's end posts to the background executor.
  bool waitUntil(const std::function<bool()>& condition) {
    return testsupport::waitUntil(condition, 10s);
  }
};

// Reads until next() comes back empty, so it blocks on a stream that stays open. An exception ends
// the loop: it is stored when error is given and dropped otherwise, and the events read before it
// are still returned.
std::vector<AXNotification> drain(AXObserverManager::Stream& stream,
                                  std::exception_ptr* error = nullptr) {
  return platform::blockingWait([&]() -> platform::Task<std::vector<AXNotification>> {
    std::vector<AXNotification> seen;
    try {
      while (auto event = co_await stream.next()) seen.push_back(event->notification);
    } catch (...) {
      if (error) *error = std::current_exception();
    }
    co_return seen;
  }());
}

// A null pointer gives false. An exception of another type is not caught here and passes on to the
// test.
bool isUnknown(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const AXClientError& e) {
    return e.value == AXClientError::unknown;
  }
  return false;
}

TEST_F(ManagerFixture, WithoutObserverOrRunLoopEverythingFailsWithUnknown) {
  try {
    manager->setNotification(AXNotification::titleChanged, 7, UIElement{});
    ADD_FAILURE();
  } catch (const AXClientError& e) {
    EXPECT_EQ(e.value, AXClientError::unknown);
  }
  std::exception_ptr error;
  // Opening the stream does not throw. The missing observer shows up as an error when the stream
  // is read.
  auto stream = manager->notifications(7);
  EXPECT_TRUE(drain(stream, &error).empty());
  EXPECT_TRUE(isUnknown(error));

  manager->makeObserver(7);
  loops->hasCurrent = false;
  auto detached = manager->notifications(7);
  // Cleared so that the error from the first stream cannot satisfy the second check.
  error = nullptr;
  drain(detached, &error);
  EXPECT_TRUE(isUnknown(error));
}

TEST_F(ManagerFixture, DeliversKnownNotificationsAndDetachesWhenTheStreamEnds) {
  manager->makeObserver(7);
  auto stream = manager->notifications(7);
  // The events are delivered before anyone reads, so the stream has to hold them. The unknown name
  // is dropped without ending the stream.
  deliver(7, "AXTitleChanged");
  deliver(7, "AXNotANotification");
  deliver(7, "AXMenuOpened");
  // Reads exactly two events, since the stream is still open and drain would wait for a third.
  auto task = [&]() -> platform::Task<std::vector<AXNotification>> {
    std::vector<AXNotification> seen;
    for (int i = 0; i < 2; ++i)
      if (auto e = co_await stream.next()) seen.push_back(e->notification);
    co_return seen;
  };
  EXPECT_EQ(
      platform::blockingWait(task()),
      (std::vector<AXNotification>{AXNotification::titleChanged, AXNotification::menuOpened}));
  { auto ended = std::move(stream); }
  // The stream was moved into an inner scope and destroyed there, which ends it. The record goes
  // away later on the background executor.
  EXPECT_TRUE(waitUntil([&] { return manager->observers().empty(); }));
  EXPECT_EQ(loops->log,
            (std::vector<std::string>{"add source-of-observer1", "remove source-of-observer1"}));
}

TEST_F(ManagerFixture, ASecondStreamFinishesTheFirstAndSurvivesItsEnd) {
  manager->makeObserver(7);
  auto first = manager->notifications(7);
  auto second = manager->notifications(7);
  EXPECT_TRUE(drain(first).empty());  // finished, not left waiting
  // The first stream's detach task, which runs at some point, must not take the record: held.
  ASSERT_TRUE(testsupport::holdsFor([&] { return manager->observers().count(7) == 1u; }, 50ms));
  // Delivered after the first stream has ended, to show that the second one is still connected.
  deliver(7, "AXValueChanged");
  auto one = [&]() -> platform::Task<std::optional<AXObserverEvent>> {
    co_return co_await second.next();
  };
  auto event = platform::blockingWait(one());
  ASSERT_TRUE(event);
  EXPECT_EQ(event->notification, AXNotification::valueChanged);
  // Both streams use observer1, so ending the first must leave its source on the run loop.
  EXPECT_EQ(std::count(loops->log.begin(), loops->log.end(), "remove source-of-observer1"), 0);
}

TEST_F(ManagerFixture, MakingTheObserverAgainDetachesTheOldSourceFirst) {
  manager->makeObserver(7);
  auto first = manager->notifications(7);
  // A weak pointer shows whether the manager lets go of the old box without keeping it alive.
  std::weak_ptr<Box> oldBox = manager->observers().at(7).box;
  manager->makeObserver(7);
  // The old source is removed during the second makeObserver call. There is no entry for
  // observer2, because a source is added when a stream is opened and not when the observer is
  // made.
  EXPECT_EQ(loops->log,
            (std::vector<std::string>{"add source-of-observer1", "remove source-of-observer1"}));
  EXPECT_TRUE(oldBox.expired());
  EXPECT_TRUE(drain(first).empty());
  // The new record is not removed by the old stream's detach task: held.
  EXPECT_TRUE(testsupport::holdsFor([&] { return manager->observers().count(7) == 1u; }, 50ms));
}

}  // namespace
}  // namespace Ulmora
