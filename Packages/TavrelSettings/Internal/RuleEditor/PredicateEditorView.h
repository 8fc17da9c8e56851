#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Packages/TavrelSettings/Internal/RuleEditor/PredicateRows.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace TavrelSettings {

// The condition editor of the rule dialog: nested rows built once from a predicate text; every
// change the user makes is reported as the whole new text through `onChange` (never the
// initial text). A text that does not parse, or that the rows cannot show, opens in a fallback
// row where the user can fix the text or delete the condition; it is never rewritten unasked.
class PredicateEditorView final : public QWidget {
  Q_OBJECT
 public:
  explicit PredicateEditorView(const std::string& format, QWidget* parent = nullptr);

  std::function<void(const std::string&)> onChange;

  bool isShowingFallback() const { return fallback_.has_value(); }
  const std::optional<PredicateRow>& rows() const { return root_; }
  QLineEdit* fallbackField() const { return fallbackField_; }
  QPushButton* fallbackDeleteButton() const { return fallbackDelete_; }
  QPushButton* fallbackShowRowsButton() const { return fallbackShowRows_; }
  QLabel* fallbackMessage() const { return fallbackMessage_; }

 private:
  using Path = std::vector<int>;
  PredicateRow* rowAt(const Path& path);
  void rebuild();
  void addRowWidgets(const PredicateRow& row, const Path& path, int depth);
  void buildFallback();
  void report();
  void removeRow(const Path& path);
  void addAfter(const Path& path, PredicateRow row);
  bool canRemove(const Path& path) const;
  void showRows(PredicateRow root);

  std::optional<PredicateRow> root_;
  std::optional<UnshownPredicate> fallback_;
  QVBoxLayout* rowsLayout_;
  QWidget* content_ = nullptr;
  QLineEdit* fallbackField_ = nullptr;
  QPushButton* fallbackDelete_ = nullptr;
  QPushButton* fallbackShowRows_ = nullptr;
  QLabel* fallbackMessage_ = nullptr;
};

}  // namespace TavrelSettings
