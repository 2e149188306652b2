// The about box, opened from the main window's menu.
#pragma once

#include <QDialog>

namespace telvan::app {

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace telvan::app
