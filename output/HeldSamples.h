// The samples an output file context holds back instead of writing them: the
// first samples of a file, kept until the stream parameters can be learned
// from them and the file made; and recorder sound that arrives while a split
// waits for its key frame, kept until the next picture shows on which side of
// the cut it lies. Owns copies of what it keeps, payloads included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "MediaSourceData.h"

namespace telvan::application::medra {

// A stream description's codec parameters travel with its sample, and whoever
// is last to need them frees them.
void ReleaseCodecParameters(telvan::media::MediaSourceData& sample);

// A picture a recorder file may start with: an I frame, or any MJPEG picture
// (every one stands alone).
bool IsKeyFrame(const telvan::media::VideoSourceData& sample);

class HeldSamples {
public:
    using Held = std::vector<std::unique_ptr<telvan::media::MediaSourceData>>;
    using Write = std::function<bool(const telvan::media::MediaSourceData&)>;

    // Audio held at a due split without any video coming (about 2.5 s of
    // recorder blocks): beyond it the oldest goes into the current file.
    static constexpr std::size_t kHeldAudioLimit = 64;

    HeldSamples() = default;
    ~HeldSamples();
    HeldSamples(const HeldSamples&) = delete;
    HeldSamples& operator=(const HeldSamples&) = delete;

    // ---- before a file exists

    // Keeps a copy of a video, audio or subtitle sample (its codec parameters
    // go with the copy); a sample of another kind is not kept, and its
    // parameters are released.
    void KeepPending(telvan::media::MediaSourceData& sample);
    const Held& Pending() const { return m_pending; }
    std::size_t PendingCount() const { return m_pending.size(); }
    // The payload bytes of the pending samples.
    std::size_t PendingBytes() const { return m_pendingBytes; }
    bool HasPending() const { return !m_pending.empty(); }
    // A file can start with what is pending: a stream description or a key
    // frame among the pictures.
    bool PendingCanMakeAFile() const;
    // What the naming and the audio set-up of a file look for among the
    // pending samples: a recording time, and a sound sample.
    bool PendingHasRecordTime() const;
    bool PendingHasAudio() const;
    // A stream description (an ordinary input's codec parameters) is pending.
    bool PendingHasDescription() const;
    // Adds samples taken from elsewhere (held sound) after those pending.
    void AppendPending(Held samples);
    void ClearPending();

    // ---- while a split waits for its key frame

    // Recorder sound (no packet times, no stream description) with a payload.
    static bool IsHeldAudio(const telvan::media::MediaSourceData& sample);
    void HoldAudio(telvan::media::MediaSourceData& sample);
    bool HasHeldAudio() const { return !m_heldAudio.empty(); }
    bool HeldAudioOverflows() const { return m_heldAudio.size() > kHeldAudioLimit; }
    // Writes the held sound stamped before `beforeMs` (all of it when `all`),
    // oldest first, with `write`; with neither, when more than the limit is
    // held, the oldest block. What is written is dropped; the rest stays.
    // False when a write failed.
    bool WriteHeldAudio(std::int64_t beforeMs, bool all, const Write& write);
    // The held sound, to begin the next file with.
    Held TakeHeldAudio();
    void ClearHeldAudio();

private:
    void AddPending(std::unique_ptr<telvan::media::MediaSourceData> sample);

    Held m_pending;
    std::size_t m_pendingBytes = 0;
    // Recorder sound that arrived since the last picture while a split is
    // due, oldest first.
    Held m_heldAudio;
};

}  // namespace telvan::application::medra
