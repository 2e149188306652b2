#include "AudioDecision.h"

#include "MediaSourceData.h"
#include "MedraConverter.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace telvan::application::medra {

using namespace telvan::media;

AVCodecID AudioCodecId(std::int32_t audioCodec) {
    switch (audioCodec) {
        case AUDIO_G711U: return AV_CODEC_ID_PCM_MULAW;
        case AUDIO_G711A: return AV_CODEC_ID_PCM_ALAW;
        // Both G.726 variants use the bit order with the first code word in
        // the most significant bits of each byte.
        case AUDIO_G726_A:
        case AUDIO_G726_B: return AV_CODEC_ID_ADPCM_G726;
        case AUDIO_AAC: return AV_CODEC_ID_AAC;
        default: return AV_CODEC_ID_NONE;
    }
}

AudioAction DecideAudio(std::int32_t outputFormat, std::int32_t audioCodec) {
    if (outputFormat == OUTPUT_MP4) {
        return audioCodec == AUDIO_AAC ? AudioAction::Copy : AudioAction::EncodeAac;
    }
    // AVI, Matroska, and a container FFmpeg picked from the file name.
    return audioCodec == AUDIO_G711U ? AudioAction::Copy : AudioAction::EncodeMulaw;
}

AudioDecoderSettings DecoderSettingsFor(std::int32_t audioCodec, std::int32_t sampleRate,
                                        std::int32_t bitsPerCodedSample) {
    AudioDecoderSettings s;
    s.codec = AudioCodecId(audioCodec);
    s.sampleRate = sampleRate != 0 ? sampleRate : 8000;
    if (s.codec == AV_CODEC_ID_ADPCM_G726) {
        s.bitsPerCodedSample = bitsPerCodedSample;
        // The A variant's recorders leave the field empty for 24 kbit/s; the
        // B variant gets 0 and the decoder decides.
        if (bitsPerCodedSample == 0 && audioCodec == AUDIO_G726_A) s.bitsPerCodedSample = 3;
    }
    return s;
}

AudioEncoderSettings EncoderSettingsFor(AudioAction action) {
    switch (action) {
        case AudioAction::EncodeMulaw: return {AV_CODEC_ID_PCM_MULAW, 8000, AV_SAMPLE_FMT_S16};
        case AudioAction::EncodeAac: return {AV_CODEC_ID_AAC, 16000, AV_SAMPLE_FMT_FLTP};
        case AudioAction::Copy: break;
    }
    return {};
}

int AacSampleRateIndex(int sampleRate) {
    static constexpr int RATES[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                    22050, 16000, 12000, 11025, 8000,  7350};
    for (int i = 0; i < static_cast<int>(std::size(RATES)); ++i) {
        if (RATES[i] == sampleRate) return i;
    }
    return 8;
}

std::array<std::uint8_t, AAC_CONFIG_SIZE> AacCodecConfig(int sampleRate, int channels) {
    const int f = AacSampleRateIndex(sampleRate);
    std::array<std::uint8_t, AAC_CONFIG_SIZE> config{};
    // 5 bits object type 2 (AAC LC), 4 bits frequency index, 4 bits channel
    // configuration, 3 zero bits.
    config[0] = static_cast<std::uint8_t>(0x10 | (f >> 1));
    config[1] = static_cast<std::uint8_t>(((f & 1) << 7) | ((channels & 7) << 3));
    return config;
}

std::int64_t AdvanceAudioTime(AudioTimeline& audio, std::int64_t stampMs, const VideoTimeline& video) {
    const bool wasFirst = audio.first;
    if (audio.first) {
        audio.previousStamp = stampMs;
        audio.currentStamp = stampMs;
        audio.first = false;
    } else {
        audio.previousStamp = audio.currentStamp;
        audio.currentStamp = stampMs;
    }
    auto advance = [&](std::int64_t x) {
        audio.runningPts += x;
        audio.lastDelta = x;
    };
    const std::int64_t step = audio.lastDelta > 10 ? audio.lastDelta : 10;
    // Wrap-free difference: stamps come from files and may be anything.
    const std::int64_t d = static_cast<std::int64_t>(static_cast<std::uint64_t>(audio.currentStamp) -
                                                     static_cast<std::uint64_t>(audio.previousStamp));
    if (wasFirst) {
        audio.lastDelta = 0;
    } else if (d == 0) {
        if (!video.hasStream || video.runningPts == 0) {
            advance(step);
        } else if (video.runningPts > audio.runningPts) {
            audio.runningPts = video.runningPts;
        } else {
            advance(10);
        }
    } else if (d < 10) {
        advance(step);
    } else if (d < 3000) {
        advance(d);
    } else {
        advance(audio.lastDelta >= 1 && audio.lastDelta <= 2999 ? audio.lastDelta : 10);
    }
    return audio.runningPts;
}

bool AudioCodecChanged(const AudioStreamFacts& stream, std::int32_t audioCodec, std::int32_t sampleRate,
                       std::int32_t channels, std::int32_t bitsPerCodedSample) {
    if (!stream.exists) return true;
    const AVCodecID id = AudioCodecId(audioCodec);
    // A transcoded stream is fed through its decoder: a sample of the output
    // codec would be decoded as the recorder's codec and come out as noise.
    const AVCodecID expected = stream.transcoded ? stream.decoderCodec : stream.streamCodec;
    if (id != expected) return true;
    // The decoder, the resampler and a copied AAC configuration are made for
    // one rate, one AAC channel count and one G.726 code word size.
    const AudioDecoderSettings settings = DecoderSettingsFor(audioCodec, sampleRate, bitsPerCodedSample);
    if (settings.sampleRate != stream.sampleRate) return true;
    if (id == AV_CODEC_ID_AAC && channels != stream.channels) return true;
    return id == AV_CODEC_ID_ADPCM_G726 && settings.bitsPerCodedSample != stream.bitsPerCodedSample;
}

}  // namespace telvan::application::medra
