// test_h264_rtsp.cpp
// The recorder against a real RTSP camera stream (test/peers/rtsp_server.c on
// gst-rtsp-server, on loopback): segments, their packets per stream as ffprobe reads them,
// the pairs in the live movie directory, segments that open as video and decode on their
// own (the first one too, when the recorder joins the camera's stream inside a group of
// pictures, and its duration is the span of what it holds), audio of a server that packs
// several frames per packet, a camera without audio while the setting asks for it, audio
// whose pad comes late or that never comes, audio that overtakes the first key frame on
// its way or waits for it at a stop, a stop while the first audio packet waits for the
// sender reports, a restart while the camera hangs, a camera without key frames for long,
// a refused password, an H.265 camera, a camera that dies, and the stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gst/gst.h>

#include "support/RecorderTestSupport.h"
#include "StartMeasure.h"
#include "support/LogCapture.h"
#include "support/PeerProcess.h"

using namespace DURedEzo_RazirOvEVud;
using namespace rectest;

namespace {

const char* const CAMERA_USER = "cam user";
const char* const CAMERA_PASSWORD = "p \"w\"! x";
// How every segment opens: the tables, then the video (from its key frame).
const std::vector<std::string> OPENING = {"PAT", "PMT", "video"};

// Milliseconds since the epoch that a data file name "YYYYMMDD_hhmmss_mmm.ts" names.
int64_t nameTime(const std::string& cr_name)
{
    return DataFileNameMs(cr_name);
}

size_t playlistSegments(const std::string& cr_path)
{
    std::ifstream v_in(cr_path);
    std::string v_line;
    size_t v_count = 0;
    while (std::getline(v_in, v_line)) {
        v_count += v_line.size() > 3 && v_line.compare(v_line.size() - 3, 3, ".ts") == 0 ? 1 : 0;
    }
    return v_count;
}

class H264RtspTest : public ::testing::Test
{
protected:
    // Starts the camera stream (cr_more: further options of the server); false when it
    // did not come up.
    bool startCamera(bool v_audio, const char* cp_auth, const char* cp_password,
                     const std::vector<std::string>& cr_more = {})
    {
        std::vector<std::string> v_argv = {RTSP_SERVER_PATH, "--port", "0", "--path", "/cam", "--seconds", "120",
                                           "--user", CAMERA_USER, "--password", cp_password, "--auth", cp_auth};
        if (v_audio) {
            v_argv.push_back("--audio");
        }
        v_argv.insert(v_argv.end(), cr_more.begin(), cr_more.end());
        if (!mv_camera.Start(v_argv) || mv_camera.Port() <= 0) {
            return false;
        }
        mv_fix.mp_host->mv_user = CAMERA_USER;
        mv_fix.mp_host->mv_password = CAMERA_PASSWORD;
        mv_fix.mp_host->mv_uri = "rtsp://127.0.0.1:" + std::to_string(mv_camera.Port()) + "/cam";
        mv_fix.mp_uploader->mv_move_on_backup = false; // the pairs stay in the live directory
        return true;
    }

    void startRecorder(bool v_audio, int64_t v_interval_ms = 500)
    {
        H264MovieTimings v_timings;
        v_timings.cycle_interval_ms = v_interval_ms;
        mp_movie = std::make_unique<MovieProbe>(mv_fix.mp_host, v_timings);
        mp_movie->StartH264Record(RecordSetting(v_audio));
        ASSERT_TRUE(mp_movie->IsRecording()) << mv_log.All();
    }

    // Sends a signal to the camera (SIGUSR1: it hangs; SIGUSR2: it goes on, held audio too).
    void signalCamera(int v_signal) { ASSERT_EQ(0, ::kill(mv_camera.Pid(), v_signal)); }

    // Waits (bounded) until v_count segments with their side files are in the live movie
    // directory; their names, oldest first.
    std::vector<std::string> waitForSegments(size_t v_count, int v_timeout_ms)
    {
        EXPECT_TRUE(WaitUntil([&]() { return FilesWithSuffix(mv_fix.MovieDir(), ".dts").size() >= v_count; },
                              v_timeout_ms))
            << mv_log.All();
        return FilesWithSuffix(mv_fix.MovieDir(), ".ts");
    }

    std::string moviePath(const std::string& cr_name) const { return mv_fix.MovieDir() + "/" + cr_name; }
    static std::string sideFileOf(const std::string& cr_segment)
    {
        return cr_segment.substr(0, cr_segment.size() - 2) + "dts";
    }

    // Stops the recorder; the time the stop took.
    std::chrono::milliseconds stopRecorder()
    {
        const auto v_begin = std::chrono::steady_clock::now();
        mp_movie->StopH264Record();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - v_begin);
    }

    // Stops the recorder and checks that the stop kept within what the product allows it:
    // the wait for the pipeline's NULL state and the wait for the playlist cycle.
    void expectStopWithinLimit()
    {
        const H264MovieTimings v_product;
        const std::chrono::milliseconds v_limit(v_product.pipeline_stop_wait_ms + v_product.cycle_stop_wait_ms);
        EXPECT_LE(stopRecorder(), v_limit);
    }

    // Ends one case of a table (its recorder stopped): the recorder and the camera go, and
    // the log and the live movie directory are emptied for the next case.
    void endCase()
    {
        mp_movie.reset();
        mv_camera.Stop();
        mv_log.Clear();
        std::filesystem::remove_all(mv_fix.MovieDir());
        std::filesystem::create_directories(mv_fix.MovieDir());
    }

    void TearDown() override
    {
        if (mp_movie) {
            mp_movie->StopH264Record();
        }
    }

    testsupport::LogCapture mv_log{5};
    RecorderFixture mv_fix;
    testsupport::PeerProcess mv_camera;
    std::unique_ptr<MovieProbe> mp_movie;
};

TEST_F(H264RtspTest, RecordsOneSecondSegmentsOfTheCamera)
{
    struct Case {
        bool v_audio;
        const char* cp_auth;
    };
    const Case v_cases[] = {
        {false, "basic"},
        {true, "digest"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(std::string(cr_case.cp_auth) + (cr_case.v_audio ? " with audio" : " video only"));
        ASSERT_TRUE(startCamera(cr_case.v_audio, cr_case.cp_auth, CAMERA_PASSWORD));
        startRecorder(cr_case.v_audio);
        const std::string v_playlist = mv_fix.WorkDir() + "/playlist.m3u8";
        EXPECT_TRUE(WaitUntil([&]() { return playlistSegments(v_playlist) >= 3; }, 6000))
            << "three segments within 6 s of the start\n"
            << mv_log.All();
        ASSERT_TRUE(WaitUntil([&]() { return FilesWithSuffix(mv_fix.MovieDir(), ".dts").size() >= 4; }, 4000));

        const std::vector<std::string> v_segments = FilesWithSuffix(mv_fix.MovieDir(), ".ts");
        ASSERT_GE(v_segments.size(), 4u);
        for (size_t v_i = 0; v_i < v_segments.size(); ++v_i) {
            // Packets, not codec names: a stream is listed even when it carries none.
            const std::map<std::string, size_t> v_packets = ProbePacketCounts(moviePath(v_segments[v_i]));
            // Every segment, the first included, opens as video: the tables, then the key frame.
            EXPECT_GT(v_packets.count("video") ? v_packets.at("video") : 0u, 0u)
                << v_segments[v_i] << " (segment " << v_i << " of " << v_segments.size() << ", audio packets "
                << (v_packets.count("audio") ? v_packets.at("audio") : 0u) << ")";
            EXPECT_EQ(OPENING, SegmentOpening(moviePath(v_segments[v_i]), OPENING.size())) << v_segments[v_i];
            if (cr_case.v_audio) {
                EXPECT_GT(v_packets.count("audio") ? v_packets.at("audio") : 0u, 0u) << v_segments[v_i];
            } else {
                EXPECT_EQ(0u, v_packets.count("audio")) << v_segments[v_i];
            }
            const std::string v_side = v_segments[v_i].substr(0, v_segments[v_i].size() - 2) + "dts";
            EXPECT_EQ(32u, ReadFileBytes(mv_fix.MovieDir() + "/" + v_side).size()) << v_side;
            // The clock starts with the pipeline, before the camera answers; it may be set
            // to the first segment's file time once. From then on the names step by about
            // a second: a segment ends at the first key frame a second after its start, so
            // a camera (or a machine) that stalls makes one longer, never shorter.
            if (v_i > 1) {
                const int64_t v_step = nameTime(v_segments[v_i]) - nameTime(v_segments[v_i - 1]);
                EXPECT_TRUE(v_step >= 500 && v_step <= 10000) << v_segments[v_i - 1] << " -> " << v_segments[v_i];
            }
        }
        EXPECT_GE(mv_fix.mp_uploader->mv_notifies.load(), 1);
        EXPECT_FALSE(mp_movie->RestartMe());

        expectStopWithinLimit();
        EXPECT_TRUE(FilesWithSuffix(mv_fix.WorkDir(), ".ts").empty());
        EXPECT_TRUE(FilesWithSuffix(mv_fix.WorkDir(), ".m3u8").empty());
        endCase();
    }
}

// The H.264 units of a segment in short: "S" SPS, "P" PPS, "I" a key (IDR) picture, "."
// another picture; access unit delimiters, SEI and the further slices of one picture are
// left out.
std::string pictureOutline(const std::vector<int>& cr_types)
{
    std::string v_outline;
    int v_previous = -1;
    for (const int v_type : cr_types) {
        const bool v_next_slice = (v_type == 1 || v_type == 5) && v_type == v_previous;
        if (v_type == 7 || v_type == 8 || v_type == 5 || v_type == 1) {
            if (!v_next_slice) {
                v_outline += v_type == 7 ? 'S' : v_type == 8 ? 'P' : v_type == 5 ? 'I' : '.';
            }
            v_previous = v_type;
        }
    }
    return v_outline;
}

// Each segment is a file of its own and must decode alone, wherever the pipeline cuts it.
// A camera that sends its parameter sets only in the session description (or once, before
// its first key frame) leaves them out of the stream: the recorder writes them before
// every key frame. With key frames twice a second, a segment holds more than one.
TEST_F(H264RtspTest, EveryKeyFrameOfASegmentCarriesTheParameterSetsThatTheCameraSendsOnlyInTheDescription)
{
    for (const char* cp_params : {"sdp", "once"}) {
        SCOPED_TRACE(std::string("parameter sets: ") + cp_params);
        ASSERT_TRUE(startCamera(false, "basic", CAMERA_PASSWORD, {"--params", cp_params, "--gop", "12"}));
        startRecorder(false);
        const std::vector<std::string> v_segments = waitForSegments(5, 15000);
        ASSERT_GE(v_segments.size(), 5u);
        // The first segment begins where the pipeline started, not necessarily at a key frame.
        for (size_t v_i = 1; v_i < v_segments.size(); ++v_i) {
            const std::string v_outline = pictureOutline(VideoNalTypes(moviePath(v_segments[v_i])));
            EXPECT_EQ(0u, v_outline.rfind("SPI", 0)) << v_segments[v_i] << " begins SPS, PPS, IDR: " << v_outline;
            EXPECT_GE(std::count(v_outline.begin(), v_outline.end(), 'I'), 2) << v_outline;
            for (size_t v_key = v_outline.find('I'); v_key != std::string::npos; v_key = v_outline.find('I', v_key + 1)) {
                EXPECT_TRUE(v_key >= 2 && v_outline.compare(v_key - 2, 2, "SP") == 0)
                    << v_segments[v_i] << ": a key frame without SPS, PPS at " << v_key << " of " << v_outline;
            }
        }
        stopRecorder();
        endCase();
    }
}

// A camera whose encoder runs before the recorder joins sends the pictures of a group whose
// key frame went before (here: the first key frame's picture is withheld, and the next one
// comes three seconds later). The recorder starts its first segment at the camera's first
// key frame, as every later one: it opens with the tables and that key frame (audio from
// before it is not recorded), decodes whole, and its duration (the playlist's, carried by
// the side file) is the span of its video, not the wait for the key frame.
TEST_F(H264RtspTest, TheFirstSegmentOfAStreamJoinedInsideAGroupOfPicturesOpensAtAKeyFrameAndLastsItsVideo)
{
    for (const bool v_audio : {false, true}) {
        SCOPED_TRACE(v_audio ? "with audio" : "video only");
        ASSERT_TRUE(startCamera(v_audio, "basic", CAMERA_PASSWORD, {"--gop", "75", "--start-mid-gop"}));
        // The first segment holds a whole group of pictures (three seconds): it is kept.
        mv_fix.mp_host->mv_customize["GSTFrzJudgeSec"] = "30";
        startRecorder(v_audio);
        const std::vector<std::string> v_segments = waitForSegments(2, 20000);
        ASSERT_GE(v_segments.size(), 2u) << mv_log.All();
        // The first segment that the pipeline wrote: none went before it.
        EXPECT_EQ(0u, mv_log.Count("Delete TS file.") + mv_log.Count("Skip TS file.")) << mv_log.All();
        const std::string& cr_segment = v_segments[0];
        EXPECT_EQ(OPENING, SegmentOpening(moviePath(cr_segment), OPENING.size())) << cr_segment;
        const std::string v_outline = pictureOutline(VideoNalTypes(moviePath(cr_segment)));
        // Parameter sets (the camera's and the parser's), then the key frame.
        const size_t v_first_picture = v_outline.find_first_not_of("SP");
        EXPECT_TRUE(v_outline.rfind("SP", 0) == 0 && v_first_picture != std::string::npos &&
                    v_outline[v_first_picture] == 'I')
            << cr_segment << " begins SPS, PPS, IDR: " << v_outline;
        const VideoDecodeReport v_decoded = DecodeVideo(moviePath(cr_segment));
        EXPECT_GT(v_decoded.mv_packets, 0u) << cr_segment;
        EXPECT_EQ(v_decoded.mv_packets, v_decoded.mv_frames) << cr_segment << ": every picture decodes\n"
                                                             << v_decoded.mv_errors;
        EXPECT_EQ("", v_decoded.mv_errors) << cr_segment;
        const std::map<std::string, StreamSpan> v_spans = ProbeSpans(moviePath(cr_segment));
        ASSERT_EQ(1u, v_spans.count("video")) << cr_segment;
        const double v_video_span = v_spans.at("video").mv_last - v_spans.at("video").mv_first;
        const double v_duration = SideFileDurationMs(moviePath(sideFileOf(cr_segment))) / 1000.0;
        EXPECT_NEAR(v_video_span, v_duration, 0.1) << cr_segment << ": the duration is the span of its video";
        if (v_audio) {
            // The camera's audio: AAC frames of 1024 samples at 48 kHz, one after the other.
            ASSERT_EQ(1u, v_spans.count("audio")) << cr_segment;
            const StreamSpan& cr_audio = v_spans.at("audio");
            EXPECT_GE(cr_audio.mv_first, v_spans.at("video").mv_first) << "no audio from before the key frame";
            const size_t v_frames_in_span = static_cast<size_t>((cr_audio.mv_last - cr_audio.mv_first) * 48000 / 1024);
            EXPECT_LE(cr_audio.mv_packets, v_frames_in_span + 2) << cr_segment << ": no more audio than its span holds";
        }
        stopRecorder();
        endCase();
    }
}

// A camera without audio while the setting asks for audio: the video is recorded alone,
// after one level-3 line that says why.
TEST_F(H264RtspTest, ACameraWithoutAudioIsRecordedAsVideoAloneWhenTheSettingAsksForAudio)
{
    ASSERT_TRUE(startCamera(false, "basic", CAMERA_PASSWORD));
    startRecorder(true);
    const std::vector<std::string> v_segments = waitForSegments(3, 15000);
    ASSERT_GE(v_segments.size(), 3u);
    for (const std::string& cr_segment : v_segments) {
        const std::map<std::string, size_t> v_packets = ProbePacketCounts(moviePath(cr_segment));
        EXPECT_GT(v_packets.count("video") ? v_packets.at("video") : 0u, 0u) << cr_segment;
        EXPECT_EQ(0u, v_packets.count("audio") ? v_packets.at("audio") : 0u) << cr_segment;
    }
    const std::vector<std::string> v_lines =
        mv_log.Matching("[H264Pipeline] The camera's stream has no AAC audio; the video is recorded without audio.");
    ASSERT_EQ(1u, v_lines.size()) << mv_log.All();
    EXPECT_NE(std::string::npos, v_lines[0].find("[WARNG]")) << v_lines[0];
    EXPECT_FALSE(mp_movie->RestartMe());
    expectStopWithinLimit();
}

// True when the element has a source pad whose stream is of the kind ("video", "audio").
bool hasStreamPad(GstElement* p_element, const char* cp_media)
{
    bool v_found = false;
    GstIterator* p_pads = gst_element_iterate_src_pads(p_element);
    GValue v_item = G_VALUE_INIT;
    while (!v_found && gst_iterator_next(p_pads, &v_item) == GST_ITERATOR_OK) {
        GstCaps* p_caps = gst_pad_get_current_caps(GST_PAD(g_value_get_object(&v_item)));
        const char* cp_kind = p_caps != nullptr && !gst_caps_is_empty(p_caps)
                                  ? gst_structure_get_string(gst_caps_get_structure(p_caps, 0), "media")
                                  : nullptr;
        v_found = cp_kind != nullptr && std::string(cp_kind) == cp_media;
        if (p_caps != nullptr) {
            gst_caps_unref(p_caps);
        }
        g_value_reset(&v_item);
    }
    g_value_unset(&v_item);
    gst_iterator_free(p_pads);
    return v_found;
}

// The source may add its audio pad after it has said that it has no more pads (its streams
// are added by two threads). Here the camera holds its audio back, the source is made to
// say "no more pads" once its video pad is there, and only then does the audio leave: the
// audio is linked all the same, is in every segment from the first one after it left (the
// camera stamps each picture with its capture time) without a gap, and recording goes on.
TEST_F(H264RtspTest, AnAudioPadThatComesAfterTheSourceHasNoMorePadsIsRecordedInEverySegment)
{
    ASSERT_TRUE(startCamera(true, "basic", CAMERA_PASSWORD, {"--hold-audio", "--stamp-frames"}));
    startRecorder(true);
    GstElement* p_source = gst_bin_get_by_name(GST_BIN(mp_movie->Pipeline()), "cam_src");
    ASSERT_NE(nullptr, p_source);
    EXPECT_TRUE(WaitUntil([&]() { return hasStreamPad(p_source, "video"); }, 15000)) << mv_log.All();
    ASSERT_FALSE(hasStreamPad(p_source, "audio")) << "the camera still holds its audio";
    gst_element_no_more_pads(p_source);
    gst_object_unref(p_source);
    const int64_t v_released_ms = SystemTime().ToEpochMilliSeconds();
    signalCamera(SIGUSR2);

    // The segments, with their side files, whose first picture was captured after the audio left.
    auto v_after_audio = [&]() {
        std::vector<std::string> v_names;
        for (const std::string& cr_side : FilesWithSuffix(mv_fix.MovieDir(), ".dts")) {
            const std::string v_segment = cr_side.substr(0, cr_side.size() - 3) + "ts";
            const TsTimeline v_timeline = ReadTimeline(moviePath(v_segment));
            if (!v_timeline.mv_pictures.empty() && v_timeline.mv_pictures.front().mv_stamp_ms > v_released_ms) {
                v_names.push_back(v_segment);
            }
        }
        return v_names;
    };
    EXPECT_TRUE(WaitUntil([&]() { return v_after_audio().size() >= 4; }, 20000)) << mv_log.All();
    const std::vector<std::string> v_segments = v_after_audio();
    ASSERT_GE(v_segments.size(), 4u);
    double v_audio_end = -1;
    for (const std::string& cr_segment : v_segments) {
        const std::map<std::string, StreamSpan> v_spans = ProbeSpans(moviePath(cr_segment));
        ASSERT_EQ(1u, v_spans.count("audio")) << cr_segment << ": audio in every segment after it left";
        ASSERT_EQ(1u, v_spans.count("video")) << cr_segment;
        EXPECT_EQ(OPENING, SegmentOpening(moviePath(cr_segment), OPENING.size())) << cr_segment;
        // One AAC frame (21 ms at 48 kHz) from the last of the segment before: no gap.
        if (v_audio_end >= 0) {
            EXPECT_NEAR(v_audio_end, v_spans.at("audio").mv_first, 0.05) << cr_segment << ": the audio goes on";
        }
        v_audio_end = v_spans.at("audio").mv_last;
    }
    EXPECT_FALSE(mv_log.Contains("no AAC audio")) << mv_log.All();
    EXPECT_FALSE(mp_movie->RestartMe());
    expectStopWithinLimit();
}

// A camera whose session description announces AAC audio that comes late or never. The
// video is never held for it: every segment is written as the video comes, named by the
// capture time of its first picture (the camera stamps each picture), and none is skipped
// or lost (the video runs on from one segment into the next). The wait for the audio ends
// with one level-3 line after a short bound; audio that comes after it joins the recording
// when it comes (once it is placed against the video: by sender reports or by the arrival
// of its first half second, within a second of its first packet), with one level-3 line: every frame of it lies within 0.1 s of
// the video captured with it (by the camera's stamps), is read from within one program table interval (0.1 s) of where it joined, and is in
// every segment after it. Each case records for more than 20 s; one camera sends no RTCP
// sender reports, by which the streams could be aligned.
TEST_F(H264RtspTest, AudioThatComesLateOrNeverHoldsNoVideoAndIsRecordedFromWhenItComes)
{
    struct Case {
        const char* cp_what;
        int v_audio_after_ms; // -1: never
        bool v_rtcp;
        int64_t v_join_ms;    // longest time from the first audio packet to its joining
    };
    const Case v_cases[] = {
        {"audio that never comes", -1, true, 0},
        {"audio 6 s late", 6000, true, 1000},
        {"audio 6 s late, no RTCP", 6000, false, 1000},
        {"audio 10 s late", 10000, true, 1000},
    };
    const size_t v_segment_count = 22;
    const double v_table_interval_s = 0.1; // the multiplexer's program table interval
    const double v_aac_frame_s = 1024.0 / 48000.0;
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_what);
        std::vector<std::string> v_options = {"--stamp-frames"};
        if (cr_case.v_audio_after_ms < 0) {
            v_options.push_back("--hold-audio");
        } else {
            v_options.insert(v_options.end(), {"--audio-after-ms", std::to_string(cr_case.v_audio_after_ms)});
        }
        if (!cr_case.v_rtcp) {
            v_options.push_back("--no-rtcp");
        }
        ASSERT_TRUE(startCamera(true, "basic", CAMERA_PASSWORD, v_options));
        startRecorder(true);
        const std::shared_ptr<PacketArrivals> p_arrivals = PacketArrivals::Watch(mp_movie->Pipeline());
        const std::shared_ptr<StartMeasure> p_measure = StartMeasure::Watch(mp_movie->Pipeline());
        if (cr_case.v_audio_after_ms >= 0) {
            std::string v_line;
            ASSERT_TRUE(mv_camera.ReadLine(v_line, 30000)) << "the camera's audio leaves";
            ASSERT_EQ(0u, v_line.rfind("AUDIO ", 0)) << v_line;
            EXPECT_TRUE(WaitUntil([&]() { return p_arrivals->FirstAudioMs() >= 0; }, 5000));
        }
        const int64_t v_audio_ms = p_arrivals->FirstAudioMs();
        const std::vector<std::string> v_segments = waitForSegments(v_segment_count, 60000);
        ASSERT_GE(v_segments.size(), v_segment_count);
        for (const char* cp_line : {"Skip TS file.", "Delete TS file.", "has been corrected", "has been reset"}) {
            EXPECT_EQ(0u, mv_log.Count(cp_line)) << cp_line << "\n" << mv_log.All();
        }
        // The audio's first unit that went to the multiplexer: when, and where against the video.
        PacketArrivals::Unit v_joined;
        const bool v_audio_joined = p_arrivals->FirstAudioUnit(v_joined);
        ASSERT_EQ(v_audio_ms >= 0, v_audio_joined);
        if (v_audio_joined) {
            EXPECT_LE(v_joined.mv_wall_ms - v_audio_ms, cr_case.v_join_ms) << "the audio joins when it comes";
            const std::vector<int64_t> v_place = p_measure->AudioPlacementMs();
            ASSERT_FALSE(v_place.empty()) << "the audio's frames were placed against the video";
            const int64_t v_worst = *std::max_element(v_place.begin(), v_place.end(), [](int64_t v_a, int64_t v_b) {
                return std::llabs(v_a) < std::llabs(v_b);
            });
            std::printf("%s: the audio joined %lld ms after its first packet, %zu frames placed %+lld ms at worst\n",
                        cr_case.cp_what, static_cast<long long>(v_joined.mv_wall_ms - v_audio_ms), v_place.size(),
                        static_cast<long long>(v_worst));
            std::string v_off;
            for (size_t v_i = 0; v_i < v_place.size(); ++v_i) {
                if (std::llabs(v_place[v_i]) > 50) {
                    v_off += " [" + std::to_string(v_i) + "]=" + std::to_string(v_place[v_i]);
                }
            }
            EXPECT_LE(std::llabs(v_worst), 100) << "the audio lies with the video captured with it; frames off:" << v_off;
        }
        // The time in the segments of the audio's first unit, counted from the first picture.
        double v_join_pts = -1;
        double v_last_video = -1;
        for (size_t v_i = 0; v_i < v_segments.size(); ++v_i) {
            const std::string& cr_segment = v_segments[v_i];
            const TsTimeline v_timeline = ReadTimeline(moviePath(cr_segment));
            ASSERT_FALSE(v_timeline.mv_pictures.empty()) << cr_segment;
            EXPECT_EQ(OPENING, SegmentOpening(moviePath(cr_segment), OPENING.size())) << cr_segment;
            const TsPicture& cr_first = v_timeline.mv_pictures.front();
            const TsPicture* cp_stamped = FirstStampedPicture(v_timeline);
            ASSERT_NE(nullptr, cp_stamped) << cr_segment << ": its pictures carry their capture times";
            const int64_t v_capture_ms = FirstCaptureMs(v_timeline);
            std::printf("%s: %s named %+lld ms from the capture of its first picture (arrived %+lld ms)%s\n",
                        cr_case.cp_what, cr_segment.c_str(), static_cast<long long>(nameTime(cr_segment) - v_capture_ms),
                        static_cast<long long>(p_arrivals->PictureMs(cp_stamped->mv_stamp_ms) - cp_stamped->mv_stamp_ms),
                        v_timeline.mv_audio.empty() ? "" : ", audio");
            EXPECT_NEAR(static_cast<double>(v_capture_ms), static_cast<double>(nameTime(cr_segment)), 200.0)
                << cr_segment << ": named by the capture time of its first picture";
            // Pictures come every 40 ms: a segment lost between two would leave a gap.
            if (v_last_video >= 0) {
                EXPECT_NEAR(v_last_video + 0.04, cr_first.mv_pts, 0.03) << cr_segment << ": the video goes on";
            }
            v_last_video = v_timeline.mv_pictures.back().mv_pts;
            PacketArrivals::Unit v_picture;
            if (v_audio_joined && v_join_pts < 0 && p_arrivals->PictureUnit(cp_stamped->mv_stamp_ms, v_picture)) {
                v_join_pts =
                    cp_stamped->mv_pts + static_cast<double>(v_joined.mv_running_ns - v_picture.mv_running_ns) / 1e9;
            }
            if (v_join_pts < 0 || v_last_video < v_join_pts) {
                EXPECT_TRUE(v_timeline.mv_audio.empty()) << cr_segment << ": no audio before it joined";
            } else if (cr_first.mv_pts >= v_join_pts) {
                EXPECT_FALSE(v_timeline.mv_audio.empty()) << cr_segment << ": audio in every segment after it joined";
            } else {
                // The multiplexer names the joining stream in its next program table: what
                // it wrote before is not read as audio.
                ASSERT_FALSE(v_timeline.mv_audio.empty()) << cr_segment << ": the audio joins in it";
                EXPECT_GE(v_timeline.mv_audio.front(), v_join_pts - 0.001) << cr_segment;
                EXPECT_LE(v_timeline.mv_audio.front(), v_join_pts + v_table_interval_s + v_aac_frame_s)
                    << cr_segment << ": the audio is read from where it joined";
            }
        }
        EXPECT_EQ(v_audio_joined, v_join_pts >= 0) << "the first segment's first picture left its parser";
        const std::vector<std::string> v_wait_lines =
            mv_log.Matching("[H264Pipeline] The camera's stream announces AAC audio, but none has come within " +
                            std::to_string(Limits::H264_AUDIO_WAIT_MS) +
                            " ms of the first key frame; the video is recorded without audio.");
        ASSERT_EQ(1u, v_wait_lines.size()) << mv_log.All();
        EXPECT_NE(std::string::npos, v_wait_lines[0].find("[WARNG]")) << v_wait_lines[0];
        const std::vector<std::string> v_late_lines =
            mv_log.Matching("[H264Pipeline] The camera's AAC audio has come late; it is recorded from ");
        ASSERT_EQ(v_audio_joined ? 1u : 0u, v_late_lines.size()) << mv_log.All();
        if (!v_late_lines.empty()) {
            EXPECT_NE(std::string::npos, v_late_lines[0].find("[WARNG]")) << v_late_lines[0];
        }
        EXPECT_FALSE(mp_movie->RestartMe());
        expectStopWithinLimit();
        endCase();
    }
}

// A camera that hangs (for 10 s): the freeze watch asks for a restart, and the recorder is
// started again (as the recording manager does) while the camera still hangs, for longer
// than a segment may last. When the camera goes on, every segment is kept: the first one
// lasts what it holds (not the frozen time before it), so none is deleted as too long, and
// it is named by the capture of its first picture, so the capture clock does not lag behind
// the segments (to be set to a file time, whole seconds) and skips none. (The test camera
// makes its media anew for the second session and sends the one picture it has made at
// once, while it hangs: the first segment begins with that picture.)
TEST_F(H264RtspTest, ARestartWhileTheCameraStillHangsLosesNoSegmentThatFollows)
{
    const int64_t v_timeout_s = 3;
    for (const bool v_audio : {false, true}) {
        SCOPED_TRACE(v_audio ? "with audio" : "video only");
        mv_fix.mp_host->mv_env["VANTREL_GST_TIMEOUT_SEC"] = v_timeout_s;
        ASSERT_TRUE(startCamera(v_audio, "basic", CAMERA_PASSWORD, {"--freeze-ms", "10000", "--stamp-frames"}));
        startRecorder(v_audio, 200);
        ASSERT_GE(waitForSegments(2, 15000).size(), 2u);
        signalCamera(SIGUSR1);
        ASSERT_TRUE(WaitUntil([&]() { return mp_movie->RestartMe(); }, 15000)) << mv_log.All();
        mp_movie->StopH264Record();
        const size_t v_before = FilesWithSuffix(mv_fix.MovieDir(), ".dts").size();
        mp_movie->StartH264Record(RecordSetting(v_audio));
        const auto v_restarted = std::chrono::steady_clock::now();
        ASSERT_TRUE(mp_movie->IsRecording()) << mv_log.All();
        std::string v_line;
        ASSERT_TRUE(mv_camera.ReadLine(v_line, 30000)) << "the camera goes on";
        ASSERT_EQ(0u, v_line.rfind("RESUMED ", 0)) << v_line;
        const int64_t v_resumed_ms = std::stoll(v_line.substr(8));
        EXPECT_GT(std::chrono::steady_clock::now() - v_restarted, std::chrono::seconds(v_timeout_s))
            << "the camera hung on after the restart for longer than a segment may last";

        EXPECT_TRUE(WaitUntil([&]() { return FilesWithSuffix(mv_fix.MovieDir(), ".dts").size() >= v_before + 4; },
                              20000))
            << mv_log.All();
        const std::vector<std::string> v_segments = FilesWithSuffix(mv_fix.MovieDir(), ".ts");
        ASSERT_GE(v_segments.size(), v_before + 4);
        EXPECT_EQ(0u, mv_log.Count("Delete TS file.")) << mv_log.All();
        EXPECT_EQ(0u, mv_log.Count("Skip TS file.")) << mv_log.All();
        const std::string& cr_first = v_segments[v_before];
        const std::map<std::string, StreamSpan> v_spans = ProbeSpans(moviePath(cr_first));
        ASSERT_EQ(1u, v_spans.count("video")) << cr_first;
        EXPECT_NEAR(v_spans.at("video").mv_last - v_spans.at("video").mv_first,
                    SideFileDurationMs(moviePath(sideFileOf(cr_first))) / 1000.0, 0.1)
            << cr_first << ": the duration is the span of its video";
        EXPECT_EQ(OPENING, SegmentOpening(moviePath(cr_first), OPENING.size())) << cr_first;
        // Named by what it holds, not by the restart before; what follows its first picture
        // came when the camera went on.
        const TsTimeline v_timeline = ReadTimeline(moviePath(cr_first));
        ASSERT_FALSE(v_timeline.mv_pictures.empty()) << cr_first;
        ASSERT_GE(FirstCaptureMs(v_timeline), 0) << cr_first;
        EXPECT_NEAR(static_cast<double>(FirstCaptureMs(v_timeline)), static_cast<double>(nameTime(cr_first)), 200.0)
            << cr_first;
        EXPECT_GE(v_timeline.mv_pictures.back().mv_stamp_ms, v_resumed_ms - 200) << cr_first;

        expectStopWithinLimit();
        endCase();
    }
}

// A stop keeps every segment the pipeline finished: with a cycle that has made no pass
// since they were written, the stop's own last pass moves them all, named one second after
// the other from the first key frame, each opening as video; only the segment still being
// written goes.
TEST_F(H264RtspTest, AStopMovesEverySegmentThePipelineFinished)
{
    ASSERT_TRUE(startCamera(true, "basic", CAMERA_PASSWORD));
    startRecorder(true, 60000); // no pass of the cycle before the stop
    const std::string v_playlist = mv_fix.WorkDir() + "/playlist.m3u8";
    ASSERT_TRUE(WaitUntil([&]() { return playlistSegments(v_playlist) >= 3; }, 30000)) << mv_log.All();
    const size_t v_listed = playlistSegments(v_playlist);
    expectStopWithinLimit();

    const std::vector<std::string> v_segments = FilesWithSuffix(mv_fix.MovieDir(), ".ts");
    // The pipeline may finish one more segment between the count and the stop.
    EXPECT_GE(v_segments.size(), v_listed) << mv_log.All();
    EXPECT_LE(v_segments.size(), v_listed + 1) << mv_log.All();
    EXPECT_EQ(v_segments.size(), FilesWithSuffix(mv_fix.MovieDir(), ".dts").size());
    for (size_t v_i = 0; v_i < v_segments.size(); ++v_i) {
        EXPECT_EQ(OPENING, SegmentOpening(moviePath(v_segments[v_i]), OPENING.size())) << v_segments[v_i];
        if (v_i > 0) {
            EXPECT_NEAR(static_cast<double>(nameTime(v_segments[v_i]) - nameTime(v_segments[v_i - 1])), 1000.0, 50.0)
                << v_segments[v_i - 1] << " " << v_segments[v_i];
        }
    }
    EXPECT_LE(mv_log.Count("An unfinished segment is deleted. ("), 1u) << mv_log.All();
    EXPECT_TRUE(FilesWithSuffix(mv_fix.WorkDir(), ".ts").empty());
}

// Key frames two seconds apart with segments limited to one second (as intra refresh, or a
// group of pictures longer than a segment may be): every segment is too long and none is
// kept, and one level-3 line says why; it is not repeated after each key frame.
TEST_F(H264RtspTest, KeyFramesFurtherApartThanTheSegmentLimitAreNamedOnce)
{
    mv_fix.mp_host->mv_env["VANTREL_GST_TIMEOUT_SEC"] = 1;
    ASSERT_TRUE(startCamera(false, "basic", CAMERA_PASSWORD, {"--gop", "50", "--start-mid-gop"}));
    startRecorder(false, 200);
    // Three key frames cut two segments: each key frame was followed by more than a second
    // without one.
    const std::string v_playlist = mv_fix.WorkDir() + "/playlist.m3u8";
    EXPECT_TRUE(WaitUntil([&]() { return playlistSegments(v_playlist) >= 2; }, 20000)) << mv_log.All();
    const std::vector<std::string> v_lines = mv_log.Matching("[H264Pipeline] no key frame from the camera for 1 s");
    ASSERT_EQ(1u, v_lines.size()) << mv_log.All();
    EXPECT_NE(std::string::npos, v_lines[0].find("[WARNG]")) << v_lines[0];
    EXPECT_TRUE(FilesWithSuffix(mv_fix.MovieDir(), ".ts").empty()) << "every segment is too long";
    expectStopWithinLimit();
}

// Key frames exactly the segment limit apart (every 2.00 s, limit 2 s) are on time: their
// packets reach the recorder a little early or late, and the parameter sets before a key
// frame travel in packets of their own, yet no pipeline says that key frames are missing.
// One frame later (every 2.04 s) every pipeline says it once. Several pipelines each see
// several key frames.
TEST_F(H264RtspTest, KeyFramesExactlyTheSegmentLimitApartAreOnTimeAndOneFrameLaterAreNot)
{
    struct Case {
        const char* cp_gop; // frames at 25 per second
        size_t v_lines;     // of each pipeline
    };
    const Case v_cases[] = {
        {"50", 0},
        {"51", 1},
    };
    const int v_pipelines = 3;
    mv_fix.mp_host->mv_env["VANTREL_GST_TIMEOUT_SEC"] = 2;
    const std::string v_line = "[H264Pipeline] no key frame from the camera for 2 s";
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(std::string("a key frame every ") + cr_case.cp_gop + " frames");
        ASSERT_TRUE(startCamera(false, "basic", CAMERA_PASSWORD, {"--gop", cr_case.cp_gop}));
        for (int v_run = 0; v_run < v_pipelines; ++v_run) {
            SCOPED_TRACE("pipeline " + std::to_string(v_run + 1));
            startRecorder(false, 200);
            const std::string v_playlist = mv_fix.WorkDir() + "/playlist.m3u8";
            // Four key frames have cut three segments.
            EXPECT_TRUE(WaitUntil([&]() { return playlistSegments(v_playlist) >= 3; }, 20000)) << mv_log.All();
            EXPECT_EQ(cr_case.v_lines, mv_log.Count(v_line)) << mv_log.All();
            stopRecorder();
            mp_movie.reset();
            mv_log.Clear();
        }
        endCase();
    }
}

// A server that packs several AAC frames into one RTP packet (and names no constant frame
// duration) gives a time to the first frame of each packet only: the audio of every
// segment must still be there.
TEST_F(H264RtspTest, AudioOfAServerThatPacksSeveralFramesPerPacketReachesEverySegment)
{
    ASSERT_TRUE(startCamera(true, "basic", CAMERA_PASSWORD, {"--audio-frames-per-packet", "4"}));
    startRecorder(true);
    const std::vector<std::string> v_segments = waitForSegments(4, 15000);
    ASSERT_GE(v_segments.size(), 4u);
    for (const std::string& cr_segment : v_segments) {
        const std::map<std::string, size_t> v_packets = ProbePacketCounts(moviePath(cr_segment));
        // About 47 frames of 48 kHz AAC per second of picture.
        EXPECT_GE(v_packets.count("audio") ? v_packets.at("audio") : 0u, 20u) << cr_segment;
        EXPECT_GE(v_packets.count("video") ? v_packets.at("video") : 0u, 20u) << cr_segment;
    }
}

// A loaded machine may run the video's streaming thread behind the audio's: the audio
// after the camera's first key frame can reach its parser before that key frame has left
// its own. Such audio is recorded from the key frame on, in the first segment too. The
// camera is frozen while the recorder starts, so that the stall (the first key frame waits
// before its parser, as behind a busy thread) is in place before any packet comes; it
// resumes inside a group of pictures, so its audio comes before the first key frame.
TEST_F(H264RtspTest, AudioThatOvertakesTheFirstKeyFrameOnItsWayIsInTheFirstSegment)
{
    // The first unit at the video parser waits there; whether it was a key frame. Shared
    // with the probe, which may outlive a failed test's body.
    struct Stall {
        gulong mv_us = 800 * 1000;
        std::atomic<bool> mv_key{false};
    };
    const auto p_stall = std::make_shared<Stall>();
    ASSERT_TRUE(startCamera(true, "basic", CAMERA_PASSWORD, {}));
    signalCamera(SIGUSR1);
    startRecorder(true);
    GstElement* p_parser = gst_bin_get_by_name(GST_BIN(mp_movie->Pipeline()), "video_parse");
    ASSERT_NE(nullptr, p_parser);
    GstPad* p_sink = gst_element_get_static_pad(p_parser, "sink");
    GstPad* p_source = gst_element_get_static_pad(p_parser, "src");
    ASSERT_FALSE(gst_pad_has_current_caps(p_source)) << "no video has passed the parser yet";
    gst_pad_add_probe(
        p_sink, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* p_info, gpointer p_data) {
            Stall& r_stall = **static_cast<std::shared_ptr<Stall>*>(p_data);
            r_stall.mv_key = !GST_BUFFER_FLAG_IS_SET(GST_PAD_PROBE_INFO_BUFFER(p_info), GST_BUFFER_FLAG_DELTA_UNIT);
            g_usleep(r_stall.mv_us);
            return GST_PAD_PROBE_REMOVE;
        },
        new std::shared_ptr<Stall>(p_stall), [](gpointer p_data) { delete static_cast<std::shared_ptr<Stall>*>(p_data); });
    gst_object_unref(p_source);
    gst_object_unref(p_sink);
    gst_object_unref(p_parser);
    signalCamera(SIGUSR2);

    const std::vector<std::string> v_segments = waitForSegments(3, 20000);
    ASSERT_GE(v_segments.size(), 3u);
    EXPECT_TRUE(p_stall->mv_key.load()) << "the first unit at the parser is the first key frame";
    for (size_t v_i = 0; v_i < 2; ++v_i) {
        const std::map<std::string, size_t> v_packets = ProbePacketCounts(moviePath(v_segments[v_i]));
        // About 47 frames of 48 kHz AAC per second of picture; the stall would leave 9.
        EXPECT_GE(v_packets.count("audio") ? v_packets.at("audio") : 0u, 40u) << v_segments[v_i];
        EXPECT_GE(v_packets.count("video") ? v_packets.at("video") : 0u, 20u) << v_segments[v_i];
    }
    expectStopWithinLimit();
}

// The audio waits at its parser for the first key frame; a stop before that key frame
// comes (a camera joined inside a long group of pictures) ends the wait: the pipeline
// reaches its NULL state within the stop's bound (not left to a helper thread).
TEST_F(H264RtspTest, AStopWhileTheAudioWaitsForTheFirstKeyFrameKeepsItsBound)
{
    ASSERT_TRUE(startCamera(true, "basic", CAMERA_PASSWORD, {"--gop", "500", "--start-mid-gop"}));
    startRecorder(true);
    GstElement* p_parser = gst_bin_get_by_name(GST_BIN(mp_movie->Pipeline()), "aac_parse");
    ASSERT_NE(nullptr, p_parser);
    GstPad* p_input = gst_element_get_static_pad(p_parser, "sink");
    EXPECT_TRUE(WaitUntil([&]() { return gst_pad_is_blocking(p_input) == TRUE; }, 15000)) << "the audio waits";
    gst_object_unref(p_input);
    gst_object_unref(p_parser);
    EXPECT_TRUE(FilesWithSuffix(mv_fix.WorkDir(), ".ts").empty()) << "no key frame yet";
    expectStopWithinLimit();
    EXPECT_EQ(0u, mv_log.Count("did not reach the NULL state")) << "the stop ended the wait\n" << mv_log.All();
}

// The audio's first packet waits on its streaming thread for the camera's sender reports
// (here none come: the camera sends no RTCP) until its hold is over, and the teardown of the
// pipeline waits for that thread. A stop meanwhile ends the wait: the pipeline reaches its
// NULL state within the stop's bound, far below the hold.
TEST_F(H264RtspTest, AStopWhileTheFirstAudioPacketWaitsForTheSenderReportsEndsTheWait)
{
    ASSERT_TRUE(startCamera(true, "basic", CAMERA_PASSWORD, {"--no-rtcp"}));
    H264Pipeline::InitGStreamer(mv_fix.mp_host->mv_app_dir + "/external/lib/");
    H264StreamStartSetup v_setup;
    v_setup.mv_audio_hold_ms = 6 * Limits::H264_PIPELINE_STOP_WAIT_MS;
    std::string v_error;
    std::unique_ptr<H264Pipeline> p_pipeline = H264Pipeline::Parse(H264Pipeline::Description(true), v_error, v_setup);
    ASSERT_TRUE(p_pipeline) << v_error;
    std::filesystem::create_directories(mv_fix.WorkDir());
    H264PipelineConfig v_config;
    v_config.mv_playlist_location = mv_fix.WorkDir() + "/playlist.m3u8";
    v_config.mv_segment_location = mv_fix.WorkDir() + "/segment_%05d.ts";
    v_config.mv_user = CAMERA_USER;
    v_config.mv_password = CAMERA_PASSWORD;
    v_config.mv_location = mv_fix.mp_host->mv_uri;
    p_pipeline->Configure(v_config);
    // Audio packets that reach the watch's element, and those that have left it. Shared
    // with the probes, which live as long as the pipeline.
    struct AudioCounts {
        std::atomic<int> mv_came{0};
        std::atomic<int> mv_left{0};
    };
    struct Counter {
        std::shared_ptr<AudioCounts> mp_counts;
        std::atomic<int> AudioCounts::*mp_count;
    };
    const auto p_counts = std::make_shared<AudioCounts>();
    GstElement* p_caps = gst_bin_get_by_name(GST_BIN(p_pipeline->Get()), "audio_caps");
    ASSERT_NE(nullptr, p_caps);
    // On "src" after the watch's own probe, which holds the first packet.
    const std::pair<const char*, std::atomic<int> AudioCounts::*> v_pads[] = {{"sink", &AudioCounts::mv_came},
                                                                              {"src", &AudioCounts::mv_left}};
    for (const auto& cr_pad : v_pads) {
        GstPad* p_pad = gst_element_get_static_pad(p_caps, cr_pad.first);
        gst_pad_add_probe(
            p_pad, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo*, gpointer p_data) {
                const Counter& cr_counter = *static_cast<Counter*>(p_data);
                ++((*cr_counter.mp_counts).*cr_counter.mp_count);
                return GST_PAD_PROBE_OK;
            },
            new Counter{p_counts, cr_pad.second}, [](gpointer p_data) { delete static_cast<Counter*>(p_data); });
        gst_object_unref(p_pad);
    }
    gst_object_unref(p_caps);
    ASSERT_TRUE(p_pipeline->Play());
    ASSERT_TRUE(WaitUntil([&]() { return p_counts->mv_came.load() > 0; }, 15000)) << mv_log.All();
    EXPECT_EQ(0, p_counts->mv_left.load()) << "the first audio packet waits for the reports";

    const auto v_begin = std::chrono::steady_clock::now();
    const bool v_ended = p_pipeline->Stop(Limits::H264_PIPELINE_STOP_WAIT_MS);
    const auto v_took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - v_begin);
    EXPECT_TRUE(v_ended) << "the stop took " << v_took.count() << " ms; the audio's hold is "
                         << v_setup.mv_audio_hold_ms << " ms\n"
                         << mv_log.All();
}

TEST_F(H264RtspTest, CameraThatSendsH265IsNamedAtLevelTwo)
{
    ASSERT_TRUE(startCamera(false, "basic", CAMERA_PASSWORD, {"--codec", "h265", "--width", "320", "--height", "180"}));
    startRecorder(false);
    EXPECT_TRUE(WaitUntil([&]() { return mv_log.Contains("not H.264"); }, 10000)) << mv_log.All();
    const std::vector<std::string> v_lines = mv_log.Matching("not H.264");
    ASSERT_EQ(1u, v_lines.size()) << mv_log.All();
    EXPECT_NE(std::string::npos, v_lines[0].find("[ERROR]")) << v_lines[0];
    EXPECT_NE(std::string::npos, v_lines[0].find("The camera's video stream is H265, not H.264")) << v_lines[0];
    EXPECT_TRUE(FilesWithSuffix(mv_fix.MovieDir(), ".ts").empty());
    expectStopWithinLimit();
}

// A camera whose key frames come the freeze time apart (here 2 s), joined just after one: its
// first key frame comes a whole group of pictures after its first packet, its first segment
// ends at the next key frame, and the source's latency and the wait for the announced audio
// may hold it back beyond that. With the product's limits nothing asks for a restart: the
// first segment is on its way until it has come, and the segments after it, each as long as
// the freeze time allows, are kept.
TEST_F(H264RtspTest, ACameraWithKeyFramesTheFreezeTimeApartJoinedAfterOneIsNotRestarted)
{
    const int v_freeze_s = 2;
    mv_fix.mp_host->mv_env["VANTREL_GST_TIMEOUT_SEC"] = v_freeze_s;
    ASSERT_TRUE(startCamera(true, "basic", CAMERA_PASSWORD, {"--gop", std::to_string(v_freeze_s * 25), "--start-mid-gop"}));
    startRecorder(true);
    bool v_restart = false;
    bool v_given_up = false; // no segment yet, and none on its way
    const bool v_recorded = WaitUntil(
        [&]() {
            if (!mp_movie->IsTsCreated() && !mp_movie->IsFirstSegmentOnItsWay()) {
                v_given_up = v_given_up || !mp_movie->IsTsCreated();
            }
            v_restart = mp_movie->RestartMe() || v_restart;
            return FilesWithSuffix(mv_fix.MovieDir(), ".dts").size() >= 4;
        },
        30000, 50);
    EXPECT_TRUE(v_recorded) << mv_log.All();
    EXPECT_FALSE(v_given_up) << "the first segment was given up on before it came";
    EXPECT_FALSE(v_restart) << mv_log.All();
    EXPECT_EQ(0u, mv_log.Count("will be restarted") + mv_log.Count("Delete TS file.")) << mv_log.All();
    expectStopWithinLimit();
}

TEST_F(H264RtspTest, WrongPasswordGivesNoSegment)
{
    testsupport::LogCapture v_all(LOG_LV_ALMAX); // every line, the secret check included
    ASSERT_TRUE(startCamera(false, "digest", "the right one"));
    startRecorder(false);
    EXPECT_TRUE(WaitUntil([&]() { return v_all.Contains("[GStreamer] Error from"); }, 5000)) << v_all.All();
    // The line carries GStreamer's detail text, which names the server's answer.
    const std::vector<std::string> v_errors = v_all.Matching("[GStreamer] Error from");
    ASSERT_FALSE(v_errors.empty());
    EXPECT_NE(std::string::npos, v_errors[0].find("Unauthorized (401)")) << v_errors[0];
    EXPECT_EQ(std::string::npos, v_all.All().find(CAMERA_PASSWORD)) << "the password reached a line";
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(FilesWithSuffix(mv_fix.WorkDir(), ".ts").empty());
    EXPECT_TRUE(FilesWithSuffix(mv_fix.MovieDir(), ".ts").empty());
    EXPECT_FALSE(mp_movie->IsTsCreated());
    expectStopWithinLimit();
}

TEST_F(H264RtspTest, CameraThatDiesRequestsARestart)
{
    const int64_t v_timeout_s = 2;
    mv_fix.mp_host->mv_env["VANTREL_GST_TIMEOUT_SEC"] = v_timeout_s;
    ASSERT_TRUE(startCamera(false, "basic", CAMERA_PASSWORD));
    startRecorder(false, 200);
    ASSERT_TRUE(WaitUntil([&]() { return FilesWithSuffix(mv_fix.MovieDir(), ".dts").size() >= 2; }, 8000))
        << mv_log.All();
    EXPECT_FALSE(mp_movie->RestartMe());
    ::kill(mv_camera.Pid(), SIGKILL);
    // The restart comes once no segment has come for the time-out and its grace (a segment
    // may last the time-out); the last one came before the kill. A second more for the
    // playlist cycle's pass on a loaded machine.
    const int v_bound_ms = static_cast<int>(v_timeout_s * 1000 + Limits::H264_FREEZE_GRACE_MS + 1000);
    EXPECT_TRUE(WaitUntil([&]() { return mp_movie->RestartMe(); }, v_bound_ms))
        << "within the time-out, its grace and a pass";
    expectStopWithinLimit();
}

} // namespace
