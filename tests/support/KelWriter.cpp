/*
 * Builds test recordings in a binary record format: each record is a 53-byte header followed by
 * its payload, and the file ends with a trailer of optional blocks and a locator made of two
 * packed values. KelWriter collects records through AddVideo, AddAudio and AddMeta. Build joins
 * headers and payloads, then appends a trailer sized from those media bytes, and WriteFile or
 * WriteSparseFile puts the result on disk. MakeKelRecording encodes video and audio and orders
 * them by media time, while the code helpers map FFmpeg codec ids onto the format's own codes.
 */
#include "KelWriter.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace telvan::testing {

namespace {

// Appends v big-endian, most significant byte first; 0x01020304 becomes 01 02 03 04.
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// Same big-endian layout as PutU32, but overwrites four bytes in place, so `at` must have four
// writable bytes.
void PutU32At(std::uint8_t* at, std::uint32_t v) {
    at[0] = static_cast<std::uint8_t>(v >> 24);
    at[1] = static_cast<std::uint8_t>(v >> 16);
    at[2] = static_cast<std::uint8_t>(v >> 8);
    at[3] = static_cast<std::uint8_t>(v);
}

void PutPacked(std::vector<std::uint8_t>& out, std::int64_t v) {
    const auto p = EncodeKelPacked(v);
    out.insert(out.end(), p.begin(), p.end());
}

// Writes exactly `slot` bytes: a shorter text is padded with zeros, a longer one is cut, and a
// text of `slot` bytes or more gets no terminating zero.
void PutText(std::vector<std::uint8_t>& out, const std::string& text, std::size_t slot) {
    for (std::size_t i = 0; i < slot; ++i) {
        out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
    }
}

}  // namespace

// Only the low 32 bits of value survive, so larger or negative values wrap. For example 5 encodes
// as 00 00 00 01 20: 5>>2 gives 1 in b3, and 5&3 gives 1, shifted to 0x20 in b4.
std::array<std::uint8_t, 5> EncodeKelPacked(std::int64_t value) {
    // value = b0*2^25 + b1*2^17 + (b2&0x7F)*2^10 + b3*2^2 + ((b4>>5)&3); 32 bits.
    const auto v = static_cast<std::uint32_t>(value);
    return {static_cast<std::uint8_t>(v >> 25), static_cast<std::uint8_t>((v >> 17) & 0xFF),
            static_cast<std::uint8_t>((v >> 10) & 0x7F), static_cast<std::uint8_t>((v >> 2) & 0xFF),
            static_cast<std::uint8_t>((v & 3) << 5)};
}

// Bytes not set here stay zero. A declaredSize overrides the real payload length at offset 49, so
// a test can state a size that differs from the bytes actually present.
std::array<std::uint8_t, 53> EncodeKelRecordHeader(const KelRecord& r) {
    std::array<std::uint8_t, 53> h{};
    h[1] = r.streamId;
    h[3] = r.codecCode;
    h[4] = r.mode;
    const auto t = EncodeKelPacked(r.recordTime);
    std::copy(t.begin(), t.end(), h.begin() + 6);
    const auto m = EncodeKelPacked(r.mediaTimeMs);
    std::copy(m.begin(), m.end(), h.begin() + 11);
    PutU32At(h.data() + 25, r.word25);
    PutU32At(h.data() + 29, r.word29);
    PutU32At(h.data() + 49, r.declaredSize.value_or(static_cast<std::uint32_t>(r.payload.size())));
    return h;
}

void KelWriter::AddVideo(std::uint8_t codecCode, std::uint8_t frameType, std::uint32_t width,
                         std::uint32_t height, std::int64_t recordTime, std::int64_t mediaTimeMs,
                         std::vector<std::uint8_t> payload) {
    // Video records carry stream id 0xE0, the frame type in the mode byte, and width and height in
    // the two header words.
    Add({0xE0, codecCode, frameType, recordTime, mediaTimeMs, width, height, std::move(payload), {}});
}

void KelWriter::AddAudio(std::uint8_t codecCode, std::uint8_t channelCode,
                         std::uint32_t bitsPerSample, std::uint32_t rateCode,
                         std::int64_t recordTime, std::int64_t mediaTimeMs,
                         std::vector<std::uint8_t> payload) {
    // Audio records carry stream id 0xC0, the channel code as mode, and bits per sample and rate
    // code in the two words.
    Add({0xC0, codecCode, channelCode, recordTime, mediaTimeMs, bitsPerSample, rateCode,
         std::move(payload), {}});
}

void KelWriter::AddMeta(std::int64_t recordTime, std::int64_t mediaTimeMs,
                        std::vector<std::uint8_t> payload) {
    // Metadata records carry stream id 0xB0 with codec, mode and both words left zero.
    Add({0xB0, 0, 0, recordTime, mediaTimeMs, 0, 0, std::move(payload), {}});
}

std::uint64_t KelWriter::MediaSize() const {
    std::uint64_t n = 0;
    // Counts the real payload length; declaredSize plays no part here.
    for (const auto& r : m_records) n += 53 + r.payload.size();
    return n;
}

std::vector<std::uint8_t> KelWriter::Build() const {
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(MediaSize()) + 2048);
    for (const auto& r : m_records) {
        const auto h = EncodeKelRecordHeader(r);
        out.insert(out.end(), h.begin(), h.end());
        out.insert(out.end(), r.payload.begin(), r.payload.end());
    }
    // The trailer is sized from the record bytes alone, so its locator points just past the last
    // payload.
    const auto trailer = BuildTrailer(out.size());
    out.insert(out.end(), trailer.begin(), trailer.end());
    // truncateTo cuts the whole file, trailer included; a value at or beyond the full size leaves
    // the file unchanged.
    if (truncateTo && *truncateTo < out.size()) out.resize(*truncateTo);
    return out;
}

std::vector<std::uint8_t> KelWriter::BuildTrailer(std::uint64_t mediaSize) const {
    std::vector<std::uint8_t> out;
    const std::int64_t mediaEnd = static_cast<std::int64_t>(mediaSize);
    // Tail area: never read by a reader; filled with a pattern no record starts with.
    const std::uint32_t tail = info.tail ? info.tailLength : 0;
    out.insert(out.end(), tail, 0x5A);
    // By default B equals A, the offset where block 1 starts after the tail filler; locatorB lets
    // a test point it elsewhere.
    const std::int64_t b = locatorB.value_or(mediaEnd + tail);
    const std::int64_t a = mediaEnd + tail;

    // Block 1: L (packed), then L bytes.
    PutPacked(out, info.leadLength);
    out.insert(out.end(), info.leadLength, 0x11);
    if (info.lastBlock >= 2) {
        // Block 2: four NUL-terminated texts in slots of 256, 256, 20, 20 bytes.
        PutText(out, info.text1, 256);
        PutText(out, info.text2, 256);
        PutText(out, info.text3, 20);
        PutText(out, info.text4, 20);
        // The extra zero byte is added only when block 2 is the last block written.
        if (info.extraByteAfterTextBlock && info.lastBlock == 2) out.push_back(0);
    }
    if (info.lastBlock >= 3) {
        // Block 3: flag, K (u32), K bytes, 196 bytes.
        out.push_back(info.encrypted ? 1 : 0);
        // K is zero unless the input is marked encrypted, so encryptionLength is ignored
        // otherwise.
        const std::uint32_t k = info.encrypted ? info.encryptionLength : 0;
        PutU32(out, k);
        out.insert(out.end(), k, 0xEE);
        out.insert(out.end(), 196, 0x33);
    }
    if (info.lastBlock >= 4) {
        // Block 4: tail flag, 256 bytes, M (u32).
        out.push_back(info.tail ? 1 : 0);
        out.insert(out.end(), 256, 0x44);
        // M repeats the length of the tail filler written before block 1.
        PutU32(out, info.tail ? info.tailLength : 0);
    }
    if (info.lastBlock >= 5) {
        // Block 5: C (u32), C entries of 17 bytes.
        PutU32(out, info.privacyMasks);
        for (std::uint32_t i = 0; i < info.privacyMasks; ++i) {
            out.insert(out.end(), 17, static_cast<std::uint8_t>(0x70 + i));
        }
    }
    // Locator: A, B.
    PutPacked(out, locatorA.value_or(a));
    PutPacked(out, b);
    return out;
}

void KelWriter::WriteFile(const std::string& path) const {
    const auto bytes = Build();
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Stream state is checked only after the write, so a file that failed to open is also reported
    // here.
    if (!file) throw std::runtime_error("cannot write " + path);
}

// Advances by the larger of the payload and declaredSize after each record, seeking over the gap,
// so a large declared size gives a large file without holding its bytes. The trailer's media size
// includes those gaps, and truncateTo is not applied.
void KelWriter::WriteSparseFile(const std::string& path) const {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    const auto put = [&](const auto& bytes) {
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    std::uint64_t media = 0;
    for (const auto& r : m_records) {
        put(EncodeKelRecordHeader(r));
        put(r.payload);
        // A 10-byte payload with declaredSize 1000 moves the offset by 53 + 1000 = 1053.
        media += 53 + std::max<std::uint64_t>(r.payload.size(), r.declaredSize.value_or(0));
        file.seekp(static_cast<std::streamoff>(media));
    }
    put(BuildTrailer(media));
    if (!file) throw std::runtime_error("cannot write " + path);
}

// Ids not listed map to 0.
std::uint8_t KelVideoCode(int avCodecId) {
    switch (avCodecId) {
        case AV_CODEC_ID_MJPEG: return 2;
        case AV_CODEC_ID_H264: return 3;
        case AV_CODEC_ID_MPEG4: return 4;
        default: return 0;
    }
}

std::uint8_t KelAudioCode(int avCodecId) {
    switch (avCodecId) {
        case AV_CODEC_ID_PCM_ALAW: return 1;
        case AV_CODEC_ID_PCM_MULAW: return 2;
        case AV_CODEC_ID_ADPCM_G726: return 4;
        case AV_CODEC_ID_AAC: return 12;
        default: return 0;
    }
}

// For AAC the code is the index in this rate table (44100 gives 4), or 13 if the rate is absent;
// other codecs use whole kilohertz, so 11025 gives 11.
std::uint32_t KelRateCode(int avCodecId, int sampleRate) {
    if (avCodecId == AV_CODEC_ID_AAC) {
        static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                     22050, 16000, 12000, 11025, 8000, 7350};
        for (std::uint32_t i = 0; i < 13; ++i) {
            if (kRates[i] == sampleRate) return i;
        }
        return 13;
    }
    return static_cast<std::uint32_t>(sampleRate / 1000);
}

KelRecording MakeKelRecording(const VideoSpec& video, const AudioSpec* audio,
                              std::int64_t recordTime) {
    KelRecording rec;
    rec.frames = EncodeVideo(video);
    if (audio) rec.audio = EncodeAudio(*audio);
    const std::uint8_t videoCode = KelVideoCode(video.codec);
    std::size_t a = 0;
    // Media time of audio block j in ms; 1024 samples per block at 48000 Hz puts block 3 at 64 ms.
    // It is reached only when audio is set.
    auto audioMs = [&](std::size_t j) {
        return static_cast<std::int64_t>(j) * rec.audio.samplesPerBlock * 1000 / audio->sampleRate;
    };
    auto addAudioUpTo = [&](std::int64_t ms) {
        // Adds the audio blocks that start strictly before ms, so a block at exactly a frame's
        // time goes after that frame.
        while (audio && a < rec.audio.blocks.size() && audioMs(a) < ms) {
            const std::int64_t t = audioMs(a);
            // G726 uses the spec's bits per coded sample, AAC uses 16 and every other codec 8.
            const std::uint32_t bits = audio->codec == AV_CODEC_ID_ADPCM_G726
                                           ? static_cast<std::uint32_t>(audio->bitsPerCodedSample)
                                           : audio->codec == AV_CODEC_ID_AAC ? 16u : 8u;
            rec.writer.AddAudio(KelAudioCode(audio->codec), static_cast<std::uint8_t>(audio->channels),
                                bits, KelRateCode(audio->codec, audio->sampleRate),
                                recordTime + t / 1000, t, rec.audio.blocks[a]);
            ++a;
        }
    };
    for (const auto& f : rec.frames) {
        // With 25 fps, frame 30 lands at 1200 ms and record time plus 1; key frames get mode 1,
        // others mode 2.
        const std::int64_t ms = f.index * 1000 / video.fps;
        addAudioUpTo(ms);
        rec.writer.AddVideo(videoCode, f.key ? 1 : 2, static_cast<std::uint32_t>(video.width),
                            static_cast<std::uint32_t>(video.height), recordTime + ms / 1000, ms,
                            f.data);
    }
    // Flushes the audio blocks that start after the last frame.
    addAudioUpTo(INT64_MAX);
    return rec;
}

KelRecording MakeKelRecording(int width, int height, int frames, int gop, AVCodecID audioCodec,
                              std::int64_t recordTime) {
    VideoSpec v;
    v.width = width;
    v.height = height;
    v.frames = frames;
    v.gop = gop;
    AudioSpec a;
    a.codec = audioCodec;
    // Audio spans as long as the frames would at 25 per second, so 50 frames give 2.0 seconds;
    // other spec fields keep their defaults.
    a.seconds = frames / 25.0;
    return MakeKelRecording(v, &a, recordTime);
}

}  // namespace telvan::testing
