// The command-line program's batch: conversions, result lines in input order,
// checksums, progress and Ctrl-C (BatchRunner.h).
#include "BatchRunner.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "Checksums.h"
#include "IntegrityReport.h"
#include "MedraConverter.h"
#include "OutputScan.h"
#include "Progress.h"
#include "ResultOrder.h"

namespace fs = std::filesystem;
using namespace telvan::application::medra;

namespace telvan::cli {

namespace {

constexpr auto kRefresh = std::chrono::milliseconds(200);
constexpr unsigned kMaxHashThreads = 4;

struct Slot {
    std::unique_ptr<MedraConverter> converter;
    int job = -1;              // index of the file it converts, -1 when free
    unsigned generation = 0;   // tells this file's events from a previous file's
};

// What the other threads hand to this one.
struct QueuedEvent {
    enum Kind { Converter, Hashed } kind = Converter;
    std::size_t slot = 0;
    unsigned generation = 0;
    ConverterEventInfo info;
    HashWorker::Result hash;
};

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

class Driver {
public:
    Driver(const Options& options, std::vector<FileJob> jobs, Console& console)
        : m_options(options), m_jobs(std::move(jobs)), m_console(console), m_order(m_jobs.size()) {
        m_plain = console.GetMode() == Console::Mode::Plain;
        if (m_jobs.size() > 1) {
            // Conversions that run at once write their console lines side by
            // side; each carries the name of its input. A single input's
            // lines stay as the library writes them.
            console.LabelLines([] { return MedraConverter::InputOfCallingThread(); });
        }
        const std::size_t slots = std::min<std::size_t>(static_cast<std::size_t>(options.jobs), m_jobs.size());
        m_slots.resize(slots);
        if (options.checksums) {
            EventQueue* queue = &m_queue;
            // One more than the conversions: the outputs of a finished one need
            // not wait for the input of the next.
            const unsigned threads = std::min<unsigned>(kMaxHashThreads, static_cast<unsigned>(slots) + 1);
            m_hasher = std::make_unique<HashWorker>(
                [queue](HashWorker::Result result) {
                    QueuedEvent event;
                    event.kind = QueuedEvent::Hashed;
                    event.hash = std::move(result);
                    queue->Push(std::move(event));
                },
                threads);
        }
    }

    ~Driver() {
        m_slots.clear();
        m_hasher.reset();  // before the queue its threads push into
    }

    int Run() {
        StartWaitingFiles();
        Draw();
        while (!AllDone()) {
            auto events = m_queue.Take(kRefresh);
            if (InterruptRequested() && !m_interrupted) {
                for (auto& event : events) Handle(event);
                events.clear();
                Interrupt();
            }
            for (auto& event : events) {
                Handle(event);
            }
            if (!m_interrupted) StartWaitingFiles();
            Draw();
        }
        m_slots.clear();
        m_console.Clear();
        if (m_interrupted) return kExitInterrupted;
        return m_allComplete ? kExitComplete : kExitFailed;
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
            // A converter per file: when it is destroyed its reader and
            // writer are gone, so its files are final.
            slot.converter = std::make_unique<MedraConverter>();
            slot.job = next;
            const unsigned generation = ++slot.generation;
            job.state = FileJob::Running;
            job.converted = true;
            job.started = std::chrono::steady_clock::now();
            job.namesBefore = OutputNamesIn(job.output.outputPath, job.output.fileName);
            if (m_hasher) {
                // The input is read once more, beside the conversion (mostly from the cache).
                job.entries.push_back(ManifestEntry{job.input.filePath, {}, {}});
                HashIfRegular(static_cast<std::size_t>(next), 0, job.input.filePath);
            }
            if (m_jobs.size() > 1) m_console.NameInput(job.input.filePath, job.shownName);
            EventQueue* queue = &m_queue;
            // Runs on a library thread with the job's lock held: copy and hand off, nothing else.
            slot.converter->Setup(job.input, job.output, nullptr,
                                  [queue, s, generation](const std::string&, const ConverterEventInfo& info) {
                                      QueuedEvent event;
                                      event.slot = s;
                                      event.generation = generation;
                                      event.info = info;
                                      queue->Push(std::move(event));
                                  });
            slot.converter->Start();
            PlainLine(job, "started");
        }
    }

    int NextStartable() const {
        for (std::size_t i = 0; i < m_jobs.size(); ++i) {
            if (m_jobs[i].state != FileJob::Pending) continue;
            const bool clash = std::any_of(m_jobs.begin(), m_jobs.end(), [&](const FileJob& other) {
                return other.state == FileJob::Running && NamesOverlap(other, m_jobs[i]);
            });
            if (!clash) return static_cast<int>(i);
        }
        return -1;
    }

    void HashIfRegular(std::size_t jobIndex, std::size_t entry, const std::string& path) {
        FileJob& job = m_jobs[jobIndex];
        std::error_code ec;
        // A FIFO or a device would be read for ever, or block the hashing thread.
        if (!fs::is_regular_file(fs::u8path(path), ec)) {
            job.entries[entry].error = "not a regular file";
            return;
        }
        const std::uint64_t ticket = m_nextTicket++;
        m_tickets[ticket] = {jobIndex, entry};
        ++job.hashesPending;
        m_hasher->Hash(ticket, path);
    }

    void Handle(QueuedEvent& event) {
        if (event.kind == QueuedEvent::Hashed) {
            return Hashed(event.hash);
        }
        Slot& slot = m_slots[event.slot];
        if (event.generation != slot.generation || slot.job < 0) {
            return;  // a previous file's late event
        }
        const std::size_t jobIndex = static_cast<std::size_t>(slot.job);
        FileJob& job = m_jobs[jobIndex];
        const ConverterEventInfo& info = event.info;
        switch (info.eventType) {
            case EVENT_PROGRESS:
                if (info.totalSize > 0) {
                    job.progress.Update(info.position, info.totalSize, std::chrono::steady_clock::now());
                    const int step = job.progress.Percent() / 10;
                    if (step > job.lastShownStep) {
                        job.lastShownStep = step;
                        PlainLine(job, std::to_string(job.progress.Percent()) + "%");
                    }
                }
                return;
            case EVENT_FILE_OPENED:
                if (AddOutput(job, info.filePath)) PlainLine(job, "opened " + info.filePath);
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
        job.report = info.report;
        EndJob(jobIndex, slot);
        if (info.eventType == EVENT_COMPLETE && job.outputs.empty() && job.message.empty()) {
            // The writer had nothing it could write (an input without video, say).
            job.message = "no output file was written";
        }
        PlainLine(job, job.status);
        Finalise(jobIndex);
    }

    bool AddOutput(FileJob& job, const std::string& path) {
        const std::string name = Utf8(fs::u8path(path).filename());
        if (!job.outputNames.insert(name).second) return false;
        job.outputs.push_back(path);
        return true;
    }

    // The conversion has ended: its converter goes (its reader and writer
    // with it), then the files it wrote are looked for on disk, and hashed.
    void EndJob(std::size_t jobIndex, Slot& slot) {
        slot.converter.reset();
        slot.job = -1;
        FindOutputs(jobIndex);
    }

    void FindOutputs(std::size_t jobIndex) {
        FileJob& job = m_jobs[jobIndex];
        job.state = FileJob::Ended;
        for (const std::string& name : OutputNamesIn(job.output.outputPath, job.output.fileName)) {
            if (job.namesBefore.count(name) == 0 && job.outputNames.count(name) == 0) {
                AddOutput(job, Utf8(fs::u8path(job.output.outputPath) / fs::u8path(name)));
            }
        }
        DropVanishedOutputs(job);
        if (!m_hasher) return;
        for (const std::string& output : job.outputs) {
            job.entries.push_back(ManifestEntry{ManifestName(job, output), {}, {}});
            HashIfRegular(jobIndex, job.entries.size() - 1, output);
        }
    }

    // A file written and then removed with its folder (or alone) while the
    // conversion ran was closed without error, yet is not there: a result
    // line names only files that are, and such a conversion did not complete.
    static void DropVanishedOutputs(FileJob& job) {
        std::vector<std::string> gone;
        std::vector<std::string> kept;
        for (const std::string& output : job.outputs) {
            std::error_code ec;
            (fs::is_regular_file(fs::u8path(output), ec) ? kept : gone).push_back(output);
        }
        if (gone.empty()) return;
        job.outputs = std::move(kept);
        std::string names;
        for (const std::string& path : gone) {
            names += (names.empty() ? "" : ", ") + path;
        }
        const std::string what = (gone.size() == 1 ? "a file written is no longer there: "
                                                   : "files written are no longer there: ") + names;
        job.message = job.message.empty() ? what : job.message + "; " + what;
        if (job.status == "Complete") job.status = "WRITE_FAILED";
    }

    // Outputs by their name in the manifest's folder, so the set can be moved
    // together; anything elsewhere by its full path.
    static std::string ManifestName(const FileJob& job, const std::string& output) {
        const fs::path path = fs::u8path(output);
        if (path.parent_path().lexically_normal() == fs::u8path(job.output.outputPath).lexically_normal()) {
            return Utf8(path.filename());
        }
        return output;
    }

    void Hashed(const HashWorker::Result& result) {
        const auto found = m_tickets.find(result.ticket);
        if (found == m_tickets.end()) return;
        const auto [jobIndex, entry] = found->second;
        m_tickets.erase(found);
        FileJob& job = m_jobs[jobIndex];
        job.entries[entry].hexDigest = result.hexDigest;
        job.entries[entry].error = result.error;
        --job.hashesPending;
        Finalise(jobIndex);
    }

    // Once a job has ended and its checksums are known: the manifest, then
    // its result line (and those of later inputs that were waiting for it).
    void Finalise(std::size_t jobIndex) {
        FileJob& job = m_jobs[jobIndex];
        if (job.state != FileJob::Ended || job.hashesPending > 0) return;
        job.state = FileJob::Done;
        bool complete = job.status == "Complete" && !job.outputs.empty();
        // One line per input whatever its name: names are escaped as the
        // manifests escape them (a leading backslash marks such a line).
        bool escaped = false;
        std::string line = job.status + " " + EscapedName(job.shownName, escaped);
        for (std::size_t i = 0; i < job.outputs.size(); ++i) {
            line += (i == 0 ? " -> " : ", ") + EscapedName(job.outputs[i], escaped);
        }
        if (!job.message.empty()) {
            line += " (" + EscapedName(job.message, escaped) + ")";
        }
        if (m_hasher && job.converted) {
            std::string error;
            const std::string baseName = Utf8(fs::u8path(job.input.filePath).filename());
            const std::string manifest = WriteManifest(job.output.outputPath, baseName, job.entries, error);
            std::string unreadable;
            for (const ManifestEntry& entry : job.entries) {
                if (entry.hexDigest.empty()) {
                    unreadable += (unreadable.empty() ? "" : ", ") + entry.name + ": " + entry.error;
                }
            }
            if (manifest.empty()) {
                line += " [sha256 not written: " + EscapedName(error, escaped) + "]";
                complete = false;
            } else {
                line += " [sha256: " + EscapedName(manifest, escaped);
                if (!unreadable.empty()) {
                    line += "; left out: " + EscapedName(unreadable, escaped);
                    complete = false;
                }
                line += "]";
            }
        }
        if (m_options.report && job.converted) {
            complete = WriteJobReport(job, line, escaped) && complete;
        }
        if (escaped) line.insert(0, 1, '\\');
        m_allComplete = m_allComplete && complete;
        if (m_options.quiet && complete) line.clear();
        for (const std::string& due : m_order.Finished(jobIndex, line)) {
            if (!due.empty()) m_console.Result(due);
        }
    }

    // The report beside the outputs, and its name (or why there is none) on
    // the result line. False when it could not be written.
    bool WriteJobReport(const FileJob& job, std::string& line, bool& escaped) const {
        telvan::frontend::ReportRequest request;
        request.record = job.report;
        request.inputPath = job.input.filePath;
        request.inputType = job.input.inputType;
        if (!job.entries.empty()) request.sha256 = job.entries.front().hexDigest;  // the input comes first
        // The time range asked for, as typed; null in the report when not given.
        request.rangeFrom = m_options.rangeFrom;
        request.rangeTo = m_options.rangeTo;
        request.status = job.status;
        request.message = job.message;
        std::string error;
        const std::string written = telvan::frontend::WriteReport(job.output.outputPath, request, error);
        if (written.empty()) {
            line += " [report not written: " + EscapedName(error, escaped) + "]";
            return false;
        }
        line += " [report: " + EscapedName(written, escaped) + "]";
        return true;
    }

    void Interrupt() {
        m_interrupted = true;
        m_console.Line(std::string(kProgramName) +
                       ": interrupted; closing the files written so far (Ctrl-C again to quit at once)");
        // Closing waits for each writer to finish its files with their trailers.
        for (Slot& slot : m_slots) {
            if (slot.converter) slot.converter->Close();
        }
        for (auto& event : m_queue.Take(std::chrono::milliseconds(0))) {
            Handle(event);
        }
        std::vector<std::size_t> running;
        for (Slot& slot : m_slots) {
            if (slot.job >= 0) running.push_back(static_cast<std::size_t>(slot.job));
        }
        // Every converter gone: nothing of theirs writes any more.
        for (Slot& slot : m_slots) {
            slot.converter.reset();
            slot.job = -1;
        }
        for (const std::size_t index : running) {
            FileJob& job = m_jobs[index];
            job.status = "Interrupted";
            FindOutputs(index);
        }
        for (std::size_t i = 0; i < m_jobs.size(); ++i) {
            FileJob& job = m_jobs[i];
            if (job.state == FileJob::Pending) {
                job.status = "Interrupted";
                job.message = "not started";
                job.state = FileJob::Ended;
            }
        }
        for (std::size_t i = 0; i < m_jobs.size(); ++i) Finalise(i);
        m_allComplete = false;
    }

    void PlainLine(const FileJob& job, const std::string& what) {
        if (!m_plain) return;
        m_console.Line(OnOneLine(job.shownName) + ": " + OnOneLine(what));
    }

    void Draw() {
        if (m_console.GetMode() != Console::Mode::Live) return;
        std::size_t done = 0;
        for (const FileJob& j : m_jobs) done += j.state == FileJob::Done ? 1 : 0;
        std::string line = "[";
        line += std::to_string(done);
        line += '/';
        line += std::to_string(m_jobs.size());
        line += ']';
        const auto now = std::chrono::steady_clock::now();
        for (const FileJob& j : m_jobs) {
            if (j.state != FileJob::Running && j.state != FileJob::Ended) continue;
            // Appended piece by piece: g++ 12 warns wrongly on "x" + temporary string.
            line += ' ';
            line += Utf8(fs::u8path(j.shownName).filename());
            line += ' ';
            if (j.state == FileJob::Ended) {
                line += "checksums";
                continue;
            }
            if (j.progress.Percent() >= 0) {
                line += std::to_string(j.progress.Percent());
                line += '%';
                if (const auto left = j.progress.Remaining(now)) {
                    line += ' ';
                    line += FormatDuration(*left);
                    line += " left";
                }
            } else {
                line += FormatDuration(std::chrono::duration_cast<std::chrono::seconds>(now - j.started));
            }
            if (!j.outputs.empty()) {
                line += " (" + std::to_string(j.outputs.size()) + (j.outputs.size() == 1 ? " file)" : " files)");
            }
        }
        m_console.Show(line);
    }

    const Options& m_options;
    std::vector<FileJob> m_jobs;
    Console& m_console;
    ResultOrder m_order;
    EventQueue m_queue;  // outlives the converters and hashing threads that fill it
    std::vector<Slot> m_slots;
    std::unique_ptr<HashWorker> m_hasher;
    std::map<std::uint64_t, std::pair<std::size_t, std::size_t>> m_tickets;  // job, entry
    std::uint64_t m_nextTicket = 1;
    bool m_plain = false;
    bool m_interrupted = false;
    bool m_allComplete = true;
};

}  // namespace

int RunBatch(const Options& options, std::vector<FileJob> jobs, Console& console) {
    Driver driver(options, std::move(jobs), console);
    return driver.Run();
}

}  // namespace telvan::cli
