// DURedEzo_H264SessionManager.cpp
#include "DURedEzo_H264SessionManager.h"

#include <initializer_list>

#include "DURedEzo_Limits.h"

namespace DURedEzo_RazirOvEVud {
namespace H264SessionManager {

namespace {

const char* const MISORDER_TIME = "max-misorder-time";
const char* const DROPOUT_TIME = "max-dropout-time";

// Asked before a property is set, as GObject only warns about one that the element lacks and
// leaves it unset.
bool hasProperty(GstElement* p_element, const char* cp_name)
{
    return g_object_class_find_property(G_OBJECT_GET_CLASS(p_element), cp_name) != nullptr;
}

// A jitter buffer's packets as they come in (p_data: when its first one came, as the buffers
// say), until the source's latency has passed since the first one: then its tolerances are
// GStreamer's own.
GstPadProbeReturn onJitterBufferInput(GstPad* p_pad, GstPadProbeInfo* p_info, gpointer p_data)
{
    GstClockTime& r_first = *static_cast<GstClockTime*>(p_data);
    GstBuffer* p_buffer = GST_PAD_PROBE_INFO_BUFFER(p_info);
    // The decoding time is preferred as the time of arrival, with the presentation time in its
    // place when there is none.
    const GstClockTime v_came = p_buffer == nullptr                  ? GST_CLOCK_TIME_NONE
                                : GST_BUFFER_DTS_IS_VALID(p_buffer) ? GST_BUFFER_DTS(p_buffer)
                                                                     : GST_BUFFER_PTS(p_buffer);
    // When this packet has no time, r_first stays unset and the next packet is tried as the first.
    if (!GST_CLOCK_TIME_IS_VALID(r_first)) {
        r_first = v_came;
        return GST_PAD_PROBE_OK;
    }
    if (!GST_CLOCK_TIME_IS_VALID(v_came) ||
        v_came < r_first + static_cast<GstClockTime>(Limits::H264_SOURCE_LATENCY_MS) * GST_MSECOND) {
        return GST_PAD_PROBE_OK;
    }
    GstElement* p_jitter_buffer = gst_pad_get_parent_element(p_pad);
    if (p_jitter_buffer != nullptr) {
        for (const char* cp_name : {MISORDER_TIME, DROPOUT_TIME}) {
            // The default is read from the element's own class, so no number has to be repeated
            // here. The type is checked because the default is read as that of an unsigned
            // integer.
            GParamSpec* p_spec = g_object_class_find_property(G_OBJECT_GET_CLASS(p_jitter_buffer), cp_name);
            if (p_spec != nullptr && G_IS_PARAM_SPEC_UINT(p_spec)) {
                g_object_set(p_jitter_buffer, cp_name, G_PARAM_SPEC_UINT(p_spec)->default_value, nullptr);
            }
        }
        gst_object_unref(p_jitter_buffer);
    }
    // Ends the probe, which also frees r_first through the function given with it; nothing here
    // may use it afterwards.
    return GST_PAD_PROBE_REMOVE;
}

void onJitterBuffer(GstElement* /*p_manager*/, GstElement* p_jitter_buffer, guint /*v_session*/, guint /*v_ssrc*/,
                    gpointer /*p_data*/)
{
    SetJitterBuffer(p_jitter_buffer);
}

} // namespace

void SetForStart(GstElement* p_manager)
{
    g_signal_connect(p_manager, "new-jitterbuffer", G_CALLBACK(&onJitterBuffer), nullptr);
    // The two tolerances are set together or not at all.
    if (hasProperty(p_manager, MISORDER_TIME) && hasProperty(p_manager, DROPOUT_TIME)) {
        g_object_set(p_manager, MISORDER_TIME, Limits::H264_START_MISORDER_MS, DROPOUT_TIME,
                     Limits::H264_START_DROPOUT_MS, nullptr);
    }
}

void SetJitterBuffer(GstElement* p_jitter_buffer)
{
    if (hasProperty(p_jitter_buffer, "faststart-min-packets")) {
        g_object_set(p_jitter_buffer, "faststart-min-packets", Limits::H264_FASTSTART_PACKETS, nullptr);
    }
    GstPad* p_input = gst_element_get_static_pad(p_jitter_buffer, "sink");
    if (p_input != nullptr) {
        // Each jitter buffer gets its own first time, on the heap because it outlives this call.
        // The probe owns it and deletes it when it is removed, by its own return value or along
        // with the pad, so its id need not be kept.
        gst_pad_add_probe(p_input, GST_PAD_PROBE_TYPE_BUFFER, &onJitterBufferInput,
                          new GstClockTime(GST_CLOCK_TIME_NONE),
                          [](gpointer p_first) { delete static_cast<GstClockTime*>(p_first); });
        gst_object_unref(p_input);
    }
}

} // namespace H264SessionManager
} // namespace DURedEzo_RazirOvEVud
