// DURedEzo_H264FrameTimes.h
// The camera's video frames as their RTP packets tell them (no GStreamer here). A frame is
// the run of packets with one RTP time; it is whole when a packet of another time comes.
// From the packets, in the order they come:
// - Key frames that do not come: a whole frame that is no key frame and lies the segment
//   limit or more after the last key frame (before the first key frame: after the first
//   frame), by the camera's clock, is the first to show that key frames come too far
//   apart. That is said once. A key frame exactly at the limit is on time, however its
//   packets travel.
// - When each key frame came (wall clock): when its first packet came, refined by the frames
//   that follow it in order. A frame that came promptly tells "when it came, less its
//   distance from the key frame by the camera's clock", and the earliest such time stands
//   (a machine that read the first packets late, all at once, would otherwise name the
//   recording late). A frame tells its time only once the next frame lies after it: a
//   reference picture that is sent ahead of the B-frames shown before it came early for its
//   time; a B-frame, sent after the reference picture that follows it, tells its time. The
//   refinement ends at the next key frame, at a step of more than 0.2 s either way (a camera
//   that hung, whose clock ran on, or whose clock began anew) and 2 s after the key frame. The times of
//   the last few key frames are kept: the one that begins the recording is the first that
//   reaches the multiplexer whole, which need not be the first whose packets came.
// RTP times wrap: distances are taken modulo 2^32.
//
// Thread: one user at a time (the camera's video packets come on one streaming thread).
#pragma once

#include <cstddef>
#include <cstdint>

namespace DURedEzo_RazirOvEVud {

class H264FrameTimes
{
public:
    /// v_clock_rate: the stream's RTP clock (90000 for H.264); v_key_limit_s: the longest
    /// that a segment may last.
    H264FrameTimes(uint32_t v_clock_rate, uint64_t v_key_limit_s);

    struct Outcome {
        bool mv_key_late = false;    // key frames come too far apart (once)
        bool mv_key_time = false;    // a key frame's time is new or earlier:
        uint32_t mv_key_rtp = 0;     // its RTP time
        int64_t mv_key_wall_us = 0;  // and when it came
    };

    /// One packet of the camera's video, with its RTP time, whether it carries (a part of)
    /// a key frame, and when it came (wall clock, microseconds since the epoch).
    Outcome NotePacket(uint32_t v_rtp_time, bool v_key, int64_t v_wall_us);

    /// When the key frame of RTP time v_rtp_time came (wall clock us); false when it is not
    /// among the last few key frames.
    bool KeyWallUs(uint32_t v_rtp_time, int64_t& r_wall_us) const;

private:
    static constexpr size_t KEYS_KEPT = 8;
    struct Key {
        uint32_t mv_rtp_time = 0;
        int64_t mv_wall_us = 0;
    };

    bool frameEnded();
    bool refineKeyTime(uint32_t v_rtp_time, bool v_key, int64_t v_wall_us);
    int64_t distance(uint32_t v_from, uint32_t v_to) const;

    const double mv_clock_rate;
    const int64_t mv_key_limit;      // in RTP units
    // The frames.
    bool mv_have_frame = false;
    uint32_t mv_frame_time = 0;      // RTP time of the frame whose packets come now
    bool mv_frame_key = false;       // a packet of it carried a key frame
    uint32_t mv_first_time = 0;      // RTP time of the first frame
    bool mv_have_key = false;
    uint32_t mv_key_time = 0;        // RTP time of the last key frame
    bool mv_key_late_said = false;
    // The times of the last key frames (a ring; mv_keys[mv_key_at] is the last one).
    Key mv_keys[KEYS_KEPT];
    size_t mv_key_count = 0;
    size_t mv_key_at = 0;
    bool mv_refining = false;        // the last key frame's time is being refined
    uint32_t mv_last_time = 0;       // RTP time of the last frame seen while refining
    bool mv_have_candidate = false;  // that frame tells a time once the next one lies after it
    int64_t mv_candidate_wall_us = 0;
};

} // namespace DURedEzo_RazirOvEVud
