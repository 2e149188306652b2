// The window tests need an application object before any widget exists.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#if defined(__SANITIZE_THREAD__)
// Qt from Debian is not built for ThreadSanitizer: it hands memory between its
// own threads (its image-conversion pool) with atomics the sanitizer cannot
// see, and those allocations are then reported as races. Memory operations
// called from uninstrumented libraries are left out; every access of our own
// code, the window's included, is still checked. TSAN_OPTIONS can override it.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
#endif

namespace {

// Every test starts from a program run for the first time: no choices kept.
class FreshSettings : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        QSettings settings;
        settings.clear();
        settings.sync();
    }
};

}  // namespace

int main(int argc, char** argv) {
    // No display is needed: the offscreen platform, with a screen of an
    // ordinary desktop's size, unless the caller chose one.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" TMC_SOURCE_DIR "/tests/app/offscreen-screen.json");
    }
    // The tests keep their settings in a folder of their own, never in the
    // user's: this process's temporary folder, for every format.
    QTemporaryDir settingsDir;
    if (!settingsDir.isValid()) return 2;
    qputenv("XDG_CONFIG_HOME", settingsDir.path().toLocal8Bit());
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());

    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("telvan-tests"));
    QApplication::setApplicationName(QStringLiteral("app_test"));
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshSettings);
    return RUN_ALL_TESTS();
}
