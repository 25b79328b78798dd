/*
 * Draws the window's images at run time with antialiased QPainter strokes on transparent square
 * pixmaps. These are the port list's shaded balls, the program icon (a rounded blue square with a
 * "T" in three sizes) and the logo (a shaded blue ball with "VT"). The port, icon and logo
 * functions all build on paintBall and paintLetter. Each call paints a new pixmap; only the port
 * colour table is kept between calls.
 */
#include "monitor/ui/MonitorImages.h"

#include "monitor/service/presentation/MonitorStateTexts.h"

#include <QFont>
#include <QPainter>
#include <QRadialGradient>

#include <array>

namespace monitor::ui {
namespace {

QPixmap transparentPixmap(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// A ball lit from the upper left: light near the highlight, the colour in the middle, dark at the rim.
void paintBall(QPainter& painter, const QRectF& area, const QColor& colour)
{
    // The gradient's centre sits 35% across and 30% down, with a radius of 65% of the width. For
    // the 13-pixel port ball at 1.5, that gives centre (6.05, 5.4) and radius 8.45, so the right
    // edge at 14.5 falls exactly on the darkest stop.
    QRadialGradient shading(area.left() + area.width() * 0.35, area.top() + area.height() * 0.3, area.width() * 0.65);
    shading.setColorAt(0.0, colour.lighter(190));
    shading.setColorAt(0.45, colour);
    shading.setColorAt(1.0, colour.darker(200));
    // The outline is darker still than the rim of the gradient, so the ball stays distinct on a
    // light row.
    painter.setPen(QPen(colour.darker(250), 0.8));
    painter.setBrush(shading);
    painter.drawEllipse(area);
}

void paintLetter(QPainter& painter, const QRectF& area, const QString& letter, int pixelSize)
{
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(pixelSize);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(area, Qt::AlignCenter, letter);
}

} // namespace

QPixmap portImage(int index)
{
    static const std::array<QColor, kPortImageCount> colours{QColor(150, 150, 150), QColor(215, 30, 30),
                                                              QColor(40, 170, 40), QColor(245, 140, 20),
                                                              QColor(245, 140, 20)};
    // An index outside 0 to 4 falls back to kImageStopped's colour, so a bad index still yields a
    // ball.
    const int chosen = index >= 0 && index < kPortImageCount ? index : kImageStopped;
    QPixmap pixmap = transparentPixmap(16);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // A 13-pixel ball placed at 1.5 leaves a 1.5-pixel margin in the 16-pixel pixmap, room for the
    // 0.8 pen and the antialiased edge.
    const QRectF ball(1.5, 1.5, 13, 13);
    paintBall(painter, ball, colours[static_cast<std::size_t>(chosen)]);
    if (chosen == kImageRinging)
        paintLetter(painter, ball, "R", 10);
    return pixmap;
}

QIcon programIcon()
{
    QIcon icon;
    // One pixmap per size goes into the icon, and QIcon picks the closest size for each use. At
    // 32, the square is 28.8 pixels wide from 1.6, with 6.4-pixel corners and a 22-pixel letter
    // (22.4 truncated).
    for (const int size : {16, 32, 48}) {
        QPixmap pixmap = transparentPixmap(size);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area(size * 0.05, size * 0.05, size * 0.9, size * 0.9);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 120, 200));
        painter.drawRoundedRect(area, size * 0.2, size * 0.2);
        paintLetter(painter, area, "T", static_cast<int>(size * 0.7));
        icon.addPixmap(pixmap);
    }
    return icon;
}

QPixmap logoPixmap(int size)
{
    QPixmap pixmap = transparentPixmap(size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // At the default size of 48, the ball spans 44.16 pixels from 1.92 and the font is 19 pixels
    // (19.2 truncated).
    const QRectF area(size * 0.04, size * 0.04, size * 0.92, size * 0.92);
    paintBall(painter, area, QColor(0, 120, 200));
    paintLetter(painter, area, "VT", static_cast<int>(size * 0.4));
    return pixmap;
}

} // namespace monitor::ui
