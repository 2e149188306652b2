// A sink that copies what a reader delivers, so tests can compare it with what
// was recorded. It can also hold the reader back: a room limit the test raises
// by hand, or a refusal on every n-th call answered later on the shared service.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "ComponentFactory.h"
#include "MediaSourceData.h"

namespace telvan::testing {

using namespace telvan::application::medra;

// What the sink saw of one sample.
struct CapturedSample {
    std::int32_t mediaType = 0;
    std::int32_t channel = 0;
    std::int64_t recordTime = 0;
    std::int64_t timestampMs = 0;
    std::int32_t codec = 0;
    std::int32_t frameType = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t channels = 0;
    std::int32_t sampleRate = 0;
    std::int32_t bitsPerCodedSample = 0;
    std::vector<std::uint8_t> payload;
};

class CaptureWriter : public IMedraWriter {
public:
    // `waitLimit` bounds the waits called without a limit of their own.
    explicit CaptureWriter(std::chrono::milliseconds waitLimit = std::chrono::seconds(10))
        : m_waitLimit(waitLimit) {}

    bool WriteVideo(const telvan::media::MediaSourceData& s) override { return Take(s); }
    bool WriteAudio(const telvan::media::MediaSourceData& s) override { return Take(s); }
    bool WriteMetaData(const telvan::media::MediaSourceData& s) override { return Take(s); }
    bool WriteSubTitle(const telvan::media::MediaSourceData& s) override { return Take(s); }
    bool WriteEndOfStream() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_endOfStream;
        }
        m_cv.notify_all();
        return true;
    }
    // Kept for the tests; the end counts as any other.
    bool WriteEndOfStreamUnlessEmpty(const ConverterEventInfo& nothingWritten) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_nothingWritten = nothingWritten;
        }
        return WriteEndOfStream();
    }
    // What the reader asked to be said should its input give no file.
    ConverterEventInfo NothingWritten() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nothingWritten;
    }
    void Setup(const OutputConfig&, const EventTarget&) override {}
    void Start() override {}
    void Stop() override {}
    void Pause() override {}
    void Resume() override {}
    // Room is what a test grants: unlimited unless LimitRoom was called. A
    // reader that finds none is parked here until Grant hands it more.
    // Otherwise every `refuseEvery`-th call has no room: the wait is answered
    // later on `service`, as the writer does once its queue drains.
    bool WaitForRoom(std::function<void()> onRoom) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_samples.size() >= m_room) {
                m_onRoom = std::move(onRoom);
                ++m_parkings;
                m_cv.notify_all();
                return false;
            }
        }
        const int n = ++m_roomCalls;
        if (refuseEvery > 0 && n % refuseEvery == 0 && service != nullptr) {
            ++m_refused;
            boost::asio::post(*service, std::move(onRoom));
            return false;
        }
        return true;
    }
    void LimitRoom(std::size_t samples) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_room = samples;
    }
    // Raises the limit and, if a reader is parked, runs its continuation on
    // this thread, as the writer's own call would on a pool thread.
    void Grant(std::size_t more) {
        std::function<void()> onRoom;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_room += more;
            onRoom = std::move(m_onRoom);
            m_onRoom = nullptr;
        }
        if (onRoom) onRoom();
    }
    // Waits until the reader has parked `count` times in all.
    bool WaitParked(int count) { return WaitParked(count, m_waitLimit); }
    bool WaitParked(int count, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, limit, [&] { return m_parkings >= count && m_onRoom; });
    }
    bool IsParked() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<bool>(m_onRoom);
    }
    // Not taken: the reader posts its failure itself.
    bool WriteEndOfStreamAfterFailure(const ConverterEventInfo&) override { return false; }

    // Called inside each delivery with the sample's index (0-based).
    std::function<void(std::size_t)> onSample;
    // How long each delivery takes, for a slow sink.
    std::chrono::milliseconds delay{0};
    int refuseEvery = 0;
    boost::asio::io_context* service = nullptr;

    std::vector<CapturedSample> Samples() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_samples;
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_samples.size();
    }
    int EndOfStreamCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_endOfStream;
    }
    int Refused() const { return m_refused.load(); }
    bool WaitForEnd() { return WaitForEnd(m_waitLimit); }
    bool WaitForEnd(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, limit, [&] { return m_endOfStream > 0; });
    }
    bool WaitForCount(std::size_t n) { return WaitForCount(n, m_waitLimit); }
    bool WaitForCount(std::size_t n, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, limit, [&] { return m_samples.size() >= n; });
    }

private:
    ConverterEventInfo m_nothingWritten;
    bool Take(const telvan::media::MediaSourceData& s) {
        using namespace telvan::media;
        CapturedSample c;
        c.mediaType = s.mediaType;
        c.channel = s.channel;
        c.recordTime = s.time.recordTime;
        c.timestampMs = s.timestampMs;
        if (s.mediaType == MEDIA_VIDEO) {
            const auto& v = static_cast<const VideoSourceData&>(s);
            c.codec = v.codec;
            c.frameType = v.frameType;
            c.width = v.width;
            c.height = v.height;
        } else if (s.mediaType == MEDIA_AUDIO) {
            const auto& a = static_cast<const AudioSourceData&>(s);
            c.codec = a.codec;
            c.channels = a.channels;
            c.sampleRate = a.sampleRate;
            c.bitsPerCodedSample = a.bitsPerCodedSample;
        }
        if (s.size > 0) c.payload.assign(s.data, s.data + s.size);
        std::size_t index;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            index = m_samples.size();
            m_samples.push_back(std::move(c));
        }
        m_cv.notify_all();
        if (onSample) onSample(index);
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        return true;
    }

    const std::chrono::milliseconds m_waitLimit;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<CapturedSample> m_samples;
    int m_endOfStream = 0;
    std::size_t m_room = static_cast<std::size_t>(-1);
    std::function<void()> m_onRoom;
    int m_parkings = 0;
    std::atomic<int> m_roomCalls{0};
    std::atomic<int> m_refused{0};
};

}  // namespace telvan::testing
