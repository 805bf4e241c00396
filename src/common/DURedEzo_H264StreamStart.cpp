// DURedEzo_H264StreamStart.cpp
#include "DURedEzo_H264StreamStart.h"

#include <atomic>
#include <cstring>
#include <memory>

#include <gst/rtp/gstrtpbuffer.h>

#include "DURedEzo_H264PipelineWatch.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_Time.h"

namespace DURedEzo_RazirOvEVud {

namespace {

const char* const SOURCE = "cam_src";
const char* const VIDEO_PACKETS = "video_caps";
const char* const VIDEO_UNITS = "video_parse";
const char* const AUDIO_PACKETS = "audio_caps";
const char* const AUDIO_UNITS = "aac_parse";
const char* const AAC_ENCODING = "MPEG4-GENERIC";

// H.264 unit types in RTP payloads.
constexpr uint8_t NAL_TYPE_MASK = 0x1f;
constexpr uint8_t NAL_IDR = 5;
constexpr uint8_t NAL_LAST_SINGLE = 23;
constexpr uint8_t NAL_STAP_A = 24;
constexpr uint8_t NAL_STAP_B = 25;
constexpr uint8_t NAL_FU_A = 28;
constexpr uint8_t NAL_FU_B = 29;

constexpr int64_t NONE_YET = -1;

// What the probes and the signal handler of one pipeline share; each holds a reference.
struct StreamStart {
    explicit StreamStart(const H264StreamStartSetup& cr_setup) : mv_setup(cr_setup) {}

    const H264StreamStartSetup mv_setup;
    // Arrivals of the camera's video packets (monotonic ms): written by the video packets'
    // thread only, atomics because a reconnecting source may change that thread.
    std::atomic<int64_t> mv_first_video_ms{NONE_YET};
    std::atomic<int64_t> mv_first_key_ms{NONE_YET};
    std::atomic<int64_t> mv_last_key_ms{NONE_YET};
    std::atomic<bool> mv_no_key_said{false};
    // Set once nothing is left to decide about the audio: it has arrived, its branch is gone,
    // or there is none. Whoever sets it first decides.
    std::atomic<bool> mv_audio_settled{false};
    // The first key frame at the multiplexer: its running time, published by mv_key_passed.
    std::atomic<uint64_t> mv_key_running_time{0};
    std::atomic<bool> mv_key_passed{false};
    // The probe that holds the audio back until the first key frame; 0 when there is none.
    std::atomic<gulong> mv_audio_hold{0};
};

using StartRef = std::shared_ptr<StreamStart>;

StreamStart& startOf(gpointer p_data)
{
    return **static_cast<StartRef*>(p_data);
}

void deleteRef(gpointer p_data)
{
    delete static_cast<StartRef*>(p_data);
}

// The source pad of a named element of the pipeline (a reference), or null.
GstPad* sourcePadOf(GstElement* p_pipeline, const char* cp_element)
{
    GstElement* p_element = gst_bin_get_by_name(GST_BIN(p_pipeline), cp_element);
    if (p_element == nullptr) {
        return nullptr;
    }
    GstPad* p_pad = gst_element_get_static_pad(p_element, "src");
    gst_object_unref(p_element);
    return p_pad;
}

// A probe on the source pad of a named element, holding a reference to the shared state.
void addProbe(GstElement* p_pipeline, const char* cp_element, GstPadProbeType v_type, GstPadProbeCallback p_callback,
              const StartRef& cr_start)
{
    GstPad* p_pad = sourcePadOf(p_pipeline, cp_element);
    if (p_pad != nullptr) {
        gst_pad_add_probe(p_pad, v_type, p_callback, new StartRef(cr_start), &deleteRef);
        gst_object_unref(p_pad);
    }
}

// The pipeline that holds the element of a pad (a reference), or null.
GstElement* pipelineOf(GstPad* p_pad)
{
    GstElement* p_element = gst_pad_get_parent_element(p_pad);
    GstObject* p_parent = p_element != nullptr ? gst_object_get_parent(GST_OBJECT(p_element)) : nullptr;
    if (p_element != nullptr) {
        gst_object_unref(p_element);
    }
    if (p_parent != nullptr && !GST_IS_BIN(p_parent)) {
        gst_object_unref(p_parent);
        return nullptr;
    }
    return p_parent != nullptr ? GST_ELEMENT(p_parent) : nullptr;
}

// The buffer a probe sees (the first of a list); null when it carries none.
GstBuffer* probeBuffer(GstPadProbeInfo* p_info)
{
    if ((GST_PAD_PROBE_INFO_TYPE(p_info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) != 0) {
        GstBufferList* p_list = GST_PAD_PROBE_INFO_BUFFER_LIST(p_info);
        return p_list != nullptr && gst_buffer_list_length(p_list) > 0 ? gst_buffer_list_get(p_list, 0) : nullptr;
    }
    return GST_PAD_PROBE_INFO_BUFFER(p_info);
}

bool packetHasKeyFrame(GstBuffer* p_buffer)
{
    GstRTPBuffer v_rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(p_buffer, GST_MAP_READ, &v_rtp)) {
        return false;
    }
    const bool v_key = RtpH264PayloadHasKeyFrame(static_cast<const uint8_t*>(gst_rtp_buffer_get_payload(&v_rtp)),
                                                 gst_rtp_buffer_get_payload_len(&v_rtp));
    gst_rtp_buffer_unmap(&v_rtp);
    return v_key;
}

bool probeHasKeyFrame(GstPadProbeInfo* p_info)
{
    if ((GST_PAD_PROBE_INFO_TYPE(p_info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) == 0) {
        return packetHasKeyFrame(GST_PAD_PROBE_INFO_BUFFER(p_info));
    }
    GstBufferList* p_list = GST_PAD_PROBE_INFO_BUFFER_LIST(p_info);
    const guint v_count = p_list != nullptr ? gst_buffer_list_length(p_list) : 0;
    for (guint v_i = 0; v_i < v_count; ++v_i) {
        if (packetHasKeyFrame(gst_buffer_list_get(p_list, v_i))) {
            return true;
        }
    }
    return false;
}

// The running time of a time of the pad's current segment; GST_CLOCK_TIME_NONE when it
// has none.
GstClockTime runningTime(GstPad* p_pad, GstClockTime v_time)
{
    if (!GST_CLOCK_TIME_IS_VALID(v_time)) {
        return GST_CLOCK_TIME_NONE;
    }
    GstEvent* p_event = gst_pad_get_sticky_event(p_pad, GST_EVENT_SEGMENT, 0);
    if (p_event == nullptr) {
        return GST_CLOCK_TIME_NONE;
    }
    const GstSegment* p_segment = nullptr;
    gst_event_parse_segment(p_event, &p_segment);
    const GstClockTime v_running = p_segment != nullptr && p_segment->format == GST_FORMAT_TIME
                                       ? gst_segment_to_running_time(p_segment, GST_FORMAT_TIME, v_time)
                                       : GST_CLOCK_TIME_NONE;
    gst_event_unref(p_event);
    return v_running;
}

// The earliest time of a unit: its decoding time when it has one before its presentation.
GstClockTime unitTime(GstBuffer* p_buffer)
{
    const GstClockTime v_pts = GST_BUFFER_PTS(p_buffer);
    const GstClockTime v_dts = GST_BUFFER_DTS(p_buffer);
    if (GST_CLOCK_TIME_IS_VALID(v_dts) && (!GST_CLOCK_TIME_IS_VALID(v_pts) || v_dts < v_pts)) {
        return v_dts;
    }
    return v_pts;
}

// ---- the camera's announcement ----

// "on-sdp" of the camera source (its own thread): the session description, before any
// stream is set up.
void onSessionDescription(GstElement* p_source, GstSDPMessage* p_sdp, gpointer p_data)
{
    StreamStart& r_start = startOf(p_data);
    if (SdpAnnouncesAac(p_sdp) || r_start.mv_audio_settled.exchange(true)) {
        return;
    }
    GstObject* p_parent = gst_object_get_parent(GST_OBJECT(p_source));
    if (p_parent != nullptr && GST_IS_BIN(p_parent) && DetachAudioBranch(GST_ELEMENT(p_parent))) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[H264Pipeline] The camera's stream has no AAC audio; the video is recorded "
                                   "without audio.");
    }
    if (p_parent != nullptr) {
        gst_object_unref(p_parent);
    }
}

// ---- the camera's packets ----

void warnNoKeyFrame(StreamStart& r_start, int64_t v_now_ms)
{
    const int64_t v_key = r_start.mv_last_key_ms.load();
    const int64_t v_since = v_key != NONE_YET ? v_key : r_start.mv_first_video_ms.load();
    const uint64_t v_limit_s = r_start.mv_setup.mv_key_frame_limit_s;
    if (v_now_ms - v_since < static_cast<int64_t>(v_limit_s) * 1000 || r_start.mv_no_key_said.exchange(true)) {
        return;
    }
    DUREDEZO_LOG(LOG_LV_WARNG, "[H264Pipeline] no key frame from the camera for %llu s",
                 static_cast<unsigned long long>(v_limit_s));
}

// Detaches the audio branch when the announced audio has not come in time after the first
// key frame; the multiplexer holds that key frame until then.
void giveUpAudioWhenLate(StreamStart& r_start, GstPad* p_pad, int64_t v_now_ms)
{
    const int64_t v_first_key = r_start.mv_first_key_ms.load();
    if (r_start.mv_audio_settled.load() || v_first_key == NONE_YET ||
        v_now_ms - v_first_key < r_start.mv_setup.mv_audio_wait_ms || r_start.mv_audio_settled.exchange(true)) {
        return;
    }
    GstElement* p_pipeline = pipelineOf(p_pad);
    if (p_pipeline != nullptr && DetachAudioBranch(p_pipeline)) {
        DUREDEZO_LOG(LOG_LV_WARNG,
                     "[H264Pipeline] The camera's stream announces AAC audio, but none has come within %lld ms of the "
                     "first key frame; the video is recorded without audio.",
                     static_cast<long long>(r_start.mv_setup.mv_audio_wait_ms));
    }
    if (p_pipeline != nullptr) {
        gst_object_unref(p_pipeline);
    }
}

// The camera's video packets (the source's thread of the video stream).
GstPadProbeReturn onVideoPacket(GstPad* p_pad, GstPadProbeInfo* p_info, gpointer p_data)
{
    StreamStart& r_start = startOf(p_data);
    const int64_t v_now_ms = MonotonicMilliSeconds();
    int64_t v_none = NONE_YET;
    (void)r_start.mv_first_video_ms.compare_exchange_strong(v_none, v_now_ms);
    if (probeHasKeyFrame(p_info)) {
        r_start.mv_last_key_ms.store(v_now_ms);
        v_none = NONE_YET;
        (void)r_start.mv_first_key_ms.compare_exchange_strong(v_none, v_now_ms);
    }
    warnNoKeyFrame(r_start, v_now_ms);
    giveUpAudioWhenLate(r_start, p_pad, v_now_ms);
    return GST_PAD_PROBE_OK;
}

// The camera's first audio packet: the audio has come.
GstPadProbeReturn onAudioPacket(GstPad* /*p_pad*/, GstPadProbeInfo* /*p_info*/, gpointer p_data)
{
    startOf(p_data).mv_audio_settled.store(true);
    return GST_PAD_PROBE_REMOVE;
}

// ---- the first key frame at the multiplexer ----

// Counts both streams from the key frame and lets the audio go on.
void startAtKeyFrame(StreamStart& r_start, GstPad* p_video_pad, GstBuffer* p_key)
{
    GstClockTime v_key_time = runningTime(p_video_pad, unitTime(p_key));
    GstElement* p_pipeline = pipelineOf(p_video_pad);
    GstPad* p_audio_pad = p_pipeline != nullptr ? sourcePadOf(p_pipeline, AUDIO_UNITS) : nullptr;
    if (GST_CLOCK_TIME_IS_VALID(v_key_time) && v_key_time <= static_cast<GstClockTime>(G_MAXINT64)) {
        // The offsets go out with the segments that the pads send again before their next buffer.
        gst_pad_set_offset(p_video_pad, -static_cast<gint64>(v_key_time));
        if (p_audio_pad != nullptr) {
            gst_pad_set_offset(p_audio_pad, -static_cast<gint64>(v_key_time));
        }
    } else {
        v_key_time = 0; // no time to count from: the audio is let through as it comes
    }
    r_start.mv_key_running_time.store(v_key_time);
    r_start.mv_key_passed.store(true);
    if (r_start.mv_setup.mp_first_key) {
        r_start.mv_setup.mp_first_key->Note(v_key_time);
    }
    const gulong v_hold = r_start.mv_audio_hold.exchange(0);
    if (p_audio_pad != nullptr && v_hold != 0) {
        gst_pad_remove_probe(p_audio_pad, v_hold);
    }
    if (p_audio_pad != nullptr) {
        gst_object_unref(p_audio_pad);
    }
    if (p_pipeline != nullptr) {
        gst_object_unref(p_pipeline);
    }
}

// The parsed video (its streaming thread): nothing before the first key frame.
GstPadProbeReturn onVideoUnit(GstPad* p_pad, GstPadProbeInfo* p_info, gpointer p_data)
{
    GstBuffer* p_buffer = probeBuffer(p_info);
    if (p_buffer == nullptr) {
        return GST_PAD_PROBE_OK;
    }
    if (GST_BUFFER_FLAG_IS_SET(p_buffer, GST_BUFFER_FLAG_DELTA_UNIT)) {
        return GST_PAD_PROBE_DROP;
    }
    startAtKeyFrame(startOf(p_data), p_pad, p_buffer);
    return GST_PAD_PROBE_REMOVE; // from here everything passes
}

// Holds the audio's streaming thread until the first key frame removes this probe (or a
// stop flushes the pad).
GstPadProbeReturn holdAudio(GstPad* /*p_pad*/, GstPadProbeInfo* /*p_info*/, gpointer /*p_data*/)
{
    return GST_PAD_PROBE_OK;
}

// The parsed audio (its streaming thread), after the hold: audio from before the first key
// frame is dropped.
GstPadProbeReturn onAudioUnit(GstPad* p_pad, GstPadProbeInfo* p_info, gpointer p_data)
{
    StreamStart& r_start = startOf(p_data);
    GstBuffer* p_buffer = probeBuffer(p_info);
    if (!r_start.mv_key_passed.load() || p_buffer == nullptr) {
        return GST_PAD_PROBE_DROP;
    }
    const GstClockTime v_time = runningTime(p_pad, GST_BUFFER_PTS(p_buffer));
    if (!GST_CLOCK_TIME_IS_VALID(v_time) || v_time < r_start.mv_key_running_time.load()) {
        return GST_PAD_PROBE_DROP;
    }
    return GST_PAD_PROBE_REMOVE; // later audio is later still
}

void installAudioHold(GstElement* p_pipeline, StreamStart& r_start)
{
    GstPad* p_pad = sourcePadOf(p_pipeline, AUDIO_UNITS);
    if (p_pad == nullptr) {
        return;
    }
    r_start.mv_audio_hold.store(gst_pad_add_probe(
        p_pad,
        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER |
                                     GST_PAD_PROBE_TYPE_BUFFER_LIST),
        &holdAudio, nullptr, nullptr));
    gst_object_unref(p_pad);
}

bool hasElement(GstElement* p_pipeline, const char* cp_name)
{
    GstElement* p_element = gst_bin_get_by_name(GST_BIN(p_pipeline), cp_name);
    if (p_element != nullptr) {
        gst_object_unref(p_element);
    }
    return p_element != nullptr;
}

// The encoding name of an "rtpmap" value ("97 MPEG4-GENERIC/48000/1") is the AAC one.
bool rtpmapIsAac(const char* cp_value)
{
    const char* cp_name = cp_value != nullptr ? std::strchr(cp_value, ' ') : nullptr;
    if (cp_name == nullptr) {
        return false;
    }
    while (*cp_name == ' ') {
        ++cp_name;
    }
    const size_t v_length = std::strcspn(cp_name, "/ ");
    return v_length == std::strlen(AAC_ENCODING) && g_ascii_strncasecmp(cp_name, AAC_ENCODING, v_length) == 0;
}

} // namespace

bool SdpAnnouncesAac(const GstSDPMessage* cp_sdp)
{
    const guint v_medias = cp_sdp != nullptr ? gst_sdp_message_medias_len(cp_sdp) : 0;
    for (guint v_m = 0; v_m < v_medias; ++v_m) {
        const GstSDPMedia* cp_media = gst_sdp_message_get_media(cp_sdp, v_m);
        const char* cp_kind = gst_sdp_media_get_media(cp_media);
        if (cp_kind == nullptr || std::strcmp(cp_kind, "audio") != 0) {
            continue;
        }
        for (guint v_a = 0;; ++v_a) {
            const char* cp_value = gst_sdp_media_get_attribute_val_n(cp_media, "rtpmap", v_a);
            if (cp_value == nullptr) {
                break;
            }
            if (rtpmapIsAac(cp_value)) {
                return true;
            }
        }
    }
    return false;
}

bool RtpH264PayloadHasKeyFrame(const uint8_t* cp_payload, size_t v_length)
{
    if (cp_payload == nullptr || v_length < 1) {
        return false;
    }
    const uint8_t v_type = cp_payload[0] & NAL_TYPE_MASK;
    if (v_type >= 1 && v_type <= NAL_LAST_SINGLE) {
        return v_type == NAL_IDR;
    }
    if (v_type == NAL_FU_A || v_type == NAL_FU_B) {
        return v_length >= 2 && (cp_payload[1] & NAL_TYPE_MASK) == NAL_IDR;
    }
    if (v_type != NAL_STAP_A && v_type != NAL_STAP_B) {
        return false;
    }
    // Units of an aggregation packet: a 16-bit size before each (STAP-B: after a 16-bit
    // decoding order number).
    size_t v_at = v_type == NAL_STAP_B ? 3 : 1;
    while (v_at + 2 < v_length) {
        const size_t v_size = (static_cast<size_t>(cp_payload[v_at]) << 8) | cp_payload[v_at + 1];
        v_at += 2;
        if (v_size == 0 || v_size > v_length - v_at) {
            return false;
        }
        if ((cp_payload[v_at] & NAL_TYPE_MASK) == NAL_IDR) {
            return true;
        }
        v_at += v_size;
    }
    return false;
}

void WatchStreamStart(GstElement* p_pipeline, const H264StreamStartSetup& cr_setup)
{
    if (p_pipeline == nullptr || !GST_IS_BIN(p_pipeline)) {
        return;
    }
    const StartRef p_start = std::make_shared<StreamStart>(cr_setup);
    // The audio is held for the video's first key frame: only with a video to wait for.
    const bool v_audio = hasElement(p_pipeline, AUDIO_PACKETS) && hasElement(p_pipeline, AUDIO_UNITS) &&
                         hasElement(p_pipeline, VIDEO_UNITS);
    p_start->mv_audio_settled.store(!v_audio);
    GstElement* p_source = gst_bin_get_by_name(GST_BIN(p_pipeline), SOURCE);
    if (p_source != nullptr) {
        g_signal_connect_data(p_source, "on-sdp", G_CALLBACK(&onSessionDescription), new StartRef(p_start),
                              [](gpointer p_data, GClosure*) { deleteRef(p_data); }, GConnectFlags(0));
        gst_object_unref(p_source);
    }
    const auto v_buffers = static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST);
    addProbe(p_pipeline, VIDEO_PACKETS, v_buffers, &onVideoPacket, p_start);
    addProbe(p_pipeline, VIDEO_UNITS, v_buffers, &onVideoUnit, p_start);
    if (v_audio) {
        addProbe(p_pipeline, AUDIO_PACKETS, v_buffers, &onAudioPacket, p_start);
        installAudioHold(p_pipeline, *p_start);
        addProbe(p_pipeline, AUDIO_UNITS, v_buffers, &onAudioUnit, p_start);
    }
}

} // namespace DURedEzo_RazirOvEVud
