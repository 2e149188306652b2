// Recognition of the recorder kind over arbitrary bytes, as a prefix of a
// longer file and as a whole file: it must end, examine nothing beyond the
// bytes given, and give a verdict that agrees with what its candidates found.
#include <cstddef>
#include <cstdint>

#include "RecorderKindRecognition.h"

using namespace telvan::application::medra;

namespace {

void Check(RvfBytes bytes, bool wholeFile) {
    const RvfRecognition r = RecogniseRvfLayout(bytes, wholeFile);
    int fitting = 0;
    for (const auto& c : r.candidates) {
        if (c.links < 0 || c.links > c.records || c.links > rvf::kRecognitionEnoughLinks) __builtin_trap();
        // Each record takes at least a start code and a header's bytes.
        if (static_cast<std::size_t>(c.records) * rvf::kNvrAudioHeaderSize > bytes.size()) __builtin_trap();
        if (c.endsWithFile && (!wholeFile || c.records == 0)) __builtin_trap();
        fitting += c.Fits(wholeFile) ? 1 : 0;
    }
    const bool agrees = (fitting == 0 && r.verdict == RvfRecognition::Verdict::Unknown) ||
                        (fitting == 1 && r.Recognised()) ||
                        (fitting > 1 && r.verdict == RvfRecognition::Verdict::Ambiguous);
    if (!agrees) __builtin_trap();
    if (bytes.empty() && r.verdict != RvfRecognition::Verdict::Unknown) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const RvfBytes all(data, size);
    Check(all, true);
    Check(all, false);
    // What a shorter prefix makes of the same bytes.
    Check(all.first(size / 2), false);
    return 0;
}
