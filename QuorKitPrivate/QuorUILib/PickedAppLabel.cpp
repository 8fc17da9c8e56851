/*
 * Shows an icon and a name side by side in one row: the item constructor passes both on to the
 * second constructor, which builds the child labels and their layout.
 */
#include "QuorKitPrivate/QuorUILib/PickedAppLabel.h"

#include <QHBoxLayout>
#include <QLabel>

namespace QuorKitPrivate {

PickedAppLabel::PickedAppLabel(const QuorKit::AppPickerItem& item, QWidget* parent)
    : PickedAppLabel(item.name(), item.icon(), parent) {}

PickedAppLabel::PickedAppLabel(const std::string& titleKey, const QIcon& image, QWidget* parent)
    : QWidget(parent), icon_(new QLabel(this)), title_(new QLabel(this)) {
  icon_->setFixedSize(kIconSize, kIconSize);
  icon_->setAlignment(Qt::AlignCenter);
  icon_->setPixmap(image.pixmap(QSize(kIconSize, kIconSize), devicePixelRatioF()));
  // QIcon may return a pixmap smaller than asked for; scaling fills the square anyway.
  icon_->setScaledContents(true);
  title_->setTextFormat(Qt::PlainText);
  title_->setText(QString::fromStdString(titleKey));
  // A hidden label takes no room in the layout.
  title_->setVisible(!titleKey.empty());
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(icon_);
  layout->addWidget(title_);
  layout->addStretch(1);
}

}  // namespace QuorKitPrivate
