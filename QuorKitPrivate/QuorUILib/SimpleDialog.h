#pragma once

#include <QDialog>
#include <QWidget>
#include <functional>

class QDialogButtonBox;
class QFormLayout;
class QPushButton;

namespace QuorKitPrivate {

// "Cancel" and "OK" for any form: Cancel runs `onCancel`, OK runs `onConfirm` and is disabled
// while confirming is disabled. The buttons do nothing else: closing, validating and saving are
// the actions' business.
class SimpleDialogToolbar final : public QWidget {
  Q_OBJECT
 public:
  SimpleDialogToolbar(bool isConfirmDisabled, std::function<void()> onCancel,
                      std::function<void()> onConfirm, QWidget* parent = nullptr);
  void setConfirmDisabled(bool disabled);
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* okButton() const { return ok_; }

 private:
  QPushButton* cancel_;
  QPushButton* ok_;
};

// Adds the toolbar under `view`'s content (its layout must be a box layout; one is made when the
// view has none) and returns it.
SimpleDialogToolbar* simpleDialogToolbar(QWidget* view, bool isConfirmDisabled,
                                         std::function<void()> onCancel,
                                         std::function<void()> onConfirm);

// A form with "Cancel" and "OK" for editing something the user confirms or abandons. `content`
// fills the form; it runs at construction and again at every rebuild().
class SimpleDialog final : public QDialog {
  Q_OBJECT
 public:
  using Content = std::function<void(QFormLayout* form)>;
  SimpleDialog(bool isConfirmDisabled, Content content, std::function<void()> onCancel,
               std::function<void()> onConfirm, QWidget* parent = nullptr);

  void setConfirmDisabled(bool disabled);
  void rebuild();
  SimpleDialogToolbar* toolbar() const { return toolbar_; }
  QWidget* form() const { return form_; }

 private:
  Content content_;
  QWidget* form_ = nullptr;
  SimpleDialogToolbar* toolbar_;
};

// A sheet with one "Close" button (the default button: Return closes it too), 270 points high
// whatever its content; its width follows the content. The content is made once, here.
class SimpleSheet final : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kHeight = 270;
  explicit SimpleSheet(const std::function<QWidget*()>& content, QWidget* parent = nullptr);

  QWidget* content() const { return content_; }
  QPushButton* closeButton() const { return close_; }

 private:
  QWidget* content_;
  QPushButton* close_;
};

}  // namespace QuorKitPrivate
