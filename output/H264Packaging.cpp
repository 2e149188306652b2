#include "H264Packaging.h"

#include <cstring>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define TMC_HAVE_SSE2 1
#include <emmintrin.h>
#if defined(_MSC_VER)
#include <intrin.h>
#endif
#else
#define TMC_HAVE_SSE2 0
#endif

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
}

namespace telvan::application::medra {

namespace {

// Reads the bits of an SPS payload with the emulation prevention bytes taken
// out. Past the end it reads zeros, so a cut-off SPS still gives values.
class RbspBitReader {
public:
    RbspBitReader(const std::uint8_t* data, std::size_t size) {
        m_bytes.reserve(size);
        for (std::size_t i = 0; i < size; ++i) {
            if (i + 2 < size && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 3) {
                m_bytes.push_back(0);
                m_bytes.push_back(0);
                i += 2;  // the 03 is not part of the payload
                continue;
            }
            m_bytes.push_back(data[i]);
        }
    }

    std::uint32_t Bit() {
        const std::size_t byte = m_position >> 3;
        const std::uint32_t bit =
            byte < m_bytes.size() ? (m_bytes[byte] >> (7 - (m_position & 7))) & 1u : 0u;
        ++m_position;
        return bit;
    }

    std::uint32_t Bits(int count) {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            value = (value << 1) | Bit();
        }
        return value;
    }

    // Exp-Golomb code; a run of more than 31 zeros (damage) reads as the
    // largest value rather than overflowing.
    std::uint32_t UnsignedExpGolomb() {
        int zeros = 0;
        while (Bit() == 0) {
            if (++zeros > 31 || (m_position >> 3) > m_bytes.size()) {
                return std::numeric_limits<std::uint32_t>::max();
            }
        }
        return ((1u << zeros) - 1u) + Bits(zeros);
    }

private:
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_position = 0;
};

// Profiles whose SPS carries the chroma format and bit depths.
bool HasChromaFormat(std::uint32_t profile) {
    switch (profile) {
        case 100: case 110: case 122: case 244: case 44: case 83:
        case 86: case 118: case 128: case 138: case 139: case 134:
            return true;
        default:
            return false;
    }
}

#if TMC_HAVE_SSE2
int LowestSetBit(unsigned mask) {
#if defined(_MSC_VER)
    unsigned long index = 0;
    _BitScanForward(&index, mask);
    return static_cast<int>(index);
#else
    return __builtin_ctz(mask);
#endif
}
#endif

void PutU16(std::vector<std::uint8_t>& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

}  // namespace

const std::uint8_t* FindAnnexBStartCode(const std::uint8_t* begin, const std::uint8_t* end) {
    // A start code needs a byte after it: 00 00 01 at the very end is taken
    // as part of the unit before it, as the muxers take it. So a start code
    // begins before `limit`, and its three bytes can be read there.
    if (begin == nullptr || end - begin < 4) {
        return end;
    }
    const std::uint8_t* const limit = end - 3;
    // A start code begins at a zero byte `zero`; a 4-byte one one byte earlier.
    const auto startingAt = [begin](const std::uint8_t* zero) {
        return zero > begin && zero[-1] == 0 ? zero - 1 : zero;
    };
    const std::uint8_t* p = begin;
#if TMC_HAVE_SSE2
    // Sixteen positions at a time: the bytes at p, p + 1 and p + 2 compared
    // with 00, 00 and 01 give every start code of the block in one mask.
    // (Coded data can be rich in zeros, so testing zeros alone is not enough.)
    const __m128i zeros = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi8(1);
    for (; limit - p >= 16; p += 16) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        const __m128i third = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
        const __m128i match = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(first, zeros), _mm_cmpeq_epi8(second, zeros)),
                                            _mm_cmpeq_epi8(third, ones));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(match));
        if (mask != 0) {
            return startingAt(p + LowestSetBit(mask));
        }
    }
#endif
    for (; p < limit; ++p) {
        if (p[0] == 0 && p[1] == 0 && p[2] == 1) {
            return startingAt(p);
        }
    }
    return end;
}

void SplitAnnexB(const std::uint8_t* data, std::size_t size, std::vector<NalUnitSpan>& units) {
    units.clear();
    if (data == nullptr) {
        return;
    }
    const std::uint8_t* const end = data + size;
    const std::uint8_t* unit = FindAnnexBStartCode(data, end);
    for (;;) {
        // Past the start code's zeros and its 01.
        while (unit < end && *unit++ == 0) {
        }
        if (unit == end) {
            break;
        }
        const std::uint8_t* next = FindAnnexBStartCode(unit, end);
        units.push_back({unit, static_cast<std::size_t>(next - unit)});
        unit = next;
    }
}

std::vector<std::uint8_t> MakeAvcDecoderConfiguration(const std::uint8_t* annexB, std::size_t size) {
    if (annexB == nullptr || size <= 6) {
        return {};
    }
    const bool startCode = (annexB[0] == 0 && annexB[1] == 0 && annexB[2] == 1) ||
                           (annexB[0] == 0 && annexB[1] == 0 && annexB[2] == 0 && annexB[3] == 1);
    if (!startCode) {
        return {};
    }
    std::vector<NalUnitSpan> units;
    SplitAnnexB(annexB, size, units);

    // A recorder may repeat a parameter set in one access unit; the record
    // lists each id once (players take a repeated id for a second stream),
    // with the set that stands last, the one the picture uses.
    std::vector<NalUnitSpan> spsUnits;
    std::vector<std::uint32_t> spsIds;
    std::vector<NalUnitSpan> ppsUnits;
    std::vector<std::uint32_t> ppsIds;
    std::vector<NalUnitSpan> extensionUnits;
    const auto keep = [](std::vector<NalUnitSpan>& units, std::vector<std::uint32_t>& ids, const NalUnitSpan& unit,
                         std::uint32_t id) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (ids[i] == id) {
                units[i] = unit;
                return;
            }
        }
        units.push_back(unit);
        ids.push_back(id);
    };
    for (const NalUnitSpan& unit : units) {
        if (unit.size == 0 || unit.size > 0xFFFF) {
            return {};
        }
        switch (unit.data[0] & 0x1F) {
            case 7: {
                RbspBitReader bits(unit.data + 1, unit.size - 1);
                bits.Bits(24);  // profile, constraint flags, level
                keep(spsUnits, spsIds, unit, bits.UnsignedExpGolomb());
                break;
            }
            case 8: {
                RbspBitReader bits(unit.data + 1, unit.size - 1);
                keep(ppsUnits, ppsIds, unit, bits.UnsignedExpGolomb());
                break;
            }
            case 13:
                extensionUnits.push_back(unit);
                break;
            default:
                break;
        }
    }
    // 5 bits count the SPS (and an SPS id is below 32); 8 bits the others.
    if (spsUnits.size() >= 32 || ppsUnits.size() >= 256 || extensionUnits.size() >= 256) {
        return {};
    }
    // Each list holds its units behind 16-bit lengths, as the record does.
    const auto list = [](const std::vector<NalUnitSpan>& kept) {
        std::vector<std::uint8_t> out;
        for (const NalUnitSpan& unit : kept) {
            PutU16(out, unit.size);
            out.insert(out.end(), unit.data, unit.data + unit.size);
        }
        return out;
    };
    const std::vector<std::uint8_t> sps = list(spsUnits);
    const std::vector<std::uint8_t> pps = list(ppsUnits);
    const std::vector<std::uint8_t> spsExtensions = list(extensionUnits);
    const int spsCount = static_cast<int>(spsUnits.size());
    const int ppsCount = static_cast<int>(ppsUnits.size());
    const int extensionCount = static_cast<int>(extensionUnits.size());
    const NalUnitSpan* firstSps = spsUnits.empty() ? nullptr : &spsUnits.front();
    // The record copies profile, compatibility and level from the first SPS.
    if (firstSps == nullptr || firstSps->size < 4 || pps.empty()) {
        return {};
    }

    std::vector<std::uint8_t> record;
    record.reserve(7 + sps.size() + pps.size() + 4 + spsExtensions.size());
    record.push_back(1);  // configuration version
    record.push_back(firstSps->data[1]);  // profile
    record.push_back(firstSps->data[2]);  // profile compatibility
    record.push_back(firstSps->data[3]);  // level
    record.push_back(0xFF);  // reserved bits, 4-byte lengths
    record.push_back(static_cast<std::uint8_t>(0xE0 | spsCount));
    record.insert(record.end(), sps.begin(), sps.end());
    record.push_back(static_cast<std::uint8_t>(ppsCount));
    record.insert(record.end(), pps.begin(), pps.end());

    // Players that follow the muxers expect the chroma format and bit depths
    // after the lists unless the profile is Baseline, Main or Extended.
    const std::uint32_t profile = firstSps->data[1];
    if (profile != 66 && profile != 77 && profile != 88) {
        RbspBitReader bits(firstSps->data + 1, firstSps->size - 1);
        bits.Bits(8 + 8 + 8);  // profile, constraint flags, level
        bits.UnsignedExpGolomb();  // SPS id
        std::uint32_t chromaFormat = 1;
        std::uint32_t lumaDepth = 8;
        std::uint32_t chromaDepth = 8;
        if (HasChromaFormat(profile)) {
            chromaFormat = bits.UnsignedExpGolomb();
            if (chromaFormat == 3) {
                bits.Bit();  // separate colour planes
            }
            lumaDepth = bits.UnsignedExpGolomb() + 8;
            chromaDepth = bits.UnsignedExpGolomb() + 8;
        }
        record.push_back(static_cast<std::uint8_t>(0xFC | chromaFormat));
        record.push_back(static_cast<std::uint8_t>(0xF8 | (lumaDepth - 8)));
        record.push_back(static_cast<std::uint8_t>(0xF8 | (chromaDepth - 8)));
        record.push_back(static_cast<std::uint8_t>(extensionCount));
        record.insert(record.end(), spsExtensions.begin(), spsExtensions.end());
    }
    return record;
}

bool LengthPrefixedRepacker::Repack(const std::uint8_t* data, std::size_t size, AVPacket* packet) {
    SplitAnnexB(data, size, m_units);
    return RepackUnits(m_units.data(), m_units.size(), packet);
}

bool LengthPrefixedRepacker::RepackUnits(const NalUnitSpan* units, std::size_t count, AVPacket* packet) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        total += 4 + units[i].size;
    }
    // A packet size is an int; an access unit near that is not a frame.
    if (total > static_cast<std::size_t>(std::numeric_limits<int>::max() - AV_INPUT_BUFFER_PADDING_SIZE)) {
        return false;
    }
    AVBufferRef* buffer = av_buffer_alloc(total + AV_INPUT_BUFFER_PADDING_SIZE);
    if (buffer == nullptr) {
        return false;
    }
    std::uint8_t* out = buffer->data;
    for (std::size_t i = 0; i < count; ++i) {
        const NalUnitSpan& unit = units[i];
        const auto length = static_cast<std::uint32_t>(unit.size);
        out[0] = static_cast<std::uint8_t>(length >> 24);
        out[1] = static_cast<std::uint8_t>(length >> 16);
        out[2] = static_cast<std::uint8_t>(length >> 8);
        out[3] = static_cast<std::uint8_t>(length);
        std::memcpy(out + 4, unit.data, unit.size);
        out += 4 + unit.size;
    }
    std::memset(out, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    av_buffer_unref(&packet->buf);
    packet->buf = buffer;
    packet->data = buffer->data;
    packet->size = static_cast<int>(total);
    return true;
}

}  // namespace telvan::application::medra
