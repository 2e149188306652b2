// The Kel recording layout, as pure decoders over bytes.
//
//   [0, E)          media area: records (53-byte header + payload), back to back
//   [E, B)          tail area, M bytes, never read (E = B - M)
//   [A, size - 10)  info area: blocks 1..5, back to back; may stop after any block
//   [size - 10, size) locator: A and B as packed values
//
// All integers are big-endian. A packed value is five bytes b0..b4 carrying
// b0*2^25 + b1*2^17 + (b2 & 0x7F)*2^10 + b3*2^2 + ((b4 >> 5) & 3), summed in
// 32 bits and read as signed (the lead block's length is read as unsigned).
// The locator's two positions are then placed in the file (PlaceLocator):
// their bits above the low 32 are implied by the file size.
// Every decoder checks the length of what it is given and returns false (or
// nothing) when it is too short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "MediaSourceData.h"

namespace telvan::application::medra {

using KelBytes = std::span<const std::uint8_t>;

namespace kel {
constexpr std::size_t kPackedSize = 5;
constexpr std::size_t kLocatorSize = 10;
constexpr std::size_t kLocatorReadSize = 14;  // the last 14 bytes are read in one go
constexpr std::size_t kRecordHeaderSize = 53;
// No recorder frame comes near this; a header that claims more is damaged,
// and nothing is allocated on its word.
constexpr std::uint64_t kMaxPayloadSize = 64ull * 1024 * 1024;
constexpr std::size_t kLeadBlockSize = 5;          // L; then L bytes
constexpr std::size_t kTextBlockSize = 552;        // 256 + 256 + 20 + 20
constexpr std::size_t kEncryptionBlockSize = 5;    // flag, K; then K + 196 bytes
constexpr std::size_t kEncryptionTrailerSize = 196;
constexpr std::size_t kTailBlockSize = 261;        // flag, 256 bytes, M
constexpr std::size_t kPrivacyBlockSize = 4;       // C; then C entries
constexpr std::size_t kPrivacyEntrySize = 17;

constexpr std::uint8_t kStreamVideo = 0xE0;
constexpr std::uint8_t kStreamAudio = 0xC0;
constexpr std::uint8_t kStreamMeta = 0xB0;
}  // namespace kel

// A packed value, signed (the usual rule) or unsigned (the lead block's L).
std::optional<std::int64_t> ReadPacked(KelBytes bytes);
std::optional<std::int64_t> ReadPackedUnsigned(KelBytes bytes);

// A locator position as read keeps only the low 32 bits of the offset, and
// reads as negative from 2 GiB on, while recorders export files of many
// gigabytes. The bits above are implied by where the position must lie: the
// largest offset not past `limit` with the same low 32 bits. A value whose
// low bits lie past `limit` has no such place (only a file under 4 GiB can
// give one) and is returned as read, for the caller to judge as before.
std::int64_t PlaceKelPosition(std::int64_t asRead, std::uint64_t limit);

// Code tables: recorder codes to the sample records' values. One direction only.
std::int32_t KelVideoCodec(std::uint8_t code);
std::int32_t KelFrameType(std::uint8_t mode);
std::int32_t KelAudioCodec(std::uint8_t code);
std::int32_t KelAudioChannels(std::int32_t audioCodec, std::uint8_t channelCode);
std::int32_t KelAudioSampleRate(std::int32_t audioCodec, std::int32_t rateCode);

// Text up to the first NUL, at most slot - 1 characters.
std::string ReadKelText(KelBytes slot);

// A record header. Each object fills the one sample it created, of the
// matching kind.
class KelMediaHeader {
public:
    virtual ~KelMediaHeader() = default;
    KelMediaHeader(const KelMediaHeader&) = delete;
    KelMediaHeader& operator=(const KelMediaHeader&) = delete;

    // False when fewer than 53 bytes are given; the sample is left untouched then.
    bool Decode(KelBytes header);

    telvan::media::MediaSourceData& Sample() { return *m_sample; }
    // N as stored (unsigned); the sample's size holds the same value when it fits.
    std::uint32_t PayloadSize() const { return m_payloadSize; }

protected:
    explicit KelMediaHeader(std::unique_ptr<telvan::media::MediaSourceData> sample)
        : m_sample(std::move(sample)) {}

    virtual void DecodeCodec(KelBytes header) = 0;
    virtual void DecodeMode(KelBytes header) = 0;
    virtual void DecodeWord25(KelBytes header) = 0;
    virtual void DecodeWord29(KelBytes header) = 0;

    std::unique_ptr<telvan::media::MediaSourceData> m_sample;
    std::uint32_t m_payloadSize = 0;
};

class KelVideoHeader final : public KelMediaHeader {
public:
    KelVideoHeader();
    telvan::media::VideoSourceData& Video();

protected:
    void DecodeCodec(KelBytes header) override;
    void DecodeMode(KelBytes header) override;
    void DecodeWord25(KelBytes header) override;
    void DecodeWord29(KelBytes header) override;
};

class KelAudioHeader final : public KelMediaHeader {
public:
    KelAudioHeader();
    telvan::media::AudioSourceData& Audio();

protected:
    void DecodeCodec(KelBytes header) override;
    void DecodeMode(KelBytes header) override;
    void DecodeWord25(KelBytes header) override;
    void DecodeWord29(KelBytes header) override;
};

class KelMetaHeader final : public KelMediaHeader {
public:
    KelMetaHeader();

protected:
    void DecodeCodec(KelBytes) override {}
    void DecodeMode(KelBytes) override {}
    void DecodeWord25(KelBytes) override {}
    void DecodeWord29(KelBytes) override {}
};

// The header class for a stream id (byte 1 of a record header); null for an
// id that is none of video, audio or metadata.
std::unique_ptr<KelMediaHeader> MakeKelMediaHeader(std::uint8_t streamId);

struct KelFileInfo {
    std::string text1;
    std::string text2;
    std::string text3;
    std::string text4;
    bool encrypted = false;
    std::int32_t encryptionLength = 0;  // K
    bool hasTail = false;
    std::uint32_t privacyMaskCount = 0;  // C
};

// What the locator and the info area say. Each Decode* takes the bytes of one
// block (at least its fixed size) and computes the next positions.
class KelFileLayout {
public:
    KelFileLayout() : m_info(std::make_unique<KelFileInfo>()) {}

    bool DecodeLocator(KelBytes locator);         // 10 bytes: A, B
    // Places A and B in a file of fileSize bytes (PlaceKelPosition): A where
    // a lead block fits before the locator, B not past the locator's start.
    void PlaceLocator(std::uint64_t fileSize);
    bool DecodeLeadBlock(KelBytes block);         // L -> P1 = A + 5 + L
    bool DecodeTextBlock(KelBytes block);         // texts -> P2 = P1 + 552
    bool DecodeEncryptionBlock(KelBytes block);   // flag, K -> P3 = P2 + 5 + K, P4 = P3 + 196
    bool DecodeTailBlock(KelBytes block);         // flag, M -> P5 = P4 + 261
    bool DecodePrivacyBlock(KelBytes block);      // C -> P6 = P5 + 4 + 17 C

    // True when the position equals one of the info-area ends computed so far
    // (P1; P2 or P2 + 1; P3 or P4; P5). The reader passes size - 10.
    bool IsInfoEnd(std::int64_t position) const;

    std::int64_t MediaEnd() const { return m_b - m_m; }  // E

    std::int64_t A() const { return m_a; }
    std::int64_t B() const { return m_b; }
    std::int64_t P(int n) const;  // P1..P6; 0 for other n
    std::int64_t M() const { return m_m; }
    const KelFileInfo& Info() const { return *m_info; }
    int BlocksDecoded() const { return m_blocks; }

private:
    std::int64_t m_a = 0;
    std::int64_t m_b = 0;
    std::int64_t m_p[6] = {0, 0, 0, 0, 0, 0};
    std::int64_t m_m = 0;
    std::unique_ptr<KelFileInfo> m_info;
    int m_blocks = 0;  // info blocks decoded so far
};

}  // namespace telvan::application::medra
