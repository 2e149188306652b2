// The command-line program never dies with files unfinished: a closed
// terminal (SIGHUP) and SIGTERM finish the files begun as Ctrl-C does, a size
// limit (SIGXFSZ) and a closed pipe (SIGPIPE) fail a write instead of killing
// the program, and every input gets its result line. Result lines name only
// files that are there, and keep one line per input whatever its name.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CliProcess.h"
#include "MediaFiles.h"

extern char** environ;

using namespace telvan::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string Folder(const std::string& name) { return FreshFolder("cli-signals/" + name); }

// "STATUS INPUT -> OUTPUT...": the outputs named, each checked to be there.
std::vector<std::string> NamedOutputs(const std::string& line, const std::string& head) {
    std::vector<std::string> outputs;
    if (line.rfind(head + " -> ", 0) != 0) return outputs;
    std::string rest = line.substr(head.size() + 4);
    const auto message = rest.find(" (");
    if (message != std::string::npos) rest.resize(message);
    std::size_t from = 0;
    for (std::size_t comma; (comma = rest.find(", ", from)) != std::string::npos; from = comma + 2) {
        outputs.push_back(rest.substr(from, comma - from));
    }
    outputs.push_back(rest.substr(from));
    return outputs;
}

// The file plays: every packet of it decodes without a complaint.
void ExpectPlays(const std::string& path) {
    const FileView view = ViewFile(path, false);
    ASSERT_TRUE(view.opened) << path;
    ASSERT_NE(view.Stream(AVMEDIA_TYPE_VIDEO), nullptr) << path;
    EXPECT_GT(view.Stream(AVMEDIA_TYPE_VIDEO)->packets, 0) << path;
    std::string complaints;
    EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -i '" + path + "' -map 0:v -f null -", &complaints), 0) << path;
    EXPECT_EQ(complaints, "") << path;
}

struct SignalCase {
    int signal;
    const char* name;
    const char* format;
};

class CliSignals : public ::testing::TestWithParam<SignalCase> {};

}  // namespace

// SIGTERM and a closed terminal during a conversion: the file begun is
// finished and plays, and both inputs (the second not started) get their line.
TEST_P(CliSignals, FinishTheFilesBegunAndReportEveryInput) {
    const auto& c = GetParam();
    const std::string source = MediaFile("h264_half_hour.mkv");
    const std::string second = MediaFile("h264_aac.mp4");
    constexpr int kTries = 5;
    bool signalled = false;
    for (int attempt = 0; attempt < kTries && !signalled; ++attempt) {
        const std::string out = Folder(std::string(c.name) + "-" + c.format + "-" + std::to_string(attempt));
        CliProcess cli({"-f", c.format, "-o", out, source, second});
        ASSERT_TRUE(cli.WaitForError(source + ": opened ", 60s)) << cli.Err();
        cli.Signal(c.signal);
        const int status = cli.Wait();
        const auto lines = Lines(cli.Out());
        ASSERT_EQ(lines.size(), 2u) << cli.Out();
        if (lines[0].rfind("Complete ", 0) == 0) continue;  // finished before the signal: try again
        signalled = true;
        EXPECT_EQ(status, 130) << cli.Err();
        const auto outputs = NamedOutputs(lines[0], "Interrupted " + source);
        ASSERT_EQ(outputs.size(), 1u) << lines[0];
        ExpectPlays(outputs[0]);
        EXPECT_EQ(lines[1], "Interrupted " + second + " (not started)");
    }
    EXPECT_TRUE(signalled) << "each of " << kTries << " conversions finished before its signal";
}

INSTANTIATE_TEST_SUITE_P(Cli, CliSignals,
                         ::testing::Values(SignalCase{SIGTERM, "term", "mp4"}, SignalCase{SIGTERM, "term", "mkv"},
                                           SignalCase{SIGTERM, "term", "avi"}, SignalCase{SIGHUP, "hup", "mp4"},
                                           SignalCase{SIGHUP, "hup", "mkv"}, SignalCase{SIGHUP, "hup", "avi"}),
                         [](const auto& info) { return std::string(info.param.name) + "_" + info.param.format; });

// Standard output a pipe nobody reads any more (`... | true`): every write of
// a result line fails, and the program goes on converting each input to a
// whole file.
TEST(CliSignalsPipe, ClosedOutputPipeLeavesWholeFiles) {
    const std::string source = MediaFile("h264_aac.mp4");
    const FileView whole = ViewFile(source);
    for (const char* format : {"mp4", "mkv", "avi"}) {
        const std::string out = Folder(std::string("pipe-") + format);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ::close(fds[0]);  // the reader is gone before the program starts
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        const std::string errors = out + "/stderr.txt";
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> args = {TMC_CLI_PATH, "-f", format, "-o", out + "/converted", source, source};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, TMC_CLI_PATH, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << format;
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(out + "/converted")) files.push_back(entry.path());
        ASSERT_EQ(files.size(), 2u) << format;
        for (const auto& file : files) {
            const FileView converted = ViewFile(file.string());
            ASSERT_TRUE(converted.opened) << file;
            ASSERT_NE(converted.Stream(AVMEDIA_TYPE_VIDEO), nullptr) << file;
            EXPECT_EQ(converted.Stream(AVMEDIA_TYPE_VIDEO)->packets, whole.Stream(AVMEDIA_TYPE_VIDEO)->packets)
                << file;
        }
    }
}

// A size limit (`ulimit -f`) reached while writing: that conversion fails as a
// write that failed, the program lives on, and the next input converts.
TEST(CliSignalsSizeLimit, FileSizeLimitFailsTheWriteNotTheProgram) {
    const std::string big = MediaFile("h264_half_hour.mkv");
    const std::string small = MediaFile("h264_aac.mp4");
    for (const char* format : {"mp4", "mkv", "avi"}) {
        const std::string out = Folder(std::string("limit-") + format);
        // bash counts the limit in blocks of 1024 bytes: 2 MB, more than the
        // small input's output, far less than the big one's.
        const std::string results = out + "/results.txt";
        const std::string command = std::string("bash -c \"ulimit -f 2048; exec '") + TMC_CLI_PATH + "' -f " +
                                    format + " -o '" + out + "/converted' '" + big + "' '" + small + "' > '" +
                                    results + "'\"";
        std::string console;
        const int status = RunCommand(command, &console);
        EXPECT_EQ(status, 1) << format << ": " << console;
        std::ifstream in(results);
        const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto lines = Lines(output);
        ASSERT_EQ(lines.size(), 2u) << output;
        EXPECT_EQ(lines[0].rfind("WRITE_FAILED " + big + " -> ", 0), 0u) << lines[0];
        for (const auto& file : NamedOutputs(lines[0], "WRITE_FAILED " + big)) {
            EXPECT_TRUE(fs::is_regular_file(file)) << file;
        }
        const auto done = NamedOutputs(lines[1], "Complete " + small);
        ASSERT_EQ(done.size(), 1u) << lines[1];
        ExpectPlays(done[0]);
    }
}

// The output folder removed while the file in it is being written: the
// conversion is not Complete, and its line names no file that is not there.
TEST(CliOutputs, FolderRemovedDuringTheConversionIsNoCompletion) {
    const std::string source = MediaFile("h264_half_hour.mkv");
    constexpr int kTries = 5;
    bool removedInTime = false;
    for (int attempt = 0; attempt < kTries && !removedInTime; ++attempt) {
        const std::string out = Folder("removed-" + std::to_string(attempt));
        const std::string folder = out + "/converted";
        CliProcess cli({"-f", "mkv", "-o", folder, source});
        ASSERT_TRUE(cli.WaitForError(source + ": opened ", 60s)) << cli.Err();
        fs::remove_all(folder);
        const int status = cli.Wait();
        const auto lines = Lines(cli.Out());
        ASSERT_EQ(lines.size(), 1u) << cli.Out();
        if (lines[0].rfind("Complete ", 0) == 0 && fs::exists(folder)) continue;
        removedInTime = true;
        EXPECT_EQ(status, 1);
        EXPECT_EQ(lines[0].rfind("WRITE_FAILED " + source + " (a file written is no longer there: " + folder + "/", 0),
                  0u)
            << lines[0];
        EXPECT_EQ(lines[0].find(" -> "), std::string::npos) << lines[0];
    }
    EXPECT_TRUE(removedInTime);
}

// A newline (and a backslash) in an input's name: one result line per input,
// the names escaped as the checksum manifests escape them.
TEST(CliOutputs, NameWithANewlineKeepsOneLine) {
    const std::string out = Folder("newline");
    const std::string odd = out + "/front\ncam\\1.mp4";
    fs::copy_file(MediaFile("h264_aac.mp4"), odd);
    const std::string plain = out + "/plain.mp4";
    fs::copy_file(MediaFile("h264_aac.mp4"), plain);
    const CliResult r = RunCli({"-f", "mkv", "-o", out + "/converted", odd, plain});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0], "\\Complete " + out + "/front\\ncam\\\\1.mp4 -> " + out + "/converted/front\\ncam\\\\1.mkv");
    EXPECT_EQ(lines[1], "Complete " + plain + " -> " + out + "/converted/plain.mkv");
    EXPECT_TRUE(fs::is_regular_file(out + "/converted/front\ncam\\1.mkv"));
}
