/*
 * Turns the program's arguments into Options with getopt_long and supplies the help text.
 * ParseCommandLine copies the arguments into a writable argv under a mutex, because getopt_long's
 * state lives in globals. It then checks each option as it meets it and returns at the first
 * error, or at a help or version request. Values of --format and --kind are lower-cased and
 * checked against fixed lists, and --jobs must be a whole number in range. After the loop it
 * collects the remaining arguments as input files, then checks the option combinations and the
 * time range.
 */
#include "CommandLine.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>

#include "RangeText.h"

namespace telvan::cli {

const char* const kProgramName = "telvan-medra-converter-cli";

namespace {

// Upper bound for --jobs. ParseCommandLine rejects anything above it, and 1 is the lower bound.
constexpr int kMaxJobs = 64;

// Long options without a short form.
enum LongOnly : int { OPT_VERSION = 256, OPT_CHECKSUMS, OPT_FROM, OPT_TO };
// Apart from the list above, so options added there never renumber it.
constexpr int OPT_REPORT = 300;

// The leading ':' makes getopt_long return ':' rather than '?' when an option lacks its value, so
// the two cases get separate messages. Each letter followed by ':' takes a value.
const char kShortOptions[] = ":f:k:o:j:qvh";
const option kLongOptions[] = {
    {"format", required_argument, nullptr, 'f'},
    {"kind", required_argument, nullptr, 'k'},
    {"output", required_argument, nullptr, 'o'},
    {"jobs", required_argument, nullptr, 'j'},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"checksums", no_argument, nullptr, OPT_CHECKSUMS},
    {"from", required_argument, nullptr, OPT_FROM},
    {"to", required_argument, nullptr, OPT_TO},
    {"report", no_argument, nullptr, OPT_REPORT},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, OPT_VERSION},
    {nullptr, 0, nullptr, 0},
};

// getopt_long keeps its place in globals.
std::mutex g_getoptMutex;

// Exact, case-sensitive comparison; callers lower-case the value first.
bool OneOf(const std::string& value, std::initializer_list<const char*> choices) {
    for (const char* choice : choices) {
        if (value == choice) return true;
    }
    return false;
}

// Casting to unsigned char keeps std::tolower defined for bytes above 127, such as those of UTF-8
// text.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// How the user wrote the option getopt_long stopped at: "--format" for
// "--format" or "--format=x", "-f" for "-f" even inside "-qf".
std::string OptionAsWritten(const char* argument, int shortOption) {
    // "--format=MKV" gives "--format". For "-qf" with shortOption 'f', the long-prefix test fails
    // and "-f" is built. Codes of 256 and up are long-only options, so they fall through to the
    // text as given.
    const std::string text = argument != nullptr ? argument : "";
    if (text.rfind("--", 0) == 0) {
        return text.substr(0, text.find('='));
    }
    if (shortOption > 0 && shortOption < 256) {
        return std::string("-") + static_cast<char>(shortOption);
    }
    return text;
}

}  // namespace

// Only the first two pieces are std::string values. The adjacent literals after them join into one
// at compile time, so the whole text is a single + chain.
std::string HelpText() {
    return std::string("Usage: ") + kProgramName + " [options] FILE...\n" +
           "Converts recordings (.kel, .rvf, .vk, and anything FFmpeg reads) into MP4, Matroska or AVI.\n"
           "\n"
           "Options:\n"
           "  -f, --format mp4|mkv|avi   output container (default mp4)\n"
           "  -k, --kind KIND            recorder kind of .rvf and .vk files: auto (the\n"
           "                             default: recognised from each file's first\n"
           "                             records), rvf-dvr, rvf-nvr, vk-dvr or vk-nvr\n"
           "  -o, --output DIR           output folder (default: each input's own folder)\n"
           "  -j, --jobs N               files converted at once (default 1)\n"
           "      --checksums            write INPUT.sha256 beside the outputs: the SHA-256 of the\n"
           "                             input and of every file written for it (sha256sum -c)\n"
           "      --from TIME            only what was recorded from TIME on: a date and time\n"
           "                             of the recorder's clock (2016-01-02T03:04:05), a time\n"
           "                             of day (03:04:05, its first occurrence after the\n"
           "                             recording's start) or an offset from the start (+10:00)\n"
           "      --to TIME              ... and before TIME (same forms; a time of day after\n"
           "                             --from). Recorder files only; video is cut at key frames\n"
           "      --report               write INPUT.report.json beside the outputs: what was read,\n"
           "                             what went into which file, what was dropped and why,\n"
           "                             and where the recorder's clock jumps\n"
           "  -q, --quiet                no progress and no console lines; result lines only\n"
           "                             for files that did not complete\n"
           "  -v, --verbose              FFmpeg's own log as well (stream dumps, statistics)\n"
           "  -h, --help                 this text\n"
           "      --version              the program's version\n"
           "\n"
           "Short options bundle (-qf mkv), long ones take --name=value, values are\n"
           "matched in any case (-f MKV), and \"--\" ends the options.\n"
           "\n"
           "Progress and the library's console lines go to standard error. Standard output\n"
           "gets one result line per input, in the order given, as soon as that input and\n"
           "the ones before it have finished:\n"
           "  STATUS INPUT [-> OUTPUT, ...] [(message)] [[sha256: MANIFEST]] [[report: REPORT]]\n"
           "with STATUS one of Complete, READ_FAILED, WRITE_FAILED, KEL_PRIVACY_MASK_NOT_SUPPORT,\n"
           "KEL_ENCRYTION_NOT_SUPPORT, or Interrupted.\n"
           "\n"
           "Exit status: 0 every file completed, 1 some file failed or gave no output file,\n"
           "2 usage error, 130 interrupted (Ctrl-C; the files written so far are closed and play).\n";
}

// fail records the usage error and returns a copy of result, so each error path is a single
// return. The first bad option ends parsing, and -h or --version wins only if it comes before any
// bad option: "-h -f xyz" shows help, while "-f xyz -h" fails.
ParseResult ParseCommandLine(const std::vector<std::string>& arguments) {
    ParseResult result;
    Options& o = result.options;
    auto fail = [&](std::string message) {
        result.outcome = ParseResult::UsageError;
        result.error = std::move(message);
        return result;
    };

    // getopt_long wants a writable argv and may reorder it.
    std::vector<std::string> storage;
    // argv[0] is the program name because getopt_long starts scanning at index 1. The char
    // pointers stay valid because storage is not changed after they are taken, and a trailing null
    // ends argv as in main.
    storage.reserve(arguments.size() + 1);
    storage.emplace_back(kProgramName);
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(storage.size());

    // Held until the function returns, covering the reads of optarg, optind and optopt in the loop
    // and in the file collection after it.
    std::lock_guard<std::mutex> lock(g_getoptMutex);
    optind = 0;  // glibc: start afresh, as for a new argv
    opterr = 0;  // the messages below are ours
    // Recorded separately so the conflict is reported whatever order the two appear in, once the
    // whole line has been read.
    bool quietSeen = false;
    bool verboseSeen = false;
    int c = 0;
    while ((c = getopt_long(argc, argv.data(), kShortOptions, kLongOptions, nullptr)) != -1) {
        const std::string value = optarg != nullptr ? optarg : "";
        switch (c) {
            case 'h':
                result.outcome = ParseResult::ShowHelp;
                return result;
            case OPT_VERSION:
                result.outcome = ParseResult::ShowVersion;
                return result;
            case 'q':
                quietSeen = true;
                o.quiet = true;
                break;
            case 'v':
                verboseSeen = true;
                o.verbose = true;
                break;
            case OPT_CHECKSUMS:
                o.checksums = true;
                break;
            case OPT_FROM:
                o.rangeFrom = value;
                break;
            case OPT_TO:
                o.rangeTo = value;
                break;
            case OPT_REPORT:
                o.report = true;
                break;
            case 'f': {
                // Matched and stored in lower case: "MKV" is kept as "mkv", while the error
                // message shows the value as typed.
                const std::string format = Lower(value);
                if (!OneOf(format, {"mp4", "mkv", "avi"})) {
                    return fail("unknown format '" + value + "' (mp4, mkv or avi)");
                }
                o.format = format;
                break;
            }
            case 'k': {
                const std::string kind = Lower(value);
                if (!OneOf(kind, {"auto", "rvf-dvr", "rvf-nvr", "vk-dvr", "vk-nvr"})) {
                    return fail("unknown kind '" + value + "' (auto, rvf-dvr, rvf-nvr, vk-dvr or vk-nvr)");
                }
                o.kind = kind;
                break;
            }
            case 'o':
                // An empty value, as in --output=, is refused here; a missing one reaches the ':'
                // case instead.
                if (value.empty()) return fail("option '" + OptionAsWritten(argv[optind - 1], 'o') + "' needs a folder");
                o.outputFolder = value;
                break;
            case 'j': {
                int jobs = 0;
                // from_chars accepts no sign or spaces, and the whole value must be consumed. "4"
                // gives 4, while "4x", "+4", "0" and "65" are all refused.
                const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), jobs);
                if (error != std::errc() || end != value.data() + value.size() || jobs < 1 || jobs > kMaxJobs) {
                    return fail("'" + value + "' is not a number of jobs from 1 to " + std::to_string(kMaxJobs));
                }
                o.jobs = jobs;
                break;
            }
            case ':': {
                // For a long option, optopt holds its code, such as OPT_FROM, which lets the
                // checks below tell --from and --to apart. Inside a bundle like "-qf" the name
                // shown is "-f".
                const std::string name = OptionAsWritten(argv[optind - 1], optopt);
                if (optopt == 'f') return fail("option '" + name + "' needs a value: mp4, mkv or avi");
                if (optopt == 'o') return fail("option '" + name + "' needs a folder");
                if (optopt == 'j') return fail("option '" + name + "' needs a number");
                if (optopt == OPT_FROM || optopt == OPT_TO) {
                    return fail("option '" + name + "' needs a time: " + telvan::frontend::kRangeForms);
                }
                return fail("option '" + name + "' needs a value");
            }
            default: {  // '?'
                const char* argument = argv[optind - 1];
                std::string text = argument != nullptr ? argument : "";
                if (text.rfind("--", 0) == 0) {
                    // The final all-null entry of kLongOptions is skipped. The name is compared up
                    // to any '=', or whole when there is none, because substr clamps the huge
                    // count npos - 2 to the rest of the text.
                    const bool known = std::any_of(std::begin(kLongOptions), std::end(kLongOptions) - 1, [&](const option& opt) {
                        return text.substr(2, text.find('=') - 2) == opt.name;
                    });
                    // "--quiet=x": a known flag given a value; otherwise unknown or ambiguous.
                    if (known) return fail("option '" + OptionAsWritten(argument, 0) + "' takes no value");
                    return fail("unknown option '" + text.substr(0, text.find('=')) + "'");
                }
                // For a short option, optopt holds the unknown letter, as for "-x" or the x in
                // "-qx".
                return fail(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
            }
        }
    }
    // getopt_long moves operands behind the options as it goes, so everything from optind on is an
    // input file, including arguments after "--".
    for (int i = optind; i < argc; ++i) {
        o.files.emplace_back(argv[static_cast<std::size_t>(i)]);
    }
    if (quietSeen && verboseSeen) {
        return fail("-q (--quiet) and -v (--verbose) exclude each other");
    }
    if (o.files.empty()) {
        return fail("no input files");
    }
    std::string rangeError;
    telvan::application::medra::RangeBound from;
    telvan::application::medra::RangeBound to;
    // The bounds are parsed only to validate them and are then discarded; Options keeps the text
    // as typed.
    if (!telvan::frontend::ParseRange(o.rangeFrom, o.rangeTo, from, to, rangeError, "--from", "--to")) {
        return fail(rangeError);
    }
    return result;
}

}  // namespace telvan::cli
