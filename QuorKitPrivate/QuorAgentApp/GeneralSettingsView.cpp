/*
 * Builds the General settings pane and puts it at the head of the settings window's pane list. The
 * constructor stacks rows from several kits in one vertical layout and lines up their labels; the
 * permissions button toggles a modal sheet whose pointer, sheet_, doubles as the shown flag.
 * makeSettingsPanes creates the view, measures it once at the requested width and appends the
 * application's panes after it.
 */
#include "QuorKitPrivate/QuorAgentApp/GeneralSettingsView.h"

#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "QuorKitPrivate/InputSourceKit/InputSourcePickerView.h"
#include "QuorKitPrivate/OnboardingKit/LoginItemView.h"
#include "QuorKitPrivate/PermissionsKit/PermissionsView.h"
#include "QuorKitPrivate/QuorAgentWindow/PreferredScreenSettingView.h"
#include "QuorKitPrivate/QuorAnalytics/AnalyticsCheckbox.h"
#include "QuorKitPrivate/QuorUILib/SettingsTable.h"
#include "QuorKitPrivate/QuorUILib/SimpleDialog.h"
#include "QuorKitPrivate/SettingsKit/MenuBarExtraSettingView.h"
#include "QuorKitPrivate/UpdaterExtras/UpdatesSettingsView.h"

namespace QuorAgentApp {

namespace {

constexpr int kStandardMargin = 20;
constexpr int kAnalyticsRowHeight = 48;

// Gives the labels a common minimum width, the widest size hint among them: hints of 90 and 120
// make both at least 120. Null entries are skipped in both passes, so a caller may pass a label it
// failed to find.
void alignLabels(std::initializer_list<QWidget*> labels) {
  int width = 0;
  for (QWidget* label : labels) {
    if (label) width = std::max(width, label->sizeHint().width());
  }
  for (QWidget* label : labels) {
    if (label) label->setMinimumWidth(width);
  }
}

}  // namespace

GeneralSettingsView::GeneralSettingsView(
    QSystemTrayIcon* statusItem, std::vector<QuorKitPrivate::Permission> permissions,
    std::string analyticsAppID, const std::function<QWidget*()>& leadingGeneralSettingsView,
    QWidget* parent)
    : QWidget(parent),
      permissions_(std::move(permissions)),
      permissionsButton_(new QPushButton(tr("Permissions\u2026"), this)) {
  auto* form = new QVBoxLayout(this);
  form->setContentsMargins(kStandardMargin, kStandardMargin, kStandardMargin, kStandardMargin);
  const auto divider = [&] { form->addWidget(new QuorKitPrivate::SettingsDivider(this)); };
  if (leadingGeneralSettingsView) {
    // The factory may be empty or return null; either way neither row nor divider is added, so the
    // pane does not open with a stray line.
    if (auto* leading = leadingGeneralSettingsView()) {
      leading->setParent(this);
      form->addWidget(leading);
      divider();
    }
  }
  form->addWidget(new QuorKitPrivate::MenuBarExtraSettingView(statusItem, this));
  form->addWidget(new QuorKitPrivate::LoginItemView(this));
  divider();
  auto* updates = new UpdaterExtras::UpdatesSettingsView("Software Updates:", this);
  form->addWidget(updates);
  divider();
  auto* screen = new QuorKitPrivate::PreferredScreenSettingView(tr("Preferred Screen:"), this);
  form->addWidget(screen);
  auto* inputSource = new QuorKitPrivate::InputSourcePickerView("Preferred Input Source:", this);
  form->addWidget(inputSource);
  divider();
  // The rows of a label and its fields come from different kits: their fields start in one
  // column, as in a form.
  auto* inputForm = qobject_cast<QFormLayout*>(inputSource->layout());
  // Without a form layout the picker's label is passed as null, and the other two are still
  // aligned.
  alignLabels({updates->label(), screen->titleLabel(),
               inputForm ? inputForm->labelForField(inputSource->picker()) : nullptr});
  auto* analytics = new QuorAnalytics::AnalyticsCheckbox(analyticsAppID, this);
  analytics->setFixedHeight(kAnalyticsRowHeight);
  form->addWidget(analytics);
  divider();
  form->addWidget(permissionsButton_, 0, Qt::AlignLeft);
  connect(permissionsButton_, &QPushButton::clicked, this,
          &GeneralSettingsView::togglePermissionsSheet);
}

std::vector<QWidget*> GeneralSettingsView::rows() const {
  std::vector<QWidget*> out;
  for (int i = 0; i < layout()->count(); ++i) {
    // Layout items that hold a spacer or a nested layout have no widget and are left out.
    if (auto* widget = layout()->itemAt(i)->widget()) out.push_back(widget);
  }
  return out;
}

void GeneralSettingsView::togglePermissionsSheet() {
  // With a sheet present the call only closes it; sheet_ is cleared later, when the object is
  // destroyed.
  if (sheet_) {
    sheet_->close();
    return;
  }
  const auto permissions = permissions_;
  auto* sheet = new QuorKitPrivate::SimpleSheet(
      [permissions] { return new QuorKitPrivate::PermissionsView(permissions); }, this);
  // Closing deletes the sheet, and its destroyed signal resets sheet_, so the next click builds a
  // new sheet instead of reusing a closed one.
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowModality(Qt::WindowModal);
  sheet_ = sheet;
  // Dismissing the sheet only clears the flag.
  connect(sheet, &QObject::destroyed, this, [this] { sheet_ = nullptr; });
  sheet->show();
}

std::vector<QuorKitPrivate::Pane> makeSettingsPanes(
    QSystemTrayIcon* statusItem, const std::vector<QuorKitPrivate::Permission>& permissions,
    const std::function<QWidget*()>& leadingGeneralSettingsView, const std::string& analyticsAppID,
    double settingsWindowWidth, const std::vector<QuorKitPrivate::Pane>& applicationPanes) {
  auto* view =
      new GeneralSettingsView(statusItem, permissions, analyticsAppID, leadingGeneralSettingsView);
  // The fraction is dropped: 480.9 becomes 480.
  const int width = static_cast<int>(settingsWindowWidth);
  // The height the view wants at this width, now.
  const int height =
      view->hasHeightForWidth() ? view->heightForWidth(width) : view->sizeHint().height();
  view->resize(width, height);
  view->setMinimumWidth(width);
  // A snapshot of the size measured above: rows that grow later do not update this property.
  view->setProperty("preferredContentSize", QSize(width, height));
  std::vector<QuorKitPrivate::Pane> panes{{"General", "general", "gearshape", view}};
  panes.insert(panes.end(), applicationPanes.begin(), applicationPanes.end());
  return panes;
}

}  // namespace QuorAgentApp
