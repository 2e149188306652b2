// Bounded queue between the producers (readers, through the writer's sink) and
// the writer thread. It stores elements (pointers) and never frees what they
// point to.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace telvan::common {

template <typename T>
class MultiThreadSafeQueue {
public:
    static constexpr std::int32_t kDefaultMaxSize = 300;
    static constexpr std::chrono::milliseconds kRetryInterval{10};

    MultiThreadSafeQueue() = default;
    MultiThreadSafeQueue(const MultiThreadSafeQueue&) = delete;
    MultiThreadSafeQueue& operator=(const MultiThreadSafeQueue&) = delete;
    virtual ~MultiThreadSafeQueue() { Clear(); }

    // Appends, waiting in 10 ms steps while the queue is full. The consumer
    // never signals: a full queue costs a producer up to 10 ms of latency.
    void Push(const T& element) {
        PushUnless(element, [] { return false; });
    }

    // Like Push, but gives up (returns false, appends nothing) as soon as
    // abandon() is true, checked before each wait. Lets a producer be released
    // when the consumer has gone away.
    template <typename Abandon>
    bool PushUnless(const T& element, Abandon&& abandon) {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_maxSize == 0 || static_cast<std::int64_t>(m_queue.size()) < m_maxSize) {
                    break;
                }
            }
            if (abandon()) {
                return false;
            }
            std::this_thread::sleep_for(kRetryInterval);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(element);
        return true;
    }

    // Appends regardless of the bound. For a marker that must never be lost.
    void ForcePush(const T& element) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(element);
    }

    bool TryPush(const T& element) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_maxSize == 0 || static_cast<std::int64_t>(m_queue.size()) < m_maxSize) {
            m_queue.push_back(element);
            return true;
        }
        return false;
    }

    bool TryPop(T& out) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_queue.empty()) {
            return false;
        }
        out = std::move(m_queue.front());
        m_queue.pop_front();
        return true;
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
    }

    std::int32_t MaxSize() const { return m_maxSize; }

private:
    std::int32_t m_maxSize = kDefaultMaxSize;
    std::deque<T> m_queue;
    mutable std::mutex m_mutex;
    std::condition_variable m_condition;  // kept for layout parity; nothing waits on it
};

}  // namespace telvan::common
