// A writer stand-in that records every sample a reader hands it, takes over
// the codec contexts of stream descriptions (as the real writer does), and can
// hold the reader inside a delivery so a test can act at a known packet.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <functional>
#include <mutex>
#include <vector>

#include "ComponentFactory.h"
#include "FFmpegFileReader.h"
#include "MediaFiles.h"
#include "MediaSourceData.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace telvan::testing {

using namespace telvan::application::medra;

struct SinkRecord {
    enum Kind { Video, Audio, Subtitle, MetaData, EndOfStream } kind = Video;
    bool description = false;  // carried a codec context
    // From the codec context of a description.
    AVCodecID codecId = AV_CODEC_ID_NONE;
    AVMediaType codecType = AVMEDIA_TYPE_UNKNOWN;
    int width = 0;
    int height = 0;
    AVRational frameRate{0, 1};
    // From the record.
    std::int32_t codec = 0;
    std::int32_t frameType = 0;
    std::int32_t channels = 0;
    std::int32_t sampleRate = 0;
    std::int64_t timestampMs = 0;
    std::int64_t recordTime = 0;
    bool hasPacketTiming = false;
    std::int32_t timeBaseNum = 0;
    std::int32_t timeBaseDen = 1;
    std::int64_t pts = 0;
    std::int64_t dts = 0;
    std::int32_t duration = 0;
    std::int32_t size = 0;
    std::uint64_t hash = 0;
    bool ownsData = false;
};

class RecordingSink final : public IMedraWriter {
public:
    bool WriteVideo(const telvan::media::MediaSourceData& s) override { return Record(SinkRecord::Video, s); }
    bool WriteAudio(const telvan::media::MediaSourceData& s) override { return Record(SinkRecord::Audio, s); }
    bool WriteMetaData(const telvan::media::MediaSourceData& s) override { return Record(SinkRecord::MetaData, s); }
    bool WriteSubTitle(const telvan::media::MediaSourceData& s) override { return Record(SinkRecord::Subtitle, s); }
    bool WriteEndOfStream() override {
        SinkRecord r;
        r.kind = SinkRecord::EndOfStream;
        Add(r);
        return true;
    }
    bool WriteEndOfStreamUnlessEmpty(const ConverterEventInfo&) override { return WriteEndOfStream(); }
    // The reader runs on its own thread and may wait in the sink; room is always there.
    bool WaitForRoom(std::function<void()>) override { return true; }
    // Not taken: the reader then posts its failure itself.
    bool WriteEndOfStreamAfterFailure(const ConverterEventInfo&) override { return false; }
    void Setup(const OutputConfig&, const EventTarget&) override {}
    void Start() override {}
    void Stop() override {}
    void Pause() override {}
    void Resume() override {}

    // The delivery of packet number `packet` (0-based, descriptions not
    // counted) waits inside the sink until Release.
    void HoldAtPacket(int packet) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holdAt = packet;
    }
    // Waits until the reader is held; false after `limit`.
    bool WaitHeld(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, limit, [&] { return m_held; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holdAt = -1;
        m_cv.notify_all();
    }
    bool WaitEnd(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, limit, [&] {
            return !m_records.empty() && m_records.back().kind == SinkRecord::EndOfStream;
        });
    }
    std::vector<SinkRecord> Records() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records;
    }
    int Packets() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_packets;
    }

private:
    bool Record(SinkRecord::Kind kind, const telvan::media::MediaSourceData& s) {
        SinkRecord r;
        r.kind = kind;
        if (s.codecContext != nullptr) {
            AVCodecContext* context = s.codecContext;
            r.description = true;
            r.codecId = context->codec_id;
            r.codecType = context->codec_type;
            r.width = context->width;
            r.height = context->height;
            r.frameRate = context->framerate;
            avcodec_free_context(&context);  // handed over, as to the real writer
        }
        if (kind == SinkRecord::Video) {
            const auto& v = static_cast<const telvan::media::VideoSourceData&>(s);
            r.codec = v.codec;
            r.frameType = v.frameType;
        } else if (kind == SinkRecord::Audio) {
            const auto& a = static_cast<const telvan::media::AudioSourceData&>(s);
            r.codec = a.codec;
            r.channels = a.channels;
            r.sampleRate = a.sampleRate;
        }
        r.timestampMs = s.timestampMs;
        r.recordTime = s.time.recordTime;
        r.hasPacketTiming = s.timing.hasPacketTiming;
        r.timeBaseNum = s.timing.timeBaseNum;
        r.timeBaseDen = s.timing.timeBaseDen;
        r.pts = s.timing.packetPts;
        r.dts = s.timing.packetDts;
        r.duration = s.timing.packetDuration;
        r.size = s.size;
        r.ownsData = s.ownsData;
        if (s.data != nullptr && s.size > 0) {
            r.hash = HashBytes(s.data, static_cast<std::size_t>(s.size));
        }
        Add(r);
        return true;
    }

    void Add(const SinkRecord& r) {
        std::unique_lock<std::mutex> lock(m_mutex);
        const bool packet = !r.description && r.kind != SinkRecord::EndOfStream;
        if (packet && m_packets == m_holdAt) {
            m_held = true;
            m_cv.notify_all();
            m_cv.wait(lock, [&] { return m_holdAt < 0; });
            m_held = false;
        }
        if (packet) {
            ++m_packets;
        }
        m_records.push_back(r);
        m_cv.notify_all();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<SinkRecord> m_records;
    int m_packets = 0;
    int m_holdAt = -1;
    bool m_held = false;
};

// Makes the generic reader and hands out one recording sink as the writer.
class SinkFactory final : public IComponentFactory {
public:
    std::shared_ptr<IMedraReader> CreateReader(const InputConfig&, boost::asio::io_context& service) override {
        auto reader = std::make_shared<FFmpegFileReader>(service);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reader = reader;
        return reader;
    }
    std::shared_ptr<IMedraWriter> CreateWriter(const OutputConfig&, boost::asio::io_context&) override {
        return sink;
    }
    std::shared_ptr<FFmpegFileReader> Reader() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reader.lock();
    }

    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();

private:
    std::mutex m_mutex;
    std::weak_ptr<FFmpegFileReader> m_reader;
};

}  // namespace telvan::testing
