// SPDX-License-Identifier: MIT OR Apache-2.0
#include "status_pictures.h"

#include <QPainter>
#include <QPainterPath>

using namespace lorvex::tarnwick;

namespace {

// Paints the status pictures and the application icon at run time on transparent pixmaps. Each
// status picture is a coloured disc with a white symbol stroked over it; the icon is one drawing
// repeated at several sizes.
QPixmap Canvas(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  return pixmap;
}

QPen WhiteStroke(qreal width) {
  return QPen(Qt::white, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

}  // namespace

QPixmap DrawStatusPicture(StatusPicture which) {
  QPixmap pixmap = Canvas(32);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // The last colour is the fallback: a value outside the enum gets a red disc with no symbol.
  const QColor disc = which == kPictureSuccess ? QColor(34, 160, 60)
                      : which == kPictureIdle  ? QColor(30, 110, 210)
                                               : QColor(205, 40, 40);
  // Without this the disc would get an outline from the painter's default pen.
  p.setPen(Qt::NoPen);
  p.setBrush(disc);
  p.drawEllipse(QRectF(1, 1, 30, 30));
  p.setPen(WhiteStroke(3.5));
  switch (which) {
    case kPictureSuccess: {
      QPainterPath tick;
      tick.moveTo(9, 16.5);
      tick.lineTo(14, 21.5);
      tick.lineTo(23, 11);
      p.drawPath(tick);
      break;
    }
    case kPictureIdle:
      p.drawLine(QPointF(9, 16), QPointF(23, 16));
      break;
    case kPictureFailure:
      p.drawLine(QPointF(10.5, 10.5), QPointF(21.5, 21.5));
      p.drawLine(QPointF(21.5, 10.5), QPointF(10.5, 21.5));
      break;
  }
  return pixmap;
}

QIcon DrawApplicationIcon() {
  QIcon icon;
  for (int size : {16, 32, 48}) {
    QPixmap pixmap = Canvas(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The shapes below use a 32-unit grid: at size 16 the factor is 0.5, so the 18-unit body spans
    // 9 pixels. Dividing by 32 as an integer would give 0 there.
    p.scale(size / 32.0, size / 32.0);
    // The probe body, its status light and the cable leaving it.
    p.setPen(QPen(QColor(20, 40, 70), 1.5));
    p.setBrush(QColor(40, 90, 160));
    p.drawRoundedRect(QRectF(3, 8, 18, 16), 3, 3);
    p.setBrush(QColor(36, 193, 80));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(6, 11, 4, 4));
    p.setPen(QPen(QColor(60, 60, 60), 2.5, Qt::SolidLine, Qt::RoundCap));
    // drawPath also fills: the light's green brush would colour the area between the cable's curve
    // and its chord.
    p.setBrush(Qt::NoBrush);
    QPainterPath cable;
    cable.moveTo(21, 16);
    cable.cubicTo(27, 16, 24, 26, 30, 26);
    p.drawPath(cable);
    icon.addPixmap(pixmap);
  }
  return icon;
}
