// test_h264_audio_model_check.cpp
// The clock model asked beside the audio's placement (DURedEzo_H264AudioModelCheck.h), fed by
// a simulated camera (SimulatedCamera.h) whose two streams take equally long on their way, so
// that the model places each audio packet at the video captured with it: the audio "goes"
// where each case puts it against that truth, on a timeline of the video's own that lies an
// odd distance from the model's media times. What is said: nothing while the two lie within a
// frame, once when they lie further apart, and again only when that distance changes by more
// than a frame; the distance, with its sign (the model's place less where the audio went).
#include "DURedEzo_H264AudioModelCheck.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "DURedEzo_H264RtpTime.h"
#include "SimulatedCamera.h"

using namespace DURedEzo_RazirOvEVud;
using namespace SimCamera;

namespace {

constexpr int64_t TIMELINE_NS = 7 * SECOND + 123456789; // the video's timeline less its RTP distance from its first packet
constexpr int64_t ASKED_FROM_NS = 3 * SECOND;            // both floors have settled by then
constexpr int64_t FRAME_NS = 1024 * SECOND / 48000;
constexpr int64_t CLOSE_NS = 5 * MS; // the model's error on this camera, and what is said of it

// EvenForm; v_jumps: the audio's RTP clock jumps 4 s ahead mid-run, its sequence running on
// (a camera whose audio clock began anew; the model glues it).
Form evenCamera(bool v_jumps)
{
    Form v_form = EvenForm();
    if (v_jumps) {
        v_form.mv_jumps.push_back({12 * SECOND, 4 * SECOND});
    }
    return v_form;
}

struct Case {
    const char* cp_name;
    std::function<int64_t(int64_t)> mv_off; // where the audio goes less its truth, by when it is asked
    bool mv_kept;                           // the audio is kept where it goes (else dropped)
    bool mv_jumps;                          // the audio's clock jumps (evenCamera)
    std::vector<int64_t> mv_said_ns;        // the distances said, in order
};

std::vector<int64_t> run(const Case& cr_case)
{
    const Camera v_camera(evenCamera(cr_case.mv_jumps));
    AudioModelCheck v_check(0);
    const uint32_t v_first_video_rtp = static_cast<uint32_t>(v_camera.FirstVideoMediaRtp()) + v_camera.form().mv_video_rtp0;
    AudioModelCheck::VideoAnchor v_anchor;
    bool v_have_anchor = false;
    std::vector<int64_t> v_said;
    for (const Packet& cr_packet : v_camera.Packets()) {
        const auto v_stream = cr_packet.mv_stream == 0 ? CameraClockModel::VIDEO : CameraClockModel::AUDIO;
        v_check.NotePacket(v_stream, cr_packet.mv_stream == 0 ? 90000 : 48000, cr_packet.mv_arrival_ns, cr_packet.mv_seq,
                           cr_packet.mv_rtp);
        if (cr_packet.mv_stream == 0) {
            v_anchor = {cr_packet.mv_seq, cr_packet.mv_rtp,
                        TIMELINE_NS + RtpTicksToNs(RtpDistance(v_first_video_rtp, cr_packet.mv_rtp), 90000)};
            v_have_anchor = true;
            continue;
        }
        if (!v_have_anchor || cr_packet.mv_duplicate || cr_packet.mv_arrival_ns < ASKED_FROM_NS) {
            continue;
        }
        const int64_t v_truth = TIMELINE_NS + v_camera.VideoMediaAt(cr_packet.mv_capture_ns);
        const int64_t v_went = v_truth + cr_case.mv_off(cr_packet.mv_arrival_ns);
        if (const auto v_off = v_check.Compare(48000, cr_packet.mv_seq, cr_packet.mv_rtp, cr_packet.mv_arrival_ns,
                                               v_anchor, v_went, cr_case.mv_kept)) {
            v_said.push_back(*v_off);
        }
    }
    return v_said;
}

TEST(AudioModelCheck, SaysWhenAndHowFarTheModelWouldPlaceTheAudioElsewhere)
{
    const std::vector<Case> v_cases = {
        {"where the model places it", [](int64_t) { return int64_t(0); }, true, false, {}},
        {"where the model places it, across a jump of the audio's clock", [](int64_t) { return int64_t(0); }, true,
         true, {}},
        {"half a frame late", [](int64_t) { return FRAME_NS / 2; }, true, false, {}},
        {"300 ms late", [](int64_t) { return 300 * MS; }, true, false, {-300 * MS}},
        {"200 ms early", [](int64_t) { return -200 * MS; }, true, false, {200 * MS}},
        {"300 ms late, then where the model places it",
         [](int64_t v_at) { return v_at < 15 * SECOND ? 300 * MS : int64_t(0); }, true, false, {-300 * MS, 0}},
        {"300 ms late, then 315 ms (within a frame of what was said)",
         [](int64_t v_at) { return v_at < 15 * SECOND ? 300 * MS : 315 * MS; }, true, false, {-300 * MS}},
        {"300 ms late, but dropped there", [](int64_t) { return 300 * MS; }, false, false, {}},
    };
    for (const Case& cr_case : v_cases) {
        const std::vector<int64_t> v_said = run(cr_case);
        ASSERT_EQ(v_said.size(), cr_case.mv_said_ns.size()) << cr_case.cp_name;
        for (size_t v_at = 0; v_at < v_said.size(); ++v_at) {
            EXPECT_LE(std::llabs(v_said[v_at] - cr_case.mv_said_ns[v_at]), CLOSE_NS)
                << cr_case.cp_name << ": said " << v_said[v_at] / MS << " ms";
        }
    }
}

} // namespace
