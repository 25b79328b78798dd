#include "monitor/ui/CustomLogo.h"

#include <QLabel>

#include <algorithm>

namespace monitor::ui {

void loadLogoIcon(QLabel& control, const QPixmap& icon)
{
    control.setPixmap(icon);
    // Top-left, not scaled: what lies beyond the control's size is clipped.
    control.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    control.setScaledContents(false);
    if (icon.isNull())
        control.setFixedSize(kLogoMaxWidth, kLogoMaxHeight);
    else
        control.setFixedSize(std::min(icon.width(), kLogoMaxWidth), std::min(icon.height(), kLogoMaxHeight));
}

} // namespace monitor::ui
