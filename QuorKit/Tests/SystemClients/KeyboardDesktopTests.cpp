/*
 * Runs the live input-source and notification clients against a real X keyboard, changed from
 * outside with setxkbmap or directly through xkb::lockGroup. The tests subscribe to a change
 * before making it, then wait for the announcement and read the new state back through the client.
 * The keyboard configuration belongs to the whole display, so the tests share it: each begins by
 * setting the layouts it needs and ends by restoring plain us. Running them side by side on one
 * display would mix up their layouts.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "Platform/Concurrency/Task.h"
#include "Platform/Dependencies/Testing.h"
#include "QuorKit/Dependencies/DistributedNotificationCenterClient.h"
#include "QuorKit/Dependencies/TextInputSourcesClient/TextInputSourcesClient.h"
#include "QuorKit/Dependencies/TextInputSourcesClient/XkbLayouts.h"
#include "QuorKit/Dependencies/UnicodeUtilitiesClient.h"
#include "TestSupport/WaitUntil.h"

namespace QuorKit {
namespace {

using namespace std::chrono_literals;
using Notifications = platform::AsyncStream<DistributedNotification>;

// Waits up to ten seconds for the stream's next notification.
std::optional<DistributedNotification> nextWithin(Notifications& stream) {
  // The stream goes in as a parameter, not a capture: the lambda object dies at the end of this
  // statement, while the coroutine frame keeps its parameters. The stream itself still belongs to
  // the caller.
  auto handle = platform::spawn(
      [](Notifications& s) -> platform::Task<std::optional<DistributedNotification>> {
        co_return co_await s.next();
      }(stream),
      platform::backgroundExecutor());
  if (!testsupport::waitUntil([&] { return handle.isFinished(); }, 10s)) {
    // Cancelling is a request, so the loop below waits until the task has really finished.
    // Returning earlier could leave it using a stream that the caller is about to destroy.
    handle.cancel();
    while (!handle.isFinished()) std::this_thread::yield();
    return std::nullopt;
  }
  return handle.result();
}

// Gives an empty string when the source has no identifier, so a comparison with an expected "xkb:"
// name fails readably instead of dereferencing an empty optional.
std::string idOf(TextInputSourcesClientProtocol& client, const InputSourceRef& source) {
  const auto id = client.getInputSourceProperty(source, kTISPropertyInputSourceID);
  return id ? std::get<std::string>(*id) : "";
}

TEST(KeyboardDesktop, LayoutsSetWithSetxkbmapAreListedSelectedAndAnnounced) {
  // The baseline is set before the streams exist. Starting from us alone makes the later us,de a
  // real change, whatever layouts the display had before.
  ASSERT_EQ(std::system("setxkbmap -layout us"), 0);
  const auto center = DistributedNotificationCenterClient::liveValue();
  // Both subscriptions come before the change they listen for, since a notification sent earlier
  // would not be waiting for a later listener.
  auto enabledChanges = center.notifications(kTISNotifyEnabledKeyboardInputSourcesChanged);
  auto selectedChanges = center.notifications(kTISNotifySelectedKeyboardInputSourceChanged);

  // The user adds a layout.
  ASSERT_EQ(std::system("setxkbmap -layout us,de -variant ,nodeadkeys"), 0);
  const auto enabled = nextWithin(enabledChanges);
  ASSERT_TRUE(enabled.has_value());
  EXPECT_EQ(enabled->name, kTISNotifyEnabledKeyboardInputSourcesChanged);

  TextInputSourcesClientLive client;
  const InputSourceFilter filter{
      {kTISPropertyInputSourceIsEnabled, true},
      {kTISPropertyInputSourceIsSelectCapable, true},
      {kTISPropertyInputSourceType, kTISTypeKeyboardLayout},
      {kTISPropertyInputSourceCategory, kTISCategoryKeyboardInputSource}};
  // With false the list holds the enabled layouts, here the two groups just set, in group order.
  // The indexes used below depend on that order.
  const auto sources = client.createInputSourceList(filter, false);
  ASSERT_TRUE(sources.has_value());
  ASSERT_EQ(sources->size(), 2u);
  EXPECT_EQ(idOf(client, (*sources)[0]), "xkb:us");
  EXPECT_EQ(idOf(client, (*sources)[1]), "xkb:de+nodeadkeys");
  const auto name = client.getInputSourceProperty((*sources)[1], kTISPropertyLocalizedName);
  ASSERT_TRUE(name.has_value());
  // Looks for a part of the name because the variant adds its own words to it.
  EXPECT_NE(std::get<std::string>(*name).find("German"), std::string::npos);
  EXPECT_EQ(idOf(client, client.copyCurrentKeyboardInputSource()), "xkb:us");

  // Tavrel selects the preferred layout, and the key at the Z position now types y.
  EXPECT_EQ(client.selectInputSource((*sources)[1]), kInputSourceNoErr);
  // The selection is read back before the notification is awaited, so it must already be in force
  // when selectInputSource returns.
  EXPECT_EQ(idOf(client, client.copyCurrentKeyboardInputSource()), "xkb:de+nodeadkeys");
  EXPECT_EQ(client.getInputSourceProperty((*sources)[1], kTISPropertyInputSourceIsSelected),
            InputSourcePropertyValue(true));
  const auto selected = nextWithin(selectedChanges);
  ASSERT_TRUE(selected.has_value());
  const auto keys = UnicodeUtilitiesClient::liveValue();
  // This translate takes no group; it follows the current one. The same code 0x06 gives y while
  // German is selected and z once us is selected again.
  EXPECT_EQ(keys.translate(0x06), "y");
  EXPECT_EQ(client.selectInputSource((*sources)[0]), kInputSourceNoErr);
  EXPECT_EQ(keys.translate(0x06), "z");
  EXPECT_EQ(keys.translate(65536), std::nullopt);

  // A mock's source is not one of ours.
  EXPECT_EQ(client.selectInputSource(std::make_shared<TextInputSourceMock>()),
            kInputSourceParamErr);
  // With every installed layout, the enabled ones keep their places and others follow.
  const auto all = client.createInputSourceList(std::nullopt, true);
  ASSERT_TRUE(all.has_value());
  // More than ten entries cannot come from the two enabled groups alone. As the enabled ones stand
  // first, the last entry must be one that is not enabled.
  EXPECT_GT(all->size(), 10u);
  EXPECT_EQ(client.getInputSourceProperty(all->back(), kTISPropertyInputSourceIsEnabled),
            InputSourcePropertyValue(false));
  ASSERT_EQ(std::system("setxkbmap -layout us"), 0);
}

// A switch made the moment a listener subscribes is announced: the watch has selected its events
// by the time the stream is handed over. Each round starts a fresh watch.
TEST(KeyboardDesktop, ASwitchRightAfterSubscribingIsAnnounced) {
  ASSERT_EQ(std::system("setxkbmap -layout us,de"), 0);
  const auto center = DistributedNotificationCenterClient::liveValue();
  for (int round = 0; round < 20; ++round) {
    auto changes = center.notifications(kTISNotifySelectedKeyboardInputSourceChanged);
    // The group goes 1, 0, 1, 0 over the rounds, so each lock differs from the one before. Locking
    // the group already in force would change nothing and leave nothing to announce.
    ASSERT_TRUE(xkb::lockGroup(1 - round % 2));
    ASSERT_TRUE(nextWithin(changes).has_value()) << "round " << round;
  }
  ASSERT_EQ(std::system("setxkbmap -layout us"), 0);
}

// What the input-source service reads to find a layout that types ASCII, and its translation data.
TEST(KeyboardDesktop, AsciiCapableFilterAndLayoutDataOfEnabledLayouts) {
  // Russian comes first, so the current layout is one that cannot type ASCII, and the filter has
  // to find German behind it.
  ASSERT_EQ(std::system("setxkbmap -layout ru,de"), 0);
  TextInputSourcesClientLive client;
  const auto ascii = client.createInputSourceList(
      InputSourceFilter{{kTISPropertyInputSourceIsASCIICapable, true}}, false);
  ASSERT_TRUE(ascii.has_value());
  ASSERT_EQ(ascii->size(), 1u);
  EXPECT_EQ(idOf(client, ascii->front()), "xkb:de");
  const auto current = client.copyCurrentKeyboardInputSource();
  EXPECT_EQ(idOf(client, current), "xkb:ru");
  const auto data = client.getInputSourceProperty(current, kTISPropertyUnicodeKeyLayoutData);
  ASSERT_TRUE(data.has_value());
  // A reference into the optional above, so data must stay alive until the translation is done.
  const auto& layout = std::get<KeyLayoutDataRef>(*data);
  ASSERT_TRUE(layout);
  EXPECT_EQ(keyTranslation::translate(layout->keymap.get(), layout->group, 0x00), "ф");
  ASSERT_EQ(std::system("setxkbmap -layout us"), 0);
}

}  // namespace
}  // namespace QuorKit
