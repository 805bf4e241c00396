// test_h264_segment_pictures.cpp
// The time of a segment's first picture as its transport stream tells it: streams made by
// the tests' writer (tables of units, fed in pieces of every size) and a segment that
// GStreamer's own multiplexer wrote.
#include "DURedEzo_H264SegmentPictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <gst/gst.h>

#include "support/RecorderTestSupport.h"
#include "support/TempDir.h"

using namespace DURedEzo_RazirOvEVud;
using namespace rectest;

namespace {

// Ticks of the 90 kHz clock that transport streams count presentation times in: 3600 / 90000 s =
// 40 ms.
constexpr uint64_t FRAME = 3600; // 40 ms
// An hour in ticks, 324000000. The cases start this far from 0 so that times a few frames earlier,
// such as HOUR - 5 * FRAME, don't wrap below 0 as unsigned numbers.
constexpr uint64_t HOUR = 3600 * 90000;

void writeFile(const std::string& cr_path, const std::vector<uint8_t>& cr_bytes)
{
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before a test reads it. A failed write isn't reported here.
    std::ofstream(cr_path, std::ios::binary).write(reinterpret_cast<const char*>(cr_bytes.data()),
                                                    static_cast<std::streamsize>(cr_bytes.size()));
}

TEST(H264SegmentPicturesTest, TheEarliestPictureInAnyPieces)
{
    struct Case {
        const char* cp_why;
        std::vector<TsUnitSpec> mv_units;
        bool v_known;
        // Compared only where v_known is true; the 0 in the other cases is a filler.
        uint64_t v_first;
    };
    // Units stand in the order they are sent, which need not be the order shown. Times 3, 1 and 2
    // frames past HOUR must give HOUR + FRAME, so a reader can't stop at the first picture. Across
    // the wrap a plain minimum would give 0 where TS_PTS_WRAP - FRAME is due.
    const Case v_cases[] = {
        {"the key frame first", {{true, HOUR, 100}, {true, HOUR + FRAME, 100}, {true, HOUR + 2 * FRAME, 100}}, true,
         HOUR},
        {"pictures shown before the key frame, sent after it",
         {{true, HOUR + 3 * FRAME, 100}, {true, HOUR + FRAME, 100}, {true, HOUR + 2 * FRAME, 100}}, true,
         HOUR + FRAME},
        {"audio ahead of the pictures is no picture",
         {{false, HOUR - 5 * FRAME, 20}, {true, HOUR, 100}, {false, HOUR - FRAME, 20}}, true, HOUR},
        {"pictures of many packets each", {{true, HOUR + FRAME, 5000}, {true, HOUR, 3000}}, true, HOUR},
        {"a picture just before the wrap of the presentation times, the next after it",
         {{true, TS_PTS_WRAP - FRAME, 100}, {true, 0, 100}, {true, FRAME, 100}}, true, TS_PTS_WRAP - FRAME},
        {"a picture after the wrap shown before one from before it",
         {{true, FRAME, 100}, {true, TS_PTS_WRAP - FRAME, 100}}, true, TS_PTS_WRAP - FRAME},
        {"audio only", {{false, HOUR, 20}, {false, HOUR + 1920, 20}}, false, 0},
        {"no unit", {}, false, 0},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        const std::vector<uint8_t> v_stream = MakeTransportStream(cr_case.mv_units);
        // One byte splits every header; 7 doesn't divide 188, so the cuts wander through the
        // packets; 188 is one packet; 1000 is five packets and 60 bytes; the last size takes the
        // whole stream at once.
        for (const size_t v_piece : {size_t(1), size_t(7), size_t(188), size_t(1000), v_stream.size() + 1}) {
            SCOPED_TRACE(v_piece);
            // A new reader for each size, as it carries what it has read from one Feed to the
            // next.
            TsFirstPicture v_reader;
            for (size_t v_at = 0; v_at < v_stream.size(); v_at += v_piece) {
                // The minimum shortens the last piece, which would otherwise run past the buffer's
                // end.
                v_reader.Feed(v_stream.data() + v_at, std::min(v_piece, v_stream.size() - v_at));
            }
            uint64_t v_first = 0;
            EXPECT_EQ(cr_case.v_known, v_reader.Get(v_first));
            if (cr_case.v_known) {
                EXPECT_EQ(cr_case.v_first, v_first);
            }
        }
    }
}

TEST(H264SegmentPicturesTest, PicturesBeforeTheTablesAndDamagedPacketsTellNothing)
{
    const std::vector<uint8_t> v_stream = MakeTransportStream({{true, HOUR, 100}, {true, HOUR + FRAME, 100}});
    // Without the program tables (the first two packets) no stream is known as video.
    TsFirstPicture v_without_tables;
    v_without_tables.Feed(v_stream.data() + 2 * 188, v_stream.size() - 2 * 188);
    uint64_t v_first = 0;
    EXPECT_FALSE(v_without_tables.Get(v_first));
    // A packet that its sender marked as damaged is passed over: the next picture stands.
    std::vector<uint8_t> v_damaged = v_stream;
    // Offset 377 is the second byte of the third packet, the first after the tables; its top bit
    // is the transport error indicator. The picture at HOUR is lost with it, which leaves HOUR +
    // FRAME.
    v_damaged[2 * 188 + 1] |= 0x80;
    TsFirstPicture v_reader;
    v_reader.Feed(v_damaged.data(), v_damaged.size());
    ASSERT_TRUE(v_reader.Get(v_first));
    EXPECT_EQ(HOUR + FRAME, v_first);
    // Bytes that are no packets at all.
    const std::vector<uint8_t> v_noise(4096, 0x47);
    TsFirstPicture v_noise_reader;
    // 0x47 is the sync byte, so every offset looks like a packet's start, yet the packet
    // identifier reads 0x747 throughout and never 0, where the program table would be.
    v_noise_reader.Feed(v_noise.data(), v_noise.size());
    EXPECT_FALSE(v_noise_reader.Get(v_first));
}

TEST(H264SegmentPicturesTest, DistanceTheShorterWayRoundTheWrap)
{
    EXPECT_EQ(int64_t(FRAME), TsPtsDistance(HOUR, HOUR + FRAME));
    // The cast comes before the minus: FRAME is unsigned, and negating it as it is would give a
    // huge positive number.
    EXPECT_EQ(-int64_t(FRAME), TsPtsDistance(HOUR + FRAME, HOUR));
    // From 3600 ticks before the wrap to 3600 after it is 7200 forward, not almost a whole round
    // back.
    EXPECT_EQ(int64_t(2 * FRAME), TsPtsDistance(TS_PTS_WRAP - FRAME, FRAME));
    EXPECT_EQ(-int64_t(2 * FRAME), TsPtsDistance(FRAME, TS_PTS_WRAP - FRAME));
}

TEST(H264SegmentPicturesTest, FileReadWithinItsLimit)
{
    testsupport::TempDir v_dir;
    const std::string v_path = v_dir.Path() + "/segment.ts";
    writeFile(v_path, MakeTransportStream({{false, HOUR, 20}, {false, HOUR + 1920, 20}, {true, HOUR + FRAME, 100}}));
    uint64_t v_first = 0;
    ASSERT_TRUE(ReadFirstPictureTime(v_path, v_first, 1024 * 1024));
    EXPECT_EQ(HOUR + FRAME, v_first);
    // Two tables and two audio units fill the first four packets, 752 bytes, so the limit ends
    // just before the picture. The audio's times must not stand in for it.
    EXPECT_FALSE(ReadFirstPictureTime(v_path, v_first, 4 * 188)) << "the picture lies beyond the bytes read";
    EXPECT_FALSE(ReadFirstPictureTime(v_dir.Path() + "/gone.ts", v_first, 1024 * 1024));
}

// What the reader takes from a segment of GStreamer's multiplexer is the earliest time of its
// pictures as a player reads them.
TEST(H264SegmentPicturesTest, ASegmentOfTheMultiplexer)
{
    gst_init(nullptr, nullptr);
    testsupport::TempDir v_dir;
    const std::string v_path = v_dir.Path() + "/segment.ts";
    // With bframes=2 pictures are sent in decoding order, so their presentation times don't simply
    // rise through the file. The path is parsed as part of the description: a space in it would
    // break the pipeline.
    const std::string v_description =
        "videotestsrc num-buffers=40 ! video/x-raw,width=320,height=180,framerate=25/1 ! x264enc bframes=2 "
        "key-int-max=25 ! h264parse ! mpegtsmux ! filesink location=" + v_path;
    GError* p_error = nullptr;
    GstElement* p_pipeline = gst_parse_launch(v_description.c_str(), &p_error);
    ASSERT_EQ(nullptr, p_error) << p_error->message;
    gst_element_set_state(p_pipeline, GST_STATE_PLAYING);
    GstBus* p_bus = gst_element_get_bus(p_pipeline);
    // Waiting for an error too ends a broken pipeline's test at once instead of after 60 s; a
    // timeout gives null.
    GstMessage* p_end = gst_bus_timed_pop_filtered(p_bus, 60 * GST_SECOND,
                                                   static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    ASSERT_NE(nullptr, p_end);
    EXPECT_EQ(GST_MESSAGE_EOS, GST_MESSAGE_TYPE(p_end));
    gst_message_unref(p_end);
    gst_object_unref(p_bus);
    // An element must be in the NULL state before its last reference goes. This also has filesink
    // close the file that is read below.
    gst_element_set_state(p_pipeline, GST_STATE_NULL);
    gst_object_unref(p_pipeline);

    const TsTimeline v_timeline = ReadTimeline(v_path);
    // One picture for each of num-buffers=40; stopping here also keeps front() off an empty list.
    ASSERT_EQ(40u, v_timeline.mv_pictures.size());
    double v_earliest = v_timeline.mv_pictures.front().mv_pts;
    for (const TsPicture& cr_picture : v_timeline.mv_pictures) {
        v_earliest = std::min(v_earliest, cr_picture.mv_pts);
    }
    uint64_t v_first = 0;
    ASSERT_TRUE(ReadFirstPictureTime(v_path, v_first, 64 * 1024 * 1024));
    // The timeline tells seconds, the reader ticks. Rounding matters: truncating a product that
    // lies just below a whole number would lose a tick.
    EXPECT_EQ(static_cast<uint64_t>(std::llround(v_earliest * 90000.0)), v_first);
}

} // namespace
