// What the reader fuzzers share: a job whose writer reads every payload byte
// it receives, fed one input at a time through a file. Every input must end
// (end of stream or an event the fuzzer names) within the time limit; a reader
// that never ends is a finding.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/post.hpp>
#include <unistd.h>

#include "ComponentFactory.h"
#include "MediaSourceData.h"
#include "MedraConverterImpl.h"

namespace telvan::fuzzing {

using namespace telvan::application::medra;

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

class RecordingSink final : public IMedraWriter {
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
        if (shortOfRoom.load() && service != nullptr && (++m_waits % 2) == 0) {
            boost::asio::post(*service, std::move(onRoom));
            return false;
        }
        return true;
    }
    // Not taken: the reader posts its failure itself.
    bool WriteEndOfStreamAfterFailure(const ConverterEventInfo&) override { return false; }
    // The end of input in every case: whether it wrote anything is the
    // writer's business, not the fuzzed reader's.
    bool WriteEndOfStreamUnlessEmpty(const ConverterEventInfo&) override { return WriteEndOfStream(); }

    std::atomic<bool> shortOfRoom{false};
    boost::asio::io_context* service = nullptr;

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

template <class Reader>
class ReaderFactory final : public IComponentFactory {
public:
    explicit ReaderFactory(std::shared_ptr<RecordingSink> sink) : m_sink(std::move(sink)) {}
    std::shared_ptr<IMedraReader> CreateReader(const InputConfig&,
                                               boost::asio::io_context& service) override {
        m_sink->service = &service;
        return std::make_shared<Reader>(service);
    }
    std::shared_ptr<IMedraWriter> CreateWriter(const OutputConfig&, boost::asio::io_context&) override {
        return m_sink;
    }

private:
    std::shared_ptr<RecordingSink> m_sink;
};

// One job and one shared service for the whole run, as the fuzzer calls in.
template <class Reader>
class ReaderFuzzHarness {
public:
    // `name` names the reader in messages ("Kel"), `extension` the input file.
    ReaderFuzzHarness(const std::string& name, const std::string& extension)
        : m_name(name),
          m_sink(std::make_shared<RecordingSink>(m_outcome)),
          m_job(std::make_unique<MedraConverterImpl>(std::make_shared<ReaderFactory<Reader>>(m_sink))),
          m_path((std::filesystem::temp_directory_path() /
                  ("tmc-" + extension + "-fuzz-" + std::to_string(::getpid()) + "." + extension))
                     .string()) {}

    // Converts `data` as a file of `inputType`; `ends` says which events end
    // the input besides the end of stream. Aborts when it does not end in time.
    void Run(const std::uint8_t* data, std::size_t size, std::int32_t inputType, bool shortOfRoom,
             std::function<bool(std::int32_t)> ends) {
        m_sink->shortOfRoom = shortOfRoom;
        {
            std::ofstream file(m_path, std::ios::binary | std::ios::trunc);
            file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        }
        m_outcome.Reset();
        m_job->Setup(InputConfig{m_path, inputType}, OutputConfig{false, "/tmp", "f.mkv", OUTPUT_MKV},
                     nullptr, [this, ends](const std::string&, const ConverterEventInfo& info) {
                         if (ends(info.eventType)) m_outcome.Done();
                     });
        m_job->Start();
        if (!m_outcome.Wait(std::chrono::seconds(10))) {
            std::fprintf(stderr, "the %s reader did not finish within 10 s\n", m_name.c_str());
            std::abort();
        }
        // Release the reader before the next input; its last completion may
        // still be returning on a pool thread, which holds its own reference.
        m_job->Close();
    }

private:
    std::string m_name;
    Outcome m_outcome;
    std::shared_ptr<RecordingSink> m_sink;
    std::unique_ptr<MedraConverterImpl> m_job;
    std::string m_path;
};

}  // namespace telvan::fuzzing
