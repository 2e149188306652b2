/*
 * Tests for the conversion job, driven through a recording factory whose readers and writers log
 * each call (such as "reader1.Setup" or "writer1.Stop") and raise events on demand. An EventSink
 * stands in for the caller's callback, collecting relayed events and letting a test block until a
 * count has arrived. The tests check the order in which Start wires reader and writer, how Start,
 * Pause, Close and Wait behave in each state, which event codes end a run, and that delivery is
 * serialized and keeps the order events were raised in. They also check that a Setup or Start
 * replacing a run stops the old reader and writer once and drops their late events. Most tests
 * must Setup before Start, and the sink must outlive the job, since the job's destructor waits for
 * deliveries still under way.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <set>
#include <memory>
#include <thread>

#include "MedraConverterImpl.h"
#include "TestDoubles.h"

using namespace telvan::application::medra;
using telvan::testing::RecordingFactory;
using namespace std::chrono_literals;

namespace {

// Collects the events a job relays and lets a test wait for them.
class EventSink {
public:
    // The lambda captures this, so every job given this callback must be destroyed before the
    // sink.
    EventCallback Callback() {
        return [this](const std::string& id, const ConverterEventInfo& info) {
            // m_inside counts deliveries running right now; the 200 microsecond sleep keeps each
            // one inside long enough that two overlapping deliveries would both be counted and
            // push m_maxInside above 1.
            int now = ++m_inside;
            if (now > m_maxInside) m_maxInside = now;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_ids.push_back(id);
                m_events.push_back(info);
            }
            // The count drops before the notify, and the event is already stored, so a waiter
            // woken here sees the new size.
            --m_inside;
            m_cv.notify_all();
        };
    }
    // The limit only ends a failing wait; a loaded machine may take long.
    bool WaitFor(std::size_t count, std::chrono::milliseconds limit = 60000ms) {
        // The predicate reads m_events under the same mutex the callback pushes under, so no
        // arrival is missed between the check and the wait; false means the limit ran out first.
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, limit, [&] { return m_events.size() >= count; });
    }
    std::vector<ConverterEventInfo> Events() {
        // A copy, so a test can index into it while further deliveries keep appending.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    std::vector<std::string> Ids() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ids;
    }
    // Highest number of deliveries seen running at once; 1 means the job never entered the
    // callback twice at the same time.
    int MaxInside() const { return m_maxInside; }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<ConverterEventInfo> m_events;
    std::vector<std::string> m_ids;
    std::atomic<int> m_inside{0};
    std::atomic<int> m_maxInside{0};
};

// One MKV output shared by most tests; a test copies it when it needs to change a field.
const OutputConfig kMkv{false, "/tmp/out", "front.mkv", OUTPUT_MKV};

// Used to check that a Stop was logged exactly once, not merely that it appears.
std::size_t Count(const std::vector<std::string>& log, const std::string& entry) {
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), entry));
}


}  // namespace

// inputType is a raw input-type number, callerValue the subtitle flag the caller asks for,
// expected the flag the writer must receive.
struct SubtitleCase {
    std::int32_t inputType;
    bool callerValue;
    bool expected;
};

class JobSubtitleTable : public ::testing::TestWithParam<SubtitleCase> {};

// Besides the subtitle flag, the reader must get the caller's input type unchanged and be handed
// the very writer the factory made.
TEST_P(JobSubtitleTable, RecorderInputsForceSubtitlesOn) {
    auto factory = std::make_shared<RecordingFactory>();
    MedraConverterImpl job(factory);
    OutputConfig out = kMkv;
    out.subtitleEnable = GetParam().callerValue;
    job.Setup({"in", GetParam().inputType}, out, nullptr, nullptr);
    job.Start();
    ASSERT_TRUE(factory->Writer());
    EXPECT_EQ(factory->Writer()->m_config.subtitleEnable, GetParam().expected);
    EXPECT_EQ(factory->lastInputType, GetParam().inputType);
    EXPECT_EQ(factory->Reader()->m_config.inputType, GetParam().inputType);
    EXPECT_EQ(factory->Reader()->m_writer, factory->Writer()) << "reader gets the writer";
}

// For 0, 1, 2, 6, 7 and 8 a caller's false is turned to true; for 3, 5 and 9 false passes through;
// 4 and -1 are only tried with true, which stays true. For example {3, false, false}: the caller's
// false reaches the writer as false.
INSTANTIATE_TEST_SUITE_P(AllKinds, JobSubtitleTable,
                         ::testing::Values(SubtitleCase{0, false, true}, SubtitleCase{1, false, true},
                                           SubtitleCase{2, false, true}, SubtitleCase{6, false, true},
                                           SubtitleCase{7, false, true}, SubtitleCase{3, false, false},
                                           SubtitleCase{4, true, true}, SubtitleCase{5, false, false},
                                           SubtitleCase{8, false, true}, SubtitleCase{9, false, false},
                                           SubtitleCase{-1, true, true}));

// Both Setups come before SetWriter, and the reader starts before the writer; both target the
// job's own id.
TEST(Job, StartWiresReaderAndWriterInOrder) {
    auto factory = std::make_shared<RecordingFactory>();
    MedraConverterImpl job(factory);
    job.Setup({"in.kel", INPUT_KEL}, kMkv, nullptr, nullptr);
    job.Start();
    EXPECT_TRUE(job.IsStarted());
    EXPECT_EQ(factory->log->Entries(),
              (std::vector<std::string>{"reader1.Setup", "writer1.Setup", "reader1.SetWriter",
                                        "reader1.Start", "writer1.Start"}));
    EXPECT_EQ(factory->Reader()->m_target.id, job.Id());
    EXPECT_EQ(factory->Writer()->m_target.id, job.Id());
}

// A second Start on a running job only resumes; the counters stay at one reader and one writer.
TEST(Job, StartTwiceResumesAndCreatesNothing) {
    auto factory = std::make_shared<RecordingFactory>();
    MedraConverterImpl job(factory);
    job.Setup({"in.kel", INPUT_KEL}, kMkv, nullptr, nullptr);
    job.Start();
    factory->log->Reset();
    job.Start();
    EXPECT_EQ(factory->readersMade.load(), 1);
    EXPECT_EQ(factory->writersMade.load(), 1);
    EXPECT_EQ(factory->log->Entries(),
              (std::vector<std::string>{"reader1.Resume", "writer1.Resume"}));
}

TEST(Job, PauseThenStartResumesBoth) {
    auto factory = std::make_shared<RecordingFactory>();
    MedraConverterImpl job(factory);
    job.Setup({"in.kel", INPUT_KEL}, kMkv, nullptr, nullptr);
    job.Start();
    factory->log->Reset();
    job.Pause();
    EXPECT_TRUE(job.IsStarted()) << "pause keeps the job running";
    job.Start();
    EXPECT_EQ(factory->log->Entries(),
              (std::vector<std::string>{"reader1.Pause", "writer1.Pause", "reader1.Resume",
                                        "writer1.Resume"}));
}

// Setup alone makes nothing, so Close and Pause find no reader or writer to call and the log stays
// empty.
TEST(Job, CloseOnANeverStartedJobDoesNothing) {
    auto factory = std::make_shared<RecordingFactory>();
    MedraConverterImpl job(factory);
    job.Setup({"in.kel", INPUT_KEL}, kMkv, nullptr, nullptr);
    job.Close();
    job.Pause();
    EXPECT_TRUE(factory->log->Entries().empty());
    EXPECT_EQ(factory->readersMade.load(), 0);
}

// The factory's lastReader is a weak reference, so expiry after Close shows that nothing else held
// the reader.
TEST(Job, CloseStopsAndReleasesReaderAndWriter) {
    auto factory = std::make_shared<RecordingFactory>();
    MedraConverterImpl job(factory);
    job.Setup({"in.kel", INPUT_KEL}, kMkv, nullptr, nullptr);
    job.Start();
    std::weak_ptr<telvan::testing::RecordingReader> reader = factory->lastReader;
    factory->log->Reset();
    job.Close();
    EXPECT_FALSE(job.IsStarted());
    EXPECT_EQ(factory->log->Entries(), (std::vector<std::string>{"reader1.Stop", "writer1.Stop"}));
    EXPECT_TRUE(reader.expired()) << "the job released its reader";
}

// With no run under way Wait must not wait at all; 5 ms allows only for the call itself.
TEST(Job, WaitReturnsAtOnceWhenNeverStarted) {
    auto factory = std::make_shared<RecordingFactory>();
    MedraConverterImpl job(factory);
    const auto before = std::chrono::steady_clock::now();
    job.Wait();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5ms);
}

// Run once ending by a completion from the writer and once by Close; in both cases a waiter
// blocked in Wait must return.
TEST(Job, WaitReturnsSoonAfterATerminatingEventOrClose) {
    for (bool viaClose : {false, true}) {
        auto factory = std::make_shared<RecordingFactory>();
        EventSink sink;
        MedraConverterImpl job(factory);
        job.Setup({"in.kel", INPUT_KEL}, kMkv, nullptr, sink.Callback());
        job.Start();
        std::atomic<bool> returned{false};
        std::thread waiter([&] {
            job.Wait();
            returned = true;
        });
        // After 30 ms with nothing ending the run, the waiter must still be blocked.
        std::this_thread::sleep_for(30ms);
        EXPECT_FALSE(returned.load());
        const auto before = std::chrono::steady_clock::now();
        if (viaClose) {
            job.Close();
        } else {
            factory->Writer()->Raise(EVENT_COMPLETE);
        }
        waiter.join();
        // 10 ms polling plus event delivery; generous for a loaded CI machine.
        EXPECT_LT(std::chrono::steady_clock::now() - before, 200ms);
    }
}

// The second Setup ends the run while the old reader is still held here, so its progress event
// belongs to a run that is over.
TEST(Job, RelayDropsEventsWhileNotStarted) {
    auto factory = std::make_shared<RecordingFactory>();
    EventSink sink;  // outlives the job, whose destructor waits for deliveries
    MedraConverterImpl job(factory);
    job.Setup({"in.kel", INPUT_KEL}, kMkv, nullptr, sink.Callback());
    job.Start();
    auto reader = factory->Reader();
    job.Setup({"in.kel", INPUT_KEL}, kMkv, nullptr, sink.Callback());  // ends the run
    reader->Raise(EVENT_PROGRESS);
    reader->Flush();  // relayed or dropped by now
    EXPECT_TRUE(sink.Events().empty());
}

// code is the event raised by the reader; terminates says whether it must end the run.
struct RelayCase {
    std::int32_t code;
    bool terminates;
};

class JobRelayTable : public ::testing::TestWithParam<RelayCase> {};

// A terminating code stops reader and writer exactly once and leaves the job not started; any
// other code is relayed and the job runs on. In both cases the event reaches the caller with its
// message and the job's id.
TEST_P(JobRelayTable, TerminatingCodesStopReaderAndWriter) {
    auto factory = std::make_shared<RecordingFactory>();
    EventSink sink;  // outlives the job, whose destructor waits for deliveries
    MedraConverterImpl job(factory);
    job.Setup({"in.kel", INPUT_KEL}, kMkv, nullptr, sink.Callback());
    job.Start();
    factory->log->Reset();
    ConverterEventInfo info(GetParam().code);
    info.message = "why";
    factory->Reader()->Raise(info);
    ASSERT_TRUE(sink.WaitFor(1));
    const auto events = sink.Events();
    EXPECT_EQ(events[0].eventType, GetParam().code);
    EXPECT_EQ(events[0].message, "why");
    EXPECT_EQ(sink.Ids()[0], job.Id());
    EXPECT_EQ(job.IsStarted(), !GetParam().terminates);
    const auto log = factory->log->Entries();
    EXPECT_EQ(Count(log, "reader1.Stop"), GetParam().terminates ? 1u : 0u);
    EXPECT_EQ(Count(log, "writer1.Stop"), GetParam().terminates ? 1u : 0u);
    if (GetParam().terminates) {
        // Later events of the ended run are dropped.
        factory->Reader()->Raise(EVENT_PROGRESS);
        factory->Reader()->Flush();
        EXPECT_EQ(sink.Events().size(), 1u);
    }
}

// EVENT_STOPPED and EVENT_READ_END are relayed without ending the run; completion, both failures
// and both refusals end it.
INSTANTIATE_TEST_SUITE_P(Codes, JobRelayTable,
                         ::testing::Values(RelayCase{EVENT_STOPPED, false},
                                           RelayCase{EVENT_PROGRESS, false},
                                           RelayCase{EVENT_FILE_OPENED, false},
                                           RelayCase{EVENT_READ_END, false},
                                           RelayCase{EVENT_COMPLETE, true},
                                           RelayCase{EVENT_READ_FAILED, true},
                                           RelayCase{EVENT_WRITE_FAILED, true},
                                           RelayCase{EVENT_PRIVACY_MASK_NOT_SUPPORT, true},
                                           RelayCase{EVENT_ENCRYPTION_NOT_SUPPORT, true}));

class JobRefusal : public ::testing::TestWithParam<std::int32_t> {};

// A refusal from the reader ends the run like a failure: Wait returns, later writer events are
// dropped, and a new Setup and Start make a second reader for the next file.
TEST_P(JobRefusal, EndsTheConversionSoWaitReturns) {
    auto factory = std::make_shared<RecordingFactory>();
    EventSink sink;  // outlives the job, whose destructor waits for deliveries
    MedraConverterImpl job(factory);
    job.Setup({"in.kel", INPUT_KEL}, kMkv, nullptr, sink.Callback());
    job.Start();
    factory->Reader()->Raise(GetParam());
    // Returns only once the refusal has been relayed and the job has ended.
    job.Wait();
    EXPECT_FALSE(job.IsStarted());
    ASSERT_EQ(sink.Events().size(), 1u);
    EXPECT_EQ(sink.Events()[0].eventType, GetParam());
    // Nothing of the refused run follows, not even a completion of its writer.
    factory->Writer()->Raise(EVENT_COMPLETE);
    factory->Writer()->Flush();
    EXPECT_EQ(sink.Events().size(), 1u);
    // The next Start converts again with a new reader and writer.
    job.Setup({"next.kel", INPUT_KEL}, kMkv, nullptr, sink.Callback());
    job.Start();
    EXPECT_EQ(factory->readersMade.load(), 2);
    EXPECT_EQ(factory->Reader()->m_config.filePath, "next.kel");
}

INSTANTIATE_TEST_SUITE_P(Codes, JobRefusal,
                         ::testing::Values(EVENT_PRIVACY_MASK_NOT_SUPPORT, EVENT_ENCRYPTION_NOT_SUPPORT));

// Two threads raise 200 events each, one from the reader and one from the writer, so deliveries
// would overlap unless the job serializes them.
TEST(Job, CallbackIsNeverEnteredTwiceAtOnce) {
    auto factory = std::make_shared<RecordingFactory>();
    EventSink sink;  // outlives the job, whose destructor waits for deliveries
    MedraConverterImpl job(factory);
    job.Setup({"in.kel", INPUT_KEL}, kMkv, nullptr, sink.Callback());
    job.Start();
    auto reader = factory->Reader();
    auto writer = factory->Writer();
    constexpr int kEach = 200;
    std::thread a([&] { for (int i = 0; i < kEach; ++i) reader->Raise(EVENT_PROGRESS); });
    std::thread b([&] { for (int i = 0; i < kEach; ++i) writer->Raise(EVENT_FILE_OPENED); });
    a.join();
    b.join();
    // 2 * 200 = 400 events must all arrive before MaxInside is read.
    ASSERT_TRUE(sink.WaitFor(2 * kEach));
    EXPECT_EQ(sink.MaxInside(), 1);
}

TEST(Job, EventsReachTheCallerInTheOrderRaisedAcrossReaderAndWriter) {
    // The reader announces its end of input and the writer completes right
    // after, from another thread, each on its own strand: the caller sees the
    // end of input first, every run.
    auto factory = std::make_shared<RecordingFactory>();
    EventSink sink;
    MedraConverterImpl job(factory);
    job.Setup({"in.mp4", INPUT_MP4}, kMkv, nullptr, sink.Callback());
    constexpr int kRuns = 100;
    // One job is reused for 100 runs; each run gives three events, so run r's events sit at 3r,
    // 3r+1 and 3r+2.
    for (int run = 0; run < kRuns; ++run) {
        job.Start();
        auto reader = factory->Reader();
        auto writer = factory->Writer();
        reader->Raise(EVENT_PROGRESS);
        reader->Raise(EVENT_READ_END);
        // Joined at once, so the completion is raised after the reader's two events but from
        // another thread.
        std::thread([&] { writer->Raise(EVENT_COMPLETE); }).join();
        // Wait lets the completion end this run before the next Start replaces it.
        job.Wait();
    }
    const auto events = sink.Events();
    ASSERT_EQ(events.size(), 3u * kRuns);
    for (int run = 0; run < kRuns; ++run) {
        EXPECT_EQ(events[3 * run].eventType, EVENT_PROGRESS) << "run " << run;
        EXPECT_EQ(events[3 * run + 1].eventType, EVENT_READ_END) << "run " << run;
        EXPECT_EQ(events[3 * run + 2].eventType, EVENT_COMPLETE) << "run " << run;
    }
}

// After a completion and Wait the run is over, so Start sets up a fresh pair, numbered 2 in the
// log, with the same Setup, SetWriter, Start order as the first.
TEST(Job, StartAfterCompleteMakesANewReaderAndWriter) {
    auto factory = std::make_shared<RecordingFactory>();
    EventSink sink;  // outlives the job, whose destructor waits for deliveries
    MedraConverterImpl job(factory);
    job.Setup({"in.kel", INPUT_KEL}, kMkv, nullptr, sink.Callback());
    job.Start();
    factory->Writer()->Raise(EVENT_COMPLETE);
    ASSERT_TRUE(sink.WaitFor(1));
    job.Wait();
    factory->log->Reset();
    job.Start();
    EXPECT_EQ(factory->readersMade.load(), 2);
    EXPECT_EQ(factory->writersMade.load(), 2);
    EXPECT_EQ(factory->log->Entries(),
              (std::vector<std::string>{"reader2.Setup", "writer2.Setup", "reader2.SetWriter",
                                        "reader2.Start", "writer2.Start"}));
}

// With no output format the Start fails at once with a write failure of that message, before the
// factory is asked for any reader.
TEST(Job, OutputNoneEndsWithNoOutputFormat) {
    auto factory = std::make_shared<RecordingFactory>();
    EventSink sink;  // outlives the job, whose destructor waits for deliveries
    MedraConverterImpl job(factory);
    job.Setup({"in.mp4", INPUT_MP4}, {false, "/tmp", "in.mp4", OUTPUT_NONE}, nullptr,
              sink.Callback());
    job.Start();
    ASSERT_TRUE(sink.WaitFor(1));
    job.Wait();
    EXPECT_EQ(sink.Events()[0].eventType, EVENT_WRITE_FAILED);
    EXPECT_EQ(sink.Events()[0].message, "No output format");
    EXPECT_EQ(factory->readersMade.load(), 0) << "nothing is started";
    EXPECT_FALSE(job.IsStarted());
}

// Each pass lets the factory make only one kind: with readers true the writer is the missing one
// and the failure is a write failure, otherwise a read failure naming the input path. Either way
// nothing is started.
TEST(Job, AMissingReaderOrWriterEndsTheStartWithAFailure) {
    for (bool readers : {false, true}) {
        auto factory = std::make_shared<RecordingFactory>(readers, !readers);
        EventSink sink;
        MedraConverterImpl job(factory);
        job.Setup({"in.rvf", INPUT_RVF_DVR}, kMkv, nullptr, sink.Callback());
        job.Start();
        ASSERT_TRUE(sink.WaitFor(1));
        job.Wait();
        const auto e = sink.Events()[0];
        EXPECT_EQ(e.eventType, readers ? EVENT_WRITE_FAILED : EVENT_READ_FAILED);
        EXPECT_FALSE(e.message.empty());
        if (!readers) {
            EXPECT_EQ(e.filePath, "in.rvf");
        }
        for (const auto& entry : factory->log->Entries()) {
            EXPECT_EQ(entry.find(".Start"), std::string::npos) << entry;
        }
    }
}

// The job is destroyed while the test still holds its reader; that reader's 50 later events must
// be dropped rather than reach the sink.
TEST(Job, LateEventsOfAReaderThatOutlivesItsJobAreDropped) {
    auto factory = std::make_shared<RecordingFactory>();
    EventSink sink;
    MedraConverterImpl keeper(factory);  // keeps the shared service alive
    std::shared_ptr<telvan::testing::RecordingReader> survivor;
    {
        MedraConverterImpl job(factory);
        job.Setup({"in.kel", INPUT_KEL}, kMkv, nullptr, sink.Callback());
        job.Start();
        survivor = factory->Reader();  // like a reader with a read pending
    }
    for (int i = 0; i < 50; ++i) survivor->Raise(EVENT_PROGRESS);
    survivor->Flush();
    EXPECT_TRUE(sink.Events().empty());
}

// Two jobs with their own factories and sinks, started from two threads at once; each sink must
// see only its own job's id, and one job's completion must not end the other.
TEST(Job, TwoJobsConvertIndependently) {
    auto factoryA = std::make_shared<RecordingFactory>();
    auto factoryB = std::make_shared<RecordingFactory>();
    EventSink sinkA, sinkB;
    MedraConverterImpl a(factoryA);
    MedraConverterImpl b(factoryB);
    a.Setup({"a.kel", INPUT_KEL}, kMkv, nullptr, sinkA.Callback());
    b.Setup({"b.mp4", INPUT_MP4}, kMkv, nullptr, sinkB.Callback());
    std::thread ta([&] { a.Start(); });
    std::thread tb([&] { b.Start(); });
    ta.join();
    tb.join();
    constexpr int kEach = 100;
    std::thread ra([&] { for (int i = 0; i < kEach; ++i) factoryA->Reader()->Raise(EVENT_PROGRESS); });
    std::thread rb([&] { for (int i = 0; i < kEach; ++i) factoryB->Reader()->Raise(EVENT_PROGRESS); });
    ra.join();
    rb.join();
    ASSERT_TRUE(sinkA.WaitFor(kEach));
    ASSERT_TRUE(sinkB.WaitFor(kEach));
    factoryA->Writer()->Raise(EVENT_COMPLETE);
    ASSERT_TRUE(sinkA.WaitFor(kEach + 1));
    a.Wait();
    EXPECT_FALSE(a.IsStarted());
    EXPECT_TRUE(b.IsStarted()) << "one job's completion leaves the other running";
    for (const auto& id : sinkA.Ids()) EXPECT_EQ(id, a.Id());
    for (const auto& id : sinkB.Ids()) EXPECT_EQ(id, b.Id());
    EXPECT_NE(a.Id(), b.Id());
    // b is still running, so it is closed before the sinks it delivers to go out of scope.
    b.Close();
}

// ---- runs: what a Setup or Start replaces is stopped; late events are dropped ----

namespace {

// Steps after Setup and Start of a first file (reader1, writer1).
enum class Step { Pause, Setup, Start, Close, Destroy };

// name labels the case in the test output; steps run in order after a first Setup and Start.
struct ReplaceCase {
    const char* name;
    std::vector<Step> steps;
};

class JobReplaceTable : public ::testing::TestWithParam<ReplaceCase> {};

// Returns log.size() for an entry that is missing, so such an entry counts as coming last.
std::size_t IndexOf(const std::vector<std::string>& log, const std::string& entry) {
    return static_cast<std::size_t>(std::find(log.begin(), log.end(), entry) - log.begin());
}

}  // namespace

// Whatever follows the first run, reader1 and writer1 must be stopped exactly once, and a Setup
// must stop them before it returns.
TEST_P(JobReplaceTable, TheOldReaderAndWriterAreStoppedBeforeTheCallReturns) {
    auto factory = std::make_shared<RecordingFactory>();
    EventSink sink;
    auto job = std::make_unique<MedraConverterImpl>(factory);
    job->Setup({"a.kel", INPUT_KEL}, kMkv, nullptr, sink.Callback());
    job->Start();
    std::weak_ptr<telvan::testing::RecordingReader> oldReader = factory->lastReader;
    std::weak_ptr<telvan::testing::RecordingWriter> oldWriter = factory->lastWriter;
    bool replaced = false;
    for (Step step : GetParam().steps) {
        switch (step) {
            case Step::Pause:
                job->Pause();
                break;
            case Step::Setup:
                job->Setup({"b.kel", INPUT_KEL}, kMkv, nullptr, sink.Callback());
                replaced = true;
                // Stopped by the Setup itself, before anything else happens.
                EXPECT_EQ(Count(factory->log->Entries(), "reader1.Stop"), 1u);
                EXPECT_EQ(Count(factory->log->Entries(), "writer1.Stop"), 1u);
                break;
            case Step::Start:
                job->Start();
                break;
            case Step::Close:
                job->Close();
                break;
            case Step::Destroy:
                job.reset();
                break;
        }
    }
    const auto log = factory->log->Entries();
    EXPECT_EQ(Count(log, "reader1.Stop"), 1u) << "stopped once, not again";
    EXPECT_EQ(Count(log, "writer1.Stop"), 1u);
    // Only cases with a Start after the Setup make a second reader; for PauseSetupStart and
    // SetupWhileRunningStart readersMade is 2, the old pair is stopped before reader2.Setup and
    // released, and the job is on its second run. Other cases check only the single stops above.
    if (replaced && factory->readersMade.load() == 2) {
        EXPECT_LT(IndexOf(log, "reader1.Stop"), IndexOf(log, "reader2.Setup"));
        EXPECT_LT(IndexOf(log, "writer1.Stop"), IndexOf(log, "reader2.Setup"));
        EXPECT_TRUE(oldReader.expired()) << "the old reader is released by the new start";
        EXPECT_TRUE(oldWriter.expired());
        EXPECT_EQ(Count(log, "reader2.Stop"), 0u);
        ASSERT_TRUE(job);
        EXPECT_TRUE(job->IsStarted());
        EXPECT_EQ(job->Run(), 2u);
    }
    // In the Destroy cases job is already empty and this reset does nothing.
    job.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Runs, JobReplaceTable,
    ::testing::Values(ReplaceCase{"PauseSetupStart", {Step::Pause, Step::Setup, Step::Start}},
                      ReplaceCase{"PauseSetupClose", {Step::Pause, Step::Setup, Step::Close}},
                      ReplaceCase{"SetupDestroy", {Step::Setup, Step::Destroy}},
                      ReplaceCase{"SetupWhileRunningStart", {Step::Setup, Step::Start}},
                      ReplaceCase{"CloseAfterSetupDoesNotStopTwice", {Step::Setup, Step::Close}},
                      ReplaceCase{"DestroyWhilePaused", {Step::Pause, Step::Destroy}}),
    [](const auto& info) { return std::string(info.param.name); });

class JobLateEventTable : public ::testing::TestWithParam<std::int32_t> {};

// The old reader and writer are kept alive past the replacing Setup and Start; an event of any
// listed code from them must not reach the sink, while the new writer's event still does.
TEST_P(JobLateEventTable, LateEventsOfTheOldRunNeverReachTheNewRun) {
    auto factory = std::make_shared<RecordingFactory>();
    EventSink sink;
    MedraConverterImpl job(factory);
    job.Setup({"a.kel", INPUT_KEL}, kMkv, nullptr, sink.Callback());
    job.Start();
    auto oldReader = factory->Reader();  // kept, like a reader whose read is pending
    auto oldWriter = factory->Writer();  // kept, like a writer still closing its files
    job.Setup({"b.kel", INPUT_KEL}, kMkv, nullptr, sink.Callback());
    job.Start();
    ConverterEventInfo late(GetParam());
    late.filePath = "a_channel_01_index_00.mkv";
    oldWriter->Raise(late);
    oldReader->Raise(late);
    oldWriter->Flush();
    oldReader->Flush();
    EXPECT_TRUE(sink.Events().empty()) << "late event " << GetParam() << " reached the new run";
    EXPECT_TRUE(job.IsStarted()) << "the new run goes on";
    // The new run's own events still arrive.
    factory->Writer()->Raise(EVENT_FILE_OPENED);
    factory->Writer()->Flush();
    ASSERT_EQ(sink.Events().size(), 1u);
    EXPECT_EQ(sink.Events()[0].eventType, EVENT_FILE_OPENED);
}

INSTANTIATE_TEST_SUITE_P(Runs, JobLateEventTable,
                         ::testing::Values(EVENT_COMPLETE, EVENT_WRITE_FAILED, EVENT_READ_FAILED,
                                           EVENT_FILE_OPENED, EVENT_STOPPED, EVENT_PROGRESS));

// After a read failure has ended the run, the writer's opened and complete events are dropped,
// leaving the failure as the only event.
TEST(Job, ARunThatFailedPostsNoCompletionAfterIt) {
    auto factory = std::make_shared<RecordingFactory>();
    EventSink sink;
    MedraConverterImpl job(factory);
    job.Setup({"a.kel", INPUT_KEL}, kMkv, nullptr, sink.Callback());
    job.Start();
    ConverterEventInfo failure(EVENT_READ_FAILED);
    failure.message = "cut short";
    factory->Reader()->Raise(failure);
    factory->Reader()->Flush();
    factory->Writer()->Raise(EVENT_FILE_OPENED);
    factory->Writer()->Raise(EVENT_COMPLETE);
    factory->Writer()->Flush();
    job.Wait();
    const auto events = sink.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventType, EVENT_READ_FAILED);
}

// The callback sleeps 100 ms after entering; Wait must not return until it has returned, for
// completion and for failure alike.
TEST(Job, WaitReturnsOnlyAfterTheTerminatingCallbackHasReturned) {
    for (bool viaFailure : {false, true}) {
        auto factory = std::make_shared<RecordingFactory>();
        std::atomic<bool> inside{false};
        std::atomic<bool> returned{false};
        std::promise<void> entered;
        MedraConverterImpl job(factory);
        job.Setup({"a.kel", INPUT_KEL}, kMkv, nullptr,
                  [&](const std::string&, const ConverterEventInfo&) {
                      inside = true;
                      // Only one event is raised per pass, so the promise is set once.
                      entered.set_value();
                      // A callback that takes its time, as one that frees or
                      // saves state would.
                      std::this_thread::sleep_for(100ms);
                      returned = true;
                  });
        job.Start();
        factory->Writer()->Raise(viaFailure ? EVENT_WRITE_FAILED : EVENT_COMPLETE);
        entered.get_future().wait();
        EXPECT_TRUE(inside.load());
        job.Wait();
        EXPECT_TRUE(returned.load()) << "Wait returned while the callback was still running";
    }
}

// Each id comes from a newly made generator, so 64 distinct ids show that the seed differs between
// generators, not merely that one generator's sequence varies.
TEST(JobId, EveryJobGetsAFreshId) {
    std::set<std::string> ids;
    for (int i = 0; i < 64; ++i) {
        std::mt19937 generator = MakeSeededGenerator();
        ids.insert(MakeJobId(generator));
    }
    EXPECT_EQ(ids.size(), 64u);
}
