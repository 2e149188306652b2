// The recording's date inside each output file: players and file managers
// show it from the file's own metadata, without parsing our file name.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

namespace telvan::application::medra {

// Whether a file's recording time (the `recordTime` of its first timed
// sample) is a date. Samples of an input without a known date carry 0, and
// such a file gets an untimed name and no date.
bool IsKnownRecordingTime(std::int64_t recordTime);

// The time as the MP4 and Matroska muxers read `creation_time`: ISO 8601 in
// UTC with microseconds, "2016-01-02T03:04:05.000000Z". Like the file name,
// the time is the low 32 bits of `recordTime` as signed seconds since
// 1970-01-01, shown as the recorder's clock gave it.
std::string CreationTimeText(std::int64_t recordTime);

// The time as the AVI creation date (INFO "ICRD", the muxer's "date" key):
// year-month-day first, as that chunk asks, then the time of day with no
// zone, as the file name and the date-and-time track show it:
// "2016-01-02T03:04:05".
std::string AviDateText(std::int64_t recordTime);

// Sets the tag the container's muxer writes as the file's creation date, to be
// called before the header is written. Does nothing for an unknown time.
void SetRecordingDate(AVFormatContext* context, std::int64_t recordTime);

}  // namespace telvan::application::medra
