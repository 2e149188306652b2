// Pushes 1080p H.264 samples (about 20 KB each, a key frame every 50) through
// the writer into each container and reports samples/s, MB/s and peak memory,
// next to `ffmpeg -c copy` remuxing the same elementary stream. Both ways of
// counting the writer's pacing are measured.
//
// Usage: output_writer_bench [work-directory] [samples] [repetitions]
// Each figure is the median of the repetitions; "peak" is the process's peak
// resident size during the run, "base" its resident size before it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "ConverterRegistry.h"
#include "FFMpegFileWriter.h"

using namespace telvan::application::medra;
namespace fs = std::filesystem;

// The environment passed to each spawned program, so ffmpeg sees the same variables as the
// benchmark.
extern char** environ;

namespace {

// One demuxed access unit with the demuxer's key-frame flag, held in memory so that reading the
// source stays out of every timed run.
struct Frame {
    std::vector<std::uint8_t> data;
    bool key = false;
};

// Runs a program, returns its exit status and its peak resident size (kB).
int Spawn(const std::vector<std::string>& args, long& peakKb) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH for argv[0]; when the spawn fails, -1 is returned and peakKb is
    // left unchanged.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    struct rusage usage {};
    // wait4 reaps this one child and fills in its resource usage; on Linux ru_maxrss is in
    // kilobytes.
    wait4(pid, &status, 0, &usage);
    peakKb = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Demuxes the file with libavformat's own probing and copies each packet's bytes; an unreadable
// file gives an empty list, which main reports.
std::vector<Frame> ReadAccessUnits(const std::string& path) {
    std::vector<Frame> frames;
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) return frames;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(input, packet) >= 0) {
        frames.push_back({std::vector<std::uint8_t>(packet->data, packet->data + packet->size),
                          (packet->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&input);
    return frames;
}

// Reads one "Name:   value kB" line of /proc/self/status: rfind at 0 is a prefix test, and atol
// skips the spaces and stops at " kB"; returns -1 when the field is absent.
long StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    }
    return -1;
}

// Peak resident size of this process since the last reset (kB).
long PeakKb() { return StatusKb("VmHWM:"); }

// Writing 5 to clear_refs resets the kernel's peak resident size (VmHWM) to the current resident
// size, so each run's peak is its own.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Result {
    double seconds = 0;
    long baseKb = 0;
    long peakKb = 0;
    std::uintmax_t outputBytes = 0;
};

Result RunWriter(const std::vector<Frame>& frames, std::size_t samples, std::int32_t format,
                 const std::string& directory, const std::string& fileName, bool pacingRestarts) {
    // Clears the previous repetition's output so outputBytes counts only this run; the peak is
    // reset before the base is read, so both start from the same point.
    fs::remove_all(directory);
    ResetPeak();
    Result result;
    result.baseKb = StatusKb("VmRSS:");
    // The time covers the writer's creation, setup, every write and the wait for it to finish; the
    // closing brace drops this reference before the clock is read.
    const auto start = std::chrono::steady_clock::now();
    {
        auto writer = std::make_shared<FFMpegFileWriter>(ConverterRegistry::Instance().GetService());
        writer->SetPacingRestartsEachBatch(pacingRestarts);
        writer->Setup({false, directory, fileName, format}, EventTarget{});
        writer->Start();
        telvan::media::VideoSourceData sample;
        sample.codec = telvan::media::VIDEO_H264;
        sample.width = 1920;
        sample.height = 1080;
        sample.time.recordTime = 1451703845;
        for (std::size_t i = 0; i < samples; ++i) {
            // Cycles through the source frames: with 500 of them, sample 503 reuses frame 3. main
            // has already refused an empty list, so the modulo never divides by zero.
            const Frame& frame = frames[i % frames.size()];
            sample.frameType = frame.key ? 1 : 2;
            // 40 ms per sample gives 25 fps; sample 100, for example, is stamped 4000 ms.
            sample.timestampMs = 40 * static_cast<std::int64_t>(i);
            // Borrowed: the writer copies what it queues, as with a reader's buffer.
            sample.AttachData(const_cast<std::uint8_t*>(frame.data.data()),
                              static_cast<std::int32_t>(frame.data.size()));
            writer->WriteVideo(sample);
        }
        // Detaches the borrowed frame buffer before sample leaves scope.
        sample.AttachData(nullptr, 0);
        writer->WriteEndOfStream();
        while (!writer->HasFinished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.peakKb = PeakKb();
    // Only the folder's top-level entries are summed.
    for (const auto& entry : fs::directory_iterator(directory)) result.outputBytes += entry.file_size();
    return result;
}

void Print(const char* what, const char* container, std::size_t samples, double payloadMb,
           const Result& r) {
    // Rates divide by the run's seconds: 3000 samples in 1.5 s print as 2000 samples/s. Memory is
    // shown in units of 1024 kB, while output and payload use units of 10^6 bytes.
    std::printf("%-26s %-9s %8.0f samples/s %7.1f MB/s %6.2f s  peak %6.1f MB (base %6.1f)  output %6.1f MB\n",
                what, container, samples / r.seconds, payloadMb / r.seconds, r.seconds,
                r.peakKb / 1024.0, r.baseKb / 1024.0, r.outputBytes / 1e6);
}

// The run with the median time.
template <typename Run>
Result Median(int repetitions, Run run) {
    // The list is sorted by time alone, and the middle run is returned whole, its peak and output
    // included; with an even count it is the later of the two middle runs.
    std::vector<Result> results;
    for (int i = 0; i < repetitions; ++i) results.push_back(run());
    std::sort(results.begin(), results.end(),
              [](const Result& a, const Result& b) { return a.seconds < b.seconds; });
    return results[results.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const std::string work = argc > 1 ? argv[1] : "/tmp/tmc-output-bench";
    const std::size_t samples = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 3000;
    // At least one repetition, so Median never indexes an empty list.
    const int repetitions = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    fs::create_directories(work);
    const std::string source = work + "/source.h264";
    // The source is encoded once and reused by later invocations with the same work folder.
    if (!fs::exists(source)) {
        long ignored = 0;
        std::printf("encoding the 1080p source stream...\n");
        std::fflush(stdout);
        // 4 Mbit/s at 25 fps is 160 kbit, about 20 KB, per frame. keyint 50 with scene cuts off
        // puts a key frame every 50 frames, no B-frames keep decode order equal to display order,
        // and repeat-headers puts the parameter sets before every key frame. The exit status is
        // ignored; a failed encode shows up as an empty frame list.
        Spawn({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
               "testsrc2=size=1920x1080:rate=25", "-frames:v", "500", "-c:v", "libx264", "-preset",
               "ultrafast", "-b:v", "4M", "-maxrate", "4M", "-bufsize", "4M", "-x264-params",
               "keyint=50:min-keyint=50:scenecut=0:bframes=0:repeat-headers=1", "-f", "h264", source},
              ignored);
    }
    const std::vector<Frame> frames = ReadAccessUnits(source);
    if (frames.empty()) {
        std::fprintf(stderr, "no frames in %s\n", source.c_str());
        return 1;
    }
    // The same elementary stream for both: the frames repeated up to `samples`.
    const std::string stream = work + "/stream.h264";
    double payloadMb = 0;
    {
        std::ofstream out(stream, std::ios::binary);
        // Uses the same cycling as RunWriter, so ffmpeg copies exactly the bytes the writer
        // receives.
        for (std::size_t i = 0; i < samples; ++i) {
            const Frame& f = frames[i % frames.size()];
            out.write(reinterpret_cast<const char*>(f.data.data()), static_cast<std::streamsize>(f.data.size()));
            payloadMb += f.data.size() / 1e6;
        }
    }
    std::printf("%zu samples, %.1f KB average, %.1f MB of payload, %u hardware threads\n", samples,
                payloadMb * 1000 / samples, payloadMb, std::thread::hardware_concurrency());

    // Registered once around every writer run and unregistered at the end.
    ConverterRegistry::Instance().RegisterJob("bench");
    struct Container { std::int32_t format; const char* name; const char* extension; };
    for (const Container& c : {Container{OUTPUT_MP4, "mp4", ".mp4"}, Container{OUTPUT_MKV, "matroska", ".mkv"},
                               Container{OUTPUT_AVI, "avi", ".avi"}}) {
        // Each container runs under both SetPacingRestartsEachBatch settings: pacing restarted per
        // batch, and pacing cumulative.
        for (bool restart : {true, false}) {
            const Result r = Median(repetitions, [&] {
                return RunWriter(frames, samples, c.format, work + "/out",
                                 std::string("bench") + c.extension, restart);
            });
            Print(restart ? "writer, pacing per batch" : "writer, pacing cumulative", c.name,
                  samples, payloadMb, r);
        }
        const std::string copy = work + "/copy" + c.extension;
        int status = 0;
        const Result r = Median(repetitions, [&] {
            Result one;
            long peakKb = 0;
            const auto start = std::chrono::steady_clock::now();
            // A raw H.264 stream carries no timing, so -framerate 25 gives it the writer's 40 ms
            // spacing; status keeps only the last repetition's exit code.
            status = Spawn({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "h264", "-framerate", "25",
                            "-i", stream, "-c", "copy", copy}, peakKb);
            one.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            one.peakKb = peakKb;
            one.outputBytes = fs::exists(copy) ? fs::file_size(copy) : 0;
            return one;
        });
        Print(status == 0 ? "ffmpeg -c copy" : "ffmpeg -c copy (FAILED)", c.name, samples, payloadMb, r);
        fs::remove(copy);
    }
    // source.h264 is kept for the next invocation; the rest is removed.
    fs::remove_all(work + "/out");
    fs::remove(stream);
    ConverterRegistry::Instance().UnregisterJob("bench");
    return 0;
}
