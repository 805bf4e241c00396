// test_h264_audio_by_model.cpp
// The audio placed by the camera's clock model on the video's timeline
// (DURedEzo_H264AudioByModel.h), fed by a simulated camera (SimulatedCamera.h) as the start
// watch feeds it: every packet and report as it comes, each audio packet placed as it leaves
// the source, on a timeline of the video's own that lies an odd distance from the model's
// media times. The places are judged against the capture: the video captured with each audio
// packet, on that timeline.
#include "DURedEzo_H264AudioByModel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "DURedEzo_H264RtpTime.h"
#include "SimulatedCamera.h"

using namespace DURedEzo_RazirOvEVud;
using namespace SimCamera;

namespace {

constexpr int64_t TIMELINE_NS = 7 * SECOND + 123456789; // the video's timeline less its RTP distance from its first packet
constexpr int64_t FRAME_NS = 1024 * SECOND / 48000;
constexpr int64_t REPORTS_WAIT_NS = 500 * MS; // the first packet waits for the first reports a while

struct Placed {
    int64_t mv_ready_ns = -1;   // when the model was first ready for the audio
    int64_t mv_worst_ns = 0;    // the worst distance from the truth after it was ready
    size_t mv_placed = 0;       // packets kept
    size_t mv_unplaced = 0;     // packets the model could not place
    size_t mv_back = 0;         // a kept packet placed before the end of the one before it
    std::vector<int64_t> mv_moves_ns;
};

Placed run(const Form& cr_form)
{
    const Camera v_camera(cr_form);
    AudioByModel v_audio(0);
    const uint32_t v_first_video_rtp = static_cast<uint32_t>(v_camera.FirstVideoMediaRtp()) + cr_form.mv_video_rtp0;
    AudioByModel::VideoAnchor v_anchor;
    bool v_have_anchor = false;
    Placed v_placed;
    int64_t v_end_ns = INT64_MIN;
    size_t v_report = 0;
    int64_t v_first_audio_ns = -1;
    const std::vector<Report>& cr_reports = v_camera.Reports();
    for (const Packet& cr_packet : v_camera.Packets()) {
        for (; v_report < cr_reports.size() && cr_reports[v_report].mv_arrival_ns <= cr_packet.mv_arrival_ns; ++v_report) {
            const Report& cr_sr = cr_reports[v_report];
            v_audio.NoteReport(cr_sr.mv_stream == 0 ? CameraClockModel::VIDEO : CameraClockModel::AUDIO, cr_sr.mv_ntp_ns,
                               cr_sr.mv_rtp, cr_sr.mv_arrival_ns);
        }
        const auto v_stream = cr_packet.mv_stream == 0 ? CameraClockModel::VIDEO : CameraClockModel::AUDIO;
        (void)v_audio.NotePacket(v_stream, cr_packet.mv_stream == 0 ? 90000 : cr_form.mv_audio_rate,
                                 cr_packet.mv_arrival_ns, cr_packet.mv_seq, cr_packet.mv_rtp);
        if (cr_packet.mv_stream == 0) {
            v_anchor = {cr_packet.mv_seq, cr_packet.mv_rtp,
                        TIMELINE_NS + RtpTicksToNs(RtpDistance(v_first_video_rtp, cr_packet.mv_rtp), 90000)};
            v_have_anchor = true;
            continue;
        }
        // The start watch's first packet waits for the model, and for the first reports a while.
        if (v_first_audio_ns < 0) {
            v_first_audio_ns = cr_packet.mv_arrival_ns;
        }
        const bool v_ready = v_audio.ReadyForAudio(cr_packet.mv_arrival_ns) &&
                             (v_audio.ReportsCame() || cr_packet.mv_arrival_ns - v_first_audio_ns >= REPORTS_WAIT_NS);
        if (v_ready && v_placed.mv_ready_ns < 0) {
            v_placed.mv_ready_ns = cr_packet.mv_arrival_ns;
        }
        if (v_placed.mv_ready_ns < 0 || !v_have_anchor) {
            continue; // the start watch's first packet waits until then
        }
        const auto v_step =
            v_audio.Place(cr_form.mv_audio_rate, cr_packet.mv_seq, cr_packet.mv_rtp, cr_packet.mv_arrival_ns, v_anchor);
        if (!v_step) {
            ++v_placed.mv_unplaced;
            continue;
        }
        if (v_step->mv_moved_ns != 0) {
            v_placed.mv_moves_ns.push_back(v_step->mv_moved_ns);
        }
        if (!v_step->mv_keep) {
            continue;
        }
        ++v_placed.mv_placed;
        if (v_step->mv_time_ns < v_end_ns) {
            ++v_placed.mv_back;
        }
        v_end_ns = v_step->mv_time_ns + cr_packet.mv_length_ns;
        const int64_t v_truth = TIMELINE_NS + v_camera.VideoMediaAt(cr_packet.mv_capture_ns);
        const int64_t v_off = v_step->mv_time_ns - v_truth;
        if (std::llabs(v_off) > std::llabs(v_placed.mv_worst_ns)) {
            v_placed.mv_worst_ns = v_off;
        }
    }
    return v_placed;
}

// The audio goes where the video of its capture lies on the video's own timeline, within a
// frame, from the model's first readiness on: on a camera with both ways equal, across a
// jump of the audio's clock either way (the model glues it), and with audio that lags a second
// on its way (the reports tell it; the arrivals alone would place it a second late). Its
// times never go back, and a jump moves nothing.
TEST(AudioByModel, PlacesEachAudioPacketAtTheVideoOfItsCaptureOnTheVideosTimeline)
{
    struct Case {
        const char* cp_name;
        void (*p_shape)(Form&);
        size_t mv_moves_most;
    };
    const Case v_cases[] = {
        {"both ways equal", [](Form&) {}, 0},
        {"the audio's clock jumps 4 s ahead", [](Form& r_form) { r_form.mv_jumps.push_back({12 * SECOND, 4 * SECOND}); },
         0},
        {"the audio's clock jumps 2 s back", [](Form& r_form) { r_form.mv_jumps.push_back({12 * SECOND, -2 * SECOND}); },
         0},
        {"the audio lags 1 s on its way, reports every second",
         [](Form& r_form) {
             r_form.mv_base_ns[1] = r_form.mv_base_ns[0] + SECOND;
             r_form.mv_report_every_ns = SECOND;
         },
         0},
    };
    for (const Case& cr_case : v_cases) {
        Form v_form = EvenForm();
        cr_case.p_shape(v_form);
        const Placed v_placed = run(v_form);
        EXPECT_GE(v_placed.mv_ready_ns, 0) << cr_case.cp_name << ": the model was never ready";
        EXPECT_GT(v_placed.mv_placed, 1000u) << cr_case.cp_name;
        EXPECT_EQ(0u, v_placed.mv_unplaced) << cr_case.cp_name;
        EXPECT_EQ(0u, v_placed.mv_back) << cr_case.cp_name << ": the audio's times went back";
        EXPECT_LE(std::llabs(v_placed.mv_worst_ns), FRAME_NS)
            << cr_case.cp_name << ": " << v_placed.mv_worst_ns / MS << " ms off its video";
        EXPECT_LE(v_placed.mv_moves_ns.size(), cr_case.mv_moves_most) << cr_case.cp_name;
    }
}

// Before a packet of each stream has come the model cannot place the audio, and is not ready.
TEST(AudioByModel, NothingIsPlacedBeforeBothStreamsCame)
{
    AudioByModel v_audio(0);
    const AudioByModel::VideoAnchor v_anchor{1, 1000, TIMELINE_NS};
    (void)v_audio.NotePacket(CameraClockModel::AUDIO, 48000, 10 * MS, 1, 5000);
    EXPECT_FALSE(v_audio.ReadyForAudio(5 * SECOND));
    EXPECT_FALSE(v_audio.Place(48000, 1, 5000, 5 * SECOND, v_anchor).has_value());
    EXPECT_FALSE(v_audio.Place(0, 1, 5000, 5 * SECOND, v_anchor).has_value()) << "a clock rate of 0";
}

} // namespace
