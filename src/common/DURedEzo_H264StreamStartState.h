// DURedEzo_H264StreamStartState.h
// What the start watch's probes and signal handlers of one pipeline share (the watch is in
// DURedEzo_H264StreamStart.cpp, the audio's way into the multiplexer in
// DURedEzo_H264StreamStartAudio.cpp): the state, its references that the pipeline holds, and
// the audio's steps that the video's probes take.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include <gst/gst.h>

#include "DURedEzo_GstPads.h"
#include "DURedEzo_H264Arrivals.h"
#include "DURedEzo_H264AudioModelCheck.h"
#include "DURedEzo_H264AudioPlacement.h"
#include "DURedEzo_H264CameraClock.h"
#include "DURedEzo_H264FrameTimes.h"
#include "DURedEzo_H264SenderReports.h"
#include "DURedEzo_H264StreamStart.h"
#include "DURedEzo_Limits.h"

namespace DURedEzo_RazirOvEVud {
namespace StartWatch {

inline const char* const SOURCE = "cam_src";
inline const char* const VIDEO_PACKETS = "video_caps";
inline const char* const VIDEO_UNITS = "video_parse";
inline const char* const AUDIO_PACKETS = "audio_caps";
inline const char* const AUDIO_UNITS = "aac_parse";
inline const char* const MULTIPLEXER = "mmux";
// The pipeline's data that holds the watch's state, for its stop.
inline const char* const START_DATA = "vantrel-stream-start";

constexpr int64_t NONE_YET = -1;
constexpr guint H264_RTP_CLOCK_RATE = 90000; // when the caps name none
constexpr int64_t CLOCK_JUMP_NS = Limits::H264_RTP_CLOCK_JUMP_MS * GST_MSECOND;

// The camera's audio, in one place.
struct AudioState {
    enum class Stage {
        None,    // no audio branch, or the session description names no AAC
        Awaited, // announced; not linked to the multiplexer
        Joining, // being linked
        Joined,  // linked to the multiplexer, which waits for it
        Refused, // the multiplexer refused it: dropped from then on
    };
    Stage mv_stage = Stage::None;
    bool mv_came = false;      // a packet of it has come into the source
    bool mv_flowing = false;   // a unit of it has gone to the multiplexer
    bool mv_wait_over = false; // its wait after the first key frame ended without it
    bool mv_joined_late = false; // linked after the multiplexer began to write
    bool mv_named = false;       // a program table that names it has left the multiplexer
    // Until when its first packet waits for the sender reports (monotonic; none before).
    std::chrono::steady_clock::time_point mv_hold_until;
    // Where it goes on the video's timeline (made with its first packet).
    std::unique_ptr<AudioPlacement> mp_placement;
    bool mv_placed = false; // a packet of it has been placed
};

// What the probes and the signal handlers of one pipeline share; each holds a reference.
struct StreamStart {
    StreamStart(GstElement* p_pipeline, const H264StreamStartSetup& cr_setup)
        : mp_pipeline(p_pipeline), mv_setup(cr_setup),
          mv_arrivals({{Limits::H264_ARRIVAL_WINDOW_MS * GST_MSECOND, CLOCK_JUMP_NS,
                        Limits::H264_ARRIVAL_PRECISION_MS * GST_MSECOND, Limits::H264_ARRIVAL_FRAMES_MIN},
                       Limits::H264_PENDING_REPORTS_MAX, Limits::H264_VIDEO_ARRIVALS_KEPT}),
          mv_model_check(Limits::H264_AUDIO_MARGIN_MS * GST_MSECOND),
          mv_reports({Limits::H264_REPORTS_AGREE_MS * GST_MSECOND, Limits::H264_AUDIO_MOVE_MS * GST_MSECOND,
                      Limits::H264_REPORT_CLOCK_STEP_MS * GST_MSECOND, Limits::H264_REPORT_PAIRS_KEPT})
    {
    }

    // The pipeline (borrowed): it owns every probe and handler that holds this state, so it
    // lives while any of them runs.
    GstElement* const mp_pipeline;
    const H264StreamStartSetup mv_setup;
    // The camera's video packets (one streaming thread; a reconnecting source may change
    // it, so they are taken under a lock that is never contended).
    std::mutex mv_video_mutex; // guards the four below
    std::unique_ptr<H264FrameTimes> mp_frames;
    std::unique_ptr<CameraClockTimeline> mp_video_clock;
    // The last video packet timed by mp_video_clock: where the clock model's video media times
    // lie on the timeline the audio is placed on.
    bool mv_have_video_anchor = false;
    AudioModelCheck::VideoAnchor mv_video_anchor;
    Arrivals mv_arrivals; // locks itself
    // The camera's clock model, fed every packet and sender report of both streams as they
    // come, and asked beside the audio's placement, which it does not change yet (locks itself:
    // a leaf lock).
    AudioModelCheck mv_model_check;
    // The camera's sender reports of both streams (the source's input threads); the audio's
    // first packet waits for them on mv_reports_cv.
    std::mutex mv_reports_mutex; // guards mv_reports
    std::condition_variable mv_reports_cv;
    SenderReportClock mv_reports;
    // The pipeline is being stopped: the waits of streaming threads end (its teardown waits for
    // them, and its flush does not wake them).
    std::atomic<bool> mv_stopping{false};
    // The key frame that begins the recording (its RTP time, and its time by the camera's
    // clock: guarded by mv_video_mutex), once it has reached the multiplexer: the video
    // packets' probe tells the recorder when it came as the key frames refine it.
    std::atomic<bool> mv_recording_key_known{false};
    std::atomic<uint32_t> mv_recording_key_rtp{0};
    int64_t mv_recording_key_ns = 0;
    // Arrival of the camera's first key frame (monotonic ms): the wait for the audio counts
    // from it.
    std::atomic<int64_t> mv_first_key_ms{NONE_YET};
    // The first key frame at the multiplexer: its running time, published by mv_key_passed.
    std::atomic<uint64_t> mv_key_running_time{0};
    std::atomic<bool> mv_key_passed{false};
    // The running time of the last video unit that went to the multiplexer (none: max).
    std::atomic<uint64_t> mv_video_running{GST_CLOCK_TIME_NONE};
    // The blocking probe that holds the audio at its parser's input until the first key frame
    // has passed (0: none, or released). Taken once, by the release.
    std::atomic<gulong> mv_audio_hold{0};
    // The camera's audio.
    std::mutex mv_audio_mutex; // guards mv_audio
    std::condition_variable mv_audio_cv; // its first unit waits for the table that names it
    AudioState mv_audio;
    // The PID of the multiplexer's program map table (its output thread).
    uint16_t mv_pmt_pid = 0;
};

using StartRef = std::shared_ptr<StreamStart>;

inline const StartRef& refOf(gpointer p_data)
{
    return *static_cast<StartRef*>(p_data);
}

inline StreamStart& startOf(gpointer p_data)
{
    return *refOf(p_data);
}

inline gpointer newRef(const StartRef& cr_start)
{
    return new StartRef(cr_start);
}

inline void deleteRef(gpointer p_data)
{
    delete static_cast<StartRef*>(p_data);
}

inline void deleteRefClosure(gpointer p_data, GClosure*)
{
    deleteRef(p_data);
}

// A buffer probe on the source pad of a named element, holding a reference to the state.
inline void probeOutput(const StartRef& cr_start, const char* cp_element, GstPadProbeCallback p_callback)
{
    GstPads::AddProbe(cr_start->mp_pipeline, cp_element, "src", GST_PAD_PROBE_TYPE_BUFFER, p_callback, newRef(cr_start),
             &deleteRef);
}

// Waits (a streaming thread, r_lock held) until v_ready(), v_until or the pipeline's stop.
template <typename Ready>
void waitUnlessStopping(StreamStart& r_start, std::unique_lock<std::mutex>& r_lock, std::condition_variable& r_cv,
                        std::chrono::steady_clock::time_point v_until, Ready v_ready)
{
    r_cv.wait_until(r_lock, v_until, [&r_start, &v_ready]() { return r_start.mv_stopping.load() || v_ready(); });
}

// ---- the audio at the multiplexer (DURedEzo_H264StreamStartAudio.cpp) ----

// Links announced audio that is not linked to the multiplexer; a failure is logged, and the
// audio is dropped from then on.
void joinAudio(const StartRef& cr_start);
// Ends the wait for announced audio once the wait after the first key frame is over.
void endAudioWait(const StartRef& cr_start, int64_t v_now_ms);
// Holds the audio at its parser's input until the first key frame has passed, which
// releases it (once).
void holdAudioUntilKeyFrame(StreamStart& r_start);
void releaseAudio(StreamStart& r_start);
// Probes: the parsed video on its way to the multiplexer, and the parsed audio.
GstPadProbeReturn onVideoFlow(GstPad* p_pad, GstPadProbeInfo* p_info, gpointer p_data);
GstPadProbeReturn onAudioUnit(GstPad* p_pad, GstPadProbeInfo* p_info, gpointer p_data);

} // namespace StartWatch
} // namespace DURedEzo_RazirOvEVud
