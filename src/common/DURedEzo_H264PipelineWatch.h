// DURedEzo_H264PipelineWatch.h
// What the recorder watches and mends in a running pipeline, apart from building and
// stopping it:
// - the bus: errors and warnings are logged with GStreamer's detail text (which names
//   the cause, such as "Unauthorized (401)"), the camera's credentials shown as "***";
// - the camera's streams: each is linked to its branch of the pipeline when its pad comes
//   (one handler of the recorder's own: a description's delayed links would race the
//   source's "no-more-pads" on another thread); a video stream that is not H.264 (an
//   H.265 camera) cannot be recorded and gets a level-2 line that says so;
// - the audio times: an RTP packet that carries several AAC frames gives the time of its
//   first frame only (when the session description names no constant frame duration, as
//   with servers that relay an ffmpeg stream). The multiplexer never takes a frame without
//   a time while the video has frames, so the audio would stop at the first such frame and
//   every later segment would have an empty audio track. Each frame without a time gets
//   the end of the frame before it; frames before the first timed one are dropped.
//
// Each watch is installed on a pipeline and owned by the GStreamer object it hangs on
// (the bus, the source element, the parser's pad): it lives as long as the pipeline,
// also when a stop leaves the pipeline to a helper thread.
#pragma once

#include <mutex>
#include <string>

#include <gst/gst.h>

namespace DURedEzo_RazirOvEVud {

// The bus watch of one pipeline. Thread: the handler runs on whichever thread posts a
// message; SetSecrets on any thread.
class H264BusWatch
{
public:
    /// Installs the bus handler on the pipeline (transfer none). The returned watch is
    /// owned by the bus and valid as long as the pipeline lives.
    static H264BusWatch* Install(GstElement* p_pipeline);

    /// Texts that no line of this pipeline shows: the password and the user part of a
    /// stream address are replaced by "***".
    void SetSecrets(const std::string& cr_password);

private:
    H264BusWatch() = default;
    static GstBusSyncReply onMessage(GstBus* p_bus, GstMessage* p_message, gpointer p_data);
    void logMessage(GstMessage* p_message);
    std::string mask(const char* cp_text);

    std::mutex mv_mutex;     // guards mv_password
    std::string mv_password; // guarded by mv_mutex
};

/// Links the pads of the element named "cam_src" (when there is one) as they come, in
/// this handler alone: the first H.264 video stream to the element named "video_caps", the
/// first AAC audio stream to "audio_caps" (when there is one); any other stream stays
/// unlinked, and a video stream whose encoding is not H.264 gets a level-2 line.
void LinkCameraStreams(GstElement* p_pipeline);

/// Gives every buffer leaving the element named "aac_parse" (when there is one) a time:
/// the end of the buffer before it when it has none; a buffer before the first timed one
/// is dropped.
void FillAudioTimes(GstElement* p_pipeline);

/// The text with each occurrence of cr_password (when not empty) and the user part of
/// every address ("scheme://user:password@host") shown as "***", and line breaks as blanks.
std::string MaskPipelineText(const std::string& cr_text, const std::string& cr_password);

} // namespace DURedEzo_RazirOvEVud
