// The Kel decoders over arbitrary bytes: records walked from the start as the
// reader walks them, the locator and info blocks found from the end.
#include <cstddef>
#include <cstdint>

#include "KelFormat.h"

using namespace telvan::application::medra;

namespace {

// The bytes of a block at a position, or nothing when it lies outside the input.
KelBytes At(KelBytes all, std::int64_t position, std::size_t count) {
    if (position < 0 || static_cast<std::uint64_t>(position) > all.size() ||
        count > all.size() - static_cast<std::size_t>(position)) {
        return {};
    }
    return all.subspan(static_cast<std::size_t>(position), count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const KelBytes all(data, size);
    (void)ReadPacked(all);
    (void)ReadPackedUnsigned(all);
    (void)ReadKelText(all.first(size < 300 ? size : 300));
    if (size >= 6) {
        const std::int32_t code = static_cast<std::int32_t>(
            (std::uint32_t(data[2]) << 24) | (std::uint32_t(data[3]) << 16) |
            (std::uint32_t(data[4]) << 8) | data[5]);
        const std::int32_t codec = KelAudioCodec(data[0]);
        (void)KelAudioChannels(codec, data[1]);
        (void)KelAudioSampleRate(codec, code);
        (void)KelVideoCodec(data[0]);
        (void)KelFrameType(data[1]);
    }

    // Records from offset 0: header, then a payload that must fit.
    std::size_t at = 0;
    while (size - at >= kel::kRecordHeaderSize) {
        auto header = MakeKelMediaHeader(data[at + 1]);
        if (!header) break;
        if (!header->Decode(all.subspan(at, kel::kRecordHeaderSize))) __builtin_trap();
        at += kel::kRecordHeaderSize;
        if (header->PayloadSize() > size - at) break;
        at += header->PayloadSize();
    }
    // Decoders given too little must refuse.
    auto probe = MakeKelMediaHeader(kel::kStreamAudio);
    if (size < kel::kRecordHeaderSize && probe->Decode(all)) __builtin_trap();

    // Info area from the locator at the end.
    if (size < kel::kLocatorSize) return 0;
    KelFileLayout layout;
    layout.DecodeLocator(all.subspan(size - kel::kLocatorSize));
    const std::int64_t end = static_cast<std::int64_t>(size - kel::kLocatorSize);
    if (!layout.DecodeLeadBlock(At(all, layout.A(), kel::kLeadBlockSize))) return 0;
    if (layout.IsInfoEnd(end)) return 0;
    if (!layout.DecodeTextBlock(At(all, layout.P(1), kel::kTextBlockSize))) return 0;
    if (layout.IsInfoEnd(end)) return 0;
    if (!layout.DecodeEncryptionBlock(At(all, layout.P(2), kel::kEncryptionBlockSize))) return 0;
    if (layout.Info().encrypted || layout.IsInfoEnd(end)) return 0;
    if (!layout.DecodeTailBlock(At(all, layout.P(4), kel::kTailBlockSize))) return 0;
    (void)layout.MediaEnd();
    if (layout.IsInfoEnd(end)) return 0;
    layout.DecodePrivacyBlock(At(all, layout.P(5), kel::kPrivacyBlockSize));
    return 0;
}
