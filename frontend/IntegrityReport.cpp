/*
 * Builds the JSON integrity report for one converted input and writes it to a file that never
 * replaces an existing one. ReportJson drives a single JsonWriter through WriteInput, then either
 * WriteRecord when the request carries the library's ConversionReport or a set of null keys when
 * it does not, and then appends the range, status and message. WriteReport names the file after
 * the input's file name and passes the text to WriteNewFile, which tries numbered names until an
 * exclusive create succeeds. The helpers turn the record's numeric codes into words, and its zero
 * times and negative positions into null.
 */
#include "IntegrityReport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <system_error>

#include "Clock.h"
#include "Files.h"
#include "JsonWriter.h"

namespace fs = std::filesystem;
using namespace telvan::application::medra;

namespace telvan::frontend {

namespace {

// Cap on the names WriteNewFile tries: the plain name, then ".2" up to ".1000"; when all of them
// are taken it gives up with an error.
constexpr int kNameAttempts = 1000;

// Every drop kind outside the two named ones reads "other", so an unexpected code still gives
// valid text.
const char* KindText(std::int32_t kind) {
    switch (kind) {
        case REPORT_VIDEO:
            return "video";
        case REPORT_AUDIO:
            return "audio";
        default:
            return "other";
    }
}

// Any reason code not listed reads "unknown" instead of failing.
const char* ReasonText(std::int32_t reason) {
    switch (reason) {
        case DROP_DAMAGED:
            return "damaged";
        case DROP_CUT_OFF:
            return "cut off";
        case DROP_REFUSED:
            return "refused";
        default:
            return "unknown";
    }
}

// Every record read must be accounted for exactly once. For example, read 10 with written 7,
// dropped 2 and passed over 1 balances; read 10 with only 9 accounted for does not.
bool Balances(const ReportCounts& c) { return c.read == c.written + c.dropped + c.passedOver; }

// Zero stands for a time that is not known and is written as null; any other value is written as
// the recorder's clock text.
void TimeOrNull(JsonWriter& json, std::int64_t seconds) {
    if (seconds == 0) {
        json.Null();
    } else {
        json.String(RecordingTimeText(seconds));
    }
}

// A position or channel; null when not known (negative).
void NumberOrNull(JsonWriter& json, std::int64_t value) {
    if (value < 0) {
        json.Null();
    } else {
        json.Int(value);
    }
}

void WriteCounts(JsonWriter& json, const char* name, const ReportCounts& c) {
    json.Key(name).BeginObject();
    json.Key("read").UInt(c.read);
    json.Key("written").UInt(c.written);
    json.Key("dropped").UInt(c.dropped);
    json.Key("passedOver").UInt(c.passedOver);
    json.Key("balanced").Bool(Balances(c));
    json.EndObject();
}

// With a record, the path, size and recorder kind come from it. Without one (an interrupted
// conversion), the path and type come from the request and the size is read from disk; the size is
// null when that read fails, for example when the file is gone.
void WriteInput(JsonWriter& json, const ReportRequest& request) {
    const ConversionReport* record = request.record.get();
    json.Key("input").BeginObject();
    json.Key("path").String(record != nullptr ? record->inputPath : request.inputPath);
    if (record != nullptr) {
        json.Key("size").UInt(record->inputSize);
    } else {
        std::error_code error;
        // The error_code overload reports failure through `error` instead of throwing.
        const auto size = fs::file_size(fs::u8path(request.inputPath), error);
        if (error) {
            json.Key("size").Null();
        } else {
            json.Key("size").UInt(static_cast<std::uint64_t>(size));
        }
    }
    json.Key("sha256");
    if (request.sha256.empty()) {
        json.Null();
    } else {
        json.String(request.sha256);
    }
    json.Key("recorderKind").String(RecorderKindName(record != nullptr ? record->inputType : request.inputType));
    json.EndObject();
}

// Writes the record's parts as keys of an object the caller has already opened; it opens no object
// of its own around them.
void WriteRecord(JsonWriter& json, const ConversionReport& record) {
    json.Key("recording").BeginObject();
    json.Key("first");
    TimeOrNull(json, record.firstRecordTime);
    json.Key("last");
    TimeOrNull(json, record.lastRecordTime);
    json.EndObject();

    json.Key("channels").BeginArray();
    // Each channel gets its counts per kind, and each kind carries its own balance flag.
    for (const ReportChannel& channel : record.channels) {
        json.BeginObject();
        json.Key("channel");
        NumberOrNull(json, channel.channel);
        WriteCounts(json, "video", channel.video);
        WriteCounts(json, "audio", channel.audio);
        WriteCounts(json, "other", channel.other);
        json.EndObject();
    }
    json.EndArray();

    json.Key("outputs").BeginArray();
    for (const ReportFile& file : record.files) {
        json.BeginObject();
        json.Key("path").String(file.path);
        json.Key("channel").Int(file.channel);
        json.Key("videoFrames").UInt(file.videoFrames);
        json.Key("audioBlocks").UInt(file.audioBlocks);
        json.Key("otherRecords").UInt(file.otherRecords);
        json.Key("first");
        TimeOrNull(json, file.firstRecordTime);
        json.Key("last");
        TimeOrNull(json, file.lastRecordTime);
        json.Key("durationMs").Int(file.durationMs);
        json.EndObject();
    }
    json.EndArray();
    json.Key("outputsNotListed").UInt(record.filesNotListed);

    json.Key("dropped").BeginArray();
    for (const ReportDrop& drop : record.drops) {
        json.BeginObject();
        json.Key("position");
        NumberOrNull(json, drop.position);
        json.Key("channel");
        NumberOrNull(json, drop.channel);
        json.Key("kind").String(KindText(drop.kind));
        json.Key("reason").String(ReasonText(drop.reason));
        json.Key("detail").String(drop.detail);
        json.EndObject();
    }
    json.EndArray();
    json.Key("droppedNotListed").UInt(record.dropsNotListed);

    json.Key("gaps").BeginArray();
    for (const ReportGap& gap : record.gaps) {
        json.BeginObject();
        json.Key("position");
        NumberOrNull(json, gap.position);
        json.Key("channel").Int(gap.channel);
        json.Key("before");
        TimeOrNull(json, gap.beforeRecordTime);
        json.Key("after");
        TimeOrNull(json, gap.afterRecordTime);
        json.Key("jumpMs").Int(gap.jumpMs);
        json.Key("frameIntervalMs").Int(gap.frameIntervalMs);
        json.EndObject();
    }
    json.EndArray();
    json.Key("gapsNotListed").UInt(record.gapsNotListed);

    json.Key("readerFinished").Bool(record.readerFinished);
    json.Key("writerFinished").Bool(record.writerFinished);
    // True only when all three kinds of every channel balance; a record with no channels gives
    // true.
    json.Key("balanced").Bool(CountsBalance(record));
}

}  // namespace

std::string RecorderKindName(std::int32_t inputType) {
    switch (inputType) {
        case INPUT_KEL:
            return "kel";
        case INPUT_RVF_NVR:
            return "rvf-nvr";
        case INPUT_RVF_DVR:
            return "rvf-dvr";
        case INPUT_VK_NVR:
            return "vk-nvr";
        case INPUT_VK_DVR:
            return "vk-dvr";
        case INPUT_RVF_VK_AUTO:
            return "rvf/vk (recognised when read)";
        default:
            return "none (read with FFmpeg)";
    }
}

std::string RecordingTimeText(std::int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    // When the platform cannot split the time into calendar fields, the bare number of seconds is
    // written instead.
    if (!platform::UtcParts(time, parts)) {
        return std::to_string(seconds);
    }
    // Room for the 19 characters of a four-digit year plus the terminator; for example, 1451703845
    // gives "2016-01-02T03:04:05".
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &parts);
    return text;
}

bool CountsBalance(const ConversionReport& record) {
    for (const ReportChannel& channel : record.channels) {
        if (!Balances(channel.video) || !Balances(channel.audio) || !Balances(channel.other)) {
            return false;
        }
    }
    return true;
}

std::string ReportJson(const ReportRequest& request) {
    JsonWriter json;
    json.BeginObject();
    WriteInput(json, request);
    if (request.record) {
        WriteRecord(json, *request.record);
    } else {
        // Interrupted: the library gives no record for a conversion it was told to close.
        json.Key("recording").Null();
        json.Key("channels").Null();
        json.Key("outputs").Null();
        json.Key("dropped").Null();
        json.Key("gaps").Null();
        json.Key("balanced").Null();
    }
    // Null when neither end was typed. Otherwise each end is its typed text, or null when that end
    // was left empty, so a typed "from" alone gives a "to" of null.
    json.Key("range");
    if (request.rangeFrom.empty() && request.rangeTo.empty()) {
        json.Null();
    } else {
        json.BeginObject();
        json.Key("from");
        request.rangeFrom.empty() ? json.Null() : json.String(request.rangeFrom);
        json.Key("to");
        request.rangeTo.empty() ? json.Null() : json.String(request.rangeTo);
        json.EndObject();
    }
    json.Key("status").String(request.status);
    json.Key("message").String(request.message);
    json.EndObject();
    return json.Text();
}

std::string WriteNewFile(const std::string& folder, const std::string& stem, const std::string& extension,
                         const std::string& text, std::string& error) {
    const fs::path directory = fs::u8path(folder);
    std::error_code ec;
    // The error code is not examined: if the folder cannot be made, the open below fails and that
    // failure is the one reported.
    fs::create_directories(directory, ec);
    for (int attempt = 1; attempt <= kNameAttempts; ++attempt) {
        // For stem "cam1.kel" and extension "report.json", attempt 1 tries "cam1.kel.report.json"
        // and attempt 2 tries "cam1.kel.2.report.json"; the number always goes before the whole
        // extension.
        const std::string name =
            attempt == 1 ? stem + "." + extension : stem + "." + std::to_string(attempt) + "." + extension;
        const fs::path path = directory / fs::u8path(name);
        const auto u8 = path.u8string();
        // u8string yields char8_t text under C++20, so the bytes are copied into a std::string for
        // messages and for the returned path.
        const std::string shown(u8.begin(), u8.end());
        // "x": created here or not at all; a file of an earlier run stays.
        // Binary, so the text's newlines are written as they are everywhere.
        std::FILE* file = telvan::platform::OpenStdioFile(path, "wbx");
        if (file == nullptr) {
            // Only a name that is already taken moves on to the next number; any other failure
            // ends the search at once.
            if (errno == EEXIST) continue;
            error = "cannot write " + shown + ": " + std::strerror(errno);
            return std::string();
        }
        // Both the write and the close are checked, because buffered data may fail to reach the
        // file only when it is closed; either failure returns an empty path.
        const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        const bool closed = std::fclose(file) == 0;
        if (!written || !closed) {
            error = "cannot write " + shown + ": " + std::strerror(errno);
            return std::string();
        }
        return shown;
    }
    error = "no free name for " + stem + "." + extension + " in " + folder;
    return std::string();
}

std::string WriteReport(const std::string& folder, const ReportRequest& request, std::string& error) {
    // Only the input's file name is kept and its folders are dropped, so the report lands in
    // `folder` wherever the input lives.
    const auto name = fs::u8path(request.inputPath).filename().u8string();
    return WriteNewFile(folder, std::string(name.begin(), name.end()), "report.json", ReportJson(request), error);
}

}  // namespace telvan::frontend
