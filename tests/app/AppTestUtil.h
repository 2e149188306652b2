// Helpers for driving the desktop program's window in tests.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace telvan::apptest {

// Generous waits: sanitizer builds convert many times slower.
constexpr int kEventWaitMs = 180000;

// A fresh folder for one test's files under the test output folder.
std::filesystem::path OutputDir(const std::string& name);
std::filesystem::path SamplePath();

// Handles the next modal window to open (a message box or dialog run with
// exec), on the event loop the modal window itself runs.
class ModalHandler {
public:
    explicit ModalHandler(std::function<void(QWidget*)> handle);
    ~ModalHandler();
    bool Handled() const { return m_handled; }

private:
    QTimer m_timer;
    std::function<void(QWidget*)> m_handle;
    bool m_handled = false;
};

// Facts about a media file as a player demuxes it.
struct MediaFacts {
    bool opened = false;
    int videoStreams = 0;
    int videoWidth = 0;
    int videoHeight = 0;
    long long videoPackets = 0;
};
MediaFacts ReadMediaFacts(const std::string& path);

}  // namespace telvan::apptest
