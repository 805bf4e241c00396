// test_h264_stream_floor.cpp
// A stream's floor (DURedEzo_H264StreamFloor.h) where its clock begins anew between its first
// two packets, before any two in a row told their spacing: the audio's second packet lies a
// day, or back, from the first by media time; a camera that hung while its clock ran on, and a
// burst, are no new clock. A jump forward of a clock whose spacing is told: the packets after
// it that come some tens of ms late (jitter, reordering) keep it a new clock; those that come
// about the jump late show a camera that hung.
#include "DURedEzo_H264StreamFloor.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "DURedEzo_H264ClockModel.h"

using namespace DURedEzo_RazirOvEVud;

namespace {

constexpr int64_t MS = 1000000;
constexpr uint32_t RATE = 16000;
constexpr uint32_t PACKET_TICKS = 4 * 1024; // 256 ms
constexpr int64_t PACKET_NS = 256 * MS;

struct SecondPacketCase {
    const char* cp_name;
    int64_t v_second_ticks;   // the second packet's RTP time after the first's (wrapping)
    int64_t v_second_came_ns; // how long after the first it came
    int64_t v_media_apart_ns; // their media times apart, as the floor tells them
};

TEST(StreamFloor, AClockThatBeginsAnewBetweenTheAudiosFirstTwoPacketsIsGlued)
{
    const int64_t DAY_TICKS = int64_t(RATE) * 86400;
    const SecondPacketCase v_cases[] = {
        {"one packet on", PACKET_TICKS, 250 * MS, PACKET_NS},
        {"one packet on, both came at once (a burst)", PACKET_TICKS, 0, PACKET_NS},
        {"a new clock a day later", DAY_TICKS + PACKET_TICKS, 254 * MS, 254 * MS},
        {"a new clock 3 s back", -3 * int64_t(RATE), 254 * MS, 254 * MS},
        {"a camera that hung 5 s while its clock ran on", 5 * int64_t(RATE) + PACKET_TICKS, 5254 * MS,
         5000 * MS + PACKET_NS},
    };
    for (const SecondPacketCase& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_name);
        StreamFloor v_floor(RATE, CameraClockModel::Default().mv_floor[CameraClockModel::AUDIO]);
        const uint32_t v_first_rtp = 4294000000u; // the second packet's RTP time may wrap
        const uint32_t v_second_rtp = static_cast<uint32_t>(v_first_rtp + cr_case.v_second_ticks);
        const int64_t v_first_at = 3 * 1000 * MS;
        v_floor.NotePacket(v_first_at, 100, v_first_rtp);
        v_floor.NotePacket(v_first_at + cr_case.v_second_came_ns, 101, v_second_rtp);
        // The packets after it follow it at their pace.
        for (uint16_t v_i = 1; v_i <= 8; ++v_i) {
            v_floor.NotePacket(v_first_at + cr_case.v_second_came_ns + v_i * PACKET_NS, uint16_t(101 + v_i),
                               static_cast<uint32_t>(v_second_rtp + v_i * PACKET_TICKS));
        }
        const int64_t v_apart = *v_floor.MediaOf(101, v_second_rtp) - *v_floor.MediaOf(100, v_first_rtp);
        EXPECT_NEAR(double(v_apart), double(cr_case.v_media_apart_ns), double(MS));
    }
}

struct JumpCase {
    const char* cp_name;
    int64_t v_jump_ms;       // the RTP time jumps this much forward between two packets
    bool v_hung;             // the packets after it come that much later (the camera hung)
    int64_t v_media_apart_ns; // beyond the packets' own media: a hang's hole
};

TEST(StreamFloor, PacketsAfterAJumpThatComeTensOfMsLateKeepItANewClockButAHangShows)
{
    // How late each packet after the jump comes beyond its pace: none on time, as reordering
    // and jitter hold some of them.
    const int64_t v_late_ms[] = {78, 34, 83, 71, 57, 85, 40, 62, 75, 48, 66, 90};
    const JumpCase v_cases[] = {
        {"a new clock 2.47 s on", 2470, false, 0},
        {"a camera that hung 2.47 s", 2470, true, 2470 * MS},
        {"a new clock 0.3 s on", 300, false, 0},
        {"a camera that hung 0.3 s", 300, true, 300 * MS},
    };
    for (const JumpCase& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_name);
        StreamFloor v_floor(RATE, CameraClockModel::Default().mv_floor[CameraClockModel::AUDIO]);
        const int64_t v_first_at = 3 * 1000 * MS;
        const uint32_t v_first_rtp = 1000u;
        const uint16_t v_jump_at = 30; // 7.7 s of packets at their pace before it
        for (uint16_t v_i = 0; v_i < v_jump_at + 40; ++v_i) { // 10 s after it
            const bool v_after = v_i >= v_jump_at;
            const int64_t v_late =
                v_after ? v_late_ms[(v_i - v_jump_at) % 12] * MS + (cr_case.v_hung ? cr_case.v_jump_ms * MS : 0) : 0;
            const uint32_t v_rtp = static_cast<uint32_t>(v_first_rtp + v_i * PACKET_TICKS +
                                                         (v_after ? cr_case.v_jump_ms * int64_t(RATE) / 1000 : 0));
            v_floor.NotePacket(v_first_at + v_i * PACKET_NS + v_late, uint16_t(100 + v_i), v_rtp);
        }
        // The last packet against the one before the jump (a hang is taken back where the
        // packets after it showed it, a hole from there).
        const uint16_t v_last = v_jump_at + 39;
        const uint32_t v_before_rtp = static_cast<uint32_t>(v_first_rtp + (v_jump_at - 1) * PACKET_TICKS);
        const uint32_t v_last_rtp = static_cast<uint32_t>(v_first_rtp + v_last * PACKET_TICKS +
                                                          cr_case.v_jump_ms * int64_t(RATE) / 1000);
        const int64_t v_apart = *v_floor.MediaOf(uint16_t(100 + v_last), v_last_rtp) -
                                *v_floor.MediaOf(uint16_t(100 + v_jump_at - 1), v_before_rtp);
        EXPECT_NEAR(double(v_apart), double(40 * PACKET_NS + cr_case.v_media_apart_ns), double(MS));
    }
}

} // namespace
