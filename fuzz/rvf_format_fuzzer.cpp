// The Rvf/vk decoders over arbitrary bytes: records walked from the start in
// both layouts as the reader walks them, with every check a reader relies on.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "RvfFormat.h"

using namespace telvan::application::medra;

namespace {

// A position without a video or audio start code moves the walk on by one byte; otherwise the
// fixed-size header is decoded, checked and skipped by its padded size. The byte order of the last
// accepted record guides later searches.
void WalkDvr(RvfBytes all) {
    RvfByteOrder order = RvfByteOrder::Unknown;
    std::size_t at = 0;
    while (all.size() - at >= rvf::kDvrHeaderSize) {
        const RvfBytes header = all.subspan(at, rvf::kDvrHeaderSize);
        const auto start = FindRvfStartCode(header, order);
        if (!start || !(IsRvfVideoId(start->streamId) || IsRvfAudioId(start->streamId))) {
            ++at;
            continue;
        }
        const auto h = DecodeRvfDvrHeader(header, start->streamId);
        // A start code FindRvfStartCode accepted must always yield a header and a timestamp;
        // anything else means the decoders disagree, so the fuzzer traps.
        if (!h || !DecodeRvfTimestampMs(header)) __builtin_trap();
        // A length shorter than the header could not move the walk forward, so it is treated like
        // debris and passed one byte at a time.
        if (h->length < rvf::kDvrHeaderSize) {
            ++at;
            continue;
        }
        order = start->order;
        // The padded size must cover the length and be a multiple of kDvrAlignment; with an
        // alignment of 8, a length of 50 would pad to 56.
        if (h->PaddedSize() < h->length || h->PaddedSize() % rvf::kDvrAlignment != 0) __builtin_trap();
        const RvfBytes prefix = RvfH264Prefix(h->width, h->height);
        // A non-empty prefix must be at least 21 bytes, with the expected byte at index 4.
        if (!prefix.empty() && (prefix.size() < 21 || prefix[4] != 0x67)) __builtin_trap();
        // A record that runs past the input ends the walk instead of being read partly.
        if (h->PaddedSize() > all.size() - at) break;
        at += static_cast<std::size_t>(h->PaddedSize());
    }
}

// Only a start code's bytes are examined at each position; the header size then depends on whether
// the id is video or audio.
void WalkNvr(RvfBytes all) {
    RvfByteOrder order = RvfByteOrder::Unknown;
    std::size_t at = 0;
    while (all.size() - at >= rvf::kStartCodeSize) {
        const auto start = FindRvfStartCode(all.subspan(at, rvf::kStartCodeSize), order);
        if (!start || !(IsRvfVideoId(start->streamId) || IsRvfAudioId(start->streamId))) {
            ++at;
            continue;
        }
        order = start->order;
        const std::size_t headerSize =
            IsRvfVideoId(start->streamId) ? rvf::kNvrVideoHeaderSize : rvf::kNvrAudioHeaderSize;
        if (all.size() - at < headerSize) break;
        // One byte short must be refused.
        if (DecodeRvfNvrHeader(all.subspan(at, headerSize - 1), start->streamId)) __builtin_trap();
        const auto h = DecodeRvfNvrHeader(all.subspan(at, headerSize), start->streamId);
        if (!h || h->HeaderSize() != headerSize) __builtin_trap();
        // A refused header must give a non-empty reason; the walk then resumes three bytes before
        // the header's end, e.g. 29 bytes on for a 32-byte header.
        const char* rejection = RvfNvrRejection(*h);
        if (rejection != nullptr) {
            if (std::strlen(rejection) == 0) __builtin_trap();
            at += headerSize - 3;
            continue;
        }
        // An accepted record's payload fits the bounds the reader allocates by.
        if (h->PayloadSize() < 0 || h->PayloadSize() > rvf::kNvrMaxVideoPayload) __builtin_trap();
        if (h->IsVideo() && !IsRvfNvrSizeAccepted(h->width, h->height)) __builtin_trap();
        // The declared length covers header and payload and is not padded here, unlike DVR.
        if (static_cast<std::uint64_t>(h->length) > all.size() - at) break;
        at += h->length;
    }
}

}  // namespace

// Probes each decoder with too few bytes, which it must refuse, then the lookup tables with bits
// of the first three bytes, then both walks over the same bytes, since any input may be either
// layout.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const RvfBytes all(data, size);
    // Decoders given too little must refuse.
    if (size < rvf::kDvrHeaderSize && DecodeRvfDvrHeader(all, 0xE0)) __builtin_trap();
    if (size < 19 && DecodeRvfPts(all)) __builtin_trap();
    if (size < 4 && FindRvfStartCode(all, RvfByteOrder::Unknown)) __builtin_trap();
    if (size >= 3) {
        (void)RvfDvrResolution(data[0] & 0x0F, (data[1] & 0x10) != 0);
        (void)RvfNvrVideoCodec(data[2] & 0x0F);
        (void)RvfNvrAudioCodec(data[2] & 0x0F);
        (void)RvfFrameType(data[1]);
    }
    // The walks keep no shared state, so their order does not matter.
    WalkDvr(all);
    WalkNvr(all);
    return 0;
}
