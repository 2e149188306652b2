// The Rvf reader fed arbitrary bytes through a file, with a job whose writer
// records what arrives. The first byte picks the layout (bit 0: NVR; bit 2:
// recognised from the file, whatever bit 0 says) and whether the writer is
// short of room (bit 1); the rest is the file. Every
// input must end (end of stream or a read failure) within the time limit; a
// reader that never ends is a finding.
#include <cstdint>

#include "ReaderFuzzHarness.h"
#include "RvfMedraReader.h"

using namespace telvan::application::medra;
using telvan::fuzzing::ReaderFuzzHarness;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // Lives for the whole run: one job, one shared service.
    static auto* harness = new ReaderFuzzHarness<RvfMedraReader>("Rvf", "rvf");
    const std::int32_t inputType = (data[0] & 4) != 0   ? INPUT_RVF_VK_AUTO
                                   : (data[0] & 1) != 0 ? INPUT_VK_NVR
                                                        : INPUT_RVF_DVR;
    const bool shortOfRoom = (data[0] & 2) != 0;
    harness->Run(data + 1, size - 1, inputType, shortOfRoom,
                 [](std::int32_t event) { return event == EVENT_READ_FAILED; });
    return 0;
}
