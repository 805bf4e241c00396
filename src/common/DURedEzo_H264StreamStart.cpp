// DURedEzo_H264StreamStart.cpp
#include "DURedEzo_H264StreamStart.h"

#include <cstring>
#include <memory>
#include <mutex>

#include <gst/rtp/gstrtpbuffer.h>

#include "DURedEzo_H264FrameTimes.h"
#include "DURedEzo_H264StreamTimes.h"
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
constexpr guint H264_RTP_CLOCK_RATE = 90000; // when the caps name none
// The source's lip sync moves a stream by at most its "max-ts-offset" (3 s by default): a
// larger difference between the source's time and the camera's clock is a camera whose
// clock began anew.
constexpr int64_t CLOCK_JUMP_LIMIT_NS = 3 * GST_SECOND;
// A stream's lateness is judged by the packets of its first seconds, once they span half a
// second.
constexpr int64_t ARRIVAL_WINDOW_NS = 2 * GST_SECOND;
constexpr int64_t ARRIVAL_SEEN_NS = GST_SECOND / 2;
// Two streams whose first packets came this close were read late together, if late.
constexpr int64_t ARRIVAL_TOGETHER_NS = GST_SECOND / 4;
// Audio that began apart from the video and is not read in pace is placed (and recorded) once
// its packets span this.
constexpr int64_t ARRIVAL_SETTLE_NS = GST_SECOND / 4;

// The camera's audio, in one place.
struct AudioState {
    enum class Stage {
        None,    // no audio branch, or the session description names no AAC
        Awaited, // announced, nothing has come yet
        Came,    // its first packet has come
        Joined,  // linked to the multiplexer
        Refused, // the multiplexer refused it: dropped from then on
    };
    Stage mv_stage = Stage::None;
    bool mv_wait_over = false;      // its wait after the first key frame ended without it (the line was written)
    bool mv_came_before_key = false; // it had come when the first key frame passed
    bool mv_by_reports = false;     // placed by the sender reports
    // The audio by the camera's clock: the source's own lip sync moves it as it moves the
    // video, and nothing that the source does moves it here.
    std::unique_ptr<CameraClockTimeline> mp_clock;
};

// When the packets of the camera's two streams came, and how the source timed them
// (StreamArrival): written by the source's input threads and its output threads.
struct Arrivals {
    std::mutex mv_mutex; // guards the two below
    std::unique_ptr<StreamArrival> mp_video;
    std::unique_ptr<StreamArrival> mp_audio;

    // The stream of a media ("video", "audio"), made with its clock rate when first named;
    // null for any other media. Under mv_mutex.
    StreamArrival* of(const std::string& cr_media, guint v_clock_rate)
    {
        std::unique_ptr<StreamArrival>* p_stream = cr_media == "video"   ? &mp_video
                                                   : cr_media == "audio" ? &mp_audio
                                                                         : nullptr;
        if (p_stream != nullptr && !*p_stream) {
            p_stream->reset(new StreamArrival(v_clock_rate, ARRIVAL_WINDOW_NS));
        }
        return p_stream != nullptr ? p_stream->get() : nullptr;
    }
    // How much later than the video's the audio's times lie against when each came (ns), as
    // far as the packets that have come tell.
    AudioAgainstVideo audioAgainstVideo()
    {
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        return AudioAgainstVideoNs(mp_video.get(), mp_audio.get(), ARRIVAL_SEEN_NS, ARRIVAL_TOGETHER_NS,
                                   ARRIVAL_SETTLE_NS);
    }
};

// What the probes and the signal handlers of one pipeline share; each holds a reference.
struct StreamStart {
    explicit StreamStart(const H264StreamStartSetup& cr_setup) : mv_setup(cr_setup) {}

    const H264StreamStartSetup mv_setup;
    // The camera's video packets (one streaming thread; a reconnecting source may change
    // it, so they are taken under a lock that is never contended).
    std::mutex mv_video_mutex; // guards the two below
    std::unique_ptr<H264FrameTimes> mp_frames;
    std::unique_ptr<CameraClockTimeline> mp_video_clock;
    Arrivals mv_arrivals;
    // The camera's sender reports of both streams (the source's RTCP thread).
    std::mutex mv_reports_mutex; // guards mv_reports
    SenderReportClock mv_reports;
    // The key frame that begins the recording (its RTP time), once it has reached the
    // multiplexer: the video packets' probe tells the recorder when it came as its time is
    // refined.
    std::atomic<bool> mv_recording_key_known{false};
    std::atomic<uint32_t> mv_recording_key_rtp{0};
    // Arrival of the camera's first key frame (monotonic ms): the wait for the audio counts
    // from it.
    std::atomic<int64_t> mv_first_key_ms{NONE_YET};
    // The first key frame at the multiplexer: its running time, published by mv_key_passed.
    std::atomic<uint64_t> mv_key_running_time{0};
    std::atomic<bool> mv_key_passed{false};
    // The blocking probe that holds the audio at its parser's input until the first key frame
    // has passed (0: none, or released). Taken once, by the release.
    std::atomic<gulong> mv_audio_hold{0};
    // The camera's audio.
    std::mutex mv_audio_mutex; // guards mv_audio
    AudioState mv_audio;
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

void deleteRefClosure(gpointer p_data, GClosure*)
{
    deleteRef(p_data);
}

// ---- elements and pads ----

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

bool hasElement(GstElement* p_pipeline, const char* cp_name)
{
    GstElement* p_element = gst_bin_get_by_name(GST_BIN(p_pipeline), cp_name);
    if (p_element != nullptr) {
        gst_object_unref(p_element);
    }
    return p_element != nullptr;
}

// The running time now of the element that owns a pad; GST_CLOCK_TIME_NONE without a clock.
GstClockTime runningTimeNow(GstPad* p_pad)
{
    GstElement* p_element = gst_pad_get_parent_element(p_pad);
    const GstClockTime v_now = p_element != nullptr ? gst_element_get_current_running_time(p_element)
                                                    : GST_CLOCK_TIME_NONE;
    if (p_element != nullptr) {
        gst_object_unref(p_element);
    }
    return v_now;
}

// ---- buffers ----

// The buffer a probe sees (the first of a list); null when it carries none.
GstBuffer* probeBuffer(GstPadProbeInfo* p_info)
{
    if ((GST_PAD_PROBE_INFO_TYPE(p_info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) != 0) {
        GstBufferList* p_list = GST_PAD_PROBE_INFO_BUFFER_LIST(p_info);
        return p_list != nullptr && gst_buffer_list_length(p_list) > 0 ? gst_buffer_list_get(p_list, 0) : nullptr;
    }
    return GST_PAD_PROBE_INFO_BUFFER(p_info);
}

// Calls cr_change(buffer) for each buffer a probe carries (one, or each of a list), each
// made writable first (the probe's data is replaced by the writable copy).
template <typename Change>
void changeProbeBuffers(GstPadProbeInfo* p_info, const Change& cr_change)
{
    if ((GST_PAD_PROBE_INFO_TYPE(p_info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) == 0) {
        if (GST_PAD_PROBE_INFO_BUFFER(p_info) != nullptr) {
            GstBuffer* p_buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(p_info));
            GST_PAD_PROBE_INFO_DATA(p_info) = p_buffer;
            cr_change(p_buffer);
        }
        return;
    }
    GstBufferList* p_list = GST_PAD_PROBE_INFO_BUFFER_LIST(p_info);
    if (p_list == nullptr) {
        return;
    }
    p_list = gst_buffer_list_make_writable(p_list);
    GST_PAD_PROBE_INFO_DATA(p_info) = p_list;
    const guint v_count = gst_buffer_list_length(p_list);
    for (guint v_i = 0; v_i < v_count; ++v_i) {
        GstBuffer* p_buffer = gst_buffer_list_get_writable(p_list, v_i);
        cr_change(p_buffer);
    }
}

// The RTP time of a packet and whether it carries a key frame of H.264; false when it is no
// RTP packet.
bool readRtpPacket(GstBuffer* p_buffer, uint32_t& r_time, bool& r_key)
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

// Moves a buffer's times by v_shift_ns (none that would fall before 0).
void shiftTimes(GstBuffer* p_buffer, int64_t v_shift_ns)
{
    auto shifted = [v_shift_ns](GstClockTime v_time) {
        if (!GST_CLOCK_TIME_IS_VALID(v_time)) {
            return v_time;
        }
        const int64_t v_moved = static_cast<int64_t>(v_time) + v_shift_ns;
        return static_cast<GstClockTime>(v_moved > 0 ? v_moved : 0);
    };
    GST_BUFFER_PTS(p_buffer) = shifted(GST_BUFFER_PTS(p_buffer));
    GST_BUFFER_DTS(p_buffer) = shifted(GST_BUFFER_DTS(p_buffer));
}

// The RTP clock rate that the caps of a pad name; v_default when they name none.
guint rtpClockRate(GstPad* p_pad, guint v_default)
{
    GstCaps* p_caps = gst_pad_get_current_caps(p_pad);
    gint v_rate = 0;
    if (p_caps != nullptr && !gst_caps_is_empty(p_caps)) {
        (void)gst_structure_get_int(gst_caps_get_structure(p_caps, 0), "clock-rate", &v_rate);
    }
    if (p_caps != nullptr) {
        gst_caps_unref(p_caps);
    }
    return v_rate > 0 ? static_cast<guint>(v_rate) : v_default;
}

// The "media" of the caps of a pad ("video", "audio"), or empty.
std::string mediaOf(GstPad* p_pad)
{
    GstCaps* p_caps = p_pad != nullptr ? gst_pad_get_current_caps(p_pad) : nullptr;
    const char* cp_media = p_caps != nullptr && !gst_caps_is_empty(p_caps)
                               ? gst_structure_get_string(gst_caps_get_structure(p_caps, 0), "media")
                               : nullptr;
    std::string v_media = cp_media != nullptr ? cp_media : "";
    if (p_caps != nullptr) {
        gst_caps_unref(p_caps);
    }
    return v_media;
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
    if (SdpAnnouncesAac(p_sdp)) {
        return;
    }
    {
        std::lock_guard<std::mutex> v_lock(r_start.mv_audio_mutex);
        if (r_start.mv_audio.mv_stage != AudioState::Stage::Awaited) {
            return;
        }
        r_start.mv_audio.mv_stage = AudioState::Stage::None;
    }
    DUREDEZO_LOG(LOG_LV_WARNG, "[H264Pipeline] The camera's stream has no AAC audio; the video is recorded "
                               "without audio.");
}

// ---- the camera source's own session manager ----

// One input pad of the source's session manager, for its probe.
struct ManagerInput {
    StartRef mp_start;
    StreamArrival* mp_arrival = nullptr; // the stream's, once its caps are known (owned by mp_start)
    int mv_udp = -1;                     // the packets come from a udpsrc (1) or not (0); -1: not yet known
};

// The packets of an input pad of the session manager come from a udpsrc.
bool fromUdp(GstPad* p_pad)
{
    GstPad* p_peer = gst_pad_get_peer(p_pad);
    GstElement* p_sender = p_peer != nullptr ? gst_pad_get_parent_element(p_peer) : nullptr;
    GstElementFactory* p_factory = p_sender != nullptr ? gst_element_get_factory(p_sender) : nullptr;
    const bool v_udp = p_factory != nullptr && std::strcmp(GST_OBJECT_NAME(p_factory), "udpsrc") == 0;
    if (p_sender != nullptr) {
        gst_object_unref(p_sender);
    }
    if (p_peer != nullptr) {
        gst_object_unref(p_peer);
    }
    return v_udp;
}

// The stream of an input pad of the session manager, by its caps (null for another media).
StreamArrival* arrivalOfPad(StreamStart& r_start, GstPad* p_pad)
{
    const std::string v_media = mediaOf(p_pad);
    const guint v_rate = rtpClockRate(p_pad, v_media == "video" ? H264_RTP_CLOCK_RATE : 0);
    if (v_rate == 0) {
        return nullptr;
    }
    std::lock_guard<std::mutex> v_lock(r_start.mv_arrivals.mv_mutex);
    return r_start.mv_arrivals.of(v_media, v_rate);
}

// The camera's packets as they come into the source's session manager (the thread that
// reads them): when each came, for the stream's lateness. Over TCP the source gives the
// first packet of every stream the time of the session's first packet (a stream that begins
// late would lie that much early) and the others none: every one is left untimed, so that
// the jitter buffer times it by when it came, as it times a packet over UDP. Over UDP (the
// packets come from a udpsrc) the times stay.
GstPadProbeReturn onManagerInput(GstPad* p_pad, GstPadProbeInfo* p_info, gpointer p_data)
{
    ManagerInput& r_input = *static_cast<ManagerInput*>(p_data);
    if (r_input.mp_arrival == nullptr) {
        r_input.mp_arrival = arrivalOfPad(*r_input.mp_start, p_pad);
    }
    const GstClockTime v_arrival = runningTimeNow(p_pad);
    if (r_input.mp_arrival != nullptr && GST_CLOCK_TIME_IS_VALID(v_arrival)) {
        GstBuffer* p_buffer = probeBuffer(p_info);
        GstRTPBuffer v_rtp = GST_RTP_BUFFER_INIT;
        if (p_buffer != nullptr && gst_rtp_buffer_map(p_buffer, GST_MAP_READ, &v_rtp)) {
            const uint32_t v_time = gst_rtp_buffer_get_timestamp(&v_rtp);
            gst_rtp_buffer_unmap(&v_rtp);
            std::lock_guard<std::mutex> v_lock(r_input.mp_start->mv_arrivals.mv_mutex);
            r_input.mp_arrival->NoteArrival(static_cast<int64_t>(v_arrival), v_time);
        }
    }
    if (r_input.mv_udp < 0) {
        r_input.mv_udp = fromUdp(p_pad) ? 1 : 0;
    }
    if (r_input.mv_udp == 0) {
        changeProbeBuffers(p_info, [](GstBuffer* p_buffer) {
            GST_BUFFER_PTS(p_buffer) = GST_CLOCK_TIME_NONE;
            GST_BUFFER_DTS(p_buffer) = GST_CLOCK_TIME_NONE;
        });
    }
    return GST_PAD_PROBE_OK;
}

// "pad-added" of the session manager (the source's thread): its input pads of RTP packets.
void onManagerPad(GstElement* /*p_manager*/, GstPad* p_pad, gpointer p_data)
{
    if (GST_PAD_DIRECTION(p_pad) != GST_PAD_SINK || !g_str_has_prefix(GST_PAD_NAME(p_pad), "recv_rtp_sink_")) {
        return;
    }
    ManagerInput* p_input = new ManagerInput();
    p_input->mp_start = *static_cast<StartRef*>(p_data);
    gst_pad_add_probe(p_pad,
                      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      &onManagerInput, p_input, [](gpointer p_probe) { delete static_cast<ManagerInput*>(p_probe); });
}

// "handle-sync" of a jitter buffer of the session manager (the RTCP thread): a sender report
// of the stream, with the RTP time it names counted on and the camera's wall clock at it.
void onSenderReport(GstElement* p_jitter_buffer, GstStructure* p_sync, gpointer p_data)
{
    StreamStart& r_start = startOf(p_data);
    guint64 v_rtp_time = 0;
    guint64 v_ntp_ns = 0;
    guint v_clock_rate = 0;
    if (!gst_structure_get_uint64(p_sync, "sr-ext-rtptime", &v_rtp_time) ||
        !gst_structure_get_uint64(p_sync, "sr-ntpnstime", &v_ntp_ns) ||
        !gst_structure_get_uint(p_sync, "clock-rate", &v_clock_rate) || v_clock_rate == 0) {
        return; // no sender report (a time in the packets' header extension)
    }
    GstPad* p_input = gst_element_get_static_pad(p_jitter_buffer, "sink");
    const std::string v_media = mediaOf(p_input);
    if (p_input != nullptr) {
        gst_object_unref(p_input);
    }
    if (v_media != "video" && v_media != "audio") {
        return;
    }
    std::lock_guard<std::mutex> v_lock(r_start.mv_reports_mutex);
    r_start.mv_reports.Note(v_media == "video" ? SenderReportClock::Stream::Video : SenderReportClock::Stream::Audio,
                            v_ntp_ns, static_cast<uint32_t>(v_rtp_time), v_clock_rate);
}

// "new-jitterbuffer" of the session manager.
void onJitterBuffer(GstElement* /*p_manager*/, GstElement* p_jitter_buffer, guint /*v_session*/, guint /*v_ssrc*/,
                    gpointer p_data)
{
    if (g_signal_lookup("handle-sync", G_OBJECT_TYPE(p_jitter_buffer)) == 0) {
        return;
    }
    g_signal_connect_data(p_jitter_buffer, "handle-sync", G_CALLBACK(&onSenderReport),
                          new StartRef(*static_cast<StartRef*>(p_data)), &deleteRefClosure, GConnectFlags(0));
}

// "new-manager" of the camera source: its RTP session manager, before any stream goes in.
void onSessionManager(GstElement* /*p_source*/, GstElement* p_manager, gpointer p_data)
{
    g_signal_connect_data(p_manager, "pad-added", G_CALLBACK(&onManagerPad),
                          new StartRef(*static_cast<StartRef*>(p_data)), &deleteRefClosure, GConnectFlags(0));
    g_signal_connect_data(p_manager, "new-jitterbuffer", G_CALLBACK(&onJitterBuffer),
                          new StartRef(*static_cast<StartRef*>(p_data)), &deleteRefClosure, GConnectFlags(0));
}

// ---- the camera's packets ----

// The announced audio has not come within the wait after the first key frame: one line says
// so. The video is recorded meanwhile (the audio joins the multiplexer only once it comes).
void endAudioWait(StreamStart& r_start, int64_t v_now_ms)
{
    const int64_t v_first_key = r_start.mv_first_key_ms.load();
    if (v_first_key == NONE_YET || v_now_ms - v_first_key < r_start.mv_setup.mv_audio_wait_ms) {
        return;
    }
    {
        std::lock_guard<std::mutex> v_lock(r_start.mv_audio_mutex);
        AudioState& r_audio = r_start.mv_audio;
        if (r_audio.mv_stage != AudioState::Stage::Awaited || r_audio.mv_wait_over) {
            return;
        }
        r_audio.mv_wait_over = true;
    }
    DUREDEZO_LOG(LOG_LV_WARNG,
                 "[H264Pipeline] The camera's stream announces AAC audio, but none has come within %lld ms of the "
                 "first key frame; the video is recorded without audio.",
                 static_cast<long long>(r_start.mv_setup.mv_audio_wait_ms));
}

// A packet of a stream left the source with the time v_source_ns.
void noteSourceTime(StreamStart& r_start, const char* cp_media, guint v_rate, int64_t v_source_ns, uint32_t v_rtp_time)
{
    std::lock_guard<std::mutex> v_lock(r_start.mv_arrivals.mv_mutex);
    StreamArrival* p_stream = r_start.mv_arrivals.of(cp_media, v_rate);
    if (p_stream != nullptr) {
        p_stream->NoteSourceTime(v_source_ns, v_rtp_time);
    }
}

// The camera's video packets (the source's thread of the video stream): their frames, and
// their times by the camera's clock.
GstPadProbeReturn onVideoPacket(GstPad* p_pad, GstPadProbeInfo* p_info, gpointer p_data)
{
    StreamStart& r_start = startOf(p_data);
    const int64_t v_now_ms = MonotonicMilliSeconds();
    const int64_t v_wall_us = g_get_real_time();
    bool v_key_came = false;
    bool v_key_late = false;
    bool v_recording_key_time = false; // the time of the key frame that begins the recording
    int64_t v_recording_key_us = 0;
    {
        std::lock_guard<std::mutex> v_lock(r_start.mv_video_mutex);
        const guint v_rate = rtpClockRate(p_pad, H264_RTP_CLOCK_RATE);
        if (!r_start.mp_frames) {
            r_start.mp_frames.reset(new H264FrameTimes(v_rate, r_start.mv_setup.mv_key_frame_limit_s));
            r_start.mp_video_clock.reset(new CameraClockTimeline(v_rate, CLOCK_JUMP_LIMIT_NS));
        }
        changeProbeBuffers(p_info, [&](GstBuffer* p_buffer) {
            uint32_t v_time = 0;
            bool v_key = false;
            if (!readRtpPacket(p_buffer, v_time, v_key)) {
                return;
            }
            const H264FrameTimes::Outcome v_outcome = r_start.mp_frames->NotePacket(v_time, v_key, v_wall_us);
            v_key_late = v_key_late || v_outcome.mv_key_late;
            if (v_outcome.mv_key_time && r_start.mv_recording_key_known.load() &&
                v_outcome.mv_key_rtp == r_start.mv_recording_key_rtp.load()) {
                v_recording_key_time = true;
                v_recording_key_us = v_outcome.mv_key_wall_us;
            }
            v_key_came = v_key_came || v_key;
            if (!GST_BUFFER_PTS_IS_VALID(p_buffer)) {
                return;
            }
            const int64_t v_source = static_cast<int64_t>(GST_BUFFER_PTS(p_buffer));
            noteSourceTime(r_start, "video", v_rate, v_source, v_time);
            const int64_t v_camera = r_start.mp_video_clock->Place(v_time, v_source);
            shiftTimes(p_buffer, v_camera - v_source);
        });
    }
    if (v_key_late) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[H264Pipeline] no key frame from the camera for %llu s",
                     static_cast<unsigned long long>(r_start.mv_setup.mv_key_frame_limit_s));
    }
    if (v_recording_key_time && r_start.mv_setup.mp_first_key) {
        r_start.mv_setup.mp_first_key->Note(v_recording_key_us);
    }
    if (v_key_came) {
        int64_t v_none = NONE_YET;
        (void)r_start.mv_first_key_ms.compare_exchange_strong(v_none, v_now_ms);
    }
    endAudioWait(r_start, v_now_ms);
    return GST_PAD_PROBE_OK;
}

// The time of the video that the camera's sender reports give the audio of RTP time
// v_rtp_time (ns): the video captured at the same moment by the camera's clock, at its time
// by the camera's clock (the video's timeline). False before both streams have a trusted
// report and the video a packet.
bool videoTimeByReports(StreamStart& r_start, uint32_t v_rtp_time, int64_t& r_time_ns)
{
    uint32_t v_video_rtp = 0;
    {
        std::lock_guard<std::mutex> v_lock(r_start.mv_reports_mutex);
        if (!r_start.mv_reports.VideoRtpTimeOf(v_rtp_time, v_video_rtp)) {
            return false;
        }
    }
    std::lock_guard<std::mutex> v_lock(r_start.mv_video_mutex);
    return r_start.mp_video_clock && r_start.mp_video_clock->TimeOf(v_video_rtp, r_time_ns);
}

// The camera's audio packets (the source's thread of the audio stream): the audio has come,
// and its times are placed against the video. By the camera's sender reports once both
// streams have one: each packet at the video's time of the same moment by the camera's clock.
// By arrival until then (or without reports): moved by how much later than the video's its
// times lie against when each came. Audio that began apart from the video is not recorded
// until its own packets tell that (once read in pace, or within a quarter second): placed by
// its first packet alone, it would lie as far off as a loaded machine read that packet late.
// It joins the recording when it is placed, with the line that says from when.
GstPadProbeReturn onAudioPacket(GstPad* p_pad, GstPadProbeInfo* p_info, gpointer p_data)
{
    StreamStart& r_start = startOf(p_data);
    const guint v_rate = rtpClockRate(p_pad, 0);
    std::lock_guard<std::mutex> v_lock(r_start.mv_audio_mutex);
    AudioState& r_audio = r_start.mv_audio;
    if (r_audio.mv_stage == AudioState::Stage::None || r_audio.mv_stage == AudioState::Stage::Awaited) {
        r_audio.mv_stage = AudioState::Stage::Came;
        r_audio.mv_came_before_key = !r_start.mv_key_passed.load();
    }
    bool v_unsettled = false; // placed by arrival before its own packets tell: not recorded
    changeProbeBuffers(p_info, [&](GstBuffer* p_buffer) {
        GstRTPBuffer v_rtp = GST_RTP_BUFFER_INIT;
        if (!GST_BUFFER_PTS_IS_VALID(p_buffer) || !gst_rtp_buffer_map(p_buffer, GST_MAP_READ, &v_rtp)) {
            return;
        }
        const uint32_t v_time = gst_rtp_buffer_get_timestamp(&v_rtp);
        gst_rtp_buffer_unmap(&v_rtp);
        const int64_t v_source = static_cast<int64_t>(GST_BUFFER_PTS(p_buffer));
        if (v_rate > 0) {
            noteSourceTime(r_start, "audio", v_rate, v_source, v_time);
        }
        if (!r_audio.mp_clock) {
            r_audio.mp_clock.reset(new CameraClockTimeline(v_rate > 0 ? v_rate : 1, CLOCK_JUMP_LIMIT_NS));
        }
        const int64_t v_camera = r_audio.mp_clock->Place(v_time, v_source);
        int64_t v_placed = 0;
        if (videoTimeByReports(r_start, v_time, v_placed)) {
            if (!r_audio.mv_by_reports) {
                r_audio.mv_by_reports = true;
                DUREDEZO_LOG(LOG_LV_DEBUG, "[H264Pipeline] The camera's sender reports place the audio from now on.");
            }
            shiftTimes(p_buffer, v_placed - v_source);
            return;
        }
        const AudioAgainstVideo v_against = r_start.mv_arrivals.audioAgainstVideo();
        v_unsettled = v_unsettled || (!v_against.mv_settled && v_rate > 0);
        shiftTimes(p_buffer, v_camera - v_source - v_against.mv_ns);
    });
    return v_unsettled ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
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
// Audio that came after the first key frame gets one line that says from when it is
// recorded.
void joinAudio(StreamStart& r_start, GstElement* p_pipeline, GstClockTime v_time)
{
    GstPad* p_audio_pad = sourcePadOf(p_pipeline, AUDIO_UNITS);
    const bool v_linked = p_audio_pad != nullptr && linkToMultiplexer(p_pipeline, p_audio_pad);
    if (p_audio_pad != nullptr) {
        gst_object_unref(p_audio_pad);
    }
    bool v_late = false;
    bool v_wait_over = false;
    {
        std::lock_guard<std::mutex> v_lock(r_start.mv_audio_mutex);
        AudioState& r_audio = r_start.mv_audio;
        r_audio.mv_stage = v_linked ? AudioState::Stage::Joined : AudioState::Stage::Refused;
        v_late = !r_audio.mv_came_before_key;
        v_wait_over = r_audio.mv_wait_over;
    }
    if (!v_linked) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[H264Pipeline] The multiplexer has refused the camera's audio; the video is "
                                   "recorded without audio.");
        return;
    }
    if (v_late) {
        const GstClockTime v_key = r_start.mv_key_running_time.load();
        DUREDEZO_LOG(v_wait_over ? LOG_LV_WARNG : LOG_LV_INFO,
                     "[H264Pipeline] The camera's AAC audio has come late; it is recorded from %lld ms after the "
                     "first key frame on.",
                     static_cast<long long>(v_time > v_key ? (v_time - v_key) / GST_MSECOND : 0));
    }
}

// ---- the first key frame at the multiplexer ----

// The key frame that begins the recording, told by its time on the camera's clock (its
// presentation time): from now on the video packets' probe tells the recorder when it came as
// its time is refined. r_came_us: when it came, as far as known; false when its packets were
// not seen.
bool recordingKeyCame(StreamStart& r_start, GstBuffer* p_key, int64_t& r_came_us)
{
    std::lock_guard<std::mutex> v_lock(r_start.mv_video_mutex);
    uint32_t v_rtp_time = 0;
    if (!GST_BUFFER_PTS_IS_VALID(p_key) || !r_start.mp_video_clock || !r_start.mp_frames ||
        !r_start.mp_video_clock->RtpTimeOf(static_cast<int64_t>(GST_BUFFER_PTS(p_key)), v_rtp_time)) {
        return false;
    }
    r_start.mv_recording_key_rtp.store(v_rtp_time);
    r_start.mv_recording_key_known.store(true);
    return r_start.mp_frames->KeyWallUs(v_rtp_time, r_came_us);
}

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
    bool v_came = false;
    {
        std::lock_guard<std::mutex> v_lock(r_start.mv_audio_mutex);
        v_came = r_start.mv_audio.mv_stage == AudioState::Stage::Came;
    }
    if (p_pipeline != nullptr && v_came) {
        joinAudio(r_start, p_pipeline, v_key_time);
    }
    r_start.mv_key_passed.store(true);
    if (p_pipeline != nullptr) {
        releaseAudio(r_start, p_pipeline);
    }
    if (r_start.mv_setup.mp_first_key) {
        // When the key frame came, by its packets (now, for a key frame whose packets were
        // not seen as such).
        int64_t v_came_us = 0;
        if (!recordingKeyCame(r_start, p_key, v_came_us)) {
            v_came_us = g_get_real_time();
        }
        r_start.mv_setup.mp_first_key->Note(v_came_us);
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

// The parsed audio (its streaming thread). The branch ends unlinked until the audio joins
// the multiplexer: the multiplexer would hold every stream while a linked pad of it has no
// data, and the camera's audio may begin late or never. Audio from before the first key
// frame is dropped; the first unit after it joins (with the key frame itself when the audio
// had come by then).
GstPadProbeReturn onAudioUnit(GstPad* p_pad, GstPadProbeInfo* p_info, gpointer p_data)
{
    StreamStart& r_start = startOf(p_data);
    GstBuffer* p_buffer = probeBuffer(p_info);
    if (!r_start.mv_key_passed.load() || p_buffer == nullptr) {
        return GST_PAD_PROBE_DROP;
    }
    AudioState::Stage v_stage = AudioState::Stage::None;
    {
        std::lock_guard<std::mutex> v_lock(r_start.mv_audio_mutex);
        v_stage = r_start.mv_audio.mv_stage;
    }
    if (v_stage == AudioState::Stage::Refused) {
        return GST_PAD_PROBE_DROP;
    }
    const GstClockTime v_time = runningTime(p_pad, GST_BUFFER_PTS(p_buffer));
    if (!GST_CLOCK_TIME_IS_VALID(v_time) || v_time < r_start.mv_key_running_time.load()) {
        return GST_PAD_PROBE_DROP;
    }
    if (v_stage != AudioState::Stage::Joined) {
        GstElement* p_pipeline = pipelineOf(p_pad);
        if (p_pipeline == nullptr) {
            return GST_PAD_PROBE_DROP;
        }
        joinAudio(r_start, p_pipeline, v_time);
        gst_object_unref(p_pipeline);
        std::lock_guard<std::mutex> v_lock(r_start.mv_audio_mutex);
        if (r_start.mv_audio.mv_stage != AudioState::Stage::Joined) {
            return GST_PAD_PROBE_DROP;
        }
    }
    return GST_PAD_PROBE_REMOVE; // joined: later units are later still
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
    p_start->mv_audio.mv_stage = v_audio ? AudioState::Stage::Awaited : AudioState::Stage::None;
    GstElement* p_source = gst_bin_get_by_name(GST_BIN(p_pipeline), SOURCE);
    if (p_source != nullptr) {
        g_signal_connect_data(p_source, "on-sdp", G_CALLBACK(&onSessionDescription), new StartRef(p_start),
                              &deleteRefClosure, GConnectFlags(0));
        g_signal_connect_data(p_source, "new-manager", G_CALLBACK(&onSessionManager), new StartRef(p_start),
                              &deleteRefClosure, GConnectFlags(0));
        gst_object_unref(p_source);
    }
    const auto v_buffers = static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST);
    addProbe(p_pipeline, VIDEO_PACKETS, v_buffers, &onVideoPacket, p_start);
    addProbe(p_pipeline, VIDEO_UNITS, v_buffers, &onVideoUnit, p_start);
    if (v_audio) {
        holdAudioUntilKeyFrame(p_pipeline, p_start);
        addProbe(p_pipeline, AUDIO_PACKETS, v_buffers, &onAudioPacket, p_start);
        addProbe(p_pipeline, AUDIO_UNITS, v_buffers, &onAudioUnit, p_start);
    }
}

} // namespace DURedEzo_RazirOvEVud
