// test_e2e_bframes.cpp
// The whole client records a camera whose encoder sends B-frames (pictures in decoding
// order, their RTP times in presentation order), its media shared and running, its sender
// reports every 5 s: each delivered segment is named by the capture of its first picture,
// and the audio's times only go forward from segment to segment.
#include <algorithm>
#include <cstdio>

#include "support/RecorderTestSupport.h"
#include "e2e/E2eFixture.h"
#include "support/Wait.h"

using namespace e2etest;
using testsupport::WaitUntil;

TEST_F(E2eTest, SegmentsOfABFrameCameraAreNamedByTheirFirstPictureAndTheirAudioGoesOnlyForward)
{
    testsupport::WholeClientOptions v_options;
    v_options.mv_setting = H264Setting("bframes-1");
    v_options.mv_stream_args = {"--bframes", "2", "--stamp-frames"};
    ASSERT_TRUE(StartClient(v_options));
    ASSERT_TRUE(WaitResult("bframes-1", "desiredSetting", "OK", 120000));
    const auto f_segments = [&] {
        std::vector<ReceivedFile> v_out;
        for (const ReceivedFile& cr_file : Files()) {
            if (cr_file.IsSegment() && !cr_file.mv_saved.empty()) {
                v_out.push_back(cr_file);
            }
        }
        std::sort(v_out.begin(), v_out.end(),
                  [](const ReceivedFile& cr_a, const ReceivedFile& cr_b) { return cr_a.mv_capture < cr_b.mv_capture; });
        return v_out;
    };
    ASSERT_TRUE(WaitUntil([&] { return f_segments().size() >= 10; }, 90000, 50)) << "segments reach the service";

    const double v_frame_s = 1024.0 / 48000.0; // the camera's AAC frames
    double v_last_audio = -1;
    size_t v_audio_frames = 0;
    for (const ReceivedFile& cr_file : f_segments()) {
        SCOPED_TRACE(cr_file.mv_saved);
        const rectest::TsTimeline v_timeline = rectest::ReadTimeline(mv_client.ReceivedDir() + "/" + cr_file.mv_saved);
        ASSERT_FALSE(v_timeline.mv_pictures.empty());
        const int64_t v_capture_ms = rectest::FirstCaptureMs(v_timeline);
        ASSERT_GE(v_capture_ms, 0) << "its pictures carry their capture times";
        std::printf("%s: named %+lld ms from the capture of its first picture, %zu audio frames\n", cr_file.mv_saved.c_str(),
                    static_cast<long long>(cr_file.mv_capture - v_capture_ms), v_timeline.mv_audio.size());
        EXPECT_NEAR(static_cast<double>(v_capture_ms), static_cast<double>(cr_file.mv_capture), 200.0)
            << "named by the capture of its first picture";
        for (const double v_audio : v_timeline.mv_audio) {
            if (v_last_audio >= 0) {
                EXPECT_GE(v_audio - v_last_audio, v_frame_s - 0.002) << "an audio frame steps back or overlaps";
            }
            v_last_audio = v_audio;
            ++v_audio_frames;
        }
    }
    EXPECT_GE(v_audio_frames, 300u) << "the audio is recorded";
    EXPECT_TRUE(mv_client.Client().IsAlive());
}
