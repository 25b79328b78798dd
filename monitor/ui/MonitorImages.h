#pragma once

#include <QIcon>
#include <QPixmap>

// The main window's images, drawn in code: the port list's balls, the program's icon and the logo.
namespace monitor::ui {

// The port list's image `index` (monitor::PortImage): 16 x 16, a shaded ball, grey, red, green, orange, and
// orange marked with a white "R".
QPixmap portImage(int index);
inline constexpr int kPortImageCount = 5;

// Icon 128: the program's icon in the title bar.
QIcon programIcon();

// Icon 150: the logo beside the version, `size` pixels square.
QPixmap logoPixmap(int size = 48);

} // namespace monitor::ui
