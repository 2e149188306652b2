#include "OutputRules.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "MediaSourceData.h"
#include "MedraConverter.h"
#include "PathRules.h"

namespace telvan::application::medra {

namespace {

constexpr std::int64_t kMinStepMs = 10;
constexpr std::int64_t kMaxStepMs = 3000;  // a gap this long is a pause in the recording

constexpr std::uint32_t Tag(char a, char b, char c, char d) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24;
}

// AVI: "HEVC" is the tag decoders know (its muxer has none). MP4: "hvc1"
// keeps the parameter sets in the sample description, which Apple's and
// many hardware players require.
constexpr std::array<ContainerRule, 3> kContainers{{
    //             muxer       AAC only frames=time hevcTag                 "jpeg" length-prefixed silence
    {OUTPUT_AVI, "avi",      false,   true,        Tag('H', 'E', 'V', 'C'), false, false,          true},
    {OUTPUT_MP4, "mp4",      true,    false,       Tag('h', 'v', 'c', '1'), true,  true,           false},
    {OUTPUT_MKV, "matroska", false,   false,       0,                      false, true,           false},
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

AVRational ChooseFrameIntervalFromStamps(const std::vector<std::int64_t>& stamps) {
    constexpr AVRational kNone{0, 1};
    constexpr std::size_t kMinSteps = 4;
    std::vector<std::int64_t> steps;
    for (std::size_t i = 1; i < stamps.size(); ++i) {
        std::int64_t d = 0;
        if (__builtin_sub_overflow(stamps[i], stamps[i - 1], &d) || d <= 0) {
            return kNone;  // a stamp that stands still or goes back
        }
        if (d < kMaxStepMs) {
            steps.push_back(d);  // longer ones are pauses the time line passes over
        }
    }
    if (steps.size() < kMinSteps) {
        return kNone;
    }
    std::vector<std::int64_t> sorted = steps;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const std::int64_t median = sorted[sorted.size() / 2];
    if (median < kMinStepMs) {
        return kNone;
    }
    const std::int64_t tolerance = median / 4;
    std::int64_t total = 0;
    std::int64_t frames = 0;
    for (const std::int64_t d : steps) {
        const std::int64_t k = (d + median / 2) / median;
        if (k < 1 || std::llabs(d - k * median) > tolerance) {
            return kNone;
        }
        total += d;
        frames += k;
    }
    const double interval = static_cast<double>(total) / static_cast<double>(frames);  // ms
    // Millisecond stamps measure the interval to a few parts in a thousand:
    // the nearer of a whole rate and its NTSC neighbour, when either is near.
    const double perSecond = 1000.0 / interval;
    const auto whole = static_cast<int>(std::lround(perSecond));
    const auto ntsc = static_cast<int>(std::lround(perSecond * 1.001));
    const double wholeError = whole >= 1 ? std::fabs(1000.0 / whole - interval) : interval;
    const double ntscError = ntsc >= 1 ? std::fabs(1001.0 / ntsc - interval) : interval;
    const double limit = interval * 0.002;
    if (wholeError <= limit && wholeError <= ntscError) {
        return AVRational{1, whole};
    }
    if (ntscError <= limit) {
        return AVRational{1001, ntsc * 1000};
    }
    AVRational rate{};
    av_reduce(&rate.num, &rate.den, std::llround(interval), 1000, 1 << 30);
    return rate;
}

bool LengthPrefixedUnitsFit(const std::uint8_t* data, std::size_t size, int lengthSize) {
    if (lengthSize < 1 || lengthSize > 4) {
        return true;  // not a length-prefixed stream we can tell about
    }
    if (data == nullptr) {
        return size == 0;
    }
    std::size_t at = 0;
    const auto width = static_cast<std::size_t>(lengthSize);
    while (at < size) {
        if (size - at < width) {
            return false;  // a length cut off
        }
        std::size_t length = 0;
        for (std::size_t i = 0; i < width; ++i) {
            length = (length << 8) | data[at + i];
        }
        at += width;
        if (length > size - at) {
            return false;  // the unit runs past the packet
        }
        at += length;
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
    return directory + platform::kFolderSeparator + fileName;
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
