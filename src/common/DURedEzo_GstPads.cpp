// DURedEzo_GstPads.cpp
#include "DURedEzo_GstPads.h"

namespace DURedEzo_RazirOvEVud {
namespace GstPads {

GstPad* PadOf(GstElement* p_bin, const char* cp_element, const char* cp_pad)
{
    if (p_bin == nullptr || !GST_IS_BIN(p_bin)) {
        return nullptr;
    }
    // The search also goes into bins nested in this one. It returns a new reference, which has to
    // be dropped once the pad is found; the pad keeps its own reference for the caller.
    GstElement* p_element = gst_bin_get_by_name(GST_BIN(p_bin), cp_element);
    if (p_element == nullptr) {
        return nullptr;
    }
    GstPad* p_pad = gst_element_get_static_pad(p_element, cp_pad);
    gst_object_unref(p_element);
    return p_pad;
}

bool HasPad(GstElement* p_bin, const char* cp_element, const char* cp_pad)
{
    GstPad* p_pad = PadOf(p_bin, cp_element, cp_pad);
    if (p_pad != nullptr) {
        gst_object_unref(p_pad);
    }
    return p_pad != nullptr;
}

bool AddProbe(GstElement* p_bin, const char* cp_element, const char* cp_pad, GstPadProbeType v_type,
              GstPadProbeCallback p_callback, gpointer p_data, GDestroyNotify p_destroy)
{
    GstPad* p_pad = PadOf(p_bin, cp_element, cp_pad);
    if (p_pad == nullptr) {
        // Ownership of p_data passes to this call even when it fails: no probe exists to free it
        // later, so it is destroyed here, and the caller must not use it after a false.
        if (p_destroy != nullptr) {
            p_destroy(p_data);
        }
        return false;
    }
    gst_pad_add_probe(p_pad, v_type, p_callback, p_data, p_destroy);
    gst_object_unref(p_pad);
    return true;
}

GstBuffer* WritableBuffer(GstPadProbeInfo* p_info)
{
    GstBuffer* p_buffer = GST_PAD_PROBE_INFO_BUFFER(p_info);
    if (p_buffer != nullptr) {
        // This consumes the probe's reference and may return a different buffer, so the result has
        // to go back into the probe info; otherwise the pad would push on a buffer that the probe
        // no longer owns.
        p_buffer = gst_buffer_make_writable(p_buffer);
        GST_PAD_PROBE_INFO_DATA(p_info) = p_buffer;
    }
    return p_buffer;
}

void ShiftTimes(GstBuffer* p_buffer, int64_t v_shift_ns)
{
    auto shifted = [v_shift_ns](GstClockTime v_time) {
        // GST_CLOCK_TIME_NONE has all bits set and would be -1 as a signed number: moved by 10 it
        // would turn into the valid time 9.
        if (!GST_CLOCK_TIME_IS_VALID(v_time)) {
            return v_time;
        }
        const int64_t v_moved = static_cast<int64_t>(v_time) + v_shift_ns;
        // A time of 5 ms moved by -8 ms becomes 0 rather than wrapping round to a huge unsigned
        // value.
        return static_cast<GstClockTime>(v_moved > 0 ? v_moved : 0);
    };
    GST_BUFFER_PTS(p_buffer) = shifted(GST_BUFFER_PTS(p_buffer));
    GST_BUFFER_DTS(p_buffer) = shifted(GST_BUFFER_DTS(p_buffer));
}

GstClockTime UnitTime(GstBuffer* p_buffer)
{
    const GstClockTime v_pts = GST_BUFFER_PTS(p_buffer);
    const GstClockTime v_dts = GST_BUFFER_DTS(p_buffer);
    // With a presentation time of 80 ms and a decoding time of 40 ms the result is 40 ms. When
    // neither is valid, the invalid presentation time is returned, so callers must check the
    // result.
    if (GST_CLOCK_TIME_IS_VALID(v_dts) && (!GST_CLOCK_TIME_IS_VALID(v_pts) || v_dts < v_pts)) {
        return v_dts;
    }
    return v_pts;
}

GstClockTime RunningTime(GstPad* p_pad, GstClockTime v_time)
{
    if (!GST_CLOCK_TIME_IS_VALID(v_time)) {
        return GST_CLOCK_TIME_NONE;
    }
    GstEvent* p_event = gst_pad_get_sticky_event(p_pad, GST_EVENT_SEGMENT, 0);
    if (p_event == nullptr) {
        return GST_CLOCK_TIME_NONE;
    }
    const GstSegment* p_segment = nullptr;
    // The parsed segment belongs to the event, which is why the event is released only after the
    // conversion.
    gst_event_parse_segment(p_event, &p_segment);
    const GstClockTime v_running = p_segment != nullptr && p_segment->format == GST_FORMAT_TIME
                                       ? gst_segment_to_running_time(p_segment, GST_FORMAT_TIME, v_time)
                                       : GST_CLOCK_TIME_NONE;
    gst_event_unref(p_event);
    return v_running;
}

unsigned RtpClockRate(GstPad* p_pad, unsigned v_default, std::string* p_media)
{
    GstCaps* p_caps = gst_pad_get_current_caps(p_pad);
    const GstStructure* cp_caps = p_caps != nullptr && !gst_caps_is_empty(p_caps) ? gst_caps_get_structure(p_caps, 0)
                                                                                  : nullptr;
    gint v_rate = 0;
    const char* cp_media = cp_caps != nullptr ? gst_structure_get_string(cp_caps, "media") : nullptr;
    if (cp_caps != nullptr) {
        (void)gst_structure_get_int(cp_caps, "clock-rate", &v_rate);
    }
    // The string lies inside the caps, so it is copied before they are released below.
    if (p_media != nullptr) {
        *p_media = cp_media != nullptr ? cp_media : "";
    }
    if (p_caps != nullptr) {
        gst_caps_unref(p_caps);
    }
    return v_rate > 0 ? static_cast<unsigned>(v_rate) : v_default;
}

} // namespace GstPads
} // namespace DURedEzo_RazirOvEVud
