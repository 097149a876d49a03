/*
 * Paints the window's pictures: button images in three states, the list's marks and the program's
 * icon. Buttons and marks start from a clear pixmap, get a shaped background, and then a glyph
 * function draws over it, placed from the centre of the rectangle it is given. Drawing is in
 * logical units, and the pixmap's device pixel ratio turns these into pixels, so the button code
 * has no scaling of its own. The icon instead computes its coordinates from the requested size.
 * The pixmap functions need a running QGuiApplication.
 */
#include "app/qt/skin.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <functional>

namespace pixmill {

namespace {

using Glyph = std::function<void(QPainter&, const QRectF&)>;

// Painted in units of `size`, `scale` pixels each.
QPixmap Transparent(QSize size, qreal scale = 1) {
  // A 98x25 image at scale 1.25 is 122.5 by 31.25, rounded to 123x31 pixels. The ratio set next
  // lets painters go on using 98x25.
  QPixmap pixmap(QSize(qRound(size.width() * scale), qRound(size.height() * scale)));
  pixmap.setDevicePixelRatio(scale);
  // A new pixmap's content is undefined, and the corners outside the rounded shapes are left
  // unpainted.
  pixmap.fill(Qt::transparent);
  return pixmap;
}

QPixmap TitleButton(QSize size, qreal scale, QColor top, QColor bottom, const Glyph& glyph) {
  QPixmap pixmap = Transparent(size, scale);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // At height 20 this runs from -4.5 to 19.5: the top corners, of radius 4, end at -0.5, above the
  // image, while the bottom ones show. The half units centre the 1-unit border on a pixel row at
  // scale 1.
  const QRectF r(0.5, -4.5, size.width() - 1.0, size.height() + 4.0);  // square top edge
  QLinearGradient fill(0, 0, 0, size.height());
  fill.setColorAt(0, top);
  fill.setColorAt(1, bottom);
  p.setPen(QPen(QColor(255, 255, 255, 110), 1));
  p.setBrush(fill);
  p.drawRoundedRect(r, 4, 4);
  // The glyph gets the image's full area, not `r`, whose centre lies higher because of the hidden
  // top.
  glyph(p, QRectF(QPointF(0, 0), QSizeF(size)));
  return pixmap;
}

// Serves both the close button and the failed mark. The arms have a fixed length of 4 units each
// way, so the cross does not grow with the rectangle.
void CrossGlyph(QPainter& p, const QRectF& r) {
  p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
  const QPointF c = r.center();
  p.drawLine(c + QPointF(-4, -4), c + QPointF(4, 4));
  p.drawLine(c + QPointF(-4, 4), c + QPointF(4, -4));
}

void BarGlyph(QPainter& p, const QRectF& r) {
  p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
  const QPointF c = r.center();
  p.drawLine(c + QPointF(-4.5, 3), c + QPointF(4.5, 3));
}

QPixmap PushButtonImage(qreal scale, QColor top, QColor bottom, QColor border) {
  QPixmap pixmap = Transparent(kPushButtonImageSize, scale);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient fill(0, 0, 0, kPushButtonImageSize.height());
  fill.setColorAt(0, top);
  fill.setColorAt(1, bottom);
  p.setPen(QPen(border, 1));
  p.setBrush(fill);
  // With a height of 25 the border's centre line ends at 23.5, which leaves the lowest unit row
  // clear under the button.
  p.drawRoundedRect(QRectF(0.5, 0.5, kPushButtonImageSize.width() - 1.0,
                           kPushButtonImageSize.height() - 2.0), 3, 3);
  p.setPen(QPen(QColor(255, 255, 255, 140), 1));
  // A light line in the row just inside the top border, stopping 4 units from each side to stay
  // clear of the rounded corners.
  p.drawLine(QPointF(4, 1.5), QPointF(kPushButtonImageSize.width() - 4, 1.5));
  return pixmap;
}

// The 16-unit image holds a disc from 1 to 15. The pen is off for the disc, so a glyph that draws
// lines has to set its own.
QPixmap MarkImage(QColor fill, const Glyph& glyph) {
  constexpr int kEdge = 16;
  QPixmap pixmap = Transparent(QSize(kEdge, kEdge));
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawEllipse(QRectF(1, 1, kEdge - 2, kEdge - 2));
  glyph(p, QRectF(0, 0, kEdge, kEdge));
  return pixmap;
}

void TickGlyph(QPainter& p, const QRectF& r) {
  p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  const QPointF c = r.center();
  // In a 16-unit mark, centred on (8, 8), the tick runs (4.5, 8), (7, 10.8), (11.8, 5.2).
  p.drawPolyline(QPolygonF({c + QPointF(-3.5, 0), c + QPointF(-1, 2.8), c + QPointF(3.8, -2.8)}));
}

void EqualsGlyph(QPainter& p, const QRectF& r) {
  p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
  const QPointF c = r.center();
  p.drawLine(c + QPointF(-3.5, -2), c + QPointF(3.5, -2));
  p.drawLine(c + QPointF(-3.5, 2), c + QPointF(3.5, 2));
}

void DotsGlyph(QPainter& p, const QRectF& r) {
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  const QPointF c = r.center();
  // The dots reach 6.6 units either side of the centre, 13.2 in all, so the button must be wider
  // than that.
  for (const qreal dx : {-5.0, 0.0, 5.0}) p.drawEllipse(c + QPointF(dx, 0.5), 1.6, 1.6);
}

void SkipGlyph(QPainter& p, const QRectF& r) {
  p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  const QPointF c = r.center();
  p.drawLine(c + QPointF(-4, 0), c + QPointF(2, 0));
  p.drawPolyline(QPolygonF({c + QPointF(-0.5, -2.8), c + QPointF(2.2, 0), c + QPointF(-0.5, 2.8)}));
  p.drawLine(c + QPointF(4.2, -3.2), c + QPointF(4.2, 3.2));
}

void ExclamationGlyph(QPainter& p, const QRectF& r) {
  p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
  const QPointF c = r.center();
  p.drawLine(c + QPointF(0, -4), c + QPointF(0, 1));
  // With the 2-unit pen still on, the dot's radius would grow from 1.2 to 2.2.
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(c + QPointF(0, 4), 1.2, 1.2);
}

}  // namespace

// Drawn on an image rather than a pixmap, so the build can make the icon
// theme's files without a display.
QImage IconPicture(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // A floating-point copy, so that divisions such as s / 16 keep their fraction.
  const qreal s = size;
  QLinearGradient fill(0, 0, s, s);
  fill.setColorAt(0, QColor(0x2f, 0x8f, 0xe0));
  fill.setColorAt(1, QColor(0x17, 0x4a, 0x8f));
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(0, 0, s, s), s * 0.2, s * 0.2);

  // A small picture: sky frame, sun and two hills.
  const QRectF frame(s * 0.16, s * 0.22, s * 0.68, s * 0.52);
  p.setBrush(QColor(0xf4, 0xf8, 0xff));
  p.drawRoundedRect(frame, s * 0.05, s * 0.05);
  p.setBrush(QColor(0xff, 0xb8, 0x1c));
  p.drawEllipse(QPointF(s * 0.66, s * 0.36), s * 0.07, s * 0.07);
  QPainterPath hills;
  hills.moveTo(frame.left(), frame.bottom());
  hills.lineTo(s * 0.36, s * 0.42);
  hills.lineTo(s * 0.52, s * 0.60);
  hills.lineTo(s * 0.64, s * 0.50);
  hills.lineTo(frame.right(), frame.bottom());
  hills.closeSubpath();
  p.setBrush(QColor(0x3c, 0xa5, 0x5c));
  p.drawPath(hills);

  // The conversion arrow under the picture.
  p.setPen(QPen(Qt::white, qMax(1.0, s / 16), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  const qreal y = s * 0.86;
  p.drawLine(QPointF(s * 0.24, y), QPointF(s * 0.76, y));
  p.drawLine(QPointF(s * 0.76, y), QPointF(s * 0.66, y - s * 0.07));
  p.drawLine(QPointF(s * 0.76, y), QPointF(s * 0.66, y + s * 0.07));
  return image;
}

QIcon ConvertedMark() { return QIcon(MarkImage(skin::kConverted, TickGlyph)); }

QIcon FailedMark() { return QIcon(MarkImage(skin::kFailed, CrossGlyph)); }

QIcon ReplacedMark() { return QIcon(MarkImage(skin::kReplaced, EqualsGlyph)); }

QIcon SkippedMark() { return QIcon(MarkImage(skin::kSkipped, SkipGlyph)); }

QIcon DamagedMark() { return QIcon(MarkImage(skin::kDamaged, ExclamationGlyph)); }

namespace {

// The gradient of each state of a caption-band button, normal, hover and
// pressed, and the glyph over it. A new button of the table gets a row here.
struct TitleLook {
  // The key LookOf() searches by; the table's order does not matter.
  ControlId id;
  QColor tops[3];
  // The pressed gradient is darker at the top than at the bottom, the reverse of the normal one,
  // which makes the button look sunk.
  QColor bottoms[3];
  void (*glyph)(QPainter&, const QRectF&);
};

const TitleLook* LookOf(ControlId id) {
  static const TitleLook looks[] = {
      {ControlId::CloseButton,
       {QColor(0xd0, 0x5a, 0x4e), QColor(0xf0, 0x70, 0x62), QColor(0x8c, 0x24, 0x1e)},
       {QColor(0xa8, 0x32, 0x2a), QColor(0xcc, 0x44, 0x38), QColor(0xa8, 0x32, 0x2a)},
       CrossGlyph},
      {ControlId::MinimizeButton,
       {QColor(0x4c, 0x86, 0xcc), QColor(0x6c, 0xa4, 0xe6), QColor(0x1e, 0x48, 0x86)},
       {QColor(0x2a, 0x5e, 0xa6), QColor(0x3c, 0x78, 0xc4), QColor(0x2a, 0x5e, 0xa6)},
       BarGlyph},
      {ControlId::OptionsButton,
       {QColor(0x4c, 0x86, 0xcc), QColor(0x6c, 0xa4, 0xe6), QColor(0x1e, 0x48, 0x86)},
       {QColor(0x2a, 0x5e, 0xa6), QColor(0x3c, 0x78, 0xc4), QColor(0x2a, 0x5e, 0xa6)},
       DotsGlyph},
  };
  for (const TitleLook& look : looks)
    if (look.id == id) return &look;
  return nullptr;
}

}  // namespace

// Gives three null pixmaps both for a control that is no title button and for a title button
// without a row in LookOf(). The size comes from the window's table, so changing the layout there
// resizes the images too.
StateImages TitleButtonImages(ControlId id, qreal scale) {
  const TitleLook* look = IsTitleButton(id) ? LookOf(id) : nullptr;
  if (!look) return {};
  const LayoutPlace place = ControlOf(id).place;
  const QSize size(place.width, place.height);
  return {TitleButton(size, scale, look->tops[0], look->bottoms[0], look->glyph),
          TitleButton(size, scale, look->tops[1], look->bottoms[1], look->glyph),
          TitleButton(size, scale, look->tops[2], look->bottoms[2], look->glyph)};
}

StateImages PushButtonImages(qreal scale) {
  // The order must match StateImages: normal, hover, pressed. As with the title buttons, the
  // pressed gradient runs from dark to light.
  return {PushButtonImage(scale, QColor(0xfb, 0xfd, 0xff), QColor(0xc9, 0xdc, 0xf3), QColor(0x6f, 0x95, 0xc8)),
          PushButtonImage(scale, QColor(0xff, 0xff, 0xff), QColor(0xdc, 0xea, 0xfb), QColor(0x3d, 0x7c, 0xd0)),
          PushButtonImage(scale, QColor(0xb4, 0xcc, 0xec), QColor(0xe4, 0xee, 0xfa), QColor(0x2c, 0x5f, 0xa8))};
}

QIcon MakeWindowIcon() {
  QIcon icon;
  // Each size is drawn afresh rather than scaled from one picture, so line widths suit it.
  for (const int size : {16, 32, 48, 64}) icon.addPixmap(QPixmap::fromImage(IconPicture(size)));
  return icon;
}

}  // namespace pixmill
