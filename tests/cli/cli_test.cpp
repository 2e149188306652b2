#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CliProcess.h"
#include "Console.h"
#include "KelWriter.h"
#include "MediaFiles.h"
#include "ResultLines.h"
#include "TestEncoder.h"

using namespace telvan::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A fresh folder for one test's outputs.
std::string Folder(const std::string& name) { return FreshFolder("cli/" + name); }

// "Complete INPUT -> OUTPUT": the output path, empty when the line is not that.
std::string CompletedOutput(const std::string& line, const std::string& input) {
    const std::string head = "Complete " + input + " -> ";
    return line.rfind(head, 0) == 0 ? line.substr(head.size()) : std::string();
}

struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;  // "@GOOD" is a convertible input, "@MISSING" a missing one
    const char* errorText;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class UsageErrors : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrors, ExitTwoBeforeAnythingStarts) {
    const UsageCase& c = GetParam();
    const std::string good = MediaFile("h264_aac.mp4");
    const std::string out = Folder(std::string("usage-") + c.name);
    const std::string untouched = out + "/never-made";
    std::vector<std::string> args;
    for (const std::string& a : c.arguments) {
        if (a == "@GOOD") args.push_back(good);
        else if (a == "@MISSING") args.push_back(out + "/missing.mp4");
        else if (a == "@OUT") args.push_back(untouched);
        else args.push_back(a);
    }
    const CliResult r = RunCli(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.errorText), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Try 'telvan-medra-converter-cli --help'."), std::string::npos);
    EXPECT_FALSE(fs::exists(untouched));  // nothing was converted
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsageErrors,
    ::testing::Values(
        UsageCase{"no_files", {"-f", "mkv"}, "no input files"},
        UsageCase{"unknown_option", {"-x", "@GOOD"}, "unknown option '-x'"},
        UsageCase{"unknown_long_option", {"--colour", "@GOOD"}, "unknown option '--colour'"},
        UsageCase{"format_without_value", {"@GOOD", "--format"}, "needs a value"},
        UsageCase{"unknown_format", {"-f", "mov", "@GOOD"}, "unknown format 'mov'"},
        UsageCase{"unknown_kind", {"--kind=dvr", "@GOOD"}, "unknown kind 'dvr'"},
        UsageCase{"zero_jobs", {"-j", "0", "@GOOD"}, "is not a number of jobs"},
        UsageCase{"jobs_not_a_number", {"-j2x", "@GOOD"}, "is not a number of jobs"},
        UsageCase{"missing_input_after_a_good_one", {"-o", "@OUT", "@GOOD", "@MISSING"}, "missing.mp4: no such file"},
        UsageCase{"output_would_replace_input", {"-f", "mp4", "@GOOD"}, "the output would replace the input"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Cli, HelpAndVersion) {
    const CliResult help = RunCli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: telvan-medra-converter-cli [options] FILE..."), std::string::npos);
    EXPECT_NE(help.out.find("-j, --jobs N"), std::string::npos);
    const CliResult version = RunCli({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("telvan-medra-converter-cli ", 0), 0u) << version.out;
}

TEST(Cli, TwoFilesAtOnceInPlainLines) {
    const std::string a = MediaFile("h264_aac.mp4");
    const std::string b = MediaFile("mpeg4_mulaw.avi");
    const std::string out = Folder("two-files");
    const CliResult r = RunCli({"-j", "2", "-f", "mkv", "-o", out, a, b});
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    // One result line per input, in the order given, and nothing else on stdout.
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    const std::string outA = CompletedOutput(lines[0], a);
    const std::string outB = CompletedOutput(lines[1], b);
    ASSERT_FALSE(outA.empty()) << lines[0];
    ASSERT_FALSE(outB.empty()) << lines[1];
    for (const auto& [input, output] : {std::pair{a, outA}, std::pair{b, outB}}) {
        EXPECT_EQ(fs::path(output).parent_path(), fs::path(out));
        EXPECT_EQ(fs::path(output).extension(), ".mkv");
        const FileView in = ViewFile(input);
        const FileView converted = ViewFile(output, false);
        ASSERT_TRUE(converted.opened) << output;
        ASSERT_NE(converted.Stream(AVMEDIA_TYPE_VIDEO), nullptr);
        EXPECT_EQ(converted.Stream(AVMEDIA_TYPE_VIDEO)->packets, in.Stream(AVMEDIA_TYPE_VIDEO)->packets);
        EXPECT_EQ(converted.Stream(AVMEDIA_TYPE_VIDEO)->hash, in.Stream(AVMEDIA_TYPE_VIDEO)->hash);
    }

    // Standard error is a pipe: plain lines, no cursor movement; both files
    // started before either finished.
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
    EXPECT_EQ(r.err.find("\x1b["), std::string::npos);
    std::vector<std::string> ours;
    const std::regex plain("^(" + a + "|" + b + "): (started|opened .+|[0-9]+%|Complete)$");
    for (const auto& line : Lines(r.err)) {
        if (line.rfind(a + ": ", 0) == 0 || line.rfind(b + ": ", 0) == 0) {
            EXPECT_TRUE(std::regex_match(line, plain)) << line;
            ours.push_back(line);
        }
    }
    ASSERT_GE(ours.size(), 4u) << r.err;
    // Found by position, not by line: FFmpeg's own log lines come from the
    // library's threads and can share a line with ours.
    const std::size_t startedA = r.err.find(a + ": started");
    const std::size_t startedB = r.err.find(b + ": started");
    ASSERT_NE(startedA, std::string::npos) << r.err;
    ASSERT_NE(startedB, std::string::npos) << r.err;
    EXPECT_LT(startedA, startedB);
    for (const std::string& input : {a, b}) {
        const std::size_t opened = r.err.find(input + ": opened");
        ASSERT_NE(opened, std::string::npos) << r.err;
        EXPECT_LT(startedB, opened) << "both files start before either has a file open";
    }
}

// On a terminal: one live line redrawn in place, the library's own lines
// printed whole above it, and the results still plain lines on stdout.
TEST(Cli, TerminalShowsALiveLineAndKeepsLibraryLinesWhole) {
    const std::string a = MediaFile("h264_aac.mp4");
    const std::string out = Folder("terminal");
    const CliResult r = RunCli({"-f", "mkv", "-o", out, a}, /*errorOnTerminal=*/true);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.out).size(), 1u);
    EXPECT_FALSE(CompletedOutput(Lines(r.out)[0], a).empty()) << r.out;
    EXPECT_NE(r.err.find("\r[0/1] h264_aac.mp4 "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\x1b[K"), std::string::npos);
    // The missing-subtitle line of the reader starts a line of its own.
    EXPECT_NE(r.err.find("\r\x1b[KCould not find subtitle stream in input file"), std::string::npos) << r.err;
    // No plain progress lines on a terminal, and the live line is gone at the end.
    EXPECT_EQ(r.err.find(a + ": started"), std::string::npos);
    const std::size_t lastClear = r.err.rfind("\r\x1b[K");
    ASSERT_NE(lastClear, std::string::npos);
    EXPECT_EQ(r.err.substr(lastClear + 4).find('['), std::string::npos) << r.err.substr(lastClear);
}

TEST(Cli, AFailedFileGivesExitOneAndItsReason) {
    const std::string good = MediaFile("h264_aac.mp4");
    const std::string out = Folder("one-fails");
    const std::string bad = out + "/broken.mp4";
    std::ofstream(bad) << "this is not a media file\n";
    const CliResult r = RunCli({"-f", "mkv", "-o", out + "/converted", bad, good});
    EXPECT_EQ(r.status, 1) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0], "READ_FAILED " + bad + " (can not open file)");
    EXPECT_FALSE(CompletedOutput(lines[1], good).empty()) << lines[1];
    // The library's own console lines stay off the result stream.
    EXPECT_NE(r.err.find("error! :: "), std::string::npos);
}

TEST(Cli, QuietPrintsOnlyWhatDidNotComplete) {
    const std::string good = MediaFile("h264_aac.mp4");
    const std::string out = Folder("quiet");
    const std::string bad = out + "/broken.avi";
    std::ofstream(bad) << "still not media\n";
    const CliResult r = RunCli({"-q", "-f", "avi", "-o", out + "/converted", good, bad});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "READ_FAILED " + bad + " (can not open file)\n");
    EXPECT_EQ(r.err.find(good + ": "), std::string::npos) << r.err;
}

// Recorder extensions are matched in any case on the command line.
TEST(Cli, UpperCaseKelExtensionConverts) {
    const fs::path sample = fs::path(TMC_SOURCE_DIR) / "samples" / "sample.kel";
    if (!fs::exists(sample)) {
        GTEST_SKIP() << "no sample recording at " << sample;
    }
    const std::string out = Folder("upper-case");
    const std::string input = out + "/FRONT.KEL";
    fs::copy_file(sample, input);
    const CliResult r = RunCli({"-q", "-f", "mkv", "-o", out + "/converted", input});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    ASSERT_TRUE(fs::exists(out + "/converted"));
    int written = 0;
    for (const auto& entry : fs::directory_iterator(out + "/converted")) {
        EXPECT_EQ(entry.path().extension(), ".mkv");
        EXPECT_EQ(entry.path().filename().string().rfind("FRONT_channel_", 0), 0u) << entry.path();
        ++written;
    }
    EXPECT_GE(written, 1);
}

// An input with sound and no pictures makes a file with the sound alone; the
// script sees a completion naming it.
TEST(Cli, AudioOnlyInputMakesAFileWithItsSound) {
    const std::string input = MediaFile("aac_only.m4a");
    const std::string out = Folder("no-video");
    const CliResult r = RunCli({"-f", "mkv", "-o", out, input});
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    const std::string head = "Complete " + input + " -> ";
    ASSERT_EQ(lines[0].rfind(head, 0), 0u) << lines[0];
    EXPECT_EQ(r.status, 0);
    const FileView converted = ViewFile(lines[0].substr(head.size()), false);
    ASSERT_TRUE(converted.opened) << lines[0];
    EXPECT_EQ(converted.Stream(AVMEDIA_TYPE_VIDEO), nullptr);
    const FileView source = ViewFile(input);
    ASSERT_NE(converted.Stream(AVMEDIA_TYPE_AUDIO), nullptr);
    ASSERT_NE(source.Stream(AVMEDIA_TYPE_AUDIO), nullptr);
    EXPECT_EQ(converted.Stream(AVMEDIA_TYPE_AUDIO)->packets, source.Stream(AVMEDIA_TYPE_AUDIO)->packets);
}

// A conversion stopped with Ctrl-C: exit 130 and the file written so far
// plays. The interrupt goes out once the output file is open; a conversion
// that finishes before the program sees it has rightly completed (a loaded
// machine may be slow to run the test's side), so that outcome is checked as
// a completion and the test tries again. The interrupted path must be seen.
TEST(Cli, InterruptedConversionLeavesPlayableFiles) {
    // A long input (half an hour), so the conversion is still going when the
    // interrupt comes (a FIFO would be refused as an input that is not a
    // regular file).
    const std::string source = MediaFile("h264_half_hour.mkv");
    const FileView whole = ViewFile(source);
    ASSERT_NE(whole.Stream(AVMEDIA_TYPE_VIDEO), nullptr);
    constexpr int kTries = 5;
    bool interrupted = false;
    for (int attempt = 0; attempt < kTries && !interrupted; ++attempt) {
        const std::string out = Folder("interrupted-" + std::to_string(attempt));
        CliProcess cli({"-f", "mp4", "-o", out + "/converted", source});
        ASSERT_TRUE(cli.WaitForError(source + ": opened ", 60s)) << cli.Err();
        cli.Signal(SIGINT);
        const int status = cli.Wait();
        const auto lines = Lines(cli.Out());
        ASSERT_EQ(lines.size(), 1u) << cli.Out();

        const std::string completed = CompletedOutput(lines[0], source);
        if (!completed.empty()) {
            // Finished first: the whole input, in a file that plays.
            EXPECT_TRUE(status == 0 || status == 130) << status << " " << cli.Err();
            const FileView done = ViewFile(completed, false);
            ASSERT_TRUE(done.opened) << completed;
            ASSERT_NE(done.Stream(AVMEDIA_TYPE_VIDEO), nullptr);
            EXPECT_EQ(done.Stream(AVMEDIA_TYPE_VIDEO)->packets, whole.Stream(AVMEDIA_TYPE_VIDEO)->packets);
            continue;
        }
        interrupted = true;
        EXPECT_EQ(status, 130) << cli.Err();
        EXPECT_NE(cli.Err().find("interrupted; closing"), std::string::npos) << cli.Err();
        const std::string head = "Interrupted " + source + " -> ";
        ASSERT_EQ(lines[0].rfind(head, 0), 0u) << lines[0];
        const std::string output = lines[0].substr(head.size());
        const FileView converted = ViewFile(output, false);
        ASSERT_TRUE(converted.opened) << output;
        ASSERT_NE(converted.Stream(AVMEDIA_TYPE_VIDEO), nullptr);
        EXPECT_GT(converted.Stream(AVMEDIA_TYPE_VIDEO)->packets, 0);
        EXPECT_LT(converted.Stream(AVMEDIA_TYPE_VIDEO)->packets, whole.Stream(AVMEDIA_TYPE_VIDEO)->packets);
        std::string complaints;
        EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -i '" + output + "' -map 0 -f null -", &complaints), 0);
        EXPECT_EQ(complaints, "");
    }
    EXPECT_TRUE(interrupted) << "each of " << kTries << " conversions finished before its interrupt";
}

}  // namespace

// A FIFO and a device among good inputs: each fails at once like any file that
// cannot be read, and the good ones still convert.
TEST(Cli, AFifoAndADeviceAmongGoodInputsFailAndTheOthersConvert) {
    const std::string good = MediaFile("h264_aac.mp4");
    const std::string out = Folder("special");
    const std::string fifo = out + "/pipe.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const char* jobs : {"1", "2"}) {
        CliProcess cli({"-f", "mkv", "-j", jobs, "-o", out + "/converted-" + jobs, fifo, good, "/dev/zero"});
        const int status = cli.Wait(60s);
        ASSERT_NE(status, -1) << "the program is stuck on a FIFO or a device";
        EXPECT_EQ(status, 1) << cli.Err();
        const auto lines = Lines(cli.Out());
        ASSERT_EQ(lines.size(), 3u) << cli.Out();
        EXPECT_EQ(lines[0], "READ_FAILED " + fifo + " (can not open file)");
        EXPECT_FALSE(CompletedOutput(lines[1], good).empty()) << lines[1];
        EXPECT_EQ(lines[2], "READ_FAILED /dev/zero (can not open file)");
    }
    fs::remove(fifo);
}

// A clean run with -q prints nothing at all, whatever the library and FFmpeg
// would have said (a recorder input to MP4 encodes its audio to AAC, whose
// encoder reports statistics).
TEST(Cli, QuietCleanRunPrintsNothing) {
    const fs::path sample = fs::path(TMC_SOURCE_DIR) / "samples" / "sample.kel";
    const std::string out = Folder("quiet-clean");
    for (const std::string format : {"mp4", "mkv"}) {
        const CliResult r = RunCli({"-q", "-f", format, "-o", out + "/" + format, sample.string(),
                                    MediaFile("h264_aac.mp4")});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "") << format;
        EXPECT_EQ(r.err, "") << format;
        EXPECT_EQ(FilesIn(out + "/" + format).size(), 2u) << format;
    }
}

// FFmpeg's own log (here the AAC encoder's statistics) only with -v; the
// library's console lines go to standard error either way.
TEST(Cli, FfmpegLogOnlyWhenVerbose) {
    const fs::path sample = fs::path(TMC_SOURCE_DIR) / "samples" / "sample.kel";
    const std::string out = Folder("verbose");
    const CliResult plain = RunCli({"-f", "mp4", "-o", out + "/plain", sample.string()});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err.find("Qavg"), std::string::npos) << plain.err;
    EXPECT_EQ(plain.err.find(" @ 0x"), std::string::npos) << plain.err;
    const CliResult verbose = RunCli({"--verbose", "-f", "mp4", "-o", out + "/verbose", sample.string()});
    EXPECT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_NE(verbose.err.find("Qavg"), std::string::npos) << verbose.err;
    // The result lines stay alone on standard output.
    EXPECT_EQ(Lines(plain.out).size(), 1u) << plain.out;
    EXPECT_EQ(Lines(verbose.out).size(), 1u) << verbose.out;
}

// Spellings of the same options give the same conversion.
TEST(Cli, OptionSpellingsAsUsual) {
    const std::string input = MediaFile("h264_aac.mp4");
    const std::string out = Folder("spellings");
    const std::vector<std::vector<std::string>> spellings = {
        {"-qf", "mkv", "-o", out + "/a", input},
        {"--format=mkv", "--quiet", "--output=" + out + "/b", input},
        {input, "-f", "MKV", "-q", "-o" + out + "/c"},
    };
    for (const auto& arguments : spellings) {
        const CliResult r = RunCli(arguments);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
    }
    for (const char* folder : {"/a", "/b", "/c"}) {
        const auto files = FilesIn(out + folder);
        ASSERT_EQ(files.size(), 1u) << folder;
        EXPECT_EQ(fs::path(*files.begin()).extension(), ".mkv") << folder;
    }
}

// A result line is written as soon as its input has finished, without
// waiting for the inputs after it: the first line is there before the
// second input has even started.
TEST(Cli, ResultLinesComeAsEachInputFinishes) {
    const std::string small = MediaFile("h264_aac.mp4");
    const std::string large = MediaFile("h264_three_minutes.mkv");
    const std::string out = Folder("streaming");
    CliProcess cli({"-f", "mkv", "-o", out, small, large});
    ASSERT_TRUE(cli.WaitForError(large + ": started", 60s)) << cli.Err();
    // Written before the second input started, so read by now.
    EXPECT_FALSE(CompletedOutput(Lines(cli.Out()).empty() ? "" : Lines(cli.Out())[0], small).empty()) << cli.Out();
    EXPECT_EQ(cli.Wait(), 0) << cli.Err();
    const auto lines = Lines(cli.Out());
    ASSERT_EQ(lines.size(), 2u) << cli.Out();
    EXPECT_FALSE(CompletedOutput(lines[1], large).empty()) << lines[1];
}

// With conversions side by side the lines still come in the order given,
// whichever input finishes first.
TEST(Cli, ParallelResultLinesKeepInputOrder) {
    const std::string large = MediaFile("h264_three_minutes.mkv");
    const std::string small = MediaFile("h264_aac.mp4");
    const std::string other = MediaFile("mpeg4_mulaw.avi");
    const std::string out = Folder("parallel-order");
    const CliResult r = RunCli({"-j", "2", "-f", "mkv", "-o", out, large, small, other});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_FALSE(CompletedOutput(lines[0], large).empty()) << lines[0];
    EXPECT_FALSE(CompletedOutput(lines[1], small).empty()) << lines[1];
    EXPECT_FALSE(CompletedOutput(lines[2], other).empty()) << lines[2];
}

// Every file in the output folder is named on its input's result line: a
// recording made whole, one that fails after its file was begun, and one
// that fails before anything was written.
TEST(Cli, EveryWrittenFileIsNamedOnItsResultLine) {
    const fs::path sample = fs::path(TMC_SOURCE_DIR) / "samples" / "sample.kel";
    const std::string out = Folder("named");
    const std::string damaged = out + "/damaged.kel";
    WriteDamagedKel(damaged, 400);
    const std::string broken = out + "/broken.mp4";
    std::ofstream(broken) << "not media\n";
    struct Case {
        std::string input;
        int status;
        const char* head;
    };
    for (const Case& c : {Case{sample.string(), 0, "Complete "}, Case{damaged, 1, "READ_FAILED "},
                          Case{broken, 1, "READ_FAILED "}}) {
        const std::string folder = out + "/" + fs::path(c.input).stem().string();
        const CliResult r = RunCli({"-f", "mkv", "-o", folder, c.input});
        EXPECT_EQ(r.status, c.status) << r.err;
        const auto lines = Lines(r.out);
        ASSERT_EQ(lines.size(), 1u) << r.out;
        EXPECT_EQ(lines[0].rfind(c.head + c.input, 0), 0u) << lines[0];
        const std::set<std::string> written = fs::exists(folder) ? FilesIn(folder) : std::set<std::string>();
        EXPECT_EQ(NamedOutputs(lines[0]), written) << lines[0];
        if (c.input == damaged) {
            EXPECT_EQ(written.size(), 1u) << "the file begun before the damage";
        }
    }
}

// --checksums: one manifest per input beside its outputs; sha256sum -c run
// there verifies the input (by its full path) and every output (by name),
// for completed and failed conversions alike, and catches a changed byte.
TEST(Cli, ChecksumManifestsVerifyWithSha256sum) {
    const fs::path sample = fs::path(TMC_SOURCE_DIR) / "samples" / "sample.kel";
    const std::string out = Folder("checksums");
    const std::string damaged = out + "/damaged.kel";
    WriteDamagedKel(damaged, 400);
    const std::string broken = out + "/broken.mp4";
    std::ofstream(broken) << "not media\n";
    const std::string folder = out + "/converted";
    const std::vector<std::string> inputs = {sample.string(), MediaFile("h264_aac.mp4"), damaged, broken};
    const CliResult r = RunCli({"--checksums", "-j", "2", "-f", "mkv", "-o", folder, inputs[0], inputs[1],
                                inputs[2], inputs[3]});
    EXPECT_EQ(r.status, 1) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), inputs.size()) << r.out;
    std::set<std::string> manifests;
    std::set<std::string> named;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string manifest = ManifestOf(lines[i]);
        ASSERT_EQ(manifest, folder + "/" + fs::path(inputs[i]).filename().string() + ".sha256") << lines[i];
        manifests.insert(fs::path(manifest).filename().string());
        // The input by its full path, then each output named on the line.
        std::vector<std::string> listed;
        for (const std::string& entry : Lines(ReadText(manifest))) {
            ASSERT_GT(entry.size(), 66u) << entry;
            EXPECT_EQ(entry.substr(64, 2), "  ") << entry;
            listed.push_back(entry.substr(66));
        }
        ASSERT_FALSE(listed.empty());
        EXPECT_EQ(listed[0], inputs[i]);
        const std::set<std::string> outputs(listed.begin() + 1, listed.end());
        EXPECT_EQ(outputs, NamedOutputs(lines[i])) << lines[i];
        named.insert(outputs.begin(), outputs.end());
        std::string report;
        EXPECT_EQ(VerifyManifest(manifest, &report), 0) << report;
    }
    // Every file written is in some manifest; the failed Kel's begun file too.
    EXPECT_EQ(named, FilesIn(folder));
    EXPECT_EQ(manifests, FilesIn(folder, true));
    EXPECT_EQ(Lines(ReadText(ManifestOf(lines[2]))).size(), 2u);
    EXPECT_EQ(Lines(ReadText(ManifestOf(lines[3]))).size(), 1u) << "nothing written, only the input";

    // One changed byte in an output, and the manifest no longer verifies.
    const std::string manifest = ManifestOf(lines[0]);
    const std::string output = folder + "/" + *NamedOutputs(lines[0]).begin();
    {
        std::fstream file(output, std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(1000);
        char byte = 0;
        file.get(byte);
        file.seekp(1000);
        file.put(static_cast<char>(byte ^ 0x01));
    }
    std::string report;
    EXPECT_NE(VerifyManifest(manifest, &report), 0) << report;
    EXPECT_NE(report.find("FAILED"), std::string::npos) << report;
}

// Names with a backslash or a newline are escaped as sha256sum escapes them,
// so the manifest still verifies.
TEST(Cli, ChecksumManifestOfOddNamesVerifies) {
    const std::string out = Folder("checksums-odd");
    const std::string input = out + "/odd\\name\nline.mp4";
    fs::copy_file(MediaFile("h264_aac.mp4"), input);
    const CliResult r = RunCli({"-q", "--checksums", "-f", "mkv", "-o", out + "/converted", input});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string manifest = out + "/converted/odd\\name\nline.mp4.sha256";
    ASSERT_TRUE(fs::exists(manifest));
    const std::string text = ReadText(manifest);
    EXPECT_EQ(text.rfind("\\", 0), 0u) << text;
    EXPECT_NE(text.find("  odd\\\\name\\nline"), std::string::npos) << text;
    std::string report;
    EXPECT_EQ(VerifyManifest(manifest, &report), 0) << report;
}

// On a narrow terminal the live line is cut to fit (at whole characters), so
// it never wraps and each redraw replaces the last.
TEST(Cli, LiveLineNeverWrapsOnANarrowTerminal) {
    const std::string out = Folder("narrow");
    const std::string input = out + "/caf\xC3\xA9 recording from the front door camera.mp4";
    fs::copy_file(MediaFile("h264_aac.mp4"), input);
    const int columns = 24;
    const CliResult r = RunCli({"-f", "mkv", "-o", out + "/converted", input}, /*errorOnTerminal=*/true, columns);
    ASSERT_EQ(r.status, 0) << r.err;
    std::size_t draws = 0;
    std::size_t start = 0;
    while ((start = r.err.find("\r[", start)) != std::string::npos) {
        const std::size_t end = r.err.find("\x1b[K", start);
        ASSERT_NE(end, std::string::npos);
        const std::string drawn = r.err.substr(start + 1, end - start - 1);
        EXPECT_LT(telvan::cli::DisplayWidth(drawn), static_cast<std::size_t>(columns)) << drawn;
        EXPECT_EQ(drawn.find('\n'), std::string::npos) << drawn;
        ++draws;
        start = end;
    }
    EXPECT_GT(draws, 0u) << r.err;
    EXPECT_NE(r.err.find("\r[0/1] caf\xC3\xA9 recording"), std::string::npos) << r.err;
}
