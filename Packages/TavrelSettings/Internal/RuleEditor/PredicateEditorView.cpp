/*
 * Shows a predicate as nested rows of Qt controls and reports the edited condition as text. The
 * constructor turns the text into either a row tree or a fallback text, and one of the two is set
 * from then on. Handlers capture the path of their row, a list of child indexes, change the tree
 * through it, call report() and, when the rows or a key have changed, rebuild(). The tree is the
 * one source for both the text and the widgets, and rebuild() comes last because it gives up the
 * widgets whose handler is running.
 */
#include "Packages/TavrelSettings/Internal/RuleEditor/PredicateEditorView.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStringList>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "Packages/TavrelSettings/Public/MenuBarRule.h"
#include "QuorKitPrivate/QuorUILib/ComboBoxChoice.h"
#include "QuorKitPrivate/QuorUILib/MenuButtonAccessible.h"

namespace TavrelSettings {
namespace {

// Counts the comparisons and not the groups around them: All[a, Any[b, c]] gives 3, and a group
// without rows gives 0. canRemove() uses this to tell whether a condition would remain.
int leafCount(const PredicateRow& row) {
  if (row.kind == PredicateRow::Kind::comparison) return 1;
  int count = 0;
  for (const auto& child : row.children) count += leafCount(child);
  return count;
}

// Each row's line is marked with its path, found again once the rows are rebuilt.
constexpr const char* kRowPath = "predicateRowPath";

// The path {1, 0} becomes "/1/0" and the outermost row "/". The leading slash keeps the outermost
// row apart from a widget without the property, whose value reads as an empty string.
QString pathKey(const std::vector<int>& path) {
  QStringList parts;
  for (int i : path) parts << QString::number(i);
  return QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

QToolButton* squareButton(const QString& text, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setText(text);
  button->setAutoRaise(false);
  button->setFixedWidth(24);
  return button;
}

}  // namespace

PredicateEditorView::PredicateEditorView(const std::string& format, QWidget* parent)
    : QWidget(parent) {
  rowsLayout_ = new QVBoxLayout(this);
  rowsLayout_->setContentsMargins(6, 6, 6, 6);
  auto result = rowsFromFormat(format);
  if (auto* rows = std::get_if<PredicateRow>(&result)) {
    root_ = std::move(*rows);
  } else {
    fallback_ = std::get<UnshownPredicate>(result);
  }
  // Builds the widgets without report(), so opening a condition does not replace its text with a
  // reformatted one.
  rebuild();
}

// Follows the child indexes down from the outermost row, which the empty path names. Gives null in
// fallback mode or when an index is outside its group, so a handler with such a path changes
// nothing. The pointer lasts until the tree next changes, as inserting or erasing can move the
// rows of a vector.
PredicateRow* PredicateEditorView::rowAt(const Path& path) {
  if (!root_) return nullptr;
  PredicateRow* row = &*root_;
  for (int i : path) {
    if (i < 0 || i >= static_cast<int>(row->children.size())) return nullptr;
    row = &row->children[static_cast<std::size_t>(i)];
  }
  return row;
}

// Sends the whole condition, not the change. Rows are formatted anew, while the fallback text goes
// out as typed, even when it does not parse.
void PredicateEditorView::report() {
  if (!onChange) return;
  if (root_) {
    onChange(formatRows(*root_));
  } else if (fallback_) {
    onChange(fallback_->text);
  }
}

void PredicateEditorView::rebuild() {
  // The control that has the keyboard keeps it in the rebuilt rows: a key chosen from the keyboard
  // rebuilds them, and the next Down goes to the same combo box again.
  QString focusedRow;
  // The object name and the row's path together identify the control across the rebuild. A control
  // without a name, such as a fallback button, does not get its focus back.
  QString focusedControl;
  if (QWidget* focused = QApplication::focusWidget();
      content_ && focused && content_->isAncestorOf(focused)) {
    focusedControl = focused->objectName();
    for (QWidget* w = focused; w != nullptr && w != content_; w = w->parentWidget()) {
      if (w->property(kRowPath).isValid()) {
        focusedRow = w->property(kRowPath).toString();
        break;
      }
    }
  }
  // Widgets of the old rows may be sending the signal that led here: delete them later. Until
  // then they can still be acted on (over the accessibility bus, by an event already queued), and
  // their paths name rows of the old tree: cut them off from the editor now.
  if (content_) {
    // findChildren() searches the whole subtree, so the actions inside the "+" menus are cut off
    // as well.
    for (QObject* old : content_->findChildren<QObject*>())
      QObject::disconnect(old, nullptr, this, nullptr);
    content_->hide();
    content_->deleteLater();
  }
  // These point into the content just given up and would dangle after its deletion;
  // buildFallback() sets them again when it runs.
  fallbackField_ = nullptr;
  fallbackDelete_ = nullptr;
  fallbackShowRows_ = nullptr;
  fallbackMessage_ = nullptr;
  content_ = new QWidget(this);
  auto* layout = new QVBoxLayout(content_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  rowsLayout_->addWidget(content_);
  if (root_) {
    addRowWidgets(*root_, {}, 0);
  } else {
    buildFallback();
  }
  layout->addStretch(1);
  if (focusedControl.isEmpty()) return;
  // Shown now (a layout shows a new child later), so that it can take the focus.
  content_->show();
  // Lines are direct children of the content however deep their rows are nested, so a name found
  // under a line belongs to that row. After a removal the same path can name the following
  // sibling, which then takes the focus; if no line has the path, the focus is not restored.
  for (QWidget* line : content_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (line->property(kRowPath).toString() != focusedRow) continue;
    auto* control = line->findChild<QWidget*>(focusedControl);
    if (control != nullptr && control->isEnabled()) control->setFocus(Qt::OtherFocusReason);
    return;
  }
}

// The path must name a row of the current tree, as the indexes are not checked here. Removal is
// allowed while at least one comparison would remain: in All[a, Any[b]] the inner group may go (2
// - 1 = 1), but in All[Any[b]] neither it nor b may (1 - 1 = 0).
bool PredicateEditorView::canRemove(const Path& path) const {
  if (path.empty() || !root_) return false;  // the outermost row stays
  const PredicateRow* row = &*root_;
  for (int i : path) row = &row->children[static_cast<std::size_t>(i)];
  return leafCount(*root_) - leafCount(*row) > 0;
}

// Adds one line for the row and then, for a group, the lines of its children by recursion, so the
// layout holds the tree in depth-first order. The left margin alone shows the nesting: 40 pixels
// at depth 2.
void PredicateEditorView::addRowWidgets(const PredicateRow& row, const Path& path, int depth) {
  auto* line = new QWidget(content_);
  line->setProperty(kRowPath, pathKey(path));
  auto* h = new QHBoxLayout(line);
  h->setContentsMargins(depth * 20, 0, 0, 0);
  const bool isGroup = row.kind == PredicateRow::Kind::compound;

  if (isGroup) {
    auto* compound = new QComboBox(line);
    compound->setObjectName("compound");
    compound->addItems({tr("All"), tr("Any"), tr("None")});
    // Index and enumerator are cast into each other here and in the handler, so the three items
    // must stay in the order of the Compound enumerators.
    compound->setCurrentIndex(static_cast<int>(row.compound));
    h->addWidget(compound);
    h->addWidget(new QLabel(tr("of the following are true"), line));
    QuorKitPrivate::chooseItemsThroughTheirAction(compound);
    connect(compound, &QComboBox::activated, this, [this, path](int index) {
      // The choice changes neither paths nor keys, so the widgets still fit the tree and no
      // rebuild is needed.
      if (auto* r = rowAt(path)) r->compound = static_cast<PredicateRow::Compound>(index);
      report();
    });
  } else {
    const bool numeric = platform::isNumericKeyPath(row.key);
    auto* key = new QComboBox(line);
    key->setObjectName("key");
    // A numeric row is offered the integer keys and another row the text keys, so this box does
    // not turn a text comparison into a number one. That takes a new row from the "+" menu.
    const auto& keys = numeric ? integerKeyChoices() : stringKeyChoices();
    for (const auto& choice : keys) {
      key->addItem(QString::fromUtf8(choice.title), static_cast<int>(choice.key));
      if (choice.key == row.key) key->setCurrentIndex(key->count() - 1);
    }
    auto* op = new QComboBox(line);
    op->setObjectName("operator");
    for (const auto& choice : operatorChoices(row.key)) {
      op->addItem(tr(choice.title), static_cast<int>(choice.op));
      if (choice.op == row.op) op->setCurrentIndex(op->count() - 1);
    }
    auto* value = new QLineEdit(QString::fromStdString(row.value), line);
    value->setObjectName("value");
    if (numeric) {
      // Up to 18 digits fit a 64-bit integer, whose largest value has 19. The pattern also lets
      // through an empty field and a lone "-", which become 0 in the reported condition.
      value->setValidator(
          new QRegularExpressionValidator(QRegularExpression("-?[0-9]{0,18}"), value));
    }
    h->addWidget(key);
    h->addWidget(op);
    h->addWidget(value, 1);
    QuorKitPrivate::chooseItemsThroughTheirAction(key);
    connect(key, &QComboBox::activated, this, [this, path, key](int index) {
      if (auto* r = rowAt(path)) {
        setRowKey(*r, static_cast<platform::PredicateKeyPath>(key->itemData(index).toInt()));
      }
      report();
      rebuild();
    });
    QuorKitPrivate::chooseItemsThroughTheirAction(op);
    connect(op, &QComboBox::activated, this, [this, path, op](int index) {
      if (auto* r = rowAt(path))
        r->op = static_cast<platform::PredicateOperator>(op->itemData(index).toInt());
      report();
    });
    // textChanged, not textEdited: text set over the accessibility bus (voice control) is not
    // typed, and is kept all the same. The field is made with its text, before this connection.
    connect(value, &QLineEdit::textChanged, this, [this, path](const QString& text) {
      // The field already shows the new text, so the tree just follows it. A rebuild here would
      // replace the field during typing and lose the cursor position and undo history.
      if (auto* r = rowAt(path)) r->value = text.toStdString();
      report();
    });
  }
  if (isGroup) h->addStretch(1);

  auto* remove = squareButton(QStringLiteral("\u2212"), line);
  remove->setObjectName("remove");
  // Worked out when the line is built; it stays right because adding and removing rows both
  // rebuild the lines.
  remove->setEnabled(canRemove(path));
  connect(remove, &QToolButton::clicked, this, [this, path] {
    removeRow(path);
    report();
    rebuild();
  });
  auto* add = squareButton(QStringLiteral("+"), line);
  add->setObjectName("add");
  add->setPopupMode(QToolButton::InstantPopup);
  QuorKitPrivate::useMenuButtonAccessible(add);
  auto* menu = new QMenu(add);
  for (const auto* keys : {&stringKeyChoices(), &integerKeyChoices()}) {
    for (const auto& choice : *keys) {
      const auto k = choice.key;
      menu->addAction(QString::fromUtf8(choice.title), this, [this, path, k] {
        // The first offered operator is the starting one: a title row begins as "is" with an empty
        // text, an index row as "is less than" 0.
        PredicateRow row = PredicateRow::comparison(k, operatorChoices(k).front().op,
                                                    platform::isNumericKeyPath(k) ? "0" : "");
        addAfter(path, std::move(row));
        report();
        rebuild();
      });
    }
  }
  menu->addSeparator();
  menu->addAction(tr("Group of Conditions"), this, [this, path] {
    // The group starts with one comparison because rowsFromPredicate() refuses an empty group.
    addAfter(path, PredicateRow::group(
                       PredicateRow::Compound::all,
                       {PredicateRow::comparison(platform::PredicateKeyPath::title,
                                                 platform::PredicateOperator::equalTo, "")}));
    report();
    rebuild();
  });
  add->setMenu(menu);
  QuorKitPrivate::closeWholeMenuWhenAnItemActs(menu);
  h->addWidget(remove);
  h->addWidget(add);
  content_->layout()->addWidget(line);

  if (isGroup) {
    for (std::size_t i = 0; i < row.children.size(); ++i) {
      Path child = path;
      child.push_back(static_cast<int>(i));
      addRowWidgets(row.children[i], child, depth + 1);
    }
  }
}

// The place depends on the row whose "+" was used: last inside a group, right after a nested
// comparison, or beside a lone comparison in a new group. For {1, 0} the row goes to index 1 of
// the group at {1}. Later siblings shift by one, so the caller must rebuild to give their lines
// new paths.
void PredicateEditorView::addAfter(const Path& path, PredicateRow row) {
  PredicateRow* at = rowAt(path);
  if (at == nullptr) return;
  if (at->kind == PredicateRow::Kind::compound) {
    at->children.push_back(std::move(row));  // "+" on a group adds inside it
  } else if (path.empty()) {
    // A lone condition gains a sibling: both go into an "All" group, as the rows show them.
    root_ = PredicateRow::group(PredicateRow::Compound::all, {*root_, std::move(row)});
  } else {
    Path parentPath(path.begin(), path.end() - 1);
    auto& siblings = rowAt(parentPath)->children;
    siblings.insert(siblings.begin() + path.back() + 1, std::move(row));
  }
}

// Erases the row, then walks up through the groups this leaves empty. In All[a, Any[b]], removing
// {1, 0} empties the group at {1}, which is then erased too, leaving All[a].
void PredicateEditorView::removeRow(const Path& path) {
  if (!canRemove(path)) return;
  Path at = path;
  while (!at.empty()) {
    Path parentPath(at.begin(), at.end() - 1);
    auto& siblings = rowAt(parentPath)->children;
    siblings.erase(siblings.begin() + at.back());
    // A group left without rows goes too; the outermost one never does.
    if (!siblings.empty() || parentPath.empty()) break;
    at = parentPath;
  }
}

// Leaves fallback mode. The text reported is formatted from the rows, so it may differ in form
// from what the user typed.
void PredicateEditorView::showRows(PredicateRow root) {
  fallback_.reset();
  root_ = std::move(root);
  report();
  rebuild();
}

// Requires fallback_ to hold a text.
void PredicateEditorView::buildFallback() {
  auto* box = new QWidget(content_);
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 0, 0, 0);
  fallbackMessage_ = new QLabel(box);
  fallbackMessage_->setWordWrap(true);
  fallbackField_ = new QLineEdit(QString::fromStdString(fallback_->text), box);
  fallbackField_->setObjectName("fallbackText");
  auto* buttons = new QHBoxLayout;
  fallbackShowRows_ = new QPushButton(tr("Show as Rows"), box);
  fallbackDelete_ = new QPushButton(tr("Delete Condition"), box);
  buttons->addStretch(1);
  buttons->addWidget(fallbackShowRows_);
  buttons->addWidget(fallbackDelete_);
  v->addWidget(fallbackMessage_);
  v->addWidget(fallbackField_);
  v->addLayout(buttons);
  content_->layout()->addWidget(box);

  // Parses the present text again to renew the message and the button, at first display and after
  // an edit. It reads fallback_ through this, so its callers must be cut off once showRows()
  // clears that; rebuild() does so.
  auto update = [this] {
    auto result = rowsFromFormat(fallback_->text);
    const auto* failed = std::get_if<UnshownPredicate>(&result);
    fallbackMessage_->setText(failed ? tr("This condition cannot be shown as rows: %1")
                                           .arg(QString::fromStdString(failed->reason))
                                     : tr("This condition can be shown as rows again."));
    fallbackShowRows_->setEnabled(failed == nullptr);
  };
  update();
  connect(fallbackField_, &QLineEdit::textChanged, this, [this, update](const QString& text) {
    fallback_->text = text.toStdString();
    update();
    report();
  });
  connect(fallbackShowRows_, &QPushButton::clicked, this, [this] {
    auto result = rowsFromFormat(fallback_->text);
    if (auto* rows = std::get_if<PredicateRow>(&result)) showRows(std::move(*rows));
  });
  // Deleting puts the default condition in place instead of leaving none. That constant must be
  // one the rows can show, since std::get throws std::bad_variant_access otherwise.
  connect(fallbackDelete_, &QPushButton::clicked, this,
          [this] { showRows(std::get<PredicateRow>(rowsFromFormat(kDefaultRulePredicate))); });
}

}  // namespace TavrelSettings
