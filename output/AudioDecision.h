// Pure rules of the audio path: which FFmpeg codec a recorder audio code
// means, whether a container takes it as it is or needs it encoded, the
// decoder settings, the AAC codec configuration written for copied AAC, the
// audio time line and the codec-change test. No FFmpeg state lives here.
#pragma once

#include <array>
#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace telvan::application::medra {

// AudioCodec value (AUDIO_G711U ... AUDIO_AAC) to FFmpeg codec; NONE for any other.
AVCodecID AudioCodecId(std::int32_t audioCodec);

enum class AudioAction {
    Copy,         // the recorder's packets go into the file unchanged
    EncodeMulaw,  // decoded and encoded to G.711 mu-law, 8 kHz mono
    EncodeAac,    // decoded and encoded to AAC, 16 kHz mono
};

// MP4 carries AAC; every other container carries mu-law. Only the matching
// input is copied.
AudioAction DecideAudio(std::int32_t outputFormat, std::int32_t audioCodec);

// What the decoder of a recorder audio code is opened with.
struct AudioDecoderSettings {
    AVCodecID codec = AV_CODEC_ID_NONE;
    int sampleRate = 8000;         // the record's rate, 8000 when it says 0
    int bitsPerCodedSample = 0;    // G.726 only
};
AudioDecoderSettings DecoderSettingsFor(std::int32_t audioCodec, std::int32_t sampleRate,
                                        std::int32_t bitsPerCodedSample);

// Encoder settings of the two target codecs.
struct AudioEncoderSettings {
    AVCodecID codec = AV_CODEC_ID_NONE;
    int sampleRate = 0;
    int sampleFormat = -1;  // AVSampleFormat
};
AudioEncoderSettings EncoderSettingsFor(AudioAction action);

// MPEG-4 Audio sampling frequency index of a rate; 8 (16 kHz) for rates
// outside the table.
int AacSampleRateIndex(int sampleRate);

// Codec configuration of copied AAC: an AudioSpecificConfig (AAC LC, the
// rate's index, the channel count) in the first two bytes, zeros after.
constexpr std::size_t AAC_CONFIG_SIZE = 16;
std::array<std::uint8_t, AAC_CONFIG_SIZE> AacCodecConfig(int sampleRate, int channels);

// Running time of the audio stream, in milliseconds.
struct AudioTimeline {
    bool first = true;
    std::int64_t currentStamp = 0;
    std::int64_t previousStamp = 0;
    std::int64_t lastDelta = 0;
    std::int64_t runningPts = 0;
};

// What the audio time line needs from the video stream of the same file.
struct VideoTimeline {
    bool hasStream = false;       // the file has a video stream
    std::int64_t runningPts = 0;  // the video stream's running time (ms) so far
};

// Moves the audio time line on by one sample with capture stamp `stampMs`
// and returns the sample's time (ms). Blocks stamped with the capture time of
// the block before follow the video time line when audio lags behind it, and
// step by 10 ms otherwise; gaps of 3 s or more repeat the last step.
std::int64_t AdvanceAudioTime(AudioTimeline& audio, std::int64_t stampMs, const VideoTimeline& video);

// What the open file's audio stream was made from.
struct AudioStreamFacts {
    bool exists = false;
    AVCodecID streamCodec = AV_CODEC_ID_NONE;   // codec written into the file
    AVCodecID decoderCodec = AV_CODEC_ID_NONE;  // codec of the recorder's audio
    bool transcoded = false;
    int sampleRate = 0;  // the record's rate (8000 for 0) the stream was set up with
    int channels = 0;    // the record's channel count (AAC only)
    int bitsPerCodedSample = 0;  // decoder's bits per code word (G.726 only)
};

// Whether an audio sample no longer fits the open file, so the file must be
// finished and the next one begun with this sample.
bool AudioCodecChanged(const AudioStreamFacts& stream, std::int32_t audioCodec, std::int32_t sampleRate,
                       std::int32_t channels, std::int32_t bitsPerCodedSample);

}  // namespace telvan::application::medra
