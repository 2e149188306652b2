// H.264 in the form MP4 and Matroska store it. Recorders deliver Annex B access
// units (NAL units behind start codes); those containers keep each NAL unit
// behind a 4-byte big-endian length and the parameter sets in an AVC decoder
// configuration record ("avcC"). Given Annex B, the muxers convert every packet
// themselves on the writer thread, with a byte-wise scan into a growing buffer;
// on a multi-gigabyte file that scan is a fifth of the writer's time. The code
// here does the same conversion with a scan that tests sixteen positions at a
// time, into one buffer of the right size. It follows the muxers' own rules for
// where a unit starts and ends, so a file comes out byte for byte as the muxer
// alone would write it (one exception: see LengthPrefixedRepacker::Repack).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
}

namespace telvan::application::medra {

// The first "00 00 01" in [begin, end) with at least one byte after it, moved
// back onto a zero just before it (the first byte of a 4-byte start code);
// `end` when there is none.
const std::uint8_t* FindAnnexBStartCode(const std::uint8_t* begin, const std::uint8_t* end);

struct NalUnitSpan {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// The NAL units of an Annex B buffer, in order, appended to `units` (cleared
// first). Bytes before the first start code are not a unit; a unit ends where
// the next start code begins, so zeros before a 3-byte start code stay in it.
// A start code right after another gives an empty unit. No start code at all
// gives no unit.
void SplitAnnexB(const std::uint8_t* data, std::size_t size, std::vector<NalUnitSpan>& units);

// The AVC decoder configuration record of Annex B parameter sets (SPS, PPS and
// SPS extensions; other units are passed over). Empty when the buffer does not
// begin with a start code, has no usable SPS or no PPS, has more of a kind than
// the record can count, a unit too long for it, or an empty unit: the caller
// then leaves the conversion to the muxer.
std::vector<std::uint8_t> MakeAvcDecoderConfiguration(const std::uint8_t* annexB, std::size_t size);

// Repacks Annex B access units into length-prefixed ones; keeps its list of
// units between calls so a file's packets do not allocate it again.
class LengthPrefixedRepacker {
public:
    // Gives `packet` (whose own reference is released) a new reference-counted,
    // padded payload: every unit of `data` behind its 4-byte length. An access
    // unit without a start code becomes an empty payload, as the muxers make
    // it (Matroska stores it as before; MP4 leaves an empty packet out, where
    // its own conversion stored an empty sample). False when the memory cannot
    // be had; the packet is then unchanged.
    bool Repack(const std::uint8_t* data, std::size_t size, AVPacket* packet);
    // The same, for units already split (as SplitAnnexB splits them).
    static bool RepackUnits(const NalUnitSpan* units, std::size_t count, AVPacket* packet);

private:
    std::vector<NalUnitSpan> m_units;
};

}  // namespace telvan::application::medra
