// Helpers of the Kel tests: temporary files, a probe that makes unusual call
// orders, and a job wired to a real Kel reader and the capture sink.
#pragma once

#include <memory>
#include <string>

#include "KelMedraReader.h"
#include "MediaSourceData.h"
#include "ReaderJob.h"

namespace telvan::testing {

using namespace telvan::application::medra;
using namespace std::chrono_literals;

inline std::string KelTempPath(const std::string& name) { return TestTempPath("kel", name); }

// Stands between the job and the real reader to create the unusual call
// orders: no sink, calls before Start, a stop before the first record.
class ProbeReader : public IMedraReader {
public:
    explicit ProbeReader(std::shared_ptr<KelMedraReader> inner) : inner(std::move(inner)) {}
    void Setup(const InputConfig& c, const EventTarget& t) override { inner->Setup(c, t); }
    void Start() override {
        if (stopFirst) inner->Stop();
        if (!holdStart) inner->Start();
    }
    void Stop() override { inner->Stop(); }
    void Pause() override { inner->Pause(); }
    void Resume() override { inner->Resume(); }
    void SetWriter(std::shared_ptr<IMedraWriter> w) override {
        inner->SetWriter(dropWriter ? nullptr : std::move(w));
    }
    void SetRange(const RangeBound& from, const RangeBound& to) override { inner->SetRange(from, to); }
    std::shared_ptr<KelMedraReader> inner;
    bool dropWriter = false;
    bool holdStart = false;
    bool stopFirst = false;
};

class KelFactory : public ReaderFactory<KelMedraReader> {
public:
    KelFactory() : ReaderFactory(std::make_shared<CaptureWriter>()) {}
    std::shared_ptr<IMedraReader> CreateReader(const InputConfig&,
                                               boost::asio::io_context& service) override {
        auto reader = std::make_shared<KelMedraReader>(service);
        Remember(reader);
        if (dropWriter || holdStart || stopFirst) {
            auto probe = std::make_shared<ProbeReader>(reader);
            probe->dropWriter = dropWriter;
            probe->holdStart = holdStart;
            probe->stopFirst = stopFirst;
            return probe;
        }
        return reader;
    }
    std::shared_ptr<KelMedraReader> Reader() { return LastReader(); }

    bool dropWriter = false;
    bool holdStart = false;
    bool stopFirst = false;
};

// A job with a real Kel reader and the capture sink, and the events it relays.
class KelJob : public ReaderJob<KelFactory> {
public:
    using ReaderJob::ReaderJob;
    using ReaderJob::Run;
    void Run(const std::string& path) { Run(path, INPUT_KEL, "kel.mkv"); }
};

}  // namespace telvan::testing
