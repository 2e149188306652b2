// Helpers of the Rvf tests: temporary files and a job wired to a real Rvf
// reader and the capture sink.
#pragma once

#include <memory>
#include <string>

#include "MediaSourceData.h"
#include "ReaderJob.h"
#include "RvfMedraReader.h"

namespace telvan::testing {

using namespace telvan::application::medra;
using namespace std::chrono_literals;

inline std::string RvfTempPath(const std::string& name) { return TestTempPath("rvf", name); }

class RvfFactory : public ReaderFactory<RvfMedraReader> {
public:
    RvfFactory() : ReaderFactory(std::make_shared<CaptureWriter>(20s)) {}
    std::shared_ptr<IMedraReader> CreateReader(const InputConfig&,
                                               boost::asio::io_context& service) override {
        auto reader = std::make_shared<RvfMedraReader>(service);
        writer->service = &service;
        if (stopFirst) reader->Stop();  // the first read's completion finds the flag
        Remember(reader);
        return reader;
    }
    std::shared_ptr<RvfMedraReader> Reader() { return LastReader(); }

    bool stopFirst = false;
};

// A job with a real Rvf reader and the capture sink, and the events it relays.
class RvfJob : public ReaderJob<RvfFactory> {
public:
    using ReaderJob::ReaderJob;
    void Run(const std::string& path, std::int32_t inputType) { ReaderJob::Run(path, inputType, "rvf.mkv"); }
};

}  // namespace telvan::testing
