// test_h264_audio_placer.cpp
// The audio placer (DURedEzo_H264AudioPlacer.h) fed the model's places as they go: whole frames
// towards a place more than a frame off, a place that goes on after a move moves it again, and
// clocks that drift apart keep it within a frame; a place that swings while a backlog comes
// moves nothing until it has passed.
#include "DURedEzo_H264AudioPlacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

using namespace DURedEzo_RazirOvEVud;

namespace {

constexpr int64_t MS = 1000000;
constexpr int64_t FRAME_NS = 1024LL * 1000000000LL / 48000;

struct WanderCase {
    const char* cp_name;
    std::function<int64_t(int)> mv_off; // where the model places packet i, beyond its media time
    bool v_drifting;
    int v_moves;           // moves told
    int64_t v_most_off_ns; // the furthest the audio may lie from the model's place, but where it swings
    std::function<bool(int)> mv_swinging = [](int) { return false; }; // the model's place swings at packet i
};

// A backlog let go over packets 100 to 129: the model's place swings while it comes.
bool inBacklog(int v_i)
{
    return v_i >= 100 && v_i < 130;
}

TEST(AudioPlacer, MovesByWholeFramesTowardsAPlaceMoreThanAFrameOff)
{
    const int PACKETS = 600;
    const WanderCase v_cases[] = {
        // The reports tell the place 32 ms later: moved two frames, which leaves the audio 10.7
        // ms late of it; the place then goes 38 ms on: moved again.
        {"a place that goes on after the move", [](int i) { return i < 10 ? 0 : i < 300 ? 32 * MS : 70 * MS; },
         false, 2, FRAME_NS},
        // A place a frame and a ms off moves it once.
        {"a place a frame and a ms off, told exactly", [](int i) { return i < 10 ? 0 : FRAME_NS + MS; }, false, 1,
         FRAME_NS},
        // Clocks drifting apart by 0.5 % (0.1 ms a packet, 64 ms in all): a frame at a time,
        // never further off than a frame.
        {"clocks drifting apart", [](int i) { return i * FRAME_NS / 200; }, true, 3, FRAME_NS + MS},
        // Both streams' backlogs come together after a stall: each floor falls with its burst in
        // turns, and the place swings 50 ms either way (over two frames) and back to where the
        // audio lies once the burst has passed: no move.
        {"a place that swings in a backlog and comes back", [](int i) {
             return inBacklog(i) ? (i % 3 == 0 ? 50 * MS : i % 3 == 1 ? -50 * MS : 33 * MS) : 0;
         },
         false, 0, FRAME_NS, inBacklog},
        // A place that swings in the backlog and is 40 ms later after it: one move, after it.
        {"a place that swings in a backlog and lies further on after it", [](int i) {
             return i < 100 ? 0 : inBacklog(i) ? (i % 2 == 0 ? 60 * MS : -30 * MS) : 40 * MS;
         },
         false, 1, FRAME_NS, inBacklog},
    };
    for (const WanderCase& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_name);
        AudioPlacer v_placer(FRAME_NS, 0);
        int v_moves = 0;
        int64_t v_most_off = 0;
        for (int v_i = 0; v_i < PACKETS; ++v_i) {
            const int64_t v_media = v_i * FRAME_NS;
            const int64_t v_place = v_media + cr_case.mv_off(v_i);
            const bool v_swinging = cr_case.mv_swinging(v_i);
            const AudioPlacer::Step v_step = v_placer.Next(v_media, FRAME_NS, v_place, cr_case.v_drifting, v_swinging);
            v_moves += v_step.mv_moved_ns != 0 ? 1 : 0; // told with its first drop when earlier
            EXPECT_EQ(v_step.mv_moved_ns % FRAME_NS, 0);
            if (!v_step.mv_keep || v_swinging) {
                continue;
            }
            v_most_off = std::max<int64_t>(v_most_off, std::llabs(v_step.mv_time_ns - v_place));
        }
        EXPECT_EQ(v_moves, cr_case.v_moves);
        EXPECT_LE(v_most_off, cr_case.v_most_off_ns);
    }
}

} // namespace
