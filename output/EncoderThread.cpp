#include "EncoderThread.h"

#include <new>

#include "ThreadConversion.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace telvan::application::medra {

EncoderThread::EncoderThread(AVCodecContext* encoder, std::size_t capacity)
    : m_encoder(encoder),
      m_capacity(capacity > 0 ? capacity : 1),
      m_thread(CarryingThreadConversion([this] { Run(); })) {}

EncoderThread::~EncoderThread() { Stop(); }

void EncoderThread::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
    for (AVFrame* f : m_frames) av_frame_free(&f);
    m_frames.clear();
    for (Finished& f : m_packets) av_packet_free(&f.packet);
    m_packets.clear();
}

namespace {

// A frame with samples of its own. A second reference would share the
// caller's buffer, freed by whichever thread lets go last through a count
// kept with atomics inside FFmpeg, which race checkers do not see; a frame of
// audio is a few kilobytes, so the copy costs next to nothing.
AVFrame* CopyOfFrame(const AVFrame* frame) {
    AVFrame* copy = av_frame_alloc();
    if (copy == nullptr) return nullptr;
    copy->format = frame->format;
    copy->nb_samples = frame->nb_samples;
    copy->sample_rate = frame->sample_rate;
    if (av_channel_layout_copy(&copy->ch_layout, &frame->ch_layout) < 0 || av_frame_get_buffer(copy, 0) < 0 ||
        av_frame_copy(copy, frame) < 0 || av_frame_copy_props(copy, frame) < 0) {
        av_frame_free(&copy);
    }
    return copy;
}

}  // namespace

bool EncoderThread::Push(const AVFrame* frame) {
    AVFrame* copy = nullptr;
    if (frame != nullptr) {
        copy = CopyOfFrame(frame);
        if (copy == nullptr) return false;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [this] { return m_frames.size() < m_capacity || m_failed || m_stopping; });
    if (m_failed || m_stopping) {
        av_frame_free(&copy);
        return false;
    }
    m_frames.push_back(copy);
    ++m_pushed;
    lock.unlock();
    m_wake.notify_one();
    return true;
}

bool EncoderThread::TakeFinished(const std::function<bool(AVPacket*)>& take, bool untilEnd) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Fixed by the writer's own count, so the same look takes the same
    // packets in every run.
    const std::size_t upTo = untilEnd ? SIZE_MAX : (m_pushed > LAG ? m_pushed - LAG : 0);
    bool taken = true;
    // Hands packets over up to frame `last`, without the lock: the muxer may
    // be slow, and the worker goes on meanwhile. A refused packet is lost, as
    // it would be without the worker; the ones after it still go, however
    // far the worker had got.
    const auto handOver = [&](std::size_t last) {
        while (!m_packets.empty() && m_packets.front().frame <= last) {
            AVPacket* packet = m_packets.front().packet;
            m_packets.pop_front();
            lock.unlock();
            if (!take(packet)) taken = false;
            av_packet_free(&packet);
            lock.lock();
        }
    };
    for (;;) {
        handOver(upTo);
        // A failure is reported at the look that reaches the frame that
        // failed (after everything encoded before it), and at every look
        // after that.
        if (m_failed && (m_failedFrame <= upTo || m_failureReported)) {
            m_failureReported = true;
            handOver(SIZE_MAX);
            return false;
        }
        if (m_stopping || (m_ended && !m_failed)) return taken;
        if (!untilEnd && m_encoded >= upTo) return taken;
        m_done.wait(lock, [&] {
            return (!m_packets.empty() && m_packets.front().frame <= upTo) || m_failed || m_ended || m_stopping ||
                   (!untilEnd && m_encoded >= upTo);
        });
    }
}

void EncoderThread::Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return !m_frames.empty() || m_stopping; });
        if (m_stopping) return;
        AVFrame* frame = m_frames.front();
        m_frames.pop_front();
        const bool end = frame == nullptr;
        lock.unlock();
        m_done.notify_all();  // room in the queue
        Encode(frame, end);
        av_frame_free(&frame);
        lock.lock();
    }
}

void EncoderThread::Encode(AVFrame* frame, bool end) {
    std::size_t count;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_failed) return;  // frames after a failure are not encoded
        count = m_encoded + 1;
    }
    bool ok = true;
    const int sent = avcodec_send_frame(m_encoder, frame);
    if (sent < 0 && sent != AVERROR_EOF) ok = false;
    while (ok) {
        AVPacket* packet = av_packet_alloc();
        if (packet == nullptr) {
            ok = false;
            break;
        }
        const int r = avcodec_receive_packet(m_encoder, packet);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) {
            av_packet_free(&packet);
            break;
        }
        if (r < 0) {
            av_packet_free(&packet);
            ok = false;
            break;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_packets.push_back({packet, count});
        }
        m_done.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!ok) {
            m_failed = true;
            m_failedFrame = count;
        }
        if (end || !ok) m_ended = true;
        m_encoded = count;
    }
    m_done.notify_all();
}

}  // namespace telvan::application::medra
