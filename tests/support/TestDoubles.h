// Recording stand-ins for readers and writers, and a factory that makes them,
// so the job can be driven without any file.
#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "ComponentFactory.h"
#include "IMedraConveterCallback.h"
#include "MediaSourceData.h"

namespace telvan::testing {

using namespace telvan::application::medra;

// Calls seen by every double of one factory, in order ("reader1.Start", ...).
class CallLog {
public:
    void Add(std::string entry) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(std::move(entry));
    }
    std::vector<std::string> Entries() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    void Reset() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

class RecordingReader : public IMedraReader, public IMedraConveterCallback {
public:
    RecordingReader(boost::asio::io_context& service, std::shared_ptr<CallLog> log,
                    std::string name)
        : IMedraConveterCallback(service), m_log(std::move(log)), m_name(std::move(name)) {}

    void Setup(const InputConfig& config, const EventTarget& target) override {
        m_config = config;
        m_target = target;
        m_log->Add(m_name + ".Setup");
    }
    void Start() override { m_log->Add(m_name + ".Start"); }
    void Stop() override { m_log->Add(m_name + ".Stop"); }
    void Pause() override { m_log->Add(m_name + ".Pause"); }
    void Resume() override { m_log->Add(m_name + ".Resume"); }
    void SetWriter(std::shared_ptr<IMedraWriter> writer) override {
        m_writer = std::move(writer);
        m_log->Add(m_name + ".SetWriter");
    }
    // Kept, not logged: the order of the other calls is what the job tests check.
    void SetRange(const RangeBound& from, const RangeBound& to) override {
        m_rangeFrom = from;
        m_rangeTo = to;
    }

    // Posts an event on this reader's strand, as a real reader would.
    void Raise(const ConverterEventInfo& info) { PostEvent(m_strand, m_target, info); }
    void Raise(std::int32_t code) { Raise(ConverterEventInfo(code)); }
    // Returns once every event this double raised before has been relayed (or
    // dropped): its strand runs them in order.
    void Flush() {
        std::promise<void> done;
        auto ran = done.get_future();
        boost::asio::post(m_strand, [&done] { done.set_value(); });
        ran.wait();
    }

    const std::string& Name() const { return m_name; }
    InputConfig m_config;
    EventTarget m_target;
    std::shared_ptr<IMedraWriter> m_writer;
    RangeBound m_rangeFrom;
    RangeBound m_rangeTo;

private:
    std::shared_ptr<CallLog> m_log;
    std::string m_name;
};

class RecordingWriter : public IMedraWriter, public IMedraConveterCallback {
public:
    RecordingWriter(boost::asio::io_context& service, std::shared_ptr<CallLog> log,
                    std::string name)
        : IMedraConveterCallback(service), m_log(std::move(log)), m_name(std::move(name)) {}

    bool WriteVideo(const telvan::media::MediaSourceData&) override { return true; }
    bool WriteAudio(const telvan::media::MediaSourceData&) override { return true; }
    bool WriteMetaData(const telvan::media::MediaSourceData&) override { return true; }
    bool WriteSubTitle(const telvan::media::MediaSourceData&) override { return true; }
    bool WriteEndOfStream() override { return true; }
    bool WriteEndOfStreamUnlessEmpty(const ConverterEventInfo&) override { return true; }
    bool WaitForRoom(std::function<void()>) override { return true; }
    bool WriteEndOfStreamAfterFailure(const ConverterEventInfo& failure) override {
        m_log->Add(m_name + ".EndAfterFailure");
        Raise(failure);
        return true;
    }

    void Setup(const OutputConfig& config, const EventTarget& target) override {
        m_config = config;
        m_target = target;
        m_log->Add(m_name + ".Setup");
    }
    void Start() override { m_log->Add(m_name + ".Start"); }
    void Stop() override { m_log->Add(m_name + ".Stop"); }
    void Pause() override { m_log->Add(m_name + ".Pause"); }
    void Resume() override { m_log->Add(m_name + ".Resume"); }

    void Raise(const ConverterEventInfo& info) { PostEvent(m_strand, m_target, info); }
    void Raise(std::int32_t code) { Raise(ConverterEventInfo(code)); }
    // Returns once every event this double raised before has been relayed (or
    // dropped): its strand runs them in order.
    void Flush() {
        std::promise<void> done;
        auto ran = done.get_future();
        boost::asio::post(m_strand, [&done] { done.set_value(); });
        ran.wait();
    }

    OutputConfig m_config;
    EventTarget m_target;

private:
    std::shared_ptr<CallLog> m_log;
    std::string m_name;
};

// A writer that finishes the moment it is handed the end marker: it posts
// EVENT_COMPLETE from inside WriteEndOfStream, on the reader's own thread, as
// a writer with nothing queued could. A reader whose end of input could reach
// the caller after the completion is caught every run, not once in a while.
class CompletingWriter : public IMedraWriter, public IMedraConveterCallback {
public:
    explicit CompletingWriter(boost::asio::io_context& service) : IMedraConveterCallback(service) {}

    bool WriteVideo(const telvan::media::MediaSourceData& s) override { return Take(s); }
    bool WriteAudio(const telvan::media::MediaSourceData& s) override { return Take(s); }
    bool WriteMetaData(const telvan::media::MediaSourceData& s) override { return Take(s); }
    bool WriteSubTitle(const telvan::media::MediaSourceData& s) override { return Take(s); }
    bool WriteEndOfStream() override {
        ++m_endMarkers;
        PostEvent(m_strand, m_target, ConverterEventInfo(EVENT_COMPLETE));
        return true;
    }
    bool WriteEndOfStreamUnlessEmpty(const ConverterEventInfo&) override { return WriteEndOfStream(); }
    bool WaitForRoom(std::function<void()>) override { return true; }
    bool WriteEndOfStreamAfterFailure(const ConverterEventInfo& failure) override {
        ++m_endMarkers;
        PostEvent(m_strand, m_target, failure);
        return true;
    }
    // The job sets the writer up before it starts the reader.
    void Setup(const OutputConfig&, const EventTarget& target) override { m_target = target; }
    void Start() override {}
    void Stop() override {}
    void Pause() override {}
    void Resume() override {}

    int Samples() const { return m_samples.load(); }
    int EndMarkers() const { return m_endMarkers.load(); }

private:
    bool Take(const telvan::media::MediaSourceData& s) {
        // A description record hands its codec context over to the writer
        // that takes it; this one has no use for it.
        if (s.codecContext != nullptr) {
            AVCodecContext* context = s.codecContext;
            avcodec_free_context(&context);
        }
        ++m_samples;
        return true;
    }
    EventTarget m_target;
    std::atomic<int> m_samples{0};
    std::atomic<int> m_endMarkers{0};
};

// Makes numbered doubles ("reader1", "writer1", ...) and remembers the latest
// weakly: a double must not outlive the shared service its strand runs on.
class RecordingFactory : public IComponentFactory {
public:
    explicit RecordingFactory(bool makeReaders = true, bool makeWriters = true)
        : m_makeReaders(makeReaders), m_makeWriters(makeWriters) {}

    std::shared_ptr<IMedraReader> CreateReader(const InputConfig& config,
                                               boost::asio::io_context& service) override {
        if (!m_makeReaders) {
            return nullptr;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        lastInputType = config.inputType;
        auto reader = std::make_shared<RecordingReader>(
            service, log, "reader" + std::to_string(++readersMade));
        lastReader = reader;
        return reader;
    }

    std::shared_ptr<IMedraWriter> CreateWriter(const OutputConfig&,
                                               boost::asio::io_context& service) override {
        if (!m_makeWriters) {
            return nullptr;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        auto writer = std::make_shared<RecordingWriter>(
            service, log, "writer" + std::to_string(++writersMade));
        lastWriter = writer;
        return writer;
    }

    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    std::atomic<int> readersMade{0};
    std::atomic<int> writersMade{0};
    std::int32_t lastInputType = -100;
    std::shared_ptr<RecordingReader> Reader() const { return lastReader.lock(); }
    std::shared_ptr<RecordingWriter> Writer() const { return lastWriter.lock(); }
    std::weak_ptr<RecordingReader> lastReader;
    std::weak_ptr<RecordingWriter> lastWriter;

private:
    std::mutex m_mutex;
    bool m_makeReaders;
    bool m_makeWriters;
};

}  // namespace telvan::testing
