// DURedEzo_H264StreamStart.cpp
#include "DURedEzo_H264StreamStart.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include <gst/rtp/gstrtpbuffer.h>

#include "DURedEzo_Log.h"
#include "DURedEzo_Time.h"

namespace DURedEzo_RazirOvEVud {

namespace {

const char* const SOURCE = "cam_src";
const char* const VIDEO_PACKETS = "video_caps";
const char* const VIDEO_UNITS = "video_parse";
const char* const AUDIO_PACKETS = "audio_caps";
const char* const AUDIO_UNITS = "aac_parse";
const char* const MULTIPLEXER = "mmux";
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
// Audio that lies this far behind the video on its way to the multiplexer does not join it:
// its times are not yet aligned by the camera's sender reports (far more than the delay of a
// first video packet that a loaded machine read late, which the join moves the audio by).
constexpr gint64 STALE_AUDIO_NS = 2 * GST_SECOND;
// The time of the first key frame is refined by the frames that follow it without a break
// (no step of more than this between two frames, by the camera's clock) within this window.
constexpr double KEY_TIME_FRAME_STEP_S = 0.2;
constexpr double KEY_TIME_WINDOW_S = 2.0;
constexpr guint H264_RTP_CLOCK_RATE = 90000; // when the caps name none

// The frames of the camera's video as their packets tell them: each frame is the run of
// packets with one RTP time. Read and written by the video packets' probe only.
struct VideoFrames {
    bool mv_have_frame = false;
    uint32_t mv_frame_time = 0; // RTP time of the frame whose packets come now
    bool mv_frame_key = false;  // a packet of it carried a key frame
    uint32_t mv_first_time = 0; // RTP time of the first frame
    bool mv_have_key = false;
    uint32_t mv_key_time = 0;   // RTP time of the last key frame
    guint mv_clock_rate = 0;    // RTP clock of the stream; 0 until read from the caps
    bool mv_no_key_said = false;
    // When the first key frame came (wall clock, us since the epoch), refined by the frames
    // after it while they follow without a break: mv_refining until a break or the window's end.
    int64_t mv_first_key_epoch_us = NONE_YET;
    uint32_t mv_first_key_time = 0;   // RTP time of the first key frame
    uint32_t mv_refined_time = 0;     // RTP time of the last frame that refined it
    bool mv_refining = false;
};

// What the probes and the signal handler of one pipeline share; each holds a reference.
struct StreamStart {
    explicit StreamStart(const H264StreamStartSetup& cr_setup) : mv_setup(cr_setup) {}

    const H264StreamStartSetup mv_setup;
    // The video packets' probe; a reconnecting source may change its thread, so its state
    // is taken under a lock (never contended).
    std::mutex mv_frames_mutex; // guards mv_frames
    VideoFrames mv_frames;
    // Arrival of the camera's first key frame (monotonic ms): the wait for the audio counts
    // from it.
    std::atomic<int64_t> mv_first_key_ms{NONE_YET};
    // The camera's audio: awaited while the pipeline has an audio branch and the camera's
    // session description has not ruled it out, until its first packet comes.
    std::atomic<bool> mv_audio_awaited{false};
    std::atomic<bool> mv_audio_came{false};
    // The wait for the audio ended without it (its line was written): audio that comes
    // later is named as late when it joins.
    std::atomic<bool> mv_audio_wait_over{false};
    // The first key frame at the multiplexer: its running time, published by mv_key_passed.
    std::atomic<uint64_t> mv_key_running_time{0};
    std::atomic<bool> mv_key_passed{false};
    // The blocking probe that holds the audio at its parser's input until the first key frame
    // has passed (0: none, or released). Taken once, by the release.
    std::atomic<gulong> mv_audio_hold{0};
    // The latest video unit on its way to the multiplexer: its running time, and when it left
    // its parser (monotonic ns); written by the video's streaming thread, the pair under
    // the mutex (the audio's thread reads it when the audio joins).
    std::mutex mv_video_mutex;
    GstClockTime mv_video_running_time = 0;
    gint64 mv_video_left_ns = -1;
    // The audio has been linked to the multiplexer.
    std::atomic<bool> mv_audio_joined{false};
    // The multiplexer refused the audio: it is dropped for the rest of the pipeline.
    std::atomic<bool> mv_audio_refused{false};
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

// The RTP time of a packet of the camera's video and whether it carries a key frame; false
// when it is no RTP packet.
bool readVideoPacket(GstBuffer* p_buffer, uint32_t& r_time, bool& r_key)
{
    GstRTPBuffer v_rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(p_buffer, GST_MAP_READ, &v_rtp)) {
        return false;
    }
    r_time = gst_rtp_buffer_get_timestamp(&v_rtp);
    r_key = RtpH264PayloadHasKeyFrame(static_cast<const uint8_t*>(gst_rtp_buffer_get_payload(&v_rtp)),
                                      gst_rtp_buffer_get_payload_len(&v_rtp));
    gst_rtp_buffer_unmap(&v_rtp);
    return true;
}

// Calls cr_visit(buffer) for each buffer a probe carries (one, or each of a list).
template <typename Visit>
void forEachProbeBuffer(GstPadProbeInfo* p_info, const Visit& cr_visit)
{
    if ((GST_PAD_PROBE_INFO_TYPE(p_info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) == 0) {
        if (GST_PAD_PROBE_INFO_BUFFER(p_info) != nullptr) {
            cr_visit(GST_PAD_PROBE_INFO_BUFFER(p_info));
        }
        return;
    }
    GstBufferList* p_list = GST_PAD_PROBE_INFO_BUFFER_LIST(p_info);
    const guint v_count = p_list != nullptr ? gst_buffer_list_length(p_list) : 0;
    for (guint v_i = 0; v_i < v_count; ++v_i) {
        cr_visit(gst_buffer_list_get(p_list, v_i));
    }
}

// The RTP clock rate that the caps of a pad name; H264_RTP_CLOCK_RATE when they name none.
guint rtpClockRate(GstPad* p_pad)
{
    GstCaps* p_caps = gst_pad_get_current_caps(p_pad);
    gint v_rate = 0;
    if (p_caps != nullptr && !gst_caps_is_empty(p_caps)) {
        (void)gst_structure_get_int(gst_caps_get_structure(p_caps, 0), "clock-rate", &v_rate);
    }
    if (p_caps != nullptr) {
        gst_caps_unref(p_caps);
    }
    return v_rate > 0 ? static_cast<guint>(v_rate) : H264_RTP_CLOCK_RATE;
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
void onSessionDescription(GstElement* /*p_source*/, GstSDPMessage* p_sdp, gpointer p_data)
{
    StreamStart& r_start = startOf(p_data);
    if (SdpAnnouncesAac(p_sdp) || !r_start.mv_audio_awaited.exchange(false)) {
        return;
    }
    DUREDEZO_LOG(LOG_LV_WARNG, "[H264Pipeline] The camera's stream has no AAC audio; the video is recorded "
                               "without audio.");
}

// ---- the camera's packets ----

// A frame of the camera's video has come whole (the packets of the next one begin). True
// when it is the first to show that key frames come further apart than the segment limit:
// it is no key frame and lies the limit or more after the last key frame (before the first
// one: after the first frame), by the camera's own clock. A key frame that comes exactly
// at the limit is on time, however its packets are spread on the way.
bool frameEnded(VideoFrames& r_frames, uint64_t v_limit_s)
{
    if (r_frames.mv_frame_key) {
        r_frames.mv_have_key = true;
        r_frames.mv_key_time = r_frames.mv_frame_time;
        return false;
    }
    const uint32_t v_since = r_frames.mv_have_key ? r_frames.mv_key_time : r_frames.mv_first_time;
    // The RTP time wraps: the distance is taken modulo 2^32.
    const int64_t v_distance = static_cast<int32_t>(r_frames.mv_frame_time - v_since);
    if (v_distance < static_cast<int64_t>(v_limit_s * r_frames.mv_clock_rate) || r_frames.mv_no_key_said) {
        return false;
    }
    r_frames.mv_no_key_said = true;
    return true;
}

// One packet of the camera's video that came at v_epoch_us: the time of the first key frame,
// refined by the frames after it (a frame that came promptly after a first packet that was
// read late tells an earlier time). True when that time is new or earlier.
bool refineKeyTime(VideoFrames& r_frames, uint32_t v_time, bool v_key, int64_t v_epoch_us)
{
    if (r_frames.mv_first_key_epoch_us == NONE_YET) {
        if (!v_key) {
            return false;
        }
        r_frames.mv_first_key_epoch_us = v_epoch_us;
        r_frames.mv_first_key_time = v_time;
        r_frames.mv_refined_time = v_time;
        r_frames.mv_refining = true;
        return true;
    }
    if (!r_frames.mv_refining || v_time == r_frames.mv_refined_time) {
        return false; // the time is settled, or a further packet of the same frame
    }
    // The RTP time wraps: distances are taken modulo 2^32. A step back, a long step (a
    // camera that hung, whose clock went on) or the window's end settles the time.
    const double v_rate = r_frames.mv_clock_rate;
    const int64_t v_step = static_cast<int32_t>(v_time - r_frames.mv_refined_time);
    const int64_t v_distance = static_cast<int32_t>(v_time - r_frames.mv_first_key_time);
    if (v_step <= 0 || v_step > KEY_TIME_FRAME_STEP_S * v_rate || v_distance > KEY_TIME_WINDOW_S * v_rate) {
        r_frames.mv_refining = false;
        return false;
    }
    r_frames.mv_refined_time = v_time;
    const int64_t v_told_us = v_epoch_us - static_cast<int64_t>(static_cast<double>(v_distance) * 1e6 / v_rate);
    if (v_told_us >= r_frames.mv_first_key_epoch_us) {
        return false;
    }
    r_frames.mv_first_key_epoch_us = v_told_us;
    return true;
}

// One packet of the camera's video; true when the line on late key frames is due.
bool notePacket(VideoFrames& r_frames, uint32_t v_time, bool v_key, uint64_t v_limit_s)
{
    if (r_frames.mv_have_frame && v_time == r_frames.mv_frame_time) {
        r_frames.mv_frame_key = r_frames.mv_frame_key || v_key;
        return false;
    }
    const bool v_late = r_frames.mv_have_frame && frameEnded(r_frames, v_limit_s);
    if (!r_frames.mv_have_frame) {
        r_frames.mv_first_time = v_time;
    }
    r_frames.mv_have_frame = true;
    r_frames.mv_frame_time = v_time;
    r_frames.mv_frame_key = v_key;
    return v_late;
}

// The announced audio has not come within the wait after the first key frame: one line says
// so. The video is recorded meanwhile (the audio joins the multiplexer only once it comes).
void endAudioWait(StreamStart& r_start, int64_t v_now_ms)
{
    const int64_t v_first_key = r_start.mv_first_key_ms.load();
    if (!r_start.mv_audio_awaited.load() || r_start.mv_audio_came.load() || v_first_key == NONE_YET ||
        v_now_ms - v_first_key < r_start.mv_setup.mv_audio_wait_ms || r_start.mv_audio_wait_over.exchange(true)) {
        return;
    }
    DUREDEZO_LOG(LOG_LV_WARNG,
                 "[H264Pipeline] The camera's stream announces AAC audio, but none has come within %lld ms of the "
                 "first key frame; the video is recorded without audio.",
                 static_cast<long long>(r_start.mv_setup.mv_audio_wait_ms));
}

// The camera's video packets (the source's thread of the video stream).
GstPadProbeReturn onVideoPacket(GstPad* p_pad, GstPadProbeInfo* p_info, gpointer p_data)
{
    StreamStart& r_start = startOf(p_data);
    const int64_t v_now_ms = MonotonicMilliSeconds();
    const int64_t v_epoch_us = g_get_real_time();
    const uint64_t v_limit_s = r_start.mv_setup.mv_key_frame_limit_s;
    bool v_key_came = false;
    bool v_key_late = false;
    int64_t v_key_epoch_us = NONE_YET; // a new or earlier time of the first key frame
    {
        std::lock_guard<std::mutex> v_lock(r_start.mv_frames_mutex);
        VideoFrames& r_frames = r_start.mv_frames;
        if (r_frames.mv_clock_rate == 0) {
            r_frames.mv_clock_rate = rtpClockRate(p_pad);
        }
        forEachProbeBuffer(p_info, [&](GstBuffer* p_buffer) {
            uint32_t v_time = 0;
            bool v_key = false;
            if (readVideoPacket(p_buffer, v_time, v_key)) {
                if (refineKeyTime(r_frames, v_time, v_key, v_epoch_us)) {
                    v_key_epoch_us = r_frames.mv_first_key_epoch_us;
                }
                v_key_late = notePacket(r_frames, v_time, v_key, v_limit_s) || v_key_late;
                v_key_came = v_key_came || v_key;
            }
        });
    }
    if (v_key_late) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[H264Pipeline] no key frame from the camera for %llu s",
                     static_cast<unsigned long long>(v_limit_s));
    }
    if (v_key_epoch_us != NONE_YET && r_start.mv_setup.mp_first_key) {
        r_start.mv_setup.mp_first_key->Note(v_key_epoch_us);
    }
    if (v_key_came) {
        int64_t v_none = NONE_YET;
        (void)r_start.mv_first_key_ms.compare_exchange_strong(v_none, v_now_ms);
    }
    endAudioWait(r_start, v_now_ms);
    return GST_PAD_PROBE_OK;
}

// The camera's first audio packet: the audio has come.
GstPadProbeReturn onAudioPacket(GstPad* /*p_pad*/, GstPadProbeInfo* /*p_info*/, gpointer p_data)
{
    startOf(p_data).mv_audio_came.store(true);
    return GST_PAD_PROBE_REMOVE;
}

// ---- the audio at the multiplexer ----

// The audio at its parser's input before the first key frame has passed (its streaming
// thread): held there (a blocking probe) until the key frame has passed, which releases it.
// A loaded machine may run the video's thread behind the audio's; audio timed after the key
// frame would otherwise reach its parser's end first and be dropped. The stop of the
// pipeline releases it too (the pad flushes).
GstPadProbeReturn holdAudio(GstPad* /*p_pad*/, GstPadProbeInfo* /*p_info*/, gpointer /*p_data*/)
{
    return GST_PAD_PROBE_OK;
}

// Releases the audio held at its parser's input (once).
void releaseAudio(StreamStart& r_start, GstElement* p_pipeline)
{
    const gulong v_hold = r_start.mv_audio_hold.exchange(0);
    GstElement* p_parser = v_hold != 0 ? gst_bin_get_by_name(GST_BIN(p_pipeline), AUDIO_UNITS) : nullptr;
    if (p_parser == nullptr) {
        return;
    }
    GstPad* p_input = gst_element_get_static_pad(p_parser, "sink");
    if (p_input != nullptr) {
        gst_pad_remove_probe(p_input, v_hold);
        gst_object_unref(p_input);
    }
    gst_object_unref(p_parser);
}

// Links the end of the audio branch (p_audio_pad, the parser's source pad) to a new pad of
// the running multiplexer, which from then on writes the audio as a stream of its program.
// False when the multiplexer gives no pad or refuses the link.
bool linkToMultiplexer(GstElement* p_pipeline, GstPad* p_audio_pad)
{
    GstElement* p_mux = gst_bin_get_by_name(GST_BIN(p_pipeline), MULTIPLEXER);
    GstPad* p_mux_pad = p_mux != nullptr ? gst_element_request_pad_simple(p_mux, "sink_%d") : nullptr;
    const bool v_linked = p_mux_pad != nullptr && GST_PAD_LINK_SUCCESSFUL(gst_pad_link(p_audio_pad, p_mux_pad));
    if (p_mux_pad != nullptr && !v_linked) {
        gst_element_release_request_pad(p_mux, p_mux_pad);
    }
    if (p_mux_pad != nullptr) {
        gst_object_unref(p_mux_pad);
    }
    if (p_mux != nullptr) {
        gst_object_unref(p_mux);
    }
    return v_linked;
}

// Links the audio to the multiplexer (a streaming thread); v_time: the running time of its
// first unit that goes to it. A failure is logged, and the audio is dropped from then on.
void joinAudio(StreamStart& r_start, GstElement* p_pipeline, GstClockTime v_time)
{
    GstPad* p_audio_pad = sourcePadOf(p_pipeline, AUDIO_UNITS);
    const bool v_linked = p_audio_pad != nullptr && linkToMultiplexer(p_pipeline, p_audio_pad);
    if (p_audio_pad != nullptr) {
        gst_object_unref(p_audio_pad);
    }
    if (!v_linked) {
        r_start.mv_audio_refused.store(true);
        DUREDEZO_LOG(LOG_LV_ERROR, "[H264Pipeline] The multiplexer has refused the camera's audio; the video is "
                                   "recorded without audio.");
        return;
    }
    r_start.mv_audio_joined.store(true);
    if (r_start.mv_audio_wait_over.load()) {
        DUREDEZO_LOG(LOG_LV_WARNG,
                     "[H264Pipeline] The camera's AAC audio has come late; it is recorded from %lld ms after the "
                     "first key frame on.",
                     static_cast<long long>((v_time - r_start.mv_key_running_time.load()) / GST_MSECOND));
    }
}

// ---- the first key frame at the multiplexer ----

// Counts both streams from the key frame; audio that has come joins with it.
void startAtKeyFrame(StreamStart& r_start, GstPad* p_video_pad, GstBuffer* p_key)
{
    GstClockTime v_key_time = runningTime(p_video_pad, unitTime(p_key));
    GstElement* p_pipeline = pipelineOf(p_video_pad);
    GstPad* p_audio_pad = p_pipeline != nullptr ? sourcePadOf(p_pipeline, AUDIO_UNITS) : nullptr;
    if (GST_CLOCK_TIME_IS_VALID(v_key_time) && v_key_time <= static_cast<GstClockTime>(G_MAXINT64)) {
        // The offsets go out with the segments that the pads send again before their next
        // buffer (the audio's with its first one, when it joins the multiplexer).
        gst_pad_set_offset(p_video_pad, -static_cast<gint64>(v_key_time));
        if (p_audio_pad != nullptr) {
            gst_pad_set_offset(p_audio_pad, -static_cast<gint64>(v_key_time));
        }
    } else {
        v_key_time = 0; // no time to count from: the audio is let through as it comes
    }
    r_start.mv_key_running_time.store(v_key_time);
    // Audio that has come joins before the key frame reaches the multiplexer, which then
    // names both streams in its first program table. The audio's units go on once the key
    // frame has passed (one streaming thread links: the audio's joins only after that).
    if (p_pipeline != nullptr && r_start.mv_audio_awaited.load() && r_start.mv_audio_came.load()) {
        joinAudio(r_start, p_pipeline, v_key_time);
    }
    r_start.mv_key_passed.store(true);
    if (p_pipeline != nullptr) {
        releaseAudio(r_start, p_pipeline);
    }
    if (r_start.mv_setup.mp_first_key) {
        // When the key frame came (the video packets' probe has noted it): its running time
        // may be counted from a first packet that came late (a loaded machine), the wall
        // clock of its arrival, refined by the frames after it, is not.
        r_start.mv_setup.mp_first_key->Note(g_get_real_time()); // only if the probe has noted none
        r_start.mv_setup.mp_first_key->MarkPassed();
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

// The parsed video from its first key frame on (its streaming thread): how far it has come,
// and when; until the audio has joined (or been refused).
GstPadProbeReturn noteVideoTime(GstPad* p_pad, GstPadProbeInfo* p_info, gpointer p_data)
{
    StreamStart& r_start = startOf(p_data);
    if (r_start.mv_audio_joined.load() || r_start.mv_audio_refused.load()) {
        return GST_PAD_PROBE_REMOVE; // only the audio's joining reads it
    }
    GstBuffer* p_buffer = probeBuffer(p_info);
    const GstClockTime v_time = p_buffer != nullptr ? runningTime(p_pad, unitTime(p_buffer)) : GST_CLOCK_TIME_NONE;
    if (GST_CLOCK_TIME_IS_VALID(v_time)) {
        std::lock_guard<std::mutex> v_lock(r_start.mv_video_mutex);
        r_start.mv_video_running_time = v_time;
        r_start.mv_video_left_ns = g_get_monotonic_time() * 1000;
    }
    return GST_PAD_PROBE_OK;
}

// How far the audio's times must move for a unit of running time v_time that leaves its
// parser now to lie at the time of the video that leaves its own parser now (ns; positive:
// later; how far the audio lies behind the video on its way). The video's times count from
// its first packet, which a loaded machine may have read late; a stream that begins later
// counts from its own. 0 before any video has passed.
gint64 audioShiftNs(StreamStart& r_start, GstClockTime v_time)
{
    const gint64 v_now_ns = g_get_monotonic_time() * 1000;
    std::lock_guard<std::mutex> v_lock(r_start.mv_video_mutex);
    if (r_start.mv_video_left_ns < 0) {
        return 0;
    }
    const gint64 v_video_now = static_cast<gint64>(r_start.mv_video_running_time) + (v_now_ns - r_start.mv_video_left_ns);
    return v_video_now - static_cast<gint64>(v_time);
}

// The parsed audio (its streaming thread). The branch ends unlinked until the audio joins
// the multiplexer: the multiplexer would hold every stream while a linked pad of it has no
// data, and the camera's audio may begin late or never. Audio that has come by the first key
// frame joins with it (held at its parser's input until then); audio from before the key
// frame is dropped. Audio that comes later joins with its first unit that does not lie well
// behind the video already on its way (the first packets of a stream that began late come
// timed before the sender's report aligns them: the multiplexer would write them among later
// pictures); the units before it are dropped.
GstPadProbeReturn onAudioUnit(GstPad* p_pad, GstPadProbeInfo* p_info, gpointer p_data)
{
    StreamStart& r_start = startOf(p_data);
    GstBuffer* p_buffer = probeBuffer(p_info);
    if (!r_start.mv_key_passed.load() || p_buffer == nullptr || r_start.mv_audio_refused.load()) {
        return GST_PAD_PROBE_DROP;
    }
    const GstClockTime v_time = runningTime(p_pad, GST_BUFFER_PTS(p_buffer));
    const GstClockTime v_key_time = r_start.mv_key_running_time.load();
    if (!GST_CLOCK_TIME_IS_VALID(v_time) || v_time < v_key_time) {
        return GST_PAD_PROBE_DROP;
    }
    if (r_start.mv_audio_joined.load()) {
        return GST_PAD_PROBE_REMOVE; // later units are later still
    }
    const gint64 v_behind = audioShiftNs(r_start, v_time);
    if (v_behind > STALE_AUDIO_NS) {
        return GST_PAD_PROBE_DROP;
    }
    // Audio that comes after its wait is over began after the video's first packets, whose
    // late reading on a loaded machine its times do not share: it is placed where it came
    // against the video, its first unit at the video's time now. Audio that comes within
    // the wait came with the video's first packets and keeps its times (the video may still
    // be in the burst of its start, whose pace tells nothing of now).
    const gint64 v_shift = r_start.mv_audio_wait_over.load() ? v_behind : 0;
    GstElement* p_pipeline = pipelineOf(p_pad);
    if (p_pipeline != nullptr) {
        gst_pad_set_offset(p_pad, v_shift - static_cast<gint64>(v_key_time));
        joinAudio(r_start, p_pipeline, static_cast<GstClockTime>(static_cast<gint64>(v_time) + v_shift));
        gst_object_unref(p_pipeline);
    }
    return r_start.mv_audio_joined.load() ? GST_PAD_PROBE_REMOVE : GST_PAD_PROBE_DROP;
}

// Holds the audio at its parser's input until the first key frame has passed (holdAudio).
void holdAudioUntilKeyFrame(GstElement* p_pipeline, const StartRef& cr_start)
{
    GstElement* p_parser = gst_bin_get_by_name(GST_BIN(p_pipeline), AUDIO_UNITS);
    GstPad* p_input = p_parser != nullptr ? gst_element_get_static_pad(p_parser, "sink") : nullptr;
    if (p_input != nullptr) {
        const auto v_type = static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER |
                                                         GST_PAD_PROBE_TYPE_BUFFER_LIST);
        cr_start->mv_audio_hold.store(gst_pad_add_probe(p_input, v_type, &holdAudio, nullptr, nullptr));
        gst_object_unref(p_input);
    }
    if (p_parser != nullptr) {
        gst_object_unref(p_parser);
    }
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
    // The audio joins the multiplexer after the video's first key frame: only with a video
    // to wait for.
    const bool v_audio = hasElement(p_pipeline, AUDIO_PACKETS) && hasElement(p_pipeline, AUDIO_UNITS) &&
                         hasElement(p_pipeline, VIDEO_UNITS) && hasElement(p_pipeline, MULTIPLEXER);
    p_start->mv_audio_awaited.store(v_audio);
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
        holdAudioUntilKeyFrame(p_pipeline, p_start);
        addProbe(p_pipeline, VIDEO_UNITS, v_buffers, &noteVideoTime, p_start);
        addProbe(p_pipeline, AUDIO_PACKETS, v_buffers, &onAudioPacket, p_start);
        addProbe(p_pipeline, AUDIO_UNITS, v_buffers, &onAudioUnit, p_start);
    }
}

} // namespace DURedEzo_RazirOvEVud
