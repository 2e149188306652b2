// The Rvf and vk recording layouts, as pure decoders over bytes.
//
// A file is a run of records, each opened by a four-byte start code in one of
// two byte orders:
//   standard  00 00 01 id
//   swapped   id 01 00 00
// id 0xE0-0xEF is video, 0xC0-0xCF audio; the low four bits are the channel.
// The first start code of a video or audio record fixes the file's byte order;
// nothing else depends on it. Header bytes are named R0, R1, ... from the
// first byte of the start code.
//
// DVR layout: 48-byte header for video and audio, then L - 48 payload bytes,
// then padding up to the next multiple of 16 (counted from the record start).
// NVR layout: 48-byte video header or 32-byte audio header, then L - 48 or
// L - 32 payload bytes, no padding.
//
// Every decoder checks the length of what it is given and returns nothing when
// it is too short. All arithmetic is unsigned 32-bit, as the recorders write it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace telvan::application::medra {

using RvfBytes = std::span<const std::uint8_t>;

namespace rvf {
constexpr std::size_t kStartCodeSize = 4;
constexpr std::size_t kDvrHeaderSize = 48;
constexpr std::size_t kDvrAlignment = 16;
constexpr std::size_t kNvrVideoHeaderSize = 48;
constexpr std::size_t kNvrAudioHeaderSize = 32;
constexpr std::int64_t kNvrMaxVideoPayload = 10240000;  // inclusive
constexpr std::int64_t kNvrMaxAudioPayload = 102400;    // exclusive
}  // namespace rvf

enum class RvfByteOrder { Unknown, Standard, Swapped };

enum class RvfLayout { Dvr, Nvr };

struct RvfStartCode {
    std::uint8_t streamId = 0;
    RvfByteOrder order = RvfByteOrder::Unknown;
};

// A start code in the first four bytes: in either order while `known` is
// Unknown, otherwise in that order only. Any stream id is returned; whether
// it opens a record is the caller's question.
std::optional<RvfStartCode> FindRvfStartCode(RvfBytes bytes, RvfByteOrder known);

inline bool IsRvfVideoId(std::uint8_t id) { return (id & 0xF0) == 0xE0; }
inline bool IsRvfAudioId(std::uint8_t id) { return (id & 0xF0) == 0xC0; }
// 0xB0-0xBF: the recorder's end-of-stream marks; reading goes on past them.
inline bool IsRvfEndId(std::uint8_t id) { return (id & 0xF0) == 0xB0; }

// 90 kHz presentation time stamp in R14-R18 (bit 32 dropped).
std::optional<std::uint32_t> DecodeRvfPts(RvfBytes header);
std::optional<std::int64_t> DecodeRvfTimestampMs(RvfBytes header);

// Bits 7-6 of a header byte: 01 key frame (1), 10 (2), 00 or 11 (3).
std::int32_t RvfFrameType(std::uint8_t byte);

// DVR resolution code (R37 bits 3-0) and line family (R38 bit 4) to a size;
// 0 x 0 for unknown codes.
struct RvfSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};
RvfSize RvfDvrResolution(std::uint8_t code, bool lineFamily576);

struct RvfDvrHeader {
    std::uint8_t streamId = 0;
    std::uint32_t length = 0;  // L: header and payload, no padding
    // Video only.
    std::uint32_t recordTime = 0;
    std::int32_t frameType = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool IsVideo() const { return IsRvfVideoId(streamId); }
    // Bytes the record occupies in the file: L rounded up to 16.
    std::uint64_t PaddedSize() const;
    // L - 48; only meaningful when L >= 48.
    std::uint32_t PayloadSize() const { return length - static_cast<std::uint32_t>(rvf::kDvrHeaderSize); }
};

// The 48 header bytes from R0; `streamId` is the id the start code gave. L
// below 48 is decoded as written: such a record cannot be read and the reader
// treats it as a miss.
std::optional<RvfDvrHeader> DecodeRvfDvrHeader(RvfBytes header, std::uint8_t streamId);

// NVR codec code (R21 bits 3-0) to VideoCodec / AudioCodec; 0 is invalid.
std::int32_t RvfNvrVideoCodec(std::uint8_t code);
std::int32_t RvfNvrAudioCodec(std::uint8_t code);

// Whether an NVR recorder writes this frame size.
bool IsRvfNvrSizeAccepted(std::int32_t width, std::int32_t height);

struct RvfNvrHeader {
    std::uint8_t streamId = 0;
    std::uint32_t length = 0;  // L: header and payload
    std::int32_t codec = 0;    // VideoCodec or AudioCodec value; 0 invalid
    // Video only.
    std::uint32_t recordTime = 0;
    std::int32_t frameType = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool IsVideo() const { return IsRvfVideoId(streamId); }
    std::size_t HeaderSize() const {
        return IsVideo() ? rvf::kNvrVideoHeaderSize : rvf::kNvrAudioHeaderSize;
    }
    // L minus the header; negative when L is shorter than the header.
    std::int64_t PayloadSize() const {
        return static_cast<std::int64_t>(length) - static_cast<std::int64_t>(HeaderSize());
    }
};

// The 48 (video) or 32 (audio) header bytes from R0, as the id in R3 (or R0,
// swapped) says; `streamId` is the id the start code gave.
std::optional<RvfNvrHeader> DecodeRvfNvrHeader(RvfBytes header, std::uint8_t streamId);

// Null when the record is accepted, otherwise the recorder's own message
// (with its line end) naming why it is refused.
const char* RvfNvrRejection(const RvfNvrHeader& header);

// The SPS and PPS a DVR puts in front of key frames of six sizes; empty for
// every other size.
RvfBytes RvfH264Prefix(std::int32_t width, std::int32_t height);

}  // namespace telvan::application::medra
