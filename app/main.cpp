// telvan-medra-converter-application: the desktop program.
#include <QApplication>

#include "MainDialog.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // The user's choices are kept under these names (QSettings).
    QApplication::setOrganizationName(QStringLiteral("telvan"));
    QApplication::setApplicationName(QStringLiteral("telvan-medra-converter-application"));
    QApplication::setApplicationVersion(QStringLiteral("1.0"));
    telvan::app::CtelvanmedraconverterapplicationDlg window;
    window.show();
    return QApplication::exec();
}
