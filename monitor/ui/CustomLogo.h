#pragma once

#include "monitor/ui/MonitorImages.h"

#include <QPixmap>

class QLabel;

namespace monitor::ui {

// The largest logo a logo control shows; a larger image is clipped to it, and a control without an image
// keeps this size.
inline constexpr int kLogoMaxWidth = 90;
inline constexpr int kLogoMaxHeight = 50;

// `loadLogoIcon`: sets `icon` (icon 150, the logo, at its own size) into the logo control and sizes the
// control to it, at most 90 x 50 (without moving it); 90 x 50 when there is no image.
void loadLogoIcon(QLabel& control, const QPixmap& icon = logoPixmap());

} // namespace monitor::ui
