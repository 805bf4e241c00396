// DURedEzo_H264PipelineWatch.cpp
#include "DURedEzo_H264PipelineWatch.h"

#include <cstring>

#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

namespace {

const char* const MASK = "***";

// Replaces the user part of every "scheme://user@host" in r_text. The user part ends at
// the last '@' before the end of the address (a '/', a blank, a quote or the end).
void maskAddressUsers(std::string& r_text)
{
    for (size_t v_scheme = r_text.find("://"); v_scheme != std::string::npos;
         v_scheme = r_text.find("://", v_scheme + 3)) {
        const size_t v_start = v_scheme + 3;
        size_t v_end = r_text.find_first_of("/ \t\r\n\"'", v_start);
        if (v_end == std::string::npos) {
            v_end = r_text.size();
        }
        const size_t v_at = r_text.rfind('@', v_end == 0 ? 0 : v_end - 1);
        if (v_at != std::string::npos && v_at >= v_start && v_at < v_end) {
            r_text.replace(v_start, v_at - v_start, MASK);
        }
    }
}

void replaceAll(std::string& r_text, const std::string& cr_secret)
{
    if (cr_secret.empty()) {
        return;
    }
    for (size_t v_at = r_text.find(cr_secret); v_at != std::string::npos;
         v_at = r_text.find(cr_secret, v_at + std::strlen(MASK))) {
        r_text.replace(v_at, cr_secret.size(), MASK);
    }
}

// The sink pad of the first element of the branch for a stream of the camera (a
// reference): "video_caps" for H.264 video, "audio_caps" for AAC audio; null for any other
// stream, or when the pipeline has no such branch.
GstPad* branchFor(GstElement* p_pipeline, const char* cp_media, const char* cp_encoding)
{
    const char* cp_branch = nullptr;
    if (std::strcmp(cp_media, "video") == 0 && g_ascii_strcasecmp(cp_encoding, "H264") == 0) {
        cp_branch = "video_caps";
    } else if (std::strcmp(cp_media, "audio") == 0 && g_ascii_strcasecmp(cp_encoding, "MPEG4-GENERIC") == 0) {
        cp_branch = "audio_caps";
    }
    GstElement* p_element = cp_branch != nullptr && GST_IS_BIN(p_pipeline)
                                ? gst_bin_get_by_name(GST_BIN(p_pipeline), cp_branch)
                                : nullptr;
    GstPad* p_pad = p_element != nullptr ? gst_element_get_static_pad(p_element, "sink") : nullptr;
    if (p_element != nullptr) {
        gst_object_unref(p_element);
    }
    return p_pad;
}

// "pad-added" of the camera source (its streaming thread): each stream of the camera is
// linked to its branch of the pipeline, the first H.264 video and the first AAC audio; any
// other stream stays unlinked. A video stream that is not H.264 cannot be recorded and gets
// a level-2 line.
void onSourcePadAdded(GstElement* p_source, GstPad* p_pad, gpointer /*p_data*/)
{
    GstCaps* p_caps = gst_pad_get_current_caps(p_pad);
    if (p_caps == nullptr) {
        p_caps = gst_pad_query_caps(p_pad, nullptr);
    }
    if (p_caps == nullptr || gst_caps_is_empty(p_caps) || gst_caps_is_any(p_caps)) {
        if (p_caps != nullptr) {
            gst_caps_unref(p_caps);
        }
        return;
    }
    const GstStructure* p_stream = gst_caps_get_structure(p_caps, 0);
    const char* cp_media = gst_structure_get_string(p_stream, "media");
    const char* cp_encoding = gst_structure_get_string(p_stream, "encoding-name");
    if (cp_media != nullptr && std::strcmp(cp_media, "video") == 0 &&
        (cp_encoding == nullptr || g_ascii_strcasecmp(cp_encoding, "H264") != 0)) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[H264Pipeline] The camera's video stream is %s, not H.264: it cannot be recorded.",
                     cp_encoding != nullptr ? cp_encoding : "of an unnamed encoding");
    }
    GstObject* p_pipeline = gst_object_get_parent(GST_OBJECT(p_source));
    GstPad* p_branch = p_pipeline != nullptr && cp_media != nullptr && cp_encoding != nullptr
                           ? branchFor(GST_ELEMENT(p_pipeline), cp_media, cp_encoding)
                           : nullptr;
    if (p_branch != nullptr && !gst_pad_is_linked(p_branch)) {
        const GstPadLinkReturn v_result = gst_pad_link(p_pad, p_branch);
        if (GST_PAD_LINK_FAILED(v_result)) {
            DUREDEZO_LOG(LOG_LV_ERROR, "[H264Pipeline] The camera's %s stream could not be linked (%s).", cp_media,
                         gst_pad_link_get_name(v_result));
        }
    }
    if (p_branch != nullptr) {
        gst_object_unref(p_branch);
    }
    if (p_pipeline != nullptr) {
        gst_object_unref(p_pipeline);
    }
    gst_caps_unref(p_caps);
}

// The end of the last timed audio buffer; the probe's own (one streaming thread).
struct AudioTimes {
    GstClockTime mv_next = GST_CLOCK_TIME_NONE;
};

GstPadProbeReturn fillAudioTime(GstPad* /*p_pad*/, GstPadProbeInfo* p_info, gpointer p_data)
{
    AudioTimes* p_times = static_cast<AudioTimes*>(p_data);
    GstBuffer* p_buffer = GST_PAD_PROBE_INFO_BUFFER(p_info);
    if (!GST_BUFFER_PTS_IS_VALID(p_buffer)) {
        if (!GST_CLOCK_TIME_IS_VALID(p_times->mv_next)) {
            return GST_PAD_PROBE_DROP; // no time to count from yet
        }
        p_buffer = gst_buffer_make_writable(p_buffer);
        GST_BUFFER_PTS(p_buffer) = p_times->mv_next;
        GST_PAD_PROBE_INFO_DATA(p_info) = p_buffer;
    }
    p_times->mv_next = GST_BUFFER_DURATION_IS_VALID(p_buffer) ? GST_BUFFER_PTS(p_buffer) + GST_BUFFER_DURATION(p_buffer)
                                                              : GST_CLOCK_TIME_NONE;
    return GST_PAD_PROBE_OK;
}

} // namespace

std::string MaskPipelineText(const std::string& cr_text, const std::string& cr_password)
{
    std::string v_text = cr_text;
    replaceAll(v_text, cr_password);
    maskAddressUsers(v_text);
    for (char& r_char : v_text) {
        if (r_char == '\r' || r_char == '\n') {
            r_char = ' ';
        }
    }
    return v_text;
}

H264BusWatch* H264BusWatch::Install(GstElement* p_pipeline)
{
    GstBus* p_bus = gst_element_get_bus(p_pipeline);
    if (p_bus == nullptr) {
        return nullptr;
    }
    H264BusWatch* p_watch = new H264BusWatch();
    gst_bus_set_sync_handler(p_bus, &H264BusWatch::onMessage, p_watch,
                             [](gpointer p_data) { delete static_cast<H264BusWatch*>(p_data); });
    gst_object_unref(p_bus);
    return p_watch;
}

void H264BusWatch::SetSecrets(const std::string& cr_password)
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    mv_password = cr_password;
}

std::string H264BusWatch::mask(const char* cp_text)
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    return MaskPipelineText(cp_text != nullptr ? cp_text : "", mv_password);
}

// Runs on the thread that posts the message (a streaming thread, or the caller of a state
// change): logs what needs attention and drops every message, so the bus never fills.
// p_message is taken over (a dropped message is released here).
GstBusSyncReply H264BusWatch::onMessage(GstBus* /*p_bus*/, GstMessage* p_message, gpointer p_data)
{
    static_cast<H264BusWatch*>(p_data)->logMessage(p_message);
    gst_message_unref(p_message);
    return GST_BUS_DROP;
}

void H264BusWatch::logMessage(GstMessage* p_message)
{
    const char* cp_source = GST_MESSAGE_SRC_NAME(p_message) != nullptr ? GST_MESSAGE_SRC_NAME(p_message) : "(none)";
    GError* p_error = nullptr;
    gchar* p_debug = nullptr;
    int32_t v_level = LOG_LV_ERROR;
    const char* cp_kind = "Error";
    switch (GST_MESSAGE_TYPE(p_message)) {
    case GST_MESSAGE_ERROR:
        gst_message_parse_error(p_message, &p_error, &p_debug);
        break;
    case GST_MESSAGE_WARNING:
        gst_message_parse_warning(p_message, &p_error, &p_debug);
        v_level = LOG_LV_WARNG;
        cp_kind = "Warning";
        break;
    case GST_MESSAGE_EOS:
        DUREDEZO_LOG(LOG_LV_WARNG, "[GStreamer] End of stream.");
        return;
    default:
        return;
    }
    if (IsLogLevelEnabled(v_level)) {
        const std::string v_message = mask(p_error != nullptr ? p_error->message : "(no message)");
        const std::string v_detail = p_debug != nullptr ? " (" + mask(p_debug) + ")" : "";
        DUREDEZO_LOG(v_level, "[GStreamer] %s from %s: %s%s", cp_kind, cp_source, v_message.c_str(), v_detail.c_str());
    }
    if (p_error != nullptr) {
        g_error_free(p_error);
    }
    g_free(p_debug);
}

void LinkCameraStreams(GstElement* p_pipeline)
{
    GstElement* p_source = GST_IS_BIN(p_pipeline) ? gst_bin_get_by_name(GST_BIN(p_pipeline), "cam_src") : nullptr;
    if (p_source != nullptr) {
        g_signal_connect(p_source, "pad-added", G_CALLBACK(&onSourcePadAdded), nullptr);
        gst_object_unref(p_source);
    }
}

void FillAudioTimes(GstElement* p_pipeline)
{
    GstElement* p_parser = GST_IS_BIN(p_pipeline) ? gst_bin_get_by_name(GST_BIN(p_pipeline), "aac_parse") : nullptr;
    if (p_parser == nullptr) {
        return;
    }
    GstPad* p_pad = gst_element_get_static_pad(p_parser, "src");
    if (p_pad != nullptr) {
        gst_pad_add_probe(p_pad, GST_PAD_PROBE_TYPE_BUFFER, &fillAudioTime, new AudioTimes(),
                          [](gpointer p_data) { delete static_cast<AudioTimes*>(p_data); });
        gst_object_unref(p_pad);
    }
    gst_object_unref(p_parser);
}

} // namespace DURedEzo_RazirOvEVud
