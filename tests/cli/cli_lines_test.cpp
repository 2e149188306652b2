// The library's console lines on the command line when several inputs are
// converted: each names its input, whole, whatever runs beside it; a single
// input's lines are left as the library writes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "Console.h"

using namespace telvan::testing;
namespace fs = std::filesystem;

namespace {

fs::path Sample(const char* name) { return fs::path(TMC_SOURCE_DIR) / "samples" / name; }

// A copy of a bundled sample under another name (a newline in it, say).
std::string CopyOfSample(const char* sample, const std::string& folder, const std::string& name) {
    const fs::path copy = fs::path(folder) / name;
    fs::copy_file(Sample(sample), copy, fs::copy_options::overwrite_existing);
    return copy.string();
}

// Standard error sorted by who wrote each line: the program's own lines
// ("NAME: started"), the library's lines of each input ("[NAME] ..."), and
// anything else (a line without a name, or torn).
struct SortedLines {
    std::map<std::string, std::vector<std::string>> library;  // by input as given
    std::vector<std::string> unnamed;
};

SortedLines Sort(const std::string& err, const std::vector<std::string>& inputs) {
    SortedLines sorted;
    for (const std::string& line : Lines(err)) {
        bool placed = false;
        for (const std::string& input : inputs) {
            const std::string shown = telvan::cli::OnOneLine(input);
            if (line.rfind(shown + ": ", 0) == 0) {
                placed = true;
            } else if (line.rfind("[" + shown + "] ", 0) == 0) {
                sorted.library[input].push_back(line.substr(shown.size() + 3));
                placed = true;
            }
            if (placed) break;
        }
        if (!placed) sorted.unnamed.push_back(line);
    }
    return sorted;
}

std::vector<std::string> Containing(const std::vector<std::string>& lines, const std::string& text) {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
}

}  // namespace

// Three recordings, two at a time, their kinds recognised: each one's
// "recognised as" line names it, a newline in a name included, and no line
// is torn or left without its name.
TEST(CliLibraryLines, EachNamesTheInputItWasWrittenFor) {
    const std::string folder = FreshFolder("cli/lines-named");
    const std::vector<std::string> inputs = {
        CopyOfSample("sample.vk", folder, "front.vk"),
        CopyOfSample("sample.rvf", folder, "back.rvf"),
        CopyOfSample("sample.rvf", folder, "odd\nname.rvf"),
    };
    std::vector<std::string> args = {"-j", "2", "-f", "mkv", "-o", folder + "/out"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const CliResult r = RunCli(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const SortedLines sorted = Sort(r.err, inputs);
    EXPECT_TRUE(sorted.unnamed.empty()) << r.err;
    const std::map<std::string, std::string> recognised = {
        {inputs[0], "recognised as a vk-nvr recording"},
        {inputs[1], "recognised as an rvf-dvr recording"},
        {inputs[2], "recognised as an rvf-dvr recording"},
    };
    for (const auto& [input, line] : recognised) {
        const auto found = sorted.library.find(input);
        ASSERT_NE(found, sorted.library.end()) << input << "\n" << r.err;
        EXPECT_EQ(Containing(found->second, "recognised as"), std::vector<std::string>{line}) << r.err;
    }
    // The newline is shown escaped, as the result lines show it.
    const std::vector<std::string> lines = Lines(r.err);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[" + folder + "/odd\\nname.rvf] recognised as an rvf-dvr recording"),
              lines.end())
        << r.err;
    // One per input in all: none torn into pieces or fused with another.
    std::size_t count = 0;
    for (std::size_t at = 0; (at = r.err.find("recognised as", at)) != std::string::npos; ++at) ++count;
    EXPECT_EQ(count, 3u) << r.err;
}

// Two copies of a recording read as the wrong kind, at once: each gets the
// very lines it gets when converted alone (its invalid records, capped, and
// the summary), under its own name and in its own order. Alone, those lines
// carry no name.
TEST(CliLibraryLines, TwoInputsAtOnceEachGetTheLinesTheyGetAlone) {
    const std::string folder = FreshFolder("cli/lines-alone");
    const std::string first = CopyOfSample("sample.rvf", folder, "first.rvf");
    const std::string second = CopyOfSample("sample.rvf", folder, "second\nof two.rvf");

    const CliResult alone = RunCli({"-k", "rvf-nvr", "-f", "mkv", "-o", folder + "/alone", first});
    ASSERT_EQ(alone.status, 1) << alone.out << alone.err;
    std::vector<std::string> expected;
    for (const std::string& line : Lines(alone.err)) {
        if (line.rfind(first + ": ", 0) != 0) expected.push_back(line);
    }
    ASSERT_FALSE(Containing(expected, " more invalid records").empty()) << alone.err;
    for (const std::string& line : expected) EXPECT_NE(line.rfind('[', 0), 0u) << line;

    const CliResult both = RunCli({"-k", "rvf-nvr", "-j", "2", "-f", "mkv", "-o", folder + "/both", first, second});
    ASSERT_EQ(both.status, 1) << both.out << both.err;
    const SortedLines sorted = Sort(both.err, {first, second});
    EXPECT_TRUE(sorted.unnamed.empty()) << both.err;
    for (const std::string& input : {first, second}) {
        const auto found = sorted.library.find(input);
        ASSERT_NE(found, sorted.library.end()) << input << "\n" << both.err;
        EXPECT_EQ(found->second, expected) << input << "\n" << both.err;
    }
}
