#pragma once

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "Packages/TavrelSettings/Internal/AppearanceSettings/AppearanceSettingsFeature.h"
#include "Platform/Defaults/Shared.h"
#include "Platform/Store/Store.h"

class QCheckBox;
class QComboBox;
class QDialog;
class QMenu;
class QToolButton;
class QTreeWidget;

namespace TavrelSettings {

class ThemeEditorView;
class ThemePreviewThumbnail;

using AppearanceSettingsStore =
    platform::Store<AppearanceSettingsFeature::State, AppearanceSettingsFeature::Action>;

// The Appearance pane: the theme table with a preview of the selected theme, add and remove
// buttons, Edit and Duplicate in the table's context menu, the Light and Dark pickers and the two
// row options. It shows the feature's state and sends one action per gesture; the theme editor
// opens as a sheet while the feature holds an editor state.
class AppearanceSettingsView final : public QWidget {
  Q_OBJECT
 public:
  explicit AppearanceSettingsView(AppearanceSettingsStore store, QWidget* parent = nullptr);
  ~AppearanceSettingsView() override;

  // A pane with its own store over the shared settings, for the settings window.
  static AppearanceSettingsView* makePane(QWidget* parent = nullptr);

  QTreeWidget* table() const { return table_; }
  ThemePreviewThumbnail* preview() const { return preview_; }
  QToolButton* addButton() const { return add_; }
  QToolButton* removeButton() const { return remove_; }
  QComboBox* lightPicker() const { return light_; }
  QComboBox* darkPicker() const { return dark_; }
  QCheckBox* subtitlesToggle() const { return subtitles_; }
  QCheckBox* countBadgeToggle() const { return countBadge_; }
  QDialog* editorSheet() const { return sheet_; }
  ThemeEditorView* editorView() const { return editor_; }
  // The context menu for the rows `ids` (the caller owns it).
  QMenu* makeContextMenu(const std::set<std::string>& ids);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct Snapshot {
    std::vector<AppearanceSettingsFeature::ThemeTableItem> table;
    std::vector<std::pair<std::string, std::string>> choices;  // id, name
    std::optional<std::string> selection;
    std::string light, dark;
    bool subtitles = true, countBadge = true;
    std::optional<Theme> selectedTheme;
    bool editing = false;
    bool operator==(const Snapshot&) const = default;
  };
  static Snapshot snapshot(const AppearanceSettingsFeature::State& state);
  void render(const Snapshot& s);
  void renderTable(const Snapshot& s);
  void showEditor(bool editing);
  void refresh();

  AppearanceSettingsStore store_;
  QTreeWidget* table_;
  ThemePreviewThumbnail* preview_;
  QToolButton* add_;
  QToolButton* remove_;
  QComboBox* light_;
  QComboBox* dark_;
  QCheckBox* subtitles_;
  QCheckBox* countBadge_;
  QDialog* sheet_ = nullptr;
  ThemeEditorView* editor_ = nullptr;
  std::vector<AppearanceSettingsFeature::ThemeTableItem> shownTable_;
  platform::StoreObservation observation_;
  std::vector<platform::SharedSubscription> subscriptions_;
};

}  // namespace TavrelSettings
