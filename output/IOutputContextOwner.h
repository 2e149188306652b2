// What an output file context needs from the writer that owns it.
#pragma once

#include <string>

#include "EventTarget.h"
#include "MedraConverter.h"

namespace telvan::application::medra {

class IOutputContextOwner {
public:
    // Posts an event on the owner's strand, so the events of the writer and of
    // its contexts reach the job in one order.
    virtual void PostContextEvent(const EventTarget& target, const ConverterEventInfo& info) = 0;
    // Claims an output path for one file of this job. False when an earlier
    // file of the job already has it (that file must not be replaced).
    virtual bool ReserveOutputPath(const std::string& path) = 0;

protected:
    ~IOutputContextOwner() = default;
};

}  // namespace telvan::application::medra
