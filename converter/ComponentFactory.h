// Creates the reader for an input kind and the writer for an output. The job
// asks only this; tests hand the job their own factory.
#pragma once

#include <memory>

#include "IMedraReader.h"
#include "IMedraWriter.h"

namespace boost::asio {
class io_context;
}

namespace telvan::application::medra {

// Which reader reads an input kind: Kel for 0, the Rvf/vk reader for 1, 2, 6,
// 7 and 8 (recognise the kind), FFmpeg's demuxers for everything else (3, 4,
// 5 and unknown values).
enum class ReaderKind { Kel, Rvf, FFmpeg };
ReaderKind ReaderKindFor(std::int32_t inputType);

// Recorder inputs always get the generated date-and-time subtitle track.
bool IsRecorderInput(std::int32_t inputType);

class IComponentFactory {
public:
    virtual ~IComponentFactory() = default;
    // Returns null when this build has no reader for the input kind.
    virtual std::shared_ptr<IMedraReader> CreateReader(const InputConfig& config,
                                                       boost::asio::io_context& service) = 0;
    // Returns null when this build has no writer for the output.
    virtual std::shared_ptr<IMedraWriter> CreateWriter(const OutputConfig& config,
                                                       boost::asio::io_context& service) = 0;
};

// The factory of the shipped library: the real readers and writer.
std::shared_ptr<IComponentFactory> MakeDefaultComponentFactory();

}  // namespace telvan::application::medra
