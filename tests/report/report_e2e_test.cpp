// The integrity record of whole conversions through the exported converter:
// recordings our writers make (intact, with a damaged record, with a jump of
// the recorder's clock, cut short, with two channels), and for each, the
// record's counts are those the test put in, every channel balances (read =
// written + dropped + passed over), each loss is named with its byte
// position, and the record arrives with the event that ends the conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "KelWriter.h"
#include "MedraConverter.h"
#include "OutputDump.h"
#include "RecorderConversion.h"
#include "RvfWriter.h"
#include "TestEncoder.h"

using namespace telvan::application::medra;
using namespace telvan::testing;
namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 50;  // 2 s at 25 frames a second
constexpr std::int64_t kFrameMs = 40;

struct ChannelWant {
    std::uint64_t video = 0;  // video records read, every one written
    std::uint64_t audio = 0;  // audio records read, every one written
};

struct DropWant {
    std::int32_t reason;
    std::int64_t position;
    std::int32_t channel;  // -1: a header too damaged to tell
    std::int32_t kind;
};

struct GapWant {
    std::int64_t position;
    std::int64_t jumpMs;
    std::int64_t frameIntervalMs;
};

// What a case's recording holds, as the test made it.
struct Made {
    std::string input;
    std::int32_t inputType = INPUT_KEL;
    std::map<std::int32_t, ChannelWant> channels;  // every record written
    std::vector<DropWant> drops;                   // records lost, in input order
    std::vector<GapWant> gaps;
    std::size_t files = 1;
    std::int32_t end = EVENT_COMPLETE;
    std::int64_t first = kRecordingTime;  // recording time of the first record read
    std::int64_t last = 0;                // and of the last
    // From the first video frame's capture time to the last one's.
    std::int64_t durationMs = (kFrames - 1) * kFrameMs;
};

struct ReportCase {
    const char* name;
    std::function<Made(const fs::path& folder)> make;
};

KelRecording KelFrames() {
    VideoSpec v;
    v.width = 320;
    v.height = 240;
    v.frames = kFrames;
    v.gop = 25;
    AudioSpec a;
    a.codec = AV_CODEC_ID_PCM_MULAW;
    a.seconds = 2.0;
    return MakeKelRecording(v, &a, kRecordingTime);
}

std::uint64_t Count(const KelWriter& w, std::uint8_t streamId) {
    return static_cast<std::uint64_t>(std::count_if(w.Records().begin(), w.Records().end(),
                                                     [&](const KelRecord& r) { return r.streamId == streamId; }));
}

// Byte offset of record `index` (the media area starts the file).
std::int64_t KelOffset(const KelWriter& w, std::size_t index) {
    std::int64_t at = 0;
    for (std::size_t k = 0; k < index; ++k) at += 53 + static_cast<std::int64_t>(w.Records()[k].payload.size());
    return at;
}

// Index of the record of video frame `frame`.
std::size_t KelVideoRecord(const KelWriter& w, int frame) {
    int seen = 0;
    for (std::size_t i = 0; i < w.Records().size(); ++i) {
        if (w.Records()[i].streamId == 0xE0 && seen++ == frame) return i;
    }
    return w.Records().size();
}

void Write(const std::vector<std::uint8_t>& bytes, const fs::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

Made KelIntact(const fs::path& folder) {
    const KelRecording rec = KelFrames();
    Made m;
    m.input = (folder / "intact.kel").string();
    rec.writer.WriteFile(m.input);
    m.channels[0] = {Count(rec.writer, 0xE0), Count(rec.writer, 0xC0)};
    m.last = kRecordingTime + 1;
    return m;
}

Made KelDamaged(const fs::path& folder) {
    const KelRecording rec = KelFrames();
    // A P frame's header zeroed: no stream id, no length; that record alone goes.
    const std::size_t damaged = KelVideoRecord(rec.writer, 30);
    auto bytes = rec.writer.Build();
    const std::int64_t at = KelOffset(rec.writer, damaged);
    std::fill_n(bytes.begin() + at, 16, std::uint8_t{0});
    Made m;
    m.input = (folder / "damaged.kel").string();
    Write(bytes, m.input);
    m.channels[0] = {Count(rec.writer, 0xE0) - 1, Count(rec.writer, 0xC0)};
    m.drops = {{DROP_DAMAGED, at, -1, REPORT_OTHER}};
    m.end = EVENT_READ_FAILED;  // the conversion says what it skipped
    m.last = kRecordingTime + 1;
    return m;
}

Made KelClockGap(const fs::path& folder) {
    const KelRecording rec = KelFrames();
    // From the 26th frame on, the recorder's clock runs 5 s ahead: 5 s of
    // the recording are missing.
    KelWriter w;
    w.info = rec.writer.info;
    for (KelRecord r : rec.writer.Records()) {
        if (r.mediaTimeMs >= 25 * kFrameMs) {
            r.mediaTimeMs += 5000;
            r.recordTime += 5;
        }
        w.Add(r);
    }
    Made m;
    m.input = (folder / "gap.kel").string();
    w.WriteFile(m.input);
    m.channels[0] = {Count(w, 0xE0), Count(w, 0xC0)};
    m.gaps = {{KelOffset(w, KelVideoRecord(w, 25)), 5000 + kFrameMs, kFrameMs}};
    m.last = kRecordingTime + 6;
    m.durationMs += 5000;
    return m;
}

Made KelCutShort(const fs::path& folder) {
    KelRecording rec = KelFrames();
    // Cut inside the payload of the 41st frame: the records before it are
    // whole, it is cut off, and the info area at the end is gone with the rest.
    const std::size_t cut = KelVideoRecord(rec.writer, 40);
    const std::int64_t at = KelOffset(rec.writer, cut);
    rec.writer.truncateTo = static_cast<std::size_t>(at + 53 + 100);
    Made m;
    m.input = (folder / "cut.kel").string();
    rec.writer.WriteFile(m.input);
    KelWriter before;
    for (std::size_t i = 0; i < cut; ++i) before.Add(rec.writer.Records()[i]);
    m.channels[0] = {Count(before, 0xE0), Count(before, 0xC0)};
    m.drops = {{DROP_CUT_OFF, at, 0, REPORT_VIDEO}};  // its header tells what it was
    m.end = EVENT_READ_FAILED;
    m.last = kRecordingTime + 1;
    m.durationMs = 39 * kFrameMs;
    return m;
}

Made RvfTwoChannels(const fs::path& folder) {
    RvfRecordingSpec spec;
    spec.layout = RvfTestLayout::Nvr;
    spec.video.width = 320;
    spec.video.height = 240;
    spec.video.frames = kFrames;
    spec.video.gop = 25;
    AudioSpec a;
    a.codec = AV_CODEC_ID_PCM_MULAW;
    a.seconds = 2.0;
    spec.audio = a;
    spec.channels = 2;
    const RvfRecording rec = MakeRvfRecording(spec);
    Made m;
    m.input = (folder / "two.rvf").string();
    m.inputType = INPUT_RVF_NVR;
    rec.writer.WriteFile(m.input);
    for (std::int32_t channel = 0; channel < 2; ++channel) {
        m.channels[channel] = {rec.frames.size(), rec.audio.blocks.size()};
    }
    m.files = 2;
    m.last = kRecordingTime + 1;
    return m;
}

class ReportOfConversion : public ::testing::TestWithParam<ReportCase> {};

struct Outcome {
    Made made;
    Conversion conversion;
    std::shared_ptr<const ConversionReport> report;
};

const Outcome& Convert(const ReportCase& c) {
    return OncePerName<Outcome>(c.name, [&c](Outcome& o) {
        const fs::path folder = TestOutputDir("report-e2e", std::string(c.name) + "-input");
        o.made = c.make(folder);
        o.conversion = ConvertWithLibrary("report-e2e", c.name, o.made.input, o.made.inputType, OUTPUT_MKV,
                                          "out.mkv", o.made.end);
        for (const auto& e : o.conversion.events) {
            if (e.report) o.report = e.report;
        }
    });
}

const ReportChannel* ChannelOf(const ConversionReport& r, std::int32_t channel) {
    for (const auto& entry : r.channels) {
        if (entry.channel == channel) return &entry;
    }
    return nullptr;
}

}  // namespace

TEST_P(ReportOfConversion, ComesWithTheEventThatEndsTheConversionAlone) {
    const Outcome& o = Convert(GetParam());
    const auto& events = o.conversion.events;
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const auto& e) { return e.report != nullptr; }), 1);
    EXPECT_EQ(events.back().eventType, o.made.end) << events.back().message;
    ASSERT_NE(o.report, nullptr);
    EXPECT_EQ(o.report, events.back().report);
    EXPECT_EQ(o.report->endEventType, o.made.end);
    EXPECT_EQ(o.report->endMessage, events.back().message);
    EXPECT_TRUE(o.report->readerFinished);
    EXPECT_TRUE(o.report->writerFinished);
    EXPECT_EQ(o.report->inputPath, o.made.input);
    EXPECT_EQ(o.report->inputSize, fs::file_size(o.made.input));
    EXPECT_EQ(o.report->inputType, o.made.inputType);
}

TEST_P(ReportOfConversion, CountsWhatTheRecordingHolds) {
    const Outcome& o = Convert(GetParam());
    ASSERT_NE(o.report, nullptr);
    const ConversionReport& r = *o.report;
    for (const auto& [channel, want] : o.made.channels) {
        const ReportChannel* got = ChannelOf(r, channel);
        ASSERT_NE(got, nullptr) << "channel " << channel;
        EXPECT_EQ(got->video.written, want.video) << "channel " << channel;
        EXPECT_EQ(got->audio.written, want.audio) << "channel " << channel;
    }
    // Every record read is either written or listed as lost.
    std::uint64_t read = 0;
    std::uint64_t written = 0;
    std::uint64_t dropped = 0;
    for (const ReportChannel& channel : r.channels) {
        for (const ReportCounts* counts : {&channel.video, &channel.audio, &channel.other}) {
            read += counts->read;
            written += counts->written;
            dropped += counts->dropped;
        }
    }
    std::uint64_t put = 0;
    for (const auto& entry : o.made.channels) put += entry.second.video + entry.second.audio;
    EXPECT_EQ(written, put);
    EXPECT_EQ(dropped, o.made.drops.size());
    EXPECT_EQ(read, put + o.made.drops.size());
    EXPECT_EQ(r.firstRecordTime, o.made.first);
    EXPECT_EQ(r.lastRecordTime, o.made.last);
}

TEST_P(ReportOfConversion, EveryChannelBalances) {
    const Outcome& o = Convert(GetParam());
    ASSERT_NE(o.report, nullptr);
    ASSERT_FALSE(o.report->channels.empty());
    for (const ReportChannel& channel : o.report->channels) {
        for (const ReportCounts* counts : {&channel.video, &channel.audio, &channel.other}) {
            EXPECT_EQ(counts->read, counts->written + counts->dropped + counts->passedOver)
                << "channel " << channel.channel;
        }
    }
}

TEST_P(ReportOfConversion, NamesEachLossWithItsPosition) {
    const Outcome& o = Convert(GetParam());
    ASSERT_NE(o.report, nullptr);
    ASSERT_EQ(o.report->drops.size(), o.made.drops.size());
    EXPECT_EQ(o.report->dropsNotListed, 0u);
    for (std::size_t i = 0; i < o.made.drops.size(); ++i) {
        EXPECT_EQ(o.report->drops[i].reason, o.made.drops[i].reason) << o.report->drops[i].detail;
        EXPECT_EQ(o.report->drops[i].position, o.made.drops[i].position) << o.report->drops[i].detail;
        EXPECT_EQ(o.report->drops[i].channel, o.made.drops[i].channel) << o.report->drops[i].detail;
        EXPECT_EQ(o.report->drops[i].kind, o.made.drops[i].kind) << o.report->drops[i].detail;
        EXPECT_FALSE(o.report->drops[i].detail.empty());
    }
}

TEST_P(ReportOfConversion, NamesEachJumpOfTheClock) {
    const Outcome& o = Convert(GetParam());
    ASSERT_NE(o.report, nullptr);
    ASSERT_EQ(o.report->gaps.size(), o.made.gaps.size());
    for (std::size_t i = 0; i < o.made.gaps.size(); ++i) {
        EXPECT_EQ(o.report->gaps[i].position, o.made.gaps[i].position);
        EXPECT_EQ(o.report->gaps[i].jumpMs, o.made.gaps[i].jumpMs);
        EXPECT_EQ(o.report->gaps[i].frameIntervalMs, o.made.gaps[i].frameIntervalMs);
        EXPECT_EQ(o.report->gaps[i].afterMs - o.report->gaps[i].beforeMs, o.made.gaps[i].jumpMs);
    }
}

TEST_P(ReportOfConversion, ListsEveryOutputFileWithItsCounts) {
    const Outcome& o = Convert(GetParam());
    ASSERT_NE(o.report, nullptr);
    ASSERT_EQ(o.report->files.size(), o.made.files);
    ASSERT_EQ(o.conversion.files.size(), o.made.files);
    for (const ReportFile& file : o.report->files) {
        EXPECT_TRUE(fs::exists(file.path)) << file.path;
        const auto want = o.made.channels.find(file.channel);
        ASSERT_NE(want, o.made.channels.end()) << file.path;
        EXPECT_EQ(file.videoFrames, want->second.video) << file.path;
        EXPECT_EQ(file.audioBlocks, want->second.audio) << file.path;
        EXPECT_EQ(file.firstRecordTime, o.made.first) << file.path;
        EXPECT_EQ(file.lastRecordTime, o.made.last) << file.path;
        EXPECT_EQ(file.durationMs, o.made.durationMs) << file.path;
        // The file holds what the record says: as many video packets.
        std::vector<StreamDump> streams;
        ASSERT_TRUE(Demux(file.path, streams)) << file.path;
        const StreamDump* video = Find(streams, AVMEDIA_TYPE_VIDEO);
        ASSERT_NE(video, nullptr) << file.path;
        EXPECT_EQ(video->packets.size(), file.videoFrames) << file.path;
    }
}

INSTANTIATE_TEST_SUITE_P(Recordings, ReportOfConversion,
                         ::testing::Values(ReportCase{"kel_intact", KelIntact}, ReportCase{"kel_damaged", KelDamaged},
                                           ReportCase{"kel_clock_gap", KelClockGap},
                                           ReportCase{"kel_cut_short", KelCutShort},
                                           ReportCase{"rvf_two_channels", RvfTwoChannels}),
                         [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });
