// The user's choices kept between runs of the program: the output folder,
// the recorder kind and the container given to new rows, the window's size
// and the folder the file dialog last opened. They live in the user's
// settings of this program (QSettings, by organisation and program name).
#pragma once

#include <QSize>
#include <QString>

namespace telvan::app {

struct AppSettings {
    QString outputFolder;
    QString inputKind;
    QString outputExtension;
    QString addFilesFolder;
    QSize windowSize;  // invalid when never saved

    static AppSettings Load();
    // Each value on its own, written as soon as the user changes it, so a
    // crash or a killed session keeps what was chosen.
    static void SaveOutputFolder(const QString& folder);
    static void SaveInputKind(const QString& kind);
    static void SaveOutputExtension(const QString& extension);
    static void SaveAddFilesFolder(const QString& folder);
    static void SaveWindowSize(const QSize& size);
};

}  // namespace telvan::app
