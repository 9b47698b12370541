// The status pictures and the application icon, drawn rather than shipped.
#pragma once

#include <QIcon>
#include <QPixmap>

enum StatusPicture {
  kPictureSuccess = 129,  // white tick on a green disc
  kPictureIdle = 130,     // white bar on a blue disc
  kPictureFailure = 131,  // white cross on a red disc
};

// 32 x 32 pixels.
QPixmap DrawStatusPicture(StatusPicture which);
// Icon 133: a probe with its cable, at the usual icon sizes.
QIcon DrawApplicationIcon();
