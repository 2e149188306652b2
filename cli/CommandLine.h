// Options of telvan-medra-converter-cli and their parsing.
#pragma once

#include <string>
#include <vector>

namespace telvan::cli {

struct Options {
    std::string format = "mp4";    // mp4, mkv or avi
    std::string kind = "auto";  // recorder kind for .rvf and .vk files; auto: recognised
    std::string outputFolder;      // empty: each input's own folder
    int jobs = 1;                  // files converted at once
    bool quiet = false;            // only what failed
    bool verbose = false;          // FFmpeg's own log as well
    bool checksums = false;        // a SHA-256 manifest per input
    bool report = false;           // an integrity report per input
    // The time range as typed (--from, --to); empty when not given.
    std::string rangeFrom;
    std::string rangeTo;
    std::vector<std::string> files;
};

struct ParseResult {
    enum Outcome { Run, ShowHelp, ShowVersion, UsageError } outcome = Run;
    Options options;
    std::string error;  // for UsageError
};

// Parses the arguments after the program name the way getopt_long does
// (bundled short options, "--name=value", options after file names, "--").
ParseResult ParseCommandLine(const std::vector<std::string>& arguments);

extern const char* const kProgramName;
std::string HelpText();

}  // namespace telvan::cli
