/*
 * Builds the theme editor's form and its colour swatches, and keeps them in step with a store. A
 * gesture on a control sends an action; the resulting theme comes back through the observation to
 * render(), which fills every control again. That return path must not send actions of its own, so
 * render() and the swatches set values with signals blocked or without calling their callback. A
 * swatch likewise changes its shown colour only when setColor() is called, not when the user
 * picks.
 */
#include "Packages/TavrelSettings/Internal/AppearanceSettings/ThemeEditorView.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

#include "Packages/TavrelSettings/Internal/AppearanceSettings/ThemePreview.h"
#include "Packages/TavrelSettings/Public/Settings.h"

namespace TavrelSettings {
namespace {

constexpr int kPreviewHeight = 200;
constexpr int kFormHeight = 500;
constexpr double kTextSizeStep = 2;

QColor qColor(const Theme::Color& c) {
  return c.toQColor();
}

}  // namespace

ThemeColorWell::ThemeColorWell(QWidget* parent) : QPushButton(parent) {
  setFixedSize(44, 24);
  setCursor(Qt::PointingHandCursor);
  connect(this, &QPushButton::clicked, this, &ThemeColorWell::openDialog);
}

void ThemeColorWell::setColor(const Theme::Color& color) {
  const QColor next = qColor(color);
  // Also ends the round trip of a pick whose colour is already shown. color_ starts as an invalid
  // QColor, so the first valid colour gets through.
  if (next == color_) return;
  color_ = next;
  ++colorSets_;
  if (dialog_ != nullptr && dialog_->isVisible()) {
    // Without the blocker, currentColorChanged would report this colour through colorPicked() as
    // if the user had chosen it.
    const QSignalBlocker block(dialog_);
    dialog_->setCurrentColor(color_);
  }
  update();
}

void ThemeColorWell::setColorDidChange(std::function<void(Theme::Color)> callback) {
  colorDidChange_ = std::move(callback);
}

// color_ is left as it is here; the owner's answer to the callback has to come back through
// setColor().
void ThemeColorWell::colorPicked(const QColor& color) {
  if (colorDidChange_) colorDidChange_(Theme::Color::fromQColor(color));
}

void ThemeColorWell::openDialog() {
  if (dialog_ == nullptr) {
    dialog_ = new QColorDialog(this);
    dialog_->setOption(QColorDialog::ShowAlphaChannel);
    // Every colour the user moves to is reported, as a colour well does while its panel is open.
    connect(dialog_, &QColorDialog::currentColorChanged, this, &ThemeColorWell::colorPicked);
  }
  // Copied by value because color_ follows each pick while the dialog is open; rejecting the
  // dialog reports this colour to undo those picks.
  const QColor original = color_;
  const QSignalBlocker block(dialog_);
  dialog_->setCurrentColor(color_);
  // The dialog is reused, so the handler of the previous opening must go first, or a rejection
  // would also report that opening's older colour.
  disconnect(dialog_, &QDialog::rejected, this, nullptr);
  connect(dialog_, &QDialog::rejected, this, [this, original] { colorPicked(original); });
  dialog_->open();
}

void ThemeColorWell::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The inset of 1.5 centres the one-pixel outline on a pixel: at a width of 44 the left edge lies
  // at 1.5 and the pen covers 1 to 2.
  const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
  QPainterPath path;
  path.addRoundedRect(box, 5, 5);
  p.setClipPath(path);
  // A checkerboard under the colour shows its transparency.
  const int cell = 6;
  for (int y = 0; y < height(); y += cell) {
    for (int x = 0; x < width(); x += cell) {
      // With cells of 6, (0, 0) gives 0 and is white, (6, 0) gives 1 and is grey, and (6, 6) gives
      // 2 and is white again.
      p.fillRect(x, y, cell, cell, ((x + y) / cell) % 2 ? QColor(200, 200, 200) : Qt::white);
    }
  }
  p.fillRect(box, color_);
  // The outline straddles the clip path, so clipping would cut off its outer half.
  p.setClipping(false);
  p.setPen(
      QPen(isEnabled() ? palette().color(QPalette::Mid) : palette().color(QPalette::Midlight), 1));
  p.drawRoundedRect(box, 5, 5);
  if (!isEnabled()) p.fillRect(box, QColor(255, 255, 255, 90));
}

const std::vector<ThemeEditorView::ColorRow>& ThemeEditorView::colorRows() {
  // The constructor makes one well per row in this order, and render() matches wells to rows by
  // index.
  static const std::vector<ColorRow> rows{
      {"Primary Text", &Theme::text},
      {"Secondary Text", &Theme::secondaryText},
      {"Background", &Theme::background},
      {"Borders", &Theme::border},
      {"Selection Highlight", &Theme::selection},
      {"Selected Content", &Theme::selectedContent},
      {"Selected Content Background", &Theme::selectedContentBackground},
      {"Accent", &Theme::accent},
  };
  return rows;
}

ThemeEditorView::ThemeEditorView(ThemeEditorStore store, QWidget* parent)
    : QWidget(parent), store_(std::move(store)) {
  auto* stack = new QVBoxLayout(this);
  preview_ = new ThemePreviewThumbnail(this);
  preview_->setFixedHeight(kPreviewHeight);
  stack->addWidget(preview_);

  form_ = new QWidget(this);
  form_->setFixedHeight(kFormHeight);
  auto* formLayout = new QFormLayout(form_);
  name_ = new QLineEdit(form_);
  formLayout->addRow(tr("Name"), name_);
  // textChanged, not textEdited: text set over the accessibility bus (voice control) is not typed,
  // and is kept all the same. The form is filled with signals blocked.
  connect(name_, &QLineEdit::textChanged, this, [this](const QString& text) {
    store_.send(ThemeEditorFeature::NameChanged{text.toStdString()});
  });

  auto* sizeRow = new QWidget(form_);
  auto* sizeLayout = new QHBoxLayout(sizeRow);
  sizeLayout->setContentsMargins(0, 0, 0, 0);
  textSize_ = new QSlider(Qt::Horizontal, sizeRow);
  // One slider step is two points, from the desktop font size to twice it.
  const int steps = static_cast<int>(
      std::floor((maximumThemeTextSize() - minimumThemeTextSize()) / kTextSizeStep));
  // Rounded down, so the last step never passes the maximum: a span of 13 points would give 6
  // steps, ending 12 above the minimum.
  textSize_->setRange(0, steps);
  textSize_->setPageStep(1);
  textSize_->setTickPosition(QSlider::TicksBelow);
  sizeLayout->addWidget(new QLabel(tr("Default"), sizeRow));
  sizeLayout->addWidget(textSize_, 1);
  sizeLayout->addWidget(new QLabel(tr("Large"), sizeRow));
  formLayout->addRow(tr("Text Size"), sizeRow);
  connect(textSize_, &QSlider::valueChanged, this, [this](int step) {
    store_.send(ThemeEditorFeature::DoubleChanged{&Theme::textSize,
                                                  minimumThemeTextSize() + kTextSizeStep * step});
  });

  glass_ = new QCheckBox(tr("Glass effect"), form_);
  formLayout->addRow(glass_);
  connect(glass_, &QCheckBox::toggled, this, [this](bool on) {
    store_.send(ThemeEditorFeature::BoolChanged{&Theme::isGlassEffectEnabled, on});
  });

  auto* colors = new QGroupBox(tr("Colors"), form_);
  auto* colorsLayout = new QFormLayout(colors);
  for (const auto& row : colorRows()) {
    auto* well = new ThemeColorWell(colors);
    const auto keyPath = row.keyPath;
    well->setColorDidChange([this, keyPath](Theme::Color c) {
      store_.send(ThemeEditorFeature::ColorChanged{keyPath, c});
    });
    // Row titles are theme field names, shown as they are.
    colorsLayout->addRow(QString::fromStdString(row.title), well);
    wells_.push_back(well);
  }
  formLayout->addRow(colors);
  stack->addWidget(form_);

  buttons_ = new QDialogButtonBox(QDialogButtonBox::Cancel | QDialogButtonBox::Ok, this);
  stack->addWidget(buttons_);
  connect(cancelButton(), &QPushButton::clicked, this,
          [this] { store_.send(ThemeEditorFeature::CancelButtonClicked{}); });
  connect(okButton(), &QPushButton::clicked, this,
          [this] { store_.send(ThemeEditorFeature::SaveButtonClicked{}); });

  // Connected last, since render() uses all the widgets made above. observation_ is also the last
  // member declared, so it is destroyed before the other members.
  observation_ = store_.observe(
      [](const std::optional<ThemeEditorFeature::State>& s) {
        return s ? std::optional<Theme>(s->theme) : std::nullopt;
      },
      [this](const std::optional<Theme>& theme) {
        // Without an editor state the form keeps what it last showed.
        if (theme) render(*theme);
      });
}

QPushButton* ThemeEditorView::okButton() const {
  return buttons_->button(QDialogButtonBox::Ok);
}
QPushButton* ThemeEditorView::cancelButton() const {
  return buttons_->button(QDialogButtonBox::Cancel);
}

void ThemeEditorView::render(const Theme& theme) {
  const bool editable = theme.kind == Theme::Kind::custom;
  preview_->setTheme(theme);
  // Disabling the form disables the fields and wells inside it; Cancel sits outside and stays
  // usable.
  form_->setEnabled(editable);
  okButton()->setEnabled(editable);
  // Unblocked, showing a theme could change it: a size 3 points above the minimum rounds from 1.5
  // to step 2, which would be sent back as 4 points above.
  const QSignalBlocker blockName(name_), blockSize(textSize_), blockGlass(glass_);
  const QString name = QString::fromStdString(theme.name);
  // setText() moves the cursor to the end and clears the undo history, so it is skipped when
  // typing has already put this text there.
  if (name_->text() != name) name_->setText(name);
  textSize_->setValue(
      static_cast<int>(std::lround((theme.textSize - minimumThemeTextSize()) / kTextSizeStep)));
  glass_->setChecked(theme.isGlassEffectEnabled);
  for (std::size_t i = 0; i < wells_.size(); ++i) {
    wells_[i]->setColor(theme.*(colorRows()[i].keyPath));
  }
}

}  // namespace TavrelSettings
