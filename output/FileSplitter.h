// When a file of a recorder series ends and the next begins. At once when a
// sample no longer fits the file (another codec or picture size, audio the
// file has no stream for): the file was made for what came before. At the
// size limit, not at once but at the next key frame, since the pictures
// before it could not be shown at the start of the next file; until then the
// file takes every picture, and recorder sound waits (HeldSamples) until the
// next picture shows on which side of the cut it lies. Decides only: the
// output file context carries the steps out.
#pragma once

#include <cstdint>

#include "MediaSourceData.h"

namespace telvan::application::medra {

class FileSplitter {
public:
    static constexpr std::int64_t kSplitSize = 1000000000;  // bytes, decimal

    enum class Step {
        Write,                // into the current file
        HoldAudio,            // recorder sound, held until the next picture
        WriteAfterHeldAudio,  // a picture of this file: the sound stamped before it goes first
        SplitNow,             // the sample does not fit: it starts the next file, the held sound ends this one
        SplitAtKeyFrame,      // the key frame starts the next file, with the held sound from its time on
    };

    // What to do with the next sample of an open file, whose size so far is
    // `writtenSize` (negative: unknown, never a split) and which the sample
    // fits unless `codecChanged`. `rhythmLost`: the video's frame times have
    // fallen behind its stamps; the file ends at the next key frame, as at
    // the size limit. Says on the console why a file ends.
    Step Next(const telvan::media::MediaSourceData& sample, bool codecChanged, std::int64_t writtenSize,
              bool rhythmLost = false);

    // Size at which a file is closed and the next begun; tests lower it.
    void SetSplitSize(std::int64_t bytes) { m_splitSize = bytes; }

private:
    std::int64_t m_splitSize = kSplitSize;
    bool m_splitDue = false;  // the size limit is reached: split at the next key frame
};

}  // namespace telvan::application::medra
