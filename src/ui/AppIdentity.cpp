/*
 * Opens the home page and draws the application icon in code, with one pixmap each at 16, 32 and
 * 48 pixels.
 */
#include "ui/AppIdentity.h"

#include <algorithm>

#include <QDesktopServices>
#include <QPainter>
#include <QPixmap>
#include <QUrl>

namespace ui {

void openHomePage() { QDesktopServices::openUrl(QUrl(kHomePage)); }

QIcon appIcon() {
    QIcon icon;
    for (int size : {16, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(30, 90, 160));
        painter.drawRoundedRect(QRectF(0, 0, size, size), size / 6.0, size / 6.0);
        // Two relay arrows, one each way.
        painter.setPen(QPen(Qt::white, std::max(1.5, size / 10.0), Qt::SolidLine, Qt::RoundCap));
        // Margin m and arrow-head length a scale with the side: at 32, m is 7.04, a is 4.48, and
        // the rows are at 11.52 and 20.48.
        double m = size * 0.22, a = size * 0.14;
        double y1 = size * 0.36, y2 = size * 0.64;
        painter.drawLine(QPointF(m, y1), QPointF(size - m, y1));
        // Upper head at the right end, lower head at the left end, one stroke each.
        painter.drawLine(QPointF(size - m, y1), QPointF(size - m - a, y1 - a));
        painter.drawLine(QPointF(m, y2), QPointF(size - m, y2));
        painter.drawLine(QPointF(m, y2), QPointF(m + a, y2 + a));
        // The painter releases the pixmap before it is added to the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace ui
