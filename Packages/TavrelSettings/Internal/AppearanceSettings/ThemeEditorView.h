#pragma once

#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Packages/TavrelSettings/Internal/AppearanceSettings/ThemeEditorFeature.h"
#include "Platform/Store/Store.h"

class QCheckBox;
class QColorDialog;
class QDialogButtonBox;
class QLineEdit;
class QSlider;

namespace TavrelSettings {

class ThemePreviewThumbnail;

// A colour swatch that opens a colour dialog with alpha and reports every colour picked there,
// converted to sRGB and clamped. It follows the enabled state of its parents.
class ThemeColorWell final : public QPushButton {
  Q_OBJECT
 public:
  explicit ThemeColorWell(QWidget* parent = nullptr);

  // Shows `color`; an equal colour is not set again.
  void setColor(const Theme::Color& color);
  QColor color() const { return color_; }
  int colorSetCount() const { return colorSets_; }
  // Replaces the callback: a later report goes to the new one only.
  void setColorDidChange(std::function<void(Theme::Color)> callback);
  // What the dialog calls for each colour the user picks (also used by tests).
  void colorPicked(const QColor& color);
  QColorDialog* dialog() const { return dialog_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void openDialog();
  QColor color_;
  int colorSets_ = 0;
  std::function<void(Theme::Color)> colorDidChange_;
  QColorDialog* dialog_ = nullptr;
};

using ThemeEditorStore =
    platform::Store<std::optional<ThemeEditorFeature::State>, ThemeEditorFeature::Action>;

// The editor sheet's content: a live preview, the name, text size, glass effect and the eight
// colours, with Cancel and OK. Read-only (OK disabled) for a built-in theme.
class ThemeEditorView final : public QWidget {
  Q_OBJECT
 public:
  struct ColorRow {
    std::string title;
    ThemeEditorFeature::ColorField keyPath;
  };
  static const std::vector<ColorRow>& colorRows();

  explicit ThemeEditorView(ThemeEditorStore store, QWidget* parent = nullptr);

  QLineEdit* nameField() const { return name_; }
  QSlider* textSizeSlider() const { return textSize_; }
  QCheckBox* glassToggle() const { return glass_; }
  const std::vector<ThemeColorWell*>& colorWells() const { return wells_; }
  QPushButton* okButton() const;
  QPushButton* cancelButton() const;
  QWidget* form() const { return form_; }
  ThemePreviewThumbnail* preview() const { return preview_; }

 private:
  void render(const Theme& theme);
  ThemeEditorStore store_;
  ThemePreviewThumbnail* preview_;
  QWidget* form_;
  QLineEdit* name_;
  QSlider* textSize_;
  QCheckBox* glass_;
  std::vector<ThemeColorWell*> wells_;
  QDialogButtonBox* buttons_;
  platform::StoreObservation observation_;
};

}  // namespace TavrelSettings
