#pragma once

#include <QWidget>

#include "Packages/TavrelSettings/Internal/DisabledApps/DisabledAppsTableFeature.h"
#include "Platform/Store/Store.h"

class QToolButton;
class QTreeWidget;

namespace TavrelSettings {

using DisabledAppsTableStore =
    platform::Store<DisabledAppsTableFeature::State, DisabledAppsTableFeature::Action>;

// The list of applications in which the hot key is off: one "App" column (icon and name) sorted
// by a click on its header, "Add" (the application picker over the installed desktop entries)
// and "Remove".
class DisabledAppsTableView final : public QWidget {
  Q_OBJECT
 public:
  explicit DisabledAppsTableView(DisabledAppsTableStore store, QWidget* parent = nullptr);
  ~DisabledAppsTableView() override;

  QTreeWidget* table() const { return table_; }
  QToolButton* addButton() const { return add_; }
  QToolButton* removeButton() const { return remove_; }
  const DisabledAppsTableStore& store() const { return store_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void renderItems(const std::vector<QuorKit::AppPickerItem>& items);
  void renderSelection(const std::set<std::string>& selection);
  void runPicker();

  DisabledAppsTableStore store_;
  QTreeWidget* table_;
  QToolButton* add_;
  QToolButton* remove_;
  bool rendering_ = false;
  std::vector<platform::StoreObservation> observations_;
};

}  // namespace TavrelSettings
