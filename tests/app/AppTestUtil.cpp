/*
 * Test helpers that drive the converter's window and check what it produced. Each test gets its
 * own output folder from OutputDir. AddFromWindow puts rows on the list without opening a file
 * dialog, and ModalHandler answers the message boxes a click opens. StatusAt and IsFinalStatus let
 * a test wait until a row's conversion ends. ReadMediaFacts demuxes the resulting files with
 * libavformat, and ExpectPlayable and VideoPacketsOf judge them from those facts.
 */
#include "AppTestUtil.h"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "ControlMenuDlg.h"
#include "MainDialog.h"
#include "MenuDlg.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace telvan::apptest {

namespace fs = std::filesystem;

// The folder is named after the process id and the test, e.g. pid 4242 and "failing" give
// <root>/app/4242-failing. It is removed before being created again, so a test never sees files
// left from an earlier run.
fs::path OutputDir(const std::string& name) {
    const char* root = std::getenv("TMC_TEST_OUTPUT");
    // Test cases run as separate processes, possibly at once: one folder each.
    fs::path dir = (root ? fs::path(root) : fs::temp_directory_path() / "tmc-test-output") / "app" /
                   (std::to_string(::getpid()) + "-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

fs::path SamplePath() { return fs::path(TMC_SOURCE_DIR) / "samples" / "sample.kel"; }

fs::path LongRecordingPath() { return fs::path(TMC_LONG_RECORDING); }

ModalHandler::ModalHandler(std::function<void(QWidget*)> handle) : m_handle(std::move(handle)) {
    // The handler polls every 20 ms. A timer also fires inside the nested event loop a modal
    // window's exec runs, so it can reach a window that blocks the click that opened it.
    m_timer.setInterval(20);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return;
        // Stopping before the handler runs means only the first visible modal window is handled.
        m_timer.stop();
        m_handled = true;
        m_handle(modal);
    });
    m_timer.start();
}

// Stopping the timer keeps its lambda, which captures this, from running after the handler is
// gone.
ModalHandler::~ModalHandler() { m_timer.stop(); }

MediaFacts ReadMediaFacts(const std::string& path) {
    MediaFacts facts;
    AVFormatContext* context = nullptr;
    // On an open or stream-info failure, opened stays false and every count stays zero.
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return facts;
    if (avformat_find_stream_info(context, nullptr) < 0) {
        avformat_close_input(&context);
        return facts;
    }
    facts.opened = true;
    int video = -1;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVCodecParameters* parameters = context->streams[i]->codecpar;
        if (parameters->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        ++facts.videoStreams;
        // Width and height come only from the first video stream, and only that stream's packets
        // are counted. With no video stream, video stays -1, which no packet's stream index
        // matches, so videoPackets stays 0.
        if (video < 0) {
            video = static_cast<int>(i);
            facts.videoWidth = parameters->width;
            facts.videoHeight = parameters->height;
        }
    }
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
        if (packet->stream_index == video) ++facts.videoPackets;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return facts;
}

void ExpectPlayable(const QStringList& outputs) {
    // A failed ASSERT returns from this helper only. The calling test goes on and is still marked
    // failed.
    ASSERT_FALSE(outputs.isEmpty());
    for (const QString& path : outputs) {
        SCOPED_TRACE(path.toStdString());
        const MediaFacts facts = ReadMediaFacts(path.toStdString());
        EXPECT_TRUE(facts.opened);
        EXPECT_EQ(facts.videoStreams, 1);
        EXPECT_GT(facts.videoWidth, 0);
        EXPECT_GT(facts.videoPackets, 0);
    }
}

long long VideoPacketsOf(const QStringList& outputs) {
    long long packets = 0;
    // A file that cannot be opened adds 0.
    for (const QString& path : outputs) packets += ReadMediaFacts(path.toStdString()).videoPackets;
    return packets;
}

void AddFromWindow(telvan::app::CtelvanmedraconverterapplicationDlg& window, const QStringList& files,
                   const fs::path& out) {
    window.ControlPanel()->OutputPathEdit()->setText(QString::fromStdString(out.string()));
    // The chooser is replaced, so the Add click returns `files` directly instead of showing a file
    // dialog.
    window.MenuPanel()->SetFileChooser([files](QWidget*, const QString&) { return files; });
    QTest::mouseClick(window.MenuPanel()->AddButton(), Qt::LeftButton);
}

QString StatusAt(const telvan::app::FileListControlDlg* list, int index) {
    // `index` is the visible position on the list, which RowAt turns into the row's id.
    return list->CellText(list->RowAt(index), telvan::app::FileListControlDlg::m_columnStatus);
}

bool IsFinalStatus(const QString& status) {
    // "Ready", a status beginning with "Paused" and an empty status mean the conversion has not
    // ended.
    if (status.isEmpty() || status == QStringLiteral("Ready") || status.startsWith(QStringLiteral("Paused"))) {
        return false;
    }
    // Otherwise a percentage such as "55%" means still converting. A status beginning with
    // "Stopped" counts as final even if it holds a percent sign, and "Complete" or "READ_FAILED"
    // count as final too.
    return status.startsWith(QStringLiteral("Stopped")) || !status.contains(QLatin1Char('%'));
}

QStringList OutputsOf(const telvan::app::FileListControlDlg* list, telvan::app::RowId row) {
    return list->OutputFiles(row);
}

fs::path GarbageKel(const fs::path& dir) {
    const fs::path path = dir / "damaged.kel";
    std::ofstream file(path, std::ios::binary);
    // 8192 bytes from a fixed formula, the same bytes on every run.
    for (int i = 0; i < 8192; ++i) file.put(static_cast<char>((i * 131 + 7) & 0xff));
    return path;
}

fs::path SampleCopy(const fs::path& dir, const std::string& name, const fs::path& from) {
    fs::create_directories(dir);
    const fs::path path = dir / name;
    // Overwriting lets a test copy to the same name twice.
    fs::copy_file(from, path, fs::copy_options::overwrite_existing);
    return path;
}

QStringList FilesIn(const fs::path& dir) {
    // Hidden files are included and the names are sorted, so tests can compare whole lists.
    QStringList names = QDir(QString::fromStdString(dir.string())).entryList(QDir::Files | QDir::Hidden);
    names.sort();
    return names;
}

}  // namespace telvan::apptest
