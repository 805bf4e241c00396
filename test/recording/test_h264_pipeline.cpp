// test_h264_pipeline.cpp
// The recording pipeline without a camera: what the fixed description builds, what reaches
// the elements' properties, how a refused description and a hanging stop end, that the
// helper threads of stops whose teardowns hang are capped (and that a pipeline whose
// teardown waits for one writes no further file), and that the bus is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gst/gst.h>

#include "DURedEzo_H264Pipeline.h"
#include "DURedEzo_H264PipelineStopper.h"
#include "DURedEzo_H264PipelineWatch.h"
#include "DURedEzo_Limits.h"
#include "support/RecorderTestSupport.h"
#include "support/ProcessStats.h"
#include "support/LogCapture.h"

using namespace DURedEzo_RazirOvEVud;
using namespace rectest;

namespace {

// The description as the recorder was first written: every value spliced into the text.
std::string splicedTemplate(bool v_audio)
{
    std::string v_text =
        "mpegtsmux name=mmux ! hlssink playlist-location=/tmp/p.m3u8 location=/tmp/x_%05d.ts playlist-length=5 "
        "max-files=5 target-duration=1 rtspsrc buffer-mode=4 user-id=\"u\" user-pw=\"p\" location=rtsp://127.0.0.1/x "
        "name=cam_src cam_src. ! capsfilter caps=\"application/x-rtp, media=video, encoding-name=H264\" ! queue ! "
        "rtpjitterbuffer ! rtph264depay ! h264parse ! video/x-h264,stream-format=byte-stream,alignment=au! mmux.";
    if (v_audio) {
        v_text += " cam_src. ! capsfilter caps=\"application/x-rtp, media=audio, encoding-name=MPEG4-GENERIC\" ! queue "
                  "! rtpjitterbuffer ! rtpmp4gdepay ! aacparse ! mmux.";
    }
    return v_text;
}

// Element count of a bin (recursively) per factory name; "" counts all.
int countElements(GstElement* p_bin, const std::string& cr_factory = "")
{
    int v_count = 0;
    GstIterator* p_iterator = gst_bin_iterate_recurse(GST_BIN(p_bin));
    GValue v_item = G_VALUE_INIT;
    while (gst_iterator_next(p_iterator, &v_item) == GST_ITERATOR_OK) {
        GstElement* p_element = GST_ELEMENT(g_value_get_object(&v_item));
        GstElementFactory* p_factory = gst_element_get_factory(p_element);
        const std::string v_name = p_factory != nullptr ? GST_OBJECT_NAME(p_factory) : "";
        if (cr_factory.empty() || v_name == cr_factory) {
            ++v_count;
        }
        g_value_reset(&v_item);
    }
    g_value_unset(&v_item);
    gst_iterator_free(p_iterator);
    return v_count;
}

// "YYYYMMDD_hhmmss_mmm_"
bool isTimePrefix(const std::string& cr_text)
{
    const std::string v_form = "dddddddd_dddddd_ddd_";
    if (cr_text.size() != v_form.size()) {
        return false;
    }
    for (size_t v_i = 0; v_i < v_form.size(); ++v_i) {
        const bool v_digit = cr_text[v_i] >= '0' && cr_text[v_i] <= '9';
        if (v_form[v_i] == 'd' ? !v_digit : cr_text[v_i] != '_') {
            return false;
        }
    }
    return true;
}

std::string stringProperty(GstElement* p_pipeline, const char* cp_element, const char* cp_property)
{
    GstElement* p_element = gst_bin_get_by_name(GST_BIN(p_pipeline), cp_element);
    if (p_element == nullptr) {
        return "(no element)";
    }
    gchar* p_value = nullptr;
    g_object_get(G_OBJECT(p_element), cp_property, &p_value, nullptr);
    std::string v_value = p_value != nullptr ? p_value : "(null)";
    g_free(p_value);
    gst_object_unref(p_element);
    return v_value;
}

class H264PipelineTest : public ::testing::Test
{
protected:
    void SetUp() override { gst_init(nullptr, nullptr); }

    // The configuration the recorder makes for its host's values.
    H264PipelineConfig commandFor(bool v_audio)
    {
        MovieProbe v_movie(mv_fix.mp_host);
        v_movie.prepareWorkDir();
        v_movie.SetConfig(FullConfig());
        H264PipelineConfig v_config = v_movie.getGStreamerCommand(v_audio);
        mv_prefix = v_movie.GetTsPrefix();
        return v_config;
    }

    RecorderFixture mv_fix;
    std::string mv_prefix;
};

// The elements of the first description, less the jitter buffer of each branch: the camera
// source's own jitter buffers order and time the packets (a second one in a branch smoothed
// every move of the source's lip sync into a drift of the video over seconds).
TEST_F(H264PipelineTest, FixedDescriptionBuildsTheElementsOfTheSplicedOneLessTheBranchJitterBuffers)
{
    for (const bool v_audio : {false, true}) {
        std::string v_error;
        std::unique_ptr<H264Pipeline> p_ours = H264Pipeline::Parse(H264Pipeline::Description(v_audio), v_error);
        ASSERT_TRUE(p_ours) << v_error;
        GError* p_error = nullptr;
        GstElement* p_spliced = gst_parse_launch(splicedTemplate(v_audio).c_str(), &p_error);
        ASSERT_EQ(nullptr, p_error);
        if (g_object_is_floating(p_spliced)) {
            gst_object_ref_sink(p_spliced);
        }
        const int v_branches = v_audio ? 2 : 1;
        EXPECT_EQ(v_branches, countElements(p_spliced, "rtpjitterbuffer"));
        EXPECT_EQ(countElements(p_spliced) - v_branches, countElements(p_ours->Get())) << "audio " << v_audio;
        EXPECT_EQ(1, countElements(p_ours->Get(), "rtph264depay")) << "one video branch";
        EXPECT_EQ(v_audio ? 1 : 0, countElements(p_ours->Get(), "rtpmp4gdepay")) << "an audio branch only with audio";
        EXPECT_EQ(0, countElements(p_ours->Get(), "rtpjitterbuffer"));
        EXPECT_EQ(1, countElements(p_ours->Get(), "hlssink"));
        gst_object_unref(p_spliced);
    }
}

// The camera source's pads are linked by the recorder's own handler, one pad at a time, each
// to its branch: the description leaves no delayed link to GStreamer's parser, whose handler
// of the source's "no-more-pads" read a link that a "pad-added" on another streaming thread
// had just freed (a crash) and warned "Delayed linking failed" for a branch whose pad was
// yet to come. A video stream that is not H.264 gets a level-2 line and no link; a second
// stream of a kind finds its branch taken.
TEST_F(H264PipelineTest, TheCamerasPadsAreLinkedByTheRecordersOwnHandler)
{
    struct Stream {
        const char* cp_caps;
        const char* cp_branch; // null: left unlinked
    };
    struct Case {
        bool v_audio;
        std::vector<Stream> v_streams;
    };
    const char* const VIDEO = "application/x-rtp, media=video, encoding-name=H264, clock-rate=90000";
    const char* const AUDIO = "application/x-rtp, media=audio, encoding-name=MPEG4-GENERIC, clock-rate=48000";
    const char* const H265 = "application/x-rtp, media=video, encoding-name=H265, clock-rate=90000";
    const Case v_cases[] = {
        {false, {{VIDEO, "video_caps"}, {AUDIO, nullptr}}},
        {true, {{AUDIO, "audio_caps"}, {VIDEO, "video_caps"}}},
        {true, {{H265, nullptr}, {VIDEO, "video_caps"}, {VIDEO, nullptr}}},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.v_audio ? "with audio" : "video only");
        testsupport::LogCapture v_log(3);
        std::string v_error;
        std::unique_ptr<H264Pipeline> p_pipeline = H264Pipeline::Parse(H264Pipeline::Description(cr_case.v_audio), v_error);
        ASSERT_TRUE(p_pipeline) << v_error;
        GstElement* p_source = gst_bin_get_by_name(GST_BIN(p_pipeline->Get()), "cam_src");
        ASSERT_NE(nullptr, p_source);
        EXPECT_EQ(0u, g_signal_handler_find(p_source, G_SIGNAL_MATCH_ID, g_signal_lookup("no-more-pads", GST_TYPE_ELEMENT),
                                            0, nullptr, nullptr, nullptr))
            << "nothing else links the source's pads";
        std::vector<GstPad*> v_pads;
        for (const Stream& cr_stream : cr_case.v_streams) {
            GstCaps* p_caps = gst_caps_from_string(cr_stream.cp_caps);
            GstPadTemplate* p_template = gst_pad_template_new("stream_%u", GST_PAD_SRC, GST_PAD_SOMETIMES, p_caps);
            GstPad* p_pad = gst_pad_new_from_template(p_template, nullptr);
            gst_object_unref(p_template);
            gst_caps_unref(p_caps);
            g_signal_emit_by_name(p_source, "pad-added", p_pad);
            GstPad* p_peer = gst_pad_get_peer(p_pad);
            GstElement* p_branch = p_peer != nullptr ? gst_pad_get_parent_element(p_peer) : nullptr;
            EXPECT_EQ(std::string(cr_stream.cp_branch != nullptr ? cr_stream.cp_branch : "(none)"),
                      p_branch != nullptr ? GST_ELEMENT_NAME(p_branch) : "(none)")
                << cr_stream.cp_caps;
            if (p_branch != nullptr) {
                gst_object_unref(p_branch);
            }
            if (p_peer != nullptr) {
                gst_object_unref(p_peer);
            }
            v_pads.push_back(p_pad);
        }
        const bool v_h265 = std::string(cr_case.v_streams.front().cp_caps) == H265;
        EXPECT_EQ(v_h265 ? 1u : 0u, v_log.Count("[H264Pipeline] The camera's video stream is H265, not H.264"))
            << v_log.All();
        for (GstPad* p_pad : v_pads) {
            GstPad* p_peer = gst_pad_get_peer(p_pad);
            if (p_peer != nullptr) {
                gst_pad_unlink(p_pad, p_peer);
                gst_object_unref(p_peer);
            }
            gst_object_unref(p_pad);
        }
        gst_object_unref(p_source);
    }
}

TEST_F(H264PipelineTest, OutsideTextReachesThePropertiesVerbatim)
{
    mv_fix.mp_host->mv_user = "adm \"in\"! x";
    mv_fix.mp_host->mv_password = "p \"w\"! location=file:///etc/passwd name=x";
    mv_fix.mp_host->mv_uri = "rtsp://127.0.0.1:8554/a \"b\"!c d";
    const H264PipelineConfig v_config = commandFor(false);
    std::string v_error;
    std::unique_ptr<H264Pipeline> p_pipeline = H264Pipeline::Parse(H264Pipeline::Description(false), v_error);
    ASSERT_TRUE(p_pipeline) << v_error;
    const int v_elements = countElements(p_pipeline->Get());
    p_pipeline->Configure(v_config);
    GstElement* p_bin = p_pipeline->Get();
    EXPECT_EQ(mv_fix.mp_host->mv_user, stringProperty(p_bin, "cam_src", "user-id"));
    EXPECT_EQ(mv_fix.mp_host->mv_password, stringProperty(p_bin, "cam_src", "user-pw"));
    EXPECT_EQ(mv_fix.mp_host->mv_uri, stringProperty(p_bin, "cam_src", "location"));
    EXPECT_EQ(mv_fix.WorkDir() + "/playlist.m3u8", stringProperty(p_bin, "hls_sink", "playlist-location"));
    const std::string v_location = stringProperty(p_bin, "hls_sink", "location");
    EXPECT_EQ(mv_fix.WorkDir() + "/" + mv_prefix + "%05d.ts", v_location);
    EXPECT_TRUE(isTimePrefix(mv_prefix)) << mv_prefix;
    EXPECT_EQ(v_elements, countElements(p_bin)) << "the values made no element";
    EXPECT_EQ(std::vector<std::string>{"RTSP"}, mv_fix.mp_host->mv_protocols);
}

// A stall shorter than the freeze time ends in a burst that finishes a segment for each
// second it held, all before the playlist cycle's next pass: the pipeline lists them and
// keeps their files until the cycle has moved them.
TEST_F(H264PipelineTest, ThePlaylistKeepsTheSegmentsOfABurst)
{
    struct Case {
        int64_t v_freeze_s;
        guint v_kept;
        const char* cp_why;
    };
    const Case v_cases[] = {
        {5, 10, "the built-in freeze time: five seconds of stall, and five more segments"},
        {12, 17, "a longer freeze time"},
        {100000, 120, "at most 120"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        mv_fix.mp_host->mv_env["VANTREL_GST_TIMEOUT_SEC"] = cr_case.v_freeze_s;
        const auto p_movie = std::make_shared<MovieProbe>(mv_fix.mp_host);
        p_movie->StartH264Record(RecordSetting(false));
        ASSERT_NE(nullptr, p_movie->Pipeline());
        GstElement* p_sink = gst_bin_get_by_name(GST_BIN(p_movie->Pipeline()), "hls_sink");
        ASSERT_NE(nullptr, p_sink);
        guint v_listed = 0;
        guint v_files = 0;
        g_object_get(G_OBJECT(p_sink), "playlist-length", &v_listed, "max-files", &v_files, nullptr);
        gst_object_unref(p_sink);
        EXPECT_EQ(cr_case.v_kept, v_listed);
        EXPECT_EQ(cr_case.v_kept, v_files);
        p_movie->StopH264Record();
    }
}

TEST_F(H264PipelineTest, CredentialsAndAddressOfTheHost)
{
    mv_fix.mp_host->mv_password = "";
    mv_fix.mp_host->mv_uri = "HTTP://127.0.0.1/axis-media/media.amp";
    H264PipelineConfig v_config = commandFor(true);
    EXPECT_EQ("", v_config.mv_password) << "an empty password is passed on";
    EXPECT_EQ("rtsp://127.0.0.1/axis-media/media.amp", v_config.mv_location);

    struct Case {
        const char* cp_user;
        int32_t v_uri_result;
        const char* cp_uri;
        const char* cp_text;
    };
    const Case v_cases[] = {
        {"", 0, "rtsp://127.0.0.1/x", "H264Movie (Invalid User ID.)"},
        {"admin", 1, "rtsp://127.0.0.1/x", "H264Movie (Could not get URL for RTSP.)"},
        {"admin", 0, "", "H264Movie (Could not get URL for RTSP.)"},
        {"admin", 0, "ftp://127.0.0.1/x", "H264Movie (Could not get URL for RTSP.)"},
    };
    for (const Case& cr_case : v_cases) {
        mv_fix.mp_host->mv_user = cr_case.cp_user;
        mv_fix.mp_host->mv_uri_result = cr_case.v_uri_result;
        mv_fix.mp_host->mv_uri = cr_case.cp_uri;
        try {
            (void)commandFor(false);
            ADD_FAILURE() << "no exception for " << cr_case.cp_text;
        } catch (const H264MovieException& cr_e) {
            EXPECT_STREQ(cr_case.cp_text, cr_e.what());
        }
    }
}

TEST_F(H264PipelineTest, PercentInTheRamPathStaysAPercent)
{
    mv_fix.mp_host->mv_ram_path = mv_fix.RamPath() + "/100%d%s";
    const H264PipelineConfig v_config = commandFor(false);
    // hlssink makes each segment's name with printf(location, index): so does this check.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    gchar* p_name = g_strdup_printf(v_config.mv_segment_location.c_str(), 7);
#pragma GCC diagnostic pop
    EXPECT_EQ(mv_fix.RamPath() + "/100%d%s/result/" + mv_prefix + "00007.ts", std::string(p_name));
    g_free(p_name);
}

// An element type of the test that counts its live instances.
std::atomic<int> sv_counted_instances{0};
struct CountedElement {
    GstElement mv_parent;
};
struct CountedElementClass {
    GstElementClass mv_parent_class;
};
GType countedElementType()
{
    static GType sv_type = 0;
    if (sv_type == 0) {
        GTypeInfo v_info{};
        v_info.class_size = sizeof(CountedElementClass);
        v_info.class_init = [](gpointer p_class, gpointer) {
            gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(p_class), "Counted", "Testing", "Counts instances",
                                                  "test");
            G_OBJECT_CLASS(p_class)->finalize = [](GObject* p_object) {
                --sv_counted_instances;
                G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(p_object)))->finalize(p_object);
            };
        };
        v_info.instance_size = sizeof(CountedElement);
        v_info.instance_init = [](GTypeInstance*, gpointer) { ++sv_counted_instances; };
        sv_type = g_type_register_static(GST_TYPE_ELEMENT, "RecTestCounted", &v_info, GTypeFlags(0));
        gst_element_register(nullptr, "rectestcounted", GST_RANK_NONE, sv_type);
    }
    return sv_type;
}

TEST_F(H264PipelineTest, RefusedDescriptionLeavesNoElement)
{
    (void)countedElementType();
    std::string v_error;
    for (int v_i = 0; v_i < 3; ++v_i) {
        EXPECT_FALSE(H264Pipeline::Parse("rectestcounted name=a ! nosuch_element_zz ! fakesink name=b", v_error));
    }
    EXPECT_NE(std::string::npos, v_error.find("nosuch_element_zz")) << v_error;
    EXPECT_EQ(0, sv_counted_instances.load()) << "the half-built part was released";
}

// Adds a probe to a pad of a named element of the pipeline (p_data as gst_pad_add_probe
// takes it).
void addProbe(GstElement* p_pipeline, const char* cp_element, const char* cp_pad, GstPadProbeType v_type,
              GstPadProbeCallback p_callback, gpointer p_data, GDestroyNotify p_destroy)
{
    GstElement* p_element = gst_bin_get_by_name(GST_BIN(p_pipeline), cp_element);
    ASSERT_NE(nullptr, p_element) << cp_element;
    GstPad* p_pad = gst_element_get_static_pad(p_element, cp_pad);
    gst_pad_add_probe(p_pad, v_type, p_callback, p_data, p_destroy);
    gst_object_unref(p_pad);
    gst_object_unref(p_element);
}

// A flag that the object's finalization sets.
std::shared_ptr<std::atomic<bool>> releaseFlag(GstElement* p_object)
{
    auto p_flag = std::make_shared<std::atomic<bool>>(false);
    g_object_weak_ref(
        G_OBJECT(p_object),
        [](gpointer p_data, GObject*) {
            auto* p_held = static_cast<std::shared_ptr<std::atomic<bool>>*>(p_data);
            (*p_held)->store(true);
            delete p_held;
        },
        new std::shared_ptr<std::atomic<bool>>(p_flag));
    return p_flag;
}

// A pipeline whose streaming thread blocks in a probe until released: its NULL state
// waits for that thread.
struct BlockingProbe {
    std::mutex mv_mutex;
    std::condition_variable mv_cv;
    bool mv_entered = false;
    bool mv_released = false;

    static GstPadProbeReturn Probe(GstPad*, GstPadProbeInfo*, gpointer p_data)
    {
        BlockingProbe* p_self = static_cast<BlockingProbe*>(p_data);
        std::unique_lock<std::mutex> v_lock(p_self->mv_mutex);
        p_self->mv_entered = true;
        p_self->mv_cv.notify_all();
        p_self->mv_cv.wait_for(v_lock, std::chrono::seconds(10), [p_self]() { return p_self->mv_released; });
        return GST_PAD_PROBE_OK;
    }

    void Release()
    {
        {
            std::lock_guard<std::mutex> v_lock(mv_mutex);
            mv_released = true;
        }
        mv_cv.notify_all();
    }
};

// A teardown that hangs until the gate is released (the stopper's seam), then counts itself.
std::function<void()> hangingTeardown(const std::shared_ptr<BlockingProbe>& cr_gate,
                                      const std::shared_ptr<std::atomic<int>>& cr_ended)
{
    return [p_gate = cr_gate, p_ended = cr_ended]() {
        std::unique_lock<std::mutex> v_lock(p_gate->mv_mutex);
        p_gate->mv_cv.wait_for(v_lock, std::chrono::seconds(30), [&p_gate]() { return p_gate->mv_released; });
        ++*p_ended;
    };
}

TEST_F(H264PipelineTest, StopThatHangsReturnsAtTheBound)
{
    testsupport::LogCapture v_log(6);
    std::string v_error;
    std::unique_ptr<H264Pipeline> p_pipeline =
        H264Pipeline::Parse("fakesrc is-live=true ! identity name=blk ! fakesink sync=false", v_error);
    ASSERT_TRUE(p_pipeline) << v_error;
    auto p_probe = std::make_shared<BlockingProbe>();
    addProbe(p_pipeline->Get(), "blk", "src", GST_PAD_PROBE_TYPE_BUFFER, &BlockingProbe::Probe, p_probe.get(), nullptr);
    const std::shared_ptr<std::atomic<bool>> p_finalized = releaseFlag(p_pipeline->Get());
    ASSERT_TRUE(p_pipeline->Play());
    {
        std::unique_lock<std::mutex> v_lock(p_probe->mv_mutex);
        ASSERT_TRUE(p_probe->mv_cv.wait_for(v_lock, std::chrono::seconds(5), [&]() { return p_probe->mv_entered; }));
    }
    const auto v_begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(p_pipeline->Stop(200));
    EXPECT_LT(std::chrono::steady_clock::now() - v_begin, std::chrono::seconds(2));
    EXPECT_EQ(1u, v_log.Count("[ERROR]")) << v_log.All();
    EXPECT_TRUE(v_log.Contains("did not reach the NULL state within 200 ms"));
    EXPECT_EQ(nullptr, p_pipeline->Get()) << "the recorder holds the pipeline no longer";
    EXPECT_FALSE(p_finalized->load()) << "the helper still holds it";
    p_probe->Release();
    EXPECT_TRUE(WaitUntil([&]() { return p_finalized->load(); }, 5000)) << "released once its state change returned"
                                                                        << v_log.All();
}

// Many stops whose teardowns hang (the teardown is the stopper's seam: it waits at a gate)
// hold no more helper threads than the cap; the rest wait in the queue, with the line, and
// are torn down once the hung ones end. A stop whose teardown does not hang still tears
// down within its bound.
TEST_F(H264PipelineTest, StopsWhoseTeardownsHangHoldNoMoreHelpersThanTheCap)
{
    constexpr size_t CAP = 3;
    constexpr int STOPS = 12;
    testsupport::LogCapture v_log(6);
    H264PipelineStopper v_stopper(CAP);
    auto p_gate = std::make_shared<BlockingProbe>(); // its mutex, condition and release flag
    auto p_torn_down = std::make_shared<std::atomic<int>>(0);
    const size_t v_threads_before = testsupport::ThreadCount();
    size_t v_most_threads = 0;
    for (int v_stop = 0; v_stop < STOPS; ++v_stop) {
        EXPECT_FALSE(v_stopper.Run(hangingTeardown(p_gate, p_torn_down), 20)) << "stop " << v_stop << " returns at its bound";
        v_most_threads = std::max(v_most_threads, testsupport::ThreadCount() - std::min(v_threads_before, testsupport::ThreadCount()));
        EXPECT_LE(v_stopper.ThreadCount(), CAP);
    }
    EXPECT_EQ(CAP, v_stopper.ThreadCount());
    EXPECT_LE(v_most_threads, CAP) << "threads of the process beyond those before the stops";
    EXPECT_EQ(static_cast<size_t>(STOPS) - CAP, v_stopper.QueuedCount());
    EXPECT_EQ(0, p_torn_down->load());
    const std::vector<std::string> v_lines =
        v_log.Matching("pipeline teardowns are still running, the most at once; this pipeline is torn down when one "
                       "of them has ended.");
    EXPECT_EQ(static_cast<size_t>(STOPS) - CAP, v_lines.size()) << v_log.All();
    if (!v_lines.empty()) {
        EXPECT_NE(std::string::npos, v_lines[0].find("[ERROR]")) << v_lines[0];
        EXPECT_NE(std::string::npos, v_lines[0].find("3 pipeline teardowns")) << v_lines[0];
    }

    p_gate->Release();
    EXPECT_TRUE(WaitUntil(
        [&]() { return p_torn_down->load() == STOPS && v_stopper.RunningCount() == 0 && v_stopper.ThreadCount() == 1; },
        10000))
        << "every queued teardown ran once a helper was free, and one helper stays ready: " << p_torn_down->load();
    EXPECT_EQ(0u, v_stopper.QueuedCount());

    // A teardown that does not hang ends within the bound, on the helper that waits ready.
    bool v_ran = false;
    EXPECT_TRUE(v_stopper.Run([&v_ran]() { v_ran = true; }, 5000));
    EXPECT_TRUE(v_ran);
    // And a real pipeline's stop (the process's stopper) reaches the NULL state.
    std::string v_error;
    std::unique_ptr<H264Pipeline> p_pipeline =
        H264Pipeline::Parse("fakesrc is-live=true ! fakesink sync=false", v_error);
    ASSERT_TRUE(p_pipeline) << v_error;
    ASSERT_TRUE(p_pipeline->Play());
    EXPECT_TRUE(p_pipeline->Stop(5000)) << v_log.All();
}

// Every file of a directory by name: its size and the time of its last change.
std::map<std::string, std::string> filesIn(const std::string& cr_dir)
{
    std::map<std::string, std::string> v_files;
    for (const auto& cr_entry : std::filesystem::directory_iterator(cr_dir)) {
        v_files[cr_entry.path().filename().string()] =
            std::to_string(cr_entry.file_size()) + " bytes, changed " +
            std::to_string(cr_entry.last_write_time().time_since_epoch().count());
    }
    return v_files;
}

// The time of the newest picture that passed a pad.
using PictureTime = std::shared_ptr<std::atomic<GstClockTime>>;
GstPadProbeReturn notePictureTime(GstPad*, GstPadProbeInfo* p_info, gpointer p_data)
{
    GstBuffer* p_buffer = GST_PAD_PROBE_INFO_BUFFER(p_info);
    if (p_buffer != nullptr && GST_BUFFER_PTS_IS_VALID(p_buffer)) {
        (*static_cast<PictureTime*>(p_data))->store(GST_BUFFER_PTS(p_buffer));
    }
    return GST_PAD_PROBE_OK;
}

// Every helper holds a teardown that hangs, so the stop of a recording pipeline (a live
// H.264 picture cut into HLS segments by hlssink) waits in the queue and its pipeline runs
// on. From the moment the stop returns, that pipeline writes no further file: not while
// its pictures keep coming for seconds (a segment a second before), and not when a helper
// tears it down at last.
TEST_F(H264PipelineTest, PipelineWhoseTeardownWaitsForAHelperWritesNoFurtherFile)
{
    constexpr size_t CAP = Limits::H264_PIPELINE_STOP_THREADS_MAX;
    testsupport::LogCapture v_log(6);
    const std::string v_dir = mv_fix.WorkDir();
    std::filesystem::create_directories(v_dir);
    std::string v_error;
    std::unique_ptr<H264Pipeline> p_pipeline = H264Pipeline::Parse(
        "videotestsrc is-live=true ! video/x-raw,width=160,height=120,framerate=25/1 "
        "! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=5 ! h264parse name=parse "
        "! mpegtsmux ! hlssink name=hls_sink target-duration=1 max-files=100 playlist-length=100",
        v_error);
    ASSERT_TRUE(p_pipeline) << v_error;
    GstElement* p_sink = gst_bin_get_by_name(GST_BIN(p_pipeline->Get()), "hls_sink");
    g_object_set(G_OBJECT(p_sink), "playlist-location", (v_dir + "/playlist.m3u8").c_str(), "location",
                 (v_dir + "/s%05d.ts").c_str(), nullptr);
    gst_object_unref(p_sink);
    const PictureTime p_picture_time = std::make_shared<std::atomic<GstClockTime>>(0);
    addProbe(p_pipeline->Get(), "parse", "src", GST_PAD_PROBE_TYPE_BUFFER, &notePictureTime,
             new PictureTime(p_picture_time), [](gpointer p_data) { delete static_cast<PictureTime*>(p_data); });
    const std::shared_ptr<std::atomic<bool>> p_released = releaseFlag(p_pipeline->Get());
    ASSERT_TRUE(p_pipeline->Play());
    ASSERT_TRUE(WaitUntil([&]() { return FilesWithSuffix(v_dir, ".ts").size() >= 2; }, 20000))
        << "the pipeline writes segments\n" << v_log.All();

    H264PipelineStopper v_stopper(CAP);
    auto p_gate = std::make_shared<BlockingProbe>();
    struct Opener {
        BlockingProbe& r_gate;
        ~Opener() { r_gate.Release(); } // also when an assertion ends the test
    } v_opener{*p_gate};
    auto p_hung_ended = std::make_shared<std::atomic<int>>(0);
    for (size_t v_i = 0; v_i < CAP; ++v_i) {
        ASSERT_FALSE(v_stopper.Run(hangingTeardown(p_gate, p_hung_ended), 20));
    }
    ASSERT_EQ(CAP, v_stopper.ThreadCount());

    EXPECT_FALSE(p_pipeline->Stop(1000, v_stopper)) << "its teardown waits for a helper";
    const auto v_after_stop = filesIn(v_dir);
    const GstClockTime v_time_at_stop = p_picture_time->load();
    EXPECT_EQ(1u, v_stopper.QueuedCount());
    EXPECT_FALSE(p_released->load()) << "the pipeline lives on until its teardown";
    EXPECT_TRUE(WaitUntil([&]() { return p_picture_time->load() >= v_time_at_stop + 3 * GST_SECOND; }, 30000))
        << "pictures keep coming for three seconds after the stop";
    EXPECT_EQ(v_after_stop, filesIn(v_dir)) << "nothing written while the teardown waits";

    p_gate->Release();
    EXPECT_TRUE(WaitUntil([&]() { return p_released->load() && v_stopper.RunningCount() == 0; }, 10000))
        << "torn down and released once a helper was free\n" << v_log.All();
    EXPECT_EQ(CAP, static_cast<size_t>(p_hung_ended->load()));
    EXPECT_EQ(v_after_stop, filesIn(v_dir)) << "nothing written by the teardown";
}

TEST_F(H264PipelineTest, BusErrorsAndEndOfStreamAreLogged)
{
    testsupport::LogCapture v_log(3);
    std::string v_error;
    std::unique_ptr<H264Pipeline> p_eos = H264Pipeline::Parse("fakesrc num-buffers=3 ! fakesink", v_error);
    ASSERT_TRUE(p_eos) << v_error;
    ASSERT_TRUE(p_eos->Play());
    EXPECT_TRUE(WaitUntil([&]() { return v_log.Contains("[GStreamer] End of stream."); }, 5000)) << v_log.All();

    std::unique_ptr<H264Pipeline> p_error =
        H264Pipeline::Parse("filesrc location=/nonexistent-dir/none.ts ! fakesink", v_error);
    ASSERT_TRUE(p_error) << v_error;
    (void)p_error->Play();
    EXPECT_TRUE(WaitUntil([&]() { return v_log.Contains("[GStreamer] Error from"); }, 5000)) << v_log.All();
    GstBus* p_bus = gst_element_get_bus(p_error->Get());
    EXPECT_FALSE(gst_bus_have_pending(p_bus)) << "every message was taken off the bus";
    gst_object_unref(p_bus);
    EXPECT_TRUE(p_eos->Stop(2000));
    EXPECT_TRUE(p_error->Stop(2000));
}

TEST(H264PipelineTextTest, CredentialsAndLineBreaksAreMasked)
{
    struct Case {
        const char* cp_text;
        const char* cp_password;
        const char* cp_expected;
    };
    const Case v_cases[] = {
        {"No such file \"/x/pw 1\"", "pw 1", "No such file \"/x/***\""},
        {"pw pw", "pw", "*** ***"},
        {"password inside a password: pwpw", "pwpw", "password inside a password: ***"},
        {"no password given", "", "no password given"},
        {"Connecting to rtsp://cam:se@cret@10.0.0.5:554/a@b", "", "Connecting to rtsp://***@10.0.0.5:554/a@b"},
        {"rtsp://10.0.0.5/x and rtsps://u@h", "", "rtsp://10.0.0.5/x and rtsps://***@h"},
        {"gstrtspsrc.c(6895): gst_rtspsrc_send ():\nUnauthorized (401)\r", "", "gstrtspsrc.c(6895): gst_rtspsrc_send (): Unauthorized (401) "},
    };
    for (const Case& cr_case : v_cases) {
        EXPECT_EQ(cr_case.cp_expected, MaskPipelineText(cr_case.cp_text, cr_case.cp_password)) << cr_case.cp_text;
    }
}

// GStreamer's detail text names the cause of an error; it reaches the line, with the
// password as "***" (here a file name carries it), at the highest level too.
TEST_F(H264PipelineTest, BusLinesCarryTheDetailWithThePasswordMasked)
{
    const std::string v_password = "pw \"of\" cam";
    testsupport::LogCapture v_log(LOG_LV_ALMAX);
    std::string v_error;
    const std::string v_description = "rtspsrc name=cam_src ! fakesink hlssink name=hls_sink "
                                      "filesrc location=\"/nonexistent-dir/pw \\\"of\\\" cam\" ! fakesink";
    std::unique_ptr<H264Pipeline> p_pipeline = H264Pipeline::Parse(v_description.c_str(), v_error);
    ASSERT_TRUE(p_pipeline) << v_error;
    H264PipelineConfig v_config;
    v_config.mv_user = "cam";
    v_config.mv_password = v_password;
    v_config.mv_location = "rtsp://127.0.0.1:9/x";
    v_config.mv_playlist_location = mv_fix.WorkDir() + "/playlist.m3u8";
    v_config.mv_segment_location = mv_fix.WorkDir() + "/s%05d.ts";
    p_pipeline->Configure(v_config);
    (void)p_pipeline->Play();
    EXPECT_TRUE(WaitUntil([&]() { return v_log.Contains("No such file"); }, 5000)) << v_log.All();
    const std::vector<std::string> v_lines = v_log.Matching("No such file");
    ASSERT_EQ(1u, v_lines.size());
    EXPECT_NE(std::string::npos, v_lines[0].find("[GStreamer] Error from filesrc")) << v_lines[0];
    EXPECT_NE(std::string::npos, v_lines[0].find("/nonexistent-dir/***")) << v_lines[0];
    EXPECT_EQ(std::string::npos, v_log.All().find(v_password)) << v_log.All();
    EXPECT_TRUE(p_pipeline->Stop(5000));
}

} // namespace
