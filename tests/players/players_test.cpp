// The three bundled recordings, converted into MP4, Matroska and AVI, and
// opened with the tools people check files with: ffprobe says nothing at
// warning level, mkvmerge reads every file without a warning or an error,
// GStreamer finds every plugin it needs and plays the file through, MediaInfo
// counts as many frames as there are video packets, and the date-and-time
// track is the subtitle track players show by default.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "MediaFiles.h"
#include "MedraConverter.h"
#include "RecorderConversion.h"

using namespace telvan::application::medra;
using namespace telvan::testing;
namespace fs = std::filesystem;

namespace {

struct Sample {
    const char* file;
    std::int32_t type;
};
const Sample kSamples[] = {{"sample.kel", INPUT_KEL}, {"sample.rvf", INPUT_RVF_DVR}, {"sample.vk", INPUT_VK_NVR}};

struct PlayerCase {
    Sample sample;
    ContainerKind container;
};
void PrintTo(const PlayerCase& c, std::ostream* os) { *os << c.sample.file << " to " << c.container.extension; }

std::vector<PlayerCase> AllCases() {
    std::vector<PlayerCase> cases;
    for (const Sample& s : kSamples) {
        for (const ContainerKind& k : kContainerKinds) cases.push_back({s, k});
    }
    return cases;
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

// Output of a command that must succeed.
std::string ToolOutput(const std::string& command) {
    std::string output;
    EXPECT_EQ(RunCommand(command, &output), 0) << command << "\n" << output;
    return output;
}

class SampleInPlayers : public ::testing::TestWithParam<PlayerCase> {
protected:
    fs::path Output() {
        const PlayerCase& c = GetParam();
        std::string name = std::string(c.sample.file) + "-" + c.container.extension;
        const Conversion out = ConvertWithLibrary(
            "players", name, (fs::path(TMC_SOURCE_DIR) / "samples" / c.sample.file).string(), c.sample.type,
            c.container.format, std::string("sample.") + c.container.extension);
        EXPECT_EQ(out.files.size(), 1u);
        return out.files.empty() ? fs::path() : out.files[0];
    }
};

TEST_P(SampleInPlayers, OpensCleanlyInEveryTool) {
    const fs::path file = Output();
    ASSERT_FALSE(file.empty());
    const PlayerCase& c = GetParam();

    // ffprobe: not a word at warning level (AVI's broken stream rate was one).
    EXPECT_EQ(ToolOutput("ffprobe -v warning -hide_banner " + Quoted(file) + " 2>&1"), "");

    // mkvmerge reads it without a warning or an error.
    const std::string mkvmerge = ToolOutput("mkvmerge -J " + Quoted(file));
    EXPECT_NE(mkvmerge.find("\"errors\": []"), std::string::npos) << mkvmerge;
    EXPECT_NE(mkvmerge.find("\"warnings\": []"), std::string::npos) << mkvmerge;

    // GStreamer has every plugin it needs, sees one stream of each kind, and
    // plays every stream through without an error.
    const std::string discovered = ToolOutput("gst-discoverer-1.0 " + Quoted(file) + " 2>&1");
    EXPECT_EQ(discovered.find("issing"), std::string::npos) << discovered;
    for (const char* kind : {"video #", "audio #", "subtitles #"}) {
        std::size_t count = 0;
        for (std::size_t at = 0; (at = discovered.find(kind, at)) != std::string::npos; ++at) ++count;
        EXPECT_EQ(count, 1u) << kind << "\n" << discovered;
    }
    const std::string played = ToolOutput("gst-launch-1.0 -q playbin uri=file://" + fs::absolute(file).string() +
                                   " video-sink='fakesink sync=false' audio-sink='fakesink sync=false' 2>&1");
    EXPECT_EQ(played.find("ERROR"), std::string::npos) << played;
    EXPECT_EQ(played.find("WARNING"), std::string::npos) << played;

    // MediaInfo counts the pictures there are (AVI once counted 400 for 100).
    const std::string packets = Trimmed(ToolOutput("ffprobe -v error -select_streams v -count_packets -show_entries "
                                            "stream=nb_read_packets -of csv=p=0 " + Quoted(file)));
    const std::string frames = Trimmed(ToolOutput("mediainfo '--Inform=Video;%FrameCount%' " + Quoted(file)));
    EXPECT_EQ(frames, packets);
    EXPECT_EQ(packets, "100");

    // The date and time are shown without being asked for.
    if (c.container.format == OUTPUT_AVI) {
        // AVI has no default flag: its subtitle stream is not disabled (the
        // strh flags), states a real rate, and each subtitle reads back at
        // the second it belongs to.
        std::ifstream in(file, std::ios::binary);
        std::vector<char> head(64 * 1024);
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        const std::string bytes(head.data(), static_cast<std::size_t>(in.gcount()));
        // The stream header's body begins with its type and handler.
        const std::size_t body = bytes.find("vidsDXSB");
        ASSERT_NE(body, std::string::npos);
        const auto le32 = [&bytes](std::size_t at) {
            std::uint32_t v = 0;
            for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(bytes[at + i]);
            return v;
        };
        EXPECT_EQ(le32(body + 8) & 1u, 0u) << "AVISF_DISABLED";
        EXPECT_NE(le32(body + 20), 0u) << "scale";
        EXPECT_NE(le32(body + 24), 0u) << "rate";
        EXPECT_EQ(Trimmed(ToolOutput("ffprobe -v error -select_streams s -show_entries packet=pts_time -of csv=p=0 " +
                              Quoted(file))),
                  "1.000000\n2.000000\n3.000000");
    } else {
        EXPECT_EQ(Trimmed(ToolOutput("ffprobe -v error -select_streams s -show_entries stream_disposition=default "
                              "-of csv=p=0 " + Quoted(file))),
                  "1");
        EXPECT_EQ(Trimmed(ToolOutput("mediainfo '--Inform=Text;%Default%' " + Quoted(file))), "Yes");
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleInPlayers, ::testing::ValuesIn(AllCases()), [](const auto& info) {
    std::string name = std::string(info.param.sample.file) + "_" + info.param.container.extension;
    for (char& ch : name) {
        if (ch == '.') ch = '_';
    }
    return name;
});

}  // namespace
