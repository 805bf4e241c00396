// test_gst_pads.cpp
// The pad and buffer helpers of the recorder's probes, on real GStreamer objects: pads
// found by element and name, probes whose data goes with them, buffer times moved and
// turned into running times, and the RTP clock rate that a pad's caps name.
#include "DURedEzo_GstPads.h"

#include <gtest/gtest.h>

#include <string>

#include <gst/gst.h>

using namespace DURedEzo_RazirOvEVud;

namespace {

// Signed on purpose of the tables below: a product such as -80 * MS has to stay negative when it
// is passed as a shift.
constexpr int64_t MS = GST_MSECOND;

// Every test builds real GStreamer objects, so the library must be initialised before each body
// runs. Repeating gst_init for a later test does nothing.
class GstPadsTest : public ::testing::Test
{
protected:
    void SetUp() override { gst_init(nullptr, nullptr); }
};

// A pad of its own, active, with the given sticky events stored (caps, segment). The pad
// takes a reference of its own to each event it stores.
void storeOn(GstPad* p_pad, GstEvent* p_event)
{
    gst_pad_store_sticky_event(p_pad, p_event);
    gst_event_unref(p_event);
}

// Takes over the caller's reference to p_caps, while the segment is copied into its event and
// stays the caller's. A null argument leaves that event out, which is how the tests get a pad
// without caps or without a segment. The caller must unref the returned pad.
GstPad* padWith(GstCaps* p_caps, const GstSegment* cp_segment)
{
    GstPad* p_pad = gst_pad_new("src", GST_PAD_SRC);
    // A new pad is flushing until it is activated, and a flushing pad refuses a segment event, so
    // this has to come before the events are stored.
    gst_pad_set_active(p_pad, TRUE);
    // Sticky events have a fixed order: stream-start, then caps, then segment.
    storeOn(p_pad, gst_event_new_stream_start("test"));
    if (p_caps != nullptr) {
        storeOn(p_pad, gst_event_new_caps(p_caps));
        gst_caps_unref(p_caps);
    }
    if (cp_segment != nullptr) {
        storeOn(p_pad, gst_event_new_segment(cp_segment));
    }
    return p_pad;
}

TEST_F(GstPadsTest, PadsAreFoundByElementAndNameAndAProbesDataGoesWithIt)
{
    // The pipeline is never started: these elements have their pads from creation, so lookups work
    // and no buffer ever reaches a probe.
    GstElement* p_pipeline = gst_parse_launch("fakesrc name=a ! identity name=b ! fakesink name=c", nullptr);
    ASSERT_NE(nullptr, p_pipeline);
    struct Case {
        const char* cp_element;
        const char* cp_pad;
        bool v_found;
    };
    const Case v_cases[] = {
        {"b", "src", true}, {"b", "sink", true}, {"c", "sink", true}, {"c", "src", false}, {"nope", "src", false},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(std::string(cr_case.cp_element) + "." + cr_case.cp_pad);
        GstPad* p_pad = GstPads::PadOf(p_pipeline, cr_case.cp_element, cr_case.cp_pad);
        EXPECT_EQ(cr_case.v_found, p_pad != nullptr);
        EXPECT_EQ(cr_case.v_found, GstPads::HasPad(p_pipeline, cr_case.cp_element, cr_case.cp_pad));
        if (p_pad != nullptr) {
            // PadOf hands out a reference. One kept here would hold the pad alive past the
            // pipeline and spoil the last count of v_freed below.
            gst_object_unref(p_pad);
        }
    }
    EXPECT_EQ(nullptr, GstPads::PadOf(nullptr, "b"));

    // The counter is itself the probe's data, so each run of the destroy callback adds one to it.
    int v_freed = 0;
    auto free_count = [](gpointer p_count) { ++*static_cast<int*>(p_count); };
    auto pass = [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_OK; };
    EXPECT_FALSE(GstPads::AddProbe(p_pipeline, "nope", "src", GST_PAD_PROBE_TYPE_BUFFER, pass, &v_freed, free_count));
    EXPECT_EQ(1, v_freed) << "a probe that finds no pad frees its data at once";
    EXPECT_TRUE(GstPads::AddProbe(p_pipeline, "b", "src", GST_PAD_PROBE_TYPE_BUFFER, pass, &v_freed, free_count));
    EXPECT_EQ(1, v_freed) << "the probe holds its data";
    // Dropping the last reference to the pipeline disposes of its elements and their pads, and
    // with pad b.src goes the probe: v_freed rises from 1 to 2.
    gst_object_unref(p_pipeline);
    EXPECT_EQ(2, v_freed) << "freed with the pad";
}

TEST_F(GstPadsTest, TimesAreMovedNeverBeforeZeroAndAUnitIsTimedByItsEarliestTime)
{
    const GstClockTime NONE = GST_CLOCK_TIME_NONE;
    // The second row shows the clamp: -80 ms takes 100 to 20, but 60 would become -20 and ends at
    // 0. An unset time must stay unset, because GST_CLOCK_TIME_NONE is the largest 64-bit value
    // and adding to it would wrap into a time that looks real.
    struct Case {
        const char* cp_what;
        GstClockTime v_pts, v_dts;
        int64_t v_shift;
        GstClockTime v_moved_pts, v_moved_dts; // expected
        GstClockTime v_unit;                   // UnitTime before the move
    };
    const Case v_cases[] = {
        {"both times later", 100 * MS, 60 * MS, 40 * MS, 140 * MS, 100 * MS, 60 * MS},
        {"both earlier, the decoding time to 0", 100 * MS, 60 * MS, -80 * MS, 20 * MS, 0, 60 * MS},
        {"no decoding time stays none", 100 * MS, NONE, -30 * MS, 70 * MS, NONE, 100 * MS},
        {"a decoding time after the presentation is not the earliest", 100 * MS, 120 * MS, 0, 100 * MS, 120 * MS,
         100 * MS},
        {"no presentation time", NONE, 50 * MS, 10 * MS, NONE, 60 * MS, 50 * MS},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_what);
        GstBuffer* p_buffer = gst_buffer_new();
        GST_BUFFER_PTS(p_buffer) = cr_case.v_pts;
        GST_BUFFER_DTS(p_buffer) = cr_case.v_dts;
        // Checked first, since ShiftTimes changes the buffer in place.
        EXPECT_EQ(cr_case.v_unit, GstPads::UnitTime(p_buffer));
        GstPads::ShiftTimes(p_buffer, cr_case.v_shift);
        EXPECT_EQ(cr_case.v_moved_pts, GST_BUFFER_PTS(p_buffer));
        EXPECT_EQ(cr_case.v_moved_dts, GST_BUFFER_DTS(p_buffer));
        gst_buffer_unref(p_buffer);
    }
}

TEST_F(GstPadsTest, RunningTimesFollowThePadsSegment)
{
    GstSegment v_segment;
    gst_segment_init(&v_segment, GST_FORMAT_TIME);
    // Running time is the time minus start plus base at normal rate: 2300 - 2000 + 500 = 800 ms. A
    // time of 1000 ms lies before start and has none.
    v_segment.start = 2000 * MS;
    v_segment.base = 500 * MS;
    GstPad* p_pad = padWith(nullptr, &v_segment);
    EXPECT_EQ(static_cast<GstClockTime>(800 * MS), GstPads::RunningTime(p_pad, 2300 * MS));
    EXPECT_EQ(GST_CLOCK_TIME_NONE, GstPads::RunningTime(p_pad, 1000 * MS)) << "before the segment";
    EXPECT_EQ(GST_CLOCK_TIME_NONE, GstPads::RunningTime(p_pad, GST_CLOCK_TIME_NONE));
    gst_object_unref(p_pad);

    GstPad* p_no_segment = padWith(nullptr, nullptr);
    EXPECT_EQ(GST_CLOCK_TIME_NONE, GstPads::RunningTime(p_no_segment, 2300 * MS));
    gst_object_unref(p_no_segment);

    GstSegment v_bytes;
    gst_segment_init(&v_bytes, GST_FORMAT_BYTES);
    GstPad* p_bytes = padWith(nullptr, &v_bytes);
    EXPECT_EQ(GST_CLOCK_TIME_NONE, GstPads::RunningTime(p_bytes, 2300 * MS)) << "a segment not in time";
    gst_object_unref(p_bytes);
}

TEST_F(GstPadsTest, TheRtpClockRateAndMediaAreReadFromThePadsCaps)
{
    struct Case {
        const char* cp_caps; // null: none
        unsigned v_rate;
        const char* cp_media;
    };
    // The 7 is the fallback handed to RtpClockRate, expected when the rate is absent, when it is
    // 0, and when the pad has no caps.
    const Case v_cases[] = {
        {"application/x-rtp, media=(string)audio, clock-rate=(int)48000", 48000, "audio"},
        {"application/x-rtp, media=(string)video, encoding-name=(string)H264", 7, "video"},
        {"application/x-rtp, clock-rate=(int)0", 7, ""},
        {nullptr, 7, ""},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_caps != nullptr ? cr_case.cp_caps : "no caps");
        GstPad* p_pad = padWith(cr_case.cp_caps != nullptr ? gst_caps_from_string(cr_case.cp_caps) : nullptr, nullptr);
        // Starts as a non-empty text so that the rows expecting "" prove the output is overwritten
        // even when no media is named.
        std::string v_media = "unset";
        EXPECT_EQ(cr_case.v_rate, GstPads::RtpClockRate(p_pad, 7, &v_media));
        EXPECT_EQ(cr_case.cp_media, v_media);
        gst_object_unref(p_pad);
    }
}

} // namespace
