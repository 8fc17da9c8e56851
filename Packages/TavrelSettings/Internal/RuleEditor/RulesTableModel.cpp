/*
 * Presents the feature's items as a flat list and translates rows to and from drag data. Rows come
 * in through setItems(), and data(), flags() and mimeData() read what it stored. A drop is decoded
 * into rules, or passed on as plain text, and sent through send_ with a target row; the rows
 * change when the feature's new items arrive in setItems().
 */
#include "Packages/TavrelSettings/Internal/RuleEditor/RulesTableModel.h"

#include <QMimeData>
#include <QPalette>
#include <algorithm>

#include <nlohmann/json.hpp>

#include "QuorKitPrivate/QuorUILib/SettingsTable.h"

namespace TavrelSettings {

using Feature = MenuBarRulesTableFeature;

RulesTableModel::RulesTableModel(std::function<void(Feature::Action)> send, QObject* parent)
    : QAbstractListModel(parent), send_(std::move(send)) {}

void RulesTableModel::setItems(std::vector<Feature::Item> items) {
  // A reset costs the attached view its selection, so an unchanged list is left alone.
  if (items == items_) return;
  beginResetModel();
  items_ = std::move(items);
  endResetModel();
}

int RulesTableModel::rowOf(const std::string& id) const {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

int RulesTableModel::rowCount(const QModelIndex& parent) const {
  // Only the invisible root has rows; answering zero for a real row keeps the list flat.
  return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant RulesTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const auto& item = items_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole: {
      if (item.isValid()) return QString::fromStdString(item.rule->description);
      const auto& stored = item.stored.dictionary;
      // An invalid item is labelled with the best name it has: the description of its rule if
      // there is one, else the stored "description" entry, else its id. count() comes first
      // because at() throws on a missing key.
      return tr("Invalid rule: %1")
          .arg(QString::fromStdString(item.rule                     ? item.rule->description
                                      : stored.count("description") ? stored.at("description")
                                                                    : item.id));
    }
    case Qt::ToolTipRole:
      if (item.isValid()) return QString::fromStdString(item.rule->predicate);
      return QString::fromStdString(item.problem);
    case Qt::ForegroundRole:
      if (!item.isValid()) return QPalette().color(QPalette::Disabled, QPalette::Text);
      return {};
    case QuorKitPrivate::SettingsTableContainer::identifierRole:
      return QString::fromStdString(item.id);
    case invalidRole:
      return !item.isValid();
    default:
      return {};
  }
}

QVariant RulesTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section == 0) {
    return tr("Rule Name");
  }
  return {};
}

Qt::ItemFlags RulesTableModel::flags(const QModelIndex& index) const {
  // The invalid index stands for the area outside the rows. Rows themselves are not drop targets,
  // so the view aims drops between them or below the last.
  if (!index.isValid()) return Qt::ItemIsDropEnabled;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // mimeData() can write only an item that has a rule, so the others cannot be dragged.
  if (items_[static_cast<std::size_t>(index.row())].rule) flags |= Qt::ItemIsDragEnabled;
  return flags;
}

QStringList RulesTableModel::mimeTypes() const {
  return {QString::fromLatin1(kRulesMimeType), QStringLiteral("text/plain")};
}

// Writes the rows in table order, not in the order they were picked. The private type is an array
// even for one rule, as dropMimeData() reads a vector; the text is then the bare object. Rows 2
// and 0 give [t0,t2] in both forms; row 2 alone gives [t2] as private data and t2 as text.
QMimeData* RulesTableModel::mimeData(const QModelIndexList& indexes) const {
  std::vector<int> rows;
  for (const auto& index : indexes) {
    if (index.isValid() && index.row() < rowCount()) rows.push_back(index.row());
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  // Each rule in its drag-and-drop form (keys in their fixed order), several as an array.
  std::vector<std::string> texts;
  for (int row : rows) {
    const auto& item = items_[static_cast<std::size_t>(row)];
    if (item.rule) texts.push_back(item.rule->dragText());
  }
  // Given null, the view starts no drag.
  if (texts.empty()) return nullptr;
  std::string all = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) all += (i ? "," : "") + texts[i];
  all += "]";
  auto* data = new QMimeData;
  data->setData(QString::fromLatin1(kRulesMimeType), QByteArray::fromStdString(all));
  data->setText(QString::fromStdString(texts.size() == 1 ? texts.front() : all));
  return data;
}

bool RulesTableModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                      const QModelIndex&) const {
  return data != nullptr &&
         (data->hasFormat(QString::fromLatin1(kRulesMimeType)) || data->hasText());
}

bool RulesTableModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                                   const QModelIndex& parent) {
  if (action == Qt::IgnoreAction) return true;
  if (!canDropMimeData(data, action, row, 0, parent)) return false;
  // A drop on a row inserts before it; a drop below the rows appends.
  int index = row;
  // With three rows, row 2 stays 2, row -1 with row 1 as parent gives 1, and row -1 without a
  // parent gives 3, which appends.
  if (index < 0) index = parent.isValid() ? parent.row() : rowCount();
  if (data->hasFormat(QString::fromLatin1(kRulesMimeType))) {
    const auto bytes = data->data(QString::fromLatin1(kRulesMimeType)).toStdString();
    // parse() throws on broken JSON, and get() can throw on JSON that is no list of rules; the
    // text form, which mimeData() also fills in, is used then.
    try {
      send_(Feature::OnDrop{index, nlohmann::json::parse(bytes).get<std::vector<MenuBarRule>>()});
      return false;  // the feature moved the rows: nothing for the view to remove
    } catch (const std::exception&) {
      // Not our own data after all: treat it as text below.
    }
  }
  send_(Feature::OnTextDrop{index, data->text().toStdString()});
  return false;
}

Qt::DropActions RulesTableModel::supportedDropActions() const {
  // Copy is offered besides move because the source of a text drag may allow only copying.
  return Qt::CopyAction | Qt::MoveAction;
}

Qt::DropActions RulesTableModel::supportedDragActions() const {
  return Qt::CopyAction | Qt::MoveAction;
}

}  // namespace TavrelSettings
