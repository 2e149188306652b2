#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <future>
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
    // The pop wakes the producer; no retry timer is involved. Generous for a
    // loaded machine: this only shows that the producer was not left asleep.
    EXPECT_LT(std::chrono::steady_clock::now() - popped, 2s);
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
    q.Wake();  // whoever sets the reason to give up wakes the waiters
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

// The consumer's waits: for an element, or for a condition of its own (a
// command) that whoever sets it announces with Wake(). A wait that misses its
// wake-up would hang; the futures turn that into a failure.
TEST(MultiThreadSafeQueue, ConsumerWaitsEndOnAPushOrOnItsOwnCondition) {
    struct Case {
        const char* name;
        bool waitForElement;  // WaitForElementOr, else WaitUntil
        bool push;            // the other side pushes (else sets the flag and wakes)
        bool ends;            // the wait must end
    };
    const Case cases[] = {
        {"element arrives", true, true, true},
        {"flag set and woken", true, false, true},
        {"paused wait ignores elements", false, true, false},
        {"paused wait ends on the flag", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MultiThreadSafeQueue<int> q;
        std::atomic<bool> flag{false};
        std::atomic<bool> release{false};
        auto done = std::async(std::launch::async, [&] {
            const auto wake = [&] { return flag.load() || release.load(); };
            if (c.waitForElement) {
                q.WaitForElementOr(wake);
            } else {
                q.WaitUntil(wake);
            }
            return flag.load() || !q.IsEmpty();
        });
        if (c.push) {
            ASSERT_TRUE(q.TryPush(1));
        } else {
            flag = true;
            q.Wake();
        }
        if (c.ends) {
            ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
            EXPECT_TRUE(done.get());
        } else {
            EXPECT_EQ(done.wait_for(50ms), std::future_status::timeout);
            release = true;
            q.Wake();
            ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
        }
    }
}

// Conditions that already hold end the waits at once, whatever the order of
// the set-up: nothing is lost between a test and a sleep.
TEST(MultiThreadSafeQueue, WaitsReturnAtOnceWhenTheirConditionAlreadyHolds) {
    MultiThreadSafeQueue<int> q;
    ASSERT_TRUE(q.TryPush(5));
    q.WaitForElementOr([] { return false; });
    q.WaitUntil([] { return true; });
    MultiThreadSafeQueue<int> full;
    Fill(full, 300);
    EXPECT_FALSE(full.PushUnless(1, [] { return true; }));
    EXPECT_EQ(full.Size(), 300u);
}

// Many hand-offs through a small window of room, each side waking the other:
// every element arrives once and in order, with the bound kept.
TEST(MultiThreadSafeQueue, WaitingProducerAndConsumerHandOffInOrder) {
    MultiThreadSafeQueue<int> q;
    constexpr int kCount = 20000;
    std::thread producer([&] {
        for (int i = 0; i < kCount; ++i) q.Push(i);
    });
    int expected = 0;
    std::size_t maxSeen = 0;
    while (expected < kCount) {
        q.WaitForElementOr([] { return false; });
        maxSeen = std::max(maxSeen, q.Size());
        int v = -1;
        while (q.TryPop(v)) {
            ASSERT_EQ(v, expected);
            ++expected;
        }
    }
    producer.join();
    EXPECT_LE(maxSeen, 300u);
}

// Elements weighed in bytes: the queue stops taking them once the bytes it
// holds reach the bound, long before the count does, and a producer waiting
// for room goes on once a pop brings the bytes back under it.
TEST(MultiThreadSafeQueue, LargeElementsStopAtTheByteBoundAndGoOnWhenRoomComes) {
    constexpr std::size_t kBound = 1000;
    constexpr std::size_t kLarge = 300;
    MultiThreadSafeQueue<int> q(kBound);
    EXPECT_EQ(q.MaxBytes(), kBound);
    int pushed = 0;
    while (q.TryPush(pushed, kLarge)) ++pushed;
    // 900 bytes still take one more, which carries the queue past the bound.
    EXPECT_EQ(pushed, 4);
    EXPECT_EQ(q.Bytes(), 4 * kLarge);
    EXPECT_FALSE(q.HasRoom());
    EXPECT_FALSE(q.TryPush(99, 1)) << "not even a small one fits now";
    EXPECT_EQ(q.Size(), 4u);

    auto producer = std::async(std::launch::async, [&] { q.Push(4, kLarge); });
    EXPECT_EQ(producer.wait_for(50ms), std::future_status::timeout) << "waits while the bytes are at the bound";
    int out = -1;
    ASSERT_TRUE(q.TryPop(out));
    EXPECT_EQ(out, 0);
    // 900 bytes: below the bound again, so the waiting push goes in.
    ASSERT_EQ(producer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(q.Size(), 4u);
    EXPECT_EQ(q.Bytes(), 4 * kLarge);
    for (int expected = 1; expected <= 4; ++expected) {
        ASSERT_TRUE(q.TryPop(out));
        EXPECT_EQ(out, expected);
    }
    EXPECT_EQ(q.Bytes(), 0u);
}

// One element larger than the whole bound still passes, alone: a picture
// bigger than the bound must never stop the conversion.
TEST(MultiThreadSafeQueue, AnElementLargerThanTheByteBoundPassesAlone) {
    MultiThreadSafeQueue<int> q(100);
    EXPECT_TRUE(q.TryPush(1, 5000));
    EXPECT_FALSE(q.TryPush(2, 1));
    int out = 0;
    ASSERT_TRUE(q.TryPop(out));
    EXPECT_TRUE(q.TryPush(3, 5000));
    q.Clear();
    EXPECT_EQ(q.Bytes(), 0u);
    EXPECT_TRUE(q.HasRoom());
}

// Small elements keep the count bound of 300 whatever the byte bound.
TEST(MultiThreadSafeQueue, SmallElementsStillStopAtTheCount) {
    MultiThreadSafeQueue<int> q(1u << 20);
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(q.TryPush(i, 320));
    EXPECT_FALSE(q.TryPush(300, 320));
    EXPECT_TRUE(q.HoldsAtMost(300, 300 * 320));
    EXPECT_FALSE(q.HoldsAtMost(299, 1u << 20));
}
