// Bounded queue between the producers (readers, through the writer's sink) and
// the writer thread. It stores elements (pointers) and never frees what they
// point to.
//
// Two bounds: a count of elements, and optionally bytes. Each element is
// pushed with its weight in bytes; the queue stops taking elements once the
// weights it holds reach the byte bound, so one element may carry it past the
// bound (an element larger than the bound still passes, alone).
//
// Both sides wait on conditions, never on a timer: a producer facing a full
// queue sleeps until a pop makes room, and the consumer sleeps until an
// element arrives. Conditions that live outside the queue (a producer's
// reason to give up, the consumer's commands) are read under the queue's lock
// by the waiter; whoever changes one calls Wake() afterwards, so the change
// cannot slip in between the waiter's test and its sleep.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace telvan::common {

template <typename T>
class MultiThreadSafeQueue {
public:
    static constexpr std::int32_t kDefaultMaxSize = 300;

    MultiThreadSafeQueue() = default;
    // maxBytes 0: bounded by the count alone.
    explicit MultiThreadSafeQueue(std::size_t maxBytes) : m_maxBytes(maxBytes) {}
    MultiThreadSafeQueue(const MultiThreadSafeQueue&) = delete;
    MultiThreadSafeQueue& operator=(const MultiThreadSafeQueue&) = delete;
    virtual ~MultiThreadSafeQueue() { Clear(); }

    // Appends, waiting while the queue is full until a pop makes room.
    void Push(const T& element, std::size_t bytes = 0) {
        PushUnless(element, [] { return false; }, bytes);
    }

    // Like Push, but gives up (returns false, appends nothing) as soon as
    // abandon() is true. abandon() is called under the queue's lock before
    // each wait; whoever makes it true must call Wake() afterwards.
    template <typename Abandon>
    bool PushUnless(const T& element, Abandon&& abandon, std::size_t bytes = 0) {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!HasRoomLocked()) {
            if (abandon()) {
                return false;
            }
            ++m_waitingProducers;
            m_roomMade.wait(lock);
            --m_waitingProducers;
        }
        Append(element, bytes);
        return true;
    }

    // Appends regardless of the bounds. For a marker that must never be lost.
    void ForcePush(const T& element, std::size_t bytes = 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        Append(element, bytes);
    }

    bool TryPush(const T& element, std::size_t bytes = 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!HasRoomLocked()) {
            return false;
        }
        Append(element, bytes);
        return true;
    }

    bool TryPop(T& out) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_queue.empty()) {
            return false;
        }
        out = std::move(m_queue.front().element);
        m_bytes -= m_queue.front().bytes;
        m_queue.pop_front();
        if (m_waitingProducers > 0 && HasRoomLocked()) {
            m_roomMade.notify_one();
        }
        return true;
    }

    // Whether a push would be taken now.
    bool HasRoom() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return HasRoomLocked();
    }

    // Whether the queue holds at most `count` elements and `bytes` bytes.
    bool HoldsAtMost(std::size_t count, std::size_t bytes) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_queue.size() <= count && m_bytes <= bytes;
    }

    // Consumer side: waits until an element is queued or wake() is true.
    // wake() is called under the queue's lock; whoever makes it true must call
    // Wake() afterwards. Returns at once when either already holds.
    template <typename Predicate>
    void WaitForElementOr(Predicate&& wake) {
        std::unique_lock<std::mutex> lock(m_mutex);
        WaitLocked(lock, [&] { return !m_queue.empty() || wake(); });
    }

    // Consumer side: waits until wake() is true, whatever the queue holds (a
    // paused consumer waits for a command, not for elements).
    template <typename Predicate>
    void WaitUntil(Predicate&& wake) {
        std::unique_lock<std::mutex> lock(m_mutex);
        WaitLocked(lock, wake);
    }

    // Re-tests every waiter's condition: call after changing something that a
    // waiter's abandon() or wake() reads.
    void Wake() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_roomMade.notify_all();
        m_changed.notify_all();
    }

    bool IsEmpty() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_queue.empty();
    }

    std::size_t Size() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_queue.size();
    }

    // The weights of the elements held.
    std::size_t Bytes() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bytes;
    }

    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.clear();
        m_bytes = 0;
        if (m_waitingProducers > 0) {
            m_roomMade.notify_all();
        }
    }

    std::int32_t MaxSize() const { return m_maxSize; }
    std::size_t MaxBytes() const { return m_maxBytes; }

private:
    struct Entry {
        T element;
        std::size_t bytes;
    };

    bool HasRoomLocked() const {
        const bool countRoom = m_maxSize == 0 || static_cast<std::int64_t>(m_queue.size()) < m_maxSize;
        return countRoom && (m_maxBytes == 0 || m_bytes < m_maxBytes);
    }

    void Append(const T& element, std::size_t bytes) {
        m_queue.push_back(Entry{element, bytes});
        m_bytes += bytes;
        SignalElement();
    }

    // Called with the lock held; a consumer that is not waiting costs nothing.
    void SignalElement() {
        if (m_waitingConsumers > 0) {
            m_changed.notify_all();
        }
    }

    template <typename Predicate>
    void WaitLocked(std::unique_lock<std::mutex>& lock, Predicate&& ready) {
        while (!ready()) {
            ++m_waitingConsumers;
            m_changed.wait(lock);
            --m_waitingConsumers;
        }
    }

    std::int32_t m_maxSize = kDefaultMaxSize;
    std::size_t m_maxBytes = 0;
    std::size_t m_bytes = 0;  // the weights of the elements in m_queue
    std::deque<Entry> m_queue;
    mutable std::mutex m_mutex;
    std::condition_variable m_roomMade;  // producers waiting for room
    std::condition_variable m_changed;   // the consumer waiting for an element or a command
    int m_waitingProducers = 0;
    int m_waitingConsumers = 0;
};

}  // namespace telvan::common
