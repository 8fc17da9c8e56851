#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "QuorKit/Dependencies/ServiceManagementClient.h"

class QCheckBox;
class QLabel;
class QFrame;

namespace QuorKitPrivate {

// What the login-item toggle calls: the autostart entry and the URL opener.
struct LoginItemDependencies {
  std::function<void()> register_;
  std::function<void()> unregister;
  std::function<std::optional<QuorKit::Status>()> getStatus;
  std::function<bool(std::string url)> openURL;
  // The autostart entry of the serviceManagementClient and the workspace's opener.
  static const LoginItemDependencies& live();
};

// The toggle's model: shows the state the system reports, not the one asked for.
class LoginItemViewModel final {
 public:
  struct State {
    bool isRegistered = false;
    bool error = false;  // the system needs the user's approval
    friend bool operator==(const State&, const State&) = default;
  };
  explicit LoginItemViewModel(LoginItemDependencies dependencies);

  const State& state() const { return state_; }
  void setEnabled(bool enabled);
  void refresh();
  void openLoginItems();
  void dismissError();
  std::function<void(const State&)> onChange;

 private:
  void publish(State state);
  LoginItemDependencies dependencies_;
  State state_;
};

// The "Launch at login" toggle, for use inside a form. Refreshes when shown.
class LoginItemView final : public QWidget {
  Q_OBJECT
 public:
  explicit LoginItemView(QWidget* parent = nullptr);
  LoginItemView(LoginItemDependencies dependencies, QWidget* parent = nullptr);
  LoginItemViewModel& viewModel() { return model_; }
  QCheckBox* toggle() const { return toggle_; }
  QWidget* errorPopover() const { return popover_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void render(const LoginItemViewModel::State& state);
  LoginItemViewModel model_;
  QCheckBox* toggle_ = nullptr;
  QWidget* popover_ = nullptr;
};

}  // namespace QuorKitPrivate
