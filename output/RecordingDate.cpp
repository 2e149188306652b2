#include "RecordingDate.h"

#include <chrono>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/dict.h>
}

namespace telvan::application::medra {

namespace {

// "YYYY-MM-DDTHH:MM:SS" of the low 32 bits of the time, as signed seconds.
std::string IsoDateTime(std::int64_t recordTime) {
    using namespace std::chrono;
    const sys_seconds t{seconds{static_cast<std::int32_t>(static_cast<std::uint32_t>(recordTime & 0xFFFFFFFF))}};
    const sys_days day = floor<days>(t);
    const year_month_day date{day};
    const hh_mm_ss<seconds> time{t - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

}  // namespace

bool IsKnownRecordingTime(std::int64_t recordTime) { return recordTime != 0; }

std::string CreationTimeText(std::int64_t recordTime) { return IsoDateTime(recordTime) + ".000000Z"; }

std::string AviDateText(std::int64_t recordTime) { return IsoDateTime(recordTime); }

void SetRecordingDate(AVFormatContext* context, std::int64_t recordTime) {
    if (context == nullptr || context->oformat == nullptr || !IsKnownRecordingTime(recordTime)) {
        return;
    }
    // The AVI muxer writes "date" as ICRD and has no place for
    // creation_time; MP4 (mvhd) and Matroska (DateUTC) take creation_time.
    if (std::strcmp(context->oformat->name, "avi") == 0) {
        av_dict_set(&context->metadata, "date", AviDateText(recordTime).c_str(), 0);
    } else {
        av_dict_set(&context->metadata, "creation_time", CreationTimeText(recordTime).c_str(), 0);
    }
}

}  // namespace telvan::application::medra
