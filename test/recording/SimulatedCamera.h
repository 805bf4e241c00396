// SimulatedCamera.h
// A seeded camera, network and machine that make both of a camera's streams as the box
// receives them (no GStreamer, no sockets, no sleeping): every packet with its RTP time,
// sequence number, when it was captured and when it came; every sender report with the
// camera's wall clock; and the truth to judge the clock model by (when any media time was
// captured, and how much of each stream's delay no arrival can tell).
//
// What a form may hold: audio that begins late; the camera's clocks off the box's both ways
// (the audio's apart from the video's), its wall clock beside them (run by the same crystal or
// set by NTP); report intervals, jitter (at random, alternating or one-sided), a first report
// off, report clock steps (one stream or both, either way, any size); audio clock jumps either
// way of any size; one stream lagging on its way; jitter,
// reordering within the source's latency, loss, duplicates; stalls with their bursts from the
// PLAY and mid-run of any length; first packets read late; B-frames; fresh or running media;
// RTP times and sequence numbers that wrap; encoders whose delay is shorter for their first
// pictures or packets of fresh media and settles over the first few.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace SimCamera {

constexpr int64_t MS = 1000000; // nanoseconds
constexpr int64_t SECOND = 1000 * MS;

struct Stall {
    int64_t mv_at_ns = 0;     // since the PLAY
    int64_t mv_length_ns = 0;
    bool mv_video = true;
    bool mv_audio = true;
};

struct ReportStep {
    int64_t mv_at_ns = 0; // since the PLAY
    int64_t mv_by_ns = 0;
    bool mv_video = true;
    bool mv_audio = true;
};

// How each sender report's wall clock lies off within the form's report jitter.
enum class ReportJitter {
    RANDOM,      // anywhere within it, each report anew
    ALTERNATING, // all of it, + and - in turn, the audio's of the other sign than the video's
                 // (the project's test camera, rtsp_server --report-jitter-ms)
    ONE_SIDED,   // anywhere within it, one way only, the same for both streams (a sender that
                 // times its reports late)
};
const char* Name(ReportJitter v_pattern);

struct AudioJump {
    int64_t mv_at_ns = 0; // since the PLAY
    int64_t mv_by_ns = 0; // the RTP times run on this much further (ns of the clock rate)
};

// One form. Times are box monotonic ns since the PLAY, unless said.
struct Form {
    uint64_t mv_seed = 0;
    std::string mv_name; // a named form; empty for a drawn one
    int64_t mv_length_ns = 30 * SECOND;
    // Clocks: each runs (1 + off) against the box's.
    double mv_video_off = 0.0;
    double mv_audio_off = 0.0;
    bool mv_wall_by_ntp = false; // else the camera's wall clock runs with its video clock
    // Video.
    int mv_fps = 25;
    int mv_b_frames = 0;          // between two reference pictures
    int mv_key_every = 25;        // pictures
    int mv_packets_per_picture = 2; // a key frame 4 times as many
    int64_t mv_video_encode_ns = 20 * MS;
    // Fresh media: the encoder sends its first picture this much sooner after capture, the
    // next ones less so, until its delay has settled over mv_video_ramp pictures (0: none).
    int64_t mv_video_sooner_ns = 0;
    int mv_video_ramp = 0;
    // Audio (AAC, 1024 samples a frame).
    bool mv_audio = true;
    int64_t mv_audio_late_ns = 0; // the camera's audio begins this long after its video
    uint32_t mv_audio_rate = 48000;
    int mv_frames_per_packet = 1;
    int64_t mv_audio_encode_ns = 10 * MS;
    int64_t mv_audio_sooner_ns = 0; // as the video's, over mv_audio_ramp frames
    int mv_audio_ramp = 0;
    // Media.
    bool mv_running = false;      // the media ran before the PLAY (its first reports long past)
    uint32_t mv_video_rtp0 = 0;
    uint32_t mv_audio_rtp0 = 0;
    uint16_t mv_video_seq0 = 0;
    uint16_t mv_audio_seq0 = 0;
    std::vector<AudioJump> mv_jumps;
    std::vector<Stall> mv_audio_hangs; // the audio's capture pauses while its clock runs on (a hole)
    // Reports.
    int64_t mv_report_every_ns = 0; // 0: none
    int64_t mv_report_jitter_ns = 0;
    ReportJitter mv_report_jitter_pattern = ReportJitter::RANDOM;
    int mv_report_jitter_sign = 1; // ONE_SIDED: which way
    int64_t mv_first_report_off_ns[2] = {0, 0}; // video, audio (fresh media)
    std::vector<ReportStep> mv_report_steps;
    // The way: each packet takes its stream's base delay, a jitter, maybe a reordering delay.
    int64_t mv_base_ns[2] = {20 * MS, 20 * MS};
    int64_t mv_jitter_ns = 5 * MS;
    double mv_reorder_share = 0.0;
    int64_t mv_reorder_ns = 0;
    double mv_loss_share = 0.0;
    double mv_duplicate_share = 0.0;
    std::vector<Stall> mv_stalls; // the packets due within one come at its end, all at once
    int64_t mv_read_late_ns = 0;  // the machine read the first packets this late, all at once

    std::string Describe() const;
};

/// A form drawn from its seed over every dimension above.
Form Draw(uint64_t v_seed);
/// A 30 s form whose two streams take equally long on their way (the video's encoder takes as
/// long as the audio's and its packet's span), so that the arrivals alone place the audio at
/// its capture; both RTP times off zero, the video's wrapping within the run.
Form EvenForm();

struct Packet {
    int mv_stream = 0;            // 0 video, 1 audio
    int64_t mv_arrival_ns = 0;
    uint16_t mv_seq = 0;
    uint32_t mv_rtp = 0;
    int64_t mv_capture_ns = 0;    // its media's capture (an audio packet's first sample)
    int64_t mv_length_ns = 0;     // an audio packet's span (nominal)
    bool mv_key = false;
    bool mv_duplicate = false;
    int64_t mv_held_ns = 0;       // how much longer than its stream's least delay it took
};

struct Report {
    int mv_stream = 0;
    int64_t mv_arrival_ns = 0;
    uint64_t mv_ntp_ns = 0;
    uint32_t mv_rtp = 0;
};

class Camera
{
public:
    explicit Camera(const Form& cr_form);

    const Form& form() const { return mv_form; }
    const std::vector<Packet>& Packets() const { return mv_packets; }  // by arrival
    const std::vector<Report>& Reports() const { return mv_reports; }  // by arrival

    /// The video's media time (ns at its nominal rate, from its first packet's RTP time as it
    /// came) of what was captured at v_capture_ns: the truth the audio is placed against.
    int64_t VideoMediaAt(int64_t v_capture_ns) const;
    /// The least delay of each stream's way (its encoder's, the audio packet's span, and the
    /// network's base): no arrival tells it.
    int64_t LeastDelay(int v_stream) const;
    /// When the reports of both streams can tell how much later the audio comes: each
    /// stream's ninth report after the PLAY has come (a first one may be off, and the others
    /// jitter); none without.
    bool ReportsTell(int64_t v_at_ns) const;
    int64_t FirstVideoMediaRtp() const { return mv_first_video_rtp; }
    /// When a stream's arrivals could first tell its floor: the third of its packets that came
    /// promptly (held no longer than its jitter and a few ms) has come; before, every packet
    /// may have been held on its way.
    int64_t FloorTold(int v_stream) const { return mv_floor_told_ns[v_stream]; }

private:
    void makeVideo();
    void makeAudio();
    void makeReports();
    int64_t arrive(int v_stream, int64_t v_sent_ns, bool v_late_allowed);
    void send(Packet v_packet, int64_t v_leaves_ns);
    double uniform();

    Form mv_form;
    uint64_t mv_state;
    std::vector<Packet> mv_packets;
    std::vector<Report> mv_reports;
    int64_t mv_first_video_rtp = 0; // extended
    int64_t mv_reports_tell_ns = -1;
    int64_t mv_floor_told_ns[2] = {-1, -1};
};

} // namespace SimCamera
