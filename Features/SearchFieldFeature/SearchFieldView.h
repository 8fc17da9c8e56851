#pragma once

#include <QLineEdit>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "Features/SearchFieldFeature/SearchFieldFeature.h"
#include "Platform/Store/Store.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace Tavrel {

// Keys that become text-view commands, and whether the field then stops the key. Keys that edit
// (the two deletions) still edit after the command is reported.
struct SearchFieldCommand {
  SearchFieldFeature::Selector selector;
  bool handled;
};
std::optional<SearchFieldCommand> searchFieldCommand(int key, Qt::KeyboardModifiers modifiers);

// The text field of the header. Its key handling reports commands before the line edit sees
// them; the commands it handles never move the caret or change the text. What is selected in it
// stays its own: the X primary selection stays with the application the person works in (see
// selectsWithoutExporting).
class SearchField final : public QLineEdit {
  Q_OBJECT
 public:
  explicit SearchField(QWidget* parent = nullptr);

  std::function<void()> onFocus;
  // Called with each command; answers nothing: the field itself knows which are handled.
  std::function<void(SearchFieldFeature::Selector)> onCommand;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  bool event(QEvent* event) override;

 private:
  bool selectsWithoutExporting(QKeyEvent* event);
};

// The "Searching in:" token with the scope's name and a button that leaves the scope.
class ScopeBarView final : public QWidget {
  Q_OBJECT
 public:
  explicit ScopeBarView(QWidget* parent = nullptr);
  QPushButton* scopeButton() const { return scopeButton_; }
  QToolButton* clearButton() const { return clearButton_; }
  QLabel* scopeLabel() const { return scopeLabel_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QToolButton* clearButton_;
  QLabel* scopeLabel_;
  QPushButton* scopeButton_;
};

// The header strip: the target's icon, the scope token and the search field.
class SearchFieldView final : public QWidget {
  Q_OBJECT
 public:
  using Store = platform::Store<SearchFieldFeature::State, SearchFieldFeature::Action>;

  explicit SearchFieldView(Store store, QWidget* parent = nullptr);
  ~SearchFieldView() override;

  SearchField* searchField() const { return searchField_; }
  // Sends a command as the field does for its key (the panel's Escape when the field is hidden).
  void perform(SearchFieldFeature::Selector selector);
  QLabel* imageView() const { return imageView_; }
  ScopeBarView* scopeBarView() const { return scopeBarView_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void applyContent();
  void applyFocus(bool shouldFocus);

  SearchField* searchField_;
  QLabel* imageView_;
  ScopeBarView* scopeBarView_;
  Store store_;
  std::optional<QuorKit::NSImageDescriptor> currentAppIcon_;
  bool writingQuery_ = false;  // the field shows the query: no edit of the person's
  std::vector<platform::StoreObservation> observations_;
};

}  // namespace Tavrel
