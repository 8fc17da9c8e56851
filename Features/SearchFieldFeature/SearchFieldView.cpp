#include "Features/SearchFieldFeature/SearchFieldView.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>

#include "Packages/TavrelSettings/Public/ThemeSurface.h"
#include "Platform/Dependencies/Dependencies.h"
#include "QuorKit/AppKitHelpers/SystemSymbols.h"
#include "QuorKit/Dependencies/NSWorkspaceClient.h"

namespace Tavrel {

namespace {

using Selector = SearchFieldFeature::Selector;

struct KeyCommand {
  int key;
  Qt::KeyboardModifiers modifiers;
  Selector selector;
  bool handled;
};

// The first matching row applies. Word moves use Ctrl, the desktop's word key; Alt or Ctrl with
// Up and Down go to the ends; Ctrl+Backspace deletes to the beginning of the line.
// clang-format off
const KeyCommand kKeyCommands[] = {
  {Qt::Key_Return,    Qt::NoModifier,      Selector::insertNewline,               true},
  {Qt::Key_Enter,     Qt::KeypadModifier,  Selector::insertNewline,               true},
  {Qt::Key_Escape,    Qt::NoModifier,      Selector::cancel,                      true},
  {Qt::Key_Down,      Qt::NoModifier,      Selector::moveDown,                    true},
  {Qt::Key_Up,        Qt::NoModifier,      Selector::moveUp,                      true},
  {Qt::Key_Left,      Qt::NoModifier,      Selector::moveLeft,                    true},
  {Qt::Key_Right,     Qt::NoModifier,      Selector::moveRight,                   true},
  {Qt::Key_Left,      Qt::ControlModifier, Selector::moveWordLeft,                true},
  {Qt::Key_Right,     Qt::ControlModifier, Selector::moveWordRight,               true},
  {Qt::Key_Up,        Qt::AltModifier,     Selector::moveToBeginning,             true},
  {Qt::Key_Down,      Qt::AltModifier,     Selector::moveToEnd,                   true},
  {Qt::Key_Up,        Qt::ControlModifier, Selector::moveToBeginning,             true},
  {Qt::Key_Down,      Qt::ControlModifier, Selector::moveToEnd,                   true},
  {Qt::Key_PageUp,    Qt::NoModifier,      Selector::scrollPageUp,                true},
  {Qt::Key_PageDown,  Qt::NoModifier,      Selector::scrollPageDown,              true},
  {Qt::Key_Home,      Qt::NoModifier,      Selector::scrollToBeginningOfDocument, true},
  {Qt::Key_End,       Qt::NoModifier,      Selector::scrollToEndOfDocument,       true},
  {Qt::Key_Backspace, Qt::NoModifier,      Selector::deleteBackward,              false},
  {Qt::Key_Backspace, Qt::ControlModifier, Selector::deleteToBeginningOfLine,     false},
};
constexpr int    kIconSide        = 28;
constexpr int    kTokenRadius     = 4;
constexpr int    kTokenInset      = 4;
constexpr double kSmallFontScale  = 0.85;
constexpr double kFieldFontScale  = 1.5;
// clang-format on

constexpr const char* kUnknownApplication = "Unknown Application";

Qt::KeyboardModifiers relevant(Qt::KeyboardModifiers modifiers) {
  return modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier |
                      Qt::KeypadModifier);
}

// The content run reads these fields.
struct Content {
  QuorKit::NSImageDescriptor appIcon;
  std::optional<std::string> appName;
  std::string scopeLabel;
  std::string query;
  ThemeColor scopeLabelColor;
  friend bool operator==(const Content& a, const Content& b) {
    return a.appIcon == b.appIcon && a.appName == b.appName && a.scopeLabel == b.scopeLabel &&
           a.query == b.query && a.scopeLabelColor == b.scopeLabelColor;
  }
};

}  // namespace

std::optional<SearchFieldCommand> searchFieldCommand(int key, Qt::KeyboardModifiers modifiers) {
  const auto mods = relevant(modifiers);
  for (const auto& row : kKeyCommands) {
    // Arrow and page keys come with the keypad flag on some keyboards: it never matters here.
    const bool keypadFree = (mods & ~Qt::KeypadModifier) == (row.modifiers & ~Qt::KeypadModifier);
    if (row.key == key && keypadFree) return SearchFieldCommand{row.selector, row.handled};
  }
  return std::nullopt;
}

SearchField::SearchField(QWidget* parent) : QLineEdit(parent) {
  setFrame(false);
  setClearButtonEnabled(false);
  setAttribute(Qt::WA_MacShowFocusRect, false);
  QFont f = font();
  f.setPointSizeF(f.pointSizeF() * kFieldFontScale);
  setFont(f);
  // No style sheet: a widget with one stops inheriting the panel's palette, and the typed text
  // must take the theme's colour from it.
  QPalette clear = palette();
  clear.setColor(QPalette::Base, Qt::transparent);
  setPalette(clear);
  setAutoFillBackground(false);
}

bool SearchField::event(QEvent* event) {
  // Handled commands must reach keyPressEvent rather than a window shortcut.
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (auto command = searchFieldCommand(key->key(), key->modifiers()); command) {
      event->accept();
      return true;
    }
  }
  return QLineEdit::event(event);
}

// QLineEdit hands the text a key leaves selected to the X primary selection, which takes it from
// the application the person works in: GTK drops its own selection then, and a command such as
// Copy, chosen in the panel, finds nothing to copy. The keys that leave text selected are done
// here through the calls that select without handing anything over; what the line edit does with
// the other keys leaves no selection behind.
bool SearchField::selectsWithoutExporting(QKeyEvent* event) {
  const bool leftToRight = layoutDirection() == Qt::LeftToRight;
  // One character on the screen to the right, as the line edit's keys move.
  const int right = cursorMoveStyle() == Qt::VisualMoveStyle || leftToRight ? 1 : -1;
  if (event == QKeySequence::SelectAll) {
    selectAll();
  } else if (event == QKeySequence::Copy) {
    copy();
  } else if (event == QKeySequence::Undo) {
    undo();
  } else if (event == QKeySequence::Redo) {
    redo();
  } else if (event == QKeySequence::SelectNextChar) {
    cursorForward(true, right);
  } else if (event == QKeySequence::SelectPreviousChar) {
    cursorForward(true, -right);
  } else if (event == QKeySequence::SelectNextWord) {
    leftToRight ? cursorWordForward(true) : cursorWordBackward(true);
  } else if (event == QKeySequence::SelectPreviousWord) {
    leftToRight ? cursorWordBackward(true) : cursorWordForward(true);
  } else if (event == QKeySequence::SelectStartOfLine ||
             event == QKeySequence::SelectStartOfBlock) {
    home(true);
  } else if (event == QKeySequence::SelectEndOfLine || event == QKeySequence::SelectEndOfBlock) {
    end(true);
  } else {
    return false;
  }
  event->accept();
  return true;
}

void SearchField::mouseReleaseEvent(QMouseEvent* event) {
  // The line edit hands a selection to the primary selection when the left button goes up: the
  // release reaches it without its button, which leaves the rest of its handling as it is.
  if (event->button() != Qt::LeftButton) return QLineEdit::mouseReleaseEvent(event);
  QMouseEvent release(event->type(), event->position(), event->scenePosition(),
                      event->globalPosition(), Qt::NoButton, event->buttons(), event->modifiers(),
                      event->pointingDevice());
  QLineEdit::mouseReleaseEvent(&release);
  event->setAccepted(release.isAccepted());
}

void SearchField::keyPressEvent(QKeyEvent* event) {
  const auto command = searchFieldCommand(event->key(), event->modifiers());
  if (!command) {
    if (selectsWithoutExporting(event)) return;
    return QLineEdit::keyPressEvent(event);
  }
  if (onCommand) onCommand(command->selector);
  if (command->handled) {
    event->accept();
    return;
  }
  if (command->selector == Selector::deleteToBeginningOfLine) {
    if (hasSelectedText()) {
      del();
    } else {
      cursorBackward(true, cursorPosition());
      del();
    }
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void SearchField::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  if (onFocus) onFocus();
}

ScopeBarView::ScopeBarView(QWidget* parent) : QWidget(parent) {
  clearButton_ = new QToolButton(this);
  clearButton_->setFocusPolicy(Qt::NoFocus);
  clearButton_->setAutoRaise(true);
  if (auto icon = QuorKit::systemSymbolImage("xmark.circle.fill")) {
    clearButton_->setIcon(*icon);
  } else {
    clearButton_->setText(QStringLiteral("\u2715"));
  }
  scopeLabel_ = new QLabel(QStringLiteral("Searching in:"), this);
  QFont small = scopeLabel_->font();
  small.setPointSizeF(small.pointSizeF() * kSmallFontScale);
  scopeLabel_->setFont(small);
  scopeButton_ = new QPushButton(this);
  scopeButton_->setFocusPolicy(Qt::NoFocus);
  scopeButton_->setFlat(true);
  scopeButton_->setFont(small);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(kTokenInset, kTokenInset, kTokenInset, kTokenInset);
  layout->setSpacing(kTokenInset);
  layout->addWidget(clearButton_);
  layout->addWidget(scopeLabel_);
  layout->addWidget(scopeButton_);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
}

void ScopeBarView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = palette().color(QPalette::WindowText);
  fill.setAlphaF(0.08f);  // the faintest label colour, as a token background
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), kTokenRadius, kTokenRadius);
  painter.fillPath(path, fill);
}

SearchFieldView::SearchFieldView(Store store, QWidget* parent)
    : QWidget(parent), store_(std::move(store)) {
  searchField_ = new SearchField(this);
  imageView_ = new QLabel(this);
  imageView_->setFixedSize(kIconSide, kIconSide);
  imageView_->setScaledContents(true);
  scopeBarView_ = new ScopeBarView(this);
  scopeBarView_->hide();

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(imageView_);
  layout->addWidget(scopeBarView_);
  layout->addWidget(searchField_, 1);

  using VA = SearchFieldFeature::ViewAction;
  // Every edit, typed or made through accessibility (a screen reader's or voice control's
  // SetTextContents and InsertText set the text, which Qt does not count as edited).
  connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (writingQuery_) return;
    store_.send(SearchFieldFeature::view(VA::DidChangeText{text.toStdString()}));
  });
  connect(scopeBarView_->clearButton(), &QToolButton::clicked, this,
          [this] { store_.send(SearchFieldFeature::view(VA::DidClearScope{})); });
  searchField_->onCommand = [this](SearchFieldFeature::Selector selector) { perform(selector); };
  searchField_->onFocus = [this] { store_.send(SearchFieldFeature::view(VA::DidFocus{})); };

  observations_.push_back(store_.observe(&SearchFieldFeature::State::shouldFocus,
                                         [this](bool focus) { applyFocus(focus); }));
  observations_.push_back(store_.observe(
      [](const SearchFieldFeature::State& s) {
        return Content{s.appIcon(), s.appInfo.name, s.scopeLabel, s.query, s.scopeLabelColor};
      },
      [this](const Content&) { applyContent(); }));
}

SearchFieldView::~SearchFieldView() {
  observations_.clear();
  searchField_->onFocus = nullptr;
  searchField_->onCommand = nullptr;
}

void SearchFieldView::perform(SearchFieldFeature::Selector selector) {
  store_.send(
      SearchFieldFeature::view(SearchFieldFeature::ViewAction::DidPerformSelector{selector}));
}

void SearchFieldView::applyFocus(bool shouldFocus) {
  if (shouldFocus && window() && window()->isVisible())
    searchField_->setFocus(Qt::OtherFocusReason);
}

void SearchFieldView::applyContent() {
  const auto& state = store_.state();
  const auto icon = state.appIcon();
  if (!currentAppIcon_ || !(*currentAppIcon_ == icon)) {
    const auto workspace = platform::dependency<QuorKit::NSWorkspaceClient>();
    if (auto image = icon.image(workspace)) {
      imageView_->setPixmap(image->pixmap(kIconSide * 2, kIconSide * 2));
    } else {
      imageView_->clear();
    }
    imageView_->setToolTip(
        QString::fromStdString(state.appInfo.name.value_or(kUnknownApplication)));
    currentAppIcon_ = icon;
  }
  const QString scope = QString::fromStdString(state.scopeLabel);
  if (scopeBarView_->scopeButton()->text() != scope) scopeBarView_->scopeButton()->setText(scope);
  if (scopeBarView_->isHidden() != scope.isEmpty()) scopeBarView_->setHidden(scope.isEmpty());
  const QString query = QString::fromStdString(state.query);
  if (searchField_->text() != query) {
    writingQuery_ = true;
    searchField_->setText(query);
    writingQuery_ = false;
  }
  TavrelSettings::setReadableTextColor(scopeBarView_->scopeLabel(), state.scopeLabelColor);
}

void SearchFieldView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  searchField_->setFocus(Qt::ActiveWindowFocusReason);
  // The query a session brings back is selected as the panel appears, before anything typed
  // behind the hot key reaches it, so that the typing replaces it instead of running into it.
  searchField_->selectAll();
}

}  // namespace Tavrel
