#pragma once

#include <QAbstractListModel>

#include <functional>
#include <vector>

#include "Packages/TavrelSettings/Internal/RuleEditor/MenuBarRulesTableFeature.h"

namespace TavrelSettings {

// The rows of the Rules pane, and its drag and drop. Drags carry the rules' JSON as plain text
// (one object, or an array for several) and, for drops within the pane, under kRulesMimeType.
// A drop never edits the rows here: it is sent to the feature, whose state comes back through
// setItems(), so the model never removes a dragged row on its own.
class RulesTableModel final : public QAbstractListModel {
  Q_OBJECT
 public:
  static constexpr const char* kRulesMimeType = "application/x-tavrel-menu-bar-rules";
  static constexpr int invalidRole = Qt::UserRole + 2;

  explicit RulesTableModel(std::function<void(MenuBarRulesTableFeature::Action)> send,
                           QObject* parent = nullptr);

  void setItems(std::vector<MenuBarRulesTableFeature::Item> items);
  const std::vector<MenuBarRulesTableFeature::Item>& items() const { return items_; }
  int rowOf(const std::string& id) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                       const QModelIndex& parent) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;
  Qt::DropActions supportedDropActions() const override;
  Qt::DropActions supportedDragActions() const override;

 private:
  std::function<void(MenuBarRulesTableFeature::Action)> send_;
  std::vector<MenuBarRulesTableFeature::Item> items_;
};

}  // namespace TavrelSettings
