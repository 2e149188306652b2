// Kel conversions with the real writer, where the writer's queue fills up: a
// reader facing a full queue parks its read chain instead of holding one of
// the shared pool's threads, and a conversion replaced or closed while parked
// is stopped at once and never holds anything up.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EventLog.h"
#include "FFMpegFileWriter.h"
#include "KelMedraReader.h"
#include "KelTestFiles.h"
#include "KelWriter.h"
#include "MedraConverterImpl.h"
#include "TestEncoder.h"

using namespace telvan::application::medra;
using namespace telvan::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kRecordTime = 1451703845;  // 2016-01-02 03:04:05

// The real writer, except that a held one pauses where it would start, so its
// queue fills up and stays full. Tells when the reader has found no room.
class HeldWriter final : public IMedraWriter {
public:
    // A held writer is paused before any sample can reach it, and the pause
    // has been taken by its thread when this returns.
    HeldWriter(std::shared_ptr<FFMpegFileWriter> inner, bool held)
        : m_inner(std::move(inner)), m_held(held) {
        if (m_held) {
            m_inner->Pause();
            const auto until = std::chrono::steady_clock::now() + 20s;
            while (m_inner->State() != CMD_PAUSE && std::chrono::steady_clock::now() < until) {
                std::this_thread::yield();
            }
        }
    }

    bool WriteVideo(const telvan::media::MediaSourceData& s) override { return m_inner->WriteVideo(s); }
    bool WriteAudio(const telvan::media::MediaSourceData& s) override { return m_inner->WriteAudio(s); }
    bool WriteMetaData(const telvan::media::MediaSourceData& s) override { return m_inner->WriteMetaData(s); }
    bool WriteSubTitle(const telvan::media::MediaSourceData& s) override { return m_inner->WriteSubTitle(s); }
    bool WriteEndOfStream() override { return m_inner->WriteEndOfStream(); }
    bool WriteEndOfStreamUnlessEmpty(const ConverterEventInfo& e) override {
        return m_inner->WriteEndOfStreamUnlessEmpty(e);
    }
    bool WriteEndOfStreamAfterFailure(const ConverterEventInfo& f) override {
        return m_inner->WriteEndOfStreamAfterFailure(f);
    }
    bool WaitForRoom(std::function<void()> onRoom) override {
        if (m_inner->WaitForRoom(std::move(onRoom))) {
            return true;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_parked = true;
        }
        m_cv.notify_all();
        return false;
    }
    void Setup(const OutputConfig& c, const EventTarget& t) override { m_inner->Setup(c, t); }
    void Start() override {
        if (!m_held) {
            m_inner->Start();
        }
    }
    void Stop() override { m_inner->Stop(); }
    void Pause() override { m_inner->Pause(); }
    void Resume() override { m_inner->Resume(); }

    bool WaitParked(std::chrono::milliseconds limit = 30s) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, limit, [&] { return m_parked; });
    }
    FFMpegFileWriter& Inner() { return *m_inner; }

private:
    std::shared_ptr<FFMpegFileWriter> m_inner;
    bool m_held;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_parked = false;
};

class PoolFactory : public IComponentFactory {
public:
    std::shared_ptr<IMedraReader> CreateReader(const InputConfig&,
                                               boost::asio::io_context& service) override {
        auto reader = std::make_shared<KelMedraReader>(service);
        std::lock_guard<std::mutex> lock(m_mutex);
        readers.push_back(reader);
        return reader;
    }
    std::shared_ptr<IMedraWriter> CreateWriter(const OutputConfig&,
                                               boost::asio::io_context& service) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool held = holdNext;
        holdNext = false;
        auto writer = std::make_shared<HeldWriter>(std::make_shared<FFMpegFileWriter>(service), held);
        writers.push_back(writer);
        return writer;
    }
    std::shared_ptr<HeldWriter> Writer(std::size_t i) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return i < writers.size() ? writers[i].lock() : nullptr;
    }
    std::weak_ptr<KelMedraReader> ReaderRef(std::size_t i) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return readers[i];
    }

    bool holdNext = false;  // the next writer made is held

private:
    std::mutex m_mutex;
    std::vector<std::weak_ptr<KelMedraReader>> readers;
    std::vector<std::weak_ptr<HeldWriter>> writers;
};

fs::path OutputDir(const std::string& name) {
    const fs::path dir = fs::path(KelTempPath("pool")).parent_path() /
                         (std::to_string(::getpid()) + "-pool-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// More records than the writer's queue holds (300), in real frames so that the
// conversion that is not held makes real files.
const std::string& Recording() {
    static const std::string path = [] {
        VideoSpec v;
        v.width = 160;
        v.height = 120;
        v.frames = 360;
        v.gop = 25;
        auto rec = MakeKelRecording(v, nullptr, kRecordTime);
        const std::string p = KelTempPath("pool_input.kel");
        rec.writer.WriteFile(p);
        return p;
    }();
    return path;
}

}  // namespace

namespace {

// A job with its events, set up for the shared recording.
struct Conversion {
    std::unique_ptr<MedraConverterImpl> job;
    EventLog events;  // outlives nothing: the job is reset before it goes
    fs::path dir;

    Conversion(std::shared_ptr<PoolFactory> factory, const std::string& name)
        : job(std::make_unique<MedraConverterImpl>(std::move(factory))), dir(OutputDir(name)) {}
    ~Conversion() { job.reset(); }

    void Setup(const std::string& input, const std::string& fileName = "front.mkv") {
        job->Setup(InputConfig{input, INPUT_KEL}, OutputConfig{false, dir.string(), fileName, OUTPUT_MKV},
                   nullptr, events.Callback());
    }
};

// Waits, within a bound, for a released reader to be gone (its chain ended).
bool Released(const std::weak_ptr<KelMedraReader>& reader) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!reader.expired()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

// Four paused conversions whose queues are full hold no pool thread: a fifth
// conversion in the same process still runs to its end and its events arrive.
TEST(KelPool, FourPausedConversionsWithFullQueuesLeaveThePoolToAFifth) {
    auto factory = std::make_shared<PoolFactory>();
    std::vector<std::unique_ptr<Conversion>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<Conversion>(factory, "held" + std::to_string(i)));
        factory->holdNext = true;
        held.back()->Setup(Recording());
        held.back()->job->Start();
        auto writer = factory->Writer(static_cast<std::size_t>(i));
        ASSERT_NE(writer, nullptr);
        ASSERT_TRUE(writer->WaitParked()) << "conversion " << i << " never filled its queue";
        held.back()->job->Pause();
    }
    Conversion fifth(factory, "fifth");
    fifth.Setup(Recording());
    fifth.job->Start();
    ASSERT_TRUE(fifth.events.WaitForEndWith(EVENT_COMPLETE, 60s)) << fifth.events.Describe();
    fifth.job->Wait();
    bool opened = false;
    for (const auto& e : fifth.events.Events()) opened = opened || e.eventType == EVENT_FILE_OPENED;
    EXPECT_TRUE(opened);
    for (auto& c : held) {
        EXPECT_TRUE(c->events.Events().empty() || c->events.Events().back().eventType != EVENT_COMPLETE);
    }
    held.clear();  // destroying parked conversions returns
}

// The steps after a paused conversion with a full queue is replaced by Setup.
enum class Then { Start, Close, Destroy };

struct ReplaceCase {
    const char* name;
    Then then;
};

class KelReplaceParked : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(KelReplaceParked, StopsTheOldConversionAndNothingHangs) {
    auto factory = std::make_shared<PoolFactory>();
    auto c = std::make_unique<Conversion>(factory, GetParam().name);
    factory->holdNext = true;
    c->Setup(Recording());
    c->job->Start();
    auto oldWriter = factory->Writer(0);
    ASSERT_NE(oldWriter, nullptr);
    ASSERT_TRUE(oldWriter->WaitParked());
    c->job->Pause();
    const auto oldReader = factory->ReaderRef(0);

    c->Setup(Recording(), "next.mkv");
    EXPECT_TRUE(oldWriter->Inner().IsClosed()) << "Setup stops the writer it replaces";
    oldWriter.reset();

    switch (GetParam().then) {
        case Then::Start: {
            c->job->Start();
            ASSERT_TRUE(c->events.WaitForEndWith(EVENT_COMPLETE, 60s)) << c->events.Describe();
            c->job->Wait();
            for (const auto& e : c->events.Events()) {
                ASSERT_NE(e.eventType, EVENT_READ_FAILED) << e.message;
                ASSERT_NE(e.eventType, EVENT_WRITE_FAILED) << e.message;
                if (e.eventType == EVENT_FILE_OPENED) {
                    EXPECT_NE(fs::path(e.filePath).filename().string().find("next_"), std::string::npos)
                        << e.filePath << " is not a file of the new run";
                }
            }
            break;
        }
        case Then::Close:
            c->job->Close();
            break;
        case Then::Destroy:
            c.reset();
            break;
    }
    EXPECT_TRUE(Released(oldReader)) << "the old read chain ended";
    c.reset();
}

INSTANTIATE_TEST_SUITE_P(Kel, KelReplaceParked,
                         ::testing::Values(ReplaceCase{"start", Then::Start},
                                           ReplaceCase{"close", Then::Close},
                                           ReplaceCase{"destroy", Then::Destroy}),
                         [](const auto& info) { return std::string(info.param.name); });
