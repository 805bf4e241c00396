// test_h264_stream_floor.cpp
// A stream's floor (DURedEzo_H264StreamFloor.h) where its clock begins anew between its first
// two packets, before any two in a row told their spacing: the audio's second packet lies a
// day, or back, from the first by media time; a camera that hung while its clock ran on, and a
// burst, are no new clock. A jump forward of a clock whose spacing is told: the packets after
// it that come some tens of ms late (jitter, reordering) keep it a new clock; those that come
// about the jump late show a camera that hung. A step off the spacing by less than a packet
// before the spacing stood is a new clock once the spacing stands as before, and a packet of
// another length when it stands otherwise. Audio whose media goes back a day before its
// spacing stood a few packets is a new clock, also when its first packets came in a backlog
// that left the floor too high for the arrival to tell it. After a stall longer than the stretch that
// anchors the floor, packets that come held on their way, each by another delay, move no
// capture time; once three that came at their pace agree, the floor rises to them. A jump
// among a backlog's packets let go after a newer one is glued. A
// sender report let go in a burst after the first packets of a clock that began anew is read
// by the clock it was sent by. Four audio packets one spacing apart tell that the audio follows
// exactly: a jump of less than a packet after them is a new clock. A stretch of few packets
// that were all held on their way raises no floor; a way that takes longer from then on does. A
// line of the first and last third's lows that packets lie below tells no rate. The rate told
// across a stall is the floor's, not that of the one point a third of the points begins at. An
// encoder's first picture sent sooner than those after it tells no floor once they lie on a
// line of their own; one prompt among many held back on the way does.
#include "DURedEzo_H264StreamFloor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "DURedEzo_H264ClockModel.h"
#include "DURedEzo_Limits.h"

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

struct EarlyStepCase {
    const char* cp_name;
    int64_t v_step_ticks;   // the third packet's RTP time off the first two packets' spacing
    int64_t v_late_ns;      // it and the packets after it come this much later (a camera that hung)
    uint32_t v_after_ticks; // the spacing of the packets after it
    int64_t v_apart_ns;     // the second and third packets' media times apart, as the floor tells them
};

TEST(StreamFloor, AStepOffTheSpacingBeforeItStoodIsANewClockWhenTheSpacingStandsAsBefore)
{
    constexpr uint32_t V_RATE = 16000;
    constexpr uint32_t V_TICKS = 3 * 1024; // 192 ms
    constexpr int64_t V_PACKET_NS = 192 * MS;
    const EarlyStepCase v_cases[] = {
        {"a clock that began 112 ms on", 1792, 0, V_TICKS, V_PACKET_NS},
        {"a clock that began 80 ms back", -1280, 0, V_TICKS, V_PACKET_NS},
        {"packets of another length from the third on", 1024, 64 * MS, 4 * 1024, V_PACKET_NS + 64 * MS},
    };
    for (const EarlyStepCase& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_name);
        StreamFloor v_floor(V_RATE, CameraClockModel::Default().mv_floor[CameraClockModel::AUDIO]);
        const int64_t v_first_at = 3 * 1000 * MS;
        uint32_t v_rtp = 7000u;
        int64_t v_at = v_first_at;
        for (uint16_t v_i = 0; v_i < 30; ++v_i) {
            v_floor.NotePacket(v_at + (v_i % 3) * MS, uint16_t(40 + v_i), v_rtp);
            const uint32_t v_ticks = v_i < 2 ? V_TICKS : cr_case.v_after_ticks;
            v_rtp += v_ticks + (v_i == 1 ? static_cast<uint32_t>(cr_case.v_step_ticks) : 0u);
            v_at += int64_t(v_ticks) * 1000 * MS / V_RATE + (v_i == 1 ? cr_case.v_late_ns : 0);
        }
        const uint32_t v_second_rtp = 7000u + V_TICKS;
        const uint32_t v_third_rtp = static_cast<uint32_t>(v_second_rtp + V_TICKS + cr_case.v_step_ticks);
        const int64_t v_apart = *v_floor.MediaOf(42, v_third_rtp) - *v_floor.MediaOf(41, v_second_rtp);
        EXPECT_NEAR(double(v_apart), double(cr_case.v_apart_ns), double(MS));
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

struct AfterStallCase {
    const char* cp_name;
    int64_t v_held_ms[4];   // how much longer than their way the first packets captured after the burst take
    int64_t v_later_ms;     // and every packet after those (a way that became longer for good)
    uint16_t v_checked_from; // the first packet after the burst whose capture time is checked
};

TEST(StreamFloor, PacketsHeldAfterALongStallMoveNoCaptureTimeUntilThreeTellTheFloorRose)
{
    constexpr uint32_t V_RATE = 8000;
    constexpr uint32_t V_TICKS = 3 * 1024; // 384 ms
    constexpr int64_t V_PACKET_NS = 384 * MS;
    const AfterStallCase v_cases[] = {
        // The first comes within the burst's settling, the second is the first to come at its
        // media's pace since, held a little.
        {"the first to come at its pace held a little", {150, 200, 0, 0}, 0, 1},
        // Each of the first three to come at their pace held by another delay (reordering): none
        // of them lies on a floor that the others tell, and the points before the stall stand.
        {"the first three to come at their pace held by different delays", {150, 400, 300, 170}, 0, 1},
        // The way became longer for good: the first three at their pace agree, the floor rises.
        {"every packet after the stall 100 ms later", {100, 100, 100, 100}, 100, 4},
    };
    for (const AfterStallCase& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_name);
        const int64_t v_jitter_ms[] = {3, 0, 7, 1, 9, 4, 2, 8, 5, 6};
        StreamFloor v_floor(V_RATE, CameraClockModel::Default().mv_floor[CameraClockModel::AUDIO]);
        const int64_t v_first_at = 3 * 1000 * MS; // the first packet's capture; each comes 20 ms on
        const int64_t v_way = 20 * MS;
        const uint16_t v_stall_at = 30; // the packets captured from here on for 5 s are held
        const int64_t v_stall_ns = 5250 * MS;
        const int64_t v_burst_at = v_first_at + v_stall_at * V_PACKET_NS + v_stall_ns + v_way;
        int64_t v_offset_before = 0; // capture less media time, as the floor tells it before the stall
        for (uint16_t v_i = 0; v_i < 60; ++v_i) {
            const int64_t v_capture = v_first_at + v_i * V_PACKET_NS;
            int64_t v_arrival = v_capture + v_way + v_jitter_ms[v_i % 10] * MS;
            if (v_arrival < v_burst_at && v_capture >= v_first_at + v_stall_at * V_PACKET_NS) {
                v_arrival = v_burst_at + v_i * MS; // held by the stall, then all at once
            }
            const int64_t v_after_burst = v_capture - v_burst_at;
            const int64_t v_after = v_after_burst >= 0 ? v_after_burst / V_PACKET_NS : -1;
            if (v_after >= 0) {
                v_arrival += (v_after < 4 ? cr_case.v_held_ms[v_after] : cr_case.v_later_ms) * MS;
            }
            const uint32_t v_rtp = static_cast<uint32_t>(5000u + v_i * V_TICKS);
            v_floor.NotePacket(v_arrival, uint16_t(7 + v_i), v_rtp);
            const int64_t v_media = *v_floor.MediaOf(uint16_t(7 + v_i), v_rtp);
            if (v_i == v_stall_at - 1) {
                v_offset_before = *v_floor.CaptureOf(v_media) - v_media;
            }
            if (v_after >= cr_case.v_checked_from) {
                SCOPED_TRACE(testing::Message() << "the packet captured " << v_after << " after the burst came");
                EXPECT_NEAR(double(*v_floor.CaptureOf(v_media) - v_media),
                            double(v_offset_before + cr_case.v_later_ms * MS), double(10 * MS));
            }
        }
    }
}

TEST(StreamFloor, AJumpAmongPacketsOlderThanTheFirstToComeIsGlued)
{
    // Both streams held from the PLAY: the packet sent just as the stall ended comes first, then
    // the backlog in order. The audio's clock jumped 75 ms inside the stall, between two
    // packets of the backlog.
    constexpr uint32_t V_RATE = 44100;
    constexpr uint32_t V_TICKS = 1024;
    const int64_t v_packet_ns = int64_t(V_TICKS) * 1000 * MS / V_RATE;
    const uint32_t v_jump_ticks = 75 * V_RATE / 1000;
    const uint16_t v_first_seq = 65502; // the sequence numbers wrap within the backlog
    const uint16_t v_jump_seq = 124;    // the first packet of the new clock
    const uint16_t v_through_seq = 165; // the one that came before the backlog
    const auto rtpOf = [&](uint16_t v_seq) {
        const uint16_t v_sent = static_cast<uint16_t>(v_seq - v_first_seq);
        return static_cast<uint32_t>(4294104639u + v_sent * V_TICKS +
                                     (static_cast<int16_t>(v_seq - v_jump_seq) >= 0 ? v_jump_ticks : 0));
    };
    StreamFloor v_floor(V_RATE, CameraClockModel::Default().mv_floor[CameraClockModel::AUDIO]);
    const int64_t v_stall_end = 5000 * MS;
    v_floor.NotePacket(v_stall_end + MS, v_through_seq, rtpOf(v_through_seq));
    for (uint16_t v_seq = v_first_seq; v_seq != v_through_seq; ++v_seq) {
        v_floor.NotePacket(v_stall_end + 2 * MS + static_cast<uint16_t>(v_seq - v_first_seq) * MS / 40, v_seq, rtpOf(v_seq));
    }
    const int64_t v_apart = *v_floor.MediaOf(v_jump_seq, rtpOf(v_jump_seq)) -
                            *v_floor.MediaOf(uint16_t(v_jump_seq - 1), rtpOf(uint16_t(v_jump_seq - 1)));
    EXPECT_NEAR(double(v_apart), double(v_packet_ns), double(MS));
    // The packet that came first is of the new clock: it follows the backlog's last by its spacing.
    const int64_t v_last_apart = *v_floor.MediaOf(v_through_seq, rtpOf(v_through_seq)) -
                                 *v_floor.MediaOf(uint16_t(v_through_seq - 1), rtpOf(uint16_t(v_through_seq - 1)));
    EXPECT_NEAR(double(v_last_apart), double(v_packet_ns), double(MS));
}

// A camera clock 0.5 % slow against the box's, one packet in 31 prompt and the others held 6 to
// 12 ms on their way: 8 s at their
// pace, 8 s held by a stall and let go at once, 8 s at their pace again. Points come per slice
// of media time, the stall leaves none of its own at their pace, so that as the packets after
// it come the last third of the points begins at ever later ones before the stall: along no
// slope the lowest of that third is its first point (the floor rises 5 ms a second), whatever
// it was held, and the rate would follow that one point's jitter.
TEST(StreamFloor, ARateToldAcrossAStallIsTheFloorsNotThatOfThePointAThirdBeginsAt)
{
    constexpr uint32_t S_RATE = 16000;
    constexpr uint32_t S_TICKS = 1024; // 64 ms
    constexpr int64_t S_PACKET_NS = 64 * MS;
    constexpr double SLOW = 0.005;
    StreamFloor v_floor(S_RATE, CameraClockModel::Default().mv_floor[CameraClockModel::AUDIO]);
    const int64_t v_first_at = 2 * 1000 * MS;
    const int64_t v_way = 30 * MS;
    const int64_t v_stall_from = 8 * 1000 * MS, v_stall_until = 16 * 1000 * MS; // media time
    const auto captureOf = [v_first_at](int64_t v_media) { return v_first_at + v_media + int64_t(double(v_media) * SLOW); };
    double v_worst = 0.0;
    for (uint16_t v_i = 0; v_i * S_PACKET_NS < 24 * 1000 * MS; ++v_i) {
        const int64_t v_media = v_i * S_PACKET_NS;
        // One packet in 31 (about every 2 s) comes promptly, the others held 6 to 12 ms.
        const int64_t v_jitter = v_i % 31 == 0 ? 0 : (6 + (v_i * 5) % 7) * MS;
        int64_t v_arrival = captureOf(v_media) + v_way + v_jitter;
        if (v_media >= v_stall_from && v_media < v_stall_until) {
            v_arrival = captureOf(v_stall_until) + v_way + v_i * 1000; // held, then all at once
        }
        v_floor.NotePacket(v_arrival, uint16_t(300 + v_i), static_cast<uint32_t>(9000u + v_i * S_TICKS));
        if (v_media > v_stall_until + 1000 * MS && v_floor.RateSpans(2000 * MS)) {
            v_worst = std::max(v_worst, std::fabs(v_floor.Rate() - SLOW));
        }
    }
    // About a ms over the seconds between the points that tell it (one held 6 ms more than
    // the prompt ones told 0.0008: as much as the streams' clocks drifting apart).
    EXPECT_LT(v_worst, 0.0003);
}

TEST(StreamFloor, AnAudioClockThatGoesBackADayAfterABacklogIsGlued)
{
    constexpr int64_t DAY_TICKS = int64_t(RATE) * 86400;
    StreamFloor v_floor(RATE, CameraClockModel::Default().mv_floor[CameraClockModel::AUDIO]);
    const uint32_t v_first_rtp = 77000u;
    // Three packets that were all held on their way (two read at once at 2.5 s, a backlog), so
    // that the floor, not yet settled, lies too high for the fourth, whose clock went a day
    // back, to be told by its arrival: glued, it would lie 113 ms below the floor.
    v_floor.NotePacket(2500 * MS, 41, v_first_rtp);
    v_floor.NotePacket(2501 * MS, 42, v_first_rtp + PACKET_TICKS);
    v_floor.NotePacket(2850 * MS, 43, v_first_rtp + 2 * PACKET_TICKS);
    const uint32_t v_back_rtp = static_cast<uint32_t>(v_first_rtp + 3 * PACKET_TICKS - DAY_TICKS);
    v_floor.NotePacket(2900 * MS, 44, v_back_rtp);
    for (uint16_t v_i = 1; v_i <= 8; ++v_i) {
        v_floor.NotePacket(2900 * MS + v_i * PACKET_NS, uint16_t(44 + v_i), v_back_rtp + v_i * PACKET_TICKS);
    }
    EXPECT_NEAR(double(*v_floor.MediaOf(44, v_back_rtp) - *v_floor.MediaOf(43, v_first_rtp + 2 * PACKET_TICKS)),
                double(PACKET_NS), double(MS));
}

struct SmallJumpCase {
    const char* cp_name;
    int64_t v_jump_ms;        // the RTP time jumps this much between the fourth packet and the fifth
    int64_t v_media_apart_ns; // the fifth's media time after the fourth's, as the floor tells them
};

TEST(StreamFloor, AnAudioClockThatJumpsLessThanAPacketAfterFourPacketsToldTheSpacingIsGlued)
{
    // Four packets one spacing apart (the spacing kept three times in a row) tell that the audio
    // follows exactly; a jump of less than a packet is then a new clock, however it came.
    const SmallJumpCase v_cases[] = {
        {"86 ms forward", 86, PACKET_NS},
        {"100 ms back", -100, PACKET_NS},
        {"none", 0, PACKET_NS},
    };
    for (const SmallJumpCase& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_name);
        StreamFloor v_floor(RATE, CameraClockModel::Default().mv_floor[CameraClockModel::AUDIO]);
        const int64_t v_first_at = 2500 * MS;
        const uint32_t v_first_rtp = 90000u;
        for (uint16_t v_i = 0; v_i < 14; ++v_i) { // the jump between the fourth and the fifth
            const int64_t v_jumped = v_i >= 4 ? cr_case.v_jump_ms * int64_t(RATE) / 1000 : 0;
            v_floor.NotePacket(v_first_at + v_i * PACKET_NS, uint16_t(500 + v_i),
                               static_cast<uint32_t>(v_first_rtp + v_i * PACKET_TICKS + v_jumped));
        }
        const uint32_t v_fifth_rtp =
            static_cast<uint32_t>(v_first_rtp + 4 * PACKET_TICKS + cr_case.v_jump_ms * int64_t(RATE) / 1000);
        const int64_t v_apart = *v_floor.MediaOf(504, v_fifth_rtp) - *v_floor.MediaOf(503, v_first_rtp + 3 * PACKET_TICKS);
        EXPECT_NEAR(double(v_apart), double(cr_case.v_media_apart_ns), double(MS));
    }
}

struct StretchCase {
    const char* cp_name;
    int64_t v_held_ms[8];  // how long each of the eight packets after the first twenty was held on its way
    int64_t v_held_on_ms;  // and each after those (jitter aside)
    int64_t v_offset_ms;   // the newest packet's capture as the floor tells it, less its capture
};

TEST(StreamFloor, AStretchOfFewPacketsAllHeldOnTheirWayRaisesNoFloor)
{
    // Audio of 512 ms packets (8 kHz, four frames a packet): the floor's newest stretch holds
    // eight. All eight held by reordering, by different amounts, tell no floor above the packets
    // before them; a way that takes 150 ms longer from then on puts them all on the new floor.
    constexpr uint32_t V_RATE = 8000;
    constexpr uint32_t V_TICKS = 4 * 1024;
    constexpr int64_t V_PACKET_NS = 512 * MS;
    const int64_t v_jitter_ms[] = {3, 0, 4, 1, 2, 5, 0, 3};
    const StretchCase v_cases[] = {
        {"all eight held by reordering", {310, 120, 270, 180, 390, 150, 230, 340}, 0, 20},
        {"a way 150 ms longer from then on", {150, 153, 151, 154, 150, 152, 155, 151}, 150, 170},
    };
    for (const StretchCase& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_name);
        StreamFloor v_floor(V_RATE, CameraClockModel::Default().mv_floor[CameraClockModel::AUDIO]);
        const int64_t v_first_at = 1500 * MS;
        const uint16_t v_count = cr_case.v_held_on_ms > 0 ? 36 : 28;
        for (uint16_t v_i = 0; v_i < v_count; ++v_i) {
            const int64_t v_held = v_i < 20   ? v_jitter_ms[v_i % 8] * MS
                                   : v_i < 28 ? cr_case.v_held_ms[v_i - 20] * MS
                                              : (cr_case.v_held_on_ms + v_jitter_ms[v_i % 8]) * MS;
            v_floor.NotePacket(v_first_at + v_i * V_PACKET_NS + 20 * MS + v_held, uint16_t(300 + v_i),
                               static_cast<uint32_t>(700u + v_i * V_TICKS));
        }
        const uint16_t v_last = uint16_t(v_count - 1);
        const int64_t v_media = *v_floor.MediaOf(uint16_t(300 + v_last), static_cast<uint32_t>(700u + v_last * V_TICKS));
        EXPECT_NEAR(double(*v_floor.CaptureOf(v_media) - (v_first_at + v_last * V_PACKET_NS)),
                    double(cr_case.v_offset_ms * MS), double(10 * MS));
    }
}

struct FirstPointCase {
    const char* cp_name;
    int64_t v_first_ms;         // how much later (or sooner) than its way's 20 ms the first picture came
    int64_t v_held_ms[12];      // and each of the next twelve, by turns, beyond it
    bool v_settled;             // whether the floor is settled 1.5 s in
    int64_t v_offset_ms;        // the capture it tells of the newest picture, less the picture's
};

// Pictures every 100 ms (one a slice), 20 ms on their way. An encoder that sent its first
// picture 40 ms sooner than those after it, which lie on a line of their own: that point tells
// no floor, and the floor settles on theirs. One picture that came promptly among many held
// back on the way by reordering, which scatter above their lowest: the prompt one tells the
// floor, unsettled until two more lie on it.
TEST(StreamFloor, AnEncodersFirstPictureSentSoonerTellsNoFloor)
{
    const FirstPointCase v_cases[] = {
        {"the first picture 40 ms sooner", -40, {0, 3, 1, 4, 2, 0, 5, 1, 3, 2, 4, 0}, true, 20},
        {"the first picture prompt, the rest held by reordering",
         0,
         {60, 210, 95, 170, 130, 250, 75, 190, 110, 230, 85, 150},
         false,
         20},
    };
    for (const FirstPointCase& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_name);
        StreamFloor v_floor(90000, CameraClockModel::Default().mv_floor[CameraClockModel::VIDEO]);
        const int64_t v_first_at = 1000 * MS;
        int64_t v_now = 0;
        for (uint16_t v_i = 0; v_i < 16; ++v_i) {
            const int64_t v_late = v_i == 0 ? cr_case.v_first_ms : cr_case.v_held_ms[(v_i - 1) % 12];
            v_now = v_first_at + v_i * 100 * MS + 20 * MS + v_late * MS;
            v_floor.NotePacket(v_now, uint16_t(65530 + v_i), static_cast<uint32_t>(5000u + v_i * 9000u));
        }
        EXPECT_EQ(v_floor.Settled(v_now), cr_case.v_settled);
        const int64_t v_media = *v_floor.MediaOf(uint16_t(65530 + 15), static_cast<uint32_t>(5000u + 15 * 9000u));
        EXPECT_NEAR(double(*v_floor.CaptureOf(v_media) - (v_first_at + 15 * 100 * MS)), double(cr_case.v_offset_ms * MS),
                    double(6 * MS));
    }
}

struct RateCase {
    const char* cp_name;
    double v_off;      // the clock runs this much fast against the box's
    int64_t v_held_ns; // the paced packets of its first 2 s came this much late
    double v_rate;     // the floor's rate as its points tell it
};

// Pictures every 100 ms for 6 s, each 20 ms on its way: the first three (within the settling
// time) come promptly. Where all those of the next 2 s (the first third of the points that
// tell the rate) were held on their way, the line through the lowest of that third and of the
// last one runs far steeper than a camera clock: those before and after it lie below that
// line, where no packet comes, and it tells no rate (the nominal one stands). A clock as far
// off as a camera's may be is told whole.
TEST(StreamFloor, ALineThatPacketsLieBelowTellsNoRate)
{
    constexpr uint32_t V_RATE = 90000;
    constexpr int64_t PICTURE_NS = 100 * MS;
    const RateCase v_cases[] = {
        {"the first third held 60 ms", 0.0, 60 * MS, 0.0},
        {"the first third held 60 ms, the clock 0.3 % fast", 0.003, 60 * MS, 0.0},
        {"a clock 0.9 % fast, every packet prompt", 0.009, 0, -0.009 / 1.009},
        {"a clock 0.9 % slow, every packet prompt", -0.009, 0, 0.009 / 0.991},
    };
    const int64_t v_jitter_ms[] = {3, 0, 7, 1, 9, 4, 2, 8, 5, 6};
    for (const RateCase& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_name);
        StreamFloor v_floor(V_RATE, CameraClockModel::Default().mv_floor[CameraClockModel::VIDEO]);
        for (uint16_t v_i = 0; v_i <= 60; ++v_i) {
            const int64_t v_capture = 2000 * MS + v_i * PICTURE_NS;
            int64_t v_arrival = v_capture + 20 * MS + v_jitter_ms[v_i % 10] * MS;
            if (v_i >= 3 && v_i < 23) {
                v_arrival += cr_case.v_held_ns;
            }
            const double v_ticks = double(v_i * PICTURE_NS) * (1.0 + cr_case.v_off) * V_RATE / double(1000 * MS);
            v_floor.NotePacket(v_arrival, uint16_t(500 + v_i), static_cast<uint32_t>(1000000u + int64_t(v_ticks)));
        }
        EXPECT_NEAR(v_floor.Rate(), cr_case.v_rate, 0.001); // the lows' jitter over their distance
    }
}

struct BurstReportCase {
    const char* cp_name;
    int64_t v_jump_ms;       // the audio's RTP time jumps this much forward at 6.2 s
    size_t v_report_after;   // the audio report sent at 2.8 s comes after this many of the new clock's packets
};

// Both streams held 8 s from the PLAY and let go at once, sender reports among the packets (each
// stream every 5 s). The audio comes 64 ms later on its way than the video (a packet's length),
// which the reports tell; each audio packet must be placed at the video of its capture.
TEST(ClockModelReports, AReportLetGoInABurstAfterANewClocksFirstPacketsIsReadByItsOwnClock)
{
    constexpr uint32_t A_RATE = 16000;
    constexpr int64_t A_PACKET_NS = 64 * MS; // 1024 samples
    constexpr int64_t V_PICTURE_NS = 40 * MS;
    constexpr int64_t WAY_NS = 20 * MS;
    constexpr int64_t HELD_UNTIL_NS = 8000 * MS;
    constexpr int64_t JUMP_AT_NS = 6200 * MS;
    constexpr int64_t V_FIRST_NS = 10 * MS; // the video's media time 0 was captured then
    constexpr uint64_t WALL0_NS = 1765000000000000000ull;
    const uint32_t v_video_rtp0 = 3172851994u;
    const uint32_t v_audio_rtp0 = 1458378030u;
    const BurstReportCase v_cases[] = {
        {"a new clock 1505 ms on, the report before it after three of its packets", 1505, 3},
        {"a new clock 1505 ms on, the report before it in its place", 1505, 0},
        {"a new clock 400 ms on, the report before it after three of its packets", 400, 3},
        {"no new clock", 0, 0},
    };
    for (const BurstReportCase& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_name);
        const int64_t v_jump_ticks = cr_case.v_jump_ms * int64_t(A_RATE) / 1000;
        struct Event {
            int64_t mv_sent_ns;  // the order in which the camera sent it
            int64_t mv_order_ns; // the order in the burst
            bool mv_audio;
            bool mv_report;
            uint16_t mv_seq;
            uint32_t mv_rtp;
            uint64_t mv_ntp_ns;
            int64_t mv_capture_ns; // an audio packet's first sample
        };
        std::vector<Event> v_events;
        for (int64_t v_k = 0; V_FIRST_NS + v_k * V_PICTURE_NS < 20 * 1000 * MS; ++v_k) {
            const int64_t v_capture = V_FIRST_NS + v_k * V_PICTURE_NS;
            v_events.push_back({v_capture, v_capture, false, false, uint16_t(25490 + v_k),
                                static_cast<uint32_t>(v_video_rtp0 + v_k * 3600), 0, v_capture});
        }
        int64_t v_first_new_sent = 0; // when the new clock's packets began to be sent
        for (int64_t v_j = 0; 30 * MS + v_j * A_PACKET_NS < 20 * 1000 * MS; ++v_j) {
            const int64_t v_capture = 30 * MS + v_j * A_PACKET_NS;
            const bool v_new = v_capture >= JUMP_AT_NS;
            if (v_new && v_first_new_sent == 0) {
                v_first_new_sent = v_capture + A_PACKET_NS;
            }
            v_events.push_back({v_capture + A_PACKET_NS, v_capture + A_PACKET_NS, true, false, uint16_t(19839 + v_j),
                                static_cast<uint32_t>(v_audio_rtp0 + v_j * 1024 + (v_new ? v_jump_ticks : 0)), 0,
                                v_capture});
        }
        for (int64_t v_at = 1250 * MS; v_at < 20 * 1000 * MS; v_at += 5000 * MS) {
            v_events.push_back({v_at, v_at, false, true, 0,
                                static_cast<uint32_t>(v_video_rtp0 + (v_at - V_FIRST_NS) * 90000 / (1000 * MS)),
                                WALL0_NS + uint64_t(v_at), 0});
        }
        for (int64_t v_at = 2800 * MS; v_at < 20 * 1000 * MS; v_at += 5000 * MS) {
            const int64_t v_ticks = (v_at - 30 * MS) * A_RATE / (1000 * MS) + (v_at >= JUMP_AT_NS ? v_jump_ticks : 0);
            // The report sent before the new clock came after some of its first packets.
            const int64_t v_order = v_at < JUMP_AT_NS && cr_case.v_report_after > 0
                                        ? v_first_new_sent + int64_t(cr_case.v_report_after) * A_PACKET_NS - MS
                                        : v_at;
            v_events.push_back({v_at, v_order, true, true, 0, static_cast<uint32_t>(v_audio_rtp0 + v_ticks),
                                WALL0_NS + uint64_t(v_at), 0});
        }
        std::stable_sort(v_events.begin(), v_events.end(),
                         [](const Event& cr_a, const Event& cr_b) { return cr_a.mv_order_ns < cr_b.mv_order_ns; });
        CameraClockModel v_model;
        size_t v_held = 0; // the burst's packets come 10 us apart
        int64_t v_worst = 0;
        size_t v_placed = 0;
        int64_t v_first_audio = -1;
        for (const Event& cr_event : v_events) {
            const int64_t v_now = cr_event.mv_sent_ns < HELD_UNTIL_NS
                                      ? HELD_UNTIL_NS + WAY_NS + int64_t(v_held++) * 10000
                                      : cr_event.mv_sent_ns + WAY_NS;
            const CameraClockModel::Stream v_stream = cr_event.mv_audio ? CameraClockModel::AUDIO : CameraClockModel::VIDEO;
            if (cr_event.mv_report) {
                v_model.NoteReport(v_stream, cr_event.mv_ntp_ns, cr_event.mv_rtp, v_now);
                continue;
            }
            v_model.NotePacket(v_stream, cr_event.mv_audio ? A_RATE : 90000, v_now, cr_event.mv_seq, cr_event.mv_rtp);
            if (!cr_event.mv_audio) {
                continue;
            }
            // The audio waits for the model, but no longer than the audio's wait.
            v_first_audio = v_first_audio < 0 ? v_now : v_first_audio;
            if (!v_model.ReadyForAudio(v_now) && v_now < v_first_audio + Limits::H264_AUDIO_WAIT_MS * MS) {
                continue;
            }
            const std::optional<CameraClockModel::AudioPlace> v_place =
                v_model.PlaceAudio(cr_event.mv_seq, cr_event.mv_rtp, v_now);
            ASSERT_TRUE(v_place.has_value());
            ++v_placed;
            v_worst = std::max<int64_t>(v_worst, std::llabs(v_place->mv_video_media_ns - (cr_event.mv_capture_ns - V_FIRST_NS)));
        }
        EXPECT_GT(v_placed, 100u);
        EXPECT_LT(v_worst, 5 * MS);
    }
}

// The rough rate is asked with every packet of both streams and kept between packets that change
// no point: asked so, after each packet it tells what a twin floor fed the same packets and asked
// only then tells, also over a stall whose backlog came at once; on a clock 0.3 % fast it tells
// that rate.
TEST(StreamFloor, ARoughRateAskedWithEveryPacketTellsWhatOneAskedOnceTells)
{
    struct Case {
        const char* cp_name;
        int64_t v_held_from_ns; // the packets sent from here on are held ...
        int64_t v_held_to_ns;   // ... until here, then come at once (0: none held)
    };
    const Case v_cases[] = {
        {"at their pace", 0, 0},
        {"a stall of 2 s, its backlog at once", 3000 * MS, 5000 * MS},
    };
    constexpr uint32_t V_RATE = 90000;
    constexpr int64_t FRAME_NS = 40 * MS;
    constexpr double FAST = 0.003; // the camera's clock runs this much fast
    constexpr int PACKETS = 200;
    const StreamFloor::Bounds v_bounds = CameraClockModel::Default().mv_floor[CameraClockModel::VIDEO];
    struct Packet {
        int64_t v_came_ns;
        uint16_t v_seq;
        uint32_t v_rtp;
    };
    // Both floors' lines are fitted anew at the same packets (the rough rate is read along it).
    const auto feed = [](StreamFloor& r_floor, const Packet& cr_packet, int v_i) {
        r_floor.NotePacket(cr_packet.v_came_ns, cr_packet.v_seq, cr_packet.v_rtp);
        if (v_i % 25 == 12) {
            r_floor.Rate();
        }
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_name);
        std::vector<Packet> v_packets;
        std::srand(7);
        for (int v_i = 0; v_i < PACKETS; ++v_i) {
            const int64_t v_media = v_i * FRAME_NS;
            const int64_t v_sent = 1000 * MS + static_cast<int64_t>(double(v_media) / (1.0 + FAST));
            const bool v_held = v_sent >= cr_case.v_held_from_ns && v_sent < cr_case.v_held_to_ns;
            v_packets.push_back({(v_held ? cr_case.v_held_to_ns : v_sent) + 20 * MS + (std::rand() % 8) * MS,
                                 static_cast<uint16_t>(500 + v_i),
                                 static_cast<uint32_t>(123456 + v_media * V_RATE / (1000 * MS))});
        }
        StreamFloor v_asked(V_RATE, v_bounds);
        size_t v_told = 0;
        for (int v_i = 0; v_i < PACKETS; ++v_i) {
            feed(v_asked, v_packets[v_i], v_i);
            StreamFloor v_once(V_RATE, v_bounds);
            for (int v_j = 0; v_j <= v_i; ++v_j) {
                feed(v_once, v_packets[v_j], v_j);
            }
            double v_asked_counted = -1.0;
            double v_once_counted = -1.0;
            const std::optional<double> v_asked_rate = v_asked.RoughRate(1000 * MS, &v_asked_counted);
            const std::optional<double> v_once_rate = v_once.RoughRate(1000 * MS, &v_once_counted);
            ASSERT_EQ(v_asked_rate, v_once_rate) << "after packet " << v_i;
            ASSERT_EQ(v_asked_counted, v_once_counted) << "after packet " << v_i;
            v_told += v_once_rate.has_value();
        }
        EXPECT_GT(v_told, size_t(PACKETS / 2));
        // Capture time per media time, less 1.
        EXPECT_NEAR(*v_asked.RoughRate(1000 * MS), -FAST / (1.0 + FAST), 0.001);
    }
}

} // namespace
