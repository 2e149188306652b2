// Helpers of the Kel tests: temporary files and a job wired to a real Kel
// reader and the capture sink.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "CaptureWriter.h"
#include "EventLog.h"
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
    // Waits for an event of the type. False as soon as the run has ended
    // without it, so a wrong ending fails the calling test at once.
    bool WaitForEvent(std::int32_t type, std::chrono::milliseconds limit = 10s) {
        std::unique_lock<std::mutex> lock(m_mutex);
        bool ended = false;
        m_cv.wait_for(lock, limit, [&] {
            ended = false;
            for (const auto& e : m_events) {
                if (e.eventType == type) return true;
                ended = ended || EventLog::EndsRun(e.eventType);
            }
            return ended;
        });
        for (const auto& e : m_events)
            if (e.eventType == type) return true;
        return false;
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
