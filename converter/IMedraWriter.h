#pragma once

#include <functional>

#include "EventTarget.h"
#include "IMediaSource.h"
#include "MedraConverter.h"

namespace telvan::application::medra {

class IMedraWriter : public telvan::media::IMediaSource {
public:
    virtual void Setup(const OutputConfig& config, const EventTarget& target) = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;

    // Back-pressure for readers that run on the shared pool and must never
    // hold one of its threads in a wait. True when a sample pushed now is
    // taken without waiting (or refused at once, because the writer no longer
    // takes samples). Otherwise `onRoom` is kept and posted to the shared
    // service once the queue has drained to its low-water mark or the writer
    // stops taking samples; the reader parks its read chain until then. One
    // wait at a time: a later call replaces an earlier one.
    virtual bool WaitForRoom(std::function<void()> onRoom) = 0;

    // Ends the input after a read failure without losing what was read: the
    // samples pushed before are still written, every file is closed with its
    // trailer and announced, and then `failure` is posted in place of
    // EVENT_COMPLETE. False when the writer no longer takes samples; the
    // reader then posts the failure itself.
    virtual bool WriteEndOfStreamAfterFailure(const ConverterEventInfo& failure) = 0;

    // Ends the input as WriteEndOfStream does, except that when everything
    // has been written and no output file exists, `nothingWritten` is posted
    // in place of EVENT_COMPLETE: a reader says there what it looked for.
    // (WriteEndOfStream posts a read failure of its own in that case.)
    virtual bool WriteEndOfStreamUnlessEmpty(const ConverterEventInfo& nothingWritten) = 0;

protected:
    ~IMedraWriter() = default;
};

}  // namespace telvan::application::medra
