// test_h264_session_manager.cpp
// The camera source's session manager as the recorder sets it, on a real rtpbin fed RTP
// packets by an appsrc: a stream's first packets are tolerated however far they are
// misordered, and once the source's latency has passed since a stream's first packet its
// jitter buffer tolerates what GStreamer has it by default again.
#include "DURedEzo_H264SessionManager.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>

#include "DURedEzo_Limits.h"

using namespace DURedEzo_RazirOvEVud;

namespace {

constexpr GstClockTime MS = GST_MSECOND;

// GStreamer's own tolerances of a jitter buffer (its properties' defaults).
guint defaultOf(const char* cp_property)
{
    GstElement* p_plain = gst_element_factory_make("rtpjitterbuffer", nullptr);
    GParamSpec* p_spec = g_object_class_find_property(G_OBJECT_GET_CLASS(p_plain), cp_property);
    const guint v_default = G_PARAM_SPEC_UINT(p_spec)->default_value;
    gst_object_unref(p_plain);
    return v_default;
}

// An RTP packet of 48 kHz audio (payload type 97) that came at v_came.
GstBuffer* packet(guint16 v_seq, guint32 v_rtp, GstClockTime v_came)
{
    GstBuffer* p_buffer = gst_rtp_buffer_new_allocate(4, 0, 0);
    GstRTPBuffer v_rtp_buffer = GST_RTP_BUFFER_INIT;
    gst_rtp_buffer_map(p_buffer, GST_MAP_WRITE, &v_rtp_buffer);
    gst_rtp_buffer_set_payload_type(&v_rtp_buffer, 97);
    gst_rtp_buffer_set_seq(&v_rtp_buffer, v_seq);
    gst_rtp_buffer_set_timestamp(&v_rtp_buffer, v_rtp);
    gst_rtp_buffer_set_ssrc(&v_rtp_buffer, 0x1234);
    gst_rtp_buffer_unmap(&v_rtp_buffer);
    GST_BUFFER_DTS(p_buffer) = v_came;
    GST_BUFFER_PTS(p_buffer) = v_came;
    return p_buffer;
}

// The session manager's jitter buffer and the packets it has pushed on (their sequence
// numbers), written by the streaming threads.
struct Made {
    std::mutex mv_mutex; // guards both
    GstElement* p_jitter_buffer = nullptr; // borrowed
    std::vector<guint16> mv_out;
};

GstPadProbeReturn onOutput(GstPad*, GstPadProbeInfo* p_info, gpointer p_data)
{
    GstRTPBuffer v_rtp = GST_RTP_BUFFER_INIT;
    GstBuffer* p_buffer = GST_PAD_PROBE_INFO_BUFFER(p_info);
    if (p_buffer != nullptr && gst_rtp_buffer_map(p_buffer, GST_MAP_READ, &v_rtp)) {
        Made& r_made = *static_cast<Made*>(p_data);
        std::lock_guard<std::mutex> v_lock(r_made.mv_mutex);
        r_made.mv_out.push_back(gst_rtp_buffer_get_seq(&v_rtp));
        gst_rtp_buffer_unmap(&v_rtp);
    }
    return GST_PAD_PROBE_OK;
}

void onJitterBuffer(GstElement*, GstElement* p_jitter_buffer, guint, guint, gpointer p_data)
{
    Made& r_made = *static_cast<Made*>(p_data);
    GstPad* p_output = gst_element_get_static_pad(p_jitter_buffer, "src");
    gst_pad_add_probe(p_output, GST_PAD_PROBE_TYPE_BUFFER, &onOutput, p_data, nullptr);
    gst_object_unref(p_output);
    std::lock_guard<std::mutex> v_lock(r_made.mv_mutex);
    r_made.p_jitter_buffer = p_jitter_buffer;
}

// A rtpbin of the recorder's setting whose one session is fed by an appsrc; the stream's
// output goes to a fakesink.
class H264SessionManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gst_init(nullptr, nullptr);
        mp_pipeline = gst_pipeline_new(nullptr);
        mp_source = gst_element_factory_make("appsrc", nullptr);
        mp_manager = gst_element_factory_make("rtpbin", nullptr);
        ASSERT_NE(nullptr, mp_source);
        ASSERT_NE(nullptr, mp_manager);
        GstCaps* p_caps = gst_caps_from_string("application/x-rtp, media=audio, payload=97, clock-rate=48000, "
                                               "encoding-name=MPEG4-GENERIC, seqnum-base=(uint)57");
        g_object_set(mp_source, "caps", p_caps, "format", GST_FORMAT_TIME, nullptr);
        gst_caps_unref(p_caps);
        H264SessionManager::SetForStart(mp_manager);
        g_signal_connect(mp_manager, "new-jitterbuffer", G_CALLBACK(&onJitterBuffer), &mv_made);
        g_signal_connect(mp_manager, "pad-added", G_CALLBACK(&onPad), mp_pipeline);
        gst_bin_add_many(GST_BIN(mp_pipeline), mp_source, mp_manager, nullptr);
        g_object_set(mp_manager, "latency", Limits::H264_SOURCE_LATENCY_MS, nullptr);
        ASSERT_TRUE(gst_element_link_pads(mp_source, "src", mp_manager, "recv_rtp_sink_0"));
        // As the camera source has its sessions: a sender is taken from its first packet.
        GstElement* p_session = nullptr;
        g_signal_emit_by_name(mp_manager, "get-session", 0u, &p_session);
        ASSERT_NE(nullptr, p_session);
        g_object_set(p_session, "probation", Limits::H264_SOURCE_PROBATION_PACKETS, nullptr);
        gst_object_unref(p_session);
        ASSERT_NE(GST_STATE_CHANGE_FAILURE, gst_element_set_state(mp_pipeline, GST_STATE_PLAYING));
    }

    void TearDown() override
    {
        gst_element_set_state(mp_pipeline, GST_STATE_NULL);
        gst_object_unref(mp_pipeline);
    }

    static void onPad(GstElement*, GstPad* p_pad, gpointer p_pipeline)
    {
        if (GST_PAD_DIRECTION(p_pad) != GST_PAD_SRC || !g_str_has_prefix(GST_PAD_NAME(p_pad), "recv_rtp_src_")) {
            return;
        }
        GstElement* p_sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(p_sink, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add(GST_BIN(p_pipeline), p_sink);
        gst_element_sync_state_with_parent(p_sink);
        GstPad* p_input = gst_element_get_static_pad(p_sink, "sink");
        gst_pad_link(p_pad, p_input);
        gst_object_unref(p_input);
    }

    // A packet of the stream, its RTP time by its number (1024 ticks, a frame, apart).
    void push(guint16 v_seq, GstClockTime v_came)
    {
        GstBuffer* p_packet = packet(v_seq, v_seq * 1024u, v_came);
        GstFlowReturn v_result = GST_FLOW_ERROR;
        g_signal_emit_by_name(mp_source, "push-buffer", p_packet, &v_result);
        gst_buffer_unref(p_packet);
        ASSERT_EQ(GST_FLOW_OK, v_result);
    }

    // The jitter buffer's tolerance, once the packets pushed have gone in (at most 5 s).
    guint toleranceWhenIdle(const char* cp_property)
    {
        for (int v_try = 0; v_try < 500; ++v_try) {
            guint64 v_queued = 0;
            g_object_get(mp_source, "current-level-bytes", &v_queued, nullptr);
            if (v_queued == 0 && mv_made.p_jitter_buffer != nullptr) {
                break;
            }
            g_usleep(10000);
        }
        g_usleep(50000); // the packet that left the appsrc last reaches the jitter buffer
        guint v_value = 0;
        std::lock_guard<std::mutex> v_lock(mv_made.mv_mutex);
        if (mv_made.p_jitter_buffer != nullptr) {
            g_object_get(mv_made.p_jitter_buffer, cp_property, &v_value, nullptr);
        }
        return v_value;
    }

    // The packets the jitter buffer has pushed on, once it has pushed v_count (at most 5 s).
    std::vector<guint16> output(size_t v_count)
    {
        for (int v_try = 0; v_try < 500; ++v_try) {
            {
                std::lock_guard<std::mutex> v_lock(mv_made.mv_mutex);
                if (mv_made.mv_out.size() >= v_count) {
                    return mv_made.mv_out;
                }
            }
            g_usleep(10000);
        }
        std::lock_guard<std::mutex> v_lock(mv_made.mv_mutex);
        return mv_made.mv_out;
    }

    GstElement* mp_pipeline = nullptr;
    GstElement* mp_source = nullptr;
    GstElement* mp_manager = nullptr;
    Made mv_made;
};

// The stream's first packet to come is the 44th (number 100), the next one the 81st; then
// the first one (57) comes, which both overtook. By the rate the session manager guesses
// from the two (about a packet a second, their RTP times 0.8 s apart), its own tolerance is
// ten packets; the first one still reaches the jitter buffer, which pushes it on first.
TEST_F(H264SessionManagerTest, AStreamsFirstPacketOvertakenByManyOthersIsPushedOnFirst)
{
    const GstClockTime v_first = 5 * GST_SECOND;
    push(100, v_first);
    push(137, v_first + 10 * MS);
    push(57, v_first + 20 * MS);
    const std::vector<guint16> v_out = output(1);
    ASSERT_FALSE(v_out.empty()) << "nothing pushed on";
    EXPECT_EQ(57, v_out.front());
}

TEST_F(H264SessionManagerTest, AStreamsJitterBufferToleratesAnyMisorderForTheSourcesLatencyThenGStreamersOwn)
{
    guint v_misorder = 0;
    guint v_dropout = 0;
    g_object_get(mp_manager, "max-misorder-time", &v_misorder, "max-dropout-time", &v_dropout, nullptr);
    EXPECT_EQ(Limits::H264_START_MISORDER_MS, v_misorder);
    EXPECT_EQ(Limits::H264_START_DROPOUT_MS, v_dropout);

    struct Step {
        guint16 v_seq;
        GstClockTime v_came; // after the stream's first packet (none: a packet without a time)
        guint v_misorder;    // the jitter buffer's tolerances once it has come
        guint v_dropout;
    };
    const GstClockTime v_latency = Limits::H264_SOURCE_LATENCY_MS * MS;
    // The first packet made the jitter buffer; then packets in a row, one that the ones
    // before overtook by forty packets, and one without a time, which leaves the latency
    // counted from the first packet.
    const Step v_steps[] = {
        {101, 20 * MS, Limits::H264_START_MISORDER_MS, Limits::H264_START_DROPOUT_MS},
        {60, 300 * MS, Limits::H264_START_MISORDER_MS, Limits::H264_START_DROPOUT_MS},
        {61, GST_CLOCK_TIME_NONE, Limits::H264_START_MISORDER_MS, Limits::H264_START_DROPOUT_MS},
        {102, v_latency - MS, Limits::H264_START_MISORDER_MS, Limits::H264_START_DROPOUT_MS},
        {103, v_latency, defaultOf("max-misorder-time"), defaultOf("max-dropout-time")},
        {104, v_latency + 500 * MS, defaultOf("max-misorder-time"), defaultOf("max-dropout-time")},
    };
    const GstClockTime v_first = 5 * GST_SECOND;
    push(100, v_first);
    for (const Step& cr_step : v_steps) {
        SCOPED_TRACE(cr_step.v_seq);
        push(cr_step.v_seq, GST_CLOCK_TIME_IS_VALID(cr_step.v_came) ? v_first + cr_step.v_came : GST_CLOCK_TIME_NONE);
        EXPECT_EQ(cr_step.v_misorder, toleranceWhenIdle("max-misorder-time"));
        EXPECT_EQ(cr_step.v_dropout, toleranceWhenIdle("max-dropout-time"));
    }
    ASSERT_NE(nullptr, mv_made.p_jitter_buffer);
    guint v_faststart = 0;
    g_object_get(mv_made.p_jitter_buffer, "faststart-min-packets", &v_faststart, nullptr);
    EXPECT_EQ(Limits::H264_FASTSTART_PACKETS, v_faststart);
}

} // namespace
