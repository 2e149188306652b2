// Helpers for driving the desktop program's window in tests.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include "FileListControlDlg.h"

namespace telvan::app {
class CtelvanmedraconverterapplicationDlg;
}

// GoogleTest shows a QString as its text, in its values and messages.
inline std::ostream& operator<<(std::ostream& os, const QString& text) { return os << text.toStdString(); }
inline std::ostream& operator<<(std::ostream& os, const QStringList& texts) {
    return os << '[' << texts.join(QStringLiteral(", ")).toStdString() << ']';
}
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text << '"'; }
inline void PrintTo(const QStringList& texts, std::ostream* os) { *os << texts; }

namespace telvan::apptest {

// Generous waits: sanitizer builds convert many times slower.
constexpr int kEventWaitMs = 180000;

// A fresh folder for one test's files under the test output folder.
std::filesystem::path OutputDir(const std::string& name);
std::filesystem::path SamplePath();
// A recording of a minute, which takes long enough to convert that a file
// paused right after Convert is still converting.
std::filesystem::path LongRecordingPath();
// Video frames of each, which a whole conversion writes as as many packets.
constexpr long long kSampleVideoFrames = 100;
constexpr long long kLongRecordingVideoFrames = 1500;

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
// Every file opens, holds one video stream with a picture size and packets.
void ExpectPlayable(const QStringList& outputs);
// Video packets of all these files together, as a player reads them.
long long VideoPacketsOf(const QStringList& outputs);

// A window whose output folder is set and whose Add File(s) picks `files`.
void AddFromWindow(telvan::app::CtelvanmedraconverterapplicationDlg& window, const QStringList& files,
                   const std::filesystem::path& out);
QString StatusAt(const telvan::app::FileListControlDlg* list, int index);
// A row's conversion has ended, whichever way: neither waiting ("Ready"),
// under way (a percentage) nor paused.
bool IsFinalStatus(const QString& status);
QStringList OutputsOf(const telvan::app::FileListControlDlg* list, telvan::app::RowId row);
// An 8 KB file of no recording, named damaged.kel.
std::filesystem::path GarbageKel(const std::filesystem::path& dir);
// A copy of the sample recording (or of another) under another name, so its
// outputs are named after it.
std::filesystem::path SampleCopy(const std::filesystem::path& dir, const std::string& name,
                                 const std::filesystem::path& from = SamplePath());
// The names of the files in a folder.
QStringList FilesIn(const std::filesystem::path& dir);

}  // namespace telvan::apptest
