// Public interface of the telvan-medra-converter library.
//
// A caller creates one MedraConverter per conversion job, configures it with
// Setup and drives it with Start, Pause, Close and Wait. Everything the job
// has to say comes back through the EventCallback given to Setup.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#if defined(_WIN32)
#  if defined(TELVAN_MEDRA_BUILDING_LIBRARY)
#    define TELVAN_MEDRA_EXPORT __declspec(dllexport)
#  else
#    define TELVAN_MEDRA_EXPORT __declspec(dllimport)
#  endif
#else
#  define TELVAN_MEDRA_EXPORT __attribute__((visibility("default")))
#endif

namespace telvan::application::medra {

// Kind of input; selects the reader.
enum InputType : std::int32_t {
    INPUT_KEL = 0,
    INPUT_RVF_NVR = 1,
    INPUT_RVF_DVR = 2,
    INPUT_MP4 = 3,
    INPUT_AVI = 4,
    INPUT_MKV = 5,
    INPUT_VK_NVR = 6,
    INPUT_VK_DVR = 7,
};

// Output container; OUTPUT_NONE creates no writer.
enum OutputFormat : std::int32_t {
    OUTPUT_NONE = 0,
    OUTPUT_AVI = 1,
    OUTPUT_MP4 = 2,
    OUTPUT_MKV = 3,
};

// Event codes. Codes 5, 6 and 7 end a conversion. Code 2 is never raised;
// receivers must ignore codes they do not know.
enum ConverterEventType : std::int32_t {
    EVENT_STOPPED = 0,
    EVENT_PROGRESS = 1,
    EVENT_FILE_OPENED = 3,
    EVENT_READ_END = 4,
    EVENT_COMPLETE = 5,
    EVENT_READ_FAILED = 6,
    EVENT_WRITE_FAILED = 7,
    EVENT_PRIVACY_MASK_NOT_SUPPORT = 8,
    EVENT_ENCRYPTION_NOT_SUPPORT = 9,
};

struct InputConfig {
    std::string filePath;        // full path of the input file (UTF-8)
    std::int32_t inputType = 0;  // an InputType value
};

struct OutputConfig {
    bool subtitleEnable = false;   // forced on for recorder inputs by the job
    std::string outputPath;        // destination folder
    std::string fileName;          // base name + "." + extension; real names derive from it
    std::int32_t outputFormat = 0; // an OutputFormat value
};

struct ConverterEventInfo {
    std::string sourcePath;        // input path, as the recorder readers report it
    std::uint64_t totalSize = 0;   // input size in bytes
    std::uint64_t position = 0;    // bytes consumed so far
    std::uint64_t readCount = 0;   // reader-defined third counter
    std::string filePath;          // input (generic read failure) or current output file
    std::uint8_t reserved0[16] = {};
    std::int32_t eventType = 0;    // a ConverterEventType value
    std::string message;           // human-readable text, when the raiser has one
    std::int32_t reserved1 = 0;

    ConverterEventInfo() = default;
    explicit ConverterEventInfo(std::int32_t type) : eventType(type) {}
    ConverterEventInfo(std::int32_t type, std::string msg, std::string source,
                       std::uint64_t total, std::uint64_t pos, std::uint64_t count)
        : sourcePath(std::move(source)), totalSize(total), position(pos), readCount(count),
          eventType(type), message(std::move(msg)) {}
};

// Receives the job identifier and one event. It runs on a library pool thread
// while the job's lock is held: it must copy what it needs and return, and it
// must never call Setup, Start, Pause, Close or destroy the converter.
using EventCallback = std::function<void(const std::string& id, const ConverterEventInfo& info)>;

class MedraConverterImpl;

class TELVAN_MEDRA_EXPORT MedraConverter {
public:
    MedraConverter();
    virtual ~MedraConverter();
    MedraConverter(const MedraConverter&) = delete;
    MedraConverter& operator=(const MedraConverter&) = delete;

    // Configures the next conversion. userData is stored and never read.
    void Setup(const InputConfig& input, const OutputConfig& output, const void* userData,
               const EventCallback& callback);
    // Starts the conversion, or resumes it when it runs.
    void Start();
    // Pauses reader and writer; Start resumes.
    void Pause();
    // Stops and releases reader and writer; output files already begun are closed.
    void Close();
    // Blocks until the job no longer runs (a terminating event or Close).
    void Wait();

private:
    std::unique_ptr<MedraConverterImpl> m_impl;
};

}  // namespace telvan::application::medra
