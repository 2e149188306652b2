/*
 * Reads and writes the user's kept choices through QSettings under fixed keys: the four under
 * "choices/" and the size under "window/". Load fills a fresh AppSettings from every key. Each
 * Save function opens its own QSettings and writes a single key, so the saves need no order and do
 * not depend on Load.
 */
#include "AppSettings.h"

#include <QSettings>

namespace telvan::app {

namespace {

const QString kOutputFolder = QStringLiteral("choices/outputFolder");
const QString kInputKind = QStringLiteral("choices/inputKind");
const QString kOutputExtension = QStringLiteral("choices/outputExtension");
const QString kAddFilesFolder = QStringLiteral("choices/addFilesFolder");
const QString kWindowSize = QStringLiteral("window/size");

void Save(const QString& key, const QVariant& value) {
    // A default-constructed QSettings uses the organisation and application names set on the
    // application object.
    QSettings settings;
    settings.setValue(key, value);
}

}  // namespace

AppSettings AppSettings::Load() {
    QSettings settings;
    AppSettings loaded;
    // A key that was never saved reads as an empty string.
    loaded.outputFolder = settings.value(kOutputFolder).toString();
    loaded.inputKind = settings.value(kInputKind).toString();
    loaded.outputExtension = settings.value(kOutputExtension).toString();
    loaded.addFilesFolder = settings.value(kAddFilesFolder).toString();
    // A missing size converts to an invalid QSize, which callers can test for.
    loaded.windowSize = settings.value(kWindowSize).toSize();
    return loaded;
}

void AppSettings::SaveOutputFolder(const QString& folder) { Save(kOutputFolder, folder); }
void AppSettings::SaveInputKind(const QString& kind) { Save(kInputKind, kind); }
void AppSettings::SaveOutputExtension(const QString& extension) { Save(kOutputExtension, extension); }
void AppSettings::SaveAddFilesFolder(const QString& folder) { Save(kAddFilesFolder, folder); }
void AppSettings::SaveWindowSize(const QSize& size) { Save(kWindowSize, size); }

}  // namespace telvan::app
