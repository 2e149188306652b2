// The command-line program's parts on their own: option parsing, the order
// of result lines, progress estimates, fitting the live line, SHA-256 and
// the manifest's escaping, and recognising the writer's output names.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "Checksums.h"
#include "CommandLine.h"
#include "Console.h"
#include "MediaFiles.h"
#include "OutputScan.h"
#include "Progress.h"
#include "ResultOrder.h"

using namespace telvan::cli;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// One accepted command line and the options it must parse to; `name` becomes the test's suffix.
struct SpellingCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string format;
    std::string kind;
    std::string output;
    int jobs;
    bool quiet;
    bool verbose;
    bool checksums;
    std::vector<std::string> files;
};

void PrintTo(const SpellingCase& c, std::ostream* os) { *os << c.name; }

class OptionSpellings : public ::testing::TestWithParam<SpellingCase> {};

TEST_P(OptionSpellings, MeanTheSame) {
    const SpellingCase& c = GetParam();
    // Every case must parse to Run; the error text is printed only to explain a failure.
    const ParseResult r = ParseCommandLine(c.arguments);
    ASSERT_EQ(r.outcome, ParseResult::Run) << r.error;
    EXPECT_EQ(r.options.format, c.format);
    EXPECT_EQ(r.options.kind, c.kind);
    EXPECT_EQ(r.options.outputFolder, c.output);
    EXPECT_EQ(r.options.jobs, c.jobs);
    EXPECT_EQ(r.options.quiet, c.quiet);
    EXPECT_EQ(r.options.verbose, c.verbose);
    EXPECT_EQ(r.options.checksums, c.checksums);
    EXPECT_EQ(r.options.files, c.files);
}

// The lambda turns each case's name into the test-name suffix, so names must be unique
// identifiers. "-qfmkv" reads q, then f with the rest as its value. Repeated -f or -j options keep
// the last value, and 1 and 64 are the bounds for jobs.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionSpellings,
    ::testing::Values(
        SpellingCase{"defaults", {"a.kel"}, "mp4", "auto", "", 1, false, false, false, {"a.kel"}},
        SpellingCase{"bundled_flag_and_value", {"-qf", "mkv", "a"}, "mkv", "auto", "", 1, true, false, false, {"a"}},
        SpellingCase{"bundled_value_attached", {"-qfmkv", "a"}, "mkv", "auto", "", 1, true, false, false, {"a"}},
        SpellingCase{"long_with_equals", {"--format=mkv", "a"}, "mkv", "auto", "", 1, false, false, false, {"a"}},
        SpellingCase{"long_then_value", {"--format", "avi", "a"}, "avi", "auto", "", 1, false, false, false, {"a"}},
        SpellingCase{"value_in_capitals", {"-f", "MKV", "--kind", "VK-NVR", "a"}, "mkv", "vk-nvr", "", 1, false, false, false, {"a"}},
        SpellingCase{"kind_auto_given", {"-k", "AUTO", "a.vk"}, "mp4", "auto", "", 1, false, false, false, {"a.vk"}},
        SpellingCase{"short_value_attached", {"-favi", "-j3", "a"}, "avi", "auto", "", 3, false, false, false, {"a"}},
        SpellingCase{"long_prefix", {"--form=mkv", "--out", "d", "a"}, "mkv", "auto", "d", 1, false, false, false, {"a"}},
        SpellingCase{"options_after_files", {"a", "-o", "d", "b", "--jobs=2"}, "mp4", "auto", "d", 2, false, false, false, {"a", "b"}},
        SpellingCase{"double_dash_ends_options", {"-v", "--", "-f", "--checksums"}, "mp4", "auto", "", 1, false, true, false, {"-f", "--checksums"}},
        SpellingCase{"single_dash_is_a_file", {"-", "--checksums"}, "mp4", "auto", "", 1, false, false, true, {"-"}},
        SpellingCase{"last_value_wins", {"-f", "avi", "-f", "mkv", "a"}, "mkv", "auto", "", 1, false, false, false, {"a"}},
        SpellingCase{"verbose_long", {"--verbose", "--checksums", "a"}, "mp4", "auto", "", 1, false, true, true, {"a"}},
        SpellingCase{"fewest_jobs", {"-j", "1", "-j2", "-j1", "a"}, "mp4", "auto", "", 1, false, false, false, {"a"}},
        SpellingCase{"most_jobs", {"-j", "64", "a"}, "mp4", "auto", "", 64, false, false, false, {"a"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* error;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class OptionRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(OptionRefusals, SayWhatIsWrong) {
    const ParseResult r = ParseCommandLine(GetParam().arguments);
    ASSERT_EQ(r.outcome, ParseResult::UsageError);
    EXPECT_EQ(r.error, GetParam().error);
}

// 0 and 65 lie just outside 1..64. 4294967297 is 2^32+1, which would become 1 if cut to 32 bits,
// so it must be refused rather than read as one job.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionRefusals,
    ::testing::Values(
        RefusalCase{"unknown_short", {"-x", "a"}, "unknown option '-x'"},
        RefusalCase{"unknown_in_a_bundle", {"-qx", "a"}, "unknown option '-x'"},
        RefusalCase{"unknown_long", {"--colour=red", "a"}, "unknown option '--colour'"},
        RefusalCase{"flag_given_a_value", {"--quiet=yes", "a"}, "option '--quiet' takes no value"},
        RefusalCase{"short_value_missing", {"a", "-f"}, "option '-f' needs a value: mp4, mkv or avi"},
        RefusalCase{"long_value_missing", {"a", "--jobs"}, "option '--jobs' needs a number"},
        RefusalCase{"empty_folder", {"--output=", "a"}, "option '--output' needs a folder"},
        RefusalCase{"bad_format", {"-f", "mov", "a"}, "unknown format 'mov' (mp4, mkv or avi)"},
        RefusalCase{"jobs_out_of_range", {"-j", "65", "a"}, "'65' is not a number of jobs from 1 to 64"},
        RefusalCase{"no_jobs", {"--jobs=0", "a"}, "'0' is not a number of jobs from 1 to 64"},
        RefusalCase{"jobs_not_a_number", {"-j", "4x", "a"}, "'4x' is not a number of jobs from 1 to 64"},
        RefusalCase{"jobs_beyond_an_int", {"-j", "4294967297", "a"}, "'4294967297' is not a number of jobs from 1 to 64"},
        RefusalCase{"quiet_and_verbose", {"-qv", "a"}, "-q (--quiet) and -v (--verbose) exclude each other"},
        RefusalCase{"no_files", {"-q"}, "no input files"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OptionParsing, HelpAndVersionWinOverEverythingElse) {
    EXPECT_EQ(ParseCommandLine({"-q", "-h"}).outcome, ParseResult::ShowHelp);
    EXPECT_EQ(ParseCommandLine({"--version", "a"}).outcome, ParseResult::ShowVersion);
    // A second parse starts afresh (getopt_long keeps its place in globals).
    EXPECT_EQ(ParseCommandLine({"-f", "mkv", "a"}).options.format, "mkv");
    // After the -f mkv parse, a bare parse must still give the default mp4.
    EXPECT_EQ(ParseCommandLine({"a"}).options.format, "mp4");
}

// Inputs finishing out of order: each line comes out once every input
// before it has finished, never earlier and never twice.
TEST(ResultOrderTest, ReleasesLinesInInputOrderAsSoonAsTheyAreDue) {
    // Finished(index, line) returns the lines it can now release, in input order. "c" and "b" are
    // held while input 0 is pending, and 0 then releases all three. A repeated index or one past 3
    // yields nothing, and 3 releases "d", making Released() 4.
    ResultOrder order(4);
    EXPECT_TRUE(order.Finished(2, "c").empty());
    EXPECT_TRUE(order.Finished(1, "b").empty());
    EXPECT_EQ(order.Finished(0, "a"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(order.Finished(1, "again").empty());
    EXPECT_EQ(order.Finished(3, "d"), (std::vector<std::string>{"d"}));
    EXPECT_EQ(order.Released(), 4u);
    EXPECT_TRUE(order.Finished(7, "out of range").empty());
}

TEST(ResultOrderTest, AFirstInputThatFinishesFirstIsNotHeldBack) {
    ResultOrder order(3);
    EXPECT_EQ(order.Finished(0, "a"), (std::vector<std::string>{"a"}));
    EXPECT_TRUE(order.Finished(2, "c").empty());
    EXPECT_EQ(order.Finished(1, "b"), (std::vector<std::string>{"b", "c"}));
}

// Times start 100 s after the clock's epoch so that offsets stay positive. Percent is -1 before
// any report.
TEST(ProgressTest, PercentAndTimeLeftFromTheRateSoFar) {
    ProgressEstimate progress;
    const auto t0 = ProgressEstimate::Clock::time_point{} + 100s;
    EXPECT_EQ(progress.Percent(), -1);
    progress.Update(0, 1000, t0);  // unknown size
    progress.Update(0, 0, t0);
    EXPECT_EQ(progress.Percent(), 0);
    EXPECT_FALSE(progress.Remaining(t0));
    progress.Update(100, 1000, t0 + 1s);
    EXPECT_EQ(progress.Percent(), 10);
    // 100 bytes a second, 900 to go.
    ASSERT_TRUE(progress.Remaining(t0 + 1s));
    // The estimate counts down with wall time after the last report: at t0+3s it is 9 − 2 = 7 s,
    // and at t0+20s it stops at 0 instead of going negative.
    EXPECT_EQ(*progress.Remaining(t0 + 1s), 9s);
    EXPECT_EQ(*progress.Remaining(t0 + 3s), 7s);
    EXPECT_EQ(*progress.Remaining(t0 + 20s), 0s);
    // 999 of 1000 is 99.9%, shown as 99, so 100 appears only at the end.
    progress.Update(999, 1000, t0 + 10s);
    EXPECT_EQ(progress.Percent(), 99);
    progress.Update(5000, 1000, t0 + 11s);  // past the end: capped
    EXPECT_EQ(progress.Percent(), 100);
    // A position going back (a new run) starts the rate afresh.
    progress.Update(10, 1000, t0 + 12s);
    // 10 of 1000 is 1%, and since the rate has restarted there is no estimate yet.
    EXPECT_EQ(progress.Percent(), 1);
    EXPECT_FALSE(progress.Remaining(t0 + 12s));
}

// A rate measured over less than 0.9 s is mostly the reader starting up; a
// report at the same position continues the measurement.
TEST(ProgressTest, TimeLeftOnlyFromAtLeast900Ms) {
    // The repeated report at position 100 does not restart the measurement, so the span grows from
    // 899 to 900 ms. The estimate is then 900 ÷ (100 / 0.9) = 8.1, cut to 8 s.
    ProgressEstimate progress;
    const auto t0 = ProgressEstimate::Clock::time_point{} + 100s;
    progress.Update(0, 1000, t0);
    progress.Update(100, 1000, t0 + 899ms);
    EXPECT_FALSE(progress.Remaining(t0 + 899ms));
    progress.Update(100, 1000, t0 + 900ms);
    ASSERT_TRUE(progress.Remaining(t0 + 900ms));
    EXPECT_EQ(*progress.Remaining(t0 + 900ms), 8s);  // 900 bytes at 111 a second
}

// Under a minute shows seconds, under an hour minutes with two-digit seconds, and beyond that
// hours with two-digit minutes, dropping seconds. So 7620 s is 2h07m, and negative durations show
// 0s.
TEST(ProgressTest, DurationsReadAtAGlance) {
    EXPECT_EQ(FormatDuration(0s), "0s");
    EXPECT_EQ(FormatDuration(59s), "59s");
    EXPECT_EQ(FormatDuration(60s), "1m00s");
    EXPECT_EQ(FormatDuration(3599s), "59m59s");
    EXPECT_EQ(FormatDuration(3600s), "1h00m");
    EXPECT_EQ(FormatDuration(185s), "3m05s");
    EXPECT_EQ(FormatDuration(7620s), "2h07m");
    EXPECT_EQ(FormatDuration(-3s), "0s");
}

// The limit is counted in columns, not bytes. A 19-byte ASCII line in 9 columns keeps its first 9
// bytes, and a line exactly as wide as the limit is kept whole.
TEST(LiveLineTest, FitsTheTerminalAtWholeCharacters) {
    EXPECT_EQ(FitToColumns("[0/1] front.kel 10%", 9), "[0/1] fro");
    EXPECT_EQ(FitToColumns("short", 80), "short");
    EXPECT_EQ(FitToColumns("short", 5), "short");  // exactly as wide as the terminal
    EXPECT_EQ(FitToColumns("\xE9\x8C\xB2\xE7\x94\xBB", 4), "\xE9\x8C\xB2\xE7\x94\xBB");
    // Two-byte letters count one column each and are never cut in half.
    EXPECT_EQ(FitToColumns("caf\xC3\xA9 \xC3\xA9t\xC3\xA9", 5), "caf\xC3\xA9 ");
    // DisplayWidth counts columns: 5 bytes here, 4 columns.
    EXPECT_EQ(DisplayWidth("caf\xC3\xA9"), 4u);
    // Wide characters take two columns.
    EXPECT_EQ(DisplayWidth("\xE9\x8C\xB2\xE7\x94\xBB"), 4u);
    // With 3 columns, only the first two-column character fits; the next one is dropped, not cut.
    EXPECT_EQ(FitToColumns("\xE9\x8C\xB2\xE7\x94\xBB", 3), "\xE9\x8C\xB2");
    // A newline or escape in a file name would break the line.
    EXPECT_EQ(FitToColumns("a\nb\x1b[2Jc", 80), "a?b?[2Jc");
    // Each control byte and each invalid byte becomes one '?', and the rest of an escape sequence
    // stays as plain text.
    EXPECT_EQ(FitToColumns("bad\xFF", 80), "bad?");
    EXPECT_EQ(FitToColumns("x", 0), "");
}

// A name fit for one console line: escaped as the result lines escape it,
// any other control character shown as '?'.
TEST(ConsoleTest, NamesStandInOneLine) {
    // Newline, carriage return and backslash become \n, \r and \\. Tab and escape become '?', and
    // multibyte text passes through unchanged.
    EXPECT_EQ(OnOneLine("front.kel"), "front.kel");
    EXPECT_EQ(OnOneLine("caf\xC3\xA9.kel"), "caf\xC3\xA9.kel");
    EXPECT_EQ(OnOneLine("a\nb\rc\\d.kel"), "a\\nb\\rc\\\\d.kel");
    EXPECT_EQ(OnOneLine("a\tb\x1b[2J.kel"), "a?b?[2J.kel");
}

namespace {

// Runs steps on their threads strictly one after the other, in the order given.
class Turns {
public:
    // Waits until the counter equals `turn`, runs the step under the mutex, then advances the
    // counter and wakes all waiters. If 30 s pass first, the assertion fails and Take returns
    // without running the step or advancing, so later turns fail too.
    void Take(int turn, const std::function<void()>& step) {
        std::unique_lock lock(m_mutex);
        ASSERT_TRUE(m_changed.wait_for(lock, 30s, [&] { return m_turn == turn; }));
        step();
        ++m_turn;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_turn = 0;
};

// Each thread sets its own copy; the console's label callback reads it to learn which input the
// writing thread serves.
thread_local std::string t_input;  // the input this thread "works for"

}  // namespace

// Two threads write their lines in pieces that interleave: each line comes
// out whole, named after the input its thread worked for; lines of a thread
// working for no named input, and the program's own, carry no name.
TEST(ConsoleTest, PiecesOfTwoThreadsMakeWholeLinesEachNamed) {
    // stderr is pointed at a temporary file so the console's output can be read back. The swap
    // happens before the Console is built and is undone only after the Console is destroyed at the
    // closing brace.
    std::FILE* terminal = std::tmpfile();
    ASSERT_NE(terminal, nullptr);
    std::FILE* const savedError = stderr;
    stderr = terminal;  // the console writes to the standard error it finds
    {
        Console console(Console::Mode::Plain);
        console.LabelLines([] { return t_input; });
        console.NameInput("/in/front.kel", "front.kel");
        console.NameInput("/in/back\nside.kel", "back\nside.kel");
        const auto write = [&](const char* text) { console.Write(text, std::strlen(text)); };
        // Front writes on turns 0, 2 and 4, back on 1 and 3, the main thread on 6, and back again
        // on 5 and 7 for an unnamed input. Lines come out in the order they are completed, not the
        // order their pieces began, so "not named", begun on turn 5, follows the line of turn 6.
        Turns turns;
        std::thread front([&] {
            t_input = "/in/front.kel";
            turns.Take(0, [&] { write("Invalid au"); });
            turns.Take(2, [&] { write("dio packet!!\nsec"); });
            turns.Take(4, [&] { write("ond\n"); });
        });
        std::thread back([&] {
            t_input = "/in/back\nside.kel";
            turns.Take(1, [&] { write("buffer re"); });
            turns.Take(3, [&] { write("size=64\n"); });
            // /in/other.kel was never given to NameInput, so the pieces written after this switch
            // get no label.
            t_input = "/in/other.kel";
            turns.Take(5, [&] { write("not na"); });
            turns.Take(7, [&] { write("med\n"); });
        });
        turns.Take(6, [&] { console.Line("front.kel: started"); });
        front.join();
        back.join();
        std::fputs("unmarked\n", stderr);  // the library's stream, as taken over
    }
    stderr = savedError;
    std::rewind(terminal);
    std::string text;
    for (int c; (c = std::fgetc(terminal)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(terminal);
    EXPECT_EQ(text,
              "[front.kel] Invalid audio packet!!\n"
              "[back\\nside.kel] buffer resize=64\n"
              "[front.kel] second\n"
              "front.kel: started\n"
              "not named\n"
              "unmarked\n");
}

struct ShaVector {
    std::string input;
    const char* digest;
};

// The digests are for the empty string, a short string, a 56-byte message (which needs a second
// padding block, since 56 + 9 > 64) and a million bytes.
TEST(Sha256Test, KnownVectors) {
    const std::vector<ShaVector> vectors = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const ShaVector& v : vectors) {
        Sha256 sha;
        sha.Update(v.input.data(), v.input.size());
        EXPECT_EQ(sha.HexDigest(), v.digest) << v.input.size() << " bytes";
    }
    // Fed in pieces, the same digest; the object starts afresh after a digest.
    Sha256 pieces;
    pieces.Update("a", 1);
    pieces.Update("bc", 2);
    EXPECT_EQ(pieces.HexDigest(), vectors[1].digest);
    // vectors[0] is the empty input, so this shows nothing of "abc" was kept.
    EXPECT_EQ(pieces.HexDigest(), vectors[0].digest);
}

TEST(Sha256Test, FilesAndUnreadableFiles) {
    const std::string folder = telvan::testing::TestFolder("cli-parts/sha");
    const std::string path = folder + "/abc.bin";
    std::ofstream(path, std::ios::binary) << "abc";
    std::string digest;
    std::string error;
    ASSERT_TRUE(HashFile(path, digest, error)) << error;
    EXPECT_EQ(digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_FALSE(HashFile(folder + "/missing.bin", digest, error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

// Each line is the digest, two spaces and the name. A name holding a backslash, newline or
// carriage return has them escaped, and the line then starts with a backslash; spaces are left as
// they are.
TEST(ManifestTest, LinesEscapeNamesAsSha256sumDoes) {
    const std::string h(64, 'a');
    EXPECT_EQ(ManifestLine(h, "front_channel_01.mkv"), h + "  front_channel_01.mkv\n");
    EXPECT_EQ(ManifestLine(h, "/abs/path with spaces.kel"), h + "  /abs/path with spaces.kel\n");
    EXPECT_EQ(ManifestLine(h, "a\\b"), "\\" + h + "  a\\\\b\n");
    EXPECT_EQ(ManifestLine(h, "two\nlines"), "\\" + h + "  two\\nlines\n");
    EXPECT_EQ(ManifestLine(h, "cr\rx"), "\\" + h + "  cr\\rx\n");
}

// Where a backslash separates folders (Windows) it is never part of a name:
// paths are shown as the system writes them and only line breaks escaped.
// Elsewhere it is escaped like sha256sum escapes it.
TEST(ManifestTest, BackslashIsEscapedOnlyWhereNamesCanHoldIt) {
    struct Case {
        const char* name;
        bool escapeBackslash;
        const char* shown;
        bool escaped;
    };
    // With escapeBackslash false, a lone backslash stays literal and does not mark the line, but a
    // newline still does.
    const Case cases[] = {
        {"a\\b.mkv", true, "a\\\\b.mkv", true},
        {"a\\b.mkv", false, "a\\b.mkv", false},
        {"C:\\out\\front.mkv", false, "C:\\out\\front.mkv", false},
        {"C:\\out\\two\nlines.mkv", false, "C:\\out\\two\\nlines.mkv", true},
        {"/out/cr\rx.mkv", true, "/out/cr\\rx.mkv", true},
        {"/out/plain.mkv", true, "/out/plain.mkv", false},
    };
    for (const Case& c : cases) {
        bool escaped = false;
        EXPECT_EQ(EscapedName(c.name, escaped, c.escapeBackslash), c.shown) << c.name;
        EXPECT_EQ(escaped, c.escaped) << c.name;
    }
    const std::string h(64, 'a');
    EXPECT_EQ(ManifestLine(h, "a\\b", false), h + "  a\\b\n");
    // This system's rule is the default: Linux escapes, Windows does not.
    bool escaped = false;
    EXPECT_EQ(EscapedName("a\\b", escaped), telvan::platform::kBackslashSeparatesFolders ? "a\\b" : "a\\\\b");
}

// A thousand names are tried: the plain one (here a dangling link, never
// followed), then .2 to .1000; with all of them taken the manifest is not
// written and the error says so.
TEST(ManifestTest, TriesAThousandNames) {
    // in.kel.sha256 is a link to a missing file and names .2 to .999 already exist, so .1000 is
    // the only free name. Following the link would create `gone`. The second call finds all names
    // taken and returns an empty path with an error.
    const std::string folder = telvan::testing::TestFolder("cli-parts/manifest-names");
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::create_symlink(folder + "/gone", folder + "/in.kel.sha256");
    for (int n = 2; n < 1000; ++n) std::ofstream(folder + "/in.kel." + std::to_string(n) + ".sha256");
    const std::vector<ManifestEntry> entries = {{"a.mkv", std::string(64, '1'), ""}};
    std::string error;
    EXPECT_EQ(WriteManifest(folder, "in.kel", entries, error), folder + "/in.kel.1000.sha256") << error;
    EXPECT_FALSE(fs::exists(folder + "/gone"));
    EXPECT_EQ(WriteManifest(folder, "in.kel", entries, error), "");
    EXPECT_EQ(error, "no free name for in.kel.sha256 in " + folder);
}

// The folder is removed and not recreated, so WriteManifest must create it. Each call takes the
// first free name, so the second goes to in.kel.2.sha256 and leaves the first file intact.
TEST(ManifestTest, NeverReplacesAnEarlierManifest) {
    const std::string folder = telvan::testing::TestFolder("cli-parts/manifest");
    fs::remove_all(folder);
    const std::vector<ManifestEntry> entries = {{"a.mkv", std::string(64, '1'), ""},
                                                {"gone.mkv", "", "No such file or directory"}};
    std::string error;
    const std::string first = WriteManifest(folder, "in.kel", entries, error);
    EXPECT_EQ(first, folder + "/in.kel.sha256") << error;
    const std::string second = WriteManifest(folder, "in.kel", entries, error);
    EXPECT_EQ(second, folder + "/in.kel.2.sha256") << error;
    std::ifstream file(first);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // What could not be read is left out: it would not verify.
    EXPECT_EQ(text, std::string(64, '1') + "  a.mkv\n");
}

struct NameCase {
    const char* name;
    bool matches;
};

TEST(OutputNamesTest, TheWriterNamesOfOneOutputName) {
    // Accepted are the plain name, or the same stem with _channel_N_index_M (one or more digits
    // each), optionally followed by more number fields, the first of which may carry a minus sign,
    // and the same extension. A different extension, stem, missing or non-digit number, or a
    // .sha256 suffix is refused.
    const std::vector<NameCase> cases = {
        {"front.mkv", true},
        {"front_channel_01_index_00_2016_01_02_03_04_05.mkv", true},
        {"front_channel_00_index_12.mkv", true},
        {"front_channel_100_index_100.mkv", true},  // past two digits
        {"front_channel_01_index_100_2016_01_02_03_04_05.mkv", true},
        {"front_channel_01_index_00_-001_12_31_23_59_59.mkv", true},
        {"front_channel_01_index_00_2016_01_02_03_04_05.mp4", false},
        {"front.mkv.sha256", false},
        {"front_channel_01.mkv", false},
        {"front_channel__index_00.mkv", false},
        {"front_channel_01_index_.mkv", false},
        {"front2_channel_01_index_00.mkv", false},
        {"back_channel_01_index_00.mkv", false},
        {"front_channel_xx_index_00.mkv", false},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(IsOutputNameFor(c.name, "front.mkv"), c.matches) << c.name;
    }
}

// Only regular files that IsOutputNameFor accepts are listed: the matching folder, the unrelated
// file and the manifest are skipped, and a missing folder gives an empty set.
TEST(OutputNamesTest, FoundInAFolder) {
    const std::string folder = telvan::testing::TestFolder("cli-parts/scan");
    fs::remove_all(folder);
    fs::create_directories(folder + "/front_channel_02_index_00.mkv");  // a folder, not a file
    for (const char* name : {"front.mkv", "front_channel_01_index_00.mkv", "other.mkv", "front.mkv.sha256"}) {
        std::ofstream(folder + "/" + name) << "x";
    }
    EXPECT_EQ(OutputNamesIn(folder, "front.mkv"),
              (std::set<std::string>{"front.mkv", "front_channel_01_index_00.mkv"}));
    EXPECT_TRUE(OutputNamesIn(folder + "/missing", "front.mkv").empty());
}

}  // namespace
