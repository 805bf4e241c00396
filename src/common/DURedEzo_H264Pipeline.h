// DURedEzo_H264Pipeline.h
// The recording pipeline: the camera's RTSP stream (H.264 and, optionally, AAC) is
// depacketised, multiplexed into MPEG-TS and cut into one-second HLS segments, never
// transcoded.
//
// The launch description is fixed text: nothing from outside (the camera's address, the
// credentials, the directories of the settings) is ever spliced into it. Those values are
// set afterwards as properties of the named elements "cam_src" (rtspsrc) and "hls_sink"
// (hlssink), so no character of theirs can change what the pipeline is.
//
// The pipeline's bus is read by a synchronous handler on the posting thread: errors,
// warnings (with GStreamer's detail, credentials masked) and end of stream are logged,
// every message is dropped (nothing piles up). The camera's streams and the audio times
// are watched as DURedEzo_H264PipelineWatch.h describes, the start of the recording (the
// announced audio, the first key frame) as DURedEzo_H264StreamStart.h does.
//
// Ownership: an H264Pipeline owns its GstElement. Thread: one user at a time (the thread
// that starts and stops the recording).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <gst/gst.h>

#include "DURedEzo_H264PipelineStopper.h"
#include "DURedEzo_H264StreamStart.h"

namespace DURedEzo_RazirOvEVud {

class H264BusWatch;

// The values that the fixed description leaves open.
struct H264PipelineConfig {
    std::string mv_playlist_location; // hlssink playlist-location
    std::string mv_segment_location;  // hlssink location: a printf pattern with one "%05d"
    std::string mv_user;              // rtspsrc user-id
    std::string mv_password;          // rtspsrc user-pw (secret: never logged)
    std::string mv_location;          // rtspsrc location
    // hlssink playlist-length and max-files: the finished segments listed and kept, as many
    // as a burst after a stall may finish before the playlist cycle's next pass.
    unsigned mv_segments_kept = 5;
};

class H264Pipeline
{
public:
    /// The fixed description: one video branch, or a second one for AAC audio.
    static const char* Description(bool v_audio);

    /// Makes GStreamer ready once per process: GST_PLUGIN_PATH = cr_plugin_dir (set before
    /// the first initialisation only, so no later start changes the environment while
    /// other threads run), then gst_init. Thread: any.
    static void InitGStreamer(const std::string& cr_plugin_dir);

    /// Builds a pipeline from a description. Returns null when GStreamer refuses any part of
    /// it; a pipeline that it built partly is released then. r_error receives GStreamer's
    /// message. Installs the bus handler and the watches of the camera streams, the audio
    /// times and the start (as cr_setup says).
    static std::unique_ptr<H264Pipeline> Parse(const char* cp_description, std::string& r_error,
                                               const H264StreamStartSetup& cr_setup = H264StreamStartSetup());

    ~H264Pipeline();
    H264Pipeline(const H264Pipeline&) = delete;
    H264Pipeline& operator=(const H264Pipeline&) = delete;

    /// Sets the open values on "cam_src" and "hls_sink". Throws H264MovieException when an
    /// element is missing.
    void Configure(const H264PipelineConfig& cr_config);
    /// Sets the PLAYING state; false when GStreamer reports a failure at once.
    bool Play();
    /// Sets the NULL state and releases the pipeline. Waits at most v_wait_limit_ms for the
    /// NULL state; when it takes longer, logs a level-2 line and returns, and the pipeline
    /// is released by the helper thread as soon as its state change returns (the helpers
    /// are capped: DURedEzo_H264PipelineStopper.h). Returns true when the NULL state was
    /// reached within the limit. Later calls do nothing.
    /// When the teardown has to wait for a helper, the pipeline's output is closed first:
    /// its sinks take no further data, finish their files and stop, so that the pipeline,
    /// still running until its teardown, writes no further file.
    /// r_stopper: the helpers that tear the pipeline down (borrowed for this call).
    bool Stop(int64_t v_wait_limit_ms, H264PipelineStopper& r_stopper = H264PipelineStopper::Shared());

    /// The pipeline (borrowed; null after Stop).
    GstElement* Get() const { return mp_pipeline; }

private:
    H264Pipeline(GstElement* p_pipeline, H264BusWatch* p_bus_watch) : mp_pipeline(p_pipeline), mp_bus_watch(p_bus_watch)
    {
    }

    GstElement* mp_pipeline;     // owned (one reference); null after Stop
    H264BusWatch* mp_bus_watch;  // borrowed: owned by the pipeline's bus; null after Stop
};

} // namespace DURedEzo_RazirOvEVud
