// Helpers of the Kel tests: temporary files, a recording sink that copies what
// the reader delivers, and a job wired to a real Kel reader and that sink.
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
#include <thread>
#include <vector>

#include <unistd.h>

#include "ComponentFactory.h"
#include "KelMedraReader.h"
#include "MediaSourceData.h"
#include "MedraConverterImpl.h"

namespace telvan::testing {

using namespace telvan::application::medra;
using namespace std::chrono_literals;

inline std::string KelTempPath(const std::string& name) {
    const char* root = std::getenv("TMC_TEST_OUTPUT");
    std::filesystem::path dir = root ? std::filesystem::path(root) / "kel"
                                     : std::filesystem::temp_directory_path() / "tmc-kel";
    std::filesystem::create_directories(dir);
    return (dir / (std::to_string(::getpid()) + "_" + name)).string();
}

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
    // Room is what a test grants: unlimited unless LimitRoom was called. A
    // reader that finds none is parked here until Grant hands it more.
    bool WaitForRoom(std::function<void()> onRoom) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_samples.size() < m_room) {
            return true;
        }
        m_onRoom = std::move(onRoom);
        ++m_parkings;
        m_cv.notify_all();
        return false;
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
    bool WaitParked(int count, std::chrono::milliseconds limit = 10s) {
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
    std::chrono::milliseconds delay{0};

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
    bool WaitForEnd(std::chrono::milliseconds limit = 10s) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, limit, [&] { return m_endOfStream > 0; });
    }
    bool WaitForCount(std::size_t n, std::chrono::milliseconds limit = 10s) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, limit, [&] { return m_samples.size() >= n; });
    }

private:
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

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<CapturedSample> m_samples;
    int m_endOfStream = 0;
    std::size_t m_room = static_cast<std::size_t>(-1);
    std::function<void()> m_onRoom;
    int m_parkings = 0;
};

// Stands between the job and the real reader to create the unusual call
// orders: no sink, calls before Start, a stop before the first record.
class ProbeReader : public IMedraReader {
public:
    explicit ProbeReader(std::shared_ptr<KelMedraReader> inner) : inner(std::move(inner)) {}
    void Setup(const InputConfig& c, const EventTarget& t) override { inner->Setup(c, t); }
    void Start() override {
        if (stopFirst) inner->Stop();
        if (!holdStart) inner->Start();
    }
    void Stop() override { inner->Stop(); }
    void Pause() override { inner->Pause(); }
    void Resume() override { inner->Resume(); }
    void SetWriter(std::shared_ptr<IMedraWriter> w) override {
        inner->SetWriter(dropWriter ? nullptr : std::move(w));
    }
    std::shared_ptr<KelMedraReader> inner;
    bool dropWriter = false;
    bool holdStart = false;
    bool stopFirst = false;
};

class KelFactory : public IComponentFactory {
public:
    std::shared_ptr<IMedraReader> CreateReader(const InputConfig&,
                                               boost::asio::io_context& service) override {
        auto reader = std::make_shared<KelMedraReader>(service);
        std::lock_guard<std::mutex> lock(m_mutex);
        lastReader = reader;
        if (dropWriter || holdStart || stopFirst) {
            auto probe = std::make_shared<ProbeReader>(reader);
            probe->dropWriter = dropWriter;
            probe->holdStart = holdStart;
            probe->stopFirst = stopFirst;
            return probe;
        }
        return reader;
    }
    std::shared_ptr<IMedraWriter> CreateWriter(const OutputConfig&, boost::asio::io_context&) override {
        return writer;
    }
    std::shared_ptr<KelMedraReader> Reader() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return lastReader.lock();
    }

    std::shared_ptr<CaptureWriter> writer = std::make_shared<CaptureWriter>();
    bool dropWriter = false;
    bool holdStart = false;
    bool stopFirst = false;

private:
    std::mutex m_mutex;
    std::weak_ptr<KelMedraReader> lastReader;
};

// A job with a real Kel reader and the capture sink, and the events it relays.
class KelJob {
public:
    explicit KelJob(std::shared_ptr<KelFactory> f = std::make_shared<KelFactory>())
        : factory(std::move(f)), job(std::make_unique<MedraConverterImpl>(factory)) {}
    ~KelJob() { job.reset(); }

    void Run(const std::string& path) {
        job->Setup(InputConfig{path, INPUT_KEL}, OutputConfig{false, "/tmp", "kel.mkv", OUTPUT_MKV},
                   nullptr, [this](const std::string&, const ConverterEventInfo& info) {
                       {
                           std::lock_guard<std::mutex> lock(m_mutex);
                           m_events.push_back(info);
                       }
                       m_cv.notify_all();
                   });
        job->Start();
    }
    // Waits for an event of the type; a time-out fails the calling test.
    bool WaitForEvent(std::int32_t type, std::chrono::milliseconds limit = 10s) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, limit, [&] {
            for (const auto& e : m_events)
                if (e.eventType == type) return true;
            return false;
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
    CaptureWriter& Sink() { return *factory->writer; }

    std::shared_ptr<KelFactory> factory;
    std::unique_ptr<MedraConverterImpl> job;

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<ConverterEventInfo> m_events;
};

}  // namespace telvan::testing
