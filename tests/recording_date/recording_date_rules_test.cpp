// The recording date as each container's muxer takes it: the texts, the
// times that are no date, and the tag set on a format context.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/parseutils.h>
}

#include "RecordingDate.h"

using namespace telvan::application::medra;

namespace {

struct TextCase {
    const char* name;
    std::int64_t recordTime;
    const char* creationTime;
    const char* aviDate;
};

// As the file name shows the time: the low 32 bits as signed seconds.
const TextCase kTexts[] = {
    {"ordinary", 1451703845, "2016-01-02T03:04:05.000000Z", "2016-01-02T03:04:05"},
    {"one_second", 1, "1970-01-01T00:00:01.000000Z", "1970-01-01T00:00:01"},
    {"high_bits_dropped", 1451703845 + (std::int64_t{1} << 32), "2016-01-02T03:04:05.000000Z",
     "2016-01-02T03:04:05"},
    {"before_1970", -1, "1969-12-31T23:59:59.000000Z", "1969-12-31T23:59:59"},
    {"last_32_bit_second", 0x7FFFFFFF, "2038-01-19T03:14:07.000000Z", "2038-01-19T03:14:07"},
    {"sign_bit", 0x80000000LL, "1901-12-13T20:45:52.000000Z", "1901-12-13T20:45:52"},
    {"leap_day", 1709164800 + 86399, "2024-02-29T23:59:59.000000Z", "2024-02-29T23:59:59"},
};

class RecordingDateText : public ::testing::TestWithParam<TextCase> {};

}  // namespace

TEST_P(RecordingDateText, MatchesTheFileNamesClock) {
    const TextCase& c = GetParam();
    EXPECT_EQ(CreationTimeText(c.recordTime), c.creationTime);
    EXPECT_EQ(AviDateText(c.recordTime), c.aviDate);
    EXPECT_TRUE(IsKnownRecordingTime(c.recordTime));
    // The muxers parse creation_time with av_parse_time: the same instant
    // comes back, whatever the converting machine's time zone.
    std::int64_t micros = 0;
    ASSERT_EQ(av_parse_time(&micros, c.creationTime, 0), 0);
    EXPECT_EQ(micros, static_cast<std::int64_t>(static_cast<std::int32_t>(c.recordTime & 0xFFFFFFFF)) * 1000000);
}

INSTANTIATE_TEST_SUITE_P(RecordingDate, RecordingDateText, ::testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecordingDateKnown, ZeroIsNoDate) { EXPECT_FALSE(IsKnownRecordingTime(0)); }

// Each muxer gets the key it writes as the creation date; an unknown time
// sets none.
TEST(RecordingDateTag, SetsTheKeyOfEachMuxer) {
    const struct {
        const char* format;
        const char* key;
        const char* otherKey;
        const char* value;
    } cases[] = {
        {"mp4", "creation_time", "date", "2016-01-02T03:04:05.000000Z"},
        {"matroska", "creation_time", "date", "2016-01-02T03:04:05.000000Z"},
        {"avi", "date", "creation_time", "2016-01-02T03:04:05"},
    };
    for (const auto& c : cases) {
        for (const std::int64_t time : {std::int64_t{1451703845}, std::int64_t{0}}) {
            AVFormatContext* context = nullptr;
            ASSERT_GE(avformat_alloc_output_context2(&context, nullptr, c.format, "x"), 0) << c.format;
            SetRecordingDate(context, time);
            const AVDictionaryEntry* entry = av_dict_get(context->metadata, c.key, nullptr, 0);
            if (time != 0) {
                ASSERT_NE(entry, nullptr) << c.format;
                EXPECT_STREQ(entry->value, c.value) << c.format;
            } else {
                EXPECT_EQ(entry, nullptr) << c.format;
            }
            EXPECT_EQ(av_dict_get(context->metadata, c.otherKey, nullptr, 0), nullptr) << c.format;
            avformat_free_context(context);
        }
    }
    SetRecordingDate(nullptr, 1451703845);  // no context: nothing to do
}
