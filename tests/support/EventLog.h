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
    // The run has ended: completion, a read or write failure, or a refusal of
    // the input (encrypted or privacy-masked), after which nothing more comes.
    // A failing run thus fails its test at once instead of at the time-out.
    static bool EndsRun(std::int32_t type) {
        using namespace telvan::application::medra;
        return type == EVENT_COMPLETE || type == EVENT_READ_FAILED || type == EVENT_WRITE_FAILED ||
               type == EVENT_ENCRYPTION_NOT_SUPPORT || type == EVENT_PRIVACY_MASK_NOT_SUPPORT;
    }
    bool WaitForEnd(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        return WaitUntil([&] { return std::any_of(m_events.begin(), m_events.end(),
                                                  [](const Info& e) { return EndsRun(e.eventType); }); },
                         limit);
    }
    // The run ended, and with this event (false at once when it ended otherwise).
    bool WaitForEndWith(std::int32_t type, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        if (!WaitForEnd(limit)) {
            return false;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        return Has(type);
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
