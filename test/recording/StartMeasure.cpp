// StartMeasure.cpp
#include "StartMeasure.h"

#include <algorithm>
#include <cstdlib>

#include <gst/rtp/gstrtpbuffer.h>

#include "support/RecorderTestSupport.h"

namespace rectest {

namespace {

// The header extension of the test camera's audio stamps (rtsp_server.c).
constexpr guint8 STAMP_EXTENSION_ID = 5;
// Inclusive limit: a picture exactly this far from an audio frame still counts, because
// AudioPlacementMs skips only what lies beyond it.
constexpr int64_t NEAREST_PICTURE_NS = 500000000;

using MeasureRef = std::shared_ptr<StartMeasure>;

// The probe data points at a shared_ptr, not at the measure itself, hence the two dereferences.
StartMeasure& measureOf(gpointer p_data)
{
    return **static_cast<MeasureRef*>(p_data);
}

int64_t wallMs()
{
    return g_get_real_time() / 1000;
}

// The capture stamp of an audio packet; -1 when it carries none.
int64_t audioStamp(GstBuffer* p_buffer)
{
    GstRTPBuffer v_rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(p_buffer, GST_MAP_READ, &v_rtp)) {
        return -1;
    }
    gpointer p_bytes = nullptr;
    guint v_size = 0;
    int64_t v_stamp = -1;
    // An extension of any length other than 8 bytes is treated as no stamp.
    if (gst_rtp_buffer_get_extension_onebyte_header(&v_rtp, STAMP_EXTENSION_ID, 0, &p_bytes, &v_size) &&
        v_size == 8) {
        uint64_t v_value = 0;
        for (guint v_i = 0; v_i < 8; ++v_i) {
            // The first byte is the most significant: bytes ending in 01 02, after six zeros, give
            // 1 * 256 + 2 = 258.
            v_value = (v_value << 8) | static_cast<const guint8*>(p_bytes)[v_i];
        }
        v_stamp = static_cast<int64_t>(v_value);
    }
    // Unmapping comes last because p_bytes points into the mapped packet.
    gst_rtp_buffer_unmap(&v_rtp);
    return v_stamp;
}

} // namespace

// One measure serves all three probes: onAudioPacket files stamps by PTS, onAudioUnit looks them
// up for the parsed frames, and onVideoUnit gathers the pictures that AudioPlacementMs compares
// them with.
std::shared_ptr<StartMeasure> StartMeasure::Watch(GstElement* p_pipeline)
{
    auto p_measure = std::make_shared<StartMeasure>();
    ProbeSource(p_pipeline, "audio_caps", &StartMeasure::onAudioPacket, p_measure);
    ProbeSource(p_pipeline, "video_parse", &StartMeasure::onVideoUnit, p_measure);
    ProbeSource(p_pipeline, "aac_parse", &StartMeasure::onAudioUnit, p_measure);
    return p_measure;
}

GstPadProbeReturn StartMeasure::onAudioPacket(GstPad*, GstPadProbeInfo* p_info, gpointer p_data)
{
    StartMeasure& r_self = measureOf(p_data);
    GstBuffer* p_buffer = GST_PAD_PROBE_INFO_BUFFER(p_info);
    const int64_t v_stamp = p_buffer != nullptr ? audioStamp(p_buffer) : -1;
    std::lock_guard<std::mutex> v_lock(r_self.mv_mutex);
    // Set by the first call even if that packet carries no stamp.
    if (r_self.mv_first_packet_ms < 0) {
        r_self.mv_first_packet_ms = wallMs();
    }
    // A null buffer leaves v_stamp at -1, so the PTS is read only from a real buffer.
    if (v_stamp >= 0 && GST_BUFFER_PTS_IS_VALID(p_buffer)) {
        r_self.mv_audio_stamps[GST_BUFFER_PTS(p_buffer)] = v_stamp;
    }
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn StartMeasure::onVideoUnit(GstPad* p_pad, GstPadProbeInfo* p_info, gpointer p_data)
{
    StartMeasure& r_self = measureOf(p_data);
    GstBuffer* p_buffer = GST_PAD_PROBE_INFO_BUFFER(p_info);
    GstMapInfo v_map;
    if (p_buffer == nullptr || !gst_buffer_map(p_buffer, &v_map, GST_MAP_READ)) {
        return GST_PAD_PROBE_OK;
    }
    const int64_t v_stamp = CaptureStamp(v_map.data, v_map.size);
    gst_buffer_unmap(p_buffer, &v_map);
    const int64_t v_running = RunningNsAtPeer(p_pad, p_buffer);
    if (v_stamp >= 0 && v_running >= 0) {
        std::lock_guard<std::mutex> v_lock(r_self.mv_mutex);
        // A picture at running time 2 s stamped 1000 ms stores 1000000000. Stamps in epoch ms give
        // large negative offsets that still fit 64 bits.
        r_self.mv_video[v_running] = v_running - v_stamp * 1000000;
    }
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn StartMeasure::onAudioUnit(GstPad* p_pad, GstPadProbeInfo* p_info, gpointer p_data)
{
    StartMeasure& r_self = measureOf(p_data);
    GstBuffer* p_buffer = GST_PAD_PROBE_INFO_BUFFER(p_info);
    if (p_buffer == nullptr) {
        return GST_PAD_PROBE_OK;
    }
    const int64_t v_running = RunningNsAtPeer(p_pad, p_buffer);
    std::lock_guard<std::mutex> v_lock(r_self.mv_mutex);
    // Counted before the stamp lookup, so the total can exceed the number of placements.
    ++r_self.mv_audio_frames;
    if (r_self.mv_first_join_ms < 0) {
        r_self.mv_first_join_ms = wallMs();
    }
    // The match needs exactly the packet's PTS; an invalid PTS yields end(), which the tests below
    // treat as no stamp.
    const auto v_stamp = GST_BUFFER_PTS_IS_VALID(p_buffer) ? r_self.mv_audio_stamps.find(GST_BUFFER_PTS(p_buffer))
                                                           : r_self.mv_audio_stamps.end();
    // Takes the first frame whose stamp is found, which may come after the frame that set
    // mv_first_join_ms.
    if (v_stamp != r_self.mv_audio_stamps.end() && r_self.mv_first_join_stamp_ms < 0) {
        r_self.mv_first_join_stamp_ms = v_stamp->second;
    }
    if (v_stamp != r_self.mv_audio_stamps.end() && v_running >= 0) {
        r_self.mv_audio.emplace_back(v_running, v_stamp->second);
        // Drops only older entries, so the map does not keep growing: with keys 10, 20, 30 and a
        // match on 20, only 10 goes. A later frame with the same PTS still finds its stamp.
        r_self.mv_audio_stamps.erase(r_self.mv_audio_stamps.begin(), v_stamp);
    }
    return GST_PAD_PROBE_OK;
}

int64_t StartMeasure::FirstAudioPacketMs() const
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    return mv_first_packet_ms;
}

int64_t StartMeasure::FirstAudioJoinMs() const
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    return mv_first_join_ms;
}

int64_t StartMeasure::FirstAudioJoinStampMs() const
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    return mv_first_join_stamp_ms;
}

size_t StartMeasure::AudioFrames() const
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    return mv_audio_frames;
}

std::vector<int64_t> StartMeasure::AudioPlacementMs() const
{
    // Held for the whole walk, so the probes cannot change mv_video or mv_audio under the
    // iterators.
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    std::vector<int64_t> v_errors;
    for (const auto& cr_audio : mv_audio) {
        const int64_t v_running = cr_audio.first;
        auto v_after = mv_video.lower_bound(v_running);
        auto v_nearest = v_after;
        // Pictures at 40 and 80 ms, audio at 50: lower_bound gives 80, but 10 < 30 picks 40. A tie
        // keeps the later picture.
        if (v_after == mv_video.end() ||
            (v_after != mv_video.begin() && v_running - std::prev(v_after)->first < v_after->first - v_running)) {
            // Here v_after equals begin() only when no picture was recorded; the result is then
            // end(), which the next test must catch before dereferencing.
            v_nearest = v_after == mv_video.begin() ? v_after : std::prev(v_after);
        }
        if (v_nearest == mv_video.end() || std::llabs(v_nearest->first - v_running) > NEAREST_PICTURE_NS) {
            continue;
        }
        // Both streams count by the same running time: the audio's running time less its
        // capture time, against the same of the picture.
        const int64_t v_audio_offset = v_running - cr_audio.second * 1000000;
        // Audio at 2050 ms captured at 1000 has offset 1050; a picture at 2040 captured at 1010
        // has 1030, so the audio lies 20 ms late. Division drops fractions toward zero.
        v_errors.push_back((v_audio_offset - v_nearest->second) / 1000000);
    }
    return v_errors;
}

} // namespace rectest
