// Public interface of the telvan-medra-converter library.
//
// A MedraConverter converts one input file at a time into MP4, Matroska or
// AVI files. The caller configures it with Setup, starts it with Start and may
// Pause, Close or Wait for it. The calls return nothing and never fail by
// themselves: everything the conversion has to say, failures included, comes
// back as events through the EventCallback given to Setup.
//
// A conversion:
//   1. Setup(input, output, userData, callback), then Start().
//   2. Events arrive on a library thread: EVENT_FILE_OPENED for each output
//      file begun, EVENT_PROGRESS now and then, EVENT_READ_END when the input
//      has been read (not for Kel inputs).
//   3. Exactly one of EVENT_COMPLETE, EVENT_READ_FAILED, EVENT_WRITE_FAILED,
//      EVENT_PRIVACY_MASK_NOT_SUPPORT or EVENT_ENCRYPTION_NOT_SUPPORT ends it;
//      after that event no other event of this conversion arrives and Wait
//      returns. The output files are finished (trailers written) before it is
//      raised, failures included: what was read before a read failure is
//      written. The two refusals come from a Kel input the library cannot
//      convert (encrypted or privacy-masked), before any output.
//   4. For the next file: Setup and Start again on the same object, or destroy
//      it.
//
// Threads: call the member functions from threads of your own, never from the
// callback. One object is meant to be driven by one thread at a time, except
// that Wait may block in one thread while another calls Setup, Start, Pause
// or Close. Several MedraConverter objects may convert at once; they share the
// library's pool of four worker threads, created with the first object of the
// process and joined when the last one is destroyed.
//
// Strings are UTF-8. The records are passed by const reference and copied by
// the side that keeps them: the library copies the configuration and the
// callback, the callback copies what it wants of an event.
//
// examples/convert-one in the source tree is a complete program using this
// header.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "MedraReport.h"

#if defined(_WIN32)
#  if defined(TELVAN_MEDRA_BUILDING_LIBRARY)
#    define TELVAN_MEDRA_EXPORT __declspec(dllexport)
#  else
#    define TELVAN_MEDRA_EXPORT __declspec(dllimport)
#  endif
#else
#  define TELVAN_MEDRA_EXPORT __attribute__((visibility("default")))
#endif

// The version of this interface. It goes up by one whenever a record or call
// of this header changes in a way a program built against an older header
// would notice (a record's size or fields, a call's meaning). A program can
// check at build time that it has the interface it was written for:
//   static_assert(MEDRA_CONVERTER_INTERFACE_VERSION >= 2);
// 2: OutputConfig::rangeFrom and rangeTo, a time range of the recording;
//    MedraConverter::InputOfCallingThread; ConverterEventInfo::report, the
//    integrity record on the event that ends a conversion (MedraReport.h).
#define MEDRA_CONVERTER_INTERFACE_VERSION 2

namespace telvan::application::medra {

// Kind of input (InputConfig::inputType); selects the reader. Kel, Rvf and
// vk files are read by the library's own readers. Rvf and vk files do not say
// which recorder wrote them: the caller either says whether a DVR or an NVR
// did (the four kinds below; an explicit kind is always obeyed), or passes
// INPUT_RVF_VK_AUTO and lets the library recognise the kind from the file's
// first records (see MedraConverter::RecogniseRecorderKind). Every other
// value, INPUT_MP4, INPUT_AVI and INPUT_MKV included, reads the input with
// FFmpeg's demuxers, whatever its container.
enum InputType : std::int32_t {
    // Returned by RecogniseRecorderKind only: the kind could not be told.
    INPUT_UNRECOGNISED = -1,
    INPUT_KEL = 0,
    INPUT_RVF_NVR = 1,
    INPUT_RVF_DVR = 2,
    INPUT_MP4 = 3,
    INPUT_AVI = 4,
    INPUT_MKV = 5,
    INPUT_VK_NVR = 6,
    INPUT_VK_DVR = 7,
    // An Rvf or vk recording whose kind the library recognises when the
    // conversion starts. When it cannot (not a recording, or damaged beyond
    // its first few megabytes), the conversion ends with EVENT_READ_FAILED
    // and a message that says so; nothing is written.
    INPUT_RVF_VK_AUTO = 8,
};

// Output container (OutputConfig::outputFormat). OUTPUT_NONE converts
// nothing: Start then ends at once with EVENT_WRITE_FAILED ("No output format").
enum OutputFormat : std::int32_t {
    OUTPUT_NONE = 0,
    OUTPUT_AVI = 1,
    OUTPUT_MP4 = 2,
    OUTPUT_MKV = 3,
};

// Event codes (ConverterEventInfo::eventType). Codes 5 to 9 end a
// conversion and carry its integrity record (ConverterEventInfo::report).
// Code 2 is never raised; receivers must ignore codes they do not know.
enum ConverterEventType : std::int32_t {
    // A Kel or Rvf/vk reader has stopped delivering after Pause (or while being
    // stopped). Information only: Start resumes a paused conversion.
    EVENT_STOPPED = 0,
    // How far the reading has got: position of totalSize bytes of the input.
    // At most once a second, from the Kel and Rvf/vk readers.
    EVENT_PROGRESS = 1,
    // An output file has been created and its header written; filePath names
    // it. One per output file (a channel of a recording, or a part after a
    // split, gets a file of its own).
    EVENT_FILE_OPENED = 3,
    // The reader has reached the end of the input; the writer is still
    // finishing. Not raised for Kel inputs.
    EVENT_READ_END = 4,
    // Ends the conversion: every output file is finished and plays.
    EVENT_COMPLETE = 5,
    // Ends the conversion: the input could not be opened or read, or is
    // damaged. message says why; filePath names the input when known. Files
    // begun before the failure are finished and were announced before it.
    // An input read to its end that gave no output file at all ends this way
    // too, never with EVENT_COMPLETE: for an Rvf or vk file the message names
    // the kind tried and, when the file looks like another kind, that kind
    // ("no valid rvf-dvr record found; the file looks like a vk-nvr
    // recording").
    EVENT_READ_FAILED = 6,
    // Ends the conversion: an output file could not be created or written.
    // message says why; filePath names the output file when there is one.
    EVENT_WRITE_FAILED = 7,
    // The Kel recording carries privacy masks, which are not supported;
    // nothing is written. Ends the conversion.
    EVENT_PRIVACY_MASK_NOT_SUPPORT = 8,
    // The Kel recording is encrypted, which is not supported; nothing is
    // written. Ends the conversion.
    EVENT_ENCRYPTION_NOT_SUPPORT = 9,
};

// What to convert. Setup copies it.
struct InputConfig {
    std::string filePath;        // path of the input file (UTF-8)
    std::int32_t inputType = 0;  // an InputType value
};

// How one end of a time range is given (RangeBound::kind).
enum RangeBoundKind : std::int32_t {
    // No bound: from the recording's start, or to its end.
    RANGE_UNSET = 0,
    // value: a moment of the recorder's own clock, in 100 ns units since
    // 1970-01-01 00:00:00 of that clock, the clock the output names and
    // dates show (no time zone is applied). 2016-01-02T03:04:05 is
    // 14517038450000000.
    RANGE_RECORDING_TIME = 1,
    // value: a time of day in 100 ns units since midnight, 0 up to one day.
    // It means the first moment at or after the recording's start that the
    // recorder's clock shows this time; for rangeTo, the first after
    // rangeFrom (so 23:50 to 00:10 crosses midnight).
    RANGE_TIME_OF_DAY = 2,
    // value: 100 ns units after the recording's start, 0 or more.
    RANGE_OFFSET = 3,
};

// One end of a time range.
struct RangeBound {
    std::int32_t kind = RANGE_UNSET;  // a RangeBoundKind value
    std::int64_t value = 0;           // in 100 ns units, as kind says
};

// Where and how to write. Setup copies it.
struct OutputConfig {
    // Adds a subtitle track showing the recording's date and time once a
    // second. Always on for Kel, Rvf and vk inputs, whatever is passed here.
    bool subtitleEnable = false;
    // Folder the output files go to; created when missing.
    std::string outputPath;
    // Base name and extension, e.g. "front.mkv". The files written are named
    // after it, with the channel, a running index and the recording time:
    // front_channel_01_index_00_2016_01_02_03_04_05.mkv. EVENT_FILE_OPENED
    // gives each real name.
    std::string fileName;
    std::int32_t outputFormat = 0;  // an OutputFormat value

    // Only part of the recording: what it recorded from rangeFrom to just
    // before rangeTo, each end left open when RANGE_UNSET (both unset: the
    // whole input, as before). Times are those of the recorder's clock, read
    // from the records: whole seconds, so a bound inside a second counts
    // from that second's start. The recording's start is the recording time
    // of its first video record.
    //
    // Video is never re-encoded: each channel's output starts at its last
    // key frame at or before the first picture at or after rangeFrom (so the
    // first picture decodes) and ends with the last picture before the first
    // one at or after rangeTo. Sound and the date-and-time track cover the
    // same span. Each output file is named and dated after its own first
    // sample, as any output file is. Reading passes over what lies before the
    // range without reading its pictures and stops at its end, so a short
    // range of a long recording takes a fraction of the whole conversion.
    // Where the recorder's clock jumps, the range is the stretch that begins
    // with the first picture at or after rangeFrom, read in file order, and
    // ends at the first picture at or after rangeTo after it.
    //
    // A range that holds no picture ends the conversion with
    // EVENT_READ_FAILED, message "nothing recorded between A and B" (A and B
    // as 2016-01-02T03:04:05, the bounds as they fell on this recording;
    // "the start" or "the end" for an open end) and no output file.
    //
    // Only Kel, Rvf and vk recordings carry the recorder's clock a range is
    // cut by. Another input given a range ends at once with
    // EVENT_READ_FAILED ("a time range needs a Kel, Rvf or vk recording: this
    // input has no recorder clock") and writes nothing.
    RangeBound rangeFrom;
    RangeBound rangeTo;
};

// One event. The callback receives it by const reference, valid only during
// the call: copy what you keep.
struct ConverterEventInfo {
    std::string sourcePath;        // input path, as the Kel and Rvf/vk readers report it
    std::uint64_t totalSize = 0;   // input size in bytes (progress events)
    std::uint64_t position = 0;    // bytes of the input consumed so far (progress events)
    std::uint64_t readCount = 0;   // a further counter whose meaning depends on the reader
    std::string filePath;          // the output file concerned, or the input that failed
    std::uint8_t reserved0[16] = {};
    std::int32_t eventType = 0;    // a ConverterEventType value
    std::string message;           // English text saying why, for failures; may be empty
    std::int32_t reserved1 = 0;
    // The event that ends a conversion (codes 5 to 9) carries the
    // conversion's integrity record (MedraReport.h): what was read, written
    // and lost. Null on every other event. Shared and never changed once
    // raised: keep the pointer to keep the record past the callback. A
    // conversion ended by Close or Setup raises no event, so no record.
    std::shared_ptr<const ConversionReport> report;

    ConverterEventInfo() = default;
    explicit ConverterEventInfo(std::int32_t type) : eventType(type) {}
    ConverterEventInfo(std::int32_t type, std::string msg, std::string source,
                       std::uint64_t total, std::uint64_t pos, std::uint64_t count)
        : sourcePath(std::move(source)), totalSize(total), position(pos), readCount(count),
          eventType(type), message(std::move(msg)) {}
};

// Receives the converter's identifier (the same 36-character text for every
// event of one MedraConverter object, different for each object) and one
// event.
//
// It runs on one of the library's worker threads, never on the thread that
// called Start, and while the converter holds its lock. Calls for one
// converter never overlap; the reader's events come in the order it raised
// them, and so do the writer's. It
// must therefore copy what it needs, hand it on (a queue, a posted message)
// and return quickly without throwing. It must never call Setup, Start,
// Pause, Close or Wait on any converter, nor destroy one: that would deadlock
// or join the thread it runs on. The worker threads are shared by every
// converter of the process and also do the reading of Kel and Rvf/vk inputs,
// so a slow callback slows every conversion.
//
// Setup keeps a copy of the callback until the next Setup or the destruction
// of the converter. It is not called after the event that ends a conversion,
// after Close has returned, or once the destructor has begun.
using EventCallback = std::function<void(const std::string& id, const ConverterEventInfo& info)>;

class MedraConverterImpl;

class TELVAN_MEDRA_EXPORT MedraConverter {
public:
    // Makes an idle converter with its own identifier. The first converter of
    // the process starts the library's worker threads. Throws
    // std::system_error when a thread cannot be created.
    MedraConverter();
    // Closes the converter (see Close), so output files already begun are
    // finished, and drops events still on their way. Destroying the last
    // converter of the process joins the library's worker threads. Never from
    // the callback.
    virtual ~MedraConverter();
    MedraConverter(const MedraConverter&) = delete;
    MedraConverter& operator=(const MedraConverter&) = delete;

    // Configures the next conversion: copies input, output and callback.
    // A conversion still going on this object is stopped first and its later
    // events are dropped. userData is kept but never read or passed on by the
    // library; it stays the caller's. Converts nothing until Start.
    void Setup(const InputConfig& input, const OutputConfig& output, const void* userData,
               const EventCallback& callback);
    // Starts converting what Setup configured and returns without waiting for
    // any reading: the work goes on in the library's threads and reports
    // through the callback. On a paused conversion it resumes instead. After
    // a conversion has ended it starts over from the beginning of the input,
    // with the same configuration (the previous run's writer finishes its
    // files first). Throws std::system_error when a thread cannot be created;
    // nothing then runs.
    void Start();
    // Holds the conversion where it is: reading and writing stop after the
    // sample at hand. Start resumes. The conversion still counts as running,
    // so Wait keeps waiting.
    void Pause();
    // Ends the conversion now, whatever its state: reading stops, the output
    // files already begun are finished with their trailers, and no more
    // events reach the callback (nor is one added for the Close). A later
    // Start converts the input again from its beginning. Harmless on an idle
    // converter.
    void Close();
    // Blocks until the conversion no longer runs: the callback of the event
    // that ended it (EVENT_COMPLETE, EVENT_READ_FAILED, EVENT_WRITE_FAILED or
    // a refusal, code 8 or 9) has returned, or Close or Setup was called from
    // another thread. Returns at once when nothing runs. A paused conversion
    // still runs. Never from the callback.
    void Wait();

    // Tells the kind of an Rvf or vk recording from its first records: each
    // record layout (DVR, NVR) in each byte order is tried on the file's
    // first few megabytes, and the one under which valid records follow one
    // another is the kind. Returns INPUT_RVF_DVR, INPUT_RVF_NVR, INPUT_VK_DVR
    // or INPUT_VK_NVR (the vk kinds for a name ending in ".vk", in any case;
    // the two file types are read alike), or INPUT_UNRECOGNISED when no
    // layout fits, more than one does, or the file cannot be read. Garbage
    // before the first record, a few damaged records and a file cut short are
    // recognised all the same. Reads at most 4 MiB, on the library's worker
    // threads, and blocks the calling thread until it is done (milliseconds
    // for a local file). Any thread but the callback's; no converter needed.
    static std::int32_t RecogniseRecorderKind(const std::string& filePath);

    // Tells whose console line is being written. The library writes short
    // diagnostic lines ("Invalid audio packet!!", "buffer resize=...") to
    // standard output and standard error, each from the library thread that
    // meets the condition; with several conversions at once they mix. A
    // program that captures those streams can call this on the writing thread
    // (from its stream's write function): it returns the input path, as given
    // to Setup, of the conversion the calling thread is working for, or an
    // empty string when it works for none (a thread of the caller's own, a
    // worker thread between two tasks). Every library thread carries it while
    // it works for a conversion: the worker threads for each task, the
    // writer's, reader's and encoder's threads for their whole life, and the
    // thread calling Start, Pause, Close or Setup while in that call. FFmpeg
    // calls its log callback on those same threads, so its lines can be told
    // apart alike. Two conversions of one path at once give the same text.
    // Cheap and safe to call from any thread.
    static std::string InputOfCallingThread();

private:
    std::unique_ptr<MedraConverterImpl> m_impl;
};

}  // namespace telvan::application::medra
