// DURedEzo_GstPads.h
// Small helpers on the pads and buffers of a GStreamer pipeline, for the probes that watch
// and time a recording: an element's pad by name, probes that own their data, buffers made
// writable in a probe, times moved and turned into running times, and the RTP clock rate
// that a pad's caps name. Thread: any (each call takes the references it needs).
#pragma once

#include <cstdint>
#include <string>

#include <gst/gst.h>

namespace DURedEzo_RazirOvEVud {
namespace GstPads {

/// A static pad of a named element of a bin (a reference for the caller), or null.
GstPad* PadOf(GstElement* p_bin, const char* cp_element, const char* cp_pad = "src");

/// True when the bin has an element of that name with a pad of that name.
bool HasPad(GstElement* p_bin, const char* cp_element, const char* cp_pad = "src");

/// Adds a probe to a named element's pad; p_data goes with the probe (p_destroy frees it,
/// also when there is no such pad). False when there is none.
bool AddProbe(GstElement* p_bin, const char* cp_element, const char* cp_pad, GstPadProbeType v_type,
              GstPadProbeCallback p_callback, gpointer p_data, GDestroyNotify p_destroy);

/// The buffer of a probe, made writable (the probe's data is replaced by the writable copy);
/// null when it carries none.
GstBuffer* WritableBuffer(GstPadProbeInfo* p_info);

/// Moves a buffer's presentation and decoding times by v_shift_ns; a time that would fall
/// before 0 becomes 0, an invalid one stays invalid.
void ShiftTimes(GstBuffer* p_buffer, int64_t v_shift_ns);

/// The earliest time of a unit: its decoding time when it has one before its presentation.
GstClockTime UnitTime(GstBuffer* p_buffer);

/// The running time of a time of the pad's current segment; GST_CLOCK_TIME_NONE when the
/// time is invalid or the pad has no time segment.
GstClockTime RunningTime(GstPad* p_pad, GstClockTime v_time);

/// The RTP clock rate that the current caps of a pad name (v_default when they name none)
/// and their "media" ("video", "audio"; empty when they name none).
unsigned RtpClockRate(GstPad* p_pad, unsigned v_default, std::string* p_media = nullptr);

} // namespace GstPads
} // namespace DURedEzo_RazirOvEVud
