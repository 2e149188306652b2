#include "CommandLine.h"

#include <charconv>

namespace telvan::cli {

const char* const kProgramName = "telvan-medra-converter-cli";

namespace {

constexpr int kMaxJobs = 64;

bool OneOf(const std::string& value, std::initializer_list<const char*> choices) {
    for (const char* choice : choices) {
        if (value == choice) return true;
    }
    return false;
}

}  // namespace

std::string HelpText() {
    return std::string("Usage: ") + kProgramName + " [options] FILE...\n" +
           "Converts recordings (.kel, .rvf, .vk, and anything FFmpeg reads) into MP4, Matroska or AVI.\n"
           "\n"
           "Options:\n"
           "  -f, --format mp4|mkv|avi   output container (default mp4)\n"
           "  -k, --kind KIND            recorder kind of .rvf and .vk files:\n"
           "                             rvf-dvr, rvf-nvr, vk-dvr or vk-nvr (default rvf-dvr)\n"
           "  -o, --output DIR           output folder (default: each input's own folder)\n"
           "  -j, --jobs N               files converted at once (default 1)\n"
           "  -q, --quiet                no progress; result lines only for files that did not complete\n"
           "  -h, --help                 this text\n"
           "      --version              the program's version\n"
           "\n"
           "Progress goes to standard error. Standard output gets one result line per input:\n"
           "  STATUS INPUT [-> OUTPUT, ...] [(message)]\n"
           "with STATUS one of Complete, READ_FAILED, WRITE_FAILED, KEL_PRIVACY_MASK_NOT_SUPPORT,\n"
           "KEL_ENCRYTION_NOT_SUPPORT, or Interrupted.\n"
           "\n"
           "Exit status: 0 every file completed, 1 some file failed or gave no output file,\n"
           "2 usage error, 130 interrupted (Ctrl-C; the files written so far are closed and play).\n";
}

ParseResult ParseCommandLine(const std::vector<std::string>& arguments) {
    ParseResult result;
    Options& o = result.options;
    auto fail = [&](std::string message) {
        result.outcome = ParseResult::UsageError;
        result.error = std::move(message);
        return result;
    };

    bool onlyFiles = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (onlyFiles || arg.empty() || arg[0] != '-' || arg == "-") {
            o.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyFiles = true;
            continue;
        }
        // Split "--name=value" and "-xVALUE".
        std::string name = arg;
        std::string value;
        bool hasValue = false;
        if (arg.rfind("--", 0) == 0) {
            const auto eq = arg.find('=');
            if (eq != std::string::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                hasValue = true;
            }
        } else if (arg.size() > 2) {
            name = arg.substr(0, 2);
            value = arg.substr(2);
            hasValue = true;
        }
        auto takeValue = [&]() -> bool {
            if (hasValue) return true;
            if (i + 1 < arguments.size()) {
                value = arguments[++i];
                return true;
            }
            return false;
        };
        auto flag = [&]() { return !hasValue; };

        if (name == "-h" || name == "--help") {
            if (!flag()) return fail("option '" + name + "' takes no value");
            result.outcome = ParseResult::ShowHelp;
            return result;
        }
        if (name == "--version") {
            if (!flag()) return fail("option '--version' takes no value");
            result.outcome = ParseResult::ShowVersion;
            return result;
        }
        if (name == "-q" || name == "--quiet") {
            if (!flag()) return fail("option '" + name + "' takes no value");
            o.quiet = true;
        } else if (name == "-f" || name == "--format") {
            if (!takeValue()) return fail("option '" + name + "' needs a value: mp4, mkv or avi");
            if (!OneOf(value, {"mp4", "mkv", "avi"})) {
                return fail("unknown format '" + value + "' (mp4, mkv or avi)");
            }
            o.format = value;
        } else if (name == "-k" || name == "--kind") {
            if (!takeValue()) return fail("option '" + name + "' needs a value");
            if (!OneOf(value, {"rvf-dvr", "rvf-nvr", "vk-dvr", "vk-nvr"})) {
                return fail("unknown kind '" + value + "' (rvf-dvr, rvf-nvr, vk-dvr or vk-nvr)");
            }
            o.kind = value;
        } else if (name == "-o" || name == "--output") {
            if (!takeValue() || value.empty()) return fail("option '" + name + "' needs a folder");
            o.outputFolder = value;
        } else if (name == "-j" || name == "--jobs") {
            if (!takeValue()) return fail("option '" + name + "' needs a number");
            int jobs = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), jobs);
            if (error != std::errc() || end != value.data() + value.size() || jobs < 1 || jobs > kMaxJobs) {
                return fail("'" + value + "' is not a number of jobs from 1 to " + std::to_string(kMaxJobs));
            }
            o.jobs = jobs;
        } else {
            return fail("unknown option '" + arg + "'");
        }
    }
    if (o.files.empty()) {
        return fail("no input files");
    }
    return result;
}

}  // namespace telvan::cli
