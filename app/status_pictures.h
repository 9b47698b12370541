// SPDX-License-Identifier: MIT OR Apache-2.0
// The status pictures and the application icon, drawn rather than shipped.
#pragma once

#include <QIcon>
#include <QPixmap>

#include "updater.h"

using lorvex::tarnwick::StatusPicture;

// 32 x 32 pixels.
QPixmap DrawStatusPicture(StatusPicture which);
// Icon 133: a probe with its cable, at the usual icon sizes.
QIcon DrawApplicationIcon();
