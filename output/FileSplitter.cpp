// When a file of a recorder series ends and the next begins (FileSplitter.h).
#include "FileSplitter.h"

#include <cstdio>

#include "HeldSamples.h"

namespace telvan::application::medra {

FileSplitter::Step FileSplitter::Next(const telvan::media::MediaSourceData& sample, bool codecChanged,
                                      std::int64_t writtenSize, bool rhythmLost) {
    if (codecChanged) {
        // The open file cannot take this sample at all: the next one starts now.
        std::fputs("Codec infomation is changed...\n", stderr);
        m_splitDue = false;
        return Step::SplitNow;
    }
    const bool sizeReached = writtenSize >= m_splitSize;
    if (!m_splitDue && !sizeReached && !rhythmLost) {
        return Step::Write;
    }
    if (!m_splitDue) {
        std::fputs(sizeReached ? "file size is too big...\n" : "frame rate is changed...\n", stderr);
        m_splitDue = true;
    }
    // The file takes everything up to the next key frame, which starts the
    // next file: frames before it could not be shown there.
    const auto* video = sample.mediaType == telvan::media::MEDIA_VIDEO
                            ? dynamic_cast<const telvan::media::VideoSourceData*>(&sample)
                            : nullptr;
    if (video != nullptr && IsKeyFrame(*video)) {
        m_splitDue = false;
        return Step::SplitAtKeyFrame;
    }
    if (HeldSamples::IsHeldAudio(sample)) {
        // Recorders put the sound of a moment before or after its picture:
        // whether this block belongs to this file or the next is known only
        // when the next video sample comes.
        return Step::HoldAudio;
    }
    return video != nullptr ? Step::WriteAfterHeldAudio : Step::Write;
}

}  // namespace telvan::application::medra
