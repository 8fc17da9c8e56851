#include "QuorKitPrivate/PermissionsKit/PermissionsView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "QuorKit/AppKitHelpers/SystemSymbols.h"

namespace QuorKitPrivate {

namespace {

QColor tileColor(Permission::Kind kind) {
  switch (kind) {
    case Permission::Kind::accessibility:
      return QColor(0, 122, 255);
    case Permission::Kind::recording:
      return QColor(255, 59, 48);
    case Permission::Kind::fullDiskAccess:
      return QColor(142, 142, 147);
  }
  return Qt::gray;
}

}  // namespace

PermissionRowView::PermissionRowView(Permission::Kind kind, PermissionsStore store, QWidget* parent)
    : QWidget(parent), kind_(kind), store_(std::move(store)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 2, 0, 2);
  auto* icon = new QLabel(this);
  icon->setFixedSize(16, 16);
  icon->setAlignment(Qt::AlignCenter);
  icon->setStyleSheet(QString("background: %1; border-radius: 2px;").arg(tileColor(kind).name()));
  if (auto image = QuorKit::systemSymbolImage(permissionSymbol(kind))) {
    icon->setPixmap(image->pixmap(12, 12));
  }
  layout->addWidget(icon);
  layout->addWidget(new QLabel(QString::fromUtf8(permissionTitle(kind).data(),
                                                 static_cast<int>(permissionTitle(kind).size())),
                               this));
  layout->addStretch(1);
  info_ = new QToolButton(this);
  info_->setAutoRaise(true);
  info_->setIcon(QIcon::fromTheme("dialog-information"));
  info_->setText("ⓘ");
  info_->setToolTip("Why is this needed?");
  layout->addWidget(info_);
  request_ = new QPushButton(this);
  request_->setMinimumWidth(120);
  layout->addWidget(request_);

  // The reason popover: a frameless popup that tells the store when the user dismisses it.
  popover_ = new QLabel(this, Qt::Popup);
  popover_->setWordWrap(true);
  popover_->setFixedWidth(480);
  popover_->setMargin(12);
  popover_->installEventFilter(this);

  connect(info_, &QToolButton::clicked, this,
          [this] { store_.send(PermissionsFeature::infoButtonClicked{kind_}); });
  connect(request_, &QPushButton::clicked, this,
          [this] { store_.send(PermissionsFeature::authorizeButtonClicked{kind_}); });
}

void PermissionRowView::render(const PermissionRowState& row) {
  const auto& status = row.permission.status;
  if (status == Permission::Status::inProgress) {
    request_->setText("Requested…");
    request_->setEnabled(false);
  } else if (status == Permission::Status::granted) {
    request_->setText("✓ Granted");
    request_->setEnabled(false);
  } else {
    request_->setText("Request Access…");
    request_->setEnabled(true);
  }
  popover_->setText(QString::fromStdString(row.permission.reason));
  shownByState_ = row.isInfoPopoverShown;
  if (row.isInfoPopoverShown && !popover_->isVisible()) {
    popover_->adjustSize();
    popover_->move(info_->mapToGlobal(QPoint(0, info_->height())));
    popover_->show();
  } else if (!row.isInfoPopoverShown && popover_->isVisible()) {
    popover_->hide();
  }
}

bool PermissionRowView::eventFilter(QObject* watched, QEvent* event) {
  // A popup closes itself on a click elsewhere: the state learns it, as a dismissal.
  if (watched == popover_ && event->type() == QEvent::Hide && shownByState_) {
    shownByState_ = false;
    store_.send(PermissionsFeature::popoverToggled{kind_, false});
  }
  return QWidget::eventFilter(watched, event);
}

PermissionsView::PermissionsView(PermissionsStore store, QWidget* parent)
    : QWidget(parent), store_(std::move(store)) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  observations_.push_back(store_.observe(
      [](const PermissionsFeature::State& s) { return s.sections(); },
      [this](const std::vector<PermissionsFeature::Section>& sections) { rebuild(sections); }));
}

PermissionsView::PermissionsView(const std::vector<Permission>& permissions, QWidget* parent)
    : PermissionsView(
          PermissionsStore(PermissionsFeature::State(permissions), &PermissionsFeature::reduce),
          parent) {}

PermissionsView::~PermissionsView() {
  observations_.clear();
  if (watchedWindow_) watchedWindow_->removeEventFilter(this);
}

void PermissionsView::rebuild(const std::vector<PermissionsFeature::Section>& sections) {
  // Rows are rebuilt only when the set of rows changes; statuses re-render in place.
  std::vector<std::pair<std::string, std::vector<Permission::Kind>>> shape;
  for (const auto& s : sections) {
    std::vector<Permission::Kind> kinds;
    for (const auto& r : s.permissions) kinds.push_back(r.id());
    shape.emplace_back(s.label, kinds);
  }
  std::vector<std::pair<std::string, std::vector<Permission::Kind>>> current;
  for (auto* child : children_) {
    if (auto* header = qobject_cast<QLabel*>(child)) {
      current.emplace_back(header->text().toStdString(), std::vector<Permission::Kind>{});
    } else if (auto* rowView = qobject_cast<PermissionRowView*>(child);
               rowView && !current.empty()) {
      current.back().second.push_back(
          static_cast<Permission::Kind>(rowView->property("kind").toInt()));
    }
  }
  if (shape != current) {
    for (auto* child : children_) delete child;
    children_.clear();
    for (const auto& section : sections) {
      auto* header = new QLabel(QString::fromStdString(section.label), this);
      auto font = header->font();
      font.setBold(true);
      header->setFont(font);
      layout_->addWidget(header);
      children_.push_back(header);
      for (const auto& r : section.permissions) {
        auto* rowView = new PermissionRowView(r.id(), store_, this);
        rowView->setProperty("kind", static_cast<int>(r.id()));
        layout_->addWidget(rowView);
        children_.push_back(rowView);
      }
    }
  }
  for (const auto& section : sections) {
    for (const auto& r : section.permissions) {
      if (auto* view = row(r.id())) view->render(r);
    }
  }
}

PermissionRowView* PermissionsView::row(Permission::Kind kind) const {
  for (auto* child : children_) {
    auto* view = qobject_cast<PermissionRowView*>(child);
    if (view && view->property("kind").toInt() == static_cast<int>(kind)) return view;
  }
  return nullptr;
}

std::vector<QLabel*> PermissionsView::sectionHeaders() const {
  std::vector<QLabel*> headers;
  for (auto* child : children_) {
    if (auto* header = qobject_cast<QLabel*>(child)) headers.push_back(header);
  }
  return headers;
}

void PermissionsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (QObject* top = window(); top != watchedWindow_) {
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = top;
    watchedWindow_->installEventFilter(this);
  }
  if (!appeared_) {
    appeared_ = true;
    lastActive_ = window()->isActiveWindow();
    store_.send(PermissionsFeature::onAppear{});
  }
}

bool PermissionsView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watchedWindow_ && event->type() == QEvent::ActivationChange && appeared_) {
    const bool active = window()->isActiveWindow();
    if (active != lastActive_) {
      lastActive_ = active;
      store_.send(PermissionsFeature::appearsActiveChange{active});
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace QuorKitPrivate
