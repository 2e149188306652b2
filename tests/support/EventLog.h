// Collects the events a converter relays to its caller and lets a test wait
// for them. The callback only copies and signals, as a front end's would.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "MedraConverter.h"

namespace telvan::testing {

class EventLog {
public:
    using Info = telvan::application::medra::ConverterEventInfo;

    telvan::application::medra::EventCallback Callback() {
        return [this](const std::string&, const Info& info) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_events.push_back(info);
            }
            m_cv.notify_all();
        };
    }
    // At least `count` events have arrived.
    bool WaitFor(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return WaitUntil([&] { return m_events.size() >= count; }, limit);
    }
    // An event of this code has arrived.
    bool WaitForType(std::int32_t type, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        return WaitUntil([&] { return Has(type); }, limit);
    }
    // A terminating event (complete, read or write failure) has arrived.
    bool WaitForEnd(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        using namespace telvan::application::medra;
        return WaitUntil([&] { return Has(EVENT_COMPLETE) || Has(EVENT_READ_FAILED) || Has(EVENT_WRITE_FAILED); },
                         limit);
    }
    std::vector<Info> Events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    // "code:message " for every event, for failure messages.
    std::string Describe() {
        std::string text;
        for (const auto& e : Events()) text += std::to_string(e.eventType) + ":" + e.message + " ";
        return text;
    }

private:
    template <typename Ready>
    bool WaitUntil(Ready ready, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, limit, ready);
    }
    bool Has(std::int32_t type) const {  // called with m_mutex held
        return std::any_of(m_events.begin(), m_events.end(), [&](const Info& e) { return e.eventType == type; });
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Info> m_events;
};

}  // namespace telvan::testing
