// The date-and-time subtitle track of one output file: its stream and encoder
// (SubRip text in Matroska, timed text in MP4, DivX bitmaps in AVI) and the
// subtitle step that follows every written video packet. Lives on the writer
// thread with the file it belongs to; Reset releases it with the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace telvan::application::medra {

// Subtitle text of a recording time: "YYYY-MM-DD HH:MM:SS", 19 characters. The
// low 32 bits of the value are signed seconds since 1970-01-01 00:00:00, shown
// without any time-zone conversion.
std::string MakeSubtitleText(std::int64_t recordTime);

// When a subtitle is due: the recording's clock shows another second than the
// last subtitle (a time of 0 never does) and the video time is at least a
// second past the last subtitle's. The first one is thus due at 1 s of video.
class SubtitleClock {
public:
    // True when a subtitle is due; the subtitle then takes the video time and
    // the recording time.
    bool Tick(std::int64_t videoRunningPtsMs, std::int64_t recordTime);
    void Restart() { *this = SubtitleClock{}; }

    std::int64_t runningPtsMs() const { return m_runningPts; }
    std::int64_t lastSubtitleTime() const { return m_lastSubtitleTime; }

private:
    std::int64_t m_runningPts = 0;        // video time of the last subtitle, ms
    std::int64_t m_lastSubtitleTime = 0;  // recording time of the last subtitle
};

class SubtitleTrack {
public:
    // Time base of the subtitle encoders and stream, and a subtitle's duration.
    static constexpr int TIME_BASE_DEN = 1000;
    static constexpr std::int64_t DURATION_MS = 1000;
    static constexpr int BUFFER_SIZE = 10240;

    SubtitleTrack() = default;
    ~SubtitleTrack();
    SubtitleTrack(const SubtitleTrack&) = delete;
    SubtitleTrack& operator=(const SubtitleTrack&) = delete;

    // Adds the subtitle stream for outputFormat (1 AVI, 2 MP4, 3 Matroska) to a
    // format context whose header has not been written yet; videoWidth and
    // videoHeight are the video stream's picture size. Starts the file's
    // subtitles afresh. Never fails the file: false means the file has no
    // usable subtitle track (the reason is printed). The track is the file's
    // default subtitle track: players show it without being asked.
    // `chunkTimeBase` (AVI): the video's frame time base. AVI stores no
    // times, only chunks counted at the stream's rate, so the subtitle
    // stream takes the video's rate and empty chunks stand between the
    // subtitles: each then reads back at the frame it belongs to.
    bool Add(AVFormatContext* formatContext, int outputFormat, int videoWidth, int videoHeight,
             AVRational chunkTimeBase = AVRational{0, 1});

    // AVI: the rate the stream header must state (the muxer writes 0/0 for
    // this codec, which readers refuse); {0, 1} for other containers.
    AVRational ChunkTimeBase() const;

    // The subtitle stream, or null.
    AVStream* Stream() const { return m_stream; }

    // The subtitle step, after a video packet has been written without error:
    // the video stream's running time in ms and the sample's recording time.
    // Writes at most one subtitle packet with av_interleaved_write_frame.
    void OnVideoPacket(std::int64_t videoRunningPtsMs, std::int64_t recordTime);

    // Releases stream, encoder, decoder, rectangle and buffer. Call it before
    // (or when) the format context is freed.
    void Reset();

private:
    struct CodecContextDeleter {
        void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
    };
    using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

    bool AddBitmapStream(int videoWidth, int videoHeight);
    bool AddTextStream();
    bool NewStreamFrom(const AVCodecContext* enc);
    void FinishStream();
    bool EncodeBitmap(const std::string& text, std::int64_t videoRunningPtsMs, int& size);

    AVFormatContext* m_formatContext = nullptr;  // not owned
    AVStream* m_stream = nullptr;                // belongs to the format context
    int m_outputFormat = 0;
    int m_videoWidth = 0;
    CodecContextPtr m_avSubripDecoderContext;   // text tracks: source of the header
    CodecContextPtr m_avSubtitleEncoderContext;  // AVI: the bitmap encoder
    std::uint8_t* m_subtitleBuffer = nullptr;    // packet payload, BUFFER_SIZE bytes
    AVSubtitle m_subtitle{};                     // AVI: one bitmap rectangle
    SubtitleClock m_clock;
    AVRational m_chunkTimeBase{0, 1};  // AVI: the stream's rate
    std::int64_t m_chunksWritten = 0;  // AVI: chunks of the stream so far
};

}  // namespace telvan::application::medra
