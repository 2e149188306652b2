/*
 * Paints the program's icon at run time and packs it into one QIcon at four pixel sizes. Every
 * coordinate in DrawIcon is a fraction of the side, so each size is the same picture scaled: a
 * dark rounded frame, four light holes along its top and bottom, and an amber triangle.
 */
#include "AppIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace telvan::app {

namespace {

// A film frame with a play mark: a recording that becomes a playable file.
QPixmap DrawIcon(int size) {
    QPixmap pixmap(size, size);
    // A transparent fill keeps the corners outside the rounded frame see-through.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1f, 0x4e, 0x79));
    painter.drawRoundedRect(QRectF(s * 0.06, s * 0.16, s * 0.88, s * 0.68), s * 0.1, s * 0.1);
    painter.setBrush(QColor(0xe8, 0xee, 0xf4));
    for (int i = 0; i < 4; ++i) {  // sprocket holes
        // The holes start at 14 % of the side and step by 21 %. At 64 pixels their left edges fall
        // near 9, 22.4, 35.8 and 49.3, and the last ends at 86 %, inside the frame, which ends at
        // 94 %.
        const qreal x = s * (0.14 + i * 0.21);
        painter.drawRect(QRectF(x, s * 0.2, s * 0.09, s * 0.07));
        painter.drawRect(QRectF(x, s * 0.73, s * 0.09, s * 0.07));
    }
    QPainterPath play;
    play.moveTo(s * 0.40, s * 0.34);
    play.lineTo(s * 0.66, s * 0.50);
    play.lineTo(s * 0.40, s * 0.66);
    play.closeSubpath();
    painter.setBrush(QColor(0xf2, 0xa9, 0x00));
    painter.drawPath(play);
    return pixmap;
}

}  // namespace

QIcon ApplicationIcon() {
    QIcon icon;
    for (int size : {16, 32, 48, 64}) icon.addPixmap(DrawIcon(size));
    return icon;
}

}  // namespace telvan::app
