// The window tests need an application object before any widget exists.
#include <gtest/gtest.h>

#include <QApplication>

#if defined(__SANITIZE_THREAD__)
// Qt from Debian is not built for ThreadSanitizer: it hands memory between its
// own threads (its image-conversion pool) with atomics the sanitizer cannot
// see, and those allocations are then reported as races. Memory operations
// called from uninstrumented libraries are left out; every access of our own
// code, the window's included, is still checked. TSAN_OPTIONS can override it.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
#endif

int main(int argc, char** argv) {
    // No display is needed: the offscreen platform unless the caller chose one.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
