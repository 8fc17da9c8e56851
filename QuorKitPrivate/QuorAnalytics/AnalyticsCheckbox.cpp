#include "QuorKitPrivate/QuorAnalytics/AnalyticsCheckbox.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "Platform/Dependencies/Dependencies.h"
#include "QuorKit/Dependencies/UserDefaultsClient.h"
#include "QuorKitPrivate/QuorAnalytics/AnalyticsServiceClient.h"
#include "QuorKitPrivate/QuorAnalytics/Internal/AnalyticsService.h"

namespace QuorAnalytics {

AnalyticsCheckboxViewModel::AnalyticsCheckboxViewModel(const std::string& appID)
    : analyticsService_(std::make_shared<AnalyticsService>(appID)) {
  isEnabled_ = !platform::dependency<QuorKit::UserDefaultsClient>().bool_(
      std::string(kAnalyticsDisabledKey));
}

AnalyticsCheckboxViewModel::~AnalyticsCheckboxViewModel() = default;

void AnalyticsCheckboxViewModel::setIsEnabled(bool enabled) {
  isEnabled_ = enabled;
  // Written and applied on every click, changed or not: the restart picks up the new flag.
  platform::dependency<QuorKit::UserDefaultsClient>().setBool(!enabled,
                                                              std::string(kAnalyticsDisabledKey));
  analyticsService_->start();
}

AnalyticsCheckbox::AnalyticsCheckbox(const std::string& appID, QWidget* parent)
    : QWidget(parent), model_(appID) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  toggle_ = new QCheckBox(this);
  toggle_->setChecked(model_.isEnabled());
  layout->addWidget(toggle_, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  auto* title = new QLabel("Share app analytics", this);
  title->setBuddy(toggle_);
  texts->addWidget(title);
  auto* detail = new QLabel(
      "Analytics are completely anonymous and used only for product improvements.", this);
  detail->setWordWrap(true);
  auto font = detail->font();
  font.setPointSizeF(font.pointSizeF() * 0.85);
  detail->setFont(font);
  detail->setForegroundRole(QPalette::PlaceholderText);
  texts->addWidget(detail);
  // A taller row leaves its room below the texts: the title stays on the check box's line.
  texts->addStretch(1);
  layout->addLayout(texts, 1);
  // toggled, not clicked: the box's accessibility action (a screen reader, voice control) toggles
  // it without a click, and must store the flag as a click does.
  connect(toggle_, &QCheckBox::toggled, this, [this](bool on) {
    model_.setIsEnabled(on);
    const QSignalBlocker showingOnly(toggle_);
    toggle_->setChecked(model_.isEnabled());
  });
}

}  // namespace QuorAnalytics
