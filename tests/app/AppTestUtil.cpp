#include "AppTestUtil.h"

#include <unistd.h>

#include <QApplication>

extern "C" {
#include <libavformat/avformat.h>
}

namespace telvan::apptest {

namespace fs = std::filesystem;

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

ModalHandler::ModalHandler(std::function<void(QWidget*)> handle) : m_handle(std::move(handle)) {
    m_timer.setInterval(20);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return;
        m_timer.stop();
        m_handled = true;
        m_handle(modal);
    });
    m_timer.start();
}

ModalHandler::~ModalHandler() { m_timer.stop(); }

MediaFacts ReadMediaFacts(const std::string& path) {
    MediaFacts facts;
    AVFormatContext* context = nullptr;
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

}  // namespace telvan::apptest
