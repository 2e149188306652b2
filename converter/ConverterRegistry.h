// Process-wide registry of live jobs. The first job creates the shared I/O
// service and its threads; the last one to go destroys them.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "IoServicePool.h"

namespace telvan::application::medra {

class ConverterRegistry {
public:
    static ConverterRegistry& Instance();

    void RegisterJob(const std::string& id);
    void UnregisterJob(const std::string& id);

    // The shared service. Valid while at least one job is registered.
    boost::asio::io_context& GetService();
    // The current pool, or null while no job exists.
    IoServicePool* GetPool();
    std::size_t JobCount();

    ~ConverterRegistry();

private:
    ConverterRegistry() = default;

    std::uint32_t m_threadCount = 4;
    std::unique_ptr<IoServicePool> m_pool;
    std::mutex m_mutex;
    std::list<std::string> m_jobIds;
};

}  // namespace telvan::application::medra
