#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <map>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Dependencies/Testing.h"
#include "QuorKit/Dependencies/SymbolicHotKeysClient.h"
#include "QuorKit/Features/HotKeyManager/HotKeyManagerClient.h"
#include "QuorKit/Tests/AppKitHelpers/TestApplication.h"
#include "QuorKitPrivate/HotKeyRecorder/HotKeyRecorderView.h"

namespace QuorKitPrivate {
namespace {

using QuorKit::HotKey;
using QuorKit::HotKeyStatus;
using QuorKit::Key;
using QuorKit::Modifiers;

QApplication& app() {
  return apptest::application();
}

TEST(HotKeyRecorderView, TheRowEditsSavesAndDeletesThroughTheRecorder) {
  app();
  platform::ManualExecutor executor;
  platform::setMainExecutor(&executor);
  std::map<std::int64_t, HotKeyStatus> statuses{
      {1, HotKeyStatus::registered(HotKey{Key::k, Modifiers({Modifiers::kCocoaControl})})}};
  auto setup = [&](platform::DependencyValues& v) {
    QuorKit::HotKeyManagerClient manager;
    manager.start = [] {};
    manager.register_ = [&](HotKey key, std::int64_t id) {
      statuses.insert_or_assign(id, HotKeyStatus::registered(key));
    };
    manager.unregister = [&](std::int64_t id) { statuses.erase(id); };
    manager.status = [&](std::int64_t id) -> std::optional<HotKeyStatus> {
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
  platform::withDependencies(setup, [&] {
    HotKeyRecorderView view(HotKeyConfiguration{});
    EXPECT_EQ(view.shortcutLabel()->text(), "None");
    view.show();
    executor.runUntilIdle();
    EXPECT_EQ(view.shortcutLabel()->text(), "Ctrl+K");
    EXPECT_TRUE(view.deleteButton()->isEnabled());
    EXPECT_TRUE(view.issueIcon()->isHidden());

    view.editButton()->click();
    ASSERT_TRUE(view.editor());
    EXPECT_TRUE(view.modifierToggle(0)->isChecked());
    EXPECT_EQ(view.keyPicker()->currentText(), "K");
    // "None" and every key but the five only Japanese keyboards have (no Japanese layout here).
    EXPECT_EQ(view.keyPicker()->count(), 111 - 5);
    EXPECT_EQ(view.keyPicker()->findText("JIS Yen"), -1);
    EXPECT_FALSE(view.okButton()->isEnabled());
    EXPECT_EQ(view.okHint()->text(), "Change the key or a modifier to choose another shortcut.");

    const int j = view.keyPicker()->findText("J");
    view.keyPicker()->setCurrentIndex(j);
    emit view.keyPicker()->activated(j);
    EXPECT_TRUE(view.okButton()->isEnabled());
    EXPECT_FALSE(view.okHint()->isVisibleTo(view.editor()));
    view.modifierToggle(0)->click();  // Control off: J alone is not a valid shortcut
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
  platform::setMainExecutor(nullptr);
}

}  // namespace
}  // namespace QuorKitPrivate
