// Samples an output file context holds back: the first ones of a file, and
// recorder sound while a split waits for its key frame (HeldSamples.h).
#include "HeldSamples.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace telvan::application::medra {

using telvan::media::AudioSourceData;
using telvan::media::MediaSourceData;
using telvan::media::SubTitleSourceData;
using telvan::media::VideoSourceData;

void ReleaseCodecParameters(MediaSourceData& sample) {
    if (sample.codecContext != nullptr) {
        avcodec_free_context(&sample.codecContext);
    }
}

bool IsKeyFrame(const VideoSourceData& sample) {
    // Every MJPEG picture stands alone.
    return sample.frameType == 1 || sample.codec == telvan::media::VIDEO_MJPEG;
}

// ClearPending runs first so the codec parameters of pending samples are freed; held sound is only
// dropped.
HeldSamples::~HeldSamples() {
    ClearPending();
    ClearHeldAudio();
}

// Each kind is copied into its own concrete type. When the dynamic type does not match the media
// type, only the common part is copied with CopyFrom.
void HeldSamples::KeepPending(MediaSourceData& sample) {
    std::unique_ptr<MediaSourceData> copy;
    switch (sample.mediaType) {
        case telvan::media::MEDIA_VIDEO: {
            auto video = std::make_unique<VideoSourceData>();
            if (const auto* from = dynamic_cast<const VideoSourceData*>(&sample)) {
                video->CopyVideo(*from);
            } else {
                video->CopyFrom(sample);
            }
            copy = std::move(video);
            break;
        }
        case telvan::media::MEDIA_AUDIO: {
            auto audio = std::make_unique<AudioSourceData>();
            if (const auto* from = dynamic_cast<const AudioSourceData*>(&sample)) {
                audio->CopyAudio(*from);
            } else {
                audio->CopyFrom(sample);
            }
            copy = std::move(audio);
            break;
        }
        case telvan::media::MEDIA_SUBTITLE: {
            auto subtitle = std::make_unique<SubTitleSourceData>();
            subtitle->CopyFrom(sample);
            copy = std::move(subtitle);
            break;
        }
        default: {
            // Not kept; its parameters have no other consumer.
            ReleaseCodecParameters(sample);
            return;
        }
    }
    AddPending(std::move(copy));
}

// A negative payload size adds nothing to the byte total, so a sample with size -1 counts as 0
// bytes.
void HeldSamples::AddPending(std::unique_ptr<MediaSourceData> sample) {
    m_pendingBytes += static_cast<std::size_t>(std::max(sample->size, 0));
    m_pending.push_back(std::move(sample));
}

// Only pictures count here: a pending sound sample with a stream description cannot start a file
// on its own.
bool HeldSamples::PendingCanMakeAFile() const {
    for (const auto& sample : m_pending) {
        if (sample->mediaType != telvan::media::MEDIA_VIDEO) {
            continue;
        }
        if (sample->codecContext != nullptr) {
            return true;
        }
        const auto* video = dynamic_cast<const VideoSourceData*>(sample.get());
        if (video != nullptr && IsKeyFrame(*video)) {
            return true;
        }
    }
    return false;
}

bool HeldSamples::PendingHasRecordTime() const {
    return std::any_of(m_pending.begin(), m_pending.end(),
                       [](const auto& sample) { return sample->time.recordTime != 0; });
}

bool HeldSamples::PendingHasAudio() const {
    return std::any_of(m_pending.begin(), m_pending.end(),
                       [](const auto& sample) { return sample->mediaType == telvan::media::MEDIA_AUDIO; });
}

bool HeldSamples::PendingHasDescription() const {
    return std::any_of(m_pending.begin(), m_pending.end(),
                       [](const auto& sample) { return sample->codecContext != nullptr; });
}

// Samples move in order behind those already pending, and each one's payload bytes are added to
// the total.
void HeldSamples::AppendPending(Held samples) {
    for (auto& sample : samples) {
        AddPending(std::move(sample));
    }
}

void HeldSamples::ClearPending() {
    for (auto& sample : m_pending) {
        ReleaseCodecParameters(*sample);
    }
    m_pending.clear();
    m_pendingBytes = 0;
}

// HoldAudio static_casts to AudioSourceData, so a sample must pass this test first. The
// dynamic_cast here is the check that makes that cast valid.
bool HeldSamples::IsHeldAudio(const MediaSourceData& sample) {
    return sample.mediaType == telvan::media::MEDIA_AUDIO && sample.codecContext == nullptr &&
           !sample.timing.hasPacketTiming && sample.size > 0 && sample.data != nullptr &&
           dynamic_cast<const AudioSourceData*>(&sample) != nullptr;
}

void HeldSamples::HoldAudio(MediaSourceData& sample) {
    auto audio = std::make_unique<AudioSourceData>();
    audio->CopyAudio(static_cast<const AudioSourceData&>(sample));
    m_heldAudio.push_back(std::move(audio));
}

bool HeldSamples::WriteHeldAudio(std::int64_t beforeMs, bool all, const Write& write) {
    // Oldest first; with neither `all` nor any sample before `beforeMs`, the
    // overflow case writes just the oldest one.
    std::size_t written = 0;
    // Overflow is judged once, before anything is written. Example: 65 held blocks, all stamped at
    // or after `beforeMs`, and `all` false. Overflow is true, so block 0 is written and block 1
    // stops the loop. 64 blocks stay held, which is exactly the limit.
    const bool overflow = !all && HeldAudioOverflows();
    bool ok = true;
    while (written < m_heldAudio.size()) {
        const MediaSourceData& held = *m_heldAudio[written];
        const bool belongsHere = all || held.timestampMs < beforeMs || (overflow && written == 0);
        if (!belongsHere) {
            break;
        }
        // The count rises before the write, so a block whose write fails is erased with the
        // written ones and is not retried.
        ++written;
        if (!write(held)) {
            ok = false;
            break;
        }
    }
    // Only a prefix is erased, so the remaining blocks keep their oldest-first order.
    m_heldAudio.erase(m_heldAudio.begin(), m_heldAudio.begin() + static_cast<std::ptrdiff_t>(written));
    return ok;
}

HeldSamples::Held HeldSamples::TakeHeldAudio() {
    Held taken;
    // The swap leaves the held list empty, so the sound cannot also be written into the current
    // file.
    taken.swap(m_heldAudio);
    return taken;
}

void HeldSamples::ClearHeldAudio() { m_heldAudio.clear(); }

}  // namespace telvan::application::medra
