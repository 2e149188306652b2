// What a reader or the writer holds so that the events it raises reach the
// right conversion job. Never leaves the library.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>

#include "MedraConverter.h"

namespace telvan::application::medra {

class MedraConverterImpl;

// Guards delivery to a job that may be gone: a recorder reader whose read is
// still pending outlives its job, and its late events must not reach a
// destroyed object. The job closes the gate in its destructor; a delivery in
// progress holds the gate open until it has returned.
class EventGate {
public:
    explicit EventGate(MedraConverterImpl* owner) : m_owner(owner) {}
    void Deliver(const std::string& id, std::uint64_t run, const ConverterEventInfo& info);
    void Close();

private:
    std::shared_mutex m_mutex;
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
};

}  // namespace telvan::application::medra
