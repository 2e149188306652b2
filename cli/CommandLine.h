// Options of telvan-medra-converter-cli and their parsing.
#pragma once

#include <string>
#include <vector>

namespace telvan::cli {

struct Options {
    std::string format = "mp4";    // mp4, mkv or avi
    std::string kind = "rvf-dvr";  // recorder kind for .rvf and .vk files
    std::string outputFolder;      // empty: each input's own folder
    int jobs = 1;                  // files converted at once
    bool quiet = false;
    std::vector<std::string> files;
};

struct ParseResult {
    enum Outcome { Run, ShowHelp, ShowVersion, UsageError } outcome = Run;
    Options options;
    std::string error;  // for UsageError
};

ParseResult ParseCommandLine(const std::vector<std::string>& arguments);

extern const char* const kProgramName;
std::string HelpText();

}  // namespace telvan::cli
