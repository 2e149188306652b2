// Every reader's run reaches the caller in causal order: the end of input
// before the completion, the completion last. The writer here completes from
// inside WriteEndOfStream, so an end of input announced after the marker was
// handed over would arrive after the completion every time, not by chance.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "EventLog.h"
#include "FFmpegFileReader.h"
#include "KelMedraReader.h"
#include "KelWriter.h"
#include "MediaFiles.h"
#include "MedraConverterImpl.h"
#include "RvfMedraReader.h"
#include "RvfWriter.h"
#include "TestDoubles.h"

using namespace telvan::testing;
using namespace telvan::application::medra;

namespace {

// The real reader of the input kind and a writer that completes at once.
class OrderFactory : public IComponentFactory {
public:
    std::shared_ptr<IMedraReader> CreateReader(const InputConfig& config,
                                               boost::asio::io_context& service) override {
        switch (ReaderKindFor(config.inputType)) {
            case ReaderKind::Kel:
                return std::make_shared<KelMedraReader>(service);
            case ReaderKind::Rvf:
                return std::make_shared<RvfMedraReader>(service);
            default:
                return std::make_shared<FFmpegFileReader>(service);
        }
    }
    std::shared_ptr<IMedraWriter> CreateWriter(const OutputConfig&,
                                               boost::asio::io_context& service) override {
        auto made = std::make_shared<CompletingWriter>(service);
        writer = made;
        return made;
    }
    // Weak: the writer must not outlive the shared service its strand runs on.
    std::weak_ptr<CompletingWriter> writer;
};

std::string InputFolder() { return TestFolder("event-order"); }

std::string KelInput() {
    VideoSpec v;
    v.width = 176;
    v.height = 144;
    v.frames = 6;
    v.gop = 3;
    AudioSpec a;
    a.codec = AV_CODEC_ID_PCM_ALAW;
    a.seconds = 6 / 25.0;
    const std::string path = InputFolder() + "/" + std::to_string(::getpid()) + "_order.kel";
    MakeKelRecording(v, &a, 1451703845).writer.WriteFile(path);
    return path;
}

std::string RvfInput() {
    RvfRecordingSpec s;
    s.layout = RvfTestLayout::Nvr;
    s.video.width = 352;
    s.video.height = 240;
    s.video.frames = 6;
    s.video.gop = 3;
    AudioSpec a;
    a.codec = AV_CODEC_ID_PCM_MULAW;
    a.seconds = 6 / 25.0;
    s.audio = a;
    const std::string path = InputFolder() + "/" + std::to_string(::getpid()) + "_order.rvf";
    MakeRvfRecording(s).writer.WriteFile(path);
    return path;
}

struct OrderCase {
    const char* name;
    std::int32_t inputType;
    std::string (*input)();
    bool announcesEnd;  // the Kel reader leaves the end of input to the completion
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class ReaderEventOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ReaderEventOrder, EndOfInputComesBeforeTheCompletionWhichComesLast) {
    const OrderCase& c = GetParam();
    const std::string input = c.input();
    auto factory = std::make_shared<OrderFactory>();
    MedraConverterImpl job(factory);
    // Several runs of one job: each gets its own reader and writer and its
    // own pool threads' turns.
    constexpr int kRuns = 5;
    for (int run = 0; run < kRuns; ++run) {
        EventLog log;
        job.Setup(InputConfig{input, c.inputType}, OutputConfig{false, "/tmp", "order.mkv", OUTPUT_MKV},
                  nullptr, log.Callback());
        job.Start();
        ASSERT_TRUE(log.WaitForEnd()) << "run " << run << ": " << log.Describe();
        job.Wait();
        const auto events = log.Events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().eventType, EVENT_COMPLETE) << "run " << run << ": " << log.Describe();
        const auto count = [&](std::int32_t type) {
            return std::count_if(events.begin(), events.end(),
                                 [&](const ConverterEventInfo& e) { return e.eventType == type; });
        };
        EXPECT_EQ(count(EVENT_COMPLETE), 1) << log.Describe();
        EXPECT_EQ(count(EVENT_READ_END), c.announcesEnd ? 1 : 0) << "run " << run << ": " << log.Describe();
        if (c.announcesEnd && events.size() >= 2) {
            EXPECT_EQ(events[events.size() - 2].eventType, EVENT_READ_END)
                << "run " << run << ": " << log.Describe();
        }
        const auto writer = factory->writer.lock();  // the job holds it until its next start
        ASSERT_TRUE(writer);
        EXPECT_GT(writer->Samples(), 0);
        EXPECT_EQ(writer->EndMarkers(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Readers, ReaderEventOrder,
    ::testing::Values(OrderCase{"ffmpeg", INPUT_MP4, [] { return MediaFile("mpeg4_mulaw.avi"); }, true},
                      OrderCase{"kel", INPUT_KEL, KelInput, false},
                      OrderCase{"rvf", INPUT_RVF_NVR, RvfInput, true}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

}  // namespace
