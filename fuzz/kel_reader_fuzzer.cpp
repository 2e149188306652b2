// The Kel reader fed arbitrary bytes through a file, with a job whose writer
// records what arrives. Every input must end (end of stream, a refusal or a
// read failure) within the time limit; a reader that never ends is a finding.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include <unistd.h>

#include "ComponentFactory.h"
#include "KelMedraReader.h"
#include "MediaSourceData.h"
#include "MedraConverterImpl.h"

using namespace telvan::application::medra;

namespace {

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
    bool WaitForRoom(std::function<void()>) override { return true; }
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
};

class Factory : public IComponentFactory {
public:
    explicit Factory(Outcome& outcome) : m_sink(std::make_shared<RecordingSink>(outcome)) {}
    std::shared_ptr<IMedraReader> CreateReader(const InputConfig&,
                                               boost::asio::io_context& service) override {
        return std::make_shared<KelMedraReader>(service);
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
                ("tmc-kel-fuzz-" + std::to_string(::getpid()) + ".kel"))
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
    Harness& h = GetHarness();
    {
        std::ofstream file(h.path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    h.outcome.Reset();
    h.job->Setup(InputConfig{h.path, INPUT_KEL}, OutputConfig{false, "/tmp", "f.mkv", OUTPUT_MKV},
                 nullptr, [&h](const std::string&, const ConverterEventInfo& info) {
                     if (info.eventType == EVENT_READ_FAILED ||
                         info.eventType == EVENT_ENCRYPTION_NOT_SUPPORT ||
                         info.eventType == EVENT_PRIVACY_MASK_NOT_SUPPORT) {
                         h.outcome.Done();
                     }
                 });
    h.job->Start();
    if (!h.outcome.Wait(std::chrono::seconds(10))) {
        std::fprintf(stderr, "the Kel reader did not finish within 10 s\n");
        std::abort();
    }
    // Release the reader before the next input; its last completion may still
    // be returning on a pool thread, which holds its own reference.
    h.job->Close();
    return 0;
}
