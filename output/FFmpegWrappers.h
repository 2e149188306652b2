// Owners of the FFmpeg contexts the output uses, held through shared pointers.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

namespace telvan::common {

// avcodec_open2 for the audio encoders the output uses. FFmpeg's own AAC
// encoder gets its fast coder: at the rates recorders give (8 to 16 kHz) its
// sound is as clean as the default coder's, at half the processor time,
// which is most of an MP4 conversion's.
int OpenAudioEncoder(AVCodecContext* encoder, const AVCodec* codec);

// One format context. An output context closes its file and frees itself;
// an input context is closed with avformat_close_input.
class AVFormatContextWrapper {
public:
    AVFormatContextWrapper() = default;
    ~AVFormatContextWrapper();
    AVFormatContextWrapper(const AVFormatContextWrapper&) = delete;
    AVFormatContextWrapper& operator=(const AVFormatContextWrapper&) = delete;

    AVFormatContext* context = nullptr;
    bool isOutput = false;
    // The header was written: only then may the trailer be (FFmpeg crashes
    // writing a trailer after a failed header).
    bool headerWritten = false;
};

// One codec context, allocated for a codec (null gives a default context).
class AVCodecContextWrapper {
public:
    explicit AVCodecContextWrapper(const AVCodec* codec) : context(avcodec_alloc_context3(codec)) {}
    ~AVCodecContextWrapper() { avcodec_free_context(&context); }
    AVCodecContextWrapper(const AVCodecContextWrapper&) = delete;
    AVCodecContextWrapper& operator=(const AVCodecContextWrapper&) = delete;

    AVCodecContext* context;
};

// One bitstream filter context; empty until a filter is allocated into it.
class AVBSFContextWrapper {
public:
    AVBSFContextWrapper() = default;
    ~AVBSFContextWrapper() { Free(); }
    AVBSFContextWrapper(const AVBSFContextWrapper&) = delete;
    AVBSFContextWrapper& operator=(const AVBSFContextWrapper&) = delete;

    void Free() { av_bsf_free(&context); }

    AVBSFContext* context = nullptr;
};

}  // namespace telvan::common
