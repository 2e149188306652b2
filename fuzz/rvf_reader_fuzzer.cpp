// The Rvf reader fed arbitrary bytes through a file, with a job whose writer
// records what arrives. The first byte picks the layout (bit 0: NVR) and
// whether the writer is short of room (bit 1); the rest is the file. Every
// input must end (end of stream or a read failure) within the time limit; a
// reader that never ends is a finding.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <atomic>
#include <functional>
#include <mutex>

#include <boost/asio/post.hpp>
#include <string>

#include <unistd.h>

#include "ComponentFactory.h"
#include "RvfMedraReader.h"
#include "MediaSourceData.h"
#include "MedraConverterImpl.h"

using namespace telvan::application::medra;

namespace {

std::atomic<bool> g_shortOfRoom{false};

class Outcome {
public:
    void Reset() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = false;
    }
    void Done() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
    }
    bool Wait(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, limit, [&] { return m_done; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
};

class RecordingSink : public IMedraWriter {
public:
    explicit RecordingSink(Outcome& outcome) : m_outcome(outcome) {}
    bool WriteVideo(const telvan::media::MediaSourceData& s) override { return Touch(s); }
    bool WriteAudio(const telvan::media::MediaSourceData& s) override { return Touch(s); }
    bool WriteMetaData(const telvan::media::MediaSourceData& s) override { return Touch(s); }
    bool WriteSubTitle(const telvan::media::MediaSourceData& s) override { return Touch(s); }
    bool WriteEndOfStream() override {
        m_outcome.Done();
        return true;
    }
    void Setup(const OutputConfig&, const EventTarget&) override {}
    void Start() override {}
    void Stop() override {}
    void Pause() override {}
    void Resume() override {}
    // Short of room: every other delivery waits, and is called back on the
    // shared service as the writer does once its queue drains.
    bool WaitForRoom(std::function<void()> onRoom) override {
        if (g_shortOfRoom.load() && service != nullptr && (++m_waits % 2) == 0) {
            boost::asio::post(*service, std::move(onRoom));
            return false;
        }
        return true;
    }
    boost::asio::io_context* service = nullptr;
    // Not taken: the reader posts its failure itself.
    bool WriteEndOfStreamAfterFailure(const ConverterEventInfo&) override { return false; }

private:
    // Reads every payload byte, so a payload that is not what it claims shows up.
    bool Touch(const telvan::media::MediaSourceData& s) {
        std::uint32_t sum = 0;
        for (std::int32_t i = 0; i < s.size; ++i) sum += s.data[i];
        m_checksum += sum;
        return true;
    }
    Outcome& m_outcome;
    std::uint32_t m_checksum = 0;
    std::atomic<unsigned> m_waits{0};
};

class Factory : public IComponentFactory {
public:
    explicit Factory(Outcome& outcome) : m_sink(std::make_shared<RecordingSink>(outcome)) {}
    std::shared_ptr<IMedraReader> CreateReader(const InputConfig&,
                                               boost::asio::io_context& service) override {
        m_sink->service = &service;
        return std::make_shared<RvfMedraReader>(service);
    }
    std::shared_ptr<IMedraWriter> CreateWriter(const OutputConfig&, boost::asio::io_context&) override {
        return m_sink;
    }

private:
    std::shared_ptr<RecordingSink> m_sink;
};

struct Harness {
    Outcome outcome;
    std::unique_ptr<MedraConverterImpl> job;
    std::string path;
    Harness() {
        job = std::make_unique<MedraConverterImpl>(std::make_shared<Factory>(outcome));
        path = (std::filesystem::temp_directory_path() /
                ("tmc-rvf-fuzz-" + std::to_string(::getpid()) + ".rvf"))
                   .string();
    }
};

Harness& GetHarness() {
    // Lives for the whole run: one job, one shared service.
    static Harness* harness = new Harness();
    return *harness;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    Harness& h = GetHarness();
    const std::int32_t inputType = (data[0] & 1) != 0 ? INPUT_VK_NVR : INPUT_RVF_DVR;
    g_shortOfRoom = (data[0] & 2) != 0;
    {
        std::ofstream file(h.path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    h.outcome.Reset();
    h.job->Setup(InputConfig{h.path, inputType}, OutputConfig{false, "/tmp", "f.mkv", OUTPUT_MKV},
                 nullptr, [&h](const std::string&, const ConverterEventInfo& info) {
                     if (info.eventType == EVENT_READ_FAILED) {
                         h.outcome.Done();
                     }
                 });
    h.job->Start();
    if (!h.outcome.Wait(std::chrono::seconds(10))) {
        std::fprintf(stderr, "the Rvf reader did not finish within 10 s\n");
        std::abort();
    }
    // Release the reader before the next input; its last completion may still
    // be returning on a pool thread, which holds its own reference.
    h.job->Close();
    return 0;
}
