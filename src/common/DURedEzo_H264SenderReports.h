// DURedEzo_H264SenderReports.h
// The camera's sender reports of its two streams (no GStreamer here), each the camera's
// wall clock (NTP) at one RTP time of the stream. By them, the audio captured at a moment
// goes with the video of the same moment, however long either took on the way.
//
// A report is trusted when it agrees with the one before it of its stream (their wall clocks
// and RTP times lie equally far apart): a sender may time its first reports before its own
// latency is settled (a server built on GStreamer's RTSP server sends its first ones off by
// its pipeline's latency, by another amount for each stream). A report that does not agree
// marks such a change. The two streams' trusted reports go together once both came after
// the last change of either; until then the last report of each stands in for them.
//
// Thread: one user at a time.
#pragma once

#include <cstdint>

namespace DURedEzo_RazirOvEVud {

class SenderReportClock
{
public:
    enum class Stream { Video, Audio };

    /// A sender report of a stream: the camera's wall clock v_ntp_ns at RTP time v_rtp_time.
    void Note(Stream v_stream, uint64_t v_ntp_ns, uint32_t v_rtp_time, uint32_t v_clock_rate);
    /// The RTP time of the video captured at the moment of the audio's RTP time v_audio_rtp;
    /// false before both streams have a report.
    bool VideoRtpTimeOf(uint32_t v_audio_rtp, uint32_t& r_video_rtp) const;

private:
    struct Report {
        bool mv_have = false;
        uint64_t mv_ntp_ns = 0;
        uint32_t mv_rtp_time = 0;
        uint32_t mv_clock_rate = 0;
    };
    struct Reports {
        Report mv_last;
        Report mv_trusted;
        uint64_t mv_changed_ns = 0; // the camera's clock at the last report that did not agree
    };

    Reports mv_video;
    Reports mv_audio;
};

} // namespace DURedEzo_RazirOvEVud
