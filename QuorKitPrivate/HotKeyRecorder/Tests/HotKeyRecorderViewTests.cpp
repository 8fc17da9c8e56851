/*
 * Drives the recorder row through its own widgets and checks the labels, enabled states and
 * popover it shows, together with the map of registered hot keys behind it. The fixture owns that
 * map and a manual executor; the fake manager writes registrations into the map and reads statuses
 * from it, so an edit travels from the widgets to the map and back to the label. Each test builds
 * its view inside `withDependencies`, shows it, then drains the executor before reading the label,
 * and drains again after a save or a deletion.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <functional>
#include <map>
#include <string>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Dependencies/Testing.h"
#include "QuorKit/Dependencies/SymbolicHotKeysClient.h"
#include "QuorKit/Features/HotKeyManager/HotKeyManagerClient.h"
#include "QuorKit/Tests/AppKitHelpers/TestApplication.h"
#include "QuorKitPrivate/HotKeyRecorder/HotKeyRecorderView.h"
#include "TestSupport/AccessibleChange.h"

namespace QuorKitPrivate {
namespace {

using QuorKit::HotKey;
using QuorKit::HotKeyStatus;
using QuorKit::Key;
using QuorKit::Modifiers;

QApplication& app() {
  return apptest::application();
}

// The hot-key manager over `statuses`, and a system whose shortcuts take no key.
std::function<void(platform::DependencyValues&)> recorderDependencies(
    std::map<std::int64_t, HotKeyStatus>& statuses) {
  // The map is captured by reference here and in the manager's closures, so it must outlive every
  // view built over them; as a fixture member it does.
  return [&statuses](platform::DependencyValues& v) {
    QuorKit::HotKeyManagerClient manager;
    manager.start = [] {};
    manager.register_ = [&statuses](HotKey key, std::int64_t id) {
      // Registering an id again replaces its key, so an edited shortcut leaves one entry, and a
      // single deletion empties the map.
      statuses.insert_or_assign(id, HotKeyStatus::registered(key));
    };
    manager.unregister = [&statuses](std::int64_t id) { statuses.erase(id); };
    manager.status = [&statuses](std::int64_t id) -> std::optional<HotKeyStatus> {
      auto it = statuses.find(id);
      return it == statuses.end() ? std::nullopt : std::optional(it->second);
    };
    v.set<QuorKit::HotKeyManagerClient>(manager);
    QuorKit::SymbolicHotKeysClient system;
    system.copySymbolicHotKeys = [] {
      return QuorKit::SymbolicHotKeysClient::Copied{std::nullopt, 0};
    };
    system.isTakenElsewhere = [](std::uint32_t, std::uint32_t) { return false; };
    v.set<QuorKit::SymbolicHotKeysClient>(system);
  };
}

// A recorder row over a manager with Ctrl+K registered, on a main executor the test drains.
class RecorderRow : public ::testing::Test {
 protected:
  RecorderRow() {
    // Qt needs the application object before the first widget is constructed, so the fixture
    // obtains it ahead of any view.
    app();
    platform::setMainExecutor(&executor);
  }
  // The destructor body runs before the members are destroyed, so the global pointer is cleared
  // while `executor` still exists and never dangles.
  ~RecorderRow() override { platform::setMainExecutor(nullptr); }
  platform::ManualExecutor executor;
  std::map<std::int64_t, HotKeyStatus> statuses{
      {1, HotKeyStatus::registered(HotKey{Key::k, Modifiers({Modifiers::kCocoaControl})})}};
};

// Walks one row through its whole life: Ctrl+K is shown, J is picked, J alone is refused, Alt+J is
// saved, and then deleted.
TEST_F(RecorderRow, TheRowEditsSavesAndDeletesThroughTheRecorder) {
  platform::withDependencies(recorderDependencies(statuses), [&] {
    HotKeyRecorderView view(HotKeyConfiguration{});
    // The map already holds Ctrl+K, yet the label reads "None" until the view has been shown and
    // the executor drained.
    EXPECT_EQ(view.shortcutLabel()->text(), "None");
    view.show();
    executor.runUntilIdle();
    EXPECT_EQ(view.shortcutLabel()->text(), "Ctrl+K");
    EXPECT_TRUE(view.deleteButton()->isEnabled());
    EXPECT_TRUE(view.issueIcon()->isHidden());

    view.editButton()->click();
    // The lines below look inside the editor, so a missing one must end the test body here; ASSERT
    // returns from the enclosing lambda.
    ASSERT_TRUE(view.editor());
    EXPECT_TRUE(view.modifierToggle(0)->isChecked());
    EXPECT_EQ(view.keyPicker()->currentText(), "K");
    // "None" and every key but the five only Japanese keyboards have (no Japanese layout here).
    EXPECT_EQ(view.keyPicker()->count(), 111 - 5);
    EXPECT_EQ(view.keyPicker()->findText("JIS Yen"), -1);
    // Nothing differs from the saved shortcut yet, so there is nothing to confirm, and the hint
    // says why.
    EXPECT_FALSE(view.okButton()->isEnabled());
    EXPECT_EQ(view.okHint()->text(), "Change the key or a modifier to choose another shortcut.");

    const int j = view.keyPicker()->findText("J");
    view.keyPicker()->setCurrentIndex(j);
    // `setCurrentIndex` does not emit `activated`, which Qt keeps for choices made by the user, so
    // the test emits it by hand.
    emit view.keyPicker()->activated(j);
    EXPECT_TRUE(view.okButton()->isEnabled());
    EXPECT_FALSE(view.okHint()->isVisibleTo(view.editor()));
    view.modifierToggle(0)->click();  // Control off: J alone is not a valid shortcut
    // The refused save keeps the editor open and raises the popover, which the next modifier
    // change hides before OK is pressed again.
    view.okButton()->click();
    ASSERT_TRUE(view.validationPopover());
    EXPECT_TRUE(view.validationPopover()->isVisibleTo(view.editor()));
    view.modifierToggle(1)->click();  // Option on
    EXPECT_FALSE(view.validationPopover()->isVisibleTo(view.editor()));
    view.okButton()->click();
    executor.runUntilIdle();
    EXPECT_FALSE(view.editor());
    EXPECT_EQ(view.shortcutLabel()->text(), "Alt+J");

    view.deleteButton()->click();
    executor.runUntilIdle();
    EXPECT_EQ(view.shortcutLabel()->text(), "None");
    EXPECT_FALSE(view.deleteButton()->isEnabled());
    EXPECT_TRUE(statuses.empty());
  });
}

// A modifier box toggled by its accessibility action (a screen reader, voice control), without a
// click, changes the shortcut saved as a click does.
TEST_F(RecorderRow, AModifierBoxClickedOrToggledByItsAccessibilityActionChangesTheShortcut) {
  using testsupport::BoxChange;
  // The steps build on one another, each starting from the shortcut saved by the one before:
  // Ctrl+K gains Alt, loses Ctrl, regains Ctrl and loses Alt, ending at Ctrl+K again. Reordering
  // them changes the expected texts.
  const struct {
    BoxChange how;
    int box;
    const char* saved;
  } steps[] = {
      {BoxChange::click, 1, "Ctrl+Alt+K"},
      {BoxChange::click, 0, "Alt+K"},
      {BoxChange::accessibilityAction, 0, "Ctrl+Alt+K"},
      {BoxChange::accessibilityAction, 1, "Ctrl+K"},
  };
  platform::withDependencies(recorderDependencies(statuses), [&] {
    HotKeyRecorderView view(HotKeyConfiguration{});
    view.show();
    executor.runUntilIdle();
    for (const auto& step : steps) {
      // Names the kind of change and the expected shortcut in a failure message, as all steps
      // share the same checks.
      SCOPED_TRACE(std::string(testsupport::boxChangeName(step.how)) + " " + step.saved);
      view.editButton()->click();
      ASSERT_TRUE(view.editor());
      testsupport::changeBox(view.modifierToggle(step.box), step.how);
      EXPECT_TRUE(view.okButton()->isEnabled());
      view.okButton()->click();
      executor.runUntilIdle();
      EXPECT_FALSE(view.editor());
      EXPECT_EQ(view.shortcutLabel()->text(), step.saved);
    }
  });
}

}  // namespace
}  // namespace QuorKitPrivate
