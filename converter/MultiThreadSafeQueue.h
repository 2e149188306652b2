// Bounded queue between the producers (readers, through the writer's sink) and
// the writer thread. It stores elements (pointers) and never frees what they
// point to.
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
    MultiThreadSafeQueue(const MultiThreadSafeQueue&) = delete;
    MultiThreadSafeQueue& operator=(const MultiThreadSafeQueue&) = delete;
    virtual ~MultiThreadSafeQueue() { Clear(); }

    // Appends, waiting while the queue is full until a pop makes room.
    void Push(const T& element) {
        PushUnless(element, [] { return false; });
    }

    // Like Push, but gives up (returns false, appends nothing) as soon as
    // abandon() is true. abandon() is called under the queue's lock before
    // each wait; whoever makes it true must call Wake() afterwards.
    template <typename Abandon>
    bool PushUnless(const T& element, Abandon&& abandon) {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!HasRoom()) {
            if (abandon()) {
                return false;
            }
            ++m_waitingProducers;
            m_roomMade.wait(lock);
            --m_waitingProducers;
        }
        m_queue.push_back(element);
        SignalElement();
        return true;
    }

    // Appends regardless of the bound. For a marker that must never be lost.
    void ForcePush(const T& element) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(element);
        SignalElement();
    }

    bool TryPush(const T& element) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!HasRoom()) {
            return false;
        }
        m_queue.push_back(element);
        SignalElement();
        return true;
    }

    bool TryPop(T& out) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_queue.empty()) {
            return false;
        }
        out = std::move(m_queue.front());
        m_queue.pop_front();
        if (m_waitingProducers > 0) {
            m_roomMade.notify_one();
        }
        return true;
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

    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.clear();
        if (m_waitingProducers > 0) {
            m_roomMade.notify_all();
        }
    }

    std::int32_t MaxSize() const { return m_maxSize; }

private:
    bool HasRoom() const {
        return m_maxSize == 0 || static_cast<std::int64_t>(m_queue.size()) < m_maxSize;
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
    std::deque<T> m_queue;
    mutable std::mutex m_mutex;
    std::condition_variable m_roomMade;  // producers waiting for room
    std::condition_variable m_changed;   // the consumer waiting for an element or a command
    int m_waitingProducers = 0;
    int m_waitingConsumers = 0;
};

}  // namespace telvan::common
