// The Kel reader fed arbitrary bytes through a file, with a job whose writer
// records what arrives. Every input must end (end of stream, a refusal or a
// read failure) within the time limit; a reader that never ends is a finding.
#include <cstdint>

#include "KelMedraReader.h"
#include "ReaderFuzzHarness.h"

using namespace telvan::application::medra;
using telvan::fuzzing::ReaderFuzzHarness;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Lives for the whole run: one job, one shared service.
    static auto* harness = new ReaderFuzzHarness<KelMedraReader>("Kel", "kel");
    harness->Run(data, size, INPUT_KEL, false, [](std::int32_t event) {
        return event == EVENT_READ_FAILED || event == EVENT_ENCRYPTION_NOT_SUPPORT ||
               event == EVENT_PRIVACY_MASK_NOT_SUPPORT;
    });
    return 0;
}
