// The asynchronous I/O service shared by every job of the process, run by a
// small pool of threads. It runs every posted event handler and the read
// completions of the recorder readers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace telvan::application::medra {

class IoServicePool {
public:
    explicit IoServicePool(std::uint32_t threadCount);
    ~IoServicePool();
    IoServicePool(const IoServicePool&) = delete;
    IoServicePool& operator=(const IoServicePool&) = delete;

    boost::asio::io_context& GetService() { return m_service; }
    std::size_t ThreadCount() const { return m_threads.size(); }
    bool RunsInPool() const;  // true on one of this pool's threads

    // Pools alive and pools ever made in this process (for diagnostics and tests).
    static std::int64_t LiveCount();
    static std::int64_t CreatedCount();

private:
    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
    boost::asio::io_context m_service;
    std::unique_ptr<WorkGuard> m_keepAlive;
    std::vector<std::thread> m_threads;
};

}  // namespace telvan::application::medra
