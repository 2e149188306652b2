/*
 * Parses the byte layout of Kel recordings: packed numbers, big-endian words, NUL-ended text
 * slots, recorder codec codes, per-record media headers, and the chain of info blocks reached
 * through a locator at the end of the file. KelMediaHeader::Decode reads the fields shared by all
 * records and calls per-stream hooks that fill a video, audio or metadata sample. KelFileLayout
 * needs its calls in order: DecodeLocator, then PlaceLocator with the file size, then the lead,
 * text, encryption, tail and privacy blocks. Each block's end position is computed from the
 * previous block's end, and m_blocks counts how many blocks were decoded.
 */
#include "KelFormat.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace telvan::application::medra {

using namespace telvan::media;

namespace {

// The 32-bit sum of a packed value; bit 7 of b2 and bits 0-4 of b4 are not part of it.
std::optional<std::uint32_t> PackedBits(KelBytes bytes) {
    // Too few bytes gives no value, so callers can tell a short read from a zero.
    if (bytes.size() < kel::kPackedSize) {
        return std::nullopt;
    }
    // The shifted fields never overlap, so the sum equals an OR; for example bytes 00 00 00 01 40
    // give (1 << 2) + ((0x40 >> 5) & 3) = 6.
    const std::uint32_t sum = (static_cast<std::uint32_t>(bytes[0]) << 25) +
                              (static_cast<std::uint32_t>(bytes[1]) << 17) +
                              (static_cast<std::uint32_t>(bytes[2] & 0x7F) << 10) +
                              (static_cast<std::uint32_t>(bytes[3]) << 2) +
                              static_cast<std::uint32_t>((bytes[4] >> 5) & 3);
    return sum;
}

std::uint32_t U32(KelBytes bytes, std::size_t at) {
    return (static_cast<std::uint32_t>(bytes[at]) << 24) |
           (static_cast<std::uint32_t>(bytes[at + 1]) << 16) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 8) | static_cast<std::uint32_t>(bytes[at + 3]);
}

std::int32_t S32(KelBytes bytes, std::size_t at) { return static_cast<std::int32_t>(U32(bytes, at)); }

// Recorder video codes -> VideoCodec.
constexpr std::array<std::pair<std::uint8_t, std::int32_t>, 4> kVideoCodes{{
    {2, VIDEO_MJPEG},
    {3, VIDEO_H264},
    {4, VIDEO_MPEG4},
    {10, VIDEO_OTHER},
}};

// Recorder audio codes -> AudioCodec.
constexpr std::array<std::pair<std::uint8_t, std::int32_t>, 8> kAudioCodes{{
    {1, AUDIO_G711A},
    {2, AUDIO_G711U},
    {10, AUDIO_G711U},
    {6, AUDIO_G726_A},
    {7, AUDIO_G726_A},
    {4, AUDIO_G726_B},
    {11, AUDIO_G726_B},
    {12, AUDIO_AAC},
}};

// MPEG-4 audio sampling-frequency index -> Hz.
constexpr std::array<std::int32_t, 13> kAacSampleRates{
    96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

// A code in thousands of Hz; what does not make a rate is "unknown" (0).
std::int32_t Kilohertz(std::int32_t code) {
    const std::int64_t hz = static_cast<std::int64_t>(code) * 1000;
    return hz > 0 && hz <= std::numeric_limits<std::int32_t>::max() ? static_cast<std::int32_t>(hz)
                                                                   : 0;
}

}  // namespace

std::optional<std::int64_t> ReadPacked(KelBytes bytes) {
    const auto bits = PackedBits(bytes);
    if (!bits) {
        return std::nullopt;
    }
    // Reinterprets the 32 bits as signed before widening, so 0xFFFFFFFF reads as -1.
    return static_cast<std::int64_t>(static_cast<std::int32_t>(*bits));
}

std::optional<std::int64_t> ReadPackedUnsigned(KelBytes bytes) {
    const auto bits = PackedBits(bytes);
    if (!bits) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(*bits);
}

// Restores the high bits that a 32-bit field loses: returns the largest value not above limit
// whose low 32 bits match asRead.
std::int64_t PlaceKelPosition(std::int64_t asRead, std::uint64_t limit) {
    constexpr std::uint64_t kWrap = std::uint64_t{1} << 32;
    const std::uint64_t low = static_cast<std::uint32_t>(asRead);
    // A low part already above the limit cannot be placed, so the value is returned as read.
    if (low > limit) {
        return asRead;
    }
    // Example: limit 5,000,000,000 and low 1,000 give 5,000,000,000 - (4,999,999,000 % 2^32) =
    // 4,294,968,296, which is 2^32 + 1,000.
    return static_cast<std::int64_t>(limit - (limit - low) % kWrap);
}

std::int32_t KelVideoCodec(std::uint8_t code) {
    for (const auto& [kel, codec] : kVideoCodes) {
        if (kel == code) return codec;
    }
    return VIDEO_UNKNOWN;
}

// Modes 1 to 3 pass through unchanged; any other mode becomes 0.
std::int32_t KelFrameType(std::uint8_t mode) { return mode >= 1 && mode <= 3 ? mode : 0; }

std::int32_t KelAudioCodec(std::uint8_t code) {
    for (const auto& [kel, codec] : kAudioCodes) {
        if (kel == code) return codec;
    }
    return AUDIO_UNKNOWN;
}

std::int32_t KelAudioChannels(std::int32_t audioCodec, std::uint8_t channelCode) {
    // Only these two codecs carry a channel count, and a code other than 1 or 2 gives 0; every
    // other codec is mono.
    if (audioCodec == AUDIO_G726_B || audioCodec == AUDIO_AAC) {
        return channelCode == 1 ? 1 : channelCode == 2 ? 2 : 0;
    }
    return 1;
}

std::int32_t KelAudioSampleRate(std::int32_t audioCodec, std::int32_t rateCode) {
    switch (audioCodec) {
        case AUDIO_AAC:
            // An AAC index outside the table falls back to 16000 Hz rather than failing.
            return rateCode >= 0 && rateCode < static_cast<std::int32_t>(kAacSampleRates.size())
                       ? kAacSampleRates[static_cast<std::size_t>(rateCode)]
                       : 16000;
        case AUDIO_G711U:
        case AUDIO_G711A:
        case AUDIO_G726_A:
            return 8000;
        default:  // G.726 (second kind) and unknown codecs carry the rate in kHz
            return Kilohertz(rateCode);
    }
}

std::string ReadKelText(KelBytes slot) {
    if (slot.empty()) {
        return {};
    }
    // The scan stops at the first NUL or one byte short of the end, so a slot with no NUL yields
    // size-1 characters; an empty slot yields an empty string.
    const std::size_t limit = slot.size() - 1;  // the slot's last byte is never read
    std::size_t n = 0;
    while (n < limit && slot[n] != 0) {
        ++n;
    }
    return std::string(reinterpret_cast<const char*>(slot.data()), n);
}

// Record header: 0 -, 1 stream id, 2 -, 3 codec code, 4 mode byte, 5 -,
// 6..10 recording time (packed, s), 11..15 media time (packed, ms), 16..24 -,
// 25..28 u32 word, 29..32 u32 word, 33..48 -, 49..52 N (u32 payload size).
bool KelMediaHeader::Decode(KelBytes header) {
    // All fixed offsets below, up to the size word at 49..52, depend on this length check.
    if (header.size() < kel::kRecordHeaderSize) {
        return false;
    }
    // The hooks are virtual, so the stream type decides which sample fields the codec, mode and
    // two words fill.
    DecodeCodec(header);
    DecodeMode(header);
    m_sample->time.recordTime = *ReadPacked(header.subspan(6, 5));
    m_sample->timestampMs = *ReadPacked(header.subspan(11, 5));
    DecodeWord25(header);
    DecodeWord29(header);
    m_payloadSize = U32(header, 49);
    // The payload size is unsigned 32-bit, so it is clamped to the int32 maximum before it goes
    // into the sample's signed size.
    m_sample->size = static_cast<std::int32_t>(
        m_payloadSize > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())
            ? std::numeric_limits<std::int32_t>::max()
            : m_payloadSize);
    return true;
}

KelVideoHeader::KelVideoHeader() : KelMediaHeader(std::make_unique<VideoSourceData>()) {}
VideoSourceData& KelVideoHeader::Video() { return static_cast<VideoSourceData&>(*m_sample); }
void KelVideoHeader::DecodeCodec(KelBytes header) { Video().codec = KelVideoCodec(header[3]); }
void KelVideoHeader::DecodeMode(KelBytes header) { Video().frameType = KelFrameType(header[4]); }
void KelVideoHeader::DecodeWord25(KelBytes header) { Video().width = S32(header, 25); }
void KelVideoHeader::DecodeWord29(KelBytes header) { Video().height = S32(header, 29); }

KelAudioHeader::KelAudioHeader() : KelMediaHeader(std::make_unique<AudioSourceData>()) {}
AudioSourceData& KelAudioHeader::Audio() { return static_cast<AudioSourceData&>(*m_sample); }
void KelAudioHeader::DecodeCodec(KelBytes header) { Audio().codec = KelAudioCodec(header[3]); }
// Decodes the codec again first because the channel count depends on it, and this keeps it correct
// whatever order Decode calls the hooks in.
void KelAudioHeader::DecodeMode(KelBytes header) {
    DecodeCodec(header);
    Audio().channels = KelAudioChannels(Audio().codec, header[4]);
}
void KelAudioHeader::DecodeWord25(KelBytes header) { Audio().bitsPerCodedSample = S32(header, 25); }
// Same reason as DecodeMode: the sample rate's meaning depends on the codec.
void KelAudioHeader::DecodeWord29(KelBytes header) {
    DecodeCodec(header);
    Audio().sampleRate = KelAudioSampleRate(Audio().codec, S32(header, 29));
}

KelMetaHeader::KelMetaHeader() : KelMediaHeader(std::make_unique<MetaDataSourceData>()) {}

// An unknown stream id gives null, which callers must check before decoding.
std::unique_ptr<KelMediaHeader> MakeKelMediaHeader(std::uint8_t streamId) {
    switch (streamId) {
        case kel::kStreamVideo:
            return std::make_unique<KelVideoHeader>();
        case kel::kStreamAudio:
            return std::make_unique<KelAudioHeader>();
        case kel::kStreamMeta:
            return std::make_unique<KelMetaHeader>();
        default:
            return nullptr;
    }
}

// Locator: 0..4 A (packed), 5..9 B (packed).
bool KelFileLayout::DecodeLocator(KelBytes locator) {
    if (locator.size() < kel::kLocatorSize) {
        return false;
    }
    m_a = *ReadPacked(locator.subspan(0, 5));
    m_b = *ReadPacked(locator.subspan(5, 5));
    return true;
}

// The locator sits in the last bytes of the file; the min calls clamp both positions at 0 instead
// of wrapping when the file is too small.
void KelFileLayout::PlaceLocator(std::uint64_t fileSize) {
    const std::uint64_t locatorStart = fileSize - std::min<std::uint64_t>(fileSize, kel::kLocatorSize);
    const std::uint64_t lastLead = locatorStart - std::min<std::uint64_t>(locatorStart, kel::kLeadBlockSize);
    // A is placed against the last position where a whole lead block still fits before the
    // locator; B is placed against the locator's start.
    m_a = PlaceKelPosition(m_a, lastLead);
    m_b = PlaceKelPosition(m_b, locatorStart);
}

// Block 1: 0..4 L (packed, unsigned), then L bytes.
bool KelFileLayout::DecodeLeadBlock(KelBytes block) {
    // Only the packed length is checked here; the L bytes themselves are not read, only skipped by
    // position.
    const auto length = ReadPackedUnsigned(block);
    if (!length) {
        return false;
    }
    // Needs DecodeLocator to have run: block 1 starts at A and ends after its fixed part plus L
    // bytes.
    m_p[0] = m_a + static_cast<std::int64_t>(kel::kLeadBlockSize) + *length;
    m_blocks = 1;
    return true;
}

// Block 2: 0..255 text 1, 256..511 text 2, 512..531 text 3, 532..551 text 4.
bool KelFileLayout::DecodeTextBlock(KelBytes block) {
    if (block.size() < kel::kTextBlockSize) {
        return false;
    }
    m_info->text1 = ReadKelText(block.subspan(0, 256));
    m_info->text2 = ReadKelText(block.subspan(256, 256));
    m_info->text3 = ReadKelText(block.subspan(512, 20));
    m_info->text4 = ReadKelText(block.subspan(532, 20));
    // Needs the lead block: block 2 has a fixed size and starts where block 1 ends.
    m_p[1] = m_p[0] + static_cast<std::int64_t>(kel::kTextBlockSize);
    m_blocks = 2;
    return true;
}

// Block 3: 0 encrypted flag, 1..4 K (s32, taken only with the flag), then K + 196 bytes.
bool KelFileLayout::DecodeEncryptionBlock(KelBytes block) {
    if (block.size() < kel::kEncryptionBlockSize) {
        return false;
    }
    m_info->encrypted = block[0] != 0;
    // Without the flag, K is ignored and the block adds nothing beyond its fixed size.
    m_info->encryptionLength = m_info->encrypted ? S32(block, 1) : 0;
    m_p[2] = m_p[1] + static_cast<std::int64_t>(kel::kEncryptionBlockSize) + m_info->encryptionLength;
    // The fixed trailer follows the K bytes, so this block produces two end positions.
    m_p[3] = m_p[2] + static_cast<std::int64_t>(kel::kEncryptionTrailerSize);
    m_blocks = 3;
    return true;
}

// Block 4: 0 tail flag, 1..256 -, 257..260 M (s32, taken only with the flag).
bool KelFileLayout::DecodeTailBlock(KelBytes block) {
    if (block.size() < kel::kTailBlockSize) {
        return false;
    }
    m_info->hasTail = block[0] != 0;
    // M is kept only when the tail flag is set, otherwise 0.
    m_m = m_info->hasTail ? S32(block, 257) : 0;
    m_p[4] = m_p[3] + static_cast<std::int64_t>(kel::kTailBlockSize);
    m_blocks = 4;
    return true;
}

// Block 5: 0..3 C (u32), then C entries of 17 bytes.
bool KelFileLayout::DecodePrivacyBlock(KelBytes block) {
    if (block.size() < kel::kPrivacyBlockSize) {
        return false;
    }
    m_info->privacyMaskCount = U32(block, 0);
    // The entry count is unsigned 32-bit and is multiplied in int64, so even the largest count
    // does not overflow.
    m_p[5] = m_p[4] + static_cast<std::int64_t>(kel::kPrivacyBlockSize) +
             static_cast<std::int64_t>(kel::kPrivacyEntrySize) * m_info->privacyMaskCount;
    m_blocks = 5;
    return true;
}

// Tells whether a position matches one of the block ends reached so far; after block 2 one byte
// past its end also counts, and the end of block 5 is never checked.
bool KelFileLayout::IsInfoEnd(std::int64_t position) const {
    if (m_blocks >= 1 && position == m_p[0]) return true;
    if (m_blocks >= 2 && (position == m_p[1] || position == m_p[1] + 1)) return true;
    if (m_blocks >= 3 && (position == m_p[2] || position == m_p[3])) return true;
    if (m_blocks >= 4 && position == m_p[4]) return true;
    return false;
}

// P is 1-based: P(1) through P(6) are the block end positions, and any other n gives 0.
std::int64_t KelFileLayout::P(int n) const { return n >= 1 && n <= 6 ? m_p[n - 1] : 0; }

}  // namespace telvan::application::medra
