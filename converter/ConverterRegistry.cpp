/*
 * Keeps one process-wide list of job ids and the IoServicePool they share, both behind one mutex.
 * A pool is made when a job registers into an empty list and is destroyed when the last id goes,
 * so GetService is valid only while some job is registered.
 */
#include "ConverterRegistry.h"

#include <stdexcept>

namespace telvan::application::medra {

ConverterRegistry& ConverterRegistry::Instance() {
    // A function-local static is built once, and thread-safely, on first use; the private
    // constructor leaves this the only instance.
    static ConverterRegistry registry;
    return registry;
}

ConverterRegistry::~ConverterRegistry() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_jobIds.clear();
    m_pool.reset();
}

void ConverterRegistry::RegisterJob(const std::string& id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_jobIds.empty()) {
        auto fresh = std::make_unique<IoServicePool>(m_threadCount);
        m_pool = std::move(fresh);
    }
    m_jobIds.push_back(id);
}

void ConverterRegistry::UnregisterJob(const std::string& id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // std::list::remove erases every equal entry, so an id registered twice leaves with one call
    // and, when no other id remains, ends the pool.
    m_jobIds.remove(id);
    if (m_jobIds.empty()) {
        // Destroyed under the lock so a concurrent first registration cannot
        // overlap with the old pool's shutdown.
        m_pool.reset();
    }
}

boost::asio::io_context& ConverterRegistry::GetService() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Throws std::logic_error when no job holds a pool, instead of returning a reference to
    // nothing.
    if (!m_pool) {
        throw std::logic_error("no conversion job is registered");
    }
    return m_pool->GetService();
}

IoServicePool* ConverterRegistry::GetPool() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pool.get();
}

std::size_t ConverterRegistry::JobCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_jobIds.size();
}

}  // namespace telvan::application::medra
