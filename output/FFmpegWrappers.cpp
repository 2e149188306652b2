#include "FFmpegWrappers.h"

namespace telvan::common {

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
    if (context->oformat != nullptr && (context->oformat->flags & AVFMT_NOFILE) == 0) {
        avio_closep(&context->pb);
    }
    avformat_free_context(context);
    context = nullptr;
}

}  // namespace telvan::common
