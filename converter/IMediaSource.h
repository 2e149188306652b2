// The sink through which a reader hands its samples to the writer.
#pragma once

namespace telvan::media {

struct MediaSourceData;

class IMediaSource {
public:
    virtual bool WriteVideo(const MediaSourceData& sample) = 0;
    virtual bool WriteAudio(const MediaSourceData& sample) = 0;
    virtual bool WriteMetaData(const MediaSourceData& sample) = 0;
    virtual bool WriteSubTitle(const MediaSourceData& sample) = 0;
    virtual bool WriteEndOfStream() = 0;

protected:
    // Owned through shared pointers made from the concrete type.
    ~IMediaSource() = default;
};

}  // namespace telvan::media
