#pragma once

#include <QWidget>
#include <memory>
#include <string>

class QCheckBox;

namespace QuorAnalytics {

class AnalyticsService;

// The "Share app analytics" checkbox: a click stores the opt-out and restarts the analytics
// client at once. The stored value is read once, when the checkbox is made.
class AnalyticsCheckboxViewModel final {
 public:
  explicit AnalyticsCheckboxViewModel(const std::string& appID);
  ~AnalyticsCheckboxViewModel();
  bool isEnabled() const { return isEnabled_; }
  void setIsEnabled(bool enabled);

 private:
  bool isEnabled_ = false;
  std::shared_ptr<AnalyticsService> analyticsService_;
};

class AnalyticsCheckbox final : public QWidget {
  Q_OBJECT
 public:
  explicit AnalyticsCheckbox(const std::string& appID, QWidget* parent = nullptr);
  AnalyticsCheckboxViewModel& viewModel() { return model_; }
  QCheckBox* toggle() const { return toggle_; }

 private:
  AnalyticsCheckboxViewModel model_;
  QCheckBox* toggle_ = nullptr;
};

}  // namespace QuorAnalytics
