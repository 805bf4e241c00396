// RecorderTestSupport.h
// What the recorder tests share: the registered "Movie" directory in a temporary tree with
// the host and file sender stand-ins (support/RecorderFakes.h), a derived recorder that
// reaches the protected steps, and small file helpers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gst/gst.h>

#include "DURedEzo_H264Movie.h"
#include "support/RecorderFakes.h"
#include "support/TestCerts.h"
#include "support/Wait.h"

namespace rectest {

using namespace DURedEzo_RazirOvEVud;
using testsupport::FakeHost;
using testsupport::FakeUploader;

// A recorder whose protected steps the tests call.
class MovieProbe : public H264Movie
{
public:
    using H264Movie::H264Movie;
    using H264Movie::getCamaraUrl;
    using H264Movie::getGStreamerCommand;
    using H264Movie::prepareWorkDir;
    void SetConfig(const MovieEncValues& cr_config) { mv_video_enc_config = cr_config; }
    const MovieSettingToSend& RunRecord() const { return *mp_movie_setting_to_send; }
    // The running pipeline (borrowed; null when none). The starting thread only.
    GstElement* Pipeline() const { return mp_gst_pipeline ? mp_gst_pipeline->Get() : nullptr; }
    // What the running pipeline tells the recorder of its start (null before a start).
    std::shared_ptr<H264FirstKeyFrame> StartNotes() const { return mp_first_key_frame; }
};

// A temporary tree with the registered "Movie" directory, a host and a file sender.
struct RecorderFixture {
    RecorderFixture();
    std::string RamPath() const { return mv_tmp.Path() + "/ram"; }
    std::string StoragePath() const { return mv_tmp.Path() + "/storage"; }
    std::string MovieDir() const { return RamPath() + "/vantrel/Movie"; }
    std::string WorkDir() const { return RamPath() + "/result"; }
    std::shared_ptr<DirPathMng> MovieManager() const;

    testsupport::TempDir mv_tmp;
    std::shared_ptr<FakeUploader> mp_uploader;
    std::shared_ptr<FakeHost> mp_host;
};

// 1280 x 720, bitrate limit 2000, GOV length 25.
MovieEncValues FullConfig();
H264RecordSetting RecordSetting(bool v_audio);

using testsupport::WaitUntil;
// The names (not paths) of the regular files of a directory that end in the suffix, sorted.
std::vector<std::string> FilesWithSuffix(const std::string& cr_dir, const std::string& cr_suffix);
// The whole file; empty when it cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::string& cr_path);

// The packets of each kind of stream ("video", "audio") of a media file as ffprobe counts
// them; a stream listed without packets counts 0. Empty when ffprobe reads nothing (it
// gets a bounded time).
std::map<std::string, size_t> ProbePacketCounts(const std::string& cr_path);

// What ffmpeg's decoder makes of the video of a media file: the video packets, the
// pictures decoded from them and every line that it reports at its error level (a picture
// whose reference is missing, a unit without parameter sets). It gets a bounded time.
struct VideoDecodeReport {
    size_t mv_packets = 0;
    size_t mv_frames = 0;
    std::string mv_errors;
};
VideoDecodeReport DecodeVideo(const std::string& cr_path);

// The first and last presentation times (seconds) and the packets of one kind of stream
// ("video", "audio") of a media file as ffprobe reads them.
struct StreamSpan {
    size_t mv_packets = 0;
    double mv_first = 0;
    double mv_last = 0;
};
std::map<std::string, StreamSpan> ProbeSpans(const std::string& cr_path);

// What the first v_units units of a transport-stream file are, in order: "PAT", "PMT",
// "video" (the H.264 stream), "audio" (the AAC stream) or "pid N". The file is read by its
// own packets; a unit is a packet that starts a table section or a PES packet.
std::vector<std::string> SegmentOpening(const std::string& cr_path, size_t v_units);

// The duration (milliseconds) that a segment's side file carries.
uint64_t SideFileDurationMs(const std::string& cr_path);

// What a transport-stream file holds in time, in file order: each picture of its H.264
// stream (a PES packet) with its presentation time (seconds) and the capture time that the
// test camera stamped into it (rtsp_server --stamp-frames: milliseconds since the epoch; -1
// when it carries none), and the presentation time of each frame of its AAC stream (the
// ADTS frames of a PES packet follow its time by their sample counts) with the capture time
// that the camera stamped into the frame (the data stream element at the head of its
// raw_data_block; -1 when it carries none). The file is read as a reader that takes a
// stream once a program table names it (as HLS players do): the program is read from every
// PAT and PMT, so a stream that joins inside the file counts from the PMT that names it on;
// the PES packets of the AAC stream before that PMT are counted apart.
struct TsPicture {
    double mv_pts = 0;
    int64_t mv_stamp_ms = -1;
};
struct TsTimeline {
    std::vector<TsPicture> mv_pictures;
    std::vector<double> mv_audio;
    std::vector<int64_t> mv_audio_stamps_ms; // one for each of mv_audio
    size_t mv_audio_before_table = 0;        // AAC PES packets before the PMT that names their stream
};
TsTimeline ReadTimeline(const std::string& cr_path);

// A transport stream as the recorder's multiplexer writes one, for the tests of its readers:
// a program association table, a program map table (H.264 on PID 0x41, AAC on PID 0x42),
// then one PES packet for each unit, in packets of 188 bytes (continuation packets and
// adaptation-field stuffing as needed). A unit is a picture or an audio frame with its
// presentation time (90 kHz ticks, 33 bits) and a payload of v_bytes bytes.
struct TsUnitSpec {
    bool mv_video = true;
    uint64_t mv_pts = 0;
    size_t mv_bytes = 100;
};
std::vector<uint8_t> MakeTransportStream(const std::vector<TsUnitSpec>& cr_units);

// The first stamped picture of a timeline (the test camera stamps none before it knows its
// latency, so a media's first pictures can carry none); nullptr when no picture is stamped.
const TsPicture* FirstStampedPicture(const TsTimeline& cr_timeline);

// The capture time of a timeline's first picture: the first stamped one's less its distance
// from the first in presentation time; -1 when no picture is stamped.
int64_t FirstCaptureMs(const TsTimeline& cr_timeline);

// Adds a buffer probe to the source pad of a named element of a pipeline, its data a
// reference to cr_owner that goes with the probe. Nothing when there is no such element.
void ProbeSourcePad(GstElement* p_pipeline, const char* cp_name, GstPadProbeCallback p_callback, gpointer p_data,
                    GDestroyNotify p_destroy);
template <typename Owner>
void ProbeSource(GstElement* p_pipeline, const char* cp_name, GstPadProbeCallback p_callback,
                 const std::shared_ptr<Owner>& cr_owner)
{
    ProbeSourcePad(p_pipeline, cp_name, p_callback, new std::shared_ptr<Owner>(cr_owner),
                   [](gpointer p_data) { delete static_cast<std::shared_ptr<Owner>*>(p_data); });
}

// When the recorder's pipeline received what the test camera sent (wall clock, milliseconds
// since the epoch): each stamped picture (rtsp_server --stamp-frames), by its stamp, and the
// first audio packet (probes on the elements "video_caps" and "audio_caps", the camera's
// packets). And where the pipeline's units lie when they leave their parsers ("video_parse",
// "aac_parse") on their way to the multiplexer: the running time (nanoseconds, with the
// recorder's pad offsets, as the multiplexer counts both streams) and the wall clock of each
// stamped picture, and of the first audio unit that the recorder lets pass. Install before
// the camera's packets come. Thread: the probes write, any thread reads.
class PacketArrivals
{
public:
    struct Unit {
        int64_t mv_running_ns = -1;
        int64_t mv_wall_ms = -1;
    };
    static std::shared_ptr<PacketArrivals> Watch(GstElement* p_pipeline);
    /// -1 when no packet of the picture has come.
    int64_t PictureMs(int64_t v_stamp_ms) const;
    /// -1 when no audio has come.
    int64_t FirstAudioMs() const;
    /// The parsed picture of a stamp; false when none has left the parser.
    bool PictureUnit(int64_t v_stamp_ms, Unit& r_unit) const;
    /// The first audio unit that left the parser for the multiplexer; false when none has.
    bool FirstAudioUnit(Unit& r_unit) const;

private:
    static GstPadProbeReturn onVideo(GstPad* p_pad, GstPadProbeInfo* p_info, gpointer p_data);
    static GstPadProbeReturn onAudio(GstPad* p_pad, GstPadProbeInfo* p_info, gpointer p_data);
    static GstPadProbeReturn onVideoUnit(GstPad* p_pad, GstPadProbeInfo* p_info, gpointer p_data);
    static GstPadProbeReturn onAudioUnit(GstPad* p_pad, GstPadProbeInfo* p_info, gpointer p_data);

    mutable std::mutex mv_mutex;                 // guards mv_pictures, mv_units, mv_first_audio_unit
    std::map<int64_t, int64_t> mv_pictures;      // stamp -> first arrival
    std::map<int64_t, Unit> mv_units;            // stamp -> parsed picture
    Unit mv_first_audio_unit;
    std::atomic<int64_t> mv_first_audio_ms{-1};
};

// The running time (ns) of a buffer's presentation time in the current segment of a source
// pad, moved by the pad's offset: as the linked element counts it. -1 when there is none.
int64_t RunningNsAtPeer(GstPad* p_pad, GstBuffer* p_buffer);

// The capture time (ms since the epoch) that the test camera stamped into the bytes of a
// picture (rtsp_server --stamp-frames); -1 when they carry none.
int64_t CaptureStamp(const uint8_t* cp_bytes, size_t v_length);

// Milliseconds since the epoch that a data file name "YYYYMMDD_hhmmss_mmm..." names (local
// time).
int64_t DataFileNameMs(const std::string& cr_name);

// The NAL unit types (nal_unit_type, 0-31) of the H.264 stream of a transport-stream file,
// in order. The file is read by its own packets here: PAT, PMT, then the PES packets of
// the stream of type 0x1b. Empty when there is none.
std::vector<int> VideoNalTypes(const std::string& cr_path);

} // namespace rectest
