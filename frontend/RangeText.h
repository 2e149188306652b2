// How a front end reads the time range a user types: the ends of
// OutputConfig::rangeFrom and rangeTo, each a date and time of the recorder's
// clock (2016-01-02T03:04:05), a time of day (03:04:05 or 03:04) or an offset
// from the recording's start (+10:00: ten minutes; +90, +1:30:00). The
// command line and the desktop program share it, and with it their messages.
#pragma once

#include <string>
#include <string_view>

#include "MedraConverter.h"

namespace telvan::frontend {

using telvan::application::medra::RangeBound;

// The three forms, for a message or a hint.
inline constexpr const char* kRangeForms =
    "a date and time (2016-01-02T03:04:05), a time of day (03:04:05) or an offset from the "
    "recording's start (+10:00)";

// Reads one end; empty text (or only spaces) is an unset end. False, with
// `why` saying what is wrong with the text, when it is none of the forms.
bool ParseRangeBound(std::string_view text, RangeBound& bound, std::string& why);

// Reads both ends and checks that the end comes after the start where both
// are of a kind that can be compared before the recording is read (two dates,
// or two offsets; two times of day may cross midnight). `error` names the
// end at fault with the words given for it ("--from", "Only from").
bool ParseRange(std::string_view from, std::string_view to, RangeBound& fromBound, RangeBound& toBound,
                std::string& error, std::string_view fromName = "from", std::string_view toName = "to");

}  // namespace telvan::frontend
