// The recorder kind through the exported converter and the command line: the
// bundled samples converted without a kind, the kind told by
// MedraConverter::RecogniseRecorderKind, and a wrong kind ending as a read
// failure that names the kind that would have worked, with no file written.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "MedraConverter.h"
#include "OutputDump.h"
#include "RecorderConversion.h"

using namespace telvan::application::medra;
using namespace telvan::testing;
namespace fs = std::filesystem;

namespace {

// Resolves a bundled sample under the source tree given by the TMC_SOURCE_DIR build definition.
fs::path Sample(const char* name) { return fs::path(TMC_SOURCE_DIR) / "samples" / name; }

// Reads a whole file into a string; a file that cannot be opened yields an empty string.
std::string Text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// The cases show that the content decides DVR versus NVR, while the extension, in either case,
// decides whether the rvf or vk kind is reported. Content of neither layout is unrecognised
// whatever the name.
TEST(RecogniseRecorderKind, TellsTheSamplesAndNamesTheFamilyByExtension) {
    const fs::path dir = TestOutputDir("rvf-kind", "recognise");
    struct Case {
        const char* sample;
        const char* copyAs;
        std::int32_t expected;
    } cases[] = {{"sample.rvf", "a.rvf", INPUT_RVF_DVR}, {"sample.rvf", "a.VK", INPUT_VK_DVR},
                 {"sample.vk", "b.vk", INPUT_VK_NVR},   {"sample.vk", "b.rvf", INPUT_RVF_NVR},
                 {"sample.kel", "c.rvf", INPUT_UNRECOGNISED}};
    for (const auto& c : cases) {
        // copy_file with default options fails if the target exists, so each copyAs name is
        // distinct.
        fs::copy_file(Sample(c.sample), dir / c.copyAs);
        EXPECT_EQ(MedraConverter::RecogniseRecorderKind((dir / c.copyAs).string()), c.expected) << c.copyAs;
    }
    // A missing path, a folder and an empty file all give INPUT_UNRECOGNISED rather than an error.
    EXPECT_EQ(MedraConverter::RecogniseRecorderKind((dir / "missing.rvf").string()), INPUT_UNRECOGNISED);
    EXPECT_EQ(MedraConverter::RecogniseRecorderKind(dir.string()), INPUT_UNRECOGNISED);  // a folder
    std::ofstream(dir / "empty.vk").close();
    EXPECT_EQ(MedraConverter::RecogniseRecorderKind((dir / "empty.vk").string()), INPUT_UNRECOGNISED);
    // While a converter exists too: the same answer, on the same threads.
    MedraConverter converter;
    EXPECT_EQ(MedraConverter::RecogniseRecorderKind((dir / "b.vk").string()), INPUT_VK_NVR);
}

// A kind that does not fit: the whole file is read, nothing is written, and
// the failure says which kind was tried and which the file looks like.
TEST(RvfWrongKindEndToEnd, EndsAsReadFailedWithTheSuggestion) {
    const struct {
        const char* name;
        const char* sample;
        std::int32_t tried;
        const char* message;
    } cases[] = {
        {"vk_as_vk_dvr", "sample.vk", INPUT_VK_DVR, "no valid vk-dvr record found; the file looks like a vk-nvr recording"},
        {"vk_as_rvf_dvr", "sample.vk", INPUT_RVF_DVR, "no valid rvf-dvr record found; the file looks like a vk-nvr recording"},
        {"rvf_as_rvf_nvr", "sample.rvf", INPUT_RVF_NVR,
         "no valid rvf-nvr record found; the file looks like an rvf-dvr recording"},
    };
    for (const auto& c : cases) {
        // The final argument names the event expected to end the conversion.
        const auto out = ConvertWithLibrary("rvf-kind", c.name, Sample(c.sample).string(), c.tried, OUTPUT_MKV,
                                            "wrong.mkv", EVENT_READ_FAILED);
        EXPECT_TRUE(out.files.empty()) << c.name;
        ASSERT_FALSE(out.events.empty()) << c.name;
        const auto& last = out.events.back();
        EXPECT_EQ(last.eventType, EVENT_READ_FAILED) << c.name;
        EXPECT_EQ(last.message, c.message) << c.name;
        EXPECT_EQ(last.filePath, Sample(c.sample).string()) << c.name;
        // No COMPLETE event may appear anywhere in the sequence, not just at its end.
        for (const auto& e : out.events) EXPECT_NE(e.eventType, EVENT_COMPLETE) << c.name;
    }
}

TEST(RvfAutoKindEndToEnd, ConvertsEachSampleAsItsKind) {
    for (const char* sample : {"sample.rvf", "sample.vk"}) {
        // INPUT_RVF_VK_AUTO leaves the kind to recognition; each sample must then yield 100 video
        // packets.
        const auto out = ConvertWithLibrary("rvf-kind", std::string("auto-") + sample, Sample(sample).string(),
                                            INPUT_RVF_VK_AUTO, OUTPUT_MKV, "auto.mkv");
        ExpectCompletedWithoutFailure(out);
        ASSERT_EQ(out.files.size(), 1u) << sample;
        std::vector<StreamDump> streams;
        ASSERT_TRUE(Demux(out.files[0].string(), streams)) << out.files[0];
        const StreamDump* video = Find(streams, AVMEDIA_TYPE_VIDEO);
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->packets.size(), 100u) << sample;
    }
}

// Two recordings converted at once share the library's worker threads: every
// event reaches its callback on a thread that says it works for that
// conversion's input, and the caller's thread works for none once Start has
// returned.
TEST(ConversionOfCallingThread, TwoConversionsAtOnceEachOnTheirOwnInput) {
    // One per conversion. The callback runs on library threads, so every field is touched only
    // under the mutex.
    struct Seen {
        std::mutex mutex;
        std::condition_variable ended;
        std::vector<std::string> inputs;  // what each event's thread works for
        bool done = false;
    };
    const std::vector<std::string> inputs = {Sample("sample.vk").string(), Sample("sample.rvf").string()};
    // Held through unique_ptr so each Seen keeps its address while the vector grows, since the
    // callback captures a raw pointer.
    std::vector<std::unique_ptr<Seen>> seen;
    std::vector<std::unique_ptr<MedraConverter>> converters;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        seen.push_back(std::make_unique<Seen>());
        converters.push_back(std::make_unique<MedraConverter>());
        Seen* into = seen.back().get();
        const fs::path out = TestOutputDir("rvf-kind", "marks-" + std::to_string(i));
        converters.back()->Setup({inputs[i], INPUT_RVF_VK_AUTO}, {false, out.string(), "marks.mkv", OUTPUT_MKV},
                                 nullptr, [into](const std::string&, const ConverterEventInfo& info) {
                                     std::lock_guard lock(into->mutex);
                                     into->inputs.push_back(MedraConverter::InputOfCallingThread());
                                     // Every event at or beyond EVENT_COMPLETE in the enum counts
                                     // as terminal, so failures also wake the waiter.
                                     if (info.eventType >= EVENT_COMPLETE) {
                                         into->done = true;
                                         into->ended.notify_all();
                                     }
                                 });
    }
    for (auto& converter : converters) converter->Start();
    // Once Start has returned, the test's own thread must report no input.
    EXPECT_EQ(MedraConverter::InputOfCallingThread(), "");
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::unique_lock lock(seen[i]->mutex);
        // The predicate covers a notify that lands before the wait and any spurious wakeup; the
        // wait is capped at two minutes.
        ASSERT_TRUE(seen[i]->ended.wait_for(lock, std::chrono::minutes(2), [&] { return seen[i]->done; }));
        EXPECT_GE(seen[i]->inputs.size(), 2u) << "a file opened and the end";
        for (const std::string& input : seen[i]->inputs) EXPECT_EQ(input, inputs[i]);
    }
    // Destroys the converters while the Seen records they point into are still alive.
    converters.clear();
    EXPECT_EQ(MedraConverter::InputOfCallingThread(), "");
}

#ifdef TMC_CLI_PATH
// What a user types: no kind. Both samples convert, with one line each saying
// what they were recognised as; random bytes named .rvf fail and say so.
TEST(RvfCommandLine, ConvertsTheSamplesWithoutAKind) {
    const fs::path dir = TestOutputDir("rvf-kind", "cli-auto");
    const fs::path out = dir / "out";
    // Every path is single-quoted for the shell. Output is redirected to files, and the
    // recognition lines are searched for in stderr.
    const std::string command = std::string("'") + TMC_CLI_PATH + "' -f mkv -o '" + out.string() + "' '" +
                                Sample("sample.vk").string() + "' '" + Sample("sample.rvf").string() + "' > '" +
                                (dir / "stdout.txt").string() + "' 2> '" + (dir / "stderr.txt").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << Text(dir / "stderr.txt");
    const auto files = OutputFiles(out);
    ASSERT_EQ(files.size(), 2u);
    for (const auto& file : files) {
        std::vector<StreamDump> streams;
        ASSERT_TRUE(Demux(file.string(), streams)) << file;
        const StreamDump* video = Find(streams, AVMEDIA_TYPE_VIDEO);
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->packets.size(), 100u) << file;
    }
    const std::string console = Text(dir / "stderr.txt");
    EXPECT_NE(console.find("recognised as a vk-nvr recording"), std::string::npos) << console;
    EXPECT_NE(console.find("recognised as an rvf-dvr recording"), std::string::npos) << console;
}

TEST(RvfCommandLine, AFileOfNoKnownKindFailsSayingSo) {
    const fs::path dir = TestOutputDir("rvf-kind", "cli-unknown");
    const fs::path noise = dir / "noise.rvf";
    {
        // The fixed seed makes the noise file the same on every run.
        std::mt19937 generator(3);
        std::ofstream file(noise, std::ios::binary);
        for (int i = 0; i < 100000; ++i) file.put(static_cast<char>(generator()));
    }
    // 2>&1 merges both streams, so the READ_FAILED line is searched for in one file.
    const std::string command = std::string("'") + TMC_CLI_PATH + "' -q -o '" + (dir / "out").string() + "' '" +
                                noise.string() + "' > '" + (dir / "stdout.txt").string() + "' 2>&1";
    const int status = std::system(command.c_str());
    // Exit status 1 signals a failed conversion; WIFEXITED and WEXITSTATUS unpack the value
    // std::system returns.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const std::string results = Text(dir / "stdout.txt");
    EXPECT_NE(results.find("READ_FAILED " + noise.string() +
                           " (the recorder kind of this file could not be recognised"),
              std::string::npos)
        << results;
    // The output folder may never be created, so both its absence and an empty folder pass.
    EXPECT_TRUE(!fs::exists(dir / "out") || OutputFiles(dir / "out").empty());
}

// A wrong kind on the command line: one failure line with the suggestion, and
// the invalid records' lines capped with one summary.
TEST(RvfCommandLine, AWrongKindFailsWithTheSuggestionAndFewLines) {
    const fs::path dir = TestOutputDir("rvf-kind", "cli-wrong");
    const std::string command = std::string("'") + TMC_CLI_PATH + "' -k rvf-nvr -f mkv -o '" +
                                (dir / "out").string() + "' '" + Sample("sample.rvf").string() + "' > '" +
                                (dir / "stdout.txt").string() + "' 2> '" + (dir / "stderr.txt").string() + "'";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const std::string results = Text(dir / "stdout.txt");
    EXPECT_NE(results.find("READ_FAILED " + Sample("sample.rvf").string() +
                           " (no valid rvf-nvr record found; the file looks like an rvf-dvr recording)"),
              std::string::npos)
        << results;
    const std::string console = Text(dir / "stderr.txt");
    std::size_t lines = 0;
    // Counts newline characters; fewer than 12 lines together with the summary text shows that the
    // per-record lines were capped.
    for (std::size_t at = 0; (at = console.find('\n', at)) != std::string::npos; ++at) ++lines;
    EXPECT_LT(lines, 12u) << console;
    EXPECT_NE(console.find(" more invalid records"), std::string::npos) << console;
}
#endif
