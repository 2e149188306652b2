// The shipped library's factory: which reader reads which input kind, and the
// writer. A kind this build cannot read yields no reader; the job then ends
// the start with a read failure instead of pretending to convert.
#include "ComponentFactory.h"
#include "FFMpegFileWriter.h"
#include "KelMedraReader.h"
#include "FFmpegFileReader.h"
#include "RvfMedraReader.h"

namespace telvan::application::medra {

namespace {

class DefaultComponentFactory final : public IComponentFactory {
public:
    std::shared_ptr<IMedraReader> CreateReader(const InputConfig& config,
                                               boost::asio::io_context& service) override {
        switch (ReaderKindFor(config.inputType)) {
            case ReaderKind::Kel:
                return std::make_shared<KelMedraReader>(service);
            case ReaderKind::Rvf:
                return std::make_shared<RvfMedraReader>(service);
            case ReaderKind::FFmpeg:
                return std::make_shared<FFmpegFileReader>(service);
        }
        return nullptr;
    }

    std::shared_ptr<IMedraWriter> CreateWriter(const OutputConfig& config,
                                               boost::asio::io_context& service) override {
        if (config.outputFormat == OUTPUT_NONE) {
            return nullptr;
        }
        return std::make_shared<FFMpegFileWriter>(service);
    }
};

}  // namespace

std::shared_ptr<IComponentFactory> MakeDefaultComponentFactory() {
    return std::make_shared<DefaultComponentFactory>();
}

}  // namespace telvan::application::medra
