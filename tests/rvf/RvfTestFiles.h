// Helpers of the Rvf tests: temporary files and a job wired to a real Rvf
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

    std::shared_ptr<CaptureWriter> writer = std::make_shared<CaptureWriter>(20s);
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
    // Waits for an event of the type. False as soon as the run has ended
    // without it, so a wrong ending fails the calling test at once.
    bool WaitForEvent(std::int32_t type, std::chrono::milliseconds limit = 20s) {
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
    CaptureWriter& Sink() { return *factory->writer; }

    std::shared_ptr<RvfFactory> factory;
    std::unique_ptr<MedraConverterImpl> job;

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<ConverterEventInfo> m_events;
};

}  // namespace telvan::testing
