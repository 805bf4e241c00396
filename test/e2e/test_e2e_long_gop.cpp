// test_e2e_long_gop.cpp
// Cameras whose key frames come as far apart as the freeze time allows (every 5 s at the
// built-in 5 s, every 10 s at 10 s), joined at the worst point: just after a key frame, so
// that the first key frame comes a whole group of pictures after the stream begins and the
// first segment ends a whole group after that. The whole client records each for minutes:
// no watch restarts the recording (neither the recorder's nor the recording manager's), and
// from the first segment on no picture of the camera is missing from what the service
// received.
#include <algorithm>
#include <cstdio>
#include <set>

#include "support/RecorderTestSupport.h"
#include "e2e/E2eFixture.h"
#include "support/Wait.h"

using namespace e2etest;
using testsupport::WaitUntil;

namespace {

constexpr int CAMERA_FPS = 25; // the test camera's default rate
// How long each camera is recorded after its first segment: several groups of pictures, each
// a segment the freeze watch must let through, without restarts, on a loaded machine.
constexpr int RECORD_SECONDS = 120;
// Two pictures further apart than this have pictures missing between them (the camera
// stamps each picture; they come 40 ms apart, a restart or a lost segment costs seconds).
constexpr int64_t GAP_MS = 500;
// The lines of a restart: every new pipeline, and the watches that ask for one.
constexpr const char* PIPELINE_START_LINE = "[Enter] H264Movie::startGStreamer()";
const char* const RESTART_LINES[] = {"StopH264Record() because TS file is not generated", "will be restarted",
                                     "Delete TS file"};

class LongGopTest : public E2eTest
{
protected:
    // The segments the service received, in capture order, each once.
    std::vector<ReceivedFile> segments() const
    {
        std::vector<ReceivedFile> v_out;
        std::set<int64_t> v_seen;
        for (const ReceivedFile& cr_file : Files()) {
            if (cr_file.IsSegment() && !cr_file.mv_saved.empty() && v_seen.insert(cr_file.mv_capture).second) {
                v_out.push_back(cr_file);
            }
        }
        std::sort(v_out.begin(), v_out.end(),
                  [](const ReceivedFile& cr_a, const ReceivedFile& cr_b) { return cr_a.mv_capture < cr_b.mv_capture; });
        return v_out;
    }

    size_t linesWith(const std::string& cr_text) const
    {
        size_t v_count = 0;
        for (const std::string& cr_line : mv_syslog.Lines()) {
            v_count += cr_line.find(cr_text) != std::string::npos ? 1 : 0;
        }
        return v_count;
    }

    void recordLongGroups(const std::string& cr_job, int v_key_s, int v_freeze_s, bool v_builtin_freeze)
    {
        testsupport::WholeClientOptions v_options;
        v_options.mv_setting = H264Setting(cr_job);
        v_options.mv_stream_args = {"--gop", std::to_string(v_key_s * CAMERA_FPS), "--start-mid-gop", "--stamp-frames"};
        if (!v_builtin_freeze) {
            v_options.mv_env["VANTREL_GST_TIMEOUT_SEC"] = std::to_string(v_freeze_s);
        }
        ASSERT_TRUE(StartClient(v_options));
        ASSERT_TRUE(WaitResult(cr_job, "desiredSetting", "OK", 120000));
        // The first segment ends at the second key frame: two groups of pictures after the
        // stream began, and what may hold it back on its way.
        const bool v_first = WaitUntil([&] { return !segments().empty(); }, (2 * v_key_s + 30) * 1000, 50);
        std::printf("pipelines started before the first segment: %zu\n", linesWith(PIPELINE_START_LINE));
        ASSERT_TRUE(v_first) << "no segment reached the service";
        const int64_t v_first_ms = segments().front().mv_capture;
        // The camera's minutes after the first segment have reached the service: the last
        // segment received begins that long after the first one (or the wait's bound).
        const int64_t v_until_ms = v_first_ms + (RECORD_SECONDS - v_key_s) * 1000LL;
        (void)WaitUntil([&] { return segments().back().mv_capture >= v_until_ms; },
                        (RECORD_SECONDS + 2 * v_key_s + 30) * 1000, 200);

        const size_t v_pipelines = linesWith(PIPELINE_START_LINE);
        const std::vector<ReceivedFile> v_segments = segments();
        int64_t v_previous_ms = -1;
        int64_t v_missing_ms = 0;
        int64_t v_largest_gap_ms = 0;
        size_t v_gaps = 0;
        size_t v_pictures = 0;
        for (const ReceivedFile& cr_file : v_segments) {
            const rectest::TsTimeline v_timeline = rectest::ReadTimeline(mv_client.ReceivedDir() + "/" + cr_file.mv_saved);
            for (const rectest::TsPicture& cr_picture : v_timeline.mv_pictures) {
                if (cr_picture.mv_stamp_ms < 0) {
                    continue;
                }
                ++v_pictures;
                if (v_previous_ms >= 0) {
                    const int64_t v_gap_ms = cr_picture.mv_stamp_ms - v_previous_ms;
                    v_largest_gap_ms = std::max(v_largest_gap_ms, v_gap_ms);
                    if (v_gap_ms > GAP_MS) {
                        ++v_gaps;
                        v_missing_ms += v_gap_ms - 1000 / CAMERA_FPS;
                        std::printf("pictures missing for %lld ms before the segment %s\n",
                                    static_cast<long long>(v_gap_ms), cr_file.mv_saved.c_str());
                    }
                }
                v_previous_ms = std::max(v_previous_ms, cr_picture.mv_stamp_ms);
            }
        }
        const double v_span_s = v_previous_ms >= 0 ? static_cast<double>(v_previous_ms - v_first_ms) / 1000.0 : 0.0;
        std::printf("key frames every %d s at freeze %d s: %zu segments over %.1f s after the first segment's start, "
                    "%zu pipelines started (restarts: %zu), %.1f s of pictures missing in %zu gaps (largest gap %lld ms)\n",
                    v_key_s, v_freeze_s, v_segments.size(), v_span_s, v_pipelines, v_pipelines > 0 ? v_pipelines - 1 : 0,
                    static_cast<double>(v_missing_ms) / 1000.0, v_gaps, static_cast<long long>(v_largest_gap_ms));
        EXPECT_EQ(1u, v_pipelines) << "the recording was restarted";
        for (const char* cp_line : RESTART_LINES) {
            EXPECT_EQ(0u, linesWith(cp_line)) << cp_line;
        }
        EXPECT_EQ(0u, v_gaps) << "pictures missing after the first segment";
        EXPECT_GE(v_span_s, RECORD_SECONDS - v_key_s) << "the camera's minutes were recorded";
        EXPECT_GE(v_pictures, static_cast<size_t>((RECORD_SECONDS - v_key_s) * CAMERA_FPS * 9 / 10));
        EXPECT_TRUE(mv_client.Client().IsAlive());
    }
};

TEST_F(LongGopTest, KeyFramesEveryFiveSecondsAtTheBuiltInFreezeTimeAreRecordedWithoutRestartOrGap)
{
    recordLongGroups("long-gop-5", 5, 5, true);
}

TEST_F(LongGopTest, KeyFramesEveryTenSecondsAtAFreezeTimeOfTenAreRecordedWithoutRestartOrGap)
{
    recordLongGroups("long-gop-10", 10, 10, false);
}

} // namespace
