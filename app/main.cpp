// telvan-medra-converter-application: the desktop program.
#include <QApplication>

#include "MainDialog.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("telvan-medra-converter-application"));
    QApplication::setApplicationVersion(QStringLiteral("1.0"));
    telvan::app::CtelvanmedraconverterapplicationDlg window;
    window.show();
    return QApplication::exec();
}
