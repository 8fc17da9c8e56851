/*
 * Shows the permission rows in sections and feeds user and window events back to the store.
 * PermissionsView observes the sections of the state; each change reaches rebuild, which makes new
 * widgets if the set of rows differs and then renders every row. Clicks, popover dismissals, the
 * first show and window activation go out as actions, and what they change comes back through the
 * same observation. Popover visibility is the one thing both sides can change, so each row
 * remembers what the state last asked for.
 */
#include "QuorKitPrivate/PermissionsKit/PermissionsView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "QuorKit/AppKitHelpers/MessagePopover.h"
#include "QuorKit/AppKitHelpers/SystemSymbols.h"
#include "QuorKit/AppKitHelpers/ViewHelpers.h"

namespace QuorKitPrivate {

namespace {

// clang-format off
constexpr int kTileSize          = 16;
constexpr int kTileCornerRadius  = 2;
constexpr int kTileSymbolSize    = 12;
constexpr int kRequestLabelWidth = 120;
constexpr int kPopoverWidth      = 480;
constexpr int kPopoverPadding    = 12;
// clang-format on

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

// The kind's symbol in white on a rounded tile filled with a gradient of the kind's colour:
// lighter at the top, the colour itself at the bottom.
class PermissionTile final : public QWidget {
 public:
  PermissionTile(Permission::Kind kind, QWidget* parent)
      : QWidget(parent), color_(tileColor(kind)) {
    setFixedSize(kTileSize, kTileSize);
    // A symbol that cannot be found leaves symbol_ null, and the tile is painted as a plain
    // coloured square.
    if (auto icon = QuorKit::systemSymbolImage(permissionSymbol(kind))) {
      symbol_ = icon->pixmap(kTileSymbolSize, kTileSymbolSize).toImage();
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, color_.lighter(125));
    gradient.setColorAt(1, color_);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(QRectF(rect()), kTileCornerRadius, kTileCornerRadius);
    if (!symbol_.isNull()) {
      const QSizeF size = symbol_.deviceIndependentSize();
      // Centres the symbol by its size in logical pixels, whatever its pixel density: 12 by 12 in
      // the 16 by 16 tile starts at (2, 2).
      const QPointF origin((width() - size.width()) / 2, (height() - size.height()) / 2);
      QuorKit::drawTinted(painter, symbol_, QRectF(origin, size), Qt::white);
    }
  }

 private:
  QColor color_;
  QImage symbol_;
};

// The info symbol: the icon theme's, else an "i" in a circle drawn in the text colour (fonts
// often lack U+24D8, which would show as a box).
QIcon infoSymbol(const QColor& color) {
  if (auto icon = QuorKit::systemSymbolImage("info.circle")) return *icon;
  // The pixmap has 32 by 32 real pixels, but with a ratio of 2 the painter works in 16 by 16
  // units, so the drawing stays sharp on dense screens.
  QPixmap pixmap(QSize(kTileSize, kTileSize) * 2);
  pixmap.setDevicePixelRatio(2);
  // A new QPixmap has undefined content, so it is cleared before drawing.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(color, 1.2));
  // The circle spans 1.5 to 14.5. Half of the 1.2 pen adds 0.6 on each side, giving 0.9 to 15.1,
  // so the outline is not cut off at the edge.
  const QRectF circle(1.5, 1.5, kTileSize - 3, kTileSize - 3);
  painter.drawEllipse(circle);
  QFont font = painter.font();
  font.setPixelSize(kTileSize * 3 / 4);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(circle, Qt::AlignCenter, QStringLiteral("i"));
  return QIcon(pixmap);
}

}  // namespace

PermissionRowView::PermissionRowView(Permission::Kind kind, PermissionsStore store, QWidget* parent)
    : QWidget(parent), kind_(kind), store_(std::move(store)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 2, 0, 2);
  tile_ = new PermissionTile(kind, this);
  layout->addWidget(tile_);
  // The length is passed along because a string_view need not end in a null character.
  layout->addWidget(new QLabel(QString::fromUtf8(permissionTitle(kind).data(),
                                                 static_cast<int>(permissionTitle(kind).size())),
                               this));
  layout->addStretch(1);
  info_ = new QToolButton(this);
  info_->setAutoRaise(true);
  info_->setIcon(infoSymbol(palette().color(QPalette::ButtonText)));
  info_->setAccessibleName(QStringLiteral("Info"));
  info_->setToolTip("Why is this needed?");
  layout->addWidget(info_);

  // Shown while the grant test could not be made; the request button stays offered, as a request
  // asks again.
  checkFailed_ = new QLabel(QStringLiteral("Could not be checked"), this);
  checkFailed_->setToolTip(QStringLiteral("The system did not answer. The reason is in the log."));
  checkFailed_->setForegroundRole(QPalette::PlaceholderText);
  checkFailed_->hide();
  layout->addWidget(checkFailed_);

  // The request button's label is a group of its own: indicator or check mark, then the text.
  request_ = new QPushButton(this);
  auto* label = new QHBoxLayout(request_);
  label->setContentsMargins(6, 0, 6, 0);
  label->setSpacing(4);
  label->addStretch(1);
  requestProgress_ =
      new SpinningProgressIndicator(SpinningProgressIndicator::ControlSize::mini, request_);
  // The disabled text colour fits because render disables the button for as long as the indicator
  // spins.
  requestProgress_->setColor(request_->palette().color(QPalette::Disabled, QPalette::ButtonText));
  label->addWidget(requestProgress_, 0, Qt::AlignVCenter);
  requestMark_ = new QLabel(QStringLiteral("\u2713"), request_);
  label->addWidget(requestMark_, 0, Qt::AlignVCenter);
  requestText_ = new QLabel(request_);
  label->addWidget(requestText_, 0, Qt::AlignVCenter);
  label->addStretch(1);
  // The button's own text is empty, so its size hint knows nothing of the labels inside. The
  // minimum makes room for them: 120 plus 6 on each side is 132.
  request_->setMinimumWidth(kRequestLabelWidth + label->contentsMargins().left() +
                            label->contentsMargins().right());
  layout->addWidget(request_);

  popover_ = new QuorKit::MessagePopover(this);
  popover_->setWordWrap(true);
  popover_->setFixedWidth(kPopoverWidth);
  popover_->setMargin(kPopoverPadding);
  // If the click on the info button also dismissed the popover, the state would first turn to
  // hidden and the toggle would then open it again.
  popover_->setAlignment(Qt::AlignLeading | Qt::AlignTop);
  // The info button toggles it by itself.
  popover_->setDismissalExempt(info_);
  // However it went (a dismissal, or the window going away), the state learns it.
  popover_->onHidden = [this] {
    // True here means the state still believes the popover is open. When render hides it, the flag
    // is already false and nothing is sent back.
    if (!shownByState_) return;
    shownByState_ = false;
    store_.send(PermissionsFeature::popoverToggled{kind_, false});
  };

  connect(info_, &QToolButton::clicked, this,
          [this] { store_.send(PermissionsFeature::infoButtonClicked{kind_}); });
  connect(request_, &QPushButton::clicked, this,
          [this] { store_.send(PermissionsFeature::authorizeButtonClicked{kind_}); });
}

PermissionRowView::~PermissionRowView() {
  // The popover is a child widget, deleted by the base destructor after store_ and kind_ are gone.
  // A hide during that deletion must not reach the callback, which uses both.
  popover_->onHidden = nullptr;
}

void PermissionRowView::render(const PermissionRowState& row) {
  const auto& status = row.permission.status;
  const bool inProgress = status == Permission::Status::inProgress;
  const bool granted = status == Permission::Status::granted;
  // An absent status, denied and checkFailed all end up at "Request Access…" with the button
  // enabled.
  const QString text = inProgress ? QStringLiteral("Requested…")
                       : granted  ? QStringLiteral("Granted")
                                  : QStringLiteral("Request Access…");
  requestText_->setText(text);
  // The visible text sits in a child label, so the button needs the name set for assistive tools.
  request_->setAccessibleName(text);
  request_->setEnabled(!inProgress && !granted);
  requestProgress_->setSpinning(inProgress);
  requestMark_->setVisible(granted);
  checkFailed_->setVisible(status == Permission::Status::checkFailed);

  popover_->setText(QString::fromStdString(row.permission.reason));
  // Must come before the popover is shown or hidden below, because onHidden reads it to tell a
  // dismissal from a hide the state asked for.
  shownByState_ = row.isInfoPopoverShown;
  // Comparing with the real visibility keeps a mere status change from popping up an open popover
  // again.
  if (row.isInfoPopoverShown && !popover_->isVisible()) {
    // Places the popover's corner at the lower left corner of the info button, in screen
    // coordinates; the offered size is not used.
    popover_->popUp(
        [this](const QSize&) { return info_->mapToGlobal(QPoint(0, info_->height())); });
  } else if (!row.isInfoPopoverShown && popover_->isVisible()) {
    popover_->hide();
  }
}

PermissionsView::PermissionsView(PermissionsStore store, QWidget* parent)
    : QWidget(parent), store_(std::move(store)) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  // The sections hold whole rows, so a changed status or popover flag gets through here as well as
  // a changed set of rows. The layout has to exist first, as rebuild adds to it.
  observations_.push_back(store_.observe(
      [](const PermissionsFeature::State& s) { return s.sections(); },
      [this](const std::vector<PermissionsFeature::Section>& sections) { rebuild(sections); }));
}

PermissionsView::PermissionsView(const std::vector<Permission>& permissions, QWidget* parent)
    : PermissionsView(
          PermissionsStore(PermissionsFeature::State(permissions), &PermissionsFeature::reduce),
          parent) {}

PermissionsView::~PermissionsView() {
  // Ends the observation first, so that no state change calls rebuild on a view being torn down.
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
  // Reads the present shape back from the widgets: a header opens a group and the rows after it
  // belong to it. Header "Required", row 0, row 2, header "Recommended", row 1 gives Required {0,
  // 2} and Recommended {1}. The header text must stay equal to the section label, or every change
  // would rebuild all rows.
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
    // Deleting a widget also takes it out of the layout; clearing the list drops the dangling
    // pointers before new ones are added.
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
        // Both the shape comparison and row() find the kind through this property. A row without
        // it would read as 0, which is accessibility.
        rowView->setProperty("kind", static_cast<int>(r.id()));
        layout_->addWidget(rowView);
        children_.push_back(rowView);
      }
    }
  }
  // Runs after a rebuild too, since a newly built row has no button text until it is rendered.
  for (const auto& section : sections) {
    for (const auto& r : section.permissions) {
      if (auto* view = row(r.id())) view->render(r);
    }
  }
}

// Gives nullptr for a kind without a row. The pointer is good until rebuild next replaces the
// rows.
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
  // The view may have moved to another window since it was last shown, so the filter moves along
  // with it.
  if (QObject* top = window(); top != watchedWindow_) {
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = top;
    watchedWindow_->installEventFilter(this);
  }
  if (!appeared_) {
    appeared_ = true;
    // Recorded before onAppear is sent, so that later activation events are measured against the
    // state at first show. Hiding and showing the view again sends no second onAppear.
    lastActive_ = window()->isActiveWindow();
    store_.send(PermissionsFeature::onAppear{});
  }
}

bool PermissionsView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watchedWindow_ && event->type() == QEvent::ActivationChange && appeared_) {
    const bool active = window()->isActiveWindow();
    // An activation event that leaves the state as it was sends nothing, which spares a needless
    // refresh.
    if (active != lastActive_) {
      lastActive_ = active;
      store_.send(PermissionsFeature::appearsActiveChange{active});
    }
  }
  // The base returns false, so the window still gets the event.
  return QWidget::eventFilter(watched, event);
}

}  // namespace QuorKitPrivate
