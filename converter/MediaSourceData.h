// Sample records: one video frame, audio block, subtitle or metadata block on
// its way from a reader to the output, with its time stamps and codec facts.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

struct AVCodecContext;

namespace telvan::media {

enum MediaType : std::int32_t {
    MEDIA_PLAIN = 0,  // also the end-of-input marker
    MEDIA_VIDEO = 1,
    MEDIA_AUDIO = 2,
    MEDIA_SUBTITLE = 3,
    MEDIA_METADATA = 4,
};

enum VideoCodec : std::int32_t {
    VIDEO_UNKNOWN = 0,
    VIDEO_OTHER = 1,  // announced by some recorders; the output cannot decode it
    VIDEO_H264 = 2,
    VIDEO_MJPEG = 3,
    VIDEO_MPEG4 = 4,
};

enum AudioCodec : std::int32_t {
    AUDIO_UNKNOWN = 0,
    AUDIO_G711U = 1,
    AUDIO_G711A = 2,
    AUDIO_G726_A = 3,  // 0 bits per coded sample means 3
    AUDIO_G726_B = 4,
    AUDIO_AAC = 5,
};

struct alignas(8) RecordingTime {
    bool reserved = false;
    std::int64_t recordTime = 0;  // seconds since 1970-01-01, wall clock of the recorder
    std::int32_t reserved2 = 0;
};

struct alignas(8) PacketTiming {
    bool hasPacketTiming = false;  // the rest of the group is valid (generic reader)
    std::int32_t timeBaseNum = 0;
    std::int32_t timeBaseDen = 1;
    std::int64_t packetPts = 0;
    std::int64_t packetDts = 0;
    std::int32_t packetDuration = 0;
};

struct MediaSourceData {
    std::int32_t mediaType = MEDIA_PLAIN;
    std::int32_t channel = 0;
    std::int32_t reserved = 0;  // not copied by CopyHeader
    RecordingTime time;
    std::int64_t timestampMs = 0;  // capture time stamp
    // Byte offset in the input where the record starts (-1: not known), so a
    // record the output leaves out can be named in the integrity record.
    std::int64_t sourcePosition = -1;
    // Stream parameters (generic reader's stream descriptions only). The record
    // never frees it: the consumer that takes it over does.
    AVCodecContext* codecContext = nullptr;
    PacketTiming timing;
    std::int32_t size = 0;
    std::uint8_t* data = nullptr;
    bool ownsData = false;
    // Owned payloads live in a shared block with kPayloadPadding zero bytes
    // after them, so the output can hand them to the muxer as a referenced
    // buffer instead of copying every frame once more. Empty for attached data.
    std::shared_ptr<std::uint8_t[]> block;
    static constexpr std::int32_t kPayloadPadding = 64;
    bool isLast = false;

    MediaSourceData() = default;
    // Records own memory through raw payload pointers; copies are explicit
    // (CopyFrom, ShareFrom, CopyVideo, CopyAudio).
    MediaSourceData(const MediaSourceData&) = delete;
    MediaSourceData& operator=(const MediaSourceData&) = delete;

    virtual void Clear();
    virtual ~MediaSourceData();
    virtual std::int32_t GetSize() const { return size; }
    virtual std::uint8_t* GetData() const { return data; }
    virtual void CopyData(const std::uint8_t* source, std::int32_t length);
    virtual std::uint8_t* Allocate(std::int32_t length);
    virtual void AttachData(std::uint8_t* pointer, std::int32_t length);
    virtual void CopyFrom(const MediaSourceData& other);
    virtual void ShareFrom(const MediaSourceData& other);
    virtual void SetLast(bool last) { isLast = last; }
    virtual bool IsLast() const { return isLast; }
    virtual void CopyHeader(const MediaSourceData& other);

protected:
    explicit MediaSourceData(std::int32_t type) : mediaType(type) {}
};

struct VideoSourceData : MediaSourceData {
    std::int32_t frameType = 0;  // 1 is a key frame
    std::int32_t codec = VIDEO_UNKNOWN;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t codedWidth = 0;
    std::int32_t codedHeight = 0;
    double reserved3 = 0.0;
    // Where the payload's NAL units lie (each past its start code), when the
    // thread that copied the payload already split it, while its bytes were
    // still in the cache: the writer's thread then only repacks them. A
    // count of 0: not split (the writer splits it itself).
    static constexpr std::size_t kMaxSplitUnits = 16;
    std::array<std::uint32_t, kMaxSplitUnits> unitOffsets{};
    std::array<std::uint32_t, kMaxSplitUnits> unitSizes{};
    std::uint32_t unitCount = 0;

    VideoSourceData() : MediaSourceData(MEDIA_VIDEO) {}
    // Copies the picture; the split is not copied.
    void CopyVideo(const VideoSourceData& other);
};

struct AudioSourceData : MediaSourceData {
    std::int32_t codec = AUDIO_UNKNOWN;
    std::int32_t channels = 0;    // 0 unknown
    std::int32_t sampleRate = 0;  // 0 is taken as 8000
    std::int32_t bitsPerCodedSample = 0;

    AudioSourceData() : MediaSourceData(MEDIA_AUDIO) {}
    void CopyAudio(const AudioSourceData& other);
};

struct SubTitleSourceData : MediaSourceData {
    SubTitleSourceData() : MediaSourceData(MEDIA_SUBTITLE) {}
};

struct MetaDataSourceData : MediaSourceData {
    MetaDataSourceData() : MediaSourceData(MEDIA_METADATA) {}
};

}  // namespace telvan::media
