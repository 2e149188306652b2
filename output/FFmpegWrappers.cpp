#include "FFmpegWrappers.h"

#include <cstring>

namespace telvan::common {

int OpenAudioEncoder(AVCodecContext* encoder, const AVCodec* codec) {
    AVDictionary* options = nullptr;
    if (codec != nullptr && codec->id == AV_CODEC_ID_AAC && std::strcmp(codec->name, "aac") == 0) {
        av_dict_set(&options, "aac_coder", "fast", 0);
    }
    const int result = avcodec_open2(encoder, codec, &options);
    av_dict_free(&options);
    return result;
}

AVFormatContextWrapper::~AVFormatContextWrapper() {
    if (context == nullptr) {
        return;
    }
    if (!isOutput) {
        avformat_close_input(&context);
        return;
    }
    // Streams own no codec contexts any more; closing the I/O and freeing the
    // context releases everything.
    // Custom I/O belongs to whoever set it up.
    if (context->oformat != nullptr && (context->oformat->flags & AVFMT_NOFILE) == 0 &&
        (context->flags & AVFMT_FLAG_CUSTOM_IO) == 0) {
        avio_closep(&context->pb);
    }
    avformat_free_context(context);
    context = nullptr;
}

}  // namespace telvan::common
