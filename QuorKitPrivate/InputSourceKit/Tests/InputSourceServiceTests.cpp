/*
 * Runs InputSourceService against a mocked text-input-sources client, an in-memory preference and
 * a notification center of the test's own. A test edits the layouts in Keyboard, makes a service
 * over them and reads lists from the streams of start(); the layouts the service selects are
 * logged in order, and the stored preference can be read directly. Queued work on the manual
 * executor waits for the test to run it, so a posted change is followed by runUntilIdle() before
 * the new list is read.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Dependencies/Testing.h"
#include "QuorKitPrivate/InputSourceKit/Internal/InputSourceService.h"

namespace QuorKitPrivate {
namespace {

using QuorKit::InputSourceRef;

// Keyboard layouts as the text-input-sources client reports them.
struct Keyboard {
  std::shared_ptr<QuorKit::TextInputSourcesClientMock> client =
      std::make_shared<QuorKit::TextInputSourcesClientMock>();
  // Keyed by the reference and not by the ID, so that two entries can share one ID.
  std::map<InputSourceRef, std::map<std::string, std::string>> properties;
  // No value stands for a list that could not be read, an empty vector for one that was read and
  // has no layouts. add() needs the vector to be there.
  std::optional<std::vector<InputSourceRef>> enabled = std::vector<InputSourceRef>{};
  InputSourceRef current;
  std::vector<std::string> selected;
  std::optional<QuorKit::InputSourceFilter> lastFilter;

  // The handlers capture `this`, so a Keyboard must stay at the address where it was built.
  Keyboard() {
    client->TISGetInputSourcePropertyHandler =
        [this](const InputSourceRef& s,
               const std::string& key) -> std::optional<QuorKit::InputSourcePropertyValue> {
      auto& p = properties[s];
      if (!p.count(key)) return std::nullopt;
      return QuorKit::InputSourcePropertyValue(p[key]);
    };
    client->TISCreateInputSourceListHandler = [this](const auto& filter, bool all) {
      EXPECT_FALSE(all);
      lastFilter = filter;
      return enabled;
    };
    client->TISCopyCurrentKeyboardInputSourceHandler = [this] { return current; };
    client->TISSelectInputSourceHandler = [this](const InputSourceRef& s) {
      selected.push_back(properties[s][QuorKit::kTISPropertyInputSourceID]);
      // The selection takes effect in the fake too, so a later look at the current source finds
      // the layout just selected.
      current = s;
      return std::int32_t{0};
    };
  }
  InputSourceRef add(const std::string& id, std::optional<std::string> name) {
    auto ref = std::make_shared<QuorKit::TextInputSourceMock>();
    properties[ref][QuorKit::kTISPropertyInputSourceID] = id;
    if (name) properties[ref][QuorKit::kTISPropertyLocalizedName] = *name;
    enabled->push_back(ref);
    return ref;
  }
};

using Lists = platform::AsyncStream<std::vector<InputSource>>;

// The next list of a stream that already holds one.
std::optional<std::vector<InputSource>> next(Lists& stream) {
  // The lambda captures nothing: a coroutine keeps its parameters in its frame, while captures
  // stay in the lambda object.
  return platform::blockingWait(
      [](Lists& s) -> platform::Task<std::optional<std::vector<InputSource>>> {
        auto value = co_await s.next();
        co_return value;
      }(stream));
}

struct Preference {
  // Held through a shared pointer, so the closures of store() write to the same value that the
  // tests read.
  std::shared_ptr<std::optional<std::string>> stored =
      std::make_shared<std::optional<std::string>>();
  PreferredInputSourceStore store() {
    auto s = stored;
    return {[s] { return *s; }, [s](std::optional<std::string> id) { *s = std::move(id); }};
  }
};

class InputSources : public ::testing::Test {
 protected:
  InputSources() { platform::setMainExecutor(&executor_); }
  ~InputSources() override {
    // Queued work runs while the members it may refer to still exist; they are destroyed after
    // this body.
    executor_.runUntilIdle();
    platform::setMainExecutor(nullptr);
  }
  std::shared_ptr<InputSourceService> makeService() {
    QuorKit::DistributedNotificationCenterClient notifications;
    notifications.notifications = [this](std::string name) { return center_.notifications(name); };
    return std::make_shared<InputSourceService>(keyboard_.client, preference_.store(),
                                                notifications);
  }
  std::vector<InputSource> startOnce(InputSourceService& service) {
    // The stream goes away on return, so each call opens a new one and takes its first list.
    auto stream = service.start();
    return next(stream).value_or(std::vector<InputSource>{});
  }
  void postChange() {
    center_.post({QuorKit::kTISNotifyEnabledKeyboardInputSourcesChanged, std::nullopt, {}});
  }
  Keyboard keyboard_;
  Preference preference_;
  QuorKit::DistributedNotificationCenter center_;
  platform::ManualExecutor executor_;
};

TEST_F(InputSources, TheListHoldsNamedLayoutsOncePerIDSortedByCodePoints) {
  keyboard_.add("xkb:us", "English (US)");
  keyboard_.add("xkb:de", "german");
  keyboard_.add("xkb:fr", std::nullopt);  // no name: left out
  keyboard_.add("xkb:de", "German");      // the later entry of an ID wins
  keyboard_.add("xkb:at", "German");      // same name, other ID: both listed
  auto service = makeService();
  auto list = startOnce(*service);
  std::vector<std::string> ids;
  for (const auto& s : list) ids.push_back(s.id + "=" + s.name);
  // Five entries went in: the unnamed one is dropped and the two with xkb:de become one, which
  // leaves three.
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids.front(), "xkb:us=English (US)");
  // By code points 'E' (69) comes before 'G' (71). The two layouts named German tie, so either may
  // come first.
  EXPECT_TRUE(ids[1] == "xkb:de=German" || ids[1] == "xkb:at=German");
  ASSERT_TRUE(keyboard_.lastFilter);
  EXPECT_EQ(keyboard_.lastFilter->size(), 4u);
}

TEST_F(InputSources, ActivationSelectsThePreferredLayoutAndRestorationTheOneBefore) {
  auto us = keyboard_.add("xkb:us", "English (US)");
  keyboard_.add("xkb:de", "German");
  keyboard_.current = us;
  ASSERT_EQ(keyboard_.enabled->size(), 2u);
  auto service = makeService();
  *preference_.stored = "xkb:de";
  service->activatePreferredSource();  // before any list read: nothing
  EXPECT_TRUE(keyboard_.selected.empty());

  startOnce(*service);
  EXPECT_EQ(service->getPreferredInputSource(), (InputSource{"xkb:de", "German"}));
  service->activatePreferredSource();
  service->activatePreferredSource();  // shown again before it was hidden
  // The second call selects nothing and keeps xkb:us as the layout to go back to, as the
  // restoration below shows.
  EXPECT_EQ(keyboard_.selected, std::vector<std::string>{"xkb:de"});
  service->restorePreviousSource();
  EXPECT_EQ(keyboard_.selected, (std::vector<std::string>{"xkb:de", "xkb:us"}));
  service->restorePreviousSource();  // nothing remembered any more
  EXPECT_EQ(keyboard_.selected.size(), 2u);

  // The preferred layout already current: nothing to select or restore.
  keyboard_.current = keyboard_.enabled->at(1);
  keyboard_.selected.clear();
  service->activatePreferredSource();
  service->restorePreviousSource();
  EXPECT_TRUE(keyboard_.selected.empty());
  keyboard_.current = us;

  // The preference cleared while the panel is shown: hiding selects nothing.
  keyboard_.selected.clear();
  service->activatePreferredSource();
  service->setPreferredInputSource(std::nullopt);
  service->restorePreviousSource();
  // The one entry is the activation's; going back to xkb:us would have added a second.
  EXPECT_EQ(keyboard_.selected, std::vector<std::string>{"xkb:de"});
}

TEST_F(InputSources, OnlyAListThatWasReadAndLacksThePreferenceErasesIt) {
  keyboard_.add("xkb:de", "German");
  *preference_.stored = "xkb:de";
  auto service = makeService();
  keyboard_.enabled = std::nullopt;  // the X server could not be asked
  startOnce(*service);
  EXPECT_EQ(*preference_.stored, "xkb:de");
  EXPECT_FALSE(service->getPreferredInputSource());

  // A list that can be read again, now without xkb:de; the add() below puts in only xkb:us.
  keyboard_.enabled = std::vector<InputSourceRef>{};
  keyboard_.add("xkb:us", "English (US)");
  startOnce(*service);
  EXPECT_FALSE(*preference_.stored);
}

TEST_F(InputSources, EachStreamFollowsChangesUntilItsConsumerLetsItGo) {
  keyboard_.add("xkb:us", "English (US)");
  auto service = makeService();
  auto first = service->start();
  auto second = service->start();
  executor_.runUntilIdle();
  keyboard_.add("xkb:de", "German");
  postChange();
  executor_.runUntilIdle();
  // Both lists were delivered before this first read: the stream keeps them in order, one layout
  // and then two.
  EXPECT_EQ(next(first)->size(), 1u);
  EXPECT_EQ(next(first)->size(), 2u);
  { auto gone = std::move(second); }  // the second consumer stops
  executor_.runUntilIdle();
  keyboard_.add("xkb:fr", "French");
  postChange();
  executor_.runUntilIdle();
  EXPECT_EQ(next(first)->size(), 3u);
}

}  // namespace
}  // namespace QuorKitPrivate
