// The command-line program's jobs: one per input file, with its input and
// output configuration, planned before anything starts (a problem with any
// of them is a usage error), and what the batch learns of it while it runs.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Checksums.h"
#include "CommandLine.h"
#include "MedraConverter.h"
#include "Progress.h"

namespace telvan::cli {

struct FileJob {
    std::string shownName;  // as given on the command line
    telvan::application::medra::InputConfig input;
    telvan::application::medra::OutputConfig output;
    std::string outputKey;  // output folder and name: never two such jobs at once
    // Running: converting. Ended: its converter is gone, checksums may still
    // be computed. Done: its result line is written (or due).
    enum State { Pending, Running, Ended, Done } state = Pending;
    std::string status;
    std::string message;
    std::vector<std::string> outputs;
    std::set<std::string> outputNames;      // names of `outputs`
    std::set<std::string> namesBefore;      // output-like names in the folder before it started
    ProgressEstimate progress;
    int lastShownStep = 0;
    std::chrono::steady_clock::time_point started;
    // Checksums: the input first, then every output.
    std::vector<ManifestEntry> entries;
    int hashesPending = 0;
    bool converted = false;  // a conversion ran (not an input left at an interrupt)
    // The library's integrity record (on the event that ended it), for --report.
    std::shared_ptr<const telvan::application::medra::ConversionReport> report;
};

// Two conversions whose files could take each other's names ("a.mkv" and
// "a_channel_01_index_00.mkv" in one folder) must never run at once.
bool NamesOverlap(const FileJob& a, const FileJob& b);

// Builds every file's configuration before anything starts; false (and
// `error` set) on a problem with any of them.
bool PlanJobs(const Options& options, std::vector<FileJob>& jobs, std::string& error);

// Paths as UTF-8 text, the form the library takes.
std::string Utf8(const std::filesystem::path& path);

}  // namespace telvan::cli
