// The command-line program's batch: converts the planned files, up to N at
// once with one MedraConverter each; prints each result line in the order the
// inputs were given as soon as it is due; hashes inputs and outputs and writes
// the manifests; shows progress; and closes what was written on Ctrl-C. The
// converters' event callbacks and the hashing threads only queue what they
// have; the thread that runs the batch does the rest.
#pragma once

#include <vector>

#include "BatchJobs.h"
#include "CommandLine.h"
#include "Console.h"

namespace telvan::cli {

constexpr int kExitComplete = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

// Runs the batch to its end; returns the program's exit status.
int RunBatch(const Options& options, std::vector<FileJob> jobs, Console& console);

}  // namespace telvan::cli
