// A disk that fills while a file is written: the job is told of the failure,
// never of completion, whether the space runs out in the media data or while
// the index and trailer are written. Each run is a child process with a file
// size limit (and SIGXFSZ ignored, so writes fail with EFBIG as on a full disk).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "EventLog.h"
#include "FFMpegFileWriter.h"
#include "MedraConverterImpl.h"
#include "OutputTestUtil.h"
#include "TestDoubles.h"

using namespace telvan::application::medra;
using namespace telvan::testing;
using namespace std::chrono_literals;

namespace {

const VideoSpec kH264{AV_CODEC_ID_H264, 352, 240, 300, 25, 25};
constexpr std::size_t kFrames = 300;

class WriterFactory : public IComponentFactory {
public:
    std::shared_ptr<IMedraReader> CreateReader(const InputConfig&, boost::asio::io_context& service) override {
        return std::make_shared<RecordingReader>(service, std::make_shared<CallLog>(), "reader");
    }
    std::shared_ptr<IMedraWriter> CreateWriter(const OutputConfig&, boost::asio::io_context& service) override {
        auto made = std::make_shared<FFMpegFileWriter>(service);
        writer = made;
        return made;
    }
    std::shared_ptr<FFMpegFileWriter> writer;
};

struct RunResult {
    bool complete = false;
    bool failed = false;
    std::string message;  // of the first write failure
};

// One conversion of kFrames frames by a job and the real writer, in this
// process. The outcome is written to `resultPath`: "complete" and/or
// "failed <message>" lines.
void ConvertAndRecord(const std::string& directory, std::int32_t format, const std::string& fileName,
                      const std::string& resultPath) {
    auto factory = std::make_shared<WriterFactory>();
    EventLog log;
    {
        MedraConverterImpl job(factory);
        job.Setup({"in.kel", INPUT_KEL}, {false, directory, fileName, format}, nullptr, log.Callback());
        job.Start();
        const auto& frames = CachedFrames(kH264);
        for (std::size_t i = 0; i < kFrames; ++i) {
            auto sample = MakeVideoSample(frames[i], kH264, 40 * static_cast<std::int64_t>(i), 1451703845);
            if (!factory->writer->WriteVideo(*sample)) break;  // the writer has stopped
        }
        factory->writer->WriteEndOfStream();
        log.WaitForEnd();
        while (!factory->writer->HasFinished()) std::this_thread::sleep_for(2ms);
        job.Close();
        // The writer goes before the job, whose I/O service its strand uses.
        factory->writer.reset();
    }
    std::ofstream out(resultPath);
    for (const auto& e : log.Events()) {
        if (e.eventType == EVENT_COMPLETE) out << "complete\n";
        if (e.eventType == EVENT_WRITE_FAILED) out << "failed " << e.message << "\n";
    }
}

// Runs the conversion in a child whose files may not grow past `limit` bytes
// (0: no limit).
RunResult RunLimited(const std::string& directory, std::int32_t format, const std::string& fileName,
                     rlim_t limit) {
    const std::string resultPath = directory + ".result";
    std::remove(resultPath.c_str());
    CachedFrames(kH264);  // encoded here, before the fork, with no limit
    const pid_t child = ::fork();
    if (child == 0) {
        if (limit != 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit size{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &size);
        }
        ConvertAndRecord(directory, format, fileName, resultPath);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    RunResult result;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    std::ifstream in(resultPath);
    std::string line;
    while (std::getline(in, line)) {
        if (line == "complete") result.complete = true;
        if (line.rfind("failed ", 0) == 0 && !result.failed) {
            result.failed = true;
            result.message = line.substr(7);
        }
    }
    return result;
}

std::vector<char> Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Offset of the last occurrence of `marker` in the file, or -1.
std::int64_t LastOffset(const std::vector<char>& bytes, const std::string& marker) {
    for (std::size_t i = bytes.size(); i-- > marker.size();) {
        if (std::memcmp(bytes.data() + i - marker.size(), marker.data(), marker.size()) == 0) {
            return static_cast<std::int64_t>(i - marker.size());
        }
    }
    return -1;
}

struct ContainerCase {
    std::int32_t format;
    const char* fileName;
    std::string indexMarker;  // bytes that start the index written by the trailer
};
void PrintTo(const ContainerCase& c, std::ostream* os) { *os << c.fileName; }

class FailingOutput : public ::testing::TestWithParam<ContainerCase> {};

}  // namespace

TEST_P(FailingOutput, IsNeverReportedCompleteUnlessEveryFrameReadsBack) {
    const ContainerCase& c = GetParam();
    const std::string stem = std::string("fsize_") + c.fileName;

    // The whole file, with no limit: complete, every frame, and where its index is.
    const std::string fullDirectory = FreshDirectory(stem + "_full");
    const RunResult full = RunLimited(fullDirectory, c.format, c.fileName, 0);
    ASSERT_TRUE(full.complete && !full.failed) << full.message;
    const auto names = FilesIn(fullDirectory);
    ASSERT_EQ(names.size(), 1u);
    const std::string fullPath = fullDirectory + "/" + names[0];
    ASSERT_EQ(ReadBack(fullPath).packets.size(), kFrames);
    const std::vector<char> bytes = Bytes(fullPath);
    const auto size = static_cast<std::int64_t>(bytes.size());
    const std::int64_t index = LastOffset(bytes, c.indexMarker);
    ASSERT_GT(index, size / 2) << "the index follows the media data";

    struct Limit {
        const char* where;
        std::int64_t bytes;
    };
    for (const Limit& limit : {Limit{"media data", size / 3}, Limit{"index", index + 8},
                               Limit{"last byte", size - 1}}) {
        SCOPED_TRACE(limit.where);
        const std::string directory = FreshDirectory(stem + "_" + std::to_string(limit.bytes));
        const RunResult run = RunLimited(directory, c.format, c.fileName, static_cast<rlim_t>(limit.bytes));
        EXPECT_FALSE(run.complete) << "a file cut at " << limit.bytes << " of " << size << " bytes";
        EXPECT_TRUE(run.failed);
        if (std::string(limit.where) != "media data") {
            // The system's own words for what went wrong.
            EXPECT_NE(run.message.find(std::strerror(EFBIG)), std::string::npos) << run.message;
        }
        if (run.complete) {
            for (const auto& name : FilesIn(directory)) {
                EXPECT_EQ(ReadBack(directory + "/" + name).packets.size(), kFrames) << name;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, FailingOutput,
                         ::testing::Values(ContainerCase{OUTPUT_MP4, "front.mp4", "moov"},
                                           ContainerCase{OUTPUT_MKV, "front.mkv", "\x1c\x53\xbb\x6b"},
                                           ContainerCase{OUTPUT_AVI, "front.avi", "idx1"}));

// ---------------------------------------------------------------------------
// The writer's end of input, in this process.

namespace {

// A job driving the real writer, with its events.
struct WriterJob {
    explicit WriterJob(const std::string& directory, const std::string& fileName = "front.mkv") {
        job = std::make_unique<MedraConverterImpl>(factory);
        job->Setup({"in.kel", INPUT_KEL}, {false, directory, fileName, OUTPUT_MKV}, nullptr, log.Callback());
        job->Start();
        writer = factory->writer;
    }
    ~WriterJob() {
        // The writer goes before the job, whose I/O service its strand uses.
        writer.reset();
        factory->writer.reset();
        job.reset();
    }
    void Push(std::size_t from, std::size_t to, std::int32_t channel, std::int64_t recordTime) {
        const auto& frames = CachedFrames(kH264);
        for (std::size_t i = from; i < to; ++i) {
            auto sample = MakeVideoSample(frames[i % frames.size()], kH264, 40 * static_cast<std::int64_t>(i),
                                          recordTime, channel);
            ASSERT_TRUE(writer->WriteVideo(*sample)) << i;
        }
    }

    std::shared_ptr<WriterFactory> factory = std::make_shared<WriterFactory>();
    EventLog log;
    std::unique_ptr<MedraConverterImpl> job;
    std::shared_ptr<FFMpegFileWriter> writer;
};

}  // namespace

// A read failure after the input started: every sample already queued is
// written, every file gets its trailer and is announced, and the failure
// comes last, in place of completion.
TEST(WriterEndOfInput, AReadFailureKeepsEverySampleAlreadyQueued) {
    const std::string directory = FreshDirectory("readfailure");
    WriterJob run(directory);
    run.writer->Pause();
    while (run.writer->State() != CMD_PAUSE) std::this_thread::sleep_for(2ms);
    // Channel 1 is short: its file is made only at the close-down.
    run.Push(0, 200, 0, 1451703845);
    run.Push(0, 100, 1, 1451703845);
    ConverterEventInfo failure(EVENT_READ_FAILED);
    failure.message = "damaged record";
    ASSERT_TRUE(run.writer->WriteEndOfStreamAfterFailure(failure));
    run.writer->Resume();
    ASSERT_TRUE(run.log.WaitForEndWith(EVENT_READ_FAILED)) << run.log.Describe();
    while (!run.writer->HasFinished()) std::this_thread::sleep_for(2ms);

    const auto events = run.log.Events();
    std::size_t opened = 0;
    bool failedLast = false;
    for (const auto& e : events) {
        EXPECT_NE(e.eventType, EVENT_COMPLETE);
        EXPECT_NE(e.eventType, EVENT_WRITE_FAILED) << e.message;
        if (e.eventType == EVENT_FILE_OPENED) {
            EXPECT_FALSE(failedLast) << "a file announced after the failure: " << e.filePath;
            ++opened;
        }
        if (e.eventType == EVENT_READ_FAILED) {
            failedLast = true;
            EXPECT_EQ(e.message, "damaged record");
        }
    }
    EXPECT_EQ(opened, 2u);
    const auto names = FilesIn(directory);
    ASSERT_EQ(names.size(), 2u);
    std::size_t packets = 0;
    for (const auto& name : names) packets += ReadBack(directory + "/" + name).packets.size();
    EXPECT_EQ(packets, 300u) << "every queued sample, in files with their trailers";
}

// Two jobs of one process writing the same name at the same moment never
// share a file.
TEST(WriterEndOfInput, TwoWritersAtOnceNeverShareAFile) {
    const std::string directory = FreshDirectory("twowriters");
    CachedFrames(kH264);
    WriterJob first(directory);
    WriterJob second(directory);
    std::thread a([&] { first.Push(0, 260, 0, 1451703845); first.writer->WriteEndOfStream(); });
    std::thread b([&] { second.Push(0, 260, 0, 1451703845); second.writer->WriteEndOfStream(); });
    a.join();
    b.join();
    ASSERT_TRUE(first.log.WaitForEndWith(EVENT_COMPLETE)) << first.log.Describe();
    ASSERT_TRUE(second.log.WaitForEndWith(EVENT_COMPLETE)) << second.log.Describe();
    const auto names = FilesIn(directory);
    ASSERT_EQ(names.size(), 2u);
    for (const auto& name : names) {
        EXPECT_EQ(ReadBack(directory + "/" + name).packets.size(), 260u) << name;
    }
}
