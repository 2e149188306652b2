/*
 * Checks how a row of the converter's file list becomes reader and writer settings. InputTypeFor
 * picks the input type from an extension and a kind, and OutputFormatFor picks the output
 * container. KindColumnFor gives the kind shown for a file, and IsListedOnDesktop decides from
 * that column whether the desktop lists the file. MakeRowConfig joins these with JoinPath to fill
 * an InputConfig and an OutputConfig. Each check runs under one of three MatchRules values; the
 * table tests vary only the first flag, which turns case-insensitive matching on, and leave the
 * second false.
 */
#include <gtest/gtest.h>

#include "RowConfig.h"

using namespace telvan::frontend;
using namespace telvan::application::medra;

namespace {

// Value-initialised rules match case exactly: in the kind-column table, "A.RVF" keeps its
// extension "RVF" as its column and is not listed.
const MatchRules kExactCase{};
const MatchRules kDesktop = kDesktopRules;
// Both flags set. Unlike kDesktop, these rules let MakeRowConfig accept a name with no dot and
// read it generically, as the two NameWithoutDot tests show.
const MatchRules kCommandLine{true, true};
// The separator JoinPath puts between a folder and a name: the system's own.
#if defined(_WIN32)
const std::string kSeparator = "\\";
#else
const std::string kSeparator = "/";
#endif

// One row of the input-type table; ignoreCase becomes the first MatchRules flag, and expected is
// the INPUT_ constant InputTypeFor must return.
struct InputTypeCase {
    const char* extension;
    const char* kind;
    bool ignoreCase;
    std::int32_t expected;
};

class InputTypeTable : public ::testing::TestWithParam<InputTypeCase> {};

// The extension rules are substring tests run before the kind is consulted. For example, "rvfkel"
// with kind "rvf-nvr" gives INPUT_KEL, because the kel rule comes before the rvf one.
TEST_P(InputTypeTable, FirstMatchingRuleDecides) {
    const auto& c = GetParam();
    EXPECT_EQ(InputTypeFor(c.extension, c.kind, MatchRules{c.ignoreCase, false}), c.expected)
        << c.extension << " / " << c.kind;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, InputTypeTable,
    ::testing::Values(
        InputTypeCase{"mp4", "mp4", false, INPUT_MP4}, InputTypeCase{"avi", "avi", false, INPUT_AVI},
        InputTypeCase{"mkv", "mkv", false, INPUT_MKV}, InputTypeCase{"kel", "kel", false, INPUT_KEL},
        InputTypeCase{"rvf", "rvf-nvr", false, INPUT_RVF_NVR},
        InputTypeCase{"rvf", "rvf-dvr", false, INPUT_RVF_DVR},
        InputTypeCase{"vk", "vk-nvr", false, INPUT_VK_NVR},
        InputTypeCase{"vk", "vk-dvr", false, INPUT_VK_DVR},
        // "auto": the library recognises the kind; only for Rvf and vk files.
        InputTypeCase{"rvf", "auto", false, INPUT_RVF_VK_AUTO},
        InputTypeCase{"VK", "AUTO", true, INPUT_RVF_VK_AUTO},
        InputTypeCase{"kel", "auto", false, INPUT_KEL}, InputTypeCase{"mov", "auto", false, INPUT_MP4},
        // A kind that does not fit the extension falls through to the generic reader.
        InputTypeCase{"rvf", "vk-dvr", false, INPUT_MP4}, InputTypeCase{"vk", "rvf-nvr", false, INPUT_MP4},
        // The extension rules come first, whatever the kind column says.
        InputTypeCase{"mp4", "rvf-nvr", false, INPUT_MP4}, InputTypeCase{"kel", "vk-nvr", false, INPUT_KEL},
        // Substring tests, in table order: avi is tested before mkv, kel before rvf.
        InputTypeCase{"mkvavi", "", false, INPUT_AVI}, InputTypeCase{"rvfkel", "rvf-nvr", false, INPUT_KEL},
        InputTypeCase{"xmp4x", "", false, INPUT_MP4},
        InputTypeCase{"mov", "mov", false, INPUT_MP4}, InputTypeCase{"", "", false, INPUT_MP4},
        // Case: the exact-case rules miss upper-case names; both programs ignore case.
        InputTypeCase{"KEL", "KEL", false, INPUT_MP4}, InputTypeCase{"KEL", "KEL", true, INPUT_KEL},
        InputTypeCase{"Rvf", "RVF-NVR", true, INPUT_RVF_NVR},
        InputTypeCase{"AVI", "AVI", true, INPUT_AVI}));

// One row of the output-format table; anything unrecognised, including the empty string, must come
// back as OUTPUT_MP4.
struct OutputFormatCase {
    const char* extension;
    bool ignoreCase;
    std::int32_t expected;
};

class OutputFormatTable : public ::testing::TestWithParam<OutputFormatCase> {};

// "kel" maps to OUTPUT_NONE. "avimp4" gives MP4, so the mp4 test runs before the avi test.
// Upper-case "MKV" only reaches OUTPUT_MKV when case is ignored.
TEST_P(OutputFormatTable, FromTheOutputExtension) {
    const auto& c = GetParam();
    EXPECT_EQ(OutputFormatFor(c.extension, MatchRules{c.ignoreCase, false}), c.expected) << c.extension;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, OutputFormatTable,
    ::testing::Values(OutputFormatCase{"mp4", false, OUTPUT_MP4}, OutputFormatCase{"avi", false, OUTPUT_AVI},
                      OutputFormatCase{"mkv", false, OUTPUT_MKV}, OutputFormatCase{"kel", false, OUTPUT_NONE},
                      OutputFormatCase{"mov", false, OUTPUT_MP4}, OutputFormatCase{"", false, OUTPUT_MP4},
                      OutputFormatCase{"avimp4", false, OUTPUT_MP4}, OutputFormatCase{"MKV", false, OUTPUT_MP4},
                      OutputFormatCase{"MKV", true, OUTPUT_MKV}));

// rules points at one of the three shared MatchRules constants. listedOnDesktop is checked against
// the column KindColumnFor returned, so each row tests both functions together.
struct KindColumnCase {
    const char* fileName;
    const char* currentKind;
    const MatchRules* rules;
    const char* expectedColumn;
    bool listedOnDesktop;
};

class KindColumnTable : public ::testing::TestWithParam<KindColumnCase> {};

// For rvf and vk files the column keeps the current kind, even a kind of the other recorder, such
// as "vk-dvr" for "a.rvf". Any other file gets its own extension, case kept, so "clip.auto" shows
// "auto" and "noextension" shows "". Only rvf, vk and kel files are listed, matched by case under
// the desktop and command-line rules.
TEST_P(KindColumnTable, RecorderKindForRvfAndVkElseTheExtension) {
    const auto& c = GetParam();
    const std::string column = KindColumnFor(c.fileName, c.currentKind, *c.rules);
    EXPECT_EQ(column, c.expectedColumn) << c.fileName;
    EXPECT_EQ(IsListedOnDesktop(c.fileName, column, *c.rules), c.listedOnDesktop) << c.fileName;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, KindColumnTable,
    ::testing::Values(KindColumnCase{"a.rvf", "rvf-nvr", &kDesktop, "rvf-nvr", true},
                      KindColumnCase{"a.rvf", "auto", &kDesktop, "auto", true},
                      KindColumnCase{"b.VK", "auto", &kDesktop, "auto", true},
                      KindColumnCase{"a.kel", "auto", &kDesktop, "kel", true},
                      KindColumnCase{"clip.mp4", "auto", &kDesktop, "mp4", false},
                      KindColumnCase{"clip.auto", "auto", &kDesktop, "auto", false},
                      KindColumnCase{"clip.auto", "rvf-dvr", &kDesktop, "auto", false},
                      KindColumnCase{"a.rvf", "vk-dvr", &kDesktop, "vk-dvr", true},
                      KindColumnCase{"a.vk", "rvf-dvr", &kDesktop, "rvf-dvr", true},
                      KindColumnCase{"a.kel", "vk-nvr", &kDesktop, "kel", true},
                      KindColumnCase{"A.RVF", "rvf-dvr", &kExactCase, "RVF", false},
                      KindColumnCase{"A.RVF", "rvf-dvr", &kDesktop, "rvf-dvr", true},
                      KindColumnCase{"back.Vk", "vk-nvr", &kDesktop, "vk-nvr", true},
                      KindColumnCase{"FRONT.KEL", "rvf-dvr", &kDesktop, "KEL", true},
                      KindColumnCase{"CLIP.MP4", "rvf-dvr", &kDesktop, "MP4", false},
                      KindColumnCase{"clip.mp4", "rvf-dvr", &kDesktop, "mp4", false},
                      KindColumnCase{"noextension", "rvf-dvr", &kDesktop, "", false},
                      KindColumnCase{"A.RVF", "rvf-nvr", &kCommandLine, "rvf-nvr", true},
                      KindColumnCase{"FRONT.KEL", "rvf-dvr", &kCommandLine, "KEL", true}));

// Row fields in order: file name, kind column, output extension, input folder, output folder.
TEST(RowConfig, RvfRowAfterTheKindChanged) {
    // Added while the kind was "vk-dvr": the row keeps that kind and reads generically.
    Row row{"a.rvf", KindColumnFor("a.rvf", "vk-dvr"), "mkv", "/in", "/out"};
    InputConfig input;
    OutputConfig output;
    ASSERT_TRUE(MakeRowConfig(row, input, output));
    EXPECT_EQ(input.inputType, INPUT_MP4);
    EXPECT_EQ(input.filePath, JoinPath("/in", "a.rvf"));
    EXPECT_EQ(output.fileName, "a.mkv");
    EXPECT_EQ(output.outputFormat, OUTPUT_MKV);
}

// Only the last extension is replaced, so "a.b.rvf" becomes "a.b.mkv", while the input path keeps
// the full name.
TEST(RowConfig, NameWithSeveralDotsUsesTheLastOne) {
    Row row{"a.b.rvf", "rvf-nvr", "mkv", "/recordings", "/converted"};
    InputConfig input;
    OutputConfig output;
    // Set beforehand so that the later check proves MakeRowConfig clears it.
    output.subtitleEnable = true;
    ASSERT_TRUE(MakeRowConfig(row, input, output));
    EXPECT_EQ(input.filePath, "/recordings" + kSeparator + "a.b.rvf");
    EXPECT_EQ(input.inputType, INPUT_RVF_NVR);
    EXPECT_EQ(output.outputPath, "/converted");
    EXPECT_EQ(output.fileName, "a.b.mkv");
    EXPECT_EQ(output.outputFormat, OUTPUT_MKV);
    EXPECT_FALSE(output.subtitleEnable);
}

TEST(RowConfig, NameWithoutDotStaysUnconfiguredOnTheDesktop) {
    Row row{"recording", "", "avi", "/in", "/out"};
    // Preset values that a successful call would overwrite; the checks below show a refused row
    // leaves both configs as they were.
    InputConfig input{"untouched", 7};
    OutputConfig output{true, "keep", "keep.mkv", OUTPUT_MKV};
    EXPECT_FALSE(MakeRowConfig(row, input, output, kDesktop));
    EXPECT_EQ(input.filePath, "untouched");
    EXPECT_EQ(input.inputType, 7);
    EXPECT_EQ(output.fileName, "keep.mkv");
    EXPECT_EQ(output.outputFormat, OUTPUT_MKV);
}

TEST(RowConfig, NameWithoutDotReadsGenericallyOnTheCommandLine) {
    Row row{"recording", "", "avi", "/in", "/out"};
    InputConfig input;
    OutputConfig output;
    ASSERT_TRUE(MakeRowConfig(row, input, output, kCommandLine));
    EXPECT_EQ(input.filePath, "/in" + kSeparator + "recording");
    EXPECT_EQ(input.inputType, INPUT_MP4);
    EXPECT_EQ(output.fileName, "recording.avi");
    EXPECT_EQ(output.outputFormat, OUTPUT_AVI);
}

TEST(RowConfig, UpperCaseKelOnTheCommandLine) {
    // KindColumnFor returns "KEL", the extension as written. The case-insensitive rules then map
    // it to INPUT_KEL. The output goes back into the input folder as "FRONT.mp4".
    Row row{"FRONT.KEL", KindColumnFor("FRONT.KEL", "rvf-dvr", kCommandLine), "mp4", "/in", "/in"};
    InputConfig input;
    OutputConfig output;
    ASSERT_TRUE(MakeRowConfig(row, input, output, kCommandLine));
    EXPECT_EQ(input.inputType, INPUT_KEL);
    EXPECT_EQ(output.fileName, "FRONT.mp4");
    EXPECT_EQ(output.outputFormat, OUTPUT_MP4);
}

TEST(RowConfig, JoinPathAddsOneSeparator) {
    EXPECT_EQ(JoinPath("/in", "a.kel"), "/in" + kSeparator + "a.kel");
    // A folder that already ends in a separator gets none added, and an empty folder yields the
    // bare name.
    EXPECT_EQ(JoinPath("/in/", "a.kel"), "/in/a.kel");
    EXPECT_EQ(JoinPath("", "a.kel"), "a.kel");
#if defined(_WIN32)
    // On Windows, a trailing backslash counts as the separator just as "/" does.
    EXPECT_EQ(JoinPath("D:\\in\\", "a.kel"), "D:\\in\\a.kel");
    EXPECT_EQ(JoinPath("D:\\in", "a.kel"), "D:\\in\\a.kel");
#endif
}

}  // namespace
