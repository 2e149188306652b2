// Base of the objects that own one worker thread (the generic reader and the
// writer). The derived class starts the thread from its constructor and must
// call StopThread() from its own destructor, before its members go away.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

namespace telvan::thread {

class IThread {
public:
    IThread() = default;
    IThread(const IThread&) = delete;
    IThread& operator=(const IThread&) = delete;
    virtual ~IThread();

    // Starts (or restarts) the thread that runs Run(). A thread that is running
    // is stopped and joined first. Throws std::system_error when no thread can
    // be created; m_running then stays set and the old thread object stays.
    void StartThread();

protected:
    virtual void Run() = 0;
    // Clears m_running and joins. Never call it on the object's own thread.
    void StopThread();
    bool IsRunning() const { return m_running.load(); }

    std::unique_ptr<std::thread> m_thread;
    std::atomic<bool> m_running{false};
};

}  // namespace telvan::thread
