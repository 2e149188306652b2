/*
 * Runs one io_context on a fixed number of threads and holds a work guard so those threads keep
 * waiting while the queue is empty. Two process-wide counters record how many pools exist now and
 * how many were ever made.
 */
#include "IoServicePool.h"

#include <algorithm>

namespace telvan::application::medra {

namespace {
std::atomic<std::int64_t> g_livePools{0};
std::atomic<std::int64_t> g_createdPools{0};
}  // namespace

IoServicePool::IoServicePool(std::uint32_t threadCount)
    : m_keepAlive(std::make_unique<WorkGuard>(m_service.get_executor())) {
    // The guard exists before any thread starts, so run() does not return at once on an empty
    // queue. If creating a thread throws, the guard is dropped, the service stopped and the
    // started threads joined; the exception is rethrown and neither counter changes.
    try {
        m_threads.reserve(threadCount);
        for (std::uint32_t i = 0; i < threadCount; ++i) {
            m_threads.emplace_back([this] { m_service.run(); });
        }
    } catch (...) {
        m_keepAlive.reset();
        m_service.stop();
        for (auto& t : m_threads) {
            t.join();
        }
        throw;
    }
    ++g_livePools;
    ++g_createdPools;
}

IoServicePool::~IoServicePool() {
    // Let queued handlers and pending reads finish, then the loop returns.
    m_keepAlive.reset();
    for (auto& t : m_threads) {
        if (t.joinable()) {
            t.join();
        }
    }
    // By now every thread has left run(), so this only leaves the context marked stopped.
    m_service.stop();
    --g_livePools;
}

bool IoServicePool::RunsInPool() const {
    const auto self = std::this_thread::get_id();
    return std::any_of(m_threads.begin(), m_threads.end(),
                       [&](const std::thread& t) { return t.get_id() == self; });
}

std::int64_t IoServicePool::LiveCount() { return g_livePools.load(); }
std::int64_t IoServicePool::CreatedCount() { return g_createdPools.load(); }

}  // namespace telvan::application::medra
