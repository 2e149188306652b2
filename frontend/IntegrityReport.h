// The integrity report a front end writes for one input: the library's record
// of the conversion (ConversionReport, on the event that ends it) as a JSON
// document beside the outputs, "<input name>.report.json". The command-line
// program and the desktop program write the same document.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "MedraConverter.h"

namespace telvan::frontend {

struct ReportRequest {
    // The library's record; null when the conversion ended without one (it
    // was interrupted): the report then says so and gives no counts.
    std::shared_ptr<const telvan::application::medra::ConversionReport> record;
    std::string inputPath;   // as configured (used when there is no record)
    std::int32_t inputType = 0;
    std::string sha256;      // hex digest of the input; empty: not computed
    // The time range asked for, as the user typed it; both empty: the whole
    // recording (the report says null).
    std::string rangeFrom;
    std::string rangeTo;
    std::string status;      // the front end's final status ("Complete", "READ_FAILED", ...)
    std::string message;     // why, for a failure; may be empty
};

// The recorder kind an input type names in reports ("kel", "rvf-dvr", ...).
std::string RecorderKindName(std::int32_t inputType);
// Seconds since 1970 of the recorder's wall clock as "2016-01-02T03:04:05"
// (no zone: the recorder's own clock).
std::string RecordingTimeText(std::int64_t seconds);
// Whether every channel's counts balance: read == written + dropped + passedOver.
bool CountsBalance(const telvan::application::medra::ConversionReport& record);

// The JSON document.
std::string ReportJson(const ReportRequest& request);

// Writes `text` as `folder`/`stem`.`extension`, never replacing a file there:
// when the name is taken, "stem.2.extension", "stem.3.extension", ... The
// folder is made when missing. Returns the path written (UTF-8), or an empty
// string with `error`.
std::string WriteNewFile(const std::string& folder, const std::string& stem, const std::string& extension,
                         const std::string& text, std::string& error);

// Writes the report of `request` beside the outputs in `folder`, named after
// the input: "<input name>.report.json". As WriteNewFile.
std::string WriteReport(const std::string& folder, const ReportRequest& request, std::string& error);

}  // namespace telvan::frontend
