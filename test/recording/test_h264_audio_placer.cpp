// test_h264_audio_placer.cpp
// The audio placer (DURedEzo_H264AudioPlacer.h) fed the model's places as they go: whole frames
// towards a place more than a frame off, a place that goes on after a move moves it again, and
// clocks that drift apart keep it within a frame.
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
    int64_t v_most_off_ns; // the furthest the audio may lie from the model's place
};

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
    };
    for (const WanderCase& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_name);
        AudioPlacer v_placer(FRAME_NS, 0);
        int v_moves = 0;
        int64_t v_most_off = 0;
        for (int v_i = 0; v_i < PACKETS; ++v_i) {
            const int64_t v_media = v_i * FRAME_NS;
            const int64_t v_place = v_media + cr_case.mv_off(v_i);
            const AudioPlacer::Step v_step =
                v_placer.Next(v_media, FRAME_NS, v_place, cr_case.v_drifting);
            v_moves += v_step.mv_moved_ns != 0 ? 1 : 0; // told with its first drop when earlier
            EXPECT_EQ(v_step.mv_moved_ns % FRAME_NS, 0);
            if (!v_step.mv_keep) {
                continue;
            }
            v_most_off = std::max<int64_t>(v_most_off, std::llabs(v_step.mv_time_ns - v_place));
        }
        EXPECT_EQ(v_moves, cr_case.v_moves);
        EXPECT_LE(v_most_off, cr_case.v_most_off_ns);
    }
}

} // namespace
