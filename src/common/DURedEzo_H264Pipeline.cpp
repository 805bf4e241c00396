// DURedEzo_H264Pipeline.cpp
#include "DURedEzo_H264Pipeline.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "DURedEzo_Exception.h"
#include "DURedEzo_H264PipelineStopper.h"
#include "DURedEzo_H264PipelineWatch.h"
#include "DURedEzo_H264StreamStart.h"
#include "DURedEzo_Limits.h"
#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

namespace {

// The two descriptions of the recording pipeline. Only constants stand in them; the
// playlist and segment locations, the segments the playlist lists and the work directory
// keeps, the camera's address and credentials are properties.
// Each segment is delivered as a file of its own, so each must decode alone: the parser
// writes the parameter sets (SPS, PPS) before every key frame, also when the camera sends
// them only in its session description ("config-interval=-1"), and the depayloader
// passes nothing before the camera's first key frame ("wait-for-keyframe=true"): a camera
// whose encoder runs before the recorder joins sends the pictures of a group whose key
// frame went before, which no segment could decode. The camera source's pads are linked to
// the branches by the recorder's own handler when they come (LinkCameraStreams), never by
// the description. The source's own jitter buffers order and time the packets; a second
// jitter buffer in a branch would only smooth every move of the source's lip sync into a
// drift over seconds, so there is none. The source's latency is set from the limits
// (Limits::H264_SOURCE_LATENCY_MS). The audio branch ends at its parser, unlinked: the
// start watch (DURedEzo_H264StreamStart.h) links it to the multiplexer with the first key
// frame, and finds the elements by the names given here.
const char* const DESCRIPTION_VIDEO =
    "mpegtsmux name=mmux ! hlssink name=hls_sink target-duration=1 "
    "rtspsrc buffer-mode=4 name=cam_src "
    "capsfilter name=video_caps caps=\"application/x-rtp, media=video, encoding-name=H264\" ! queue "
    "! rtph264depay wait-for-keyframe=true ! h264parse name=video_parse config-interval=-1 "
    "! video/x-h264,stream-format=byte-stream,alignment=au! mmux.";
const char* const DESCRIPTION_AUDIO =
    "mpegtsmux name=mmux ! hlssink name=hls_sink target-duration=1 "
    "rtspsrc buffer-mode=4 name=cam_src "
    "capsfilter name=video_caps caps=\"application/x-rtp, media=video, encoding-name=H264\" ! queue "
    "! rtph264depay wait-for-keyframe=true ! h264parse name=video_parse config-interval=-1 "
    "! video/x-h264,stream-format=byte-stream,alignment=au! mmux. "
    "capsfilter name=audio_caps caps=\"application/x-rtp, media=audio, encoding-name=MPEG4-GENERIC\" "
    "! queue ! rtpmp4gdepay ! aacparse name=aac_parse";

// Sets the NULL state and releases the pipeline's reference (p_pipeline is taken over).
void stopAndRelease(GstElement* p_pipeline)
{
    if (gst_element_set_state(p_pipeline, GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[H264Pipeline] Setting the NULL state has failed.");
    }
    gst_object_unref(p_pipeline);
}

// The objects an iterator yields, each with a reference of its own for the caller.
std::vector<gpointer> collectObjects(GstIterator* p_iterator)
{
    std::vector<gpointer> v_objects;
    GValue v_item = G_VALUE_INIT;
    for (bool v_more = true; v_more;) {
        switch (gst_iterator_next(p_iterator, &v_item)) {
        case GST_ITERATOR_OK:
            v_objects.push_back(g_value_dup_object(&v_item));
            g_value_reset(&v_item);
            break;
        case GST_ITERATOR_RESYNC: // the set changed meanwhile: start again
            for (gpointer p_object : v_objects) {
                gst_object_unref(p_object);
            }
            v_objects.clear();
            gst_iterator_resync(p_iterator);
            break;
        default:
            v_more = false;
            break;
        }
    }
    g_value_unset(&v_item);
    gst_iterator_free(p_iterator);
    return v_objects;
}

// Told by a pad's probe that nothing is on its way through the pad.
struct IdleSignal {
    std::mutex mv_mutex; // guards mv_idle
    std::condition_variable mv_cv;
    bool mv_idle = false;
};

GstPadProbeReturn dropData(GstPad*, GstPadProbeInfo*, gpointer)
{
    return GST_PAD_PROBE_DROP;
}

GstPadProbeReturn signalIdle(GstPad*, GstPadProbeInfo*, gpointer p_data)
{
    IdleSignal& r_signal = **static_cast<std::shared_ptr<IdleSignal>*>(p_data);
    {
        std::lock_guard<std::mutex> v_lock(r_signal.mv_mutex);
        r_signal.mv_idle = true;
    }
    r_signal.mv_cv.notify_all();
    return GST_PAD_PROBE_OK; // removed by the waiting thread, which alone knows when it is done
}

// From now on, whatever the linked element pushes into p_input (borrowed) is dropped
// before it. True once nothing is on its way in; waits for that until v_deadline.
bool stopInput(GstPad* p_input, H264PipelineStopper::Clock::time_point v_deadline)
{
    GstPad* p_peer = gst_pad_get_peer(p_input);
    if (p_peer == nullptr) {
        return true; // not linked: nothing comes in
    }
    gst_pad_add_probe(p_peer, GST_PAD_PROBE_TYPE_DATA_DOWNSTREAM, &dropData, nullptr, nullptr);
    const auto p_signal = std::make_shared<IdleSignal>();
    const gulong v_idle_probe =
        gst_pad_add_probe(p_peer, GST_PAD_PROBE_TYPE_IDLE, &signalIdle, new std::shared_ptr<IdleSignal>(p_signal),
                          [](gpointer p_data) { delete static_cast<std::shared_ptr<IdleSignal>*>(p_data); });
    bool v_idle = false;
    {
        std::unique_lock<std::mutex> v_lock(p_signal->mv_mutex);
        v_idle = p_signal->mv_cv.wait_until(v_lock, v_deadline, [&p_signal]() { return p_signal->mv_idle; });
    }
    if (v_idle_probe != 0) {
        gst_pad_remove_probe(p_peer, v_idle_probe);
    }
    gst_object_unref(p_peer);
    return v_idle;
}

// Closes the output of a pipeline whose teardown waits (p_pipeline borrowed; the teardown
// does not start meanwhile): every sink takes no further data and, once nothing is on its
// way into it, stops now (finishing its files: hlssink writes its last playlist) and is
// left out of the pipeline's own teardown. The rest of the pipeline runs on until then.
void closeOutput(GstElement* p_pipeline, H264PipelineStopper::Clock::time_point v_deadline)
{
    if (!GST_IS_BIN(p_pipeline)) {
        return;
    }
    for (gpointer p_sink_object : collectObjects(gst_bin_iterate_sinks(GST_BIN(p_pipeline)))) {
        GstElement* p_sink = GST_ELEMENT(p_sink_object);
        bool v_at_rest = true;
        for (gpointer p_pad : collectObjects(gst_element_iterate_sink_pads(p_sink))) {
            v_at_rest = stopInput(GST_PAD(p_pad), v_deadline) && v_at_rest;
            gst_object_unref(p_pad);
        }
        if (!v_at_rest) {
            DUREDEZO_LOG(LOG_LV_ERROR, "[H264Pipeline] A sink of the pipeline is still busy; it is stopped with the "
                                       "pipeline.");
        } else {
            gst_element_set_locked_state(p_sink, TRUE); // the pipeline's teardown passes it by
            if (gst_element_set_state(p_sink, GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE) {
                DUREDEZO_LOG(LOG_LV_ERROR, "[H264Pipeline] Setting the NULL state of a sink has failed.");
            }
        }
        gst_object_unref(p_sink);
    }
}

} // namespace

const char* H264Pipeline::Description(bool v_audio)
{
    return v_audio ? DESCRIPTION_AUDIO : DESCRIPTION_VIDEO;
}

void H264Pipeline::InitGStreamer(const std::string& cr_plugin_dir)
{
    static std::once_flag sv_once; // the environment is changed once, before GStreamer first reads it
    std::call_once(sv_once, [&cr_plugin_dir]() {
        DUREDEZO_LOG(LOG_LV_DEBUG, " v_gst_value = %s", cr_plugin_dir.c_str());
        if (::setenv("GST_PLUGIN_PATH", cr_plugin_dir.c_str(), 1) != 0) {
            DUREDEZO_LOG(LOG_LV_ERROR, "[H264Pipeline] GST_PLUGIN_PATH could not be set.");
        }
    });
    gst_init(nullptr, nullptr);
}

std::unique_ptr<H264Pipeline> H264Pipeline::Parse(const char* cp_description, std::string& r_error,
                                                  const H264StreamStartSetup& cr_setup)
{
    GError* p_error = nullptr;
    GstElement* p_element = gst_parse_launch(cp_description, &p_error);
    if (p_element != nullptr && g_object_is_floating(p_element)) {
        gst_object_ref_sink(p_element); // a floating result becomes the one reference we own
    }
    if (p_error != nullptr || p_element == nullptr) {
        r_error = p_error != nullptr ? p_error->message : "no element";
        if (p_error != nullptr) {
            g_error_free(p_error);
        }
        if (p_element != nullptr) {
            gst_object_unref(p_element); // a partly built pipeline is not kept
        }
        return nullptr;
    }
    H264BusWatch* p_bus_watch = H264BusWatch::Install(p_element);
    GstElement* p_source = GST_IS_BIN(p_element) ? gst_bin_get_by_name(GST_BIN(p_element), "cam_src") : nullptr;
    if (p_source != nullptr) {
        g_object_set(G_OBJECT(p_source), "latency", static_cast<guint>(Limits::H264_SOURCE_LATENCY_MS), nullptr);
        // The source's sessions accept a stream once this many of its packets came in a row,
        // and drop every packet before: a stream whose first packets overtook one another on
        // the way would lose seconds. The camera is the one sender of each stream.
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(p_source), "probation") != nullptr) {
            g_object_set(G_OBJECT(p_source), "probation", Limits::H264_SOURCE_PROBATION_PACKETS, nullptr);
        }
        gst_object_unref(p_source);
    }
    LinkCameraStreams(p_element);
    FillAudioTimes(p_element);
    WatchStreamStart(p_element, cr_setup); // after the audio times: its audio check reads them
    return std::unique_ptr<H264Pipeline>(new H264Pipeline(p_element, p_bus_watch));
}

H264Pipeline::~H264Pipeline()
{
    Stop(Limits::H264_PIPELINE_STOP_WAIT_MS);
}

void H264Pipeline::Configure(const H264PipelineConfig& cr_config)
{
    if (mp_pipeline == nullptr || !GST_IS_BIN(mp_pipeline)) {
        throw H264MovieException("The pipeline is not a bin.");
    }
    GstElement* p_source = gst_bin_get_by_name(GST_BIN(mp_pipeline), "cam_src");
    GstElement* p_sink = gst_bin_get_by_name(GST_BIN(mp_pipeline), "hls_sink");
    if (p_source != nullptr && p_sink != nullptr) {
        if (mp_bus_watch != nullptr) {
            mp_bus_watch->SetSecrets(cr_config.mv_password); // before the source can fail
        }
        g_object_set(G_OBJECT(p_source), "location", cr_config.mv_location.c_str(), "user-id",
                     cr_config.mv_user.c_str(), "user-pw", cr_config.mv_password.c_str(), nullptr);
        g_object_set(G_OBJECT(p_sink), "playlist-location", cr_config.mv_playlist_location.c_str(), "location",
                     cr_config.mv_segment_location.c_str(), "playlist-length", cr_config.mv_segments_kept,
                     "max-files", cr_config.mv_segments_kept, nullptr);
    }
    const bool v_complete = p_source != nullptr && p_sink != nullptr;
    if (p_source != nullptr) {
        gst_object_unref(p_source);
    }
    if (p_sink != nullptr) {
        gst_object_unref(p_sink);
    }
    if (!v_complete) {
        throw H264MovieException("The pipeline has no element cam_src or hls_sink.");
    }
}

bool H264Pipeline::Play()
{
    if (mp_pipeline == nullptr) {
        return false;
    }
    const GstStateChangeReturn v_result = gst_element_set_state(mp_pipeline, GST_STATE_PLAYING);
    DUREDEZO_LOG(LOG_LV_TRACE, "[H264Pipeline] PLAYING requested (result %d).", static_cast<int>(v_result));
    return v_result != GST_STATE_CHANGE_FAILURE;
}

bool H264Pipeline::Stop(int64_t v_wait_limit_ms, H264PipelineStopper& r_stopper)
{
    GstElement* p_pipeline = mp_pipeline;
    mp_pipeline = nullptr;
    mp_bus_watch = nullptr; // lives on with the pipeline, no longer ours to reach
    if (p_pipeline == nullptr) {
        return true;
    }
    // A streaming thread that the start watch holds would hold the teardown with it.
    EndStreamStartWaits(p_pipeline);
    // The state change runs on a helper thread: an element that hangs in its teardown
    // (a stalled network read) cannot hold the caller beyond the limit. The helpers are
    // capped (H264PipelineStopper); a teardown that waits for one closes the output first.
    const bool v_ended = r_stopper.Run([p_pipeline]() { stopAndRelease(p_pipeline); }, v_wait_limit_ms,
                                       [p_pipeline](H264PipelineStopper::Clock::time_point v_deadline) {
                                           closeOutput(p_pipeline, v_deadline);
                                       });
    if (!v_ended) {
        DUREDEZO_LOG(LOG_LV_ERROR,
                     "[H264Pipeline] The pipeline did not reach the NULL state within %lld ms; it is released "
                     "without waiting.",
                     static_cast<long long>(v_wait_limit_ms));
        return false;
    }
    return true;
}

} // namespace DURedEzo_RazirOvEVud
