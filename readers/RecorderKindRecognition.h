// Which recorder kind wrote an Rvf or vk file, told from its first records.
//
// The files carry no header or magic number, and the two record layouts (DVR,
// NVR) share their start codes, so the only evidence is the records
// themselves. Each layout is tried in each byte order over a bounded prefix of
// the file, with the decoders' own notion of a valid record: a candidate fits
// when its valid records follow one another, each starting exactly where the
// one before ends. Garbage before the first record, a few invalid records and
// a file cut short weaken the evidence but do not hide it; a wrong layout
// almost never finds two records in a row, because the length it reads from
// another layout's header points into the middle of a payload.
//
// Pure over bytes: nothing is allocated from what a header says, and no more
// than the bytes given is examined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "RvfFormat.h"

namespace telvan::application::medra {

namespace rvf {
// How much of a file recognition reads: enough for a few records of the
// largest pictures the recorders write, small enough to cost nothing beside a
// conversion.
constexpr std::size_t kRecognitionPrefix = 4 * 1024 * 1024;
// Records in a row that settle a candidate; more adds nothing.
constexpr int kRecognitionEnoughLinks = 32;
// Records in a row (links between consecutive valid records) a candidate needs
// to fit convincingly, unless the whole file is shorter than that.
constexpr int kRecognitionMinLinks = 3;
}  // namespace rvf

// What one layout in one byte order makes of the prefix.
struct RvfCandidate {
    RvfLayout layout = RvfLayout::Dvr;
    RvfByteOrder order = RvfByteOrder::Standard;
    int records = 0;  // valid records found, wherever they lie
    int links = 0;    // valid records that start exactly where a valid one ends
    // The last valid record ends exactly at the end of the file.
    bool endsWithFile = false;
    bool Fits(bool wholeFile) const;
};

struct RvfRecognition {
    enum class Verdict { Recognised, Unknown, Ambiguous };
    Verdict verdict = Verdict::Unknown;
    // Meaningful when recognised.
    RvfLayout layout = RvfLayout::Dvr;
    RvfByteOrder order = RvfByteOrder::Standard;
    // Every candidate, in the order DVR standard, DVR swapped, NVR standard,
    // NVR swapped.
    RvfCandidate candidates[4];

    bool Recognised() const { return verdict == Verdict::Recognised; }
};

// `prefix` is the file's first bytes; `wholeFile` says it is all of the file
// (a short file can then fit with fewer records, and a record that ends where
// the file ends counts as followed).
RvfRecognition RecogniseRvfLayout(RvfBytes prefix, bool wholeFile);

// The input type of a layout: the vk types when the file's name ends in ".vk"
// (any case), the rvf types otherwise. Rvf and vk files are read alike; the
// name only keeps what users call their files.
std::int32_t RvfInputTypeFor(RvfLayout layout, const std::string& filePath);
bool IsVkFileName(const std::string& filePath);
// "rvf-dvr", "rvf-nvr", "vk-dvr", "vk-nvr"; empty for other input types.
const char* RvfKindName(std::int32_t inputType);
bool IsRvfDvrType(std::int32_t inputType);

}  // namespace telvan::application::medra
