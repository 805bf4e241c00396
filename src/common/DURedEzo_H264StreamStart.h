// DURedEzo_H264StreamStart.h
// How the recording of the camera's streams begins and how its two streams are timed. Each
// segment is delivered as a file of its own, so each must open as video (PAT, PMT, SPS, PPS
// and a key frame), the first one included, its duration must be the span of what it holds,
// and its name the time of what it holds. The start watch of a pipeline sees to it:
// - Both streams are timed by the camera's clock: each packet keeps the time of its stream's
//   first packet plus its distance by the RTP clock (DURedEzo_H264CameraClock.h). The camera
//   source moves a stream when the camera's sender reports come (its lip sync) or when it
//   takes a new base; moving the video would stretch a segment and put every later name
//   off, so nothing the source does moves either stream here.
// - The audio's place on the video's timeline is decided before it is recorded and not
//   taken back (DURedEzo_H264AudioPlacement.h): by the camera's sender reports, each audio
//   packet at the time of the video captured at the same moment by the camera's clock,
//   however long either took on the way (the reports are read as they come into the
//   source); without them, by arrival: each stream by when its packets came into the
//   source, less its own lateness (a machine that read a stream's first packets late, a
//   first packet that others overtook on the way). The audio's first packet waits for the
//   reports of both streams for at most H264StreamStartSetup::mv_audio_hold_ms, then until
//   the packets that came tell each stream's lateness closely (packets that overtook one
//   another: at most the first seconds, Limits::H264_ARRIVAL_WINDOW_MS), nothing dropped
//   meanwhile. From then on the
//   audio follows its own clock, its times only going forward; the reports move it only by
//   more than a few milliseconds, forwards: with a gap, or by dropping what would overlap
//   what has been recorded (one level-4 line each).
// - The camera's clock model (DURedEzo_H264ClockModel.h) rides along: fed every packet and
//   sender report of both streams as they come into the source, asked where each audio packet
//   would go, and a level-5 line says when that lies more than a frame from where it goes
//   (DURedEzo_H264AudioModelCheck.h). Nothing it tells is used yet.
// - What the camera announces: when its session description names no AAC audio, a level-3
//   line says that the video is recorded without audio.
// - The first key frame: nothing reaches the multiplexer before it, and audio from before it
//   is dropped. Audio that reaches its parser before the key frame has passed is held at
//   the parser's input until then (a loaded machine may run the video's thread behind the
//   audio's). From the key frame on, the running times of both streams count from it (a
//   pad offset), so that the segmenter, which counts its first segment from the running time
//   0, gives that segment the span of what it holds. When the key frame came (wall clock;
//   H264FirstKeyFrame) is told to the recorder, whose capture clock names the first segment.
// - Announced audio joins the multiplexer with the first key frame, whether it has come or
//   not: the multiplexer names both streams in its first program table and writes nothing
//   until each stream it has holds data, so audio that lags behind the video on its way is
//   in the segments of the video captured with it. When no audio has reached the
//   multiplexer within Limits::H264_AUDIO_WAIT_MS of the first key frame, it is taken out
//   again and the video goes on alone, with a level-3 line when none has come at all; audio
//   that comes later joins with its first unit (the multiplexer names it in a program table
//   before that unit). Audio recorded from a tenth of a second after the key frame on gets
//   one line that says from when (level 3 once the wait was over, level 4 before).
// - Key frames that do not come: one level-3 line a pipeline (H264FrameTimes.h).
//
// The watch reaches the elements by name: "cam_src" (rtspsrc), "video_caps" (the camera's
// video packets), "video_parse" (the parsed video), "audio_caps" (the camera's audio
// packets), "aac_parse" (the parsed audio, the unlinked end of the audio branch) and
// "mmux" (the multiplexer). Its state is owned by the probes and the signal handlers that
// share it and by the pipeline (for its stop); it lives as long as the pipeline's pads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <gst/gst.h>

#include "DURedEzo_H264SegmentNamer.h"
#include "DURedEzo_H264SegmentNames.h"
#include "DURedEzo_Limits.h"

namespace DURedEzo_RazirOvEVud {

// When the camera's first key frame, the start of what the recording holds, came (wall
// clock, microseconds since the epoch), the earliest time noted (H264FrameTimes), and when
// its first video packet and the first packet of a key frame came (monotonic ms). Written
// by the start watch (streaming threads), read by the recorder's playlist cycle. The time is
// kept with the difference of the wall clock and the monotonic clock as it stood when it was
// told, so that a step of the box's wall clock between two accounts, or between an account
// and its reading, moves nothing: accounts are compared, and read, on the monotonic clock (a
// difference below Limits::H264_WALL_CLOCK_STEP_MS is the jitter of reading the two clocks,
// and the time is read as told). Thread: any.
class H264FirstKeyFrame
{
public:
    using Clocks = H264SegmentNames::Clocks;
    /// The key frame came at v_epoch_us (on the wall clock as cr_now reads it) or earlier:
    /// the earliest time noted stands.
    void Note(int64_t v_epoch_us, const Clocks& cr_now)
    {
        const int64_t v_offset = cr_now.mv_wall_us - cr_now.mv_monotonic_us;
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        if (!mv_noted || v_epoch_us - v_offset < mv_epoch_us - mv_offset_us) {
            mv_noted = true;
            mv_epoch_us = v_epoch_us;
            mv_offset_us = v_offset;
        }
    }
    /// As above, told on the wall clock as it reads now.
    void Note(int64_t v_epoch_us) { Note(v_epoch_us, Clocks::Now()); }
    /// The key frame has reached the multiplexer.
    void MarkPassed() { mv_passed.store(true); }
    /// When it came, on the wall clock as cr_now reads it; false while no key frame has
    /// reached the multiplexer.
    bool Get(int64_t& r_epoch_us, const Clocks& cr_now) const
    {
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        r_epoch_us = wallAt(cr_now);
        return mv_passed.load() && mv_noted;
    }
    /// When it came on the monotonic clock (us); false as Get.
    bool GetMonotonic(int64_t& r_monotonic_us) const
    {
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        r_monotonic_us = mv_epoch_us - mv_offset_us;
        return mv_passed.load() && mv_noted;
    }
    /// Both at once, as the segment namer reads them at cr_now.
    H264SegmentNamer::FirstKey Account(const Clocks& cr_now) const
    {
        H264SegmentNamer::FirstKey v_key;
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        v_key.mv_wall_us = wallAt(cr_now);
        v_key.mv_monotonic_us = mv_epoch_us - mv_offset_us;
        v_key.mv_known = mv_passed.load() && mv_noted;
        return v_key;
    }
    // When something first happened (monotonic ms): the first time noted stays.
    class First
    {
    public:
        void Note(int64_t v_monotonic_ms)
        {
            int64_t v_none = NONE;
            (void)mv_ms.compare_exchange_strong(v_none, v_monotonic_ms);
        }
        /// False before it happened.
        bool Get(int64_t& r_monotonic_ms) const
        {
            r_monotonic_ms = mv_ms.load();
            return r_monotonic_ms != NONE;
        }

    private:
        std::atomic<int64_t> mv_ms{NONE};
    };
    First mv_video_came; // the camera's first video packet
    First mv_key_came;   // the first packet of a key frame of the camera

private:
    // When it came, on the wall clock as cr_now reads it. mv_mutex held.
    int64_t wallAt(const Clocks& cr_now) const
    {
        const int64_t v_offset = cr_now.mv_wall_us - cr_now.mv_monotonic_us;
        if (std::llabs(v_offset - mv_offset_us) > Limits::H264_WALL_CLOCK_STEP_MS * 1000) {
            return mv_epoch_us + v_offset - mv_offset_us;
        }
        return mv_epoch_us;
    }

    static constexpr int64_t NONE = INT64_MAX;
    mutable std::mutex mv_mutex; // guards the three below
    bool mv_noted = false;
    int64_t mv_epoch_us = 0;  // the earliest account (wall clock)
    int64_t mv_offset_us = 0; // the wall clock less the monotonic clock when it was told
    std::atomic<bool> mv_passed{false};
};

// The bounds of the start watch and whom it tells of the first key frame.
struct H264StreamStartSetup {
    int64_t mv_audio_wait_ms = Limits::H264_AUDIO_WAIT_MS; // announced audio after the first key frame
    int64_t mv_audio_hold_ms = Limits::H264_AUDIO_HOLD_MS; // the audio's first packet, for the sender reports
    uint64_t mv_key_frame_limit_s = 5;                      // the recorder's longest segment
    std::shared_ptr<H264FirstKeyFrame> mp_first_key;        // shared with the recorder; may be null
};

/// Installs the start watch on a pipeline (transfer none) before it plays. Elements it does
/// not find are not watched (a pipeline without audio has no audio branch).
void WatchStreamStart(GstElement* p_pipeline, const H264StreamStartSetup& cr_setup);

/// The pipeline (transfer none) is being stopped: no streaming thread waits in the watch any
/// longer (for the sender reports, or for the table that names late audio); its teardown
/// would wait for it. The audio those waits held, and all that comes after, is dropped:
/// nothing more of it reaches the multiplexer, which would otherwise write out the video it
/// held for the audio while the teardown waits. Nothing for a pipeline without the watch.
/// Thread: any.
void EndStreamStartWaits(GstElement* p_pipeline);

} // namespace DURedEzo_RazirOvEVud
