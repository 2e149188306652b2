#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "MediaSourceData.h"
#include "MultiThreadSafeQueue.h"

using telvan::common::MultiThreadSafeQueue;
using telvan::media::MediaSourceData;
using namespace std::chrono_literals;

namespace {
void Fill(MultiThreadSafeQueue<int>& q, int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(q.TryPush(i));
}
}  // namespace

TEST(MultiThreadSafeQueue, BoundIs300AndTryPushOnAFullQueueChangesNothing) {
    MultiThreadSafeQueue<int> q;
    EXPECT_EQ(q.MaxSize(), 300);
    Fill(q, 300);
    EXPECT_FALSE(q.TryPush(1000));
    EXPECT_EQ(q.Size(), 300u);
    int out = -1;
    ASSERT_TRUE(q.TryPop(out));
    EXPECT_EQ(out, 0);  // oldest first
}

TEST(MultiThreadSafeQueue, TryPopOnEmptyLeavesTheOutArgument) {
    MultiThreadSafeQueue<int> q;
    int out = 42;
    EXPECT_FALSE(q.TryPop(out));
    EXPECT_EQ(out, 42);
    EXPECT_TRUE(q.IsEmpty());
}

TEST(MultiThreadSafeQueue, PushOnAFullQueueReturnsOnlyAfterTryPop) {
    MultiThreadSafeQueue<int> q;
    Fill(q, 300);
    std::atomic<bool> pushed{false};
    std::thread producer([&] {
        q.Push(300);
        pushed = true;
    });
    std::this_thread::sleep_for(60ms);
    EXPECT_FALSE(pushed.load());
    int out = 0;
    ASSERT_TRUE(q.TryPop(out));
    const auto popped = std::chrono::steady_clock::now();
    producer.join();
    EXPECT_TRUE(pushed.load());
    // Retries come every 10 ms; allow for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - popped, 500ms);
    EXPECT_EQ(q.Size(), 300u);
}

TEST(MultiThreadSafeQueue, PushUnlessGivesUpWhenAbandoned) {
    MultiThreadSafeQueue<int> q;
    Fill(q, 300);
    std::atomic<bool> stop{false};
    std::atomic<int> result{-1};
    std::thread producer([&] { result = q.PushUnless(7, [&] { return stop.load(); }) ? 1 : 0; });
    std::this_thread::sleep_for(30ms);
    stop = true;
    producer.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(q.Size(), 300u);
}

TEST(MultiThreadSafeQueue, ForcePushIgnoresTheBound) {
    MultiThreadSafeQueue<int> q;
    Fill(q, 300);
    q.ForcePush(-1);
    EXPECT_EQ(q.Size(), 301u);
}

TEST(MultiThreadSafeQueue, ClearFreesNothing) {
    auto record = std::make_unique<MediaSourceData>();
    record->Allocate(32);
    MultiThreadSafeQueue<MediaSourceData*> q;
    q.Push(record.get());
    q.Clear();
    EXPECT_TRUE(q.IsEmpty());
    // Still alive and owned by us: ASan would flag a use after free here.
    record->GetData()[31] = 1;
    EXPECT_EQ(record->GetSize(), 32);
}

TEST(MultiThreadSafeQueue, OneProducerOneConsumerKeepsOrderAndBound) {
    MultiThreadSafeQueue<int> q;
    constexpr int kCount = 5000;
    std::atomic<std::size_t> maxSeen{0};
    std::thread producer([&] {
        for (int i = 0; i < kCount; ++i) q.Push(i);
    });
    int expected = 0;
    while (expected < kCount) {
        std::size_t s = q.Size();
        if (s > maxSeen) maxSeen = s;
        int v;
        if (q.TryPop(v)) {
            ASSERT_EQ(v, expected);
            ++expected;
        }
    }
    producer.join();
    EXPECT_LE(maxSeen.load(), 300u);
}
