// The video half of an output file: sets up the file's video stream, either
// from recorder video (one I frame decoded to learn the picture) or from an
// input's codec parameters, says whether a sample still fits it, and gives
// every video packet its time stamps. One object per output file context; it
// keeps its state for the current file and is reset when the file is finished.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "AudioTranscoder.h"  // PacketWriter
#include "FFmpegWrappers.h"
#include "H264Packaging.h"
#include "MediaSourceData.h"
#include "MedraConverter.h"
#include "OutputRules.h"
#include "StreamSlot.h"

namespace telvan::application::medra {

class VideoStream {
public:
    static constexpr int kVideoTimeBaseDen = 100;

    VideoStream() = default;
    ~VideoStream();
    VideoStream(const VideoStream&) = delete;
    VideoStream& operator=(const VideoStream&) = delete;

    // Recorder video: decodes the sample (an I frame, or any MJPEG frame) and
    // adds the stream to `oc`. A sample that is not an I frame adds nothing and
    // succeeds. On failure `error` holds the event message (empty when none is
    // due) and `decodeFailed` tells a failed decode, which the caller retries.
    // H.264 for MP4 or Matroska gets an avcC record and its packets are then
    // repacked here (RepacksH264), not by the muxer.
    bool AddFromIFrame(AVFormatContext* oc, const telvan::media::VideoSourceData& sample,
                       std::int32_t outputFormat, bool& decodeFailed, std::string& error);

    // Whether recorder H.264 packets must be repacked with lengths before the muxer.
    bool RepacksH264() const { return m_repacksH264; }
    // Gives the packet the length-prefixed form of the sample's access unit.
    // False when there is no memory for it.
    bool RepackH264(AVPacket* packet, const telvan::media::MediaSourceData& sample);

    // An input's video stream, already created with its parameters: H.264 in
    // length-prefixed form gets a filter to start codes when the container
    // needs them. False when that filter cannot be made.
    bool AdoptFromCodecParameters(AVStream* stream, std::int32_t outputFormat,
                                  const telvan::media::MediaSourceData& description);

    // Whether a packet of an input's length-prefixed video (stored as it is,
    // in MP4 and Matroska) has every unit inside it. One cut off (the last
    // packet of a file cut short) would be stored and fail every decoder.
    bool UnitsFit(const std::uint8_t* data, int size) const;

    // Whether a recorder video sample no longer fits the stream (true without one).
    bool HasCodecChanged(const telvan::media::MediaSourceData& sample) const;

    // Recorder video in a container that counts frames (AVI): the stream's
    // time base becomes the recording's own frame interval, so each picture
    // is one frame and empty frames stand only where pictures are missing.
    // Before the header is written.
    void UseFrameInterval(AVRational interval);

    // The pictures come faster than the frame interval the file was set up
    // with (a recorder that changed its rate), so their frame times have
    // fallen half a second behind their stamps: the file should end at the
    // next key frame, and the next one takes the new rhythm.
    bool FallsBehind() const { return m_fallsBehind; }

    // Time stamps of a recorder video packet (no packet timing) from its
    // capture stamp: the running time advances by the chosen step. In a
    // coarse time base a picture that would share its predecessor's time
    // takes the next one, so no picture is ever refused for its time.
    void StampFromCapture(AVPacket* packet, std::int64_t timestampMs);

    // Whether packets go through the filter (input H.264 repacked).
    bool Filtered() const { return m_filter.context != nullptr; }
    // Sends one packet through the filter and writes what comes out. The
    // packet's bytes are the sample's; its time stamps are the sample's own.
    bool FilterPacket(AVPacket* packet, const telvan::media::MediaSourceData& sample,
                      const PacketWriter& write);
    // Before the trailer: what the filter still holds.
    void Drain(const PacketWriter& write);

    // A packet with a presentation time and no decoding time gets one.
    void CompleteDts(AVPacket* packet);

    void Reset();

    AVStream* Stream() const { return m_slot.stream; }
    StreamSlot& Slot() { return m_slot; }
    const StreamSlot& Slot() const { return m_slot; }
    std::int64_t RunningPts() const { return m_slot.runningPts; }

private:
    bool WriteFiltered(const PacketWriter& write);

    StreamSlot m_slot;
    // Declared picture of the samples the stream was set up from; a sample
    // that declares another one starts a new file.
    std::int32_t m_codec = 0;
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    std::int64_t m_nominalStepMs = 0;  // one frame at the declared rate; 0 unknown
    std::int64_t m_lastStampedDts = AV_NOPTS_VALUE;  // of the latest recorder packet
    bool m_fallsBehind = false;
    telvan::common::AVBSFContextWrapper m_filter;  // empty unless video is repacked
    AVPacket* m_filtered = nullptr;                // reused for the filter's output
    MissingDtsGuess m_dtsGuess;
    bool m_repacksH264 = false;
    LengthPrefixedRepacker m_repacker;
    int m_unitLengthSize = 0;  // length-prefixed input video: bytes of each unit's length
};

}  // namespace telvan::application::medra
