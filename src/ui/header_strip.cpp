/*
 * Builds the main window's top strip by hand: three painted picture buttons, each with a link
 * label under it, a painted banner and a line beneath. Picture and link clicks open the maker's
 * pages through the opener or call showHelp, and an event filter adds the help link's left click
 * and the banner's right click. A precise timer calls Tick, which moves the banner one pixel at a
 * time between LeftBound and RightBound. SetShown starts and stops that timer.
 */
#include "ui/header_strip.h"

#include <algorithm>

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include "text/literal.h"
#include "ui/maker_links.h"
#include "ui/qt_text.h"
#include "ui/state_pictures.h"

namespace qp {
namespace {

// At one pixel per tick, 20 ms moves the banner 50 pixels a second.
constexpr int kBannerPeriodMs = 20;

enum class Picture { kHome, kContact, kHelp };

// Draws in the 56 by 56 icon's coordinates, and each picture lies within 4 to 52 on both axes.
void PaintPicture(QPainter& p, Picture which) {
  p.setPen(Qt::NoPen);
  switch (which) {
    case Picture::kHome: {
      p.setBrush(QColor(0x2f, 0x80, 0xed));
      QPolygonF roof;
      roof << QPointF(28, 6) << QPointF(52, 28) << QPointF(4, 28);
      p.drawPolygon(roof);
      p.drawRect(QRectF(12, 26, 32, 24));
      p.setBrush(Qt::white);
      p.drawRect(QRectF(24, 34, 9, 16));
      break;
    }
    case Picture::kContact: {
      p.setBrush(QColor(0x27, 0xae, 0x60));
      p.drawRoundedRect(QRectF(4, 8, 48, 32), 10, 10);
      QPolygonF tail;
      tail << QPointF(14, 38) << QPointF(12, 52) << QPointF(28, 38);
      p.drawPolygon(tail);
      p.setBrush(Qt::white);
      for (int x : {16, 28, 40}) p.drawEllipse(QPointF(x, 24), 3.5, 3.5);
      break;
    }
    case Picture::kHelp: {
      p.setBrush(QColor(0xf2, 0x99, 0x4a));
      p.drawEllipse(QRectF(4, 4, 48, 48));
      p.setPen(Qt::white);
      QFont font = p.font();
      font.setPixelSize(36);
      font.setBold(true);
      p.setFont(font);
      p.drawText(QRectF(4, 4, 48, 48), Qt::AlignCenter, QStringLiteral("?"));
      break;
    }
  }
}

constexpr QSize kPictureSize(56, 56);
constexpr QSize kBannerSize(195, 64);

QIcon DrawPicture(Picture which) {
  return DrawnIcon(kPictureSize, [which](QPainter& p) { PaintPicture(p, which); });
}

QIcon DrawBanner() {
  return DrawnIcon(kBannerSize, [](QPainter& p) {
    const QRectF area(QPointF(0, 0), QSizeF(kBannerSize));
    QLinearGradient fill(0, 0, kBannerSize.width(), kBannerSize.height());
    fill.setColorAt(0, QColor(0x1d, 0x4e, 0x89));
    fill.setColorAt(1, QColor(0x4a, 0x90, 0xd9));
    p.fillRect(area, fill);
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setPixelSize(26);
    font.setBold(true);
    p.setFont(font);
    p.drawText(area, Qt::AlignCenter, ToQt(QP_T("Qilvan软件")));
  });
}

// Auto-raise keeps the button flat until hovered, and the icon fills 56 of the 64-pixel place.
QToolButton* PictureButton(QWidget* parent, const char* name, const QIcon& picture,
                           const QRect& place) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QString::fromUtf8(name));
  button->setGeometry(place);
  button->setAutoRaise(true);
  button->setIcon(picture);
  button->setIconSize(kPictureSize);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

QLabel* Link(QWidget* parent, const char* name, const QString& text, const QRect& place) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromUtf8(name));
  label->setGeometry(place);
  label->setAlignment(Qt::AlignCenter);
  label->setTextFormat(Qt::RichText);
  // The text is HTML-escaped inside the anchor; with href "#" the label only emits linkActivated,
  // which the constructor connects.
  label->setText(QStringLiteral("<a href=\"#\">%1</a>").arg(text.toHtmlEscaped()));
  label->setCursor(Qt::PointingHandCursor);
  return label;
}

}  // namespace

HeaderStrip::HeaderStrip(QWidget* parent, UrlOpener opener, std::function<void()> showHelp)
    : QWidget(parent), opener_(std::move(opener)), showHelp_(std::move(showHelp)) {
  setObjectName(QStringLiteral("图片框3"));
  // Fixed places: pictures at x 16, 96 and 176, each 64 wide over a 24-pixel link, and the banner
  // at 424.
  setGeometry(0, 0, 1000, 90);

  // The url pointer is captured, not the string, so what it points to must outlive the
  // connections.
  auto open = [this](const char* url) {
    return [this, url] { OpenAddress(url, opener_); };
  };
  auto* productPicture =
      PictureButton(this, "图片软件主页", DrawPicture(Picture::kHome), QRect(16, 0, 64, 64));
  auto* productLink = Link(this, "链接软件主页", ToQt(QP_T("软件主页")), QRect(16, 64, 64, 24));
  auto* contactPicture =
      PictureButton(this, "图片联系", DrawPicture(Picture::kContact), QRect(96, 0, 64, 64));
  auto* contactLink =
      Link(this, "链接联系", ToQt(LiteralText(kContactAccount)), QRect(96, 64, 64, 24));
  help_ = PictureButton(this, "图片疑点说明", DrawPicture(Picture::kHelp), QRect(176, 0, 64, 64));
  auto* helpLink = Link(this, "链接疑点说明", ToQt(QP_T("疑点说明")), QRect(176, 64, 64, 24));
  helpLink_ = helpLink;
  auto* banner = new QToolButton(this);
  banner->setObjectName(QStringLiteral("图片Qilvan软件"));
  banner->setGeometry(424, 12, 195, 64);
  banner->setIcon(DrawBanner());
  banner->setIconSize(kBannerSize);
  banner->setAutoRaise(true);
  banner->setCursor(Qt::PointingHandCursor);
  banner_ = banner;
  auto* line = new QFrame(this);
  line->setObjectName(QStringLiteral("标签4"));
  line->setGeometry(0, 88, 1200, 2);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  line_ = line;

  connect(productPicture, &QToolButton::clicked, this, open(kProductPageUrl));
  connect(productLink, &QLabel::linkActivated, this, open(kProductPageUrl));
  connect(contactPicture, &QToolButton::clicked, this, open(kContactPageUrl));
  connect(contactLink, &QLabel::linkActivated, this, open(kContactPageUrl));
  // The help picture and the help link both end in showHelp_, the link through the event filter;
  // an empty function does nothing.
  connect(help_, &QToolButton::clicked, this, [this] {
    if (showHelp_) showHelp_();
  });
  connect(banner, &QToolButton::clicked, this, open(kHomePageUrl));
  // The filter sees the help link's left press and the banner's right press, neither of which is
  // connected to a signal here.
  helpLink->installEventFilter(this);
  banner->installEventFilter(this);

  timer_.setObjectName(QStringLiteral("时钟官网"));
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &HeaderStrip::Tick);
  // The glide starts when the window shows (SetShown), not before: a window being built and
  // restored does not move its banner.
}

void HeaderStrip::SetShown(bool shown) {
  // A right-click stop wins over every later showing, and a timer already running is left
  // untouched.
  if (!shown || stoppedByUser_) {
    timer_.stop();
  } else if (!timer_.isActive()) {
    timer_.start(kBannerPeriodMs);
  }
}

void HeaderStrip::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The line is kept at least 1200 wide, and wider when the strip grows past that.
  line_->resize(std::max(1200, width()), line_->height());
}

// With the help picture at 176 and 64 wide, the left bound is 260.
int HeaderStrip::LeftBound() const { return help_->x() + help_->width() + 20; }

int HeaderStrip::RightBound() const { return window()->width() - 20; }

// Example: in a 1000-wide window RightBound is 980, so a banner 195 wide moving right turns at x
// 786, and moving left it turns at x 259.
void HeaderStrip::Tick() {
  if (movingLeft_) {
    banner_->move(banner_->x() - 1, banner_->y());
    if (banner_->x() < LeftBound()) movingLeft_ = false;
  } else {
    banner_->move(banner_->x() + 1, banner_->y());
    if (banner_->x() + banner_->width() > RightBound()) movingLeft_ = true;
  }
}

bool HeaderStrip::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) {
    const auto* press = static_cast<QMouseEvent*>(event);
    // Returning true consumes the press, so the right click never reaches the button.
    if (watched == banner_ && press->button() == Qt::RightButton) {
      // For the rest of the run: the banner stays where it is.
      timer_.stop();
      stoppedByUser_ = true;
      return true;
    }
    // A left press on the help link opens the help at once instead of going through the anchor.
    if (watched == helpLink_ && press->button() == Qt::LeftButton) {
      if (showHelp_) showHelp_();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace qp
