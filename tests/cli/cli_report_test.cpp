// --report: one integrity report per input beside its outputs, with -j 2 and
// --checksums together; it names the input with its SHA-256, every output the
// result line names, the final status, and counts that balance; an earlier
// report is never replaced, and odd names stay valid JSON.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "KelWriter.h"
#include "MediaFiles.h"
#include "ResultLines.h"
#include "TestEncoder.h"

using namespace telvan::testing;
namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 50;

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// A value of the report's outermost object, as the writer lays it out.
std::string TopLevel(const std::string& key, const std::string& value) {
    return "\n  " + Quoted(key) + ": " + value;
}

void WriteIntactKel(const std::string& path) {
    VideoSpec v;
    v.width = 160;
    v.height = 120;
    v.frames = kFrames;
    v.gop = 25;
    MakeKelRecording(v, nullptr, 1451703845).writer.WriteFile(path);
}

}  // namespace

TEST(CliReport, OnePerInputWithJobsAndChecksums) {
    const std::string out = FreshFolder("cli/report");
    const std::string intact = out + "/intact.kel";
    WriteIntactKel(intact);
    const std::string damaged = out + "/damaged.kel";
    WriteDamagedKel(damaged, 60);
    const std::string broken = out + "/broken.mp4";
    std::ofstream(broken) << "not media\n";
    const std::string folder = out + "/converted";
    const std::vector<std::string> inputs = {intact, MediaFile("h264_aac.mp4"), damaged, broken};
    const CliResult r =
        RunCli({"--report", "--checksums", "-j", "2", "-f", "mkv", "-o", folder, inputs[0], inputs[1], inputs[2],
                inputs[3]});
    EXPECT_EQ(r.status, 1) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), inputs.size()) << r.out;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string& line = lines[i];
        const std::string report = ReportOf(line);
        ASSERT_EQ(report, folder + "/" + fs::path(inputs[i]).filename().string() + ".report.json") << line;
        const std::string text = ReadText(report);
        // The input, with the digest its manifest gives it.
        const std::string manifest = ReadText(ManifestOf(line));
        ASSERT_GT(manifest.size(), 64u) << line;
        EXPECT_NE(text.find("\"sha256\": " + Quoted(manifest.substr(0, 64))), std::string::npos) << text;
        EXPECT_NE(text.find("\"path\": " + Quoted(inputs[i])), std::string::npos) << text;
        EXPECT_NE(text.find("\"size\": " + std::to_string(fs::file_size(inputs[i]))), std::string::npos) << text;
        // Every output the line names, and the line's status.
        for (const std::string& name : NamedOutputs(line)) {
            EXPECT_NE(text.find("\"path\": " + Quoted(folder + "/" + name)), std::string::npos) << name << "\n" << text;
        }
        EXPECT_NE(text.find(TopLevel("status", Quoted(line.substr(0, line.find(' '))))), std::string::npos) << text;
        EXPECT_NE(text.find(TopLevel("balanced", "true")), std::string::npos) << text;
        EXPECT_NE(text.find(TopLevel("range", "null")), std::string::npos) << text;
        EXPECT_EQ(text.back(), '\n');
    }
    // What the test put in: every frame of the intact recording in its one file.
    const std::string intactReport = ReadText(ReportOf(lines[0]));
    EXPECT_NE(intactReport.find("\"videoFrames\": " + std::to_string(kFrames)), std::string::npos) << intactReport;
    EXPECT_NE(intactReport.find("\"recorderKind\": \"kel\""), std::string::npos) << intactReport;
    // The damaged one: its lost record named with its reason.
    const std::string damagedReport = ReadText(ReportOf(lines[2]));
    EXPECT_NE(damagedReport.find("\"reason\": \"damaged\""), std::string::npos) << damagedReport;
    // The manifests are untouched by the reports beside them.
    for (const std::string& line : lines) {
        std::string check;
        EXPECT_EQ(VerifyManifest(ManifestOf(line), &check), 0) << check;
    }
}

TEST(CliReport, NeverReplacesAnEarlierReportAndKeepsOddNamesValid) {
    const std::string out = FreshFolder("cli/report-odd");
    const std::string name = "say \"hi\"\tcaf\xC3\xA9.mp4";
    const std::string input = out + "/" + name;
    fs::copy_file(MediaFile("h264_aac.mp4"), input);
    const std::string folder = out + "/converted";
    fs::create_directories(folder);
    const std::string earlier = folder + "/" + name + ".report.json";
    std::ofstream(earlier) << "an earlier report\n";
    const CliResult r = RunCli({"--report", "-f", "mkv", "-o", folder, input});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadText(earlier), "an earlier report\n");
    const std::string next = folder + "/" + name + ".2.report.json";
    ASSERT_TRUE(fs::exists(next)) << r.out;
    const std::string text = ReadText(next);
    EXPECT_NE(text.find("\"path\": \"" + out + "/say \\\"hi\\\"\\tcaf\xC3\xA9.mp4\""), std::string::npos) << text;
    EXPECT_EQ(text.find('\t'), std::string::npos) << "a raw tab in a JSON string";
    EXPECT_NE(text.find("\"sha256\": null"), std::string::npos) << "no --checksums, no digest";
    // A second run again leaves both and takes the next name.
    const CliResult again = RunCli({"--report", "-f", "mkv", "-o", folder, input});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(fs::exists(folder + "/" + name + ".3.report.json"));
    EXPECT_EQ(ReadText(next), text);
}

TEST(CliReport, NamesTheRangeAskedForAndCountsWhatItHolds) {
    const std::string out = FreshFolder("cli/report-range");
    const std::string input = out + "/intact.kel";
    WriteIntactKel(input);
    const std::string folder = out + "/converted";
    const CliResult r = RunCli({"--report", "--from", "+1", "-f", "mkv", "-o", folder, input});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string text = ReadText(folder + "/intact.kel.report.json");
    EXPECT_NE(text.find("\"from\": \"+1\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"to\": null"), std::string::npos) << text;
    EXPECT_NE(text.find(TopLevel("balanced", "true")), std::string::npos) << text;
    // The second of two GOPs: 25 of the 50 frames went out.
    EXPECT_NE(text.find("\"videoFrames\": " + std::to_string(kFrames / 2)), std::string::npos) << text;
}
