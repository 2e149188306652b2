// telvan-medra-converter-cli: converts the recordings named on the command
// line, up to N at once, one MedraConverter each. The converters' event
// callback only copies the event into a queue; this thread does the rest.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Console.h"
#include "MedraConverter.h"
#include "RowConfig.h"

namespace fs = std::filesystem;
using namespace telvan::application::medra;
using namespace telvan::cli;

namespace {

constexpr int kExitComplete = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;
constexpr auto kRefresh = std::chrono::milliseconds(200);

const telvan::frontend::MatchRules kRules{/*ignoreCase=*/true, /*acceptNameWithoutDot=*/true};

struct FileJob {
    std::string shownName;  // as given on the command line
    InputConfig input;
    OutputConfig output;
    std::string outputKey;  // output folder and name: never two such jobs at once
    enum State { Pending, Running, Done } state = Pending;
    std::string status;
    std::string message;
    std::vector<std::string> outputs;
    int percent = -1;
    int lastShownStep = 0;
    std::chrono::steady_clock::time_point started;
};

struct Slot {
    std::unique_ptr<MedraConverter> converter;
    int job = -1;              // index of the file it converts, -1 when free
    unsigned generation = 0;   // tells this file's events from a previous file's
};

struct QueuedEvent {
    std::size_t slot;
    unsigned generation;
    ConverterEventInfo info;
};

// Filled by the library's pool threads, emptied by the main thread.
class EventQueue {
public:
    void Push(QueuedEvent event) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back(std::move(event));
        }
        m_cv.notify_one();
    }
    std::deque<QueuedEvent> Take(std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait_for(lock, wait, [&] { return !m_events.empty(); });
        std::deque<QueuedEvent> taken;
        taken.swap(m_events);
        return taken;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<QueuedEvent> m_events;
};

const char* FinalStatus(std::int32_t eventType) {
    switch (eventType) {
        case EVENT_COMPLETE:
            return "Complete";
        case EVENT_READ_FAILED:
            return "READ_FAILED";
        case EVENT_WRITE_FAILED:
            return "WRITE_FAILED";
        case EVENT_PRIVACY_MASK_NOT_SUPPORT:
            return "KEL_PRIVACY_MASK_NOT_SUPPORT";
        case EVENT_ENCRYPTION_NOT_SUPPORT:
            return "KEL_ENCRYTION_NOT_SUPPORT";
        default:
            return nullptr;
    }
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgramName, message.c_str(), kProgramName);
    return kExitUsage;
}

// Paths as UTF-8 text, the form the library takes.
std::string Utf8(const fs::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Builds every file's configuration before anything starts; a problem with
// any of them is a usage error.
bool PlanJobs(const Options& options, std::vector<FileJob>& jobs, std::string& error) {
    std::string outputFolder;
    if (!options.outputFolder.empty()) {
        std::error_code ec;
        const fs::path folder = fs::absolute(fs::u8path(options.outputFolder), ec).lexically_normal();
        if (fs::exists(folder, ec) && !fs::is_directory(folder, ec)) {
            error = options.outputFolder + ": not a folder";
            return false;
        }
        outputFolder = Utf8(folder);
    }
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
        row.outFolder = outputFolder.empty() ? row.inFolder : outputFolder;

        FileJob job;
        job.shownName = file;
        if (!telvan::frontend::MakeRowConfig(row, job.input, job.output, kRules)) {
            error = file + ": cannot be converted";
            return false;
        }
        const fs::path output = fs::u8path(telvan::frontend::JoinPath(job.output.outputPath, job.output.fileName));
        if (fs::exists(output, ec) && fs::equivalent(output, absolute, ec)) {
            error = file + ": the output would replace the input; choose another format or an output folder (-o)";
            return false;
        }
        job.outputKey = Utf8(output);

        const std::string extension = Lower(telvan::frontend::ExtensionOf(row.fileName));
        const bool recorderExtension =
            extension.find("rvf") != std::string::npos || extension.find("vk") != std::string::npos;
        if (recorderExtension && job.input.inputType == INPUT_MP4 && !options.quiet) {
            std::fprintf(stderr, "%s: %s: kind %s does not fit a .%s file; it is read as a media file\n",
                         kProgramName, file.c_str(), options.kind.c_str(), extension.c_str());
        }
        jobs.push_back(std::move(job));
    }
    return true;
}

class Driver {
public:
    Driver(const Options& options, std::vector<FileJob> jobs, std::FILE* results)
        : m_options(options), m_jobs(std::move(jobs)), m_results(results) {
        m_terminal = !options.quiet && IsTerminal(stderr);
        m_plain = !options.quiet && !m_terminal;
        const std::size_t slots = std::min<std::size_t>(static_cast<std::size_t>(options.jobs), m_jobs.size());
        m_slots.resize(slots);
    }

    int Run() {
        if (m_terminal) {
            m_status.Begin();
        }
        StartWaitingFiles();
        Draw();
        while (!AllDone()) {
            auto events = m_queue.Take(kRefresh);
            if (InterruptRequested()) {
                return Interrupt(std::move(events));
            }
            for (auto& event : events) {
                Handle(event);
            }
            StartWaitingFiles();
            Draw();
        }
        CloseAll();
        return Finish();
    }

private:
    bool AllDone() const {
        return std::all_of(m_jobs.begin(), m_jobs.end(), [](const FileJob& j) { return j.state == FileJob::Done; });
    }

    void StartWaitingFiles() {
        for (std::size_t s = 0; s < m_slots.size(); ++s) {
            Slot& slot = m_slots[s];
            if (slot.job >= 0) continue;
            const int next = NextStartable();
            if (next < 0) return;
            FileJob& job = m_jobs[static_cast<std::size_t>(next)];
            if (!slot.converter) {
                slot.converter = std::make_unique<MedraConverter>();
            }
            slot.job = next;
            const unsigned generation = ++slot.generation;
            job.state = FileJob::Running;
            job.started = std::chrono::steady_clock::now();
            EventQueue* queue = &m_queue;
            // Runs on a library thread with the job's lock held: copy and hand off, nothing else.
            slot.converter->Setup(job.input, job.output, nullptr,
                                  [queue, s, generation](const std::string&, const ConverterEventInfo& info) {
                                      queue->Push(QueuedEvent{s, generation, info});
                                  });
            slot.converter->Start();
            PlainLine(job, "started");
        }
    }

    int NextStartable() const {
        std::set<std::string> busy;
        for (const FileJob& j : m_jobs) {
            if (j.state == FileJob::Running) busy.insert(j.outputKey);
        }
        for (std::size_t i = 0; i < m_jobs.size(); ++i) {
            if (m_jobs[i].state == FileJob::Pending && busy.count(m_jobs[i].outputKey) == 0) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    void Handle(const QueuedEvent& event) {
        Slot& slot = m_slots[event.slot];
        if (event.generation != slot.generation || slot.job < 0) {
            return;  // a previous file's late event
        }
        FileJob& job = m_jobs[static_cast<std::size_t>(slot.job)];
        const ConverterEventInfo& info = event.info;
        switch (info.eventType) {
            case EVENT_PROGRESS:
                if (info.totalSize > 0) {
                    job.percent = static_cast<int>(static_cast<double>(info.position) /
                                                   static_cast<double>(info.totalSize) * 100.0);
                    const int step = job.percent / 10;
                    if (step > job.lastShownStep) {
                        job.lastShownStep = step;
                        PlainLine(job, std::to_string(job.percent) + "%");
                    }
                }
                return;
            case EVENT_FILE_OPENED:
                job.outputs.push_back(info.filePath);
                PlainLine(job, "opened " + info.filePath);
                return;
            default:
                break;
        }
        const char* status = FinalStatus(info.eventType);
        if (status == nullptr) {
            return;  // end of input and codes this program does not know
        }
        job.status = status;
        job.message = info.message;
        job.state = FileJob::Done;
        if (info.eventType == EVENT_COMPLETE && job.outputs.empty()) {
            // The writer had nothing it could write (an input without video, say).
            job.message = "no output file was written";
        }
        if (info.eventType == EVENT_PRIVACY_MASK_NOT_SUPPORT || info.eventType == EVENT_ENCRYPTION_NOT_SUPPORT) {
            // These refusals leave the job running; stop its reader and writer.
            slot.converter->Close();
        }
        slot.job = -1;
        PlainLine(job, job.status);
    }

    int Interrupt(std::deque<QueuedEvent> events) {
        if (!m_options.quiet) {
            std::fprintf(stderr, "%s: interrupted; closing the files written so far (Ctrl-C again to quit at once)\n",
                         kProgramName);
        }
        for (auto& event : events) {
            Handle(event);
        }
        // Closing waits for each writer to finish its files with their trailers.
        CloseAll();
        for (auto& event : m_queue.Take(std::chrono::milliseconds(0))) {
            Handle(event);
        }
        for (FileJob& job : m_jobs) {
            if (job.state != FileJob::Done) {
                job.status = "Interrupted";
                job.message = job.state == FileJob::Pending ? "not started" : "";
                job.state = FileJob::Done;
            }
        }
        Finish();
        return kExitInterrupted;
    }

    void CloseAll() {
        for (Slot& slot : m_slots) {
            if (slot.converter) {
                slot.converter->Close();
            }
        }
    }

    // Ends every converter (their threads are joined), gives the terminal
    // back, then writes one result line per input.
    int Finish() {
        m_slots.clear();
        m_status.End();
        bool allComplete = true;
        for (const FileJob& job : m_jobs) {
            const bool complete = job.status == "Complete" && !job.outputs.empty();
            allComplete = allComplete && complete;
            if (m_options.quiet && complete) continue;
            std::string line = job.status + " " + job.shownName;
            for (std::size_t i = 0; i < job.outputs.size(); ++i) {
                line += (i == 0 ? " -> " : ", ") + job.outputs[i];
            }
            if (!job.message.empty()) {
                line += " (" + job.message + ")";
            }
            std::fprintf(m_results, "%s\n", line.c_str());
        }
        std::fflush(m_results);
        return allComplete ? kExitComplete : kExitFailed;
    }

    void PlainLine(const FileJob& job, const std::string& what) {
        if (!m_plain) return;
        std::fprintf(stderr, "%s: %s\n", job.shownName.c_str(), what.c_str());
        std::fflush(stderr);
    }

    void Draw() {
        if (!m_terminal) return;
        std::size_t done = 0;
        for (const FileJob& j : m_jobs) done += j.state == FileJob::Done ? 1 : 0;
        std::string line = "[";
        line += std::to_string(done);
        line += '/';
        line += std::to_string(m_jobs.size());
        line += ']';
        const auto now = std::chrono::steady_clock::now();
        for (const FileJob& j : m_jobs) {
            if (j.state != FileJob::Running) continue;
            // Appended piece by piece: g++ 12 warns wrongly on "x" + temporary string.
            line += ' ';
            line += Utf8(fs::u8path(j.shownName).filename());
            line += ' ';
            if (j.percent >= 0) {
                line += std::to_string(j.percent) + "%";
            } else {
                const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - j.started).count();
                line += std::to_string(seconds) + "s";
            }
            if (!j.outputs.empty()) {
                line += " (" + std::to_string(j.outputs.size()) + (j.outputs.size() == 1 ? " file)" : " files)");
            }
        }
        m_status.Show(line);
    }

    const Options& m_options;
    std::vector<FileJob> m_jobs;
    std::FILE* m_results;
    EventQueue m_queue;  // outlives the converters whose callbacks fill it
    std::vector<Slot> m_slots;
    bool m_terminal = false;
    bool m_plain = false;
    StatusLine m_status;
};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const ParseResult parsed = ParseCommandLine(arguments);
    switch (parsed.outcome) {
        case ParseResult::ShowHelp:
            std::fputs(HelpText().c_str(), stdout);
            return 0;
        case ParseResult::ShowVersion:
            std::printf("%s %s\n", kProgramName, TMC_VERSION);
            return 0;
        case ParseResult::UsageError:
            return UsageError(parsed.error);
        case ParseResult::Run:
            break;
    }

    std::vector<FileJob> jobs;
    std::string error;
    if (!PlanJobs(parsed.options, jobs, error)) {
        return UsageError(error);
    }

    InstallInterruptHandlers();
    std::FILE* results = TakeResultStream();
    Driver driver(parsed.options, std::move(jobs), results);
    return driver.Run();
}
