#pragma once

#include <QComboBox>
#include <QIcon>
#include <QUrl>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace QuorKit {

// An application by its identifier (its desktop-entry id on Linux). Name and icon are asked of
// the workspace on every access.
struct AppPickerItem {
  std::string bundleID;
  const std::string& id() const { return bundleID; }
  // The desktop entry's name; the identifier when the workspace knows no such application.
  std::string name() const;
  // The entry's icon; a question-mark icon when the workspace knows no such application.
  QIcon icon() const;
  friend bool operator==(const AppPickerItem&, const AppPickerItem&) = default;
};

// The identifiers of the desktop entries among `urls`, in order; other files are skipped.
std::vector<std::string> bundleIdentifiers(const std::vector<QUrl>& urls);

// A pop-up of the installed applications with "None" and "Other...". `get` and `set` are the
// caller's binding to the chosen identifier.
class AppPicker final : public QComboBox {
  Q_OBJECT
 public:
  struct Selection {
    enum class Kind { app, none, other };
    Kind kind = Kind::none;
    std::string bundleID;  // app only
    friend bool operator==(const Selection&, const Selection&) = default;
  };
  // One row of the pop-up; a divider has no selection.
  struct Row {
    std::optional<Selection> selection;
    std::string title;
    friend bool operator==(const Row&, const Row&) = default;
  };
  using Getter = std::function<std::optional<std::string>()>;
  using Setter = std::function<void(std::optional<std::string>)>;

  AppPicker(Getter get, Setter set, QWidget* parent = nullptr);

  // Desktop entries of the application folders, first folder wins; entries hidden from menus are
  // not applications a user picks.
  static std::map<std::string, AppPickerItem> standardApps();
  // "None", divider, applications by name, divider, [the chosen one if not standard, divider],
  // "Other...".
  static std::vector<Row> rows(const std::optional<std::string>& bundleID,
                               const std::map<std::string, AppPickerItem>& standard);
  static Selection selectionFor(const std::optional<std::string>& bundleID);

  // Applies a chosen row: none clears, app sets, other opens the importer and keeps the choice.
  void choose(const Selection& selection);
  // The importer's outcome: the first identifier, if any, becomes the choice.
  void handleImport(const std::vector<std::string>& identifiers);
  // Drops: the first desktop entry among `urls` becomes the choice; false refuses the drop.
  bool handleDrop(const std::vector<QUrl>& urls);
  // What the importer does; replaceable for tests. The default shows a file dialog.
  std::function<std::vector<std::string>()> runImporter;

  void rebuild();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  Getter get_;
  Setter set_;
  std::map<std::string, AppPickerItem> standardApps_;
  std::vector<Row> rows_;
  bool rebuilding_ = false;
};

}  // namespace QuorKit
