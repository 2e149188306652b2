// What a reader or the writer holds so that the events it raises reach the
// right conversion job. Never leaves the library.
#pragma once

#include <cstdint>
#include <memory>
#include <deque>
#include <mutex>
#include <string>

#include "MedraConverter.h"

namespace telvan::application::medra {

class MedraConverterImpl;
class ReportBox;

// The job's mailbox. Every event of the job, whoever raises it, is queued here
// when it is posted and reaches the relay in that order, one at a time: an
// effect never overtakes its cause across the reader's and the writer's
// strands (a reader posts its end of input before it hands the writer the end
// marker, so the completion can only come after it). It also guards delivery
// to a job that may be gone: a recorder reader whose read is still pending
// outlives its job, and its late events must not reach a destroyed object. The
// job closes the gate in its destructor; a delivery in progress holds the gate
// open until it has returned.
class EventGate {
public:
    explicit EventGate(MedraConverterImpl* owner) : m_owner(owner) {}
    // Queues an event; called on the raiser's thread, returns at once.
    void Enqueue(const std::string& id, std::uint64_t run, const ConverterEventInfo& info);
    // Relays every queued event, oldest first (on a pool thread). After it
    // returns, every event queued before it was called has been relayed.
    void DeliverQueued();
    void Close();

private:
    struct Pending {
        std::string id;
        std::uint64_t run = 0;
        ConverterEventInfo info;
    };
    std::mutex m_queueMutex;     // guards m_pending only; never held while relaying
    std::deque<Pending> m_pending;
    std::mutex m_deliveryMutex;  // one delivery at a time; guards m_owner
    MedraConverterImpl* m_owner;
};

struct EventTarget {
    std::string id;                     // the job identifier (36-character UUID)
    EventCallback handler;              // bound to the job's relay; stored, never invoked
    MedraConverterImpl* owner = nullptr;  // the job; delivery calls its relay
    const void* userData = nullptr;     // the caller's opaque value; never read
    std::shared_ptr<EventGate> gate;    // delivery goes through here while the job lives
    // The run of the job this target was handed to: the job counts its runs
    // (one per Start that makes a new reader and writer) and drops events of
    // any run but the current one, so a late event of one file never reaches
    // the caller as the next file's.
    std::uint64_t run = 0;
    // Where the reader and the writer of this run leave their counts for the
    // integrity record (ConversionTally.h); null where nobody collects them.
    std::shared_ptr<ReportBox> report;
};

}  // namespace telvan::application::medra
