// Helpers of the Rvf tests: temporary files, a sink that copies what the reader
// delivers (and can make it wait for room), and a job wired to a real Rvf
// reader and that sink.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <unistd.h>

#include "ComponentFactory.h"
#include "MediaSourceData.h"
#include "MedraConverterImpl.h"
#include "RvfMedraReader.h"

namespace telvan::testing {

using namespace telvan::application::medra;
using namespace std::chrono_literals;

inline std::string RvfTempPath(const std::string& name) {
    const char* root = std::getenv("TMC_TEST_OUTPUT");
    std::filesystem::path dir = root ? std::filesystem::path(root) / "rvf"
                                     : std::filesystem::temp_directory_path() / "tmc-rvf";
    std::filesystem::create_directories(dir);
    return (dir / (std::to_string(::getpid()) + "_" + name)).string();
}

struct RvfSample {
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
    std::vector<std::uint8_t> payload;
};

class RvfCaptureWriter : public IMedraWriter {
public:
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
    void Setup(const OutputConfig&, const EventTarget&) override {}
    void Start() override {}
    void Stop() override {}
    void Pause() override {}
    void Resume() override {}
    // Every `refuseEvery`-th call has no room: the wait is answered later on
    // the shared service, as the writer does once its queue drains.
    bool WaitForRoom(std::function<void()> onRoom) override {
        const int n = ++m_roomCalls;
        if (refuseEvery > 0 && n % refuseEvery == 0 && service != nullptr) {
            ++m_refused;
            boost::asio::post(*service, std::move(onRoom));
            return false;
        }
        return true;
    }
    bool WriteEndOfStreamAfterFailure(const ConverterEventInfo&) override { return false; }

    std::function<void(std::size_t)> onSample;  // inside each delivery, with its index
    int refuseEvery = 0;
    boost::asio::io_context* service = nullptr;

    std::vector<RvfSample> Samples() {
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
    bool WaitForEnd(std::chrono::milliseconds limit = 20s) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, limit, [&] { return m_endOfStream > 0; });
    }

private:
    bool Take(const telvan::media::MediaSourceData& s) {
        using namespace telvan::media;
        RvfSample c;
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
        return true;
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<RvfSample> m_samples;
    int m_endOfStream = 0;
    std::atomic<int> m_roomCalls{0};
    std::atomic<int> m_refused{0};
};

class RvfFactory : public IComponentFactory {
public:
    std::shared_ptr<IMedraReader> CreateReader(const InputConfig&,
                                               boost::asio::io_context& service) override {
        auto reader = std::make_shared<RvfMedraReader>(service);
        writer->service = &service;
        if (stopFirst) reader->Stop();  // the first read's completion finds the flag
        std::lock_guard<std::mutex> lock(m_mutex);
        lastReader = reader;
        return reader;
    }
    std::shared_ptr<IMedraWriter> CreateWriter(const OutputConfig&, boost::asio::io_context&) override {
        return writer;
    }
    std::shared_ptr<RvfMedraReader> Reader() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return lastReader.lock();
    }

    std::shared_ptr<RvfCaptureWriter> writer = std::make_shared<RvfCaptureWriter>();
    bool stopFirst = false;

private:
    std::mutex m_mutex;
    std::weak_ptr<RvfMedraReader> lastReader;
};

// A job with a real Rvf reader and the capture sink, and the events it relays.
class RvfJob {
public:
    explicit RvfJob(std::shared_ptr<RvfFactory> f = std::make_shared<RvfFactory>())
        : factory(std::move(f)), job(std::make_unique<MedraConverterImpl>(factory)) {}
    ~RvfJob() { job.reset(); }

    void Run(const std::string& path, std::int32_t inputType) {
        job->Setup(InputConfig{path, inputType}, OutputConfig{false, "/tmp", "rvf.mkv", OUTPUT_MKV},
                   nullptr, [this](const std::string&, const ConverterEventInfo& info) {
                       {
                           std::lock_guard<std::mutex> lock(m_mutex);
                           m_events.push_back(info);
                       }
                       m_cv.notify_all();
                   });
        job->Start();
    }
    bool WaitForEvent(std::int32_t type, std::chrono::milliseconds limit = 20s) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, limit, [&] {
            for (const auto& e : m_events)
                if (e.eventType == type) return true;
            return false;
        });
    }
    // Waits for the n-th event of the type (1-based).
    bool WaitForEvents(std::int32_t type, std::size_t n, std::chrono::milliseconds limit = 20s) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, limit, [&] {
            std::size_t seen = 0;
            for (const auto& e : m_events)
                if (e.eventType == type) ++seen;
            return seen >= n;
        });
    }
    std::vector<ConverterEventInfo> Events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    std::vector<ConverterEventInfo> EventsOf(std::int32_t type) {
        std::vector<ConverterEventInfo> out;
        for (auto& e : Events())
            if (e.eventType == type) out.push_back(e);
        return out;
    }
    RvfCaptureWriter& Sink() { return *factory->writer; }

    std::shared_ptr<RvfFactory> factory;
    std::unique_ptr<MedraConverterImpl> job;

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<ConverterEventInfo> m_events;
};

}  // namespace telvan::testing
