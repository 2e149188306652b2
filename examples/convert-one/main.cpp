// convert-one: converts one recording with MedraConverter and prints the
// events as they arrive.
//
//   convert-one INPUT OUTPUT_FOLDER [mp4|mkv|avi]
//
// The event callback runs on one of the library's threads while the converter
// holds its lock, so it only copies the event into a queue and returns; this
// program's own thread prints the events and decides when the conversion is
// over. Exit status: 0 when the conversion completed, 1 when it did not, 2 on
// a usage error.
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>

#include <MedraConverter.h>

namespace medra = telvan::application::medra;

namespace {

// Handed from the library's thread to main's.
class EventQueue {
public:
    void Push(const medra::ConverterEventInfo& info) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back(info);
        }
        m_ready.notify_one();
    }

    medra::ConverterEventInfo Pop() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ready.wait(lock, [this] { return !m_events.empty(); });
        medra::ConverterEventInfo info = std::move(m_events.front());
        m_events.pop_front();
        return info;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<medra::ConverterEventInfo> m_events;
};

// Rvf and vk files do not say which recorder wrote them; the library
// recognises their kind from their first records. Anything that is not a
// recorder file goes to FFmpeg.
std::int32_t InputTypeFor(const std::filesystem::path& input) {
    const std::string ext = input.extension().string();
    if (ext == ".kel" || ext == ".KEL") return medra::INPUT_KEL;
    if (ext == ".rvf" || ext == ".RVF" || ext == ".vk" || ext == ".VK") return medra::INPUT_RVF_VK_AUTO;
    if (ext == ".avi") return medra::INPUT_AVI;
    if (ext == ".mkv") return medra::INPUT_MKV;
    return medra::INPUT_MP4;
}

void Print(const medra::ConverterEventInfo& info) {
    switch (info.eventType) {
        case medra::EVENT_PROGRESS:
            if (info.totalSize != 0) {
                std::printf("progress %llu%%\n",
                            static_cast<unsigned long long>(info.position * 100 / info.totalSize));
            }
            break;
        case medra::EVENT_FILE_OPENED: std::printf("writing %s\n", info.filePath.c_str()); break;
        case medra::EVENT_READ_END: std::printf("input read to its end\n"); break;
        case medra::EVENT_COMPLETE: std::printf("complete\n"); break;
        case medra::EVENT_READ_FAILED:
            std::printf("read failed: %s %s\n", info.message.c_str(), info.filePath.c_str());
            break;
        case medra::EVENT_WRITE_FAILED:
            std::printf("write failed: %s %s\n", info.message.c_str(), info.filePath.c_str());
            break;
        case medra::EVENT_PRIVACY_MASK_NOT_SUPPORT:
            std::printf("refused: the recording has privacy masks\n");
            break;
        case medra::EVENT_ENCRYPTION_NOT_SUPPORT:
            std::printf("refused: the recording is encrypted\n");
            break;
        default: break;  // codes this program does not know are ignored
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: convert-one INPUT OUTPUT_FOLDER [mp4|mkv|avi]\n");
        return 2;
    }
    const std::filesystem::path input = argv[1];
    const std::string container = argc == 4 ? argv[3] : "mp4";
    const std::int32_t format = container == "mp4" ? medra::OUTPUT_MP4
                                : container == "mkv" ? medra::OUTPUT_MKV
                                : container == "avi" ? medra::OUTPUT_AVI
                                                     : medra::OUTPUT_NONE;
    if (format == medra::OUTPUT_NONE) {
        std::fprintf(stderr, "convert-one: unknown container '%s'\n", container.c_str());
        return 2;
    }

    medra::InputConfig in;
    in.filePath = input.string();
    in.inputType = InputTypeFor(input);
    medra::OutputConfig out;
    out.outputPath = argv[2];
    // The output files are named after this: <stem>_channel_..._<time>.<container>.
    out.fileName = input.stem().string() + "." + container;
    out.outputFormat = format;

    EventQueue events;
    medra::MedraConverter converter;
    // Copies the event and returns: no printing, no waiting, and never a call
    // back into the converter from here.
    converter.Setup(in, out, nullptr,
                    [&events](const std::string&, const medra::ConverterEventInfo& info) {
                        events.Push(info);
                    });
    converter.Start();

    bool complete = false;
    for (;;) {
        const medra::ConverterEventInfo info = events.Pop();
        Print(info);
        const std::int32_t type = info.eventType;
        if (type == medra::EVENT_COMPLETE || type == medra::EVENT_READ_FAILED ||
            type == medra::EVENT_WRITE_FAILED || type == medra::EVENT_PRIVACY_MASK_NOT_SUPPORT ||
            type == medra::EVENT_ENCRYPTION_NOT_SUPPORT) {
            complete = type == medra::EVENT_COMPLETE;
            // The conversion has ended; Wait returns once the callback of that
            // last event has returned.
            converter.Wait();
            break;
        }
    }
    // Leaving main destroys the converter, which closes it; the output files
    // were already finished before EVENT_COMPLETE was raised.
    return complete ? 0 : 1;
}
