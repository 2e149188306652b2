#include "IThread.h"

#include "ThreadConversion.h"

namespace telvan::thread {

void IThread::StartThread() {
    if (m_running.exchange(false)) {
        if (m_thread && m_thread->joinable()) {
            m_thread->join();
        }
    }
    m_running = true;
    // The thread works for the conversion that starts it (its console lines say so).
    auto next = std::make_unique<std::thread>(
        telvan::application::medra::CarryingThreadConversion([this] { Run(); }));
    if (m_thread && m_thread->joinable()) {
        m_thread->detach();
    }
    m_thread = std::move(next);
}

void IThread::StopThread() {
    m_running = false;
    if (m_thread && m_thread->joinable()) {
        m_thread->join();
    }
}

IThread::~IThread() {
    // Derived classes have already joined; this only catches a body that was
    // never stopped (joining then returns at once if it ended by itself).
    StopThread();
    m_thread.reset();
}

}  // namespace telvan::thread
