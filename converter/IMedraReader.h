// A reader turns one input file into sample records for the writer. It never
// reads on the caller's thread: reading happens on its own thread or in
// completion handlers on the shared I/O service.
#pragma once

#include <memory>

#include "EventTarget.h"
#include "IMedraWriter.h"
#include "MedraConverter.h"

namespace telvan::application::medra {

class IMedraReader {
public:
    virtual void Setup(const InputConfig& config, const EventTarget& target) = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    virtual void SetWriter(std::shared_ptr<IMedraWriter> writer) = 0;
    // The part of the input to read (OutputConfig::rangeFrom and rangeTo);
    // called by the job before Start. Unset bounds read the whole input.
    virtual void SetRange(const RangeBound& from, const RangeBound& to) = 0;

protected:
    ~IMedraReader() = default;
};

}  // namespace telvan::application::medra
