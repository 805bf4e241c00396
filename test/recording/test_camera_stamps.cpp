// test_camera_stamps.cpp
// The test camera (test/peers/rtsp_server.c) with --stamp-frames: every picture that a client
// gets carries its capture stamp, from a fresh media's very first picture on, also when its
// encoder looks ahead for B-frames and makes several pictures before the media's latency is
// known. The recorder's checks count a picture without a stamp between stamped ones as a
// missing picture, so a camera that leaves one out makes a sound recording look broken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <gst/gst.h>

#include "support/PeerProcess.h"
#include "support/RecorderTestSupport.h"

using namespace rectest;
using testsupport::PeerProcess;

namespace {

// The first pictures a client gets of a fresh media: their capture stamps (-1: none) and
// whether the first one is a key frame.
struct Received {
    std::vector<int64_t> mv_stamps;
    bool mv_first_is_key = false;
};

// Receives v_count pictures of the camera on v_port over the RTSP connection (every packet
// from the first, in order), each within a bound.
Received receivePictures(int v_port, size_t v_count)
{
    Received v_received;
    gst_init(nullptr, nullptr);
    const std::string v_description = "rtspsrc location=rtsp://127.0.0.1:" + std::to_string(v_port) +
                                      "/cam protocols=tcp latency=0 ! rtph264depay "
                                      "! video/x-h264,stream-format=byte-stream,alignment=au "
                                      "! appsink name=out sync=false";
    GError* p_error = nullptr;
    GstElement* p_pipeline = gst_parse_launch(v_description.c_str(), &p_error);
    if (p_pipeline == nullptr) {
        ADD_FAILURE() << (p_error != nullptr ? p_error->message : "no pipeline");
        g_clear_error(&p_error);
        return v_received;
    }
    g_clear_error(&p_error);
    GstElement* p_sink = gst_bin_get_by_name(GST_BIN(p_pipeline), "out");
    gst_element_set_state(p_pipeline, GST_STATE_PLAYING);
    while (v_received.mv_stamps.size() < v_count) {
        GstSample* p_sample = nullptr;
        g_signal_emit_by_name(p_sink, "try-pull-sample", static_cast<GstClockTime>(10 * GST_SECOND), &p_sample);
        if (p_sample == nullptr) {
            ADD_FAILURE() << "no picture within 10 s after " << v_received.mv_stamps.size();
            break;
        }
        GstBuffer* p_buffer = gst_sample_get_buffer(p_sample);
        GstMapInfo v_map;
        if (p_buffer != nullptr && gst_buffer_map(p_buffer, &v_map, GST_MAP_READ)) {
            if (v_received.mv_stamps.empty()) {
                v_received.mv_first_is_key = !GST_BUFFER_FLAG_IS_SET(p_buffer, GST_BUFFER_FLAG_DELTA_UNIT);
            }
            v_received.mv_stamps.push_back(CaptureStamp(v_map.data, v_map.size));
            gst_buffer_unmap(p_buffer, &v_map);
        }
        gst_sample_unref(p_sample);
    }
    gst_element_set_state(p_pipeline, GST_STATE_NULL);
    gst_object_unref(p_sink);
    gst_object_unref(p_pipeline);
    return v_received;
}

TEST(CameraStampsTest, EveryPictureOfAFreshMediaCarriesItsStampFromTheFirstOn)
{
    struct Case {
        const char* cp_name;
        std::vector<std::string> mv_more;
    };
    const std::vector<Case> v_cases = {
        {"without B-frames", {}},
        {"B-frames", {"--bframes", "2"}},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_name);
        PeerProcess v_camera;
        std::vector<std::string> v_argv = {RTSP_SERVER_PATH, "--port", "0", "--path", "/cam", "--seconds", "60",
                                           "--fresh-media", "--stamp-frames"};
        v_argv.insert(v_argv.end(), cr_case.mv_more.begin(), cr_case.mv_more.end());
        ASSERT_TRUE(v_camera.Start(v_argv));
        ASSERT_GT(v_camera.Port(), 0);
        const Received v_received = receivePictures(v_camera.Port(), 12);
        ASSERT_EQ(v_received.mv_stamps.size(), 12u);
        EXPECT_TRUE(v_received.mv_first_is_key); // the media's first picture came
        for (size_t v_i = 0; v_i < v_received.mv_stamps.size(); ++v_i) {
            EXPECT_GT(v_received.mv_stamps[v_i], 0) << "picture " << v_i << " (decoding order) has no stamp";
        }
        v_camera.Stop();
    }
}

} // namespace
