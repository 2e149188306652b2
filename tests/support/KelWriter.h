// Writes Kel recordings from frames and audio blocks, with every knob the
// reader's cases need: any codec code and mode byte, several record kinds,
// metadata records, an info area that stops after any block, a tail area, the
// encrypted flag, privacy masks, a media end of one's choosing and truncation.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TestEncoder.h"

namespace telvan::testing {

struct KelRecord {
    std::uint8_t streamId = 0xE0;  // 0xE0 video, 0xC0 audio, 0xB0 metadata, or anything
    std::uint8_t codecCode = 3;    // byte 3
    std::uint8_t mode = 1;         // byte 4: frame type or channel code
    std::int64_t recordTime = 0;   // seconds since 1970 (packed)
    std::int64_t mediaTimeMs = 0;  // milliseconds (packed)
    std::uint32_t word25 = 0;      // width / bits per coded sample
    std::uint32_t word29 = 0;      // height / sample-rate code
    std::vector<std::uint8_t> payload;
    std::optional<std::uint32_t> declaredSize;  // N written instead of payload.size()
};

struct KelInfoOptions {
    int lastBlock = 5;  // the info area stops after this block (1..5)
    std::uint32_t leadLength = 12;  // L: bytes after the lead block's length
    std::string text1 = "KEL-CAM";
    std::string text2 = "front door";
    std::string text3 = "ch01";
    std::string text4 = "v1";
    bool extraByteAfterTextBlock = false;  // ends the info area at P2 + 1
    bool encrypted = false;
    std::uint32_t encryptionLength = 8;  // K, written only with the flag
    bool tail = false;
    std::uint32_t tailLength = 0;  // M; that many bytes follow the media area
    std::uint32_t privacyMasks = 0;  // C, with 17-byte entries
};

class KelWriter {
public:
    void Add(KelRecord record) { m_records.push_back(std::move(record)); }
    void AddVideo(std::uint8_t codecCode, std::uint8_t frameType, std::uint32_t width,
                  std::uint32_t height, std::int64_t recordTime, std::int64_t mediaTimeMs,
                  std::vector<std::uint8_t> payload);
    void AddAudio(std::uint8_t codecCode, std::uint8_t channelCode, std::uint32_t bitsPerSample,
                  std::uint32_t rateCode, std::int64_t recordTime, std::int64_t mediaTimeMs,
                  std::vector<std::uint8_t> payload);
    void AddMeta(std::int64_t recordTime, std::int64_t mediaTimeMs,
                 std::vector<std::uint8_t> payload);

    KelInfoOptions info;
    std::optional<std::int64_t> locatorA;  // overrides A
    std::optional<std::int64_t> locatorB;  // overrides B (the media end before the tail)
    std::optional<std::size_t> truncateTo;  // cut the finished file to this many bytes

    const std::vector<KelRecord>& Records() const { return m_records; }
    // Bytes of the media area (records only).
    std::uint64_t MediaSize() const;
    std::vector<std::uint8_t> Build() const;
    // Tail, info area and locator for a media area of mediaSize bytes, for
    // writers that stream the records themselves.
    std::vector<std::uint8_t> BuildTrailer(std::uint64_t mediaSize) const;
    // Throws std::runtime_error when the file cannot be written.
    void WriteFile(const std::string& path) const;
    // As WriteFile, but a record that declares more than its payload holds is
    // followed by a hole up to its declared size, and the media area counts
    // the declared sizes: a recording of gigabytes that takes no disk.
    void WriteSparseFile(const std::string& path) const;

private:
    std::vector<KelRecord> m_records;
};

std::array<std::uint8_t, 5> EncodeKelPacked(std::int64_t value);
std::array<std::uint8_t, 53> EncodeKelRecordHeader(const KelRecord& record);

// Kel codes for the test encoder's codecs.
std::uint8_t KelVideoCode(int avCodecId);
std::uint8_t KelAudioCode(int avCodecId);

// A recording of real frames (and audio blocks, when given), interleaved by
// media time, starting at recordTime (seconds since 1970). Video frame i is at
// i * 1000 / fps ms, audio block j at j * samplesPerBlock * 1000 / rate ms.
struct KelRecording {
    KelWriter writer;
    std::vector<EncodedFrame> frames;
    EncodedAudio audio;
};
KelRecording MakeKelRecording(const VideoSpec& video, const AudioSpec* audio,
                              std::int64_t recordTime);
// The same for H.264 of a picture size at 25 frames a second, a key frame
// every `gop` frames, with sound of `audioCodec` for as long.
KelRecording MakeKelRecording(int width, int height, int frames, int gop, AVCodecID audioCodec,
                              std::int64_t recordTime);

// Sample-rate code the recorder writes for an audio codec and rate.
std::uint32_t KelRateCode(int avCodecId, int sampleRate);

}  // namespace telvan::testing
