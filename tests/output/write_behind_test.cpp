// The write-behind under an output file's muxer: whatever the muxer writes,
// seeks and patches reaches the file at the positions it meant, with every
// write in flight settled before anyone reads the file, and a failed write
// reaches the muxer and the closing instead of vanishing on the other thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
}

#include "OutputTestUtil.h"
#include "WriteBehindFile.h"

using namespace telvan::application::medra;
using namespace telvan::testing;

namespace {

constexpr std::size_t kBuffer = WriteBehindFile::kBufferBytes;

// One step of a muxer: write `size` bytes (a pattern of `seed`) at the
// current position, or seek to `to`.
struct Step {
    enum Kind { Write, Seek } kind;
    std::int64_t value;  // bytes to write, or the position to seek to
    std::uint8_t seed = 0;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 11));
    return bytes;
}

std::vector<std::uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a direct write of the same steps leaves in a file.
std::vector<std::uint8_t> Model(const std::vector<Step>& steps) {
    std::vector<std::uint8_t> file;
    std::size_t at = 0;
    for (const Step& step : steps) {
        if (step.kind == Step::Seek) {
            at = static_cast<std::size_t>(step.value);
            continue;
        }
        const auto bytes = Pattern(static_cast<std::size_t>(step.value), step.seed);
        if (file.size() < at + bytes.size()) file.resize(at + bytes.size(), 0);
        std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
        at += bytes.size();
    }
    return file;
}

const Case kCases[] = {
    {"small writes within one buffer", {{Step::Write, 10, 1}, {Step::Write, 300, 2}, {Step::Write, 1, 3}}},
    {"many buffers, more than wait at once",
     {{Step::Write, static_cast<std::int64_t>(kBuffer * (WriteBehindFile::kBlocksInFlight * 3) + 123), 4}}},
    {"a header patched after the data",
     {{Step::Write, 64, 5}, {Step::Write, static_cast<std::int64_t>(3 * kBuffer), 6}, {Step::Seek, 8},
      {Step::Write, 8, 7}, {Step::Seek, static_cast<std::int64_t>(3 * kBuffer + 64)}, {Step::Write, 100, 8}}},
    {"a patch inside the buffer not yet handed over",
     {{Step::Write, 1000, 9}, {Step::Seek, 10}, {Step::Write, 4, 10}, {Step::Seek, 1000}, {Step::Write, 10, 11}}},
    {"a seek past the end leaves zeros",
     {{Step::Write, 10, 12}, {Step::Seek, static_cast<std::int64_t>(2 * kBuffer + 5)}, {Step::Write, 10, 13}}},
    {"an index written over a whole earlier stretch",
     {{Step::Write, static_cast<std::int64_t>(2 * kBuffer), 14}, {Step::Seek, 100},
      {Step::Write, static_cast<std::int64_t>(kBuffer + 17), 15}}},
};

// Where the file starts to be written behind: at once, in the middle of the
// steps (the patches of the start then go through the queue), never.
const std::uint64_t kBehindFromCases[] = {0, kBuffer + 100, WriteBehindFile::kBehindFrom};

class WriteBehind : public ::testing::TestWithParam<std::tuple<Case, std::uint64_t>> {};

TEST_P(WriteBehind, LeavesTheBytesADirectWriteLeaves) {
    const Case& c = std::get<0>(GetParam());
    const std::string path = FreshDirectory("write-behind") + "/out.bin";
    std::string error;
    auto file = WriteBehindFile::Open(path, error, std::get<1>(GetParam()));
    ASSERT_NE(file, nullptr) << error;
    AVIOContext* pb = file->Context();
    for (const Step& step : c.steps) {
        if (step.kind == Step::Seek) {
            ASSERT_EQ(avio_seek(pb, step.value, SEEK_SET), step.value);
        } else {
            const auto bytes = Pattern(static_cast<std::size_t>(step.value), step.seed);
            avio_write(pb, bytes.data(), static_cast<int>(bytes.size()));
        }
    }
    const std::vector<std::uint8_t> expected = Model(c.steps);
    // Settled, the file can be read while the context stays open; its size
    // counts what was handed over, as a file's size counts what was written.
    ASSERT_EQ(file->Settle(), 0);
    EXPECT_EQ(avio_size(pb), static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(ReadAll(path), expected);
    ASSERT_EQ(file->Close(), 0);
    EXPECT_EQ(ReadAll(path), expected);
    EXPECT_EQ(file->Close(), 0);  // a second closing changes nothing
}

INSTANTIATE_TEST_SUITE_P(Steps, WriteBehind,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::ValuesIn(kBehindFromCases)),
                         [](const ::testing::TestParamInfo<std::tuple<Case, std::uint64_t>>& info) {
                             std::string name = std::get<0>(info.param).name;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name + "_behind_from_" + std::to_string(std::get<1>(info.param));
                         });

class WriteBehindFailure : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(WriteBehindFailure, ReachesTheMuxerAndTheClosing) {
    // Every write to this device fails as a full disk does.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    std::string error;
    auto file = WriteBehindFile::Open("/dev/full", error, GetParam());
    ASSERT_NE(file, nullptr) << error;
    AVIOContext* pb = file->Context();
    const auto bytes = Pattern(kBuffer, 1);
    // The failure of one block shows at a later write, never later than the
    // blocks that may wait plus one: the muxer stops within bounded memory.
    std::size_t writes = 0;
    while (pb->error == 0 && writes < WriteBehindFile::kBlocksInFlight + 8) {
        avio_write(pb, bytes.data(), static_cast<int>(bytes.size()));
        avio_flush(pb);
        ++writes;
    }
    EXPECT_EQ(pb->error, AVERROR(ENOSPC));
    EXPECT_EQ(file->Settle(), AVERROR(ENOSPC));
    EXPECT_EQ(file->Close(), AVERROR(ENOSPC));
}

INSTANTIATE_TEST_SUITE_P(WrittenAtOnceOrBehind, WriteBehindFailure, ::testing::Values(0, WriteBehindFile::kBehindFrom));

TEST(WriteBehindOpen, AFolderThatIsMissingIsReportedAtOnce) {
    std::string error;
    auto file = WriteBehindFile::Open(FreshDirectory("write-behind-missing") + "/no/such/folder/out.bin", error);
    EXPECT_EQ(file, nullptr);
    EXPECT_FALSE(error.empty());
}

}  // namespace
