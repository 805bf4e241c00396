// DURedEzo_H264StreamStartAudio.cpp
// The camera's audio on its way into the multiplexer at the start of a recording: held until
// the first key frame, linked with it (or when it comes after its wait), taken away again
// when it has not come within the wait, and, when it joined after the multiplexer began to
// write, let in behind the program table that names it.
#include "DURedEzo_H264StreamStartState.h"

#include "DURedEzo_H264StreamFormat.h"
#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {
namespace StartWatch {

using namespace GstPads;

namespace {

// Links the end of the audio branch (p_audio_pad, the parser's source pad) to a new pad of
// the multiplexer, which from then on writes the audio as a stream of its program and waits
// for it. False when the multiplexer gives no pad or refuses the link.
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

// What the multiplexer writes (its output thread), while audio that joined after it began to
// write waits for a program table that names it: the multiplexer writes a new stream's table
// only with a packet of the video, so audio written before that table, which it would write
// first when it is older than the video waiting beside it, is lost to every reader that takes
// a stream once a table names it.
GstPadProbeReturn onMultiplexerOutput(GstPad* /*p_pad*/, GstPadProbeInfo* p_info, gpointer p_data)
{
    StreamStart& r_start = startOf(p_data);
    bool v_named = false;
    auto read = [&r_start, &v_named](GstBuffer* p_buffer) {
        GstMapInfo v_map;
        if (!v_named && gst_buffer_map(p_buffer, &v_map, GST_MAP_READ)) {
            v_named = TsProgramNamesAac(v_map.data, v_map.size, r_start.mv_pmt_pid);
            gst_buffer_unmap(p_buffer, &v_map);
        }
    };
    if (GST_PAD_PROBE_INFO_TYPE(p_info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* p_list = GST_PAD_PROBE_INFO_BUFFER_LIST(p_info);
        for (guint v_i = 0; p_list != nullptr && v_i < gst_buffer_list_length(p_list); ++v_i) {
            read(gst_buffer_list_get(p_list, v_i));
        }
    } else if (GST_PAD_PROBE_INFO_BUFFER(p_info) != nullptr) {
        read(GST_PAD_PROBE_INFO_BUFFER(p_info));
    }
    if (!v_named) {
        return GST_PAD_PROBE_OK;
    }
    {
        std::lock_guard<std::mutex> v_lock(r_start.mv_audio_mutex);
        r_start.mv_audio.mv_named = true;
    }
    r_start.mv_audio_cv.notify_all();
    return GST_PAD_PROBE_REMOVE;
}

void watchProgramTables(const StartRef& cr_start)
{
    const auto v_type = static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST);
    AddProbe(cr_start->mp_pipeline, MULTIPLEXER, "src", v_type, &onMultiplexerOutput, newRef(cr_start), &deleteRef);
}

} // namespace

// Links announced audio that is not linked to the multiplexer (the first key frame's
// thread, or the audio's own when it comes after its wait); nothing when it is linked or
// being linked. A failure is logged, and the audio is dropped from then on.
void joinAudio(const StartRef& cr_start)
{
    StreamStart& r_start = *cr_start;
    const bool v_late = r_start.mv_key_passed.load();
    {
        std::lock_guard<std::mutex> v_lock(r_start.mv_audio_mutex);
        if (r_start.mv_audio.mv_stage != AudioState::Stage::Awaited) {
            return;
        }
        r_start.mv_audio.mv_stage = AudioState::Stage::Joining;
        r_start.mv_audio.mv_joined_late = r_start.mv_audio.mv_joined_late || v_late;
    }
    if (v_late) {
        watchProgramTables(cr_start);
    }
    GstPad* p_audio_pad = PadOf(r_start.mp_pipeline, AUDIO_UNITS);
    const bool v_linked = p_audio_pad != nullptr && linkToMultiplexer(r_start.mp_pipeline, p_audio_pad);
    if (p_audio_pad != nullptr) {
        gst_object_unref(p_audio_pad);
    }
    {
        std::lock_guard<std::mutex> v_lock(r_start.mv_audio_mutex);
        r_start.mv_audio.mv_stage = v_linked ? AudioState::Stage::Joined : AudioState::Stage::Refused;
    }
    if (!v_linked) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[H264Pipeline] The multiplexer has refused the camera's audio; the video is "
                                   "recorded without audio.");
    }
}

namespace {

// An idle probe of the audio's end (no unit on its way through it): the audio that has not
// come is taken from the multiplexer, which goes on with the video alone. Audio that went
// to the multiplexer meanwhile stays.
GstPadProbeReturn unlinkAudio(GstPad* p_audio_pad, GstPadProbeInfo* /*p_info*/, gpointer p_data)
{
    StreamStart& r_start = startOf(p_data);
    std::lock_guard<std::mutex> v_lock(r_start.mv_audio_mutex);
    GstPad* p_mux_pad = gst_pad_get_peer(p_audio_pad);
    GstElement* p_mux = p_mux_pad != nullptr ? gst_pad_get_parent_element(p_mux_pad) : nullptr;
    if (p_mux != nullptr && !r_start.mv_audio.mv_flowing && r_start.mv_audio.mv_stage == AudioState::Stage::Joined) {
        gst_pad_unlink(p_audio_pad, p_mux_pad);
        gst_element_release_request_pad(p_mux, p_mux_pad);
        r_start.mv_audio.mv_stage = AudioState::Stage::Awaited;
    }
    if (p_mux != nullptr) {
        gst_object_unref(p_mux);
    }
    if (p_mux_pad != nullptr) {
        gst_object_unref(p_mux_pad);
    }
    return GST_PAD_PROBE_REMOVE;
}

} // namespace

// The wait for the camera's announced audio after the first key frame is over: the
// multiplexer, which waits for every stream it has, goes on without the audio that has not
// reached it, with one line when none has come at all (audio that comes later joins).
void endAudioWait(const StartRef& cr_start, int64_t v_now_ms)
{
    StreamStart& r_start = *cr_start;
    const int64_t v_first_key = r_start.mv_first_key_ms.load();
    if (v_first_key == NONE_YET || v_now_ms - v_first_key < r_start.mv_setup.mv_audio_wait_ms) {
        return;
    }
    bool v_came = false;
    {
        std::lock_guard<std::mutex> v_lock(r_start.mv_audio_mutex);
        AudioState& r_audio = r_start.mv_audio;
        if (r_audio.mv_wait_over || r_audio.mv_flowing || r_audio.mv_stage == AudioState::Stage::None ||
            r_audio.mv_stage == AudioState::Stage::Refused) {
            return;
        }
        r_audio.mv_wait_over = true;
        v_came = r_audio.mv_came;
    }
    // Audio that has come is on its way (its first packet may wait for the reports).
    GstPad* p_audio_pad = v_came ? nullptr : PadOf(r_start.mp_pipeline, AUDIO_UNITS);
    if (p_audio_pad != nullptr) {
        gst_pad_add_probe(p_audio_pad, GST_PAD_PROBE_TYPE_IDLE, &unlinkAudio, newRef(cr_start), &deleteRef);
        gst_object_unref(p_audio_pad);
    }
    if (!v_came) {
        DUREDEZO_LOG(LOG_LV_WARNG,
                     "[H264Pipeline] The camera's stream announces AAC audio, but none has come within %lld ms of "
                     "the first key frame; the video is recorded without audio.",
                     static_cast<long long>(r_start.mv_setup.mv_audio_wait_ms));
    }
}

// Releases the audio held at its parser's input (once).
void releaseAudio(StreamStart& r_start)
{
    const gulong v_hold = r_start.mv_audio_hold.exchange(0);
    GstPad* p_input = v_hold != 0 ? PadOf(r_start.mp_pipeline, AUDIO_UNITS, "sink") : nullptr;
    if (p_input != nullptr) {
        gst_pad_remove_probe(p_input, v_hold);
        gst_object_unref(p_input);
    }
}

namespace {

// The audio at its parser's input before the first key frame has passed (its streaming
// thread): held there (a blocking probe) until the key frame has passed, which releases it.
// A loaded machine may run the video's thread behind the audio's; audio timed after the key
// frame would otherwise reach its parser's end first and be dropped. The stop of the
// pipeline releases it too (the pad flushes).
GstPadProbeReturn holdAudio(GstPad* /*p_pad*/, GstPadProbeInfo* /*p_info*/, gpointer /*p_data*/)
{
    return GST_PAD_PROBE_OK;
}

// Audio that joined the multiplexer after it began to write, older than the video waiting
// there (its first packets held in the source, or for the sender reports): the multiplexer
// names a stream in its program table only once a unit of it has come, writes that table only
// with a picture, writes the oldest unit first and waits for a unit of every stream it has.
// All that older audio would go ahead of the table that names it. So after the audio's first
// unit, a gap of the audio until a little after that video lets the next pictures, and with
// the first of them the table, go first; the audio's next unit (p_unit) waits for that table.
// False when the audio is not older than that video (it follows the table by itself).
bool letVideoAhead(StreamStart& r_start, GstPad* p_audio_pad, GstBuffer* p_unit, GstClockTime v_unit_running)
{
    const GstClockTime v_video = r_start.mv_video_running.load();
    GstPad* p_peer = gst_pad_get_peer(p_audio_pad);
    const bool v_caps = p_peer != nullptr && gst_pad_has_current_caps(p_peer);
    if (p_peer != nullptr) {
        gst_object_unref(p_peer);
    }
    if (!v_caps || !GST_CLOCK_TIME_IS_VALID(v_video) || v_video <= v_unit_running || !GST_BUFFER_PTS_IS_VALID(p_unit)) {
        return false;
    }
    const GstClockTime v_gap_end =
        GST_BUFFER_PTS(p_unit) + (v_video - v_unit_running) + Limits::H264_AUDIO_TABLE_GAP_MS * GST_MSECOND;
    return gst_pad_push_event(p_audio_pad, gst_event_new_gap(v_gap_end, 0));
}

} // namespace

// The parsed video on its way to the multiplexer: the running time of the last unit.
GstPadProbeReturn onVideoFlow(GstPad* p_pad, GstPadProbeInfo* p_info, gpointer p_data)
{
    GstBuffer* p_buffer = GST_PAD_PROBE_INFO_BUFFER(p_info);
    const GstClockTime v_time = p_buffer != nullptr ? RunningTime(p_pad, UnitTime(p_buffer)) : GST_CLOCK_TIME_NONE;
    if (GST_CLOCK_TIME_IS_VALID(v_time)) {
        startOf(p_data).mv_video_running.store(v_time);
    }
    return GST_PAD_PROBE_OK;
}

// The parsed audio (its streaming thread). Audio from before the first key frame is
// dropped. Audio whose wait was over joins the multiplexer with its first unit. Audio
// recorded from a tenth of a second after the key frame on or later gets one line that says
// from when (level 3 when its wait was over, level 4 before).
GstPadProbeReturn onAudioUnit(GstPad* p_pad, GstPadProbeInfo* p_info, gpointer p_data)
{
    StreamStart& r_start = startOf(p_data);
    if (r_start.mv_stopping.load()) {
        return GST_PAD_PROBE_DROP; // the pipeline is being torn down: nothing more goes in
    }
    GstBuffer* p_buffer = GST_PAD_PROBE_INFO_BUFFER(p_info);
    const GstClockTime v_key = r_start.mv_key_running_time.load();
    const GstClockTime v_time = p_buffer != nullptr ? RunningTime(p_pad, GST_BUFFER_PTS(p_buffer)) : GST_CLOCK_TIME_NONE;
    if (!r_start.mv_key_passed.load() || !GST_CLOCK_TIME_IS_VALID(v_time) || v_time < v_key) {
        return GST_PAD_PROBE_DROP;
    }
    joinAudio(refOf(p_data)); // audio whose wait was over, and that came after it
    bool v_wait_over = false;
    bool v_late = false;
    {
        std::unique_lock<std::mutex> v_lock(r_start.mv_audio_mutex);
        AudioState& r_audio = r_start.mv_audio;
        if (r_audio.mv_stage != AudioState::Stage::Joined) {
            return GST_PAD_PROBE_DROP;
        }
        if (r_audio.mv_flowing) {
            // The second unit of audio that joined late: a table that names the audio comes
            // before it (letVideoAhead).
            v_lock.unlock();
            const bool v_gap = letVideoAhead(r_start, p_pad, p_buffer, v_time);
            v_lock.lock();
            if (v_gap) {
                waitUnlessStopping(r_start, v_lock, r_start.mv_audio_cv,
                                   std::chrono::steady_clock::now() +
                                       std::chrono::milliseconds(Limits::H264_AUDIO_TABLE_WAIT_MS),
                                   [&r_audio]() { return r_audio.mv_named; });
            }
            return r_start.mv_stopping.load() ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_REMOVE;
        }
        r_audio.mv_flowing = true;
        v_wait_over = r_audio.mv_wait_over;
        v_late = r_audio.mv_joined_late;
    }
    if (v_time - v_key >= static_cast<GstClockTime>(Limits::H264_AUDIO_LATE_MS * GST_MSECOND)) {
        DUREDEZO_LOG(v_wait_over ? LOG_LV_WARNG : LOG_LV_INFO,
                     "[H264Pipeline] The camera's AAC audio has come late; it is recorded from %lld ms after the "
                     "first key frame on.",
                     static_cast<long long>((v_time - v_key) / GST_MSECOND));
    }
    // Audio that joined late: its first unit makes the multiplexer name it; the next one waits
    // for that. Otherwise later units are later still.
    return v_late ? GST_PAD_PROBE_OK : GST_PAD_PROBE_REMOVE;
}

// Holds the audio at its parser's input until the first key frame has passed (holdAudio).
void holdAudioUntilKeyFrame(StreamStart& r_start)
{
    GstPad* p_input = PadOf(r_start.mp_pipeline, AUDIO_UNITS, "sink");
    if (p_input != nullptr) {
        const auto v_type = static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER);
        r_start.mv_audio_hold.store(gst_pad_add_probe(p_input, v_type, &holdAudio, nullptr, nullptr));
        gst_object_unref(p_input);
    }
}

} // namespace StartWatch
} // namespace DURedEzo_RazirOvEVud
