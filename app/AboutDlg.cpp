#include "AboutDlg.h"

#include <QLabel>
#include <QPushButton>

#include "AppIcon.h"
#include "DialogUnits.h"

namespace telvan::app {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("aboutBox"));
    setWindowTitle(QStringLiteral("About telvan-medra-converter-application"));
    const DialogUnits units(font());
    setFixedSize(units.Size(170, 62));

    auto* icon = new QLabel(this);
    icon->setPixmap(ApplicationIcon().pixmap(32, 32));
    icon->setGeometry(units.X(14), units.Y(14), 32, 32);
    auto* name = new QLabel(QStringLiteral("telvan-medra-converter-application, Version 1.0"), this);
    name->setGeometry(units.Rect(42, 14, 124, 8));
    auto* second = new QLabel(QStringLiteral("Converts DVR and NVR recordings"), this);
    second->setGeometry(units.Rect(42, 26, 124, 8));
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setGeometry(units.Rect(113, 41, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace telvan::app
