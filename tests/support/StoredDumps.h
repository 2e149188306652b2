// Stored packet dumps of reference conversions (tests/golden/dumps/NAME.dump) and
// the check that a conversion still writes exactly those packets. After an
// intended change of the output, tools/refresh-dumps.sh stores them anew.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace telvan::testing {

// FFmpeg picks its code by the processor it runs on, and its floating-point
// code (the resampler, the AAC encoder's transforms) rounds differently with
// AVX or FMA than without: the sound an encoder makes differs from machine
// to machine. A process that compares with stored dumps runs FFmpeg's plain
// C code instead, which every machine runs alike. Call it before the first
// conversion of the process; later calls do nothing more.
void UseMachineIndependentFfmpeg();

// The ffmpeg command's options for the same, for inputs the tests make with
// it: plain C code (first, before the inputs).
extern const char* const kMachineIndependentFfmpegOptions;

// Compares the dumps of `files`, one after the other in this order, with the
// stored dump `name`. On a difference, names the file and the first line that
// differs (a packet by its number). With TMC_REFRESH_DUMPS=1 in the
// environment it stores the dumps instead and succeeds.
::testing::AssertionResult MatchesStoredDump(const std::string& name,
                                             const std::vector<std::filesystem::path>& files);

}  // namespace telvan::testing
