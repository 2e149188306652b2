#include "OutputRules.h"

#include <array>
#include <cstdio>
#include <limits>
#include <utility>

#include "MediaSourceData.h"
#include "MedraConverter.h"

namespace telvan::application::medra {

namespace {

constexpr std::int64_t kMinStepMs = 10;
constexpr std::int64_t kMaxStepMs = 3000;  // a gap this long is a pause in the recording

constexpr std::array<ContainerRule, 3> kContainers{{
    {OUTPUT_AVI, "avi", false},
    {OUTPUT_MP4, "mp4", true},
    {OUTPUT_MKV, "matroska", false},
}};

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(std::int64_t days, std::int64_t& year, int& month, int& day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

std::int64_t ChooseVideoStep(std::int64_t currentStamp, std::int64_t previousStamp, bool firstOfFile,
                             std::int64_t lastDelta, std::int64_t nominalStepMs) {
    if (firstOfFile) {
        return 0;
    }
    // Without a usable previous step: one frame at the rate the stream
    // declares, when it declares a sane one.
    const std::int64_t fallback =
        nominalStepMs > kMinStepMs && nominalStepMs < kMaxStepMs ? nominalStepMs : kMinStepMs;
    std::int64_t d = 0;
    if (__builtin_sub_overflow(currentStamp, previousStamp, &d)) {
        // Stamps so far apart that their difference overflows: a jump either way.
        d = currentStamp > previousStamp ? std::numeric_limits<std::int64_t>::max()
                                         : std::numeric_limits<std::int64_t>::min();
    }
    // Equal stamps (all zero, or a recorder that repeats one) would stall the
    // pictures at the start of the file: they step like any tiny step.
    // A previous step of exactly 10 ms was measured (a fallback of 10 only
    // arises where the stream declares no usable rate, and then both agree),
    // so it is repeated like any other: the recorder's own cadence outranks
    // the rate it declares, as after a jump.
    if (d < kMinStepMs) {  // no step, a backward step or a tiny one
        return lastDelta >= kMinStepMs ? lastDelta : fallback;
    }
    if (d < kMaxStepMs) {
        return d;
    }
    return (lastDelta >= 1 && lastDelta < kMaxStepMs) ? lastDelta : fallback;
}

AVCodecID VideoCodecId(std::int32_t videoCodec) {
    switch (videoCodec) {
        case telvan::media::VIDEO_H264:
            return AV_CODEC_ID_H264;
        case telvan::media::VIDEO_MJPEG:
            return AV_CODEC_ID_MJPEG;
        case telvan::media::VIDEO_MPEG4:
            return AV_CODEC_ID_MPEG4;
        default:
            return AV_CODEC_ID_NONE;
    }
}

const ContainerRule* FindContainerRule(std::int32_t outputFormat) {
    for (const auto& rule : kContainers) {
        if (rule.outputFormat == outputFormat) {
            return &rule;
        }
    }
    return nullptr;
}

bool ContainerAcceptsAudioCodec(std::int32_t outputFormat, std::int32_t audioCodec) {
    const ContainerRule* rule = FindContainerRule(outputFormat);
    if (rule != nullptr && rule->aacAudioOnly) {
        return audioCodec == telvan::media::AUDIO_AAC;
    }
    return true;
}

std::int64_t MissingDtsGuess::Next(std::int64_t pts, std::int64_t duration, int delay) {
    if (pts == kNoTime || delay < 0 || delay > kMaxDelay) {
        return kNoTime;
    }
    m_pts[0] = pts;
    for (int i = 1; i < delay + 1 && m_pts[i] == kNoTime; ++i) {
        m_pts[i] = pts + (i - delay - 1) * duration;
    }
    // One bubble pass keeps the latest delay + 1 times in order.
    for (int i = 0; i < delay && m_pts[i] > m_pts[i + 1]; ++i) {
        std::swap(m_pts[i], m_pts[i + 1]);
    }
    return m_pts[0];
}

bool ContainerNeedsAnnexBH264(std::int32_t outputFormat) { return outputFormat == OUTPUT_AVI; }

FileNameParts SplitFileName(const std::string& fileName) {
    const std::size_t dot = fileName.rfind('.');
    const std::size_t slash = fileName.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {fileName, std::string()};
    }
    return {fileName.substr(0, dot), fileName.substr(dot)};
}

std::string MakeOutputFileName(const std::string& stem, const std::string& extension,
                               std::int32_t channel, std::int32_t index, std::int64_t recordTime) {
    const std::int64_t seconds =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(recordTime & 0xFFFFFFFF));
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    std::int64_t year = 0;
    int month = 0;
    int day = 0;
    CivilFromDays(days, year, month, day);
    char middle[96];
    std::snprintf(middle, sizeof(middle), "_channel_%02d_index_%02d_%04lld_%02d_%02d_%02d_%02d_%02d",
                  channel, index, static_cast<long long>(year), month, day,
                  static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                  static_cast<int>(rest % 60));
    return stem + middle + extension;
}

std::string MakeUntimedFileName(const std::string& stem, const std::string& extension,
                                std::int32_t channel, std::int32_t index) {
    char middle[48];
    std::snprintf(middle, sizeof(middle), "_channel_%02d_index_%02d", channel, index);
    return stem + middle + extension;
}

std::string JoinOutputPath(const std::string& directory, const std::string& fileName) {
    if (directory.empty()) {
        return fileName;
    }
    const char last = directory.back();
    if (last == '/' || last == '\\') {
        return directory + fileName;
    }
    return directory + "/" + fileName;
}

std::vector<std::uint8_t> ExtractH264ParameterSets(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> sets;
    if (data == nullptr) {
        return sets;
    }
    // Positions just past each start code (00 00 01, possibly behind a zero).
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i + 3 <= size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::size_t begin = starts[k];
        std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : size;
        // Trailing zeros belong to the next 4-byte start code, not to this unit.
        while (end > begin && data[end - 1] == 0) {
            --end;
        }
        if (begin >= end) {
            continue;
        }
        const int type = data[begin] & 0x1F;
        if (type == 7 || type == 8) {
            static constexpr std::uint8_t kStartCode[] = {0, 0, 0, 1};
            sets.insert(sets.end(), kStartCode, kStartCode + 4);
            sets.insert(sets.end(), data + begin, data + end);
        }
    }
    return sets;
}

}  // namespace telvan::application::medra
