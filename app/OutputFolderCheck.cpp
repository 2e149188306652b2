/*
 * Checks an output folder in this order: a blank name, an existing path that is not a folder,
 * creating the folder when it is missing, then a trial write. The first step that fails returns
 * its reason in words, and an empty string means every step passed.
 */
#include "OutputFolderCheck.h"

#include <filesystem>
#include <system_error>

#include <QFileInfo>
#include <QTemporaryFile>

namespace telvan::app {

QString OutputFolderProblem(const QString& folder) {
    if (folder.trimmed().isEmpty()) return QStringLiteral("no output folder is given");
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir()) return QStringLiteral("it is a file, not a folder");
    if (!info.exists()) {
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(folder.toStdU16String()), error);
        if (error) {
            return QStringLiteral("it cannot be created (%1)").arg(QString::fromLocal8Bit(error.message()));
        }
    }
    // The XXXXXX becomes a unique suffix, and the probe file is removed when `probe` goes out of
    // scope.
    QTemporaryFile probe(folder + QStringLiteral("/.telvan-write-check-XXXXXX"));
    if (!probe.open()) return QStringLiteral("it cannot be written to (%1)").arg(probe.errorString());
    return QString();
}

}  // namespace telvan::app
