// The command-line program's jobs, planned before anything starts (BatchJobs.h).
#include "BatchJobs.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "OutputScan.h"
#include "RangeText.h"
#include "RowConfig.h"

namespace fs = std::filesystem;
using namespace telvan::application::medra;

namespace telvan::cli {

namespace {

// One set of rules, shared by KindColumnFor and MakeRowConfig, so the kind and the configuration
// are both decided from the name in the same way.
const telvan::frontend::MatchRules kRules{/*ignoreCase=*/true, /*acceptNameWithoutDot=*/true};

std::string Lower(std::string text) {
    // The cast to unsigned char keeps std::tolower defined for bytes above 127, such as those in
    // UTF-8 names.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::string Utf8(const fs::path& path) {
    // u8string's element type differs between C++17 and C++20; copying through iterators builds a
    // std::string either way.
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Never at once, so the files found on disk for one are its own.
bool NamesOverlap(const FileJob& a, const FileJob& b) {
    // Only files in one output folder can clash. Besides the library's naming test, a name that
    // begins with the other's stem plus "_channel_" also clashes: "a.mkv" gives "a_channel_",
    // which matches "a_channel_01_index_00.mkv". A name without a dot uses the whole name as its
    // stem.
    if (a.output.outputPath != b.output.outputPath) return false;
    return IsOutputNameFor(a.output.fileName, b.output.fileName) ||
           IsOutputNameFor(b.output.fileName, a.output.fileName) ||
           a.output.fileName.rfind(b.output.fileName.substr(0, b.output.fileName.rfind('.')) + "_channel_", 0) == 0 ||
           b.output.fileName.rfind(a.output.fileName.substr(0, a.output.fileName.rfind('.')) + "_channel_", 0) == 0;
}

bool PlanJobs(const Options& options, std::vector<FileJob>& jobs, std::string& error) {
    std::string outputFolder;
    if (!options.outputFolder.empty()) {
        std::error_code ec;
        // A folder that does not exist yet is accepted; only an existing path that is not a folder
        // is refused.
        const fs::path folder = fs::absolute(fs::u8path(options.outputFolder), ec).lexically_normal();
        if (fs::exists(folder, ec) && !fs::is_directory(folder, ec)) {
            error = options.outputFolder + ": not a folder";
            return false;
        }
        outputFolder = Utf8(folder);
    }
    // The first problem ends planning; jobs already planned stay in `jobs`.
    for (const std::string& file : options.files) {
        std::error_code ec;
        const fs::path given = fs::u8path(file);
        const auto status = fs::status(given, ec);
        if (ec || !fs::exists(status)) {
            error = file + ": no such file";
            return false;
        }
        if (fs::is_directory(status)) {
            error = file + ": is a folder, not a file";
            return false;
        }
        const fs::path absolute = fs::absolute(given, ec).lexically_normal();
        telvan::frontend::Row row;
        row.fileName = Utf8(absolute.filename());
        row.inKind = telvan::frontend::KindColumnFor(row.fileName, options.kind, kRules);
        row.outExtension = options.format;
        row.inFolder = Utf8(absolute.parent_path());
        // Without an output folder, each output goes beside its input.
        row.outFolder = outputFolder.empty() ? row.inFolder : outputFolder;

        FileJob job;
        job.shownName = file;
        if (!telvan::frontend::MakeRowConfig(row, job.input, job.output, kRules)) {
            error = file + ": cannot be converted";
            return false;
        }
        // Checked when the options were read; here only filled in.
        std::string rangeError;
        telvan::frontend::ParseRange(options.rangeFrom, options.rangeTo, job.output.rangeFrom,
                                     job.output.rangeTo, rangeError);
        const fs::path output = fs::u8path(telvan::frontend::JoinPath(job.output.outputPath, job.output.fileName));
        // fs::equivalent catches the same file reached through another spelling or a link; it is
        // only asked when the output already exists.
        if (fs::exists(output, ec) && fs::equivalent(output, absolute, ec)) {
            error = file + ": the output would replace the input; choose another format or an output folder (-o)";
            return false;
        }
        job.outputKey = Utf8(output);

        const std::string extension = Lower(telvan::frontend::ExtensionOf(row.fileName));
        // A substring test, so any extension containing rvf or vk counts.
        const bool recorderExtension =
            extension.find("rvf") != std::string::npos || extension.find("vk") != std::string::npos;
        // Only a warning: a recorder file that the chosen kind reads as a media file is still
        // planned.
        if (recorderExtension && job.input.inputType == INPUT_MP4 && !options.quiet) {
            std::fprintf(stderr, "%s: %s: kind %s does not fit a .%s file; it is read as a media file\n",
                         kProgramName, file.c_str(), options.kind.c_str(), extension.c_str());
        }
        jobs.push_back(std::move(job));
    }
    return true;
}

}  // namespace telvan::cli
