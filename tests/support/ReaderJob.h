// What the reader tests of every recorder format share: temporary input files,
// a factory that makes the real reader of the format and hands it the capture
// sink, and a job wired to them with the events it relays.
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
#include "ComponentFactory.h"
#include "EventLog.h"
#include "MedraConverterImpl.h"

namespace telvan::testing {

// A file of this process for a test area: under $TMC_TEST_OUTPUT/AREA when
// set, else under the system's temporary folder.
inline std::string TestTempPath(const std::string& area, const std::string& name) {
    const char* root = std::getenv("TMC_TEST_OUTPUT");
    std::filesystem::path dir = root ? std::filesystem::path(root) / area
                                     : std::filesystem::temp_directory_path() / ("tmc-" + area);
    std::filesystem::create_directories(dir);
    return (dir / (std::to_string(::getpid()) + "_" + name)).string();
}

// Hands every job the capture sink, and keeps the reader it made last.
template <class Reader>
class ReaderFactory : public application::medra::IComponentFactory {
public:
    explicit ReaderFactory(std::shared_ptr<CaptureWriter> sink) : writer(std::move(sink)) {}
    std::shared_ptr<application::medra::IMedraWriter> CreateWriter(const application::medra::OutputConfig&,
                                                                   boost::asio::io_context&) override {
        return writer;
    }
    std::shared_ptr<Reader> LastReader() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastReader.lock();
    }

    std::shared_ptr<CaptureWriter> writer;

protected:
    void Remember(const std::shared_ptr<Reader>& reader) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastReader = reader;
    }

private:
    std::mutex m_mutex;
    std::weak_ptr<Reader> m_lastReader;
};

// A job with a factory's reader and the capture sink, and the events it relays.
template <class Factory>
class ReaderJob {
public:
    explicit ReaderJob(std::shared_ptr<Factory> f = std::make_shared<Factory>())
        : factory(std::move(f)), job(std::make_unique<application::medra::MedraConverterImpl>(factory)) {}
    ~ReaderJob() { job.reset(); }

    void Run(const std::string& path, std::int32_t inputType, const std::string& outputName) {
        using namespace application::medra;
        job->Setup(InputConfig{path, inputType}, OutputConfig{false, "/tmp", outputName, OUTPUT_MKV}, nullptr,
                   [this](const std::string&, const ConverterEventInfo& info) {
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
    bool WaitForEvent(std::int32_t type, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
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
    bool WaitForEvents(std::int32_t type, std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, limit, [&] {
            std::size_t seen = 0;
            for (const auto& e : m_events)
                if (e.eventType == type) ++seen;
            return seen >= n;
        });
    }
    std::vector<application::medra::ConverterEventInfo> Events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    std::vector<application::medra::ConverterEventInfo> EventsOf(std::int32_t type) {
        std::vector<application::medra::ConverterEventInfo> out;
        for (auto& e : Events())
            if (e.eventType == type) out.push_back(e);
        return out;
    }
    CaptureWriter& Sink() { return *factory->writer; }

    std::shared_ptr<Factory> factory;
    std::unique_ptr<application::medra::MedraConverterImpl> job;

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<application::medra::ConverterEventInfo> m_events;
};

}  // namespace telvan::testing
