// Writes Rvf and vk recordings, DVR or NVR layout, in either byte order, from
// frames and audio blocks, with every knob the reader's cases need: any codec
// code, several channels, bytes between records, end marks (ids 0xB0-0xBF),
// records with a length or codec of one's choosing, and truncation.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TestEncoder.h"

namespace telvan::testing {

enum class RvfTestLayout { Dvr, Nvr };

struct RvfTestRecord {
    std::uint8_t streamId = 0xE0;   // 0xE0-0xEF video, 0xC0-0xCF audio, or anything
    std::uint8_t codecCode = 5;     // NVR R21 bits 3-0
    std::int32_t frameType = 1;     // 1 key, 2, 3 (written as bits 7-6: 01, 10, 11)
    std::uint32_t recordTime = 0;   // seconds since 1970
    std::uint32_t pts = 0;          // 90 kHz
    std::int32_t width = 0;         // NVR: any multiple of 8 below 8192
    std::int32_t height = 0;
    std::uint8_t dvrResolution = 0;  // DVR R37 bits 3-0
    bool dvrLine576 = false;         // DVR R38 bit 4
    std::vector<std::uint8_t> payload;
    std::optional<std::uint32_t> declaredLength;  // L written instead of header + payload
    // Bytes written before the record (garbage, end marks, other records' debris).
    std::vector<std::uint8_t> before;
    // Only `before` is written: a stretch of bytes with no record after it.
    bool bytesOnly = false;
};

class RvfWriter {
public:
    RvfWriter(RvfTestLayout layout, bool swapped) : m_layout(layout), m_swapped(swapped) {}

    // Adds a record and returns its index.
    std::size_t Add(RvfTestRecord record);
    // Stray bytes at this point of the file.
    void AddBytes(std::vector<std::uint8_t> bytes);
    // A start code with an end-mark id (0xB0-0xBF) and no record behind it.
    void AddEndMark(std::uint8_t id = 0xB0);

    RvfTestLayout Layout() const { return m_layout; }
    bool Swapped() const { return m_swapped; }
    const std::vector<RvfTestRecord>& Records() const { return m_records; }
    // File offset of each record's start code, once built.
    std::vector<std::uint64_t> Offsets() const;

    std::optional<std::size_t> truncateTo;  // cut the finished file to this many bytes

    std::vector<std::uint8_t> Build() const;
    // Throws std::runtime_error when the file cannot be written.
    void WriteFile(const std::string& path) const;

    // Header of one record in this writer's layout and order (48 or 32 bytes).
    std::vector<std::uint8_t> Header(const RvfTestRecord& record) const;
    std::array<std::uint8_t, 4> StartCode(std::uint8_t id) const;

private:
    std::vector<std::uint8_t> RecordBytes(const RvfTestRecord& record) const;

    RvfTestLayout m_layout;
    bool m_swapped;
    std::vector<RvfTestRecord> m_records;
};

// Recorder codes for the test encoder's codecs (NVR layout).
std::uint8_t RvfNvrVideoCode(int avCodecId);
std::uint8_t RvfNvrAudioCode(int avCodecId, bool g726VariantB = false);
// DVR resolution code and line family of a size; 0 when the DVRs have none.
std::uint8_t RvfDvrResolutionCode(int width, int height, bool& line576);

// A recording of real frames (and audio blocks, when given) on one channel,
// interleaved by media time, starting at recordTime. Video frame i is at
// i * 1000 / fps ms, audio block j at j * samplesPerBlock * 1000 / rate ms.
// DVR recordings carry H.264 and G.726 only, as the DVRs do.
struct RvfRecording {
    RvfWriter writer;
    std::vector<EncodedFrame> frames;
    EncodedAudio audio;
};
struct RvfRecordingSpec {
    RvfTestLayout layout = RvfTestLayout::Nvr;
    bool swapped = false;
    VideoSpec video;
    std::optional<AudioSpec> audio;
    std::uint32_t recordTime = 1451703845;  // 2016-01-02 03:04:05
    // Channels 0..channels-1 each carry the same frames and blocks, record
    // after record, as a multi-camera recorder interleaves them.
    int channels = 1;
    bool g726VariantB = false;
    // Stray bytes (none of them a start code) written before every n-th record.
    int garbageEvery = 0;
    std::size_t garbageSize = 0;
};
RvfRecording MakeRvfRecording(const RvfRecordingSpec& spec);

}  // namespace telvan::testing
