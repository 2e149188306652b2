/*
 * Decodes the Rvf and vk record layouts from raw bytes, with no state and no allocation apart from
 * returned values. Callers first find a start code with FindRvfStartCode, then decode the header
 * of the layout they are reading (DVR or NVR), then apply that layout's validity rule: L at least
 * 48 for DVR, RvfNvrRejection for NVR. Every field comes from fixed byte offsets from R0,
 * assembled bit by bit with the recorders' spare and marker bits masked out. RvfH264Prefix
 * supplies the parameter sets that the reader puts in front of DVR key frames.
 */
#include "RvfFormat.h"

#include <array>

#include "MediaSourceData.h"

namespace telvan::application::medra {

using namespace telvan::media;

std::optional<RvfStartCode> FindRvfStartCode(RvfBytes b, RvfByteOrder known) {
    if (b.size() < rvf::kStartCodeSize) {
        return std::nullopt;
    }
    // The two patterns can never both match, because R1 is 0x00 in one and 0x01 in the other, so
    // the order of these checks decides nothing.
    if (known != RvfByteOrder::Swapped && b[0] == 0x00 && b[1] == 0x00 && b[2] == 0x01) {
        return RvfStartCode{b[3], RvfByteOrder::Standard};
    }
    if (known != RvfByteOrder::Standard && b[1] == 0x01 && b[2] == 0x00 && b[3] == 0x00) {
        return RvfStartCode{b[0], RvfByteOrder::Swapped};
    }
    return std::nullopt;
}

std::optional<std::uint32_t> DecodeRvfPts(RvfBytes r) {
    // R18 is the last byte the stamp uses, so 19 bytes from R0 are needed.
    if (r.size() < 19) {
        return std::nullopt;
    }
    // Marker bits (R14 bit 0, R16 bit 0, R18 bit 0) and bit 32 (R14 bit 3) are dropped.
    return (std::uint32_t{r[14]} & 0x06u) << 29 | std::uint32_t{r[15]} << 22 |
           (std::uint32_t{r[16]} & 0xFEu) << 14 | std::uint32_t{r[17]} << 7 |
           std::uint32_t{r[18]} >> 1;
}

std::optional<std::int64_t> DecodeRvfTimestampMs(RvfBytes header) {
    const auto pts = DecodeRvfPts(header);
    if (!pts) {
        return std::nullopt;
    }
    // 90 kHz ticks to milliseconds, truncated: 90,000 ticks give 1000 ms, and 90,089 ticks also
    // give 1000 ms.
    return static_cast<std::int64_t>(*pts / 90u);
}

std::int32_t RvfFrameType(std::uint8_t byte) {
    switch (byte >> 6) {
        case 1:
            return 1;
        case 2:
            return 2;
        default:
            return 3;
    }
}

// Codes 1, 2, 9, 10 and 13 depend on the line family: code 9 gives 704 x 576 with R38 bit 4 set
// and 704 x 480 without it. Codes 5, 11 and 12 ignore the family.
RvfSize RvfDvrResolution(std::uint8_t code, bool lineFamily576) {
    switch (code) {
        case 1:
            return {704, lineFamily576 ? 288 : 240};
        case 2:
            return {352, lineFamily576 ? 288 : 240};
        case 5:
            return {176, 112};
        case 9:
            return {704, lineFamily576 ? 576 : 480};
        case 10:
            return {928, lineFamily576 ? 576 : 480};
        case 11:
            return {1280, 720};
        case 12:
            return {1920, 1080};
        case 13:
            return {1280, lineFamily576 ? 576 : 480};
        default:
            return {0, 0};
    }
}

std::uint64_t RvfDvrHeader::PaddedSize() const {
    const std::uint64_t a = rvf::kDvrAlignment;
    // Rounds up in 64 bits: L = 100 gives (100 + 15) / 16 * 16 = 112, and L = 112 stays 112.
    return (std::uint64_t{length} + a - 1) / a * a;
}

std::optional<RvfDvrHeader> DecodeRvfDvrHeader(RvfBytes r, std::uint8_t streamId) {
    if (r.size() < rvf::kDvrHeaderSize) {
        return std::nullopt;
    }
    RvfDvrHeader h;
    h.streamId = streamId;
    // R24 bit 7 and R25 bit 3 are not part of L.
    h.length = (std::uint32_t{r[24]} & 0x7Fu) << 15 | (std::uint32_t{r[25]} >> 4) << 11 |
               (std::uint32_t{r[25]} & 0x07u) << 8 | std::uint32_t{r[26]};
    // Audio headers leave record time, frame type and size at zero.
    if (h.IsVideo()) {
        // R27 bit 7, R29 bit 7, R31 bits 7 and 4-0 are not part of the time.
        h.recordTime = (std::uint32_t{r[27]} & 0x7Fu) << 25 | std::uint32_t{r[28]} << 17 |
                       (std::uint32_t{r[29]} & 0x7Fu) << 10 | std::uint32_t{r[30]} << 2 |
                       ((std::uint32_t{r[31]} >> 5) & 0x03u);
        h.frameType = RvfFrameType(r[38]);
        const RvfSize size = RvfDvrResolution(r[37] & 0x0F, (r[38] & 0x10) != 0);
        h.width = size.width;
        h.height = size.height;
    }
    return h;
}

std::int32_t RvfNvrVideoCodec(std::uint8_t code) {
    switch (code) {
        case 0:
            return VIDEO_MJPEG;
        case 1:
        case 2:
            return VIDEO_MPEG4;
        case 5:
        case 6:
        case 7:
        case 8:
            return VIDEO_H264;
        default:
            return VIDEO_UNKNOWN;
    }
}

// Codes 0 and 3 both give G.711 u-law. Any code not listed gives AUDIO_UNKNOWN, which makes
// RvfNvrRejection refuse the record.
std::int32_t RvfNvrAudioCodec(std::uint8_t code) {
    switch (code) {
        case 0:
        case 3:
            return AUDIO_G711U;
        case 1:
            return AUDIO_G726_A;
        case 5:
            return AUDIO_G711A;
        case 10:
            return AUDIO_G726_B;
        default:
            return AUDIO_UNKNOWN;
    }
}

// Only an exact match in the table is accepted: 704 x 480 passes, while 704 x 482 or 480 x 704 is
// refused.
bool IsRvfNvrSizeAccepted(std::int32_t width, std::int32_t height) {
    struct Size {
        std::int32_t width;
        std::int32_t height;
    };
    static constexpr Size kSizes[] = {
        {176, 120},   {176, 144},   {320, 180},   {320, 240},   {352, 240},   {352, 288},
        {640, 480},   {704, 240},   {704, 288},   {704, 480},   {704, 576},   {720, 576},
        {800, 450},   {800, 600},   {1024, 600},  {1024, 768},  {1280, 720},  {1280, 960},
        {1280, 1024}, {1600, 1200}, {1920, 1080}, {2048, 1536}, {2560, 1080}, {2560, 1440},
        {2560, 1600}, {2560, 2048}, {3840, 2160}, {3996, 2160}, {4096, 1716}, {4096, 2160},
    };
    for (const auto& s : kSizes) {
        if (s.width == width && s.height == height) {
            return true;
        }
    }
    return false;
}

std::optional<RvfNvrHeader> DecodeRvfNvrHeader(RvfBytes r, std::uint8_t streamId) {
    RvfNvrHeader h;
    h.streamId = streamId;
    // The size needed follows the id: an audio header is complete at 32 bytes, and only video
    // needs 48, up to R39.
    if (r.size() < h.HeaderSize()) {
        return std::nullopt;
    }
    const std::uint8_t code = r[21] & 0x0F;
    h.codec = h.IsVideo() ? RvfNvrVideoCodec(code) : RvfNvrAudioCodec(code);
    // R23 bit 3, R24 bit 7 and R25 bits 3-0 are not part of L.
    h.length = std::uint32_t{r[22]} << 18 | (std::uint32_t{r[23]} >> 4) << 14 |
               (std::uint32_t{r[23]} & 0x07u) << 11 | (std::uint32_t{r[24]} & 0x7Fu) << 4 |
               std::uint32_t{r[25]} >> 4;
    if (h.IsVideo()) {
        h.recordTime = std::uint32_t{r[27]} << 24 | (std::uint32_t{r[28]} >> 1) << 17 |
                       (std::uint32_t{r[29]} >> 1) << 10 | std::uint32_t{r[30]} << 2 |
                       ((std::uint32_t{r[31]} >> 1) & 0x03u);
        // R31 supplies both the frame type (bits 7-6) and the low two bits of the record time
        // (bits 2-1).
        h.frameType = RvfFrameType(r[31]);
        // Sizes are in units of 8 pixels split over two bytes: R38 bits 2-0 = 0 and R39 bits 6-0 =
        // 88 give (0 * 128 + 88) * 8 = 704. Height uses R38 bits 5-3 with R37 bits 6-0, so 60
        // there gives 480.
        h.width = static_cast<std::int32_t>(((r[38] & 0x07) * 128 + (r[39] & 0x7F)) * 8);
        h.height = static_cast<std::int32_t>((((r[38] >> 3) & 0x07) * 128 + (r[37] & 0x7F)) * 8);
    }
    return h;
}

// Video checks run in this order: length, codec and payload range first (payload may be exactly
// 10,240,000), then size. The returned texts are string literals, so callers may keep the pointer.
const char* RvfNvrRejection(const RvfNvrHeader& h) {
    const std::int64_t payload = h.PayloadSize();
    if (h.IsVideo()) {
        if (h.length == 0 || h.codec == VIDEO_UNKNOWN || payload < 0 ||
            payload > rvf::kNvrMaxVideoPayload) {
            return "invalid video information...\n";
        }
        if (!IsRvfNvrSizeAccepted(h.width, h.height)) {
            return "invalid video reolution...\n";
        }
        return nullptr;
    }
    if (h.length == 0 || h.codec == AUDIO_UNKNOWN || payload < 0 ||
        payload >= rvf::kNvrMaxAudioPayload) {
        return "Invalid audio packet!!\n";
    }
    return nullptr;
}

namespace {

struct Prefix {
    std::int32_t width;
    std::int32_t height;
    // Fixed room for the longest sequence; `length` says how much of it is used, and the 21-byte
    // entries leave their last byte zero.
    std::array<std::uint8_t, 22> bytes;
    std::size_t length;
};

// Baseline SPS (level 3.0) and PPS of each size, as the DVRs send them.
constexpr Prefix kPrefixes[] = {
    {704, 480, {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1e, 0x9a, 0x74, 0x05, 0x81, 0xec, 0x80, 0, 0, 0, 1, 0x68, 0xce, 0x32, 0x28}, 22},
    {704, 576, {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1e, 0x9a, 0x74, 0x05, 0x80, 0x93, 0x20, 0, 0, 0, 1, 0x68, 0xce, 0x32, 0x28}, 22},
    {704, 288, {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1e, 0x9a, 0x74, 0x05, 0x81, 0x2c, 0x80, 0, 0, 0, 1, 0x68, 0xce, 0x32, 0x28}, 22},
    {704, 240, {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1e, 0x9a, 0x74, 0x05, 0x83, 0xf2, 0, 0, 0, 1, 0x68, 0xce, 0x32, 0x28}, 21},
    {352, 240, {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1e, 0x9a, 0x74, 0x0b, 0x0f, 0xc8, 0, 0, 0, 1, 0x68, 0xce, 0x32, 0x28}, 21},
    {352, 288, {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1e, 0x9a, 0x74, 0x0b, 0x04, 0xb2, 0, 0, 0, 1, 0x68, 0xce, 0x32, 0x28}, 21},
};

}  // namespace

// The returned span points into the static table, so it stays valid after the call. Sizes not in
// the table, such as 1280 x 720, get an empty span.
RvfBytes RvfH264Prefix(std::int32_t width, std::int32_t height) {
    for (const auto& p : kPrefixes) {
        if (p.width == width && p.height == height) {
            return RvfBytes(p.bytes.data(), p.length);
        }
    }
    return {};
}

}  // namespace telvan::application::medra
