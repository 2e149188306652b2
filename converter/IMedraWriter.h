#pragma once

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

protected:
    ~IMedraWriter() = default;
};

}  // namespace telvan::application::medra
