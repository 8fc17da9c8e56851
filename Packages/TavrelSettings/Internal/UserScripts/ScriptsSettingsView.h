#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "Packages/TavrelSettings/Internal/UserScripts/UserScriptTableFeature.h"
#include "Platform/Store/Store.h"

class QToolButton;
class QTreeWidget;

namespace TavrelSettings {

using UserScriptTableStore =
    platform::Store<UserScriptTableFeature::State, UserScriptTableFeature::Action>;

// The Scripts pane: App, Name and Kind columns sorted by a click on their header, an action menu
// (Open in External Editor, Reveal in File Manager, Open Scripts Folder) and the help button. The
// list is followed only while the pane is on screen.
class UserScriptTableView final : public QWidget {
  Q_OBJECT
 public:
  explicit UserScriptTableView(UserScriptTableStore store, QWidget* parent = nullptr);
  ~UserScriptTableView() override;

  QTreeWidget* table() const { return table_; }
  QToolButton* actionMenuButton() const { return actions_; }
  QToolButton* helpButton() const { return help_; }
  QAction* openInEditorAction() const { return openInEditor_; }
  QAction* revealAction() const { return reveal_; }
  QAction* openFolderAction() const { return openFolder_; }
  QMessageBox* commandErrorBox() const { return commandError_; }
  const UserScriptTableStore& store() const { return store_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void renderItems(const std::vector<UserScriptService::UserScript>& items);
  void renderSelection(const std::optional<UserScriptService::URL>& selection);
  void renderCommandError(const std::optional<UserScriptTableFeature::CommandError>& error);

  UserScriptTableStore store_;
  QTreeWidget* table_;
  QToolButton* actions_;
  QToolButton* help_;
  QAction* openInEditor_;
  QAction* reveal_;
  QAction* openFolder_;
  QPointer<QMessageBox> commandError_;
  bool rendering_ = false;
  std::vector<platform::StoreObservation> observations_;
};

}  // namespace TavrelSettings
