// State of one output stream of a file: the stream and the time stamps that
// drive its packets (milliseconds).
#pragma once

#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

namespace telvan::application::medra {

struct StreamSlot {
    bool first = true;               // no time stamp recorded yet
    AVStream* stream = nullptr;      // belongs to the format context
    std::int32_t kind = 0;           // 1 video, 2 audio, 3 subtitle
    std::int64_t currentStamp = 0;   // capture stamp of the latest sample
    std::int64_t previousStamp = 0;  // capture stamp of the one before
    std::int64_t lastDelta = 0;      // step of the latest packet
    std::int64_t runningPts = 0;     // running presentation time

    void Init(AVStream* newStream, std::int32_t newKind) {
        stream = newStream;
        kind = newKind;
        currentStamp = previousStamp = lastDelta = runningPts = 0;
        first = true;
    }

    // A request: the muxer may choose another time base in its header.
    void SetTimeBase(int den) {
        if (stream != nullptr) {
            stream->time_base = AVRational{1, den};
            stream->start_time = 0;
        }
    }

    void Update(std::int64_t stamp) {
        if (first) {
            previousStamp = currentStamp = stamp;
            first = false;
        } else {
            previousStamp = currentStamp;
            currentStamp = stamp;
        }
    }
};

}  // namespace telvan::application::medra
