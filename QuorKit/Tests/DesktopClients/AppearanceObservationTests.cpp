#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <vector>

#include "Platform/Concurrency/QtMainExecutor.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Dependencies/Testing.h"
#include "QuorKit/Dependencies/NSApplicationClient.h"
#include "TestSupport/QtApp.h"
#include "TestSupport/QtWait.h"

namespace {

using QuorKit::NSApplicationClient;

// The program's main executor: the Qt event loop, which runs the listening task below.
class QtMain final {
 public:
  QtMain() { platform::setMainExecutor(&executor_); }
  ~QtMain() { platform::setMainExecutor(nullptr); }

 private:
  platform::QtMainExecutor executor_;
};

// Listens as the program does: each announcement is answered by reading the decision anew.
platform::Task<void> listen(NSApplicationClient application, std::vector<bool>* heardDark) {
  auto changes = application.currentAppearanceObservation();
  while (co_await changes.next()) heardDark->push_back(application.currentAppearance().isDark());
}

// Without a desktop preference (the portal client's test value knows none) the palette decides,
// and every change of the application palette is announced; the listener hears it once the event
// loop runs. The palettes alternate between dark and light, so each announcement must come with
// the new decision.
TEST(ApplicationAppearance, APaletteChangeIsAnnouncedWithTheNewDecision) {
  testsupport::qtApplication("DesktopClientsAppearanceTests");
  QtMain main;
  const QPalette original = QApplication::palette();
  std::vector<bool> heardDark;
  const auto listening = platform::spawn(listen(NSApplicationClient::liveValue(), &heardDark),
                                         platform::mainExecutor());
  ASSERT_TRUE(testsupport::waitUntilDispatching([&] { return heardDark.size() == 1; }))
      << "the current appearance was not announced first";

  const struct {
    QColor window;
    bool dark;
  } rows[] = {
      {QColor(30, 30, 30), true},
      {QColor(128, 128, 128), false},  // the middle counts as light
      {QColor(127, 127, 127), true},
      {QColor(245, 245, 245), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.window.name().toStdString());
    const std::size_t before = heardDark.size();
    QPalette palette = original;
    palette.setColor(QPalette::Window, row.window);
    QApplication::setPalette(palette);
    ASSERT_TRUE(testsupport::waitUntilDispatching([&] { return heardDark.size() > before; }))
        << "the palette change was not announced";
    EXPECT_EQ(heardDark.back(), row.dark);
  }

  listening.cancel();
  QApplication::setPalette(original);
  ASSERT_TRUE(testsupport::waitUntilDispatching([&] { return listening.isFinished(); }));
  // The ended observation deletes its observer on the main executor: let that job run.
  bool drained = false;
  platform::mainExecutor().post([&] { drained = true; });
  ASSERT_TRUE(testsupport::waitUntilDispatching([&] { return drained; }));
}

}  // namespace
