/*
 * Tests the shared thread machinery behind conversion jobs. The registry lends one four-thread
 * io_context pool to every live job: the pool is made when the first job registers and dropped
 * when the last one leaves. IThread restarts and joins its body thread, and the starter's
 * conversion mark is carried into the new thread. Callback events raised by a reader are delivered
 * in order without making the raiser wait. Several tests read the registry singleton and the
 * pool's static counters, so each test must leave no job registered.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include <boost/asio/post.hpp>

#include "ConverterRegistry.h"
#include "IThread.h"
#include "IoServicePool.h"
#include "MedraConverterImpl.h"
#include "TestDoubles.h"
#include "ThreadConversion.h"

using namespace telvan::application::medra;
using namespace std::chrono_literals;

namespace {

// Posts `tasks` jobs that each sleep briefly and record their thread id. The sleep spreads the
// work over several pool threads. The loop that follows waits until every job has run, so the
// locals captured by reference are still alive when the jobs use them.
std::set<std::thread::id> PoolThreadIds(boost::asio::io_context& service, int tasks) {
    std::mutex m;
    std::set<std::thread::id> ids;
    std::atomic<int> done{0};
    for (int i = 0; i < tasks; ++i) {
        boost::asio::post(service, [&] {
            std::this_thread::sleep_for(5ms);
            std::lock_guard<std::mutex> lock(m);
            ids.insert(std::this_thread::get_id());
            ++done;
        });
    }
    while (done < tasks) std::this_thread::sleep_for(1ms);
    return ids;
}

}  // namespace

// Must start with no registered job, or the first converter would not be the one that makes the
// pool.
TEST(ConverterRegistry, TwoJobsShareOnePoolOfFourThreadsInEitherOrder) {
    auto& registry = ConverterRegistry::Instance();
    ASSERT_EQ(registry.JobCount(), 0u);
    // Both release orders are tried, and each round expects exactly one new pool, so the pool from
    // the first round must really have been dropped.
    for (bool firstGoesFirst : {true, false}) {
        const auto createdBefore = IoServicePool::CreatedCount();
        auto factory = std::make_shared<telvan::testing::RecordingFactory>();
        auto a = std::make_unique<MedraConverterImpl>(factory);
        IoServicePool* pool = registry.GetPool();
        ASSERT_NE(pool, nullptr);
        auto b = std::make_unique<MedraConverterImpl>(factory);
        EXPECT_EQ(registry.GetPool(), pool);
        EXPECT_EQ(IoServicePool::CreatedCount(), createdBefore + 1);
        EXPECT_EQ(IoServicePool::LiveCount(), 1);
        EXPECT_EQ(pool->ThreadCount(), 4u);
        EXPECT_NE(a->Id(), b->Id());
        // 64 tasks spread over the pool may show up to 4 distinct thread ids but never more, since
        // the pool has only four threads.
        EXPECT_LE(PoolThreadIds(pool->GetService(), 64).size(), 4u);

        if (firstGoesFirst) a.reset(); else b.reset();
        EXPECT_EQ(registry.GetPool(), pool) << "the remaining job keeps the service";
        EXPECT_EQ(IoServicePool::LiveCount(), 1);
        if (firstGoesFirst) b.reset(); else a.reset();
        // Only after the second job goes does the registry drop its pool; the live count falls
        // from 1 to 0.
        EXPECT_EQ(registry.GetPool(), nullptr);
        EXPECT_EQ(IoServicePool::LiveCount(), 0);
    }
}

// The scoped job makes a pool and drops it, and the next job must make another: the created count
// rises by 2, not 1.
TEST(ConverterRegistry, AThirdJobGetsAFreshPool) {
    auto& registry = ConverterRegistry::Instance();
    auto factory = std::make_shared<telvan::testing::RecordingFactory>();
    const auto created = IoServicePool::CreatedCount();
    { MedraConverterImpl job(factory); }
    EXPECT_EQ(IoServicePool::LiveCount(), 0);
    MedraConverterImpl third(factory);
    EXPECT_EQ(IoServicePool::CreatedCount(), created + 2);
    ASSERT_NE(registry.GetPool(), nullptr);
    EXPECT_EQ(registry.GetPool()->ThreadCount(), 4u);
}

// Registering the same identifier twice counts 2 jobs, yet a single UnregisterJob clears both and
// releases the pool.
TEST(ConverterRegistry, OneUnregistrationRemovesADuplicateIdentifier) {
    auto& registry = ConverterRegistry::Instance();
    registry.RegisterJob("same");
    registry.RegisterJob("same");
    EXPECT_EQ(registry.JobCount(), 2u);
    registry.UnregisterJob("same");
    EXPECT_EQ(registry.JobCount(), 0u);
    EXPECT_EQ(registry.GetPool(), nullptr);
}

namespace {

// A test body whose counters show how many bodies have run and how many overlap. When it does not
// end by itself, it stays in the loop until the base class clears m_running.
class CountingThread : public telvan::thread::IThread {
public:
    explicit CountingThread(bool endsByItself) : m_endsByItself(endsByItself) {}
    ~CountingThread() override { StopThread(); }
    std::atomic<int> runs{0};
    std::atomic<int> active{0};
    std::atomic<int> maxActive{0};

protected:
    // Counts the run, then raises the peak of concurrent bodies if this one sets a new high.
    void Run() override {
        ++runs;
        int now = ++active;
        if (now > maxActive) maxActive = now;
        while (m_running && !m_endsByItself) std::this_thread::sleep_for(1ms);
        --active;
    }

private:
    bool m_endsByItself;
};

}  // namespace

// If StartThread did not stop the first body, the second would overlap it and maxActive would read
// 2.
TEST(IThread, StartThreadOnARunningThreadStopsItFirst) {
    CountingThread t(false);
    // Waits for each body to have begun instead of guessing how long a thread
    // takes to start on a busy machine.
    const auto runsReach = [&t](int n) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (t.runs.load() < n && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
        return t.runs.load() >= n;
    };
    t.StartThread();
    ASSERT_TRUE(runsReach(1));
    t.StartThread();
    ASSERT_TRUE(runsReach(2));
    EXPECT_EQ(t.runs.load(), 2);
    EXPECT_EQ(t.maxActive.load(), 1) << "the old body must have returned before the new one ran";
}

// The body has already returned, so destruction only has to join a finished thread; 100 ms allows
// for scheduling but would fail if destruction waited on a polling loop.
TEST(IThread, DestroyingAThreadWhoseBodyEndedJoinsAtOnce) {
    auto t = std::make_unique<CountingThread>(true);
    t->StartThread();
    while (t->runs == 0 || t->active != 0) std::this_thread::sleep_for(1ms);
    const auto before = std::chrono::steady_clock::now();
    t.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 100ms);
}

namespace {

// Notes the conversion its body works for.
class MarkNotingThread : public telvan::thread::IThread {
public:
    ~MarkNotingThread() override { StopThread(); }
    // Fulfilled once, from inside the body, with the conversion mark that thread sees.
    std::promise<ConversionMark> seen;

protected:
    void Run() override { seen.set_value(ThreadConversion()); }
};

}  // namespace

// A writer's or reader's thread works, for its whole life, for the conversion
// that started it: its console lines are that conversion's.
TEST(IThread, ABodyWorksForTheConversionThatStartedIt) {
    // A real mark and an empty one are both tried, so an empty starter must give the new thread an
    // empty mark, not a leftover one.
    const auto front = std::make_shared<const std::string>("front.kel");
    for (const ConversionMark& starter : {front, ConversionMark()}) {
        MarkNotingThread t;
        auto seen = t.seen.get_future();
        {
            // The mark is in force only while StartThread runs; the new thread must still inherit
            // it after the scope closes.
            ThreadConversionScope working(starter);
            t.StartThread();
        }
        ASSERT_EQ(seen.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(seen.get(), starter);
        // Once the scope ends, the test thread's own mark is back to empty.
        EXPECT_EQ(ThreadConversion(), nullptr) << "the starter's own mark is restored";
    }
}

// 2000 progress events are raised from the test thread while the first callback is blocked. Each
// event's position is its index, so the received positions must read 0, 1, 2, ... 1999.
TEST(PostEvent, EventsOfOneStrandArriveInOrderAndTheRaiserNeverWaits) {
    auto factory = std::make_shared<telvan::testing::RecordingFactory>();
    std::mutex m;
    std::condition_variable arrived;
    std::vector<std::uint64_t> seen;
    std::atomic<bool> first{true};
    // The first callback is held until every event has been raised: a raiser
    // that waited for a callback would never get there.
    std::promise<void> released;
    std::shared_future<void> release = released.get_future().share();
    MedraConverterImpl job(factory);  // destroyed first: it waits for deliveries in flight
    job.Setup({"in.mp4", INPUT_MP4}, {false, "/tmp", "in.mkv", OUTPUT_MKV}, nullptr,
              [&](const std::string&, const ConverterEventInfo& info) {
                  // Only the first delivery blocks; exchange makes sure exactly one callback waits
                  // for the release.
                  if (first.exchange(false)) release.wait();
                  std::lock_guard<std::mutex> lock(m);
                  seen.push_back(info.position);
                  arrived.notify_all();
              });
    job.Start();
    auto reader = factory->Reader();
    ASSERT_TRUE(reader);
    constexpr int kEvents = 2000;
    for (int i = 0; i < kEvents; ++i) {
        // If Raise waited for a delivery, this loop would stall on the first event and set_value
        // below would never be reached.
        reader->Raise(ConverterEventInfo(EVENT_PROGRESS, "", "in.mp4", kEvents, i, i));
    }
    released.set_value();
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(arrived.wait_for(lock, 60s, [&] { return seen.size() == kEvents; })) << seen.size();
    // Strict order is required, not just a complete set: position i must be the i-th value
    // received.
    for (int i = 0; i < kEvents; ++i) ASSERT_EQ(seen[i], static_cast<std::uint64_t>(i));
}
