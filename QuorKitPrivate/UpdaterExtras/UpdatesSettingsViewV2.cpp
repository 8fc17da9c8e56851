/*
 * Lays out the fuller updates form once, then redraws all its changing parts from the view model.
 * Clicks and toggles go to the model, and its changed signal runs render(), which copies the
 * model's values back into the widgets. The form keeps no update state of its own, so whatever it
 * shows must come through render().
 */
#include "QuorKitPrivate/UpdaterExtras/UpdatesSettingsViewV2.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "Platform/Dependencies/Dependencies.h"
#include "QuorKitPrivate/UpdaterExtras/UpdateSettingsViewModel.h"

namespace UpdaterExtras {

namespace {

// Adding content to the layout reparents it to the row, so hiding the returned row hides caption
// and value together.
QWidget* labelledRow(const QString& caption, QLabel* content, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new QLabel(caption, row));
  layout->addWidget(content, 1);
  return row;
}

}  // namespace

UpdatesSettingsViewV2::UpdatesSettingsViewV2(const std::string& label, QWidget* parent)
    : QWidget(parent),
      model_(
          new UpdateSettingsViewModel(platform::dependency<QuorKit::BundleClient>().main(), this)),
      title_(new QLabel(this)),
      version_(new QLabel(this)),
      lastChecked_(new QLabel(this)),
      notes_(new QLabel(this)),
      progress_(new QProgressBar(this)),
      button_(new QPushButton(this)),
      checks_(new QCheckBox(tr("Automatically check for updates"), this)),
      downloads_(new QCheckBox(tr("Automatically download updates"), this)) {
  // The title quotes the feed's version and errors: shown as written, never as markup.
  for (auto* label : {title_, version_, lastChecked_, notes_}) label->setTextFormat(Qt::PlainText);
  auto* stack = new QVBoxLayout(this);
  stack->setSpacing(12);
  stack->addWidget(labelledRow(QString::fromStdString(label), title_, this));
  stack->addWidget(labelledRow(tr("Current Version:"), version_, this));
  // Kept in a member because render() shows or hides the whole row; it must be set before the
  // first render().
  lastCheckedRow_ = labelledRow(tr("Last Checked:"), lastChecked_, this);
  stack->addWidget(lastCheckedRow_);
  notes_->setWordWrap(true);
  notes_->setForegroundRole(QPalette::PlaceholderText);
  auto font = notes_->font();
  font.setPointSizeF(font.pointSizeF() * 0.85);
  notes_->setFont(font);
  stack->addWidget(notes_);
  progress_->setTextVisible(false);
  progress_->setMaximumHeight(8);
  stack->addWidget(progress_);
  stack->addWidget(button_, 0, Qt::AlignLeft);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  stack->addWidget(divider);
  stack->addWidget(checks_);
  stack->addWidget(downloads_);

  connect(button_, &QPushButton::clicked, model_, [this] { model_->performPrimaryAction(); });
  connect(checks_, &QCheckBox::toggled, model_,
          [this](bool on) { model_->setAutomaticallyChecksForUpdates(on); });
  connect(downloads_, &QCheckBox::toggled, model_,
          [this](bool on) { model_->setAutomaticallyDownloadsUpdates(on); });
  connect(model_, &UpdateSettingsViewModel::changed, this, &UpdatesSettingsViewV2::render);
  // The check boxes are already connected at this point; the first fill writes nothing back
  // because render() blocks their signals.
  render();
}

void UpdatesSettingsViewV2::render() {
  title_->setText(QString::fromStdString(model_->title()));
  version_->setText(QString::fromStdString(model_->currentVersion()));
  if (auto date = model_->lastUpdateCheckDate()) {
    // Cut to whole seconds, since the clock may count in finer units than fromSecsSinceEpoch
    // takes.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(date->time_since_epoch()).count();
    lastChecked_->setText(
        QLocale().toString(QDateTime::fromSecsSinceEpoch(seconds), QLocale::ShortFormat));
    lastCheckedRow_->show();
  } else {
    lastCheckedRow_->hide();
  }
  // Notes that are present but empty still show the label; only absent notes hide it, and their
  // old text is cleared.
  notes_->setVisible(model_->releaseNotes().has_value());
  notes_->setText(QString::fromStdString(model_->releaseNotes().value_or("")));
  // The bar needs something to show: with neither a busy state nor a progress value it stays
  // hidden, while a progress of 0 shows an empty bar.
  progress_->setVisible(!model_->isProgressBarHidden() &&
                        (model_->isProgressIndeterminate() || model_->progress()));
  if (model_->isProgressIndeterminate()) {
    // Qt draws a bar whose minimum and maximum are both 0 as a busy indicator.
    progress_->setRange(0, 0);
  } else {
    // The range is set again each time to leave the busy state. The fraction is scaled to 1000
    // steps, so 0.25 becomes 250.
    progress_->setRange(0, 1000);
    progress_->setValue(static_cast<int>(model_->progress().value_or(0) * 1000));
  }
  // fromUtf8 gets a pointer without a length, so the text from rawValue must end in a null
  // character.
  button_->setText(
      QString::fromUtf8(UpdateSettingsViewModel::rawValue(model_->buttonText()).data()));
  button_->setEnabled(!model_->isPrimaryButtonDisabled());
  // Blocked until the end of the function: otherwise setChecked would emit toggled on a changed
  // value, and the redraw would call the model's setters as if the user had acted.
  const QSignalBlocker blockChecks(checks_), blockDownloads(downloads_);
  checks_->setChecked(model_->automaticallyChecksForUpdates());
  downloads_->setChecked(model_->automaticallyDownloadsUpdates());
  downloads_->setEnabled(model_->automaticallyChecksForUpdates());
}

}  // namespace UpdaterExtras
