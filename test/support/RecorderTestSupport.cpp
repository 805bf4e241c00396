// RecorderTestSupport.cpp
#include "RecorderTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>

#include "support/FileText.h"

namespace rectest {

// Sets up the recorder's fakes and directories, and measures recordings in three ways: with
// ffprobe read through a pipe, with a small transport-stream parser, and with GStreamer pad probes
// that note when stamped units pass. The parser's centre is forEachTsPayload, which learns the
// program from PAT and PMT while it walks the packets and hands the payloads to a visitor;
// ReadTimeline, VideoNalTypes and SegmentOpening are such visitors. Capture stamps link file and
// pipeline: a picture's stamp is the key under which PacketArrivals keeps its times.
// MakeTransportStream works the other way and writes a stream of this layout.
RecorderFixture::RecorderFixture()
{
    mp_uploader = std::make_shared<FakeUploader>(StoragePath() + "/backup");
    mp_host = std::make_shared<FakeHost>();
    mp_host->mv_ram_path = RamPath();
    mp_host->mp_uploader = mp_uploader;
    RegisterDirPathMngs(DirPath(StoragePath().c_str()), DirPath(RamPath().c_str()));
    std::filesystem::create_directories(MovieDir());
}

std::shared_ptr<DirPathMng> RecorderFixture::MovieManager() const
{
    // The returned pointer is copied before v_lock is released, because a return value is built
    // before the locals are destroyed.
    MutexLocker v_lock(DirPathMngMapMutex);
    return DirPathMngMap[DirPathMngKeyMovie];
}

MovieEncValues FullConfig()
{
    MovieEncValues v_config;
    v_config.mv_Resolution = MovieEncValues::Resolution{1280, 720};
    v_config.mv_RateControl = MovieEncValues::RateControl{2000};
    v_config.mv_H264 = MovieEncValues::H264{25};
    return v_config;
}

H264RecordSetting RecordSetting(bool v_audio)
{
    H264RecordSetting v_setting;
    v_setting.mv_config = FullConfig();
    v_setting.mv_has_audio = v_audio;
    return v_setting;
}

// A directory that cannot be opened gives an empty list through v_error instead of an exception.
// Names are sorted because directory order is unspecified.
std::vector<std::string> FilesWithSuffix(const std::string& cr_dir, const std::string& cr_suffix)
{
    std::vector<std::string> v_names;
    std::error_code v_error;
    for (const auto& cr_entry : std::filesystem::directory_iterator(cr_dir, v_error)) {
        const std::string v_name = cr_entry.path().filename().string();
        // The size test comes first: for a name shorter than the suffix the subtraction would wrap
        // and compare would throw.
        if (cr_entry.is_regular_file(v_error) && v_name.size() >= cr_suffix.size() &&
            v_name.compare(v_name.size() - cr_suffix.size(), cr_suffix.size(), cr_suffix) == 0) {
            v_names.push_back(v_name);
        }
    }
    std::sort(v_names.begin(), v_names.end());
    return v_names;
}

std::vector<uint8_t> ReadFileBytes(const std::string& cr_path)
{
    const std::string v_bytes = testsupport::ReadWholeFile(cr_path);
    return std::vector<uint8_t>(v_bytes.begin(), v_bytes.end());
}

// Two ffprobe runs fill one map: the first enters a kind for each stream, the second counts
// packets. A file with two video packets and an empty audio stream gives audio 0 and video 2.
std::map<std::string, size_t> ProbePacketCounts(const std::string& cr_path)
{
    std::map<std::string, size_t> v_counts;
    // The streams first (so that an empty one counts 0), then one line per packet.
    const std::string v_probe = "timeout 60 ffprobe -v error -of csv=p=0 ";
    const std::string v_commands[] = {v_probe + "-show_entries stream=codec_type '" + cr_path + "'",
                                      v_probe + "-show_entries packet=codec_type '" + cr_path + "'"};
    for (size_t v_pass = 0; v_pass < 2; ++v_pass) {
        FILE* p_pipe = ::popen(v_commands[v_pass].c_str(), "r");
        if (p_pipe == nullptr) {
            return {};
        }
        char v_line[256];
        while (std::fgets(v_line, sizeof(v_line), p_pipe) != nullptr) {
            std::string v_kind(v_line);
            // A line may carry a comma behind the kind; "audio,\n" is cut to "audio".
            v_kind = v_kind.substr(0, v_kind.find_first_of(",\n"));
            if (!v_kind.empty()) {
                v_counts[v_kind] += v_pass; // the stream pass only names the kind
            }
        }
        ::pclose(p_pipe);
    }
    return v_counts;
}

VideoDecodeReport DecodeVideo(const std::string& cr_path)
{
    VideoDecodeReport v_report;
    // The counts come on standard output ("frames,packets"), the decoder's reports on the
    // error output, taken into the same pipe after them.
    const std::string v_command = "timeout 60 ffprobe -v error -select_streams v:0 -count_frames -count_packets "
                                  "-show_entries stream=nb_read_frames,nb_read_packets -of csv=p=0 '" +
                                  cr_path + "' 2>&1";
    FILE* p_pipe = ::popen(v_command.c_str(), "r");
    if (p_pipe == nullptr) {
        v_report.mv_errors = "ffprobe did not start";
        return v_report;
    }
    char v_line[1024];
    while (std::fgets(v_line, sizeof(v_line), p_pipe) != nullptr) {
        unsigned long v_frames = 0;
        unsigned long v_packets = 0;
        char v_rest = 0;
        // "N/A" frames: not one picture was decoded.
        const bool v_none = std::strncmp(v_line, "N/A,", 4) == 0 &&
                            std::sscanf(v_line + 4, "%lu%c", &v_packets, &v_rest) >= 1 &&
                            (v_rest == '\n' || v_rest == 0);
        // v_rest must be the line feed or untouched, so the pair has to fill the line: "250,251\n"
        // is taken as counts, while a message such as "12,34 foo" leaves a blank in v_rest and
        // goes to mv_errors. For "N/A,12" v_none holds, with 0 frames and 12 packets.
        if (v_none || (std::sscanf(v_line, "%lu,%lu%c", &v_frames, &v_packets, &v_rest) >= 2 &&
                       (v_rest == '\n' || v_rest == 0))) {
            v_report.mv_frames = v_frames;
            v_report.mv_packets = v_packets;
        } else if (std::string(v_line).find_first_not_of(" \t\r\n") != std::string::npos) {
            v_report.mv_errors += v_line;
        }
    }
    ::pclose(p_pipe);
    return v_report;
}

namespace {

// Four header bytes, then 184 bytes shared by the adaptation field and the payload.
constexpr size_t TS_PACKET = 188;

// The payload of one transport-stream packet; false when it has none.
bool tsPayload(const uint8_t* cp_packet, uint16_t& r_pid, bool& r_unit_start, const uint8_t*& rp_payload,
               size_t& r_length)
{
    // There is no search for the next sync byte: such a packet is skipped and the walk goes on 188
    // bytes further.
    if (cp_packet[0] != 0x47) {
        return false;
    }
    // The PID has 13 bits, five of them in byte 1 below the flags. Bytes 0x50 0x00 mean a unit
    // start on PID 0x1000.
    r_pid = static_cast<uint16_t>(((cp_packet[1] & 0x1f) << 8) | cp_packet[2]);
    r_unit_start = (cp_packet[1] & 0x40) != 0;
    const int v_control = (cp_packet[3] >> 4) & 0x3;
    size_t v_offset = 4;
    // 2 means an adaptation field without payload, and 0 is reserved.
    if (v_control == 2 || v_control == 0) {
        return false;
    }
    // The field's length byte does not count itself: a value of 83 puts the payload at 4 + 1 + 83
    // = 88 and leaves 100 bytes.
    if (v_control == 3) {
        v_offset += 1 + cp_packet[4];
    }
    // A field of 183 or more leaves no payload; without this test the subtraction below would
    // wrap.
    if (v_offset >= TS_PACKET) {
        return false;
    }
    rp_payload = cp_packet + v_offset;
    r_length = TS_PACKET - v_offset;
    return true;
}

// The section of a PSI payload that starts a unit (after its pointer field).
bool psiSection(const uint8_t* cp_payload, size_t v_length, const uint8_t*& rp_section, size_t& r_section_length)
{
    // The pointer byte, the bytes it skips and the first three section bytes must be present,
    // since the length is read from them.
    if (v_length < 1 || 1u + cp_payload[0] + 3u > v_length) {
        return false;
    }
    rp_section = cp_payload + 1 + cp_payload[0];
    // The 12-bit length counts what follows the first three bytes, so 13 means 16 bytes. It is
    // capped at this payload: a section that runs on into another packet is seen only in its first
    // part.
    r_section_length = std::min<size_t>(3u + (((rp_section[1] & 0x0f) << 8) | rp_section[2]),
                                        v_length - 1 - cp_payload[0]);
    return true;
}

// The program of a transport-stream file as its PAT and PMT name it.
struct TsProgram {
    // -1 stands for not known yet; it equals no PID, as those are not negative.
    int mv_pmt_pid = -1;
    int mv_video_pid = -1; // stream type 0x1b (H.264)
    int mv_audio_pid = -1; // stream type 0x0f (AAC)
};

// Walks the packets of a transport-stream file that carry a payload, learning the program
// from its tables on the way (every PMT: a stream may join inside the file): cr_visit(pid,
// unit start, payload, length, program so far).
void forEachTsPayload(const std::vector<uint8_t>& cr_file,
                      const std::function<void(uint16_t, bool, const uint8_t*, size_t, const TsProgram&)>& cr_visit)
{
    TsProgram v_program;
    // An incomplete packet at the end of the file is left out.
    for (size_t v_at = 0; v_at + TS_PACKET <= cr_file.size(); v_at += TS_PACKET) {
        uint16_t v_pid = 0;
        bool v_start = false;
        const uint8_t* p_payload = nullptr;
        size_t v_length = 0;
        if (!tsPayload(&cr_file[v_at], v_pid, v_start, p_payload, v_length)) {
            continue;
        }
        const uint8_t* p_section = nullptr;
        size_t v_section_length = 0;
        // PID 0 carries the PAT. It is read until a PMT PID is known; later PATs are passed over.
        if (v_pid == 0 && v_start && v_program.mv_pmt_pid < 0 &&
            psiSection(p_payload, v_length, p_section, v_section_length)) {
            // Entries of four bytes follow the eight header bytes, and the last four bytes are the
            // CRC. In a section of 16 bytes the loop reads the entry at 8 and stops at 12.
            for (size_t v_i = 8; v_i + 4 + 4 <= v_section_length; v_i += 4) {
                // Program number 0 names the network table, not a program.
                if (((p_section[v_i] << 8) | p_section[v_i + 1]) != 0) {
                    v_program.mv_pmt_pid = ((p_section[v_i + 2] & 0x1f) << 8) | p_section[v_i + 3];
                    break;
                }
            }
        } else if (v_pid == v_program.mv_pmt_pid && v_start &&
                   psiSection(p_payload, v_length, p_section, v_section_length) && v_section_length > 12) {
            // Forgotten at each PMT, so a stream that a newer table no longer lists does not
            // linger. Within one table the first stream of a type wins.
            v_program.mv_video_pid = -1;
            v_program.mv_audio_pid = -1;
            const size_t v_info = ((p_section[10] & 0x0f) << 8) | p_section[11];
            // An entry is five bytes plus its descriptors, and the CRC is kept out. The PMT of
            // MakeTransportStream has 26 bytes: entries at 12 and 17 are read, and 22 is past the
            // limit.
            for (size_t v_i = 12 + v_info; v_i + 5 + 4 <= v_section_length;
                 v_i += 5 + (((p_section[v_i + 3] & 0x0f) << 8) | p_section[v_i + 4])) {
                const int v_pid_of_stream = ((p_section[v_i + 1] & 0x1f) << 8) | p_section[v_i + 2];
                if (p_section[v_i] == 0x1b && v_program.mv_video_pid < 0) {
                    v_program.mv_video_pid = v_pid_of_stream;
                } else if (p_section[v_i] == 0x0f && v_program.mv_audio_pid < 0) {
                    v_program.mv_audio_pid = v_pid_of_stream;
                }
            }
        }
        // Called after the tables are taken in, so the visit for a PMT packet already sees the
        // program it names. Table packets are visited too.
        cr_visit(v_pid, v_start, p_payload, v_length, v_program);
    }
}

// The presentation time (seconds) of a PES packet that starts in the payload; false when
// it carries none.
bool pesTime(const uint8_t* cp_payload, size_t v_length, double& r_seconds)
{
    // Nine fixed bytes and five for the time must be there, behind the start code 00 00 01; 0x80
    // in byte 7 says that a presentation time is present.
    if (v_length < 14 || cp_payload[0] != 0 || cp_payload[1] != 0 || cp_payload[2] != 1 ||
        (cp_payload[7] & 0x80) == 0) {
        return false;
    }
    // The 33 bits lie in groups of 3, 8, 7, 8 and 7, with marker bits that the shifts drop. Bytes
    // 0x21 0x00 0x05 0xbf 0x21 give 65536 + 24448 + 16 = 90000, which is 1.0 s.
    const uint64_t v_pts = (static_cast<uint64_t>((cp_payload[9] >> 1) & 0x07) << 30) |
                           (static_cast<uint64_t>(cp_payload[10]) << 22) |
                           (static_cast<uint64_t>(cp_payload[11] >> 1) << 15) |
                           (static_cast<uint64_t>(cp_payload[12]) << 7) | (cp_payload[13] >> 1);
    r_seconds = static_cast<double>(v_pts) / 90000.0;
    return true;
}

// The identifier of the test camera's capture-time SEI units (rtsp_server.c).
const uint8_t STAMP_UUID[16] = {0x76, 0x61, 0x6e, 0x74, 0x72, 0x65, 0x6c, 0x2d,
                                0x63, 0x61, 0x70, 0x74, 0x75, 0x72, 0x65, 0x21};
// Milliseconds since 1970 take 13 digits from 2001 until 2286.
constexpr size_t STAMP_DIGITS = 13;

int64_t captureStamp(const std::vector<uint8_t>& cr_bytes)
{
    return CaptureStamp(cr_bytes.data(), cr_bytes.size());
}

// The sampling rates of the ADTS sampling_frequency_index.
constexpr int AAC_RATES[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
// At 48000 Hz one frame lasts 1024 / 48000 s, about 21.3 ms.
constexpr size_t AAC_FRAME_SAMPLES = 1024;

// The capture time that the test camera stamped into a raw AAC frame (rtsp_server
// --stamp-frames: a data stream element at the head of its raw_data_block, bytes 0x81 0x08
// and 8 bytes big-endian); -1 when it carries none.
int64_t aacStamp(const uint8_t* cp_block, size_t v_length)
{
    // Two marker bytes and eight value bytes make the ten that must be present.
    if (v_length < 10 || cp_block[0] != 0x81 || cp_block[1] != 0x08) {
        return -1;
    }
    uint64_t v_value = 0;
    for (size_t v_i = 0; v_i < 8; ++v_i) {
        v_value = (v_value << 8) | cp_block[2 + v_i];
    }
    return static_cast<int64_t>(v_value);
}

// The ADTS frames of an AAC PES packet (its header included), each with the packet's time
// moved on by the samples of the frames before it. A packet whose frames cannot be read
// counts as one frame without a stamp.
void addAacFrames(const std::vector<uint8_t>& cr_unit, double v_time, TsTimeline& r_timeline)
{
    // Byte 8 is the length of the optional header part: 5 puts the first frame at 14. A unit too
    // short to hold that byte counts as header throughout, so the loop does not run and the
    // fallback below applies.
    const size_t v_header = cr_unit.size() >= 9 ? 9u + cr_unit[8] : cr_unit.size();
    size_t v_at = v_header;
    size_t v_frames = 0;
    // Seven bytes are the shortest ADTS header, and its sync word is twelve set bits.
    while (v_at + 7 <= cr_unit.size() && cr_unit[v_at] == 0xff && (cr_unit[v_at + 1] & 0xf0) == 0xf0) {
        // The bit means "no CRC": when it is 0, two CRC bytes lengthen the header from 7 to 9.
        const bool v_crc = (cr_unit[v_at + 1] & 0x01) == 0;
        const size_t v_rate_index = (cr_unit[v_at + 2] >> 2) & 0x0f;
        // The 13-bit length includes the header. With the low two bits of the first byte 0, then
        // 0x20 and 0x1f, it is 256.
        const size_t v_frame_length = (static_cast<size_t>(cr_unit[v_at + 3] & 0x03) << 11) |
                                      (static_cast<size_t>(cr_unit[v_at + 4]) << 3) | (cr_unit[v_at + 5] >> 5);
        const size_t v_block = v_at + (v_crc ? 9 : 7);
        // The index must lie inside AAC_RATES, and the frame inside the unit. A length below 7 is
        // no frame, and a length of 0 would keep the loop in place. Frames already added stay.
        if (v_rate_index >= 13 || v_frame_length < 7 || v_at + v_frame_length > cr_unit.size() ||
            v_block > v_at + v_frame_length) {
            break;
        }
        // The third frame of a packet at 48000 Hz lies 2 * 1024 / 48000 s, about 42.7 ms, behind
        // the packet's time. Time and stamp are pushed in pairs, so one index fits both lists.
        r_timeline.mv_audio.push_back(v_time + static_cast<double>(v_frames * AAC_FRAME_SAMPLES) /
                                                   AAC_RATES[v_rate_index]);
        r_timeline.mv_audio_stamps_ms.push_back(aacStamp(&cr_unit[v_block], v_at + v_frame_length - v_block));
        ++v_frames;
        v_at += v_frame_length;
    }
    if (v_frames == 0) {
        r_timeline.mv_audio.push_back(v_time);
        r_timeline.mv_audio_stamps_ms.push_back(-1);
    }
}

int64_t epochMs()
{
    // GLib gives microseconds of the wall clock, which can be set against the camera's stamps; a
    // monotonic clock could not.
    return g_get_real_time() / 1000;
}

} // namespace

// p_data passes to this call. GStreamer runs p_destroy when the probe goes away; if the element or
// its pad is not found, it is run here at once, so the caller must not release the data itself.
void ProbeSourcePad(GstElement* p_pipeline, const char* cp_name, GstPadProbeCallback p_callback, gpointer p_data,
                    GDestroyNotify p_destroy)
{
    // This and the pad lookup return references of their own, dropped below; the probe stays on
    // the pad.
    GstElement* p_element = gst_bin_get_by_name(GST_BIN(p_pipeline), cp_name);
    GstPad* p_pad = p_element != nullptr ? gst_element_get_static_pad(p_element, "src") : nullptr;
    if (p_pad != nullptr) {
        gst_pad_add_probe(p_pad, GST_PAD_PROBE_TYPE_BUFFER, p_callback, p_data, p_destroy);
        gst_object_unref(p_pad);
    } else {
        p_destroy(p_data);
    }
    if (p_element != nullptr) {
        gst_object_unref(p_element);
    }
}

// Sets four probes: those on the caps elements note when packets arrive, those on the parsers also
// take the running time of the units. The callbacks get a pointer to a shared_ptr, so the object
// outlives a test that drops its own pointer while the pipeline still runs.
std::shared_ptr<PacketArrivals> PacketArrivals::Watch(GstElement* p_pipeline)
{
    auto p_arrivals = std::make_shared<PacketArrivals>();
    ProbeSource(p_pipeline, "video_caps", &PacketArrivals::onVideo, p_arrivals);
    ProbeSource(p_pipeline, "audio_caps", &PacketArrivals::onAudio, p_arrivals);
    ProbeSource(p_pipeline, "video_parse", &PacketArrivals::onVideoUnit, p_arrivals);
    ProbeSource(p_pipeline, "aac_parse", &PacketArrivals::onAudioUnit, p_arrivals);
    return p_arrivals;
}

int64_t RunningNsAtPeer(GstPad* p_pad, GstBuffer* p_buffer)
{
    GstEvent* p_event = gst_pad_get_sticky_event(p_pad, GST_EVENT_SEGMENT, 0);
    // Without a segment or a presentation time there is no running time to compute. The event may
    // still have been found, and its reference must be dropped.
    if (p_event == nullptr || !GST_BUFFER_PTS_IS_VALID(p_buffer)) {
        if (p_event != nullptr) {
            gst_event_unref(p_event);
        }
        return -1;
    }
    const GstSegment* p_segment = nullptr;
    gst_event_parse_segment(p_event, &p_segment);
    // p_segment points into the event, so the event is released only after this. A time outside
    // the segment gives an invalid clock time, which becomes -1 below.
    const GstClockTime v_running = gst_segment_to_running_time(p_segment, GST_FORMAT_TIME, GST_BUFFER_PTS(p_buffer));
    gst_event_unref(p_event);
    // The segment is the one stored on this pad, so the pad's offset is added here to get the time
    // as the peer has it.
    return GST_CLOCK_TIME_IS_VALID(v_running) ? static_cast<int64_t>(v_running) + gst_pad_get_offset(p_pad) : -1;
}

int64_t CaptureStamp(const uint8_t* cp_bytes, size_t v_length)
{
    const uint8_t* cp_end = cp_bytes + v_length;
    const uint8_t* cp_at = std::search(cp_bytes, cp_end, std::begin(STAMP_UUID), std::end(STAMP_UUID));
    // -1 also when the identifier is there but the bytes end before its 13 digits do.
    if (cp_at == cp_end || cp_end - cp_at < static_cast<std::ptrdiff_t>(16 + STAMP_DIGITS)) {
        return -1;
    }
    const std::string v_digits(cp_at + 16, cp_at + 16 + STAMP_DIGITS);
    // Checked before converting, because stoll would throw on a leading letter and stop quietly at
    // a later one.
    return v_digits.find_first_not_of("0123456789") == std::string::npos ? std::stoll(v_digits) : -1;
}

int64_t DataFileNameMs(const std::string& cr_name)
{
    // Fields are taken by position, and the characters at 8 and 15 are skipped:
    // "20240131_235959_123" is 31 January 2024, 23:59:59.123. A name too short or without digits
    // in these places makes substr or stoi throw.
    auto v_field = [&cr_name](size_t v_at, size_t v_length) { return std::stoi(cr_name.substr(v_at, v_length)); };
    const SystemTime v_time(static_cast<uint16_t>(v_field(0, 4)), static_cast<uint8_t>(v_field(4, 2)),
                            static_cast<uint8_t>(v_field(6, 2)), static_cast<uint8_t>(v_field(9, 2)),
                            static_cast<uint8_t>(v_field(11, 2)), static_cast<uint8_t>(v_field(13, 2)),
                            static_cast<uint16_t>(v_field(16, 3)), 0);
    return v_time.ToEpochMilliSeconds();
}

GstPadProbeReturn PacketArrivals::onVideoUnit(GstPad* p_pad, GstPadProbeInfo* p_info, gpointer p_data)
{
    PacketArrivals& r_self = **static_cast<std::shared_ptr<PacketArrivals>*>(p_data);
    GstBuffer* p_buffer = GST_PAD_PROBE_INFO_BUFFER(p_info);
    GstMapInfo v_map;
    if (p_buffer == nullptr || !gst_buffer_map(p_buffer, &v_map, GST_MAP_READ)) {
        return GST_PAD_PROBE_OK;
    }
    // The bytes are copied and searched while the buffer is mapped; the pointer is not valid after
    // the unmap.
    const int64_t v_stamp = captureStamp(std::vector<uint8_t>(v_map.data, v_map.data + v_map.size));
    gst_buffer_unmap(p_buffer, &v_map);
    if (v_stamp >= 0) {
        // Both times are taken before the lock, so a wait for the mutex does not shift them.
        const Unit v_unit{RunningNsAtPeer(p_pad, p_buffer), epochMs()};
        std::lock_guard<std::mutex> v_lock(r_self.mv_mutex);
        // emplace keeps the entry already there, so a stamp seen again does not move the first
        // times.
        r_self.mv_units.emplace(v_stamp, v_unit);
    }
    return GST_PAD_PROBE_OK;
}

// Notes the first audio buffer and then removes its own probe. That holds even if the running time
// is -1, in which case FirstAudioUnit reports false. A probe call without a buffer leaves the
// probe in place.
GstPadProbeReturn PacketArrivals::onAudioUnit(GstPad* p_pad, GstPadProbeInfo* p_info, gpointer p_data)
{
    PacketArrivals& r_self = **static_cast<std::shared_ptr<PacketArrivals>*>(p_data);
    GstBuffer* p_buffer = GST_PAD_PROBE_INFO_BUFFER(p_info);
    if (p_buffer == nullptr) {
        return GST_PAD_PROBE_OK;
    }
    const Unit v_unit{RunningNsAtPeer(p_pad, p_buffer), epochMs()};
    std::lock_guard<std::mutex> v_lock(r_self.mv_mutex);
    r_self.mv_first_audio_unit = v_unit;
    return GST_PAD_PROBE_REMOVE;
}

bool PacketArrivals::PictureUnit(int64_t v_stamp_ms, Unit& r_unit) const
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    const auto v_found = mv_units.find(v_stamp_ms);
    // A unit that passed without a usable running time is treated like one that never came, and
    // r_unit is left untouched.
    if (v_found == mv_units.end() || v_found->second.mv_running_ns < 0) {
        return false;
    }
    r_unit = v_found->second;
    return true;
}

bool PacketArrivals::FirstAudioUnit(Unit& r_unit) const
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    // r_unit is written even when the result is false, unlike in PictureUnit.
    r_unit = mv_first_audio_unit;
    return r_unit.mv_running_ns >= 0;
}

GstPadProbeReturn PacketArrivals::onVideo(GstPad*, GstPadProbeInfo* p_info, gpointer p_data)
{
    PacketArrivals& r_self = **static_cast<std::shared_ptr<PacketArrivals>*>(p_data);
    GstMapInfo v_map;
    GstBuffer* p_buffer = GST_PAD_PROBE_INFO_BUFFER(p_info);
    if (p_buffer == nullptr || !gst_buffer_map(p_buffer, &v_map, GST_MAP_READ)) {
        return GST_PAD_PROBE_OK;
    }
    // The stamp travels whole in one packet (a single unit or an aggregation packet).
    const int64_t v_stamp = captureStamp(std::vector<uint8_t>(v_map.data, v_map.data + v_map.size));
    gst_buffer_unmap(p_buffer, &v_map);
    if (v_stamp >= 0) {
        std::lock_guard<std::mutex> v_lock(r_self.mv_mutex);
        // The first arrival of a stamp is kept; a repeated one changes nothing.
        r_self.mv_pictures.emplace(v_stamp, epochMs());
    }
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn PacketArrivals::onAudio(GstPad*, GstPadProbeInfo*, gpointer p_data)
{
    PacketArrivals& r_self = **static_cast<std::shared_ptr<PacketArrivals>*>(p_data);
    // The exchange succeeds only while the value is still -1, so a later call cannot overwrite the
    // first arrival. No mutex is needed for this field.
    int64_t v_none = -1;
    (void)r_self.mv_first_audio_ms.compare_exchange_strong(v_none, epochMs());
    return GST_PAD_PROBE_REMOVE;
}

int64_t PacketArrivals::PictureMs(int64_t v_stamp_ms) const
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    const auto v_found = mv_pictures.find(v_stamp_ms);
    return v_found != mv_pictures.end() ? v_found->second : -1;
}

int64_t PacketArrivals::FirstAudioMs() const
{
    return mv_first_audio_ms.load();
}

// Reads the file in two passes: the first finds the audio PID, the second collects pictures and
// audio frames. A unit's end is known only when the next one starts, so the two closing lambdas
// run at each start and once more after the last packet.
TsTimeline ReadTimeline(const std::string& cr_path)
{
    const std::vector<uint8_t> v_file = ReadFileBytes(cr_path);
    // The stream that a PMT of the file names as AAC, to count its PES packets before then.
    int v_audio_pid = -1;
    // Takes the first AAC PID that a table names anywhere in the file; with it the second pass can
    // recognise audio packets that come before that table.
    forEachTsPayload(v_file, [&v_audio_pid](uint16_t, bool, const uint8_t*, size_t, const TsProgram& cr_program) {
        if (v_audio_pid < 0) {
            v_audio_pid = cr_program.mv_audio_pid;
        }
    });
    TsTimeline v_timeline;
    std::vector<uint8_t> v_picture; // the bytes of the current picture
    // Gives the collected bytes' stamp to the last picture. Before the first picture it just drops
    // the bytes, which belong to a picture that began before the file did.
    auto v_end_picture = [&]() {
        if (!v_timeline.mv_pictures.empty()) {
            v_timeline.mv_pictures.back().mv_stamp_ms = captureStamp(v_picture);
        }
        v_picture.clear();
    };
    std::vector<uint8_t> v_unit; // the current AAC PES packet, from its header on
    double v_unit_time = -1;
    auto v_end_unit = [&]() {
        // A negative time means that no unit is open.
        if (v_unit_time >= 0) {
            addAacFrames(v_unit, v_unit_time, v_timeline);
        }
        v_unit.clear();
        v_unit_time = -1;
    };
    forEachTsPayload(v_file, [&](uint16_t v_pid, bool v_start, const uint8_t* p_payload, size_t v_length,
                                 const TsProgram& cr_program) {
        double v_time = 0;
        if (v_pid == cr_program.mv_video_pid && cr_program.mv_video_pid >= 0) {
            // A start without a time opens no picture; its bytes then count toward the current
            // one.
            if (v_start && pesTime(p_payload, v_length, v_time)) {
                v_end_picture();
                v_timeline.mv_pictures.push_back(TsPicture{v_time, -1});
            }
            // Payloads are joined because a stamp may be split between two packets, where a search
            // packet by packet would miss it.
            v_picture.insert(v_picture.end(), p_payload, p_payload + v_length);
        } else if (v_pid == cr_program.mv_audio_pid && cr_program.mv_audio_pid >= 0) {
            if (v_start) {
                // A start closes the open unit even if the new one has no time; the payloads of
                // such a unit are then dropped until a start with a time.
                v_end_unit();
                if (pesTime(p_payload, v_length, v_time)) {
                    v_unit_time = v_time;
                }
            }
            if (v_unit_time >= 0) {
                v_unit.insert(v_unit.end(), p_payload, p_payload + v_length);
            }
        } else if (v_pid == v_audio_pid && v_start) {
            // Reached while the current program does not name this PID as its audio, as before the
            // first PMT.
            ++v_timeline.mv_audio_before_table;
        }
    });
    // No further start follows to close the last picture and the last audio unit.
    v_end_picture();
    v_end_unit();
    return v_timeline;
}

// The result points into the timeline, so it lasts no longer than that timeline and its unchanged
// picture list.
const TsPicture* FirstStampedPicture(const TsTimeline& cr_timeline)
{
    for (const TsPicture& cr_picture : cr_timeline.mv_pictures) {
        if (cr_picture.mv_stamp_ms >= 0) {
            return &cr_picture;
        }
    }
    return nullptr;
}

int64_t FirstCaptureMs(const TsTimeline& cr_timeline)
{
    const TsPicture* cp_stamped = FirstStampedPicture(cr_timeline);
    if (cp_stamped == nullptr) {
        return -1;
    }
    // Goes back from the first stamped picture by its distance in the file: a stamp of
    // 1700000000080 on a picture at 10.08 s, with the first picture at 10.00 s, gives
    // 1700000000000.
    return cp_stamped->mv_stamp_ms -
           std::llround((cp_stamped->mv_pts - cr_timeline.mv_pictures.front().mv_pts) * 1000.0);
}

std::vector<int> VideoNalTypes(const std::string& cr_path)
{
    std::vector<uint8_t> v_stream; // the elementary stream, PES headers removed
    forEachTsPayload(ReadFileBytes(cr_path), [&v_stream](uint16_t v_pid, bool v_start, const uint8_t* p_payload,
                                                          size_t v_length, const TsProgram& cr_program) {
        if (v_pid != cr_program.mv_video_pid || cr_program.mv_video_pid < 0) {
            return;
        }
        size_t v_skip = 0;
        if (v_start) { // a PES header: 9 bytes and its optional part
            if (v_length < 9 || p_payload[0] != 0 || p_payload[1] != 0 || p_payload[2] != 1) {
                return;
            }
            // Byte 8 is the length of the optional part. The cap matters when the header is longer
            // than this payload: nothing is then added, and the insert does not start behind its
            // end.
            v_skip = std::min<size_t>(9u + p_payload[8], v_length);
        }
        v_stream.insert(v_stream.end(), p_payload + v_skip, p_payload + v_length);
    });
    std::vector<int> v_types;
    // The limit keeps the type byte behind the start code inside the stream. A four-byte start
    // code is found as well, from its second zero on.
    for (size_t v_i = 0; v_i + 3 < v_stream.size(); ++v_i) {
        if (v_stream[v_i] == 0 && v_stream[v_i + 1] == 0 && v_stream[v_i + 2] == 1) {
            // The low five bits are the unit type: 0x65 gives 5, an IDR slice.
            v_types.push_back(v_stream[v_i + 3] & 0x1f);
            // Together with the loop's own step this moves to the type byte.
            v_i += 2;
        }
    }
    return v_types;
}

// Lists the kinds of the first v_units packets that start a unit; packets that continue one are
// passed over. A stream gets its name only after the PMT that names it, so video on PID 0x41 ahead
// of that table appears as "pid 65".
std::vector<std::string> SegmentOpening(const std::string& cr_path, size_t v_units)
{
    std::vector<std::string> v_opening;
    forEachTsPayload(ReadFileBytes(cr_path), [&](uint16_t v_pid, bool v_start, const uint8_t*, size_t,
                                                 const TsProgram& cr_program) {
        if (!v_start || v_opening.size() >= v_units) {
            return;
        }
        const int v_id = v_pid;
        v_opening.push_back(v_id == 0                        ? "PAT"
                            : v_id == cr_program.mv_pmt_pid   ? "PMT"
                            : v_id == cr_program.mv_video_pid ? "video"
                            : v_id == cr_program.mv_audio_pid ? "audio"
                                                              : "pid " + std::to_string(v_id));
    });
    return v_opening;
}

std::map<std::string, StreamSpan> ProbeSpans(const std::string& cr_path)
{
    std::map<std::string, StreamSpan> v_spans;
    const std::string v_command =
        "timeout 60 ffprobe -v error -show_entries packet=codec_type,pts_time -of csv=p=0 '" + cr_path + "'";
    FILE* p_pipe = ::popen(v_command.c_str(), "r");
    if (p_pipe == nullptr) {
        return v_spans;
    }
    char v_line[256];
    while (std::fgets(v_line, sizeof(v_line), p_pipe) != nullptr) {
        char v_kind[32] = {0};
        double v_time = 0;
        // Both fields must convert, so a packet whose time is "N/A" is neither counted nor part of
        // the span.
        if (std::sscanf(v_line, "%31[^,],%lf", v_kind, &v_time) != 2) {
            continue;
        }
        StreamSpan& r_span = v_spans[v_kind];
        // The first packet sets both ends. After that minimum and maximum are needed, because
        // packets come in decoding order and their presentation times may go back.
        r_span.mv_first = r_span.mv_packets == 0 ? v_time : std::min(r_span.mv_first, v_time);
        r_span.mv_last = r_span.mv_packets == 0 ? v_time : std::max(r_span.mv_last, v_time);
        ++r_span.mv_packets;
    }
    ::pclose(p_pipe);
    return v_spans;
}

// Reads eight bytes from offset 8, lowest first: 0x10 0x27 and six zeros give 10000. In a shorter
// file the missing bytes count as 0, so a file of up to eight bytes gives 0.
uint64_t SideFileDurationMs(const std::string& cr_path)
{
    const std::vector<uint8_t> v_bytes = ReadFileBytes(cr_path);
    uint64_t v_duration = 0;
    for (size_t v_i = 0; v_i < 8 && 8 + v_i < v_bytes.size(); ++v_i) {
        v_duration |= static_cast<uint64_t>(v_bytes[8 + v_i]) << (8 * v_i);
    }
    return v_duration;
}

namespace {

// CRC-32 of MPEG-2 sections (polynomial 0x04c11db7, no reflection, initial 0xffffffff).
uint32_t sectionCrc(const std::vector<uint8_t>& cr_bytes)
{
    uint32_t v_crc = 0xffffffffu;
    for (const uint8_t v_byte : cr_bytes) {
        // The byte enters at the top, as the register shifts out its highest bit first; the
        // polynomial is applied whenever that bit was set.
        v_crc ^= static_cast<uint32_t>(v_byte) << 24;
        for (int v_bit = 0; v_bit < 8; ++v_bit) {
            v_crc = (v_crc & 0x80000000u) != 0 ? (v_crc << 1) ^ 0x04c11db7u : v_crc << 1;
        }
    }
    return v_crc;
}

// The packets of one PID: a unit's bytes from a packet that starts it on, stuffed at its end.
class TsPacketWriter
{
public:
    // Keeps a reference, so the vector must outlive the writer.
    explicit TsPacketWriter(std::vector<uint8_t>& r_out) : mr_out(r_out) {}

    void Unit(uint16_t v_pid, const std::vector<uint8_t>& cr_bytes)
    {
        size_t v_at = 0;
        bool v_first = true;
        // v_first makes an empty unit still produce one packet.
        while (v_at < cr_bytes.size() || v_first) {
            const size_t v_left = cr_bytes.size() - v_at;
            const size_t v_take = std::min<size_t>(v_left, 184);
            // The last packet is filled up in front of its payload. For 100 bytes left the field
            // takes 84: a length byte of 83, a flags byte and 82 bytes of 0xff; with the 4 header
            // bytes that makes 188.
            const size_t v_stuffing = 184 - v_take; // an adaptation field of this length in all
            // The continuity counter runs per PID and starts at 0. Just its low four bits are
            // sent, so the wrap of the byte at 256 leaves no jump.
            uint8_t& r_counter = mv_counters[v_pid];
            mr_out.push_back(0x47);
            mr_out.push_back(static_cast<uint8_t>((v_first ? 0x40 : 0x00) | ((v_pid >> 8) & 0x1f)));
            mr_out.push_back(static_cast<uint8_t>(v_pid & 0xff));
            mr_out.push_back(static_cast<uint8_t>((v_stuffing > 0 ? 0x30 : 0x10) | (r_counter & 0x0f)));
            r_counter = static_cast<uint8_t>(r_counter + 1);
            if (v_stuffing > 0) {
                // The length does not count itself. A field of one byte is therefore a length of 0
                // with no flags byte.
                mr_out.push_back(static_cast<uint8_t>(v_stuffing - 1));
                if (v_stuffing > 1) {
                    mr_out.push_back(0x00); // no flags
                    mr_out.insert(mr_out.end(), v_stuffing - 2, 0xff);
                }
            }
            mr_out.insert(mr_out.end(), cr_bytes.begin() + static_cast<std::ptrdiff_t>(v_at),
                          cr_bytes.begin() + static_cast<std::ptrdiff_t>(v_at + v_take));
            v_at += v_take;
            v_first = false;
        }
    }

    // A section (from its table id) with its CRC, behind a pointer field.
    void Section(uint16_t v_pid, std::vector<uint8_t> v_section)
    {
        // Computed before the pointer field goes in front, which is not part of the section.
        const uint32_t v_crc = sectionCrc(v_section);
        // The highest byte of the CRC goes first.
        for (int v_shift = 24; v_shift >= 0; v_shift -= 8) {
            v_section.push_back(static_cast<uint8_t>(v_crc >> v_shift));
        }
        v_section.insert(v_section.begin(), 0x00);
        Unit(v_pid, v_section);
    }

private:
    std::vector<uint8_t>& mr_out;
    std::map<uint16_t, uint8_t> mv_counters;
};

} // namespace

// Writes the two tables once at the head, then one PES packet per entry, in the order given.
// Entries are not sorted, so a test can set times that jump or go back.
std::vector<uint8_t> MakeTransportStream(const std::vector<TsUnitSpec>& cr_units)
{
    constexpr uint16_t PMT_PID = 0x1000;
    constexpr uint16_t VIDEO_PID = 0x41;
    constexpr uint16_t AUDIO_PID = 0x42;
    std::vector<uint8_t> v_out;
    TsPacketWriter v_writer(v_out);
    // PAT: one program, its map table on PMT_PID (section length 13 with the CRC).
    v_writer.Section(0, {0x00, 0xb0, 13, 0x00, 0x01, 0xc1, 0x00, 0x00, 0x00, 0x01,
                         static_cast<uint8_t>(0xe0 | (PMT_PID >> 8)), static_cast<uint8_t>(PMT_PID & 0xff)});
    // PMT: the PCR on the video, no program descriptors, H.264 and AAC (ADTS).
    v_writer.Section(PMT_PID, {0x02, 0xb0, 23, 0x00, 0x01, 0xc1, 0x00, 0x00, 0xe0, VIDEO_PID, 0xf0, 0x00, 0x1b, 0xe0,
                               VIDEO_PID, 0xf0, 0x00, 0x0f, 0xe0, AUDIO_PID, 0xf0, 0x00});
    for (const TsUnitSpec& cr_unit : cr_units) {
        // The time field has 33 bits, so larger values wrap as they do in a real stream.
        const uint64_t v_pts = cr_unit.mv_pts & ((uint64_t(1) << 33) - 1);
        // Flags 0x80 and length 5 announce a presentation time alone, which pesTime takes apart
        // again; the 1 bits mixed into its bytes are the markers.
        std::vector<uint8_t> v_pes = {0x00, 0x00, 0x01, static_cast<uint8_t>(cr_unit.mv_video ? 0xe0 : 0xc0), 0x00, 0x00,
                                      0x80, 0x80, 0x05,
                                      static_cast<uint8_t>(0x21 | ((v_pts >> 29) & 0x0e)),
                                      static_cast<uint8_t>(v_pts >> 22),
                                      static_cast<uint8_t>(0x01 | ((v_pts >> 14) & 0xfe)),
                                      static_cast<uint8_t>(v_pts >> 7),
                                      static_cast<uint8_t>(0x01 | ((v_pts << 1) & 0xfe))};
        // The filler holds neither a start code nor an ADTS sync word, so the parsers above find
        // no units in it.
        v_pes.insert(v_pes.end(), cr_unit.mv_bytes, 0x5a);
        // The length counts what follows the first six bytes: 100 filler bytes behind the 14 of
        // the header give 108. Video keeps 0, which a transport stream allows for video of
        // unstated length.
        if (!cr_unit.mv_video) {
            const size_t v_length = v_pes.size() - 6;
            v_pes[4] = static_cast<uint8_t>(v_length >> 8);
            v_pes[5] = static_cast<uint8_t>(v_length & 0xff);
        }
        v_writer.Unit(cr_unit.mv_video ? VIDEO_PID : AUDIO_PID, v_pes);
    }
    return v_out;
}

} // namespace rectest
