#include "RecorderKindRecognition.h"

#include <algorithm>
#include <cstring>

#include "MedraConverter.h"

namespace telvan::application::medra {

namespace {

// The bytes a valid record of this layout occupies when one starts at `at`,
// or 0. Validity is the readers' own: a start code of the order with a video
// or audio id, then the DVR length rule or the NVR acceptance rules.
std::uint64_t RecordAt(RvfBytes all, std::size_t at, RvfLayout layout, RvfByteOrder order,
                       bool wholeFile) {
    const std::size_t left = all.size() - at;
    const auto start = FindRvfStartCode(all.subspan(at, std::min(left, rvf::kStartCodeSize)), order);
    if (!start || !(IsRvfVideoId(start->streamId) || IsRvfAudioId(start->streamId))) {
        return 0;
    }
    if (layout == RvfLayout::Dvr) {
        if (left < rvf::kDvrHeaderSize) {
            return 0;
        }
        const auto h = DecodeRvfDvrHeader(all.subspan(at, rvf::kDvrHeaderSize), start->streamId);
        if (!h || h->length < rvf::kDvrHeaderSize) {
            return 0;
        }
        // The last record of a file may lack its padding, as the reader allows.
        if (wholeFile && h->length <= left && h->PaddedSize() > left) {
            return left;
        }
        return h->PaddedSize();
    }
    const std::size_t headerSize =
        IsRvfVideoId(start->streamId) ? rvf::kNvrVideoHeaderSize : rvf::kNvrAudioHeaderSize;
    if (left < headerSize) {
        return 0;
    }
    const auto h = DecodeRvfNvrHeader(all.subspan(at, headerSize), start->streamId);
    if (!h || RvfNvrRejection(*h) != nullptr) {
        return 0;
    }
    return h->length;
}

// The next position from `from` on where a start code of the order could be:
// its 0x01 sits at byte 2 (standard) or byte 1 (swapped).
std::size_t NextCandidate(RvfBytes all, std::size_t from, RvfByteOrder order) {
    const std::size_t one = order == RvfByteOrder::Standard ? 2 : 1;
    if (from + rvf::kStartCodeSize > all.size()) {
        return all.size();
    }
    const void* hit = std::memchr(all.data() + from + one, 0x01, all.size() - from - one);
    if (hit == nullptr) {
        return all.size();
    }
    return static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - all.data()) - one;
}

RvfCandidate Walk(RvfBytes all, RvfLayout layout, RvfByteOrder order, bool wholeFile) {
    RvfCandidate c;
    c.layout = layout;
    c.order = order;
    bool haveEnd = false;
    std::size_t lastEnd = 0;
    std::size_t at = 0;
    while (c.links < rvf::kRecognitionEnoughLinks) {
        at = NextCandidate(all, at, order);
        if (at + rvf::kStartCodeSize > all.size()) {
            break;
        }
        const std::uint64_t size = RecordAt(all, at, layout, order, wholeFile);
        if (size == 0 || size > all.size() - at) {
            // Not a record here, or one that runs past the bytes examined (cut
            // short, or a false one): no evidence either way, search on.
            ++at;
            continue;
        }
        ++c.records;
        if (haveEnd && lastEnd == at) {
            ++c.links;
        }
        haveEnd = true;
        lastEnd = at + static_cast<std::size_t>(size);
        c.endsWithFile = wholeFile && lastEnd == all.size();
        at = lastEnd;
    }
    return c;
}

}  // namespace

bool RvfCandidate::Fits(bool wholeFile) const {
    const int evidence = links + (endsWithFile ? 1 : 0);
    if (evidence >= rvf::kRecognitionMinLinks) {
        return true;
    }
    // A file too short for that many: every record it holds follows the one
    // before and the last ends with the file.
    return wholeFile && records > 0 && endsWithFile && evidence == records;
}

RvfRecognition RecogniseRvfLayout(RvfBytes prefix, bool wholeFile) {
    RvfRecognition r;
    const RvfLayout layouts[] = {RvfLayout::Dvr, RvfLayout::Nvr};
    const RvfByteOrder orders[] = {RvfByteOrder::Standard, RvfByteOrder::Swapped};
    int fitting = 0;
    int k = 0;
    for (const RvfLayout layout : layouts) {
        for (const RvfByteOrder order : orders) {
            r.candidates[k] = Walk(prefix, layout, order, wholeFile);
            if (r.candidates[k].Fits(wholeFile)) {
                ++fitting;
                r.layout = layout;
                r.order = order;
            }
            ++k;
        }
    }
    r.verdict = fitting == 1   ? RvfRecognition::Verdict::Recognised
                : fitting == 0 ? RvfRecognition::Verdict::Unknown
                               : RvfRecognition::Verdict::Ambiguous;
    return r;
}

bool IsVkFileName(const std::string& filePath) {
    const std::size_t dot = filePath.rfind('.');
    const std::size_t slash = filePath.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return false;
    }
    const std::string ext = filePath.substr(dot + 1);
    return ext.size() == 2 && (ext[0] == 'v' || ext[0] == 'V') && (ext[1] == 'k' || ext[1] == 'K');
}

std::int32_t RvfInputTypeFor(RvfLayout layout, const std::string& filePath) {
    const bool vk = IsVkFileName(filePath);
    if (layout == RvfLayout::Dvr) {
        return vk ? INPUT_VK_DVR : INPUT_RVF_DVR;
    }
    return vk ? INPUT_VK_NVR : INPUT_RVF_NVR;
}

const char* RvfKindName(std::int32_t inputType) {
    switch (inputType) {
        case INPUT_RVF_DVR:
            return "rvf-dvr";
        case INPUT_RVF_NVR:
            return "rvf-nvr";
        case INPUT_VK_DVR:
            return "vk-dvr";
        case INPUT_VK_NVR:
            return "vk-nvr";
        default:
            return "";
    }
}

bool IsRvfDvrType(std::int32_t inputType) {
    return inputType == INPUT_RVF_DVR || inputType == INPUT_VK_DVR;
}

}  // namespace telvan::application::medra
