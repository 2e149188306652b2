// One damaged record header costs that record at most: a Kel recording with
// one header zeroed, its length overwritten, shortened by one, or 16 bytes of
// it gone, at the start, in the middle or at the end of the media area. Every
// intact record still reaches the sink byte for byte, and the reading ends
// with a read failure that says where how many bytes were skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "KelTestFiles.h"
#include "KelWriter.h"

using namespace telvan::testing;
using namespace telvan::media;

namespace {

constexpr std::int64_t kRecordTime = 1451703845;  // 2016-01-02 03:04:05

enum class Damage { Zeroed, HugeLength, OneShort, BytesGone };
enum class Where { First, Middle, Last };

struct KelDamageCase {
    Damage damage;
    Where where;
};

std::string Name(const KelDamageCase& c) {
    static const char* damages[] = {"zeroed", "huge_length", "one_short", "bytes_gone"};
    static const char* wheres[] = {"first", "middle", "last"};
    return std::string(damages[static_cast<int>(c.damage)]) + "_" + wheres[static_cast<int>(c.where)];
}

// Twenty records, video and audio by turns; the payloads are mostly zeros,
// as compressed frames of a still picture are, so that they hold bytes that
// look like a stream id now and then.
KelWriter Recording() {
    KelWriter w;
    for (int i = 0; i < 20; ++i) {
        std::vector<std::uint8_t> payload(400 + 29 * i, 0);
        for (std::size_t b = 0; b < payload.size(); b += 7) payload[b] = static_cast<std::uint8_t>(0xC0 + b % 48);
        if (i % 2 == 0) {
            w.AddVideo(3, i % 10 == 0 ? 1 : 2, 320, 240, kRecordTime + i / 2, i * 20, payload);
        } else {
            w.AddAudio(1, 1, 8, 8, kRecordTime + i / 2, i * 20, payload);
        }
    }
    return w;
}

std::size_t Offset(const KelWriter& w, std::size_t record) {
    std::size_t at = 0;
    for (std::size_t k = 0; k < record; ++k) at += 53 + w.Records()[k].payload.size();
    return at;
}

std::string Grouped(std::uint64_t value) {
    std::string s = std::to_string(value);
    for (std::size_t at = s.size(); at > 3; at -= 3) s.insert(at - 3, ",");
    return s;
}

}  // namespace

class KelDamagedHeader : public ::testing::TestWithParam<KelDamageCase> {};

TEST_P(KelDamagedHeader, CostsThatRecordAtMost) {
    const auto& c = GetParam();
    KelWriter w = Recording();
    const std::size_t damaged = c.where == Where::First ? 0 : c.where == Where::Middle ? 11 : 19;
    const std::size_t at = Offset(w, damaged);
    const std::size_t payload = w.Records()[damaged].payload.size();

    // What must come out, and the failure's skipped stretch.
    std::vector<std::vector<std::uint8_t>> want;
    for (std::size_t i = 0; i < w.Records().size(); ++i) {
        if (i != damaged) {
            want.push_back(w.Records()[i].payload);
        } else if (c.damage == Damage::OneShort) {
            // Believed: no whole record starts inside what it names. The
            // byte it leaves is the one skipped before the next header.
            want.push_back(std::vector<std::uint8_t>(w.Records()[i].payload.begin(),
                                                     w.Records()[i].payload.end() - 1));
        }
    }
    std::uint64_t skipped = 53 + payload;
    std::uint64_t skippedAt = at;
    std::string cause;
    auto bytes = w.Build();
    switch (c.damage) {
        case Damage::Zeroed:
            std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at + 16), std::uint8_t{0});
            cause = "unknown stream id 0x00";
            break;
        case Damage::HugeLength:
            bytes[at + 49] = 0x7F;
            bytes[at + 50] = 0xFF;
            bytes[at + 51] = 0xFF;
            bytes[at + 52] = 0x7F;
            cause = "payload size 2147483519 is beyond the largest a record may carry";
            break;
        case Damage::OneShort:
            bytes[at + 52] = static_cast<std::uint8_t>(bytes[at + 52] - 1);
            skipped = 1;
            skippedAt = at + 53 + payload - 1;
            // The byte left over reads as the start of the next header.
            cause = c.where == Where::Last ? "the media area ends inside a record header" : "unknown stream id 0x00";
            break;
        case Damage::BytesGone:
            // 16 bytes of the header's middle: its length is read from its
            // own later fields and payload.
            bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at + 20),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + 36));
            skipped -= 16;
            break;
    }
    ASSERT_NE(bytes[at + 52], 0xFF) << "the shortened size borrowed";
    const auto path = KelTempPath(Name(c) + ".kel");
    if (c.damage == Damage::BytesGone) {
        // The locator still says where the media area ends: 16 bytes earlier.
        KelWriter shorter = w;
        shorter.locatorB = static_cast<std::int64_t>(w.MediaSize()) - 16;
        auto trailer = shorter.BuildTrailer(w.MediaSize() - 16);
        bytes.resize(w.MediaSize() - 16);
        bytes.insert(bytes.end(), trailer.begin(), trailer.end());
    }
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    KelJob job;
    job.Run(path);
    ASSERT_TRUE(job.WaitForEvent(EVENT_READ_FAILED)) << "the damage must be told";
    const auto samples = job.Sink().Samples();
    ASSERT_EQ(samples.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_TRUE(samples[i].payload == want[i]) << "payload of sample " << i;
    }
    const auto failure = job.EventsOf(EVENT_READ_FAILED).front();
    if (c.damage == Damage::BytesGone) {
        // Where the length leads depends on the bytes moved into it.
        EXPECT_EQ(failure.message.rfind("Damaged Kel record at byte " + Grouped(at) + " (", 0), 0u)
            << failure.message;
        EXPECT_NE(failure.message.find(Grouped(skipped) + " bytes skipped; " + std::to_string(want.size()) +
                                       " records converted"),
                  std::string::npos)
            << failure.message;
    } else {
        EXPECT_EQ(failure.message, "Damaged Kel record at byte " + Grouped(skippedAt) + " (" + cause + "): " +
                                       Grouped(skipped) + (skipped == 1 ? " byte" : " bytes") + " skipped; " +
                                       std::to_string(want.size()) + " records converted");
    }
    EXPECT_EQ(job.Sink().EndOfStreamCount(), 0);
    std::filesystem::remove(path);
}

std::vector<KelDamageCase> AllKelDamageCases() {
    std::vector<KelDamageCase> cases;
    for (const auto damage : {Damage::Zeroed, Damage::HugeLength, Damage::OneShort, Damage::BytesGone})
        for (const auto where : {Where::First, Where::Middle, Where::Last}) cases.push_back({damage, where});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Kel, KelDamagedHeader, ::testing::ValuesIn(AllKelDamageCases()),
                         [](const auto& info) { return Name(info.param); });
