/*
 * Builds Rvf test recordings as bytes. Each RvfTestRecord becomes its `before` bytes, a start
 * code, a header with fields packed at fixed byte positions for the DVR or NVR layout, and its
 * payload. Add, AddBytes and AddEndMark append entries in file order. Build and Offsets walk that
 * same list through RecordBytes, so the offsets match the built image, up to any truncation.
 * MakeRvfRecording encodes real video and audio with the test encoder and feeds them to one
 * writer, interleaved by media time and repeated per channel.
 */
#include "RvfWriter.h"

#include <fstream>
#include <stdexcept>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace telvan::testing {

namespace {

// Header picks 32 bytes only for non-video NVR records and 48 for everything else.
constexpr std::size_t kDvrHeader = 48;
constexpr std::size_t kNvrVideoHeader = 48;
constexpr std::size_t kNvrAudioHeader = 32;

// Only ids 0xE0 to 0xEF count as video. Every other id, end marks included, gets the non-video
// header handling.
bool IsVideoId(std::uint8_t id) { return (id & 0xF0) == 0xE0; }

// Any frame type other than 1 or 2, including 3 or an invalid 0, is written as 11.
std::uint8_t FrameBits(std::int32_t frameType) {
    switch (frameType) {
        case 1: return 0x40;  // 01
        case 2: return 0x80;  // 10
        default: return 0xC0;  // 11
    }
}

// 90 kHz stamp in R14-R18 with MPEG marker bits; bit 32 left clear.
void PutPts(std::vector<std::uint8_t>& h, std::uint32_t p) {
    // Example: p = 90000 (one second) gives R14 0x21, R15 0x00, R16 0x05, R17 0xBF and R18 0x21.
    h[14] = static_cast<std::uint8_t>(0x21 | ((p >> 30) & 0x03) << 1);
    h[15] = static_cast<std::uint8_t>(p >> 22);
    h[16] = static_cast<std::uint8_t>(((p >> 15) & 0x7F) << 1 | 1);
    h[17] = static_cast<std::uint8_t>(p >> 7);
    h[18] = static_cast<std::uint8_t>((p & 0x7F) << 1 | 1);
}

}  // namespace

// Entries from AddBytes and AddEndMark also take an index, so Records()[i] and Offsets()[i] refer
// to the same entry.
std::size_t RvfWriter::Add(RvfTestRecord record) {
    m_records.push_back(std::move(record));
    return m_records.size() - 1;
}

// The bytes sit in `before`, so Build and Offsets place them by the same rule as a record's
// lead-in.
void RvfWriter::AddBytes(std::vector<std::uint8_t> bytes) {
    RvfTestRecord r;
    r.before = std::move(bytes);
    r.bytesOnly = true;
    m_records.push_back(std::move(r));
}

void RvfWriter::AddEndMark(std::uint8_t id) {
    // Going through StartCode makes the end mark follow the writer's byte order, like the record
    // start codes.
    const auto code = StartCode(id);
    AddBytes(std::vector<std::uint8_t>(code.begin(), code.end()));
}

std::array<std::uint8_t, 4> RvfWriter::StartCode(std::uint8_t id) const {
    // Swapped order reverses all four bytes: id 0xE0 gives E0 01 00 00 instead of 00 00 01 E0.
    if (m_swapped) return {id, 0x01, 0x00, 0x00};
    return {0x00, 0x00, 0x01, id};
}

std::vector<std::uint8_t> RvfWriter::Header(const RvfTestRecord& r) const {
    const bool video = IsVideoId(r.streamId);
    const std::size_t size = m_layout == RvfTestLayout::Nvr && !video ? kNvrAudioHeader : kDvrHeader;
    // Fields the reader ignores carry a filler, so a decoder that reads them shows up.
    std::vector<std::uint8_t> h(size, 0x5A);
    const auto code = StartCode(r.streamId);
    std::copy(code.begin(), code.end(), h.begin());
    PutPts(h, r.pts);
    // declaredLength changes only the field, while the bytes written stay header plus payload. The
    // default counts header and payload but not DVR padding.
    const std::uint32_t length =
        r.declaredLength ? *r.declaredLength : static_cast<std::uint32_t>(size + r.payload.size());
    const std::uint32_t t = r.recordTime;
    if (m_layout == RvfTestLayout::Dvr) {
        // L: R24 bit 7 and R25 bit 3 are set, as they carry nothing.
        h[24] = static_cast<std::uint8_t>(0x80 | ((length >> 15) & 0x7F));
        h[25] = static_cast<std::uint8_t>(((length >> 11) & 0x0F) << 4 | 0x08 | ((length >> 8) & 0x07));
        h[26] = static_cast<std::uint8_t>(length);
        if (video) {
            // Time bits 31-25, 24-17, 16-10 and 9-2 go to R27-R30, and bits 1-0 go to bits 6-5 of
            // R31.
            h[27] = static_cast<std::uint8_t>(0x80 | ((t >> 25) & 0x7F));
            h[28] = static_cast<std::uint8_t>(t >> 17);
            h[29] = static_cast<std::uint8_t>(0x80 | ((t >> 10) & 0x7F));
            h[30] = static_cast<std::uint8_t>(t >> 2);
            h[31] = static_cast<std::uint8_t>(0x9F | (t & 0x03) << 5);
            // Only DVR video gets these two bytes. DVR audio carries just the start code, PTS and
            // length.
            h[37] = static_cast<std::uint8_t>(0xA0 | (r.dvrResolution & 0x0F));
            h[38] = static_cast<std::uint8_t>(FrameBits(r.frameType) | (r.dvrLine576 ? 0x10 : 0x00) | 0x2F);
        }
        return h;
    }
    // The codec code is written for NVR audio and video alike. The DVR branch above never writes
    // it.
    h[21] = static_cast<std::uint8_t>(0xF0 | (r.codecCode & 0x0F));
    // Example: 32 + 200 = 232 (0xE8) gives R22 0x00, R23 0x08, R24 0x8E and R25 0x8F.
    h[22] = static_cast<std::uint8_t>(length >> 18);
    h[23] = static_cast<std::uint8_t>(((length >> 14) & 0x0F) << 4 | 0x08 | ((length >> 11) & 0x07));
    h[24] = static_cast<std::uint8_t>(0x80 | ((length >> 4) & 0x7F));
    h[25] = static_cast<std::uint8_t>((length & 0x0F) << 4 | 0x0F);
    if (video) {
        // R27 takes time bits 31-24 whole. Bits 23-17 and 16-10 are shifted left over a set low
        // bit, and bits 1-0 share R31 with the frame type.
        h[27] = static_cast<std::uint8_t>(t >> 24);
        h[28] = static_cast<std::uint8_t>(((t >> 17) & 0x7F) << 1 | 1);
        h[29] = static_cast<std::uint8_t>(((t >> 10) & 0x7F) << 1 | 1);
        h[30] = static_cast<std::uint8_t>(t >> 2);
        h[31] = static_cast<std::uint8_t>(FrameBits(r.frameType) | (t & 0x03) << 1 | 0x01);
        // Sizes are stored in units of 8, 10 bits each. Example: 1920x1080 gives w8 240 and h8
        // 135, so R37 0x87, R38 0xC9 and R39 0xF0.
        const std::uint32_t w8 = static_cast<std::uint32_t>(r.width) / 8;
        const std::uint32_t h8 = static_cast<std::uint32_t>(r.height) / 8;
        h[37] = static_cast<std::uint8_t>(0x80 | (h8 & 0x7F));
        h[38] = static_cast<std::uint8_t>(0xC0 | ((h8 >> 7) & 0x07) << 3 | ((w8 >> 7) & 0x07));
        h[39] = static_cast<std::uint8_t>(0x80 | (w8 & 0x7F));
    }
    return h;
}

std::vector<std::uint8_t> RvfWriter::RecordBytes(const RvfTestRecord& r) const {
    auto bytes = Header(r);
    bytes.insert(bytes.end(), r.payload.begin(), r.payload.end());
    // Example: a 1048-byte record gets 8 bytes of 0xEE and becomes 1056 bytes. The length field
    // still says 1048.
    if (m_layout == RvfTestLayout::Dvr) {
        // Padding up to a multiple of 16 from the record start; its bytes mean nothing.
        while (bytes.size() % 16 != 0) bytes.push_back(0xEE);
    }
    return bytes;
}

std::vector<std::uint64_t> RvfWriter::Offsets() const {
    std::vector<std::uint64_t> offsets;
    std::uint64_t at = 0;
    for (const auto& r : m_records) {
        // The offset is taken after the `before` bytes, at the start code. A bytesOnly entry
        // records the point just past its bytes and adds nothing more. truncateTo is not applied
        // here.
        at += r.before.size();
        offsets.push_back(at);
        if (!r.bytesOnly) at += RecordBytes(r).size();
    }
    return offsets;
}

std::vector<std::uint8_t> RvfWriter::Build() const {
    std::vector<std::uint8_t> out;
    for (const auto& r : m_records) {
        out.insert(out.end(), r.before.begin(), r.before.end());
        if (r.bytesOnly) continue;
        const auto bytes = RecordBytes(r);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    // Truncation only shortens. A limit at or beyond the built size leaves the bytes as they are.
    if (truncateTo && *truncateTo < out.size()) out.resize(*truncateTo);
    return out;
}

void RvfWriter::WriteFile(const std::string& path) const {
    const auto bytes = Build();
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The stream state is checked after the write, so a failed open and a failed write both throw.
    if (!file) throw std::runtime_error("cannot write " + path);
}

// Codecs not listed map to 4, as do the audio ones below.
std::uint8_t RvfNvrVideoCode(int avCodecId) {
    switch (avCodecId) {
        case AV_CODEC_ID_MJPEG: return 0;
        case AV_CODEC_ID_MPEG4: return 1;
        case AV_CODEC_ID_H264: return 5;
        default: return 4;  // no codec
    }
}

std::uint8_t RvfNvrAudioCode(int avCodecId, bool g726VariantB) {
    switch (avCodecId) {
        case AV_CODEC_ID_PCM_MULAW: return 0;
        case AV_CODEC_ID_PCM_ALAW: return 5;
        case AV_CODEC_ID_ADPCM_G726: return g726VariantB ? 10 : 1;
        default: return 4;  // no codec
    }
}

// Exact width and height match, first hit wins. Example: 1280x720 gives 11 with line576 false. An
// unlisted size gives 0 and false.
std::uint8_t RvfDvrResolutionCode(int width, int height, bool& line576) {
    struct Entry {
        int width;
        int height;
        std::uint8_t code;
        bool line576;
    };
    static const Entry kEntries[] = {
        {704, 288, 1, true},  {704, 240, 1, false},  {352, 288, 2, true},   {352, 240, 2, false},
        {176, 112, 5, false}, {704, 576, 9, true},   {704, 480, 9, false},  {928, 576, 10, true},
        {928, 480, 10, false}, {1280, 720, 11, false}, {1920, 1080, 12, false},
        {1280, 576, 13, true}, {1280, 480, 13, false},
    };
    for (const auto& e : kEntries) {
        if (e.width == width && e.height == height) {
            line576 = e.line576;
            return e.code;
        }
    }
    line576 = false;
    return 0;
}

RvfRecording MakeRvfRecording(const RvfRecordingSpec& spec) {
    // The writer's layout and byte order come from the spec. Frames and audio blocks are filled in
    // before any record is added.
    RvfRecording rec{RvfWriter(spec.layout, spec.swapped), {}, {}};
    rec.frames = EncodeVideo(spec.video);
    if (spec.audio) rec.audio = EncodeAudio(*spec.audio);
    const bool dvr = spec.layout == RvfTestLayout::Dvr;
    bool line576 = false;
    const std::uint8_t resolution = RvfDvrResolutionCode(spec.video.width, spec.video.height, line576);
    std::size_t count = 0;
    auto add = [&](RvfTestRecord r) {
        // Garbage goes before the records where count % n == n - 1. Example: with garbageEvery 3,
        // records 2, 5, 8 and so on get it.
        if (spec.garbageEvery > 0 && count % static_cast<std::size_t>(spec.garbageEvery) ==
                                         static_cast<std::size_t>(spec.garbageEvery) - 1) {
            // No 0x00 or 0x01 in it: never a start code, nor part of one.
            for (std::size_t i = 0; i < spec.garbageSize; ++i)
                r.before.push_back(static_cast<std::uint8_t>(2 + (count * 31 + i * 17) % 254));
        }
        ++count;
        rec.writer.Add(std::move(r));
    };
    std::size_t a = 0;
    auto audioMs = [&](std::size_t j) {
        // Example: 320 samples per block at 8000 Hz puts block j at j * 40 ms. Integer division
        // truncates.
        return static_cast<std::int64_t>(j) * rec.audio.samplesPerBlock * 1000 / spec.audio->sampleRate;
    };
    auto addAudioUpTo = [&](std::int64_t ms) {
        // spec.audio is tested first, so audioMs never dereferences an empty optional.
        while (spec.audio && a < rec.audio.blocks.size() && audioMs(a) < ms) {
            const std::int64_t t = audioMs(a);
            for (int c = 0; c < spec.channels; ++c) {
                RvfTestRecord r;
                // The channel lands in the low nibble, so up to 16 channels keep distinct ids.
                r.streamId = static_cast<std::uint8_t>(0xC0 | c);
                r.codecCode = RvfNvrAudioCode(spec.audio->codec, spec.g726VariantB);
                r.pts = static_cast<std::uint32_t>(t * 90);
                r.payload = rec.audio.blocks[a];
                add(std::move(r));
            }
            ++a;
        }
    };
    for (const auto& f : rec.frames) {
        const std::int64_t ms = f.index * 1000 / spec.video.fps;
        // Audio strictly before the frame's time goes first. At 25 fps with 40 ms blocks, frame 1
        // (40 ms) follows block 0, and block 1 (also 40 ms) comes after frame 1.
        addAudioUpTo(ms);
        for (int c = 0; c < spec.channels; ++c) {
            RvfTestRecord r;
            r.streamId = static_cast<std::uint8_t>(0xE0 | c);
            r.codecCode = RvfNvrVideoCode(spec.video.codec);
            r.frameType = f.key ? 1 : 2;
            // ms is truncated: at 30 fps frame 1 is 33 ms, so pts 2970, not 3000.
            r.recordTime = spec.recordTime + static_cast<std::uint32_t>(ms / 1000);
            r.pts = static_cast<std::uint32_t>(ms * 90);
            r.width = spec.video.width;
            r.height = spec.video.height;
            // The DVR header uses only the resolution code and line family. Codec code, width and
            // height are filled but not written in that layout.
            if (dvr) {
                r.dvrResolution = resolution;
                r.dvrLine576 = line576;
            }
            r.payload = f.data;
            add(std::move(r));
        }
    }
    // Audio blocks later than the last frame's time are appended after all video.
    addAudioUpTo(INT64_MAX);
    return rec;
}

}  // namespace telvan::testing
