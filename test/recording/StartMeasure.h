// StartMeasure.h
// Where a recording pipeline puts what the test camera sent (rtsp_server --stamp-frames):
// each picture and each audio frame on its way into the multiplexer, with the running time
// the multiplexer counts it by and the capture time the camera stamped into it (a picture:
// its SEI unit; an audio frame: the header extension of its packet). From these the
// audio's placement against the video is judged by what the camera says, whatever the
// recorder or GStreamer did on the way: an audio frame lies where it belongs when its
// running time is the running time of the video captured at the same time.
//
// Install right after the recorder has started its pipeline: the probes go behind the
// recorder's own (they see what the recorder lets through, as it moved it). Thread: the
// probes write, any thread reads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <gst/gst.h>

namespace rectest {

class StartMeasure
{
public:
    static std::shared_ptr<StartMeasure> Watch(GstElement* p_pipeline);

    /// When the first audio packet came from the camera (wall clock ms; -1: none).
    int64_t FirstAudioPacketMs() const;
    /// When the first audio frame went to the multiplexer (wall clock ms; -1: none).
    int64_t FirstAudioJoinMs() const;
    /// The capture time that the camera stamped into the first audio frame that went to the
    /// multiplexer (ms since the epoch; -1: none).
    int64_t FirstAudioJoinStampMs() const;
    /// The placement error (ms) of every stamped audio frame that went to the multiplexer,
    /// in order: its running time less the running time of the video captured with it
    /// (positive: the audio lies late). Frames without a picture within 0.5 s of running
    /// time are left out.
    std::vector<int64_t> AudioPlacementMs() const;
    /// Audio frames that went to the multiplexer.
    size_t AudioFrames() const;

private:
    static GstPadProbeReturn onAudioPacket(GstPad* p_pad, GstPadProbeInfo* p_info, gpointer p_data);
    static GstPadProbeReturn onVideoUnit(GstPad* p_pad, GstPadProbeInfo* p_info, gpointer p_data);
    static GstPadProbeReturn onAudioUnit(GstPad* p_pad, GstPadProbeInfo* p_info, gpointer p_data);

    mutable std::mutex mv_mutex;                  // guards everything below
    int64_t mv_first_packet_ms = -1;
    int64_t mv_first_join_ms = -1;
    int64_t mv_first_join_stamp_ms = -1;
    std::map<uint64_t, int64_t> mv_audio_stamps;  // PTS of a packet -> its capture stamp (ms)
    std::map<int64_t, int64_t> mv_video;          // running ns of a picture -> running ns less capture ns
    std::vector<std::pair<int64_t, int64_t>> mv_audio; // running ns, capture ms of each stamped frame
    size_t mv_audio_frames = 0;
};

} // namespace rectest
