/*
 * Builds the fixed-size about box from absolute positions in dialog units: an icon, two text lines
 * and a default OK button that accepts the dialog. Once the labels are widened to their text in
 * the user's font, any overrun past the laid-out width moves OK right and widens the box by the
 * same amount.
 */
#include "AboutDlg.h"

#include <algorithm>

#include <QLabel>
#include <QPushButton>

#include "AppIcon.h"
#include "DialogUnits.h"

namespace telvan::app {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("aboutBox"));
    setWindowTitle(QStringLiteral("About telvan-medra-converter-application"));
    const DialogUnits units(font());

    auto* icon = new QLabel(this);
    icon->setPixmap(ApplicationIcon().pixmap(32, 32));
    // The position is in dialog units, but the size stays at 32 pixels to match the pixmap.
    icon->setGeometry(units.X(14), units.Y(14), 32, 32);
    auto* name = new QLabel(QStringLiteral("telvan-medra-converter-application, Version 1.0"), this);
    name->setGeometry(units.Rect(42, 14, 124, 8));
    auto* second = new QLabel(QStringLiteral("Converts DVR and NVR recordings"), this);
    second->setGeometry(units.Rect(42, 26, 124, 8));
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setGeometry(units.Rect(113, 41, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // Wide enough for the texts in the user's font, never smaller than laid out.
    GrowToText(name);
    GrowToText(second);
    const int textRight = std::max(name->geometry().right(), second->geometry().right()) + units.X(7);
    const QSize laidOut = units.Size(170, 62);
    // If the text's right edge plus 7 units lands 20 pixels past the 170-unit width, extra is 20;
    // if it lands inside, extra is 0.
    const int extra = std::max(0, textRight - laidOut.width());
    ok->move(ok->x() + extra, ok->y());
    setFixedSize(laidOut.width() + extra, laidOut.height());
}

}  // namespace telvan::app
