#pragma once

#include <QLabel>
#include <QMultiHash>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <type_traits>

namespace QuorKit {

// A one-line label that elides its text to fit, in the middle by default; text() stays whole.
class TextField final : public QLabel {
  Q_OBJECT
 public:
  explicit TextField(const QString& text = {}, QWidget* parent = nullptr);

  Qt::TextElideMode elideMode() const { return elideMode_; }
  void setElideMode(Qt::TextElideMode mode);
  // The text as painted at the current width.
  QString displayedText() const;

  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Qt::TextElideMode elideMode_ = Qt::ElideMiddle;
};

// A cell of a table or outline: a plain view with an identifier (its object name) for reuse and an
// optional label that callers fill in.
class TableCellView : public QWidget {
  Q_OBJECT
 public:
  explicit TableCellView(const QRect& frame = {}, QWidget* parent = nullptr);

  virtual QString identifier() const { return objectName(); }
  void setIdentifier(const QString& identifier) { setObjectName(identifier); }

  TextField* textField() const { return textField_; }
  void setTextField(TextField* field) { textField_ = field; }

 private:
  QPointer<TextField> textField_;
};

// The cell of a group row: one label that fills the cell and follows its size. Font, colour and
// text are the caller's.
class GroupRowCell : public TableCellView {
  Q_OBJECT
 public:
  explicit GroupRowCell(const QRect& frame = {}, QWidget* parent = nullptr);

  // The unqualified class name ("GroupRowCell", or a subclass's own) until an identifier is set.
  // Read late because a base constructor cannot see the subclass being built.
  QString identifier() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPointer<TextField> label_;
};

// Whatever hands out cells by identifier: the table's side of makeReusableView. The returned view
// belongs to the caller.
class ReusableViewSource {
 public:
  virtual ~ReusableViewSource() = default;
  virtual std::unique_ptr<QWidget> makeView(const QString& identifier, QObject* owner) = 0;
};

// Cells put back for reuse, handed out again by identifier (object name), last in first out.
class ReusableViewQueue final : public ReusableViewSource {
 public:
  ~ReusableViewQueue() override;
  void enqueue(std::unique_ptr<QWidget> view);
  std::unique_ptr<QWidget> makeView(const QString& identifier, QObject* owner) override;
  qsizetype count() const { return views_.size(); }

 private:
  QMultiHash<QString, QWidget*> views_;
};

// The source's view for `identifier` when it is a View (or subclass); otherwise a new View with a
// zero frame and that identifier. A view of another class is destroyed.
template <class View>
requires std::is_base_of_v<QWidget, View> std::unique_ptr<View> makeReusableView(
    ReusableViewSource& table, const QString& identifier, QObject* owner) {
  if (auto reused = table.makeView(identifier, owner)) {
    if (auto* view = dynamic_cast<View*>(reused.get())) {
      reused.release();
      return std::unique_ptr<View>(view);
    }
  }
  std::unique_ptr<View> made;
  if constexpr (std::is_constructible_v<View, QRect>) {
    made = std::make_unique<View>(QRect());
  } else {
    made = std::make_unique<View>();
    made->setGeometry(QRect());
  }
  made->setObjectName(identifier);
  return made;
}

}  // namespace QuorKit
