/*
 * Plays both the user and the system to an InputSourcePickerView and checks what its combo box
 * offers, shows and stores. The fake client's closures share `list` and `stored` with the test
 * body, and `feed` lets the test send a further list into the open stream. Work queued on the
 * manual executor waits for runUntilIdle(), so that call stands between each new list and the
 * checks on it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Dependencies/Testing.h"
#include "QuorKit/Tests/AppKitHelpers/TestApplication.h"
#include "QuorKitPrivate/InputSourceKit/InputSourcePickerView.h"

namespace QuorKitPrivate {
namespace {

QApplication& app() {
  return apptest::application();
}

TEST(InputSourcePicker, OffersNoneAndTheLayoutsFollowsChangesAndStoresTheChoice) {
  app();
  platform::ManualExecutor executor;
  platform::setMainExecutor(&executor);
  platform::AsyncStream<std::vector<InputSource>>::Continuation feed;
  bool streamEnded = false;
  std::optional<std::string> stored = "xkb:de";
  std::vector<InputSource> list{{"xkb:us", "English (US)"}, {"xkb:de", "German"}};
  InputSourceServiceClient client;
  client.start = [&] {
    auto [stream, continuation] = platform::AsyncStream<std::vector<InputSource>>::makeStream();
    continuation.onTermination([&](platform::StreamTermination) { streamEnded = true; });
    // Put in before the stream is handed out, so the first list is already waiting when the view
    // starts to read.
    continuation.yield(list);
    feed = continuation;
    return std::move(stream);
  };
  client.getPreferredInputSource = [&]() -> std::optional<InputSource> {
    // The stored ID counts only while the list has it: "xkb:de" finds German at first, but
    // "xkb:us" finds nothing once only French is left.
    for (const auto& s : list) {
      if (stored && s.id == *stored) return s;
    }
    return std::nullopt;
  };
  client.setPreferredInputSource = [&](std::optional<InputSource> s) {
    stored = s ? std::optional(s->id) : std::nullopt;
  };
  client.activatePreferredSource = [] { ADD_FAILURE() << "choosing switches nothing"; };

  platform::withDependencies(
      [&](platform::DependencyValues& v) { v.set<InputSourceServiceClient>(client); },
      [&] {
        InputSourcePickerView view("Preferred Input Source:");
        ASSERT_EQ(view.picker()->count(), 1);  // only "None" before the first list
        EXPECT_EQ(view.picker()->currentText(), "None");
        view.show();
        executor.runUntilIdle();
        ASSERT_EQ(view.picker()->count(), 3);
        EXPECT_EQ(view.picker()->itemText(0), "None");
        EXPECT_EQ(view.picker()->currentText(), "German");
        EXPECT_TRUE(view.picker()->toolTip().startsWith(
            "The previously active input source will be restored when "));

        view.picker()->setCurrentIndex(0);
        // QComboBox emits activated() for a user's choice and not for setCurrentIndex(), so the
        // test emits it by hand.
        emit view.picker()->activated(0);
        EXPECT_FALSE(stored);
        view.picker()->setCurrentIndex(1);
        emit view.picker()->activated(1);
        EXPECT_EQ(stored, "xkb:us");

        // The layouts change while the picker is on screen; the stored one is gone.
        list = {{"xkb:fr", "French"}};
        feed.yield(list);
        executor.runUntilIdle();
        ASSERT_EQ(view.picker()->count(), 2);
        EXPECT_EQ(view.picker()->currentText(), "None");

        view.hide();
        executor.runUntilIdle();
        // Checked while the view still exists, so it is hiding, not destruction, that must end the
        // stream.
        EXPECT_TRUE(streamEnded);
      });
  executor.runUntilIdle();
  platform::setMainExecutor(nullptr);
}

}  // namespace
}  // namespace QuorKitPrivate
