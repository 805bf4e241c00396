// DURedEzo_H264AudioPlacer.h
// Where each of the camera's audio packets goes on the video's media times, as the clock
// model places it (DURedEzo_H264ClockModel.h), so that a reader hears it with the pictures of
// its moment and nothing it reads steps back or overlaps (no GStreamer here; nanoseconds).
// - The first packet goes where the model places it.
// - Each later one follows the one before it by its media time: the audio's times only go
//   forward, and audio that did not come leaves a hole of its length.
// - When the model's place lies further off than the gate (a frame and a margin: the model's
//   own noise never moves it), the audio moves by whole frames towards it: later with a gap,
//   or earlier by dropping what would overlap the audio already placed; a move earlier goes
//   on while it takes the audio nearer the model's place.
// - A place that swings (by the packets' arrival while a backlog comes: each stream's floor
//   falls with every packet of its burst, in turns) begins no move: the audio goes on by its
//   media time until the burst has passed.
//
// Thread: one user at a time (the audio's streaming thread).
#pragma once

#include <cstdint>
#include <optional>

namespace DURedEzo_RazirOvEVud {

class AudioPlacer
{
public:
    /// v_frame_ns: one audio frame (1024 samples of AAC); v_margin_ns: how much more than a
    /// frame the audio may lie off the model's place before it moves.
    AudioPlacer(int64_t v_frame_ns, int64_t v_margin_ns);

    struct Step {
        bool mv_keep = true;       // false: dropped
        bool mv_again = false;     // dropped: its media time is not after the last one's (a duplicate)
        int64_t mv_time_ns = 0;    // where it goes
        int64_t mv_moved_ns = 0;   // the audio moves by this from here (later: above 0), in whole frames
        int64_t mv_hole_ns = 0;    // before it, audio that did not come (0: none beyond half a frame)
        int64_t mv_dropped_ns = 0; // dropped for the move earlier under way (told with its first drop)
    };
    /// The next packet as the source passes them: its own media time, its length, and where
    /// the model places it (v_drifting: the model tells that the streams' clocks drift apart;
    /// v_swinging: the place swings for a moment, see above).
    Step Next(int64_t v_media_ns, int64_t v_length_ns, int64_t v_place_ns, bool v_drifting = false,
              bool v_swinging = false);

    /// How far off the model's place the audio may lie before it moves: a frame and the margin;
    /// half a frame and the margin when the clocks drift apart (the audio moves every few
    /// seconds then, and lies half a frame off at most between).
    int64_t Gate(bool v_drifting = false) const { return (v_drifting ? mv_frame_ns / 2 : mv_frame_ns) + mv_margin_ns; }

private:
    const int64_t mv_frame_ns;
    const int64_t mv_margin_ns;
    bool mv_have = false;         // a packet has been placed:
    int64_t mv_media_ns = 0;      // the last one placed, its media time,
    int64_t mv_time_ns = 0;       // its place,
    int64_t mv_length_ns = 0;     // its length
    int64_t mv_passed_ns = 0;     // the end of the media time passed (placed or dropped)
    std::optional<int64_t> mv_moving_ns; // a move earlier that drops what would overlap, under way
};

} // namespace DURedEzo_RazirOvEVud
