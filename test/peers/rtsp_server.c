/* rtsp_server.c
 * Test peer: the camera's RTSP stream. Serves a live H.264 picture (x264enc, baseline
 * profile, one key frame per second) and, with --audio, AAC audio, on a loopback address,
 * with optional Basic or Digest credentials. Prints "READY <port>" once it listens and
 * exits by itself after --seconds (0: never) or on SIGTERM or SIGINT.
 *
 *   rtsp_server [--address 127.0.0.1] [--port 0] [--path /cam] [--audio]
 *               [--user U --password P [--auth basic|digest]] [--seconds N]
 *               [--width 640 --height 360 --fps 25 --bitrate 1000] [--gop FRAMES]
 *               [--codec h264|h265] [--params inband|sdp|once] [--audio-frames-per-packet N]
 *               [--start-mid-gop] [--hold-audio] [--audio-after-ms N] [--no-rtcp]
 *               [--bframes N] [--fresh-media] [--tcp-only] [--rtcp-interval-ms N]
 *               [--audio-own-clock] [--audio-lag-ms N] [--reorder-ms N]
 *               [--reorder-from-start] [--report-step-ms N [--report-step-at-ms T]
 *               [--report-step-streams both|video|audio]] [--report-jitter-ms N]
 *               [--audio-rtp-jump-ms N [--audio-rtp-jump-at-ms T]]
 *               [--stamp-frames] [--say-key-frames] [--say-plays] [--freeze-ms N]
 *               [--stall-ms N [--stall-at-ms T]] [--rate-ppm N] [--audio-rate-ppm N]
 *
 * --gop is the distance of two key frames in frames (default: --fps, one a second).
 * Port 0 takes a free port. The user and password are given to the server as values,
 * never through a launch text, so they may hold any character.
 *
 * Forms of real cameras and servers that the recorder must cope with:
 *   --codec h265     an H.265 picture (x265enc) instead of H.264.
 *   --params sdp     the H.264 parameter sets (SPS, PPS) only in the session description
 *                    (sprop-parameter-sets), never in the stream; "inband" (the default)
 *                    repeats them before every key frame; "once" sends them in the
 *                    description and in the stream before the first key frame only.
 *   --audio-frames-per-packet N
 *                    N AAC frames in one RTP packet (several AU headers), as servers that
 *                    relay an ffmpeg stream send them; the description names no constant
 *                    frame duration, so the receiver knows the time of the first frame of
 *                    a packet only.
 *   --start-mid-gop  the stream starts inside a group of pictures, as a camera whose encoder
 *                    runs before a client joins: the picture of the first key frame is
 *                    withheld (its parameter sets are sent), so a client gets the pictures
 *                    that refer to it first and a key frame only after --gop frames. Use a
 *                    long --gop (H.264 only).
 *   --hold-audio     the session description announces the AAC audio, but no audio packet
 *                    leaves until SIGUSR2 (a camera whose audio starts late, or never). The
 *                    held audio never reaches the payloader, so its packets, once they
 *                    leave, are numbered on from the one packet that the description needs,
 *                    which no client gets.
 *   --audio-after-ms N
 *                    as --hold-audio, and the audio leaves by itself N milliseconds after
 *                    the first client's PLAY; the server prints "AUDIO" and the capture time
 *                    of its first packet that leaves (milliseconds since the epoch, as the
 *                    stamps of --stamp-frames count).
 *   --no-rtcp        no RTCP at all (no sender reports): a receiver cannot align the
 *                    streams by the sender's clock.
 *   --bframes N      N B-frames between two reference pictures (main profile, a fixed
 *                    pattern, the encoder's own look-ahead): the pictures are sent in
 *                    decoding order, their RTP times are in presentation order.
 *   --fresh-media    each session gets a media of its own, made when it is set up (the
 *                    library's default); without it, one media is shared by all sessions
 *                    and runs on while one is open.
 *   --tcp-only       the streams are sent over the RTSP connection only (interleaved).
 *   --rtcp-interval-ms N
 *                    the sender reports come about every N milliseconds (default: the RTP
 *                    session's 5 s).
 *   --audio-own-clock
 *                    the audio's RTP times count from a random value at its first packet
 *                    that leaves (a camera whose audio capture runs on a clock of its own),
 *                    and the PLAY answer names no RTP time of the audio (RTP-Info lists the
 *                    video only): a receiver can place the audio by the sender reports or by
 *                    when it comes, nothing else. Use with --audio-after-ms.
 *   --audio-lag-ms N the audio's packets leave N milliseconds after the video captured at
 *                    the same moment (a camera whose audio path buffers that long); the
 *                    sender reports, which leave at once, still map both streams to the
 *                    capture clock.
 *   --reorder-ms N   every RTP packet of both streams leaves a random 0..N milliseconds late,
 *                    each on its own, so that packets overtake one another (a network that
 *                    reorders), from a stream's second second on (a jitter buffer may give
 *                    up on the very first packets of a stream that overtook one another);
 *                    the sender reports are not delayed. Over UDP.
 *   --reorder-from-start
 *                    --reorder-ms delays the packets from each stream's very first packet on.
 *   --report-step-ms N
 *                    the NTP time of the sender reports of the chosen streams is N ms later
 *                    (N may be negative; seconds to days) from --report-step-at-ms T on (ms
 *                    after the first client's PLAY; default 0): a camera that sets its clock
 *                    by NTP after it began to stream, or whose clock is set by hand. The
 *                    streams are --report-step-streams: "both" (the default; the relation of
 *                    the two streams stays), "video" or "audio" (one stream's report clock
 *                    steps). The reports are rewritten as they leave the RTP bin, over UDP
 *                    and TCP alike.
 *   --report-jitter-ms N
 *                    the NTP time of each sender report is off by +N and -N ms in turn, each
 *                    stream its own alternation, the audio's of the other sign than the
 *                    video's: the relation of the two streams' reports swings by up to 2N
 *                    around a fixed one.
 *   --audio-rtp-jump-ms N
 *                    from --audio-rtp-jump-at-ms T on (ms after the first client's PLAY;
 *                    default 0) the audio's RTP times are N ms further on, in ticks of its
 *                    clock rate (a camera whose audio clock began anew); the audio's sender
 *                    reports follow the new RTP times as a camera's would (their NTP time
 *                    stays true). With or without --no-rtcp. The server prints
 *                    "AUDIO-CLOCK-JUMP" and the time (ms since the epoch) at the first moved
 *                    packet.
 *   --stall-ms N     from --stall-at-ms T on (ms after the first client's PLAY; default 8000)
 *                    every packet of both streams, RTP and RTCP, is held on its way for N
 *                    milliseconds, then all of them leave at once, in the order they came
 *                    (a network that stalls, a Wi-Fi or uplink that hangs, and then delivers
 *                    what it held in a burst: every packet arrives, N ms late at most). The
 *                    camera goes on capturing meanwhile (the stamps count when a packet
 *                    leaves the RTP bin, before the hold). Over UDP and TCP alike. A client
 *                    that connects during the stall is answered once it is over. The
 *                    server prints "STALL" and "BURST" with the time (ms since the epoch)
 *                    when the hold begins and when its packets leave.
 *   --rate-ppm N     the camera's media clock (the RTP times of both streams) runs N parts
 *                    per million fast (N below 0: slow) against the capture clock that the
 *                    stamps count, as a camera's crystal does; its wall clock (the NTP time
 *                    of the sender reports) stays true, and the reports follow the RTP times
 *                    as a camera's would. The packets still leave at their capture. At most
 *                    50000 (5 %) either way. Use with --fresh-media (the PLAY answer's RTP
 *                    time of a running media is the payloader's own).
 *   --audio-rate-ppm N
 *                    the audio's RTP clock runs N parts per million further off than the
 *                    video's (on top of --rate-ppm): a camera whose audio capture runs on a
 *                    crystal of its own. The same bound.
 *
 * For the tests, not a camera's form:
 *   --stamp-frames   every picture of the H.264 byte stream carries its capture time as a
 *                    client sees it (when its packets leave: its running time and the
 *                    pipeline's latency, milliseconds since the epoch) in an SEI unit
 *                    before its first slice: user data unregistered (payload type 5), the
 *                    16 bytes of STAMP_UUID, then the time as 13 decimal digits. The
 *                    pictures made before the pipeline's latency is known (a media's
 *                    first ones, made before it plays; several with --bframes, whose
 *                    encoder looks ahead) get their digits as their packets leave the
 *                    server's RTP bin, where they wait for that latency, so every picture
 *                    that a client gets carries its stamp. Every
 *                    audio packet carries the capture time of its first frame, counted the
 *                    same way, in an RTP header extension (one-byte form, RFC 8285):
 *                    element id STAMP_EXTENSION_ID, 8 bytes, big-endian. Every AAC frame
 *                    carries its capture time in the audio itself, to be read back from a
 *                    recording: at the head of its raw_data_block a data stream element
 *                    (bytes 0x81 0x08: DSE, instance tag 0, byte-aligned, 8 bytes) with the
 *                    time as 8 bytes big-endian; decoders skip it. It is written as the
 *                    packet leaves the server's RTP bin, where the frames that a media made
 *                    before it played wait for the pipeline's latency, so every frame that
 *                    a client gets carries one.
 *   --say-key-frames prints "KEY" and the capture time (as the stamps count) of each key
 *                    frame that leaves the payloader; those that pass before the pipeline's
 *                    latency is known (a media's first ones) are said once it is. Once its
 *                    first packet (a parameter set, its stamp or its slice) has been sent by
 *                    a network sink (after the sink's wait for the clock: the packet has
 *                    left the camera), it prints "KEY-SENT", the same capture time and when
 *                    it was sent (milliseconds since the epoch). With --bframes a key frame
 *                    is sent before its capture time, the pictures in decoding order.
 *   --say-plays      prints "PLAY" and the time (milliseconds since the epoch) of each
 *                    client's PLAY once it has been handled (answered, and the media set
 *                    playing): a client that joins a shared media after that joins it
 *                    running (a later client's PLAY may begin the media's times anew).
 *
 * Signals, as a camera that hangs: SIGUSR1 freezes the stream (no packet leaves; the
 * stream resumes inside a group of pictures, its RTP times counting the frozen time), for
 * --freeze-ms N milliseconds when given (then it resumes by itself and prints "RESUMED" and
 * the time, milliseconds since the epoch);
 * SIGUSR2 resumes it and releases the audio held by --hold-audio. A client may connect
 * while the stream is frozen: it is described and set up, and gets no packet. The packets
 * are dropped after the server's RTP session, which needs one of each stream before it
 * describes the media.
 */
#include <getopt.h>
#include <glib-unix.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gst/base/gstbasesink.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/rtsp-server/rtsp-server.h>

#define MAX_FRAMES_PER_PACKET 8
/* The largest step of --report-step-ms and --audio-rtp-jump-ms either way: ten days. */
#define MAX_REPORT_STEP_MS 864000000
/* The largest rate error of --rate-ppm and --audio-rate-ppm either way: 5 %. */
#define MAX_RATE_PPM 50000

typedef struct {
    const char* address;
    int port;
    const char* path;
    int audio;
    const char* user;
    const char* password;
    const char* auth;
    int seconds;
    int width;
    int height;
    int fps;
    int bitrate_kbit;
    const char* codec;
    const char* params;
    int audio_frames_per_packet;
    int gop;
    int start_mid_gop;
    int hold_audio;
    int audio_after_ms;
    int no_rtcp;
    int stamp_frames;
    int freeze_ms;
    int bframes;
    int fresh_media;
    int tcp_only;
    int rtcp_interval_ms;
    int audio_own_clock;
    int audio_lag_ms;
    int reorder_ms;
    int reorder_from_start;
    int report_step_ms;
    int report_step_at_ms;
    int report_step_streams; /* bit 0 the video's reports, bit 1 the audio's */
    int report_jitter_ms;
    int audio_rtp_jump_ms;
    int audio_rtp_jump_at_ms;
    int say_key_frames;
    int say_plays;
    int stall_ms;
    int stall_at_ms;
    int rate_ppm;
    int audio_rate_ppm;
} Options;

/* Set and cleared by the signal handlers (the main loop), read by the streaming threads. */
static gint video_frozen = 0;
static gint audio_frozen = 0;
static gint audio_held = 0;
/* The latency of the media's pipeline (microseconds), as its sinks configured it; read by
 * the stamps. */
static gint pipeline_latency_us = 0;
/* Set once the latency event has come: before it, the time a buffer will leave is unknown
 * (the sinks wait for the latency that they have not been told yet), and no stamp is made. */
static gint pipeline_latency_known = 0;
/* --rtcp-interval-ms, for the media's RTP sessions (0: their own). */
static int rtcp_interval_ms = 0;
/* --stamp-frames, for the media's RTP bin. */
static int stamp_frames = 0;

/* When the first client's PLAY came (monotonic microseconds; 0: none yet). Set by the main
 * loop, read by the streaming threads. */
static gint64 first_play_us = 0;

static void note_first_play(void)
{
    gint64 none = 0;
    (void)__atomic_compare_exchange_n(&first_play_us, &none, g_get_monotonic_time(), FALSE, __ATOMIC_SEQ_CST,
                                      __ATOMIC_SEQ_CST);
}

/* Whether v_ms milliseconds have passed since the first client's PLAY. */
static gboolean since_first_play(int v_ms)
{
    const gint64 play_us = __atomic_load_n(&first_play_us, __ATOMIC_SEQ_CST);
    return play_us != 0 && g_get_monotonic_time() - play_us >= (gint64)v_ms * 1000;
}


static gboolean on_quit(gpointer data)
{
    g_main_loop_quit((GMainLoop*)data);
    return G_SOURCE_REMOVE;
}

static int parse_options(int argc, char** argv, Options* options)
{
    static const struct option long_options[] = {
        {"address", required_argument, NULL, 'a'}, {"port", required_argument, NULL, 'p'},
        {"path", required_argument, NULL, 'P'},    {"audio", no_argument, NULL, 'A'},
        {"user", required_argument, NULL, 'u'},    {"password", required_argument, NULL, 'w'},
        {"auth", required_argument, NULL, 'm'},    {"seconds", required_argument, NULL, 's'},
        {"width", required_argument, NULL, 'W'},   {"height", required_argument, NULL, 'H'},
        {"fps", required_argument, NULL, 'f'},     {"bitrate", required_argument, NULL, 'b'},
        {"codec", required_argument, NULL, 'c'},   {"params", required_argument, NULL, 'S'},
        {"audio-frames-per-packet", required_argument, NULL, 'n'}, {"gop", required_argument, NULL, 'g'},
        {"start-mid-gop", no_argument, NULL, 'M'}, {"hold-audio", no_argument, NULL, 'h'},
        {"freeze-ms", required_argument, NULL, 'F'}, {"audio-after-ms", required_argument, NULL, 'L'},
        {"no-rtcp", no_argument, NULL, 'R'},       {"stamp-frames", no_argument, NULL, 'T'},
        {"bframes", required_argument, NULL, 'B'}, {"fresh-media", no_argument, NULL, 'N'},
        {"tcp-only", no_argument, NULL, 'C'},      {"rtcp-interval-ms", required_argument, NULL, 'I'},
        {"audio-own-clock", no_argument, NULL, 'O'}, {"audio-lag-ms", required_argument, NULL, 'G'},
        {"reorder-ms", required_argument, NULL, 'D'}, {"reorder-from-start", no_argument, NULL, 'E'},
        {"report-step-ms", required_argument, NULL, 'J'}, {"report-step-at-ms", required_argument, NULL, 'K'},
        {"report-step-streams", required_argument, NULL, 'Q'}, {"report-jitter-ms", required_argument, NULL, 'X'},
        {"audio-rtp-jump-ms", required_argument, NULL, 'U'}, {"audio-rtp-jump-at-ms", required_argument, NULL, 'V'},
        {"say-key-frames", no_argument, NULL, 'Y'}, {"say-plays", no_argument, NULL, 'y'},
        {"stall-ms", required_argument, NULL, 'Z'}, {"stall-at-ms", required_argument, NULL, 'z'},
        {"rate-ppm", required_argument, NULL, 'r'}, {"audio-rate-ppm", required_argument, NULL, 'e'},
        {NULL, 0, NULL, 0}};
    int c;
    while ((c = getopt_long(argc, argv, "", long_options, NULL)) != -1) {
        switch (c) {
        case 'a': options->address = optarg; break;
        case 'p': options->port = atoi(optarg); break;
        case 'P': options->path = optarg; break;
        case 'A': options->audio = 1; break;
        case 'u': options->user = optarg; break;
        case 'w': options->password = optarg; break;
        case 'm': options->auth = optarg; break;
        case 's': options->seconds = atoi(optarg); break;
        case 'W': options->width = atoi(optarg); break;
        case 'H': options->height = atoi(optarg); break;
        case 'f': options->fps = atoi(optarg); break;
        case 'b': options->bitrate_kbit = atoi(optarg); break;
        case 'c': options->codec = optarg; break;
        case 'S': options->params = optarg; break;
        case 'n': options->audio_frames_per_packet = atoi(optarg); break;
        case 'g': options->gop = atoi(optarg); break;
        case 'M': options->start_mid_gop = 1; break;
        case 'h': options->hold_audio = 1; break;
        case 'F': options->freeze_ms = atoi(optarg); break;
        case 'L': options->audio_after_ms = atoi(optarg); options->hold_audio = 1; break;
        case 'R': options->no_rtcp = 1; break;
        case 'T': options->stamp_frames = 1; break;
        case 'B': options->bframes = atoi(optarg); break;
        case 'N': options->fresh_media = 1; break;
        case 'C': options->tcp_only = 1; break;
        case 'I': options->rtcp_interval_ms = atoi(optarg); break;
        case 'O': options->audio_own_clock = 1; break;
        case 'G': options->audio_lag_ms = atoi(optarg); break;
        case 'D': options->reorder_ms = atoi(optarg); break;
        case 'E': options->reorder_from_start = 1; break;
        case 'J': options->report_step_ms = atoi(optarg); break;
        case 'K': options->report_step_at_ms = atoi(optarg); break;
        case 'Q':
            options->report_step_streams = strcmp(optarg, "both") == 0    ? 3
                                           : strcmp(optarg, "video") == 0 ? 1
                                           : strcmp(optarg, "audio") == 0 ? 2
                                                                          : -1;
            break;
        case 'X': options->report_jitter_ms = atoi(optarg); break;
        case 'U': options->audio_rtp_jump_ms = atoi(optarg); break;
        case 'V': options->audio_rtp_jump_at_ms = atoi(optarg); break;
        case 'Y': options->say_key_frames = 1; break;
        case 'y': options->say_plays = 1; break;
        case 'Z': options->stall_ms = atoi(optarg); break;
        case 'z': options->stall_at_ms = atoi(optarg); break;
        case 'r': options->rate_ppm = atoi(optarg); break;
        case 'e': options->audio_rate_ppm = atoi(optarg); break;
        default: return -1;
        }
    }
    if (options->path[0] != '/' || options->fps <= 0 || options->width <= 0 || options->height <= 0) {
        return -1;
    }
    if (options->gop == 0) {
        options->gop = options->fps;
    }
    if ((strcmp(options->codec, "h264") != 0 && strcmp(options->codec, "h265") != 0) ||
        (strcmp(options->params, "inband") != 0 && strcmp(options->params, "sdp") != 0 &&
         strcmp(options->params, "once") != 0) ||
        options->audio_frames_per_packet < 1 || options->audio_frames_per_packet > MAX_FRAMES_PER_PACKET ||
        options->gop < 0 || options->freeze_ms < 0 || options->audio_after_ms < 0 || options->bframes < 0 ||
        options->bframes > 4 || options->rtcp_interval_ms < 0 || options->audio_lag_ms < 0 ||
        options->reorder_ms < 0 || options->report_step_streams < 0 || options->report_step_at_ms < 0 ||
        options->report_step_ms < -MAX_REPORT_STEP_MS || options->report_step_ms > MAX_REPORT_STEP_MS ||
        options->report_jitter_ms < 0 || options->report_jitter_ms > 60000 || options->audio_rtp_jump_at_ms < 0 ||
        options->stall_ms < 0 || options->stall_ms > 600000 || options->stall_at_ms < 0 ||
        options->audio_rtp_jump_ms < -MAX_REPORT_STEP_MS || options->audio_rtp_jump_ms > MAX_REPORT_STEP_MS ||
        options->rate_ppm < -MAX_RATE_PPM || options->rate_ppm > MAX_RATE_PPM ||
        options->audio_rate_ppm < -MAX_RATE_PPM || options->audio_rate_ppm > MAX_RATE_PPM ||
        (options->bframes > 0 && strcmp(options->codec, "h264") != 0) ||
        (options->start_mid_gop && strcmp(options->codec, "h264") != 0) ||
        (options->stamp_frames && (strcmp(options->codec, "h264") != 0 || strcmp(options->params, "sdp") == 0))) {
        return -1;
    }
    return 0;
}

static gchar* make_launch(const Options* options)
{
    gchar* video;
    if (strcmp(options->codec, "h265") == 0) {
        video = g_strdup_printf(
            "videotestsrc is-live=true pattern=ball ! video/x-raw,width=%d,height=%d,framerate=%d/1 "
            "! x265enc tune=zerolatency speed-preset=ultrafast key-int-max=%d bitrate=%d "
            "! rtph265pay name=pay0 pt=96 config-interval=1",
            options->width, options->height, options->fps, options->gop, options->bitrate_kbit);
    } else {
        /* "avc" keeps the parameter sets out of the stream (x264enc then writes them only
         * into the caps); the payloader repeats them in-band unless told not to. */
        const int sdp_only = strcmp(options->params, "sdp") == 0;
        /* B-frames need the main profile and an encoder that looks ahead (zerolatency
         * allows none); b-adapt off keeps the pattern fixed. */
        gchar* encoder = options->bframes > 0
                             ? g_strdup_printf("x264enc speed-preset=superfast bframes=%d b-adapt=false "
                                               "sliced-threads=true",
                                               options->bframes)
                             : g_strdup("x264enc tune=zerolatency speed-preset=ultrafast");
        video = g_strdup_printf(
            "videotestsrc is-live=true pattern=ball ! video/x-raw,width=%d,height=%d,framerate=%d/1 "
            "! %s key-int-max=%d bitrate=%d "
            "! video/x-h264,profile=%s%s ! rtph264pay name=pay0 pt=96 config-interval=%d",
            options->width, options->height, options->fps, encoder, options->gop, options->bitrate_kbit,
            options->bframes > 0 ? "main" : "baseline", sdp_only ? ",stream-format=avc" : ",stream-format=byte-stream",
            strcmp(options->params, "inband") == 0 ? 1 : 0);
        g_free(encoder);
    }
    const char* audio = options->audio ? " audiotestsrc is-live=true wave=sine ! audioconvert ! audioresample "
                                         "! audio/x-raw,rate=48000,channels=1 ! voaacenc ! rtpmp4gpay name=pay1 pt=97"
                                       : "";
    gchar* launch = g_strdup_printf("( %s%s )", video, audio);
    g_free(video);
    return launch;
}

/* Packs the AAC frames of several packets of rtpmp4gpay into one packet. rtpmp4gpay sends
 * one frame per packet: a 16-bit AU-headers-length (16 bits), one AU header (13-bit frame
 * size, 3-bit index 0) and the frame. The packed packet carries one such header per frame
 * (each index delta 0: the frames follow each other), the RTP time and buffer time of its
 * first frame, and sequence numbers of its own that run without gaps. A packet that is not
 * one whole frame (a fragment) ends the collection and is passed on. */
typedef struct {
    int frames_per_packet;
    int held;                             /* frames collected so far */
    guint sizes[MAX_FRAMES_PER_PACKET];
    GByteArray* frames;                   /* the collected frames, back to back */
    GstBuffer* first;                     /* the first collected packet (header values) */
    guint16 seqnum;                       /* of the next packet sent */
    gboolean have_seqnum;
} AacPacker;

static void free_packer(gpointer data)
{
    AacPacker* packer = data;
    if (packer->first != NULL) {
        gst_buffer_unref(packer->first);
    }
    g_byte_array_unref(packer->frames);
    g_free(packer);
}

static GstBuffer* packed_packet(AacPacker* packer)
{
    const guint headers = 2u * (guint)packer->held;
    GstBuffer* out = gst_rtp_buffer_new_allocate(2 + headers + packer->frames->len, 0, 0);
    GstRTPBuffer first_rtp = GST_RTP_BUFFER_INIT;
    GstRTPBuffer out_rtp = GST_RTP_BUFFER_INIT;
    gst_rtp_buffer_map(packer->first, GST_MAP_READ, &first_rtp);
    gst_rtp_buffer_map(out, GST_MAP_WRITE, &out_rtp);
    gst_rtp_buffer_set_ssrc(&out_rtp, gst_rtp_buffer_get_ssrc(&first_rtp));
    gst_rtp_buffer_set_payload_type(&out_rtp, gst_rtp_buffer_get_payload_type(&first_rtp));
    gst_rtp_buffer_set_timestamp(&out_rtp, gst_rtp_buffer_get_timestamp(&first_rtp));
    gst_rtp_buffer_set_seq(&out_rtp, packer->seqnum++);
    gst_rtp_buffer_set_marker(&out_rtp, TRUE);
    guint8* payload = gst_rtp_buffer_get_payload(&out_rtp);
    payload[0] = (guint8)((headers * 8) >> 8);
    payload[1] = (guint8)(headers * 8);
    for (int i = 0; i < packer->held; ++i) {
        payload[2 + 2 * i] = (guint8)(packer->sizes[i] >> 5);
        payload[3 + 2 * i] = (guint8)(packer->sizes[i] << 3);
    }
    memcpy(payload + 2 + headers, packer->frames->data, packer->frames->len);
    gst_rtp_buffer_unmap(&out_rtp);
    gst_rtp_buffer_unmap(&first_rtp);
    GST_BUFFER_PTS(out) = GST_BUFFER_PTS(packer->first);
    GST_BUFFER_DTS(out) = GST_BUFFER_DTS(packer->first);
    gst_buffer_unref(packer->first);
    packer->first = NULL;
    packer->held = 0;
    g_byte_array_set_size(packer->frames, 0);
    return out;
}

static GstPadProbeReturn pack_aac_frames(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    (void)pad;
    AacPacker* packer = data;
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) {
        return GST_PAD_PROBE_DROP;
    }
    const guint8* payload = gst_rtp_buffer_get_payload(&rtp);
    const guint length = gst_rtp_buffer_get_payload_len(&rtp);
    const guint size = length >= 4 ? ((guint)payload[2] << 5) | (payload[3] >> 3) : 0;
    const gboolean whole_frame = length >= 4 && payload[0] == 0 && payload[1] == 16 && size == length - 4;
    if (!packer->have_seqnum) {
        packer->seqnum = gst_rtp_buffer_get_seq(&rtp);
        packer->have_seqnum = TRUE;
    }
    if (whole_frame) {
        if (packer->held == 0) {
            packer->first = gst_buffer_ref(buffer);
        }
        packer->sizes[packer->held++] = size;
        g_byte_array_append(packer->frames, payload + 4, size);
    }
    gst_rtp_buffer_unmap(&rtp);
    if (whole_frame && packer->held < packer->frames_per_packet) {
        return GST_PAD_PROBE_DROP;
    }
    if (whole_frame) {
        GST_PAD_PROBE_INFO_DATA(info) = packed_packet(packer);
        gst_buffer_unref(buffer);
        return GST_PAD_PROBE_OK;
    }
    /* A fragment: the collected frames are dropped, the fragment goes on in sequence. */
    if (packer->first != NULL) {
        gst_buffer_unref(packer->first);
        packer->first = NULL;
    }
    packer->held = 0;
    g_byte_array_set_size(packer->frames, 0);
    buffer = gst_buffer_make_writable(buffer);
    gst_rtp_buffer_map(buffer, GST_MAP_WRITE, &rtp);
    gst_rtp_buffer_set_seq(&rtp, packer->seqnum++);
    gst_rtp_buffer_unmap(&rtp);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}

/* Puts the bytes (taken over) in place of the probe's buffer, with its times and flags, and
 * returns the new buffer. */
static GstBuffer* replace_probe_buffer(GstPadProbeInfo* info, GstBuffer* buffer, GByteArray* bytes)
{
    const guint length = bytes->len; /* read before the array is freed */
    GstBuffer* out = gst_buffer_new_wrapped(g_byte_array_free(bytes, FALSE), length);
    gst_buffer_copy_into(out, buffer, GST_BUFFER_COPY_METADATA, 0, (gsize)-1);
    GST_PAD_PROBE_INFO_DATA(info) = out;
    gst_buffer_unref(buffer);
    return out;
}

/* The start of the next NAL unit (its start code) at or after from; size when none. */
static gsize next_nal(const guint8* data, gsize size, gsize from)
{
    for (gsize i = from; i + 3 <= size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            return (i > from && data[i - 1] == 0) ? i - 1 : i;
        }
    }
    return size;
}

/* Removes the SPS and PPS units (types 7 and 8) from the H.264 byte stream after the
 * first buffer that carried them (the payloader has taken them into the description). */
static GstPadProbeReturn strip_parameter_sets(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    (void)pad;
    gboolean* seen = data;
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        return GST_PAD_PROBE_OK;
    }
    GByteArray* kept = g_byte_array_new();
    gboolean had_sets = FALSE;
    for (gsize at = next_nal(map.data, map.size, 0); at < map.size;) {
        gsize code = at;
        while (map.data[code] == 0) {
            ++code;
        }
        const gsize end = next_nal(map.data, map.size, code + 1);
        const int type = code + 1 < map.size ? (map.data[code + 1] & 0x1f) : 0;
        if (type == 7 || type == 8) {
            had_sets = TRUE;
        }
        if (!*seen || (type != 7 && type != 8)) {
            g_byte_array_append(kept, map.data + at, (guint)(end - at));
        }
        at = end;
    }
    gst_buffer_unmap(buffer, &map);
    if (!*seen) {
        *seen = had_sets;
        g_byte_array_unref(kept);
        return GST_PAD_PROBE_OK;
    }
    replace_probe_buffer(info, buffer, kept);
    return GST_PAD_PROBE_OK;
}

/* Withholds the picture of the first key frame (IDR slices, type 5) of the H.264 byte
 * stream and passes everything else, its parameter sets included: the stream then begins
 * with pictures that refer to a key frame that was never sent. */
static GstPadProbeReturn withhold_first_key_picture(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    (void)pad;
    gboolean* done = data;
    if (*done) {
        return GST_PAD_PROBE_OK;
    }
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        return GST_PAD_PROBE_OK;
    }
    GByteArray* kept = g_byte_array_new();
    gboolean had_key = FALSE;
    for (gsize at = next_nal(map.data, map.size, 0); at < map.size;) {
        gsize code = at;
        while (map.data[code] == 0) {
            ++code;
        }
        const gsize end = next_nal(map.data, map.size, code + 1);
        const int type = code + 1 < map.size ? (map.data[code + 1] & 0x1f) : 0;
        if (type == 5) {
            had_key = TRUE;
        } else {
            g_byte_array_append(kept, map.data + at, (guint)(end - at));
        }
        at = end;
    }
    gst_buffer_unmap(buffer, &map);
    if (!had_key) {
        g_byte_array_unref(kept);
        return GST_PAD_PROBE_OK;
    }
    *done = TRUE;
    if (kept->len == 0) {
        g_byte_array_unref(kept);
        return GST_PAD_PROBE_DROP;
    }
    GST_BUFFER_FLAG_SET(replace_probe_buffer(info, buffer, kept), GST_BUFFER_FLAG_DELTA_UNIT);
    return GST_PAD_PROBE_OK;
}

/* Identifies the capture-time SEI units of --stamp-frames; no two zero bytes in a row. */
static const guint8 STAMP_UUID[16] = {0x76, 0x61, 0x6e, 0x74, 0x72, 0x65, 0x6c, 0x2d,
                                      0x63, 0x61, 0x70, 0x74, 0x75, 0x72, 0x65, 0x21};
#define STAMP_DIGITS 13

/* The latency event on its way upstream from the sinks: the pipeline's latency. */
/* --say-key-frames: the key frames that passed before the pipeline's latency was known
 * (a media's first ones), each its leave time but for the latency (ms since the epoch); said
 * once the latency is known, before any later one. */
#define PENDING_KEYS_MAX 8
static GMutex pending_keys_lock;
static gint64 pending_keys_ms[PENDING_KEYS_MAX]; /* guarded by pending_keys_lock */
static int pending_keys = 0;                     /* guarded by pending_keys_lock */

/* And those of them sent before it was known (the first packets that a media made leave as
 * it plays): the same time but for the latency, and when the first packet was sent. */
static gint64 pending_sent_keys_ms[PENDING_KEYS_MAX][2]; /* guarded by pending_keys_lock */
static int pending_sent_keys = 0;                        /* guarded by pending_keys_lock */

static void say_pending_keys_locked(void)
{
    const gint64 latency_ms = g_atomic_int_get(&pipeline_latency_us) / 1000;
    for (int i = 0; i < pending_keys; ++i) {
        printf("KEY %lld\n", (long long)(pending_keys_ms[i] + latency_ms));
    }
    for (int i = 0; i < pending_sent_keys; ++i) {
        printf("KEY-SENT %lld %lld\n", (long long)(pending_sent_keys_ms[i][0] + latency_ms),
               (long long)pending_sent_keys_ms[i][1]);
    }
    if (pending_keys > 0 || pending_sent_keys > 0) {
        fflush(stdout);
    }
    pending_keys = 0;
    pending_sent_keys = 0;
}

static GstPadProbeReturn note_latency(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    (void)pad;
    (void)data;
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    GstClockTime latency = 0;
    if (GST_EVENT_TYPE(event) == GST_EVENT_LATENCY) {
        gst_event_parse_latency(event, &latency);
        g_mutex_lock(&pending_keys_lock);
        g_atomic_int_set(&pipeline_latency_us, (gint)(latency / 1000));
        g_atomic_int_set(&pipeline_latency_known, 1);
        say_pending_keys_locked();
        g_mutex_unlock(&pending_keys_lock);
    }
    return GST_PAD_PROBE_OK;
}

/* When the packets of a buffer leave the server (milliseconds since the epoch): its running
 * time and the pipeline's latency on the pipeline's clock; now when there is no clock yet. */
static gint64 leave_time_ms(GstPad* pad, GstBuffer* buffer)
{
    const gint64 now_us = g_get_real_time();
    GstElement* element = gst_pad_get_parent_element(pad);
    GstClock* clock = element != NULL ? gst_element_get_clock(element) : NULL;
    GstEvent* event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
    gint64 leave_us = now_us;
    if (clock != NULL && event != NULL && GST_BUFFER_PTS_IS_VALID(buffer)) {
        const GstSegment* segment = NULL;
        gst_event_parse_segment(event, &segment);
        const GstClockTime running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
        const GstClockTime clock_running = gst_clock_get_time(clock) - gst_element_get_base_time(element);
        if (GST_CLOCK_TIME_IS_VALID(running)) {
            const gint64 latency_us = g_atomic_int_get(&pipeline_latency_us);
            leave_us = now_us + latency_us + ((gint64)running - (gint64)clock_running) / 1000;
        }
    }
    if (event != NULL) {
        gst_event_unref(event);
    }
    if (clock != NULL) {
        gst_object_unref(clock);
    }
    if (element != NULL) {
        gst_object_unref(element);
    }
    return leave_us / 1000;
}

/* The digits of a stamp whose time is not known yet: not a number (a reader takes the
 * picture for unstamped), no zero byte, as long as the digits. */
static const char STAMP_PENDING[STAMP_DIGITS + 1] = "-------------";

/* Pictures stamped with STAMP_PENDING whose packets have not left yet: while none is, the
 * video's packets pass the RTP bin's probe without a look into their payload. */
static gint pending_stamps = 0;

/* Puts an SEI unit with the capture time (when it leaves) before the first slice (type 1 or
 * 5) of a picture of the H.264 byte stream. The digits and the identifier hold no zero byte,
 * so the unit needs no emulation prevention. A picture made before the pipeline's latency is
 * known (the media's first ones: an encoder that looks ahead for B-frames makes several
 * before it) gets the unit with STAMP_PENDING in place of the digits, which fill_pending_stamps
 * writes as its packet leaves the RTP bin. */
static GstPadProbeReturn stamp_capture_time(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    (void)data;
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        return GST_PAD_PROBE_OK;
    }
    gsize slice = map.size;
    for (gsize at = next_nal(map.data, map.size, 0); at < map.size && slice == map.size;) {
        gsize code = at;
        while (map.data[code] == 0) {
            ++code;
        }
        const int type = code + 1 < map.size ? (map.data[code + 1] & 0x1f) : 0;
        if (type == 1 || type == 5) {
            slice = at;
        }
        at = next_nal(map.data, map.size, code + 1);
    }
    if (slice == map.size) {
        gst_buffer_unmap(buffer, &map);
        return GST_PAD_PROBE_OK;
    }
    char digits[24];
    if (g_atomic_int_get(&pipeline_latency_known)) {
        snprintf(digits, sizeof(digits), "%013lld", (long long)(leave_time_ms(pad, buffer) % 10000000000000LL));
    } else {
        memcpy(digits, STAMP_PENDING, sizeof(STAMP_PENDING));
        g_atomic_int_inc(&pending_stamps);
    }
    const guint8 head[] = {0, 0, 0, 1, 6, 5, 16 + STAMP_DIGITS};
    GByteArray* out = g_byte_array_sized_new((guint)map.size + 64);
    g_byte_array_append(out, map.data, (guint)slice);
    g_byte_array_append(out, head, sizeof(head));
    g_byte_array_append(out, STAMP_UUID, sizeof(STAMP_UUID));
    g_byte_array_append(out, (const guint8*)digits, STAMP_DIGITS);
    g_byte_array_append(out, (const guint8*)"\x80", 1);
    g_byte_array_append(out, map.data + slice, (guint)(map.size - slice));
    gst_buffer_unmap(buffer, &map);
    replace_probe_buffer(info, buffer, out);
    return GST_PAD_PROBE_OK;
}

/* Rewrites each buffer that a probe sees, alone or in a list: rewrite takes the buffer over
 * and returns the one that goes on in its place. */
typedef GstBuffer* (*BufferRewrite)(gpointer data, GstBuffer* buffer);

static GstPadProbeReturn rewrite_each_buffer(GstPadProbeInfo* info, BufferRewrite rewrite, gpointer data)
{
    if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) != 0) {
        GstBufferList* list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
        GST_PAD_PROBE_INFO_DATA(info) = list;
        for (guint i = 0; i < gst_buffer_list_length(list); ++i) {
            GstBuffer* rewritten = rewrite(data, gst_buffer_ref(gst_buffer_list_get(list, i)));
            gst_buffer_list_remove(list, i, 1);
            gst_buffer_list_insert(list, (gint)i, rewritten);
        }
        return GST_PAD_PROBE_OK;
    }
    GST_PAD_PROBE_INFO_DATA(info) = rewrite(data, GST_PAD_PROBE_INFO_BUFFER(info));
    return GST_PAD_PROBE_OK;
}

/* How long a packet with a pending stamp waits for the pipeline's latency as it leaves the
 * RTP bin (the media's first packets leave when it plays, a moment before it is known). */
#define PENDING_STAMP_WAIT_US (2 * G_USEC_PER_SEC)

/* Writes the capture time into a pending stamp of an RTP packet of the video (one whose
 * payload holds the SEI unit of stamp_capture_time with STAMP_PENDING), waiting a while for
 * the pipeline's latency; returns the packet (taken over). The payload keeps its size, so the
 * payloader's packets stay as they were. After the wait the stamp stays pending. */
static GstBuffer* fill_pending_stamp(gpointer data, GstBuffer* buffer)
{
    GstPad* pad = data;
    if (g_atomic_int_get(&pending_stamps) == 0) {
        return buffer;
    }
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        return buffer;
    }
    gssize at = -1;
    for (gsize i = 0; at < 0 && i + sizeof(STAMP_UUID) + STAMP_DIGITS <= map.size; ++i) {
        if (memcmp(map.data + i, STAMP_UUID, sizeof(STAMP_UUID)) == 0 &&
            memcmp(map.data + i + sizeof(STAMP_UUID), STAMP_PENDING, STAMP_DIGITS) == 0) {
            at = (gssize)(i + sizeof(STAMP_UUID));
        }
    }
    gst_buffer_unmap(buffer, &map);
    if (at < 0) {
        return buffer;
    }
    g_atomic_int_add(&pending_stamps, -1);
    const gint64 waited_until = g_get_monotonic_time() + PENDING_STAMP_WAIT_US;
    while (!g_atomic_int_get(&pipeline_latency_known) && g_get_monotonic_time() < waited_until) {
        g_usleep(1000);
    }
    if (!g_atomic_int_get(&pipeline_latency_known)) {
        return buffer;
    }
    char digits[24];
    snprintf(digits, sizeof(digits), "%013lld", (long long)(leave_time_ms(pad, buffer) % 10000000000000LL));
    buffer = gst_buffer_make_writable(buffer);
    gst_buffer_fill(buffer, (gsize)at, digits, STAMP_DIGITS);
    return buffer;
}

/* On the RTP bin's video output, before any delay line: the pending stamps are written. */
static GstPadProbeReturn fill_pending_stamps(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    (void)data;
    return rewrite_each_buffer(info, fill_pending_stamp, pad);
}

/* Identifies the capture-time header extension of the audio packets (--stamp-frames). */
#define STAMP_EXTENSION_ID 5

/* Puts the capture time of an audio packet (when it leaves, as the pictures' stamps) into a
 * one-byte header extension of its own: 8 bytes, big-endian milliseconds since the epoch. */
static GstPadProbeReturn stamp_audio_packet(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    (void)data;
    if (!g_atomic_int_get(&pipeline_latency_known)) {
        return GST_PAD_PROBE_OK;
    }
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    const gint64 stamp = leave_time_ms(pad, buffer);
    guint8 bytes[8];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = (guint8)((guint64)stamp >> (56 - 8 * i));
    }
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (gst_rtp_buffer_map(buffer, GST_MAP_READWRITE, &rtp)) {
        gst_rtp_buffer_add_extension_onebyte_header(&rtp, STAMP_EXTENSION_ID, bytes, sizeof(bytes));
        gst_rtp_buffer_unmap(&rtp);
    }
    return GST_PAD_PROBE_OK;
}

/* --audio-own-clock: the audio's RTP times are moved by a random amount, so that nothing
 * but the sender reports (which the server's RTP session makes from the moved times) and
 * the arrival can place them. */
static GstPadProbeReturn move_audio_clock(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    (void)pad;
    const guint32 offset = *(const guint32*)data;
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (gst_rtp_buffer_map(buffer, GST_MAP_READWRITE, &rtp)) {
        gst_rtp_buffer_set_timestamp(&rtp, gst_rtp_buffer_get_timestamp(&rtp) + offset);
        gst_rtp_buffer_unmap(&rtp);
    }
    return GST_PAD_PROBE_OK;
}

/* --audio-rtp-jump-ms: from its time on, the audio's RTP times are that much further on
 * (in ticks of the stream's clock rate), a camera whose audio clock began anew. Moved before
 * the server's RTP session, whose sender reports then follow the new times, their NTP time
 * true. */
typedef struct {
    int jump_ms;
    int at_ms;       /* after the first PLAY */
    gboolean jumped; /* the streaming thread's own: once jumped, every later packet is */
} AudioJump;

static GstPadProbeReturn jump_audio_clock(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    AudioJump* jump = data;
    if (!jump->jumped && !since_first_play(jump->at_ms)) {
        return GST_PAD_PROBE_OK;
    }
    gint rate = 0;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (caps != NULL) {
        (void)gst_structure_get_int(gst_caps_get_structure(caps, 0), "clock-rate", &rate);
        gst_caps_unref(caps);
    }
    if (rate <= 0) {
        return GST_PAD_PROBE_OK;
    }
    if (!jump->jumped) {
        jump->jumped = TRUE;
        printf("AUDIO-CLOCK-JUMP %lld\n", (long long)(g_get_real_time() / 1000));
        fflush(stdout);
    }
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (gst_rtp_buffer_map(buffer, GST_MAP_READWRITE, &rtp)) {
        const gint64 ticks = (gint64)jump->jump_ms * rate / 1000;
        gst_rtp_buffer_set_timestamp(&rtp, gst_rtp_buffer_get_timestamp(&rtp) + (guint32)ticks);
        gst_rtp_buffer_unmap(&rtp);
    }
    return GST_PAD_PROBE_OK;
}

/* --rate-ppm, --audio-rate-ppm: a stream's RTP times run ppm parts per million fast (below 0:
 * slow) from its first packet on: each packet's distance from the first, by the payloader's
 * true clock, is stretched so. Applied before the server's RTP session, whose sender reports
 * then follow the stretched times with their NTP time true. The streaming thread's own. */
typedef struct {
    gint64 ppm;
    gboolean have_first;
    guint32 first;    /* the first packet's RTP time, as the payloader made it */
    guint32 last;     /* the last one's, to count on across wraps */
    gint64 distance;  /* the last one's distance from the first, in ticks (counted on) */
} RateClock;

static GstPadProbeReturn stretch_rtp_clock(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    (void)pad;
    RateClock* clock = data;
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(buffer, GST_MAP_READWRITE, &rtp)) {
        return GST_PAD_PROBE_OK;
    }
    const guint32 time = gst_rtp_buffer_get_timestamp(&rtp);
    if (!clock->have_first) {
        clock->have_first = TRUE;
        clock->first = time;
        clock->last = time;
    }
    /* Pictures in decoding order step back by a few frames (B-frames): a signed step. */
    clock->distance += (gint32)(time - clock->last);
    clock->last = time;
    const gint64 stretched = clock->distance + clock->distance * clock->ppm / 1000000;
    gst_rtp_buffer_set_timestamp(&rtp, clock->first + (guint32)stretched);
    gst_rtp_buffer_unmap(&rtp);
    return GST_PAD_PROBE_OK;
}

static void add_rate_clock(GstElement* element, const char* name, int ppm)
{
    GstElement* payloader = ppm != 0 ? gst_bin_get_by_name(GST_BIN(element), name) : NULL;
    if (payloader == NULL) {
        return;
    }
    GstPad* pad = gst_element_get_static_pad(payloader, "src");
    RateClock* clock = g_new0(RateClock, 1);
    clock->ppm = ppm;
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, stretch_rtp_clock, clock, g_free);
    gst_object_unref(pad);
    gst_object_unref(payloader);
}

/* --say-key-frames: the key frames on their way from the payloader to the network, each by
 * its buffers' PTS (every RTP packet of a picture carries it), until its first packet is
 * sent. An encoder with B-frames sends its pictures in decoding order, a key frame before
 * its capture time as the stamps count it: when it left is seen where it leaves, not
 * reckoned from its times. */
#define KEYS_ON_THEIR_WAY_MAX 16
typedef struct {
    GstClockTime pts;   /* GST_CLOCK_TIME_NONE: a free entry */
    gint64 capture_ms;  /* as its "KEY" line says it, but for the latency when it was unknown */
    gboolean latency_in; /* whether capture_ms holds the latency */
} KeyOnItsWay;
static KeyOnItsWay keys_on_their_way[KEYS_ON_THEIR_WAY_MAX]; /* guarded by pending_keys_lock */
static int next_key_on_its_way = 0;                          /* guarded by pending_keys_lock */

/* The payload type of the video's packets (pay0 of make_launch). */
#define VIDEO_PAYLOAD_TYPE 96

/* The render functions of a network sink's class (multiudpsink: UDP; appsink: the RTP over
 * the RTSP connection), called by the wrappers that note when a key frame was sent. */
typedef struct {
    GType type;
    GstFlowReturn (*render)(GstBaseSink* sink, GstBuffer* buffer);
    GstFlowReturn (*render_list)(GstBaseSink* sink, GstBufferList* list);
} NetworkSink;
static NetworkSink network_sinks[2];

static const NetworkSink* network_sink_of(GstBaseSink* sink)
{
    for (size_t i = 0; i < G_N_ELEMENTS(network_sinks); ++i) {
        if (network_sinks[i].type != 0 && g_type_is_a(G_OBJECT_TYPE(sink), network_sinks[i].type)) {
            return &network_sinks[i];
        }
    }
    return NULL;
}

/* Whether a packet is the first of a key frame on its way (then taken off the list, into key). */
static gboolean take_key_on_its_way(GstBuffer* buffer, KeyOnItsWay* key)
{
    if (!GST_BUFFER_PTS_IS_VALID(buffer)) {
        return FALSE;
    }
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) {
        return FALSE;
    }
    const guint8 payload_type = gst_rtp_buffer_get_payload_type(&rtp);
    gst_rtp_buffer_unmap(&rtp);
    if (payload_type != VIDEO_PAYLOAD_TYPE) {
        return FALSE;
    }
    gboolean found = FALSE;
    g_mutex_lock(&pending_keys_lock);
    for (int i = 0; i < KEYS_ON_THEIR_WAY_MAX && !found; ++i) {
        if (keys_on_their_way[i].pts == GST_BUFFER_PTS(buffer)) {
            found = TRUE;
            *key = keys_on_their_way[i];
            keys_on_their_way[i].pts = GST_CLOCK_TIME_NONE;
        }
    }
    g_mutex_unlock(&pending_keys_lock);
    return found;
}

/* "KEY-SENT", the capture time of a key frame (as its "KEY" line says it) and when its first
 * packet left the camera (ms since the epoch, now: the sink has sent it); one sent before the
 * pipeline's latency is known is said once it is, with its "KEY" line. */
static void say_key_sent(const KeyOnItsWay* key)
{
    const gint64 sent_ms = g_get_real_time() / 1000;
    g_mutex_lock(&pending_keys_lock);
    if (key->latency_in || g_atomic_int_get(&pipeline_latency_known)) {
        say_pending_keys_locked();
        printf("KEY-SENT %lld %lld\n",
               (long long)(key->capture_ms + (key->latency_in ? 0 : g_atomic_int_get(&pipeline_latency_us) / 1000)),
               (long long)sent_ms);
        fflush(stdout);
    } else if (pending_sent_keys < PENDING_KEYS_MAX) {
        pending_sent_keys_ms[pending_sent_keys][0] = key->capture_ms;
        pending_sent_keys_ms[pending_sent_keys][1] = sent_ms;
        ++pending_sent_keys;
    }
    g_mutex_unlock(&pending_keys_lock);
}

static GstFlowReturn render_noting_keys(GstBaseSink* sink, GstBuffer* buffer)
{
    KeyOnItsWay key;
    const gboolean first_of_key = take_key_on_its_way(buffer, &key);
    const GstFlowReturn result = network_sink_of(sink)->render(sink, buffer);
    if (first_of_key) {
        say_key_sent(&key);
    }
    return result;
}

static GstFlowReturn render_list_noting_keys(GstBaseSink* sink, GstBufferList* list)
{
    KeyOnItsWay key;
    gboolean first_of_key = FALSE;
    for (guint i = 0; i < gst_buffer_list_length(list) && !first_of_key; ++i) {
        first_of_key = take_key_on_its_way(gst_buffer_list_get(list, i), &key);
    }
    const GstFlowReturn result = network_sink_of(sink)->render_list(sink, list);
    if (first_of_key) {
        say_key_sent(&key);
    }
    return result;
}

/* Wraps the render functions of the network sinks' classes: a sink that syncs sends a packet
 * as its render function runs, once the clock reached the packet's time (a pad probe on the
 * sink sees the packet before that wait). */
static void note_key_frames_sent(void)
{
    static const char* const factories[] = {"multiudpsink", "appsink"};
    for (int i = 0; i < KEYS_ON_THEIR_WAY_MAX; ++i) {
        keys_on_their_way[i].pts = GST_CLOCK_TIME_NONE;
    }
    for (size_t i = 0; i < G_N_ELEMENTS(factories); ++i) {
        GstElementFactory* factory = gst_element_factory_find(factories[i]);
        GstPluginFeature* loaded =
            factory != NULL ? gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory)) : NULL;
        const GType type = loaded != NULL ? gst_element_factory_get_element_type(GST_ELEMENT_FACTORY(loaded)) : 0;
        GstBaseSinkClass* klass = type != 0 ? g_type_class_ref(type) : NULL; /* kept: the class stays */
        if (klass != NULL) {
            network_sinks[i].type = type;
            network_sinks[i].render = klass->render;
            network_sinks[i].render_list = klass->render_list;
            if (klass->render != NULL) {
                klass->render = render_noting_keys;
            }
            if (klass->render_list != NULL) {
                klass->render_list = render_list_noting_keys;
            }
        }
        if (loaded != NULL) {
            gst_object_unref(loaded);
        }
        if (factory != NULL) {
            gst_object_unref(factory);
        }
    }
}

/* --say-key-frames: each key frame that leaves the payloader prints "KEY" and its capture
 * time (as the stamps count; none before the pipeline's latency is known), and "KEY-SENT"
 * once its first packet has left the camera. */
static GstPadProbeReturn say_key_frame(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    (void)data;
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (buffer == NULL || GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)) {
        return GST_PAD_PROBE_OK;
    }
    g_mutex_lock(&pending_keys_lock);
    const gint64 capture_ms = leave_time_ms(pad, buffer);
    const gboolean latency_in = g_atomic_int_get(&pipeline_latency_known);
    if (latency_in) {
        say_pending_keys_locked();
        printf("KEY %lld\n", (long long)capture_ms);
        fflush(stdout);
    } else if (pending_keys < PENDING_KEYS_MAX) {
        pending_keys_ms[pending_keys++] = capture_ms; /* the latency is 0 so far */
    }
    if (GST_BUFFER_PTS_IS_VALID(buffer)) {
        KeyOnItsWay* key = &keys_on_their_way[next_key_on_its_way];
        next_key_on_its_way = (next_key_on_its_way + 1) % KEYS_ON_THEIR_WAY_MAX;
        key->pts = GST_BUFFER_PTS(buffer);
        key->capture_ms = capture_ms;
        key->latency_in = latency_in;
    }
    g_mutex_unlock(&pending_keys_lock);
    return GST_PAD_PROBE_OK;
}

/* "send-message" of a client (--audio-own-clock): the RTP-Info of a PLAY answer keeps the
 * entry of the first stream (the video) only. */
static void drop_audio_rtp_info(GstRTSPClient* client, GstRTSPContext* context, GstRTSPMessage* message,
                                gpointer data)
{
    (void)client;
    (void)context;
    (void)data;
    gchar* value = NULL;
    if (gst_rtsp_message_get_type(message) != GST_RTSP_MESSAGE_RESPONSE ||
        gst_rtsp_message_get_header(message, GST_RTSP_HDR_RTP_INFO, &value, 0) != GST_RTSP_OK || value == NULL) {
        return;
    }
    gchar** entries = g_strsplit(value, ",", -1);
    GString* kept = g_string_new(NULL);
    for (gchar** entry = entries; *entry != NULL; ++entry) {
        if (strstr(*entry, "stream=0") != NULL) {
            g_string_append_printf(kept, "%s%s", kept->len > 0 ? "," : "", g_strstrip(*entry));
        }
    }
    g_strfreev(entries);
    gst_rtsp_message_remove_header(message, GST_RTSP_HDR_RTP_INFO, -1);
    if (kept->len > 0) {
        gst_rtsp_message_add_header(message, GST_RTSP_HDR_RTP_INFO, kept->str);
    }
    g_string_free(kept, TRUE);
}

/* Drops the audio before its payloader while it is held; the first buffer passes, as the
 * server's RTP session needs one of each stream before it describes the media (no client
 * gets it). */
static GstPadProbeReturn hold_audio(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    (void)pad;
    (void)info;
    gboolean* first_passed = data;
    if (!g_atomic_int_get(&audio_held) || !*first_passed) {
        *first_passed = TRUE;
        return GST_PAD_PROBE_OK;
    }
    return GST_PAD_PROBE_DROP;
}

/* Drops the packets of a stream while it is frozen (data: the flag). */
static GstPadProbeReturn drop_while_frozen(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    (void)pad;
    (void)info;
    return g_atomic_int_get((gint*)data) ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

/* Set by the end of the wait of --audio-after-ms, until the first audio packet that leaves
 * has said its capture time. */
static gint audio_to_announce = 0;

/* The end of the wait of --audio-after-ms: the audio leaves (its first packet says when). */
static gboolean on_audio_after(gpointer data)
{
    (void)data;
    g_atomic_int_set(&audio_to_announce, 1);
    g_atomic_int_set(&audio_held, 0);
    return G_SOURCE_REMOVE;
}

/* The first audio packet after the wait of --audio-after-ms (on the payloader's output, as
 * it leaves): "AUDIO" and its capture time. */
static GstPadProbeReturn announce_audio(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    (void)data;
    if (g_atomic_int_compare_and_exchange(&audio_to_announce, 1, 0)) {
        printf("AUDIO %lld\n", (long long)leave_time_ms(pad, GST_PAD_PROBE_INFO_BUFFER(info)));
        fflush(stdout);
    }
    return GST_PAD_PROBE_OK;
}

static gboolean on_resume(gpointer data)
{
    (void)data;
    g_atomic_int_set(&video_frozen, 0);
    g_atomic_int_set(&audio_frozen, 0);
    g_atomic_int_set(&audio_held, 0);
    return G_SOURCE_CONTINUE;
}

/* The end of a timed freeze: resumes and says when. */
static gboolean on_freeze_end(gpointer data)
{
    on_resume(data);
    printf("RESUMED %lld\n", (long long)(g_get_real_time() / 1000));
    fflush(stdout);
    return G_SOURCE_REMOVE;
}

static gboolean on_freeze(gpointer data)
{
    const Options* options = data;
    g_atomic_int_set(&video_frozen, 1);
    g_atomic_int_set(&audio_frozen, 1);
    if (options->freeze_ms > 0) {
        g_timeout_add((guint)options->freeze_ms, on_freeze_end, NULL);
    }
    return G_SOURCE_CONTINUE;
}

/* The packets that leave late (--audio-lag-ms, --reorder-ms, --stall-ms): each is taken from
 * an output pad of the RTP bin when it comes and pushed on by a thread of the pad's own at
 * its time, in the order of those times (a packet with less delay overtakes one with more).
 * A pad that blocks (the media prerolls) holds its own packets only. */
static int lag_ms[2];    /* a constant delay of each stream (video 0, audio 1) */
static int reorder_ms;   /* and a random one of 0..reorder_ms of every packet */
static int reorder_from_start; /* from a stream's first packet on (else from its second second) */
static int stall_ms;     /* every packet that comes within the stall is held to its end */
static int stall_at_ms;  /* the stall's begin, after the first client's PLAY */
static gint stall_said = 0; /* "STALL" and "BURST" printed (once each) */
static gint burst_said = 0;

/* When the stall ends (monotonic us) if a packet that comes at now_us is held by it, else 0. */
static gint64 stall_end_us(gint64 now_us)
{
    const gint64 play_us = __atomic_load_n(&first_play_us, __ATOMIC_SEQ_CST);
    if (stall_ms <= 0 || play_us == 0) {
        return 0;
    }
    const gint64 begin_us = play_us + (gint64)stall_at_ms * 1000;
    const gint64 end_us = begin_us + (gint64)stall_ms * 1000;
    return now_us >= begin_us && now_us < end_us ? end_us : 0;
}

/* "STALL" or "BURST" and the time, once each (flag: stall_said or burst_said). */
static void say_once(gint* flag, const char* what)
{
    if (g_atomic_int_compare_and_exchange(flag, 0, 1)) {
        printf("%s %lld\n", what, (long long)(g_get_real_time() / 1000));
        fflush(stdout);
    }
}

typedef struct {
    gint64 due_us; /* monotonic */
    guint64 order; /* ties keep the order they came in */
    GstBuffer* buffer;
    gboolean held; /* by the stall */
} LatePacket;

typedef struct {
    GstPad* pad;      /* the RTP bin's output pad */
    int stream;       /* 0 video, 1 audio; -1 the reports (RTCP: no lag, not reordered) */
    gint64 first_us;  /* when its first packet came (monotonic), on the RTP bin's thread */
    GMutex mutex;     /* guards queue, next_order */
    GCond wake;
    GSequence* queue; /* LatePacket, by due_us then order */
    guint64 next_order;
    GThread* thread;
} DelayLine;

static gint compare_late(gconstpointer a, gconstpointer b, gpointer data)
{
    (void)data;
    const LatePacket* x = a;
    const LatePacket* y = b;
    if (x->due_us != y->due_us) {
        return x->due_us < y->due_us ? -1 : 1;
    }
    return x->order < y->order ? -1 : (x->order > y->order ? 1 : 0);
}

static gpointer run_delay_line(gpointer data)
{
    DelayLine* line = data;
    g_mutex_lock(&line->mutex);
    for (;;) {
        GSequenceIter* first = g_sequence_get_begin_iter(line->queue);
        if (g_sequence_iter_is_end(first)) {
            g_cond_wait(&line->wake, &line->mutex);
            continue;
        }
        LatePacket* packet = g_sequence_get(first);
        if (packet->due_us > g_get_monotonic_time()) {
            g_cond_wait_until(&line->wake, &line->mutex, packet->due_us);
            continue;
        }
        g_sequence_remove(first);
        g_mutex_unlock(&line->mutex);
        if (packet->held) {
            say_once(&burst_said, "BURST");
        }
        (void)gst_pad_push(line->pad, packet->buffer); /* a flushing or gone peer: dropped */
        g_free(packet);
        g_mutex_lock(&line->mutex);
    }
    return NULL;
}

static void delay_packet(DelayLine* line, GstBuffer* buffer)
{
    LatePacket* packet = g_new0(LatePacket, 1);
    const gint64 now_us = g_get_monotonic_time();
    gint64 delay_ms = line->stream >= 0 ? lag_ms[line->stream] : 0;
    if (line->first_us == 0) {
        line->first_us = now_us;
    }
    if (line->stream >= 0 && reorder_ms > 0 && (reorder_from_start || now_us - line->first_us >= G_USEC_PER_SEC)) {
        delay_ms += g_random_int_range(0, reorder_ms + 1);
    }
    packet->due_us = now_us + delay_ms * 1000;
    const gint64 held_until_us = stall_end_us(now_us);
    if (held_until_us > 0) {
        say_once(&stall_said, "STALL");
        packet->held = TRUE;
        packet->due_us = MAX(packet->due_us, held_until_us);
    }
    packet->buffer = buffer;
    g_mutex_lock(&line->mutex);
    packet->order = line->next_order++;
    g_sequence_insert_sorted(line->queue, packet, compare_late, NULL);
    g_cond_signal(&line->wake);
    g_mutex_unlock(&line->mutex);
}

/* On an output pad of the RTP bin (data: its delay line): every packet is taken and leaves
 * later through the delay line, which pushes it on this pad again. */
static GstPadProbeReturn delay_rtp(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    (void)pad;
    DelayLine* line = data;
    if (g_thread_self() == line->thread) {
        return GST_PAD_PROBE_OK;
    }
    if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) != 0) {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        for (guint i = 0; i < gst_buffer_list_length(list); ++i) {
            delay_packet(line, gst_buffer_ref(gst_buffer_list_get(list, i)));
        }
        return GST_PAD_PROBE_DROP;
    }
    delay_packet(line, gst_buffer_ref(GST_PAD_PROBE_INFO_BUFFER(info)));
    return GST_PAD_PROBE_DROP;
}

/* Makes a pad's packets leave late (they live as long as the server: a media per session
 * leaves its lines behind, each with a thread that waits). */
static void add_delay_line(GstPad* pad, int stream)
{
    DelayLine* line = g_new0(DelayLine, 1);
    line->pad = gst_object_ref(pad);
    line->stream = stream;
    g_mutex_init(&line->mutex);
    g_cond_init(&line->wake);
    line->queue = g_sequence_new(NULL);
    line->thread = g_thread_new("delay-line", run_delay_line, line);
    gst_pad_add_probe(pad, (GstPadProbeType)(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), delay_rtp,
                      line, NULL);
}

/* --report-step-ms, --report-step-at-ms, --report-step-streams, --report-jitter-ms. */
static int report_step_ms;
static int report_step_at_ms;
static int report_step_streams;
static int report_jitter_ms;

/* A report clock of one stream (data of the probe on its RTCP output). */
typedef struct {
    int stream;     /* 0 video, 1 audio */
    guint reports;  /* sender reports sent so far (the streaming thread's own) */
} ReportClock;

/* ms milliseconds as a difference of two 64-bit NTP times (32.32 fixed point). */
static gint64 ntp_ms(gint64 ms)
{
    return ms * (G_GINT64_CONSTANT(1) << 32) / 1000;
}

/* Moves the NTP time of every sender report of a compound RTCP packet (taken over) and
 * returns it: by the step once it is due for this stream, and by the jitter in turn. */
static GstBuffer* move_report_clock(gpointer data, GstBuffer* buffer)
{
    ReportClock* clock = data;
    buffer = gst_buffer_make_writable(buffer);
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    if (!gst_rtcp_buffer_map(buffer, GST_MAP_READWRITE, &rtcp)) {
        return buffer;
    }
    GstRTCPPacket packet;
    for (gboolean more = gst_rtcp_buffer_get_first_packet(&rtcp, &packet); more;
         more = gst_rtcp_packet_move_to_next(&packet)) {
        if (gst_rtcp_packet_get_type(&packet) != GST_RTCP_TYPE_SR) {
            continue;
        }
        guint32 ssrc = 0;
        guint64 ntp = 0;
        guint32 rtptime = 0;
        guint32 packets = 0;
        guint32 octets = 0;
        gst_rtcp_packet_sr_get_sender_info(&packet, &ssrc, &ntp, &rtptime, &packets, &octets);
        gint64 move_ms = 0;
        if ((report_step_streams & (1 << clock->stream)) != 0 && report_step_ms != 0 &&
            since_first_play(report_step_at_ms)) {
            move_ms += report_step_ms;
        }
        if (report_jitter_ms > 0) {
            /* Each stream in turn, the audio with the other sign than the video. */
            const int sign = ((clock->reports % 2 == 0) == (clock->stream == 0)) ? 1 : -1;
            move_ms += sign * report_jitter_ms;
        }
        ++clock->reports;
        gst_rtcp_packet_sr_set_sender_info(&packet, ssrc, ntp + (guint64)ntp_ms(move_ms), rtptime, packets, octets);
    }
    gst_rtcp_buffer_unmap(&rtcp);
    return buffer;
}

/* On an RTCP output pad of the RTP bin (data: the stream's report clock), over UDP and TCP
 * alike (both leave through it). */
static GstPadProbeReturn rewrite_reports(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    (void)pad;
    return rewrite_each_buffer(info, move_report_clock, data);
}

/* The data stream element that carries an AAC frame's capture time (--stamp-frames): id_syn_ele
 * 4 (DSE), element_instance_tag 0, data_byte_align_flag 1, count 8; then the time, 8 bytes
 * big-endian. */
static const guint8 AAC_STAMP_HEAD[2] = {0x81, 0x08};
#define AAC_STAMP_BYTES 10
#define AAC_FRAME_SAMPLES 1024
/* How long the first audio packets of a media wait for the pipeline's latency (they leave
 * when it plays, a moment before the latency is known). */
#define LATENCY_WAIT_US (2 * G_USEC_PER_SEC)

/* Puts the capture time of each AAC frame of an audio packet (rtpmp4gpay: 16-bit AU headers
 * of a 13-bit size and a 3-bit index, then the frames) at the head of its raw_data_block,
 * in a data stream element that decoders skip: the packet's capture time (as the stamps of
 * the pictures count) and one frame's duration more for each frame before it in the packet.
 * Done as the packet leaves the server's RTP bin, after the media has begun to play, so that
 * the frames that the media made before it played are stamped too (they wait here for the
 * pipeline's latency). A packet whose frames carry their stamps already (one that a delay
 * line pushes again) is passed as it is; one that cannot be stamped is dropped, so that
 * every audio frame a client gets carries its capture time. */
static GstPadProbeReturn stamp_audio_frames(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    (void)data;
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    const gint64 waited_until = g_get_monotonic_time() + LATENCY_WAIT_US;
    while (!g_atomic_int_get(&pipeline_latency_known) && g_get_monotonic_time() < waited_until) {
        g_usleep(1000);
    }
    gint rate = 0;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (caps != NULL) {
        (void)gst_structure_get_int(gst_caps_get_structure(caps, 0), "clock-rate", &rate);
        gst_caps_unref(caps);
    }
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!g_atomic_int_get(&pipeline_latency_known) || rate <= 0 || buffer == NULL ||
        !gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) {
        return GST_PAD_PROBE_DROP;
    }
    const guint8* payload = gst_rtp_buffer_get_payload(&rtp);
    const guint length = gst_rtp_buffer_get_payload_len(&rtp);
    const guint headers = length >= 2 ? (((guint)payload[0] << 8) | payload[1]) / 16 : 0;
    guint sizes[MAX_FRAMES_PER_PACKET];
    guint total = 2 + 2 * headers;
    gboolean whole = headers >= 1 && headers <= MAX_FRAMES_PER_PACKET && total <= length;
    gboolean stamped = FALSE;
    for (guint i = 0; whole && i < headers; ++i) {
        sizes[i] = ((guint)payload[2 + 2 * i] << 5) | (payload[3 + 2 * i] >> 3);
        if (total + sizes[i] > length) {
            whole = FALSE;
        } else {
            stamped = stamped || (sizes[i] >= AAC_STAMP_BYTES && memcmp(payload + total, AAC_STAMP_HEAD, 2) == 0);
            total += sizes[i];
        }
    }
    if (!whole || total != length || stamped) {
        gst_rtp_buffer_unmap(&rtp);
        return whole && stamped ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
    }
    const guint header_length = gst_rtp_buffer_get_header_len(&rtp);
    const gint64 first_ms = leave_time_ms(pad, buffer);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_READ);
    GByteArray* out = g_byte_array_sized_new(header_length + length + headers * AAC_STAMP_BYTES);
    g_byte_array_append(out, map.data, header_length);
    guint8 au_headers[2 + 2 * MAX_FRAMES_PER_PACKET];
    au_headers[0] = payload[0];
    au_headers[1] = payload[1];
    for (guint i = 0; i < headers; ++i) {
        const guint size = sizes[i] + AAC_STAMP_BYTES;
        au_headers[2 + 2 * i] = (guint8)(size >> 5);
        au_headers[3 + 2 * i] = (guint8)((size << 3) | (payload[3 + 2 * i] & 0x07));
    }
    g_byte_array_append(out, au_headers, 2 + 2 * headers);
    guint at = 2 + 2 * headers;
    for (guint i = 0; i < headers; ++i) {
        const guint64 stamp = (guint64)(first_ms + (gint64)i * AAC_FRAME_SAMPLES * 1000 / rate);
        guint8 element[AAC_STAMP_BYTES];
        memcpy(element, AAC_STAMP_HEAD, sizeof(AAC_STAMP_HEAD));
        for (int j = 0; j < 8; ++j) {
            element[2 + j] = (guint8)(stamp >> (56 - 8 * j));
        }
        g_byte_array_append(out, element, sizeof(element));
        g_byte_array_append(out, payload + at, sizes[i]);
        at += sizes[i];
    }
    gst_buffer_unmap(buffer, &map);
    gst_rtp_buffer_unmap(&rtp);
    replace_probe_buffer(info, buffer, out);
    return GST_PAD_PROBE_OK;
}

/* "prepared" of the media: the packets of the video and the audio (the first and second
 * stream of the server's RTP bin) are dropped while they are frozen. */
static void on_media_prepared(GstRTSPMedia* media, gpointer data)
{
    (void)data;
    GstElement* element = gst_rtsp_media_get_element(media);
    GstObject* pipeline = gst_object_get_parent(GST_OBJECT(element));
    GstIterator* children = pipeline != NULL ? gst_bin_iterate_elements(GST_BIN(pipeline)) : NULL;
    GValue item = G_VALUE_INIT;
    while (children != NULL && gst_iterator_next(children, &item) == GST_ITERATOR_OK) {
        GstElement* child = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(child);
        const gboolean rtpbin = factory != NULL && strcmp(GST_OBJECT_NAME(factory), "rtpbin") == 0;
        static const char* const pads[] = {"send_rtp_src_0", "send_rtp_src_1"};
        gint* const flags[] = {&video_frozen, &audio_frozen};
        /* The sender reports map an RTP time to the wall clock of its capture, as RFC 3550
         * has it (and as the stamps count), not to when the packet was sent: an encoder
         * with B-frames sends its pictures later than the audio of the same moment. */
        if (rtpbin) {
            g_object_set(child, "rtcp-sync-send-time", FALSE, NULL);
        }
        for (guint session_id = 0; rtpbin && rtcp_interval_ms > 0 && session_id < 2; ++session_id) {
            GObject* session = NULL;
            g_signal_emit_by_name(child, "get-internal-session", session_id, &session);
            if (session != NULL) {
                g_object_set(session, "rtcp-min-interval", (guint64)rtcp_interval_ms * GST_MSECOND, NULL);
                g_object_unref(session);
            }
        }
        static const char* const report_pads[] = {"send_rtcp_src_0", "send_rtcp_src_1"};
        /* The stall holds the reports too; its probe goes first, so that the others see a
         * report once, as it leaves the hold. */
        for (int i = 0; rtpbin && stall_ms > 0 && i < 2; ++i) {
            GstPad* pad = gst_element_get_static_pad(child, report_pads[i]);
            if (pad != NULL) {
                add_delay_line(pad, -1);
                gst_object_unref(pad);
            }
        }
        for (int i = 0; rtpbin && (report_step_ms != 0 || report_jitter_ms > 0) && i < 2; ++i) {
            GstPad* pad = gst_element_get_static_pad(child, report_pads[i]);
            if (pad != NULL) {
                ReportClock* clock = g_new0(ReportClock, 1);
                clock->stream = i;
                gst_pad_add_probe(pad, (GstPadProbeType)(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                                  rewrite_reports, clock, g_free);
                gst_object_unref(pad);
            }
        }
        for (int i = 0; rtpbin && i < 2; ++i) {
            GstPad* pad = gst_element_get_static_pad(child, pads[i]);
            if (pad != NULL) {
                gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, drop_while_frozen, flags[i], NULL);
                /* The audio packet that the description needs leaves the server's RTP
                 * session when the media plays: a client would get it at its PLAY, long
                 * before the held audio. It is dropped there while the audio is held. */
                if (i == 1) {
                    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, drop_while_frozen, &audio_held, NULL);
                }
                if (i == 1 && stamp_frames) {
                    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, stamp_audio_frames, NULL, NULL);
                }
                if (i == 0 && stamp_frames) {
                    gst_pad_add_probe(pad,
                                      (GstPadProbeType)(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                                      fill_pending_stamps, NULL, NULL);
                }
                if (lag_ms[i] > 0 || reorder_ms > 0 || stall_ms > 0) {
                    add_delay_line(pad, i);
                }
                gst_object_unref(pad);
            }
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    if (children != NULL) {
        gst_iterator_free(children);
    }
    if (pipeline != NULL) {
        gst_object_unref(pipeline);
    }
    gst_object_unref(element);
}

static void on_media_configure(GstRTSPMediaFactory* factory, GstRTSPMedia* media, gpointer data)
{
    (void)factory;
    const Options* options = data;
    GstElement* element = gst_rtsp_media_get_element(media);
    g_signal_connect(media, "prepared", G_CALLBACK(on_media_prepared), NULL);
    GstElement* video = gst_bin_get_by_name(GST_BIN(element), "pay0");
    if (video != NULL && strcmp(options->params, "once") == 0) {
        GstPad* pad = gst_element_get_static_pad(video, "sink");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, strip_parameter_sets, g_new0(gboolean, 1), g_free);
        gst_object_unref(pad);
    }
    if (video != NULL && options->start_mid_gop) {
        GstPad* pad = gst_element_get_static_pad(video, "sink");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, withhold_first_key_picture, g_new0(gboolean, 1), g_free);
        gst_object_unref(pad);
    }
    if (video != NULL && options->stamp_frames) {
        GstPad* pad = gst_element_get_static_pad(video, "sink");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, stamp_capture_time, NULL, NULL);
        gst_object_unref(pad);
        pad = gst_element_get_static_pad(video, "src");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, note_latency, NULL, NULL);
        gst_object_unref(pad);
    }
    if (video != NULL && options->say_key_frames) {
        GstPad* pad = gst_element_get_static_pad(video, "sink");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, say_key_frame, NULL, NULL);
        gst_object_unref(pad);
    }
    if (video != NULL) {
        gst_object_unref(video);
    }
    GstElement* audio = options->hold_audio ? gst_bin_get_by_name(GST_BIN(element), "pay1") : NULL;
    if (audio != NULL) {
        GstPad* pad = gst_element_get_static_pad(audio, "sink");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, hold_audio, g_new0(gboolean, 1), g_free);
        gst_object_unref(pad);
        gst_object_unref(audio);
    }
    GstElement* payloader = options->audio_frames_per_packet > 1 ? gst_bin_get_by_name(GST_BIN(element), "pay1") : NULL;
    if (payloader != NULL) {
        GstPad* pad = gst_element_get_static_pad(payloader, "src");
        AacPacker* packer = g_new0(AacPacker, 1);
        packer->frames_per_packet = options->audio_frames_per_packet;
        packer->frames = g_byte_array_new();
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, pack_aac_frames, packer, free_packer);
        gst_object_unref(pad);
        gst_object_unref(payloader);
    }
    /* After the packing: the clock's rate, then the moved clock and the stamps go into the
     * packets as they leave. */
    add_rate_clock(element, "pay0", options->rate_ppm);
    add_rate_clock(element, "pay1", options->rate_ppm + options->audio_rate_ppm);
    payloader = gst_bin_get_by_name(GST_BIN(element), "pay1");
    if (payloader != NULL) {
        GstPad* pad = gst_element_get_static_pad(payloader, "src");
        if (options->audio_own_clock) {
            guint32* offset = g_new(guint32, 1);
            *offset = g_random_int();
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, move_audio_clock, offset, g_free);
        }
        if (options->audio_rtp_jump_ms != 0) {
            AudioJump* jump = g_new0(AudioJump, 1);
            jump->jump_ms = options->audio_rtp_jump_ms;
            jump->at_ms = options->audio_rtp_jump_at_ms;
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, jump_audio_clock, jump, g_free);
        }
        if (options->stamp_frames) {
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, stamp_audio_packet, NULL, NULL);
        }
        if (options->audio_after_ms > 0) {
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, announce_audio, NULL, NULL);
        }
        gst_object_unref(pad);
        gst_object_unref(payloader);
    }
    gst_object_unref(element);
}

/* "play-request" of a client (emitted once its PLAY has been handled): the first one is the
 * start of the times counted from the first PLAY, and starts the wait of --audio-after-ms;
 * --say-plays prints each. */
static void on_play_request(GstRTSPClient* client, GstRTSPContext* context, gpointer data)
{
    (void)client;
    (void)context;
    static gint started = 0;
    const Options* options = data;
    note_first_play();
    if (g_atomic_int_compare_and_exchange(&started, 0, 1) && options->audio_after_ms > 0) {
        g_timeout_add((guint)options->audio_after_ms, on_audio_after, NULL);
    }
    if (options->say_plays) {
        printf("PLAY %lld\n", (long long)(g_get_real_time() / 1000));
        fflush(stdout);
    }
}

/* A connection made while the network stalls gets its answers once the stall is over (the
 * main loop waits; the held packets leave on their delay lines' threads), as a network that
 * holds every packet holds the RTSP exchange too: a client that connects again during a
 * stall plays after it, without a burst. */
static void wait_out_stall(void)
{
    const gint64 now_us = g_get_monotonic_time();
    const gint64 end_us = stall_end_us(now_us);
    if (end_us > now_us) {
        g_usleep((gulong)(end_us - now_us));
    }
}

static void on_client_connected(GstRTSPServer* server, GstRTSPClient* client, gpointer data)
{
    (void)server;
    const Options* options = data;
    wait_out_stall();
    g_signal_connect(client, "play-request", G_CALLBACK(on_play_request), data);
    if (options->audio_own_clock) {
        g_signal_connect(client, "send-message", G_CALLBACK(drop_audio_rtp_info), NULL);
    }
}

static void add_credentials(GstRTSPServer* server, GstRTSPMediaFactory* factory, const Options* options)
{
    GstRTSPAuth* auth = gst_rtsp_auth_new();
    GstRTSPToken* token =
        gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "camera-user", NULL);
    if (options->auth != NULL && strcmp(options->auth, "digest") == 0) {
        gst_rtsp_auth_set_supported_methods(auth, GST_RTSP_AUTH_DIGEST);
        gst_rtsp_auth_add_digest(auth, options->user, options->password, token);
    } else {
        gchar* basic = gst_rtsp_auth_make_basic(options->user, options->password);
        gst_rtsp_auth_add_basic(auth, basic, token);
        g_free(basic);
    }
    gst_rtsp_token_unref(token);
    gst_rtsp_server_set_auth(server, auth);
    g_object_unref(auth);
    gst_rtsp_media_factory_add_role(factory, "camera-user", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN,
                                    TRUE, GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, NULL);
}

int main(int argc, char** argv)
{
    Options options = {"127.0.0.1", 0,    "/cam", 0,        NULL, NULL, "basic", 0, 640, 360,
                       25,          1000, "h264", "inband", 1,    0,    0,       0,  0, 0, 0, 0,
                       0,           0,    0,      0,        0,      0,  0,       0,  0, 0, 3, 0,
                       0,           0,    0,        0,    0,    8000, 0,  0};
    gst_init(&argc, &argv);
    if (parse_options(argc, argv, &options) != 0) {
        fprintf(stderr, "rtsp_server: bad arguments\n");
        return 2;
    }
    GMainLoop* loop = g_main_loop_new(NULL, FALSE);
    GstRTSPServer* server = gst_rtsp_server_new();
    gchar* service = g_strdup_printf("%d", options.port);
    gst_rtsp_server_set_address(server, options.address);
    gst_rtsp_server_set_service(server, service);
    g_free(service);

    GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
    gchar* launch = make_launch(&options);
    gst_rtsp_media_factory_set_launch(factory, launch);
    g_free(launch);
    gst_rtsp_media_factory_set_shared(factory, !options.fresh_media);
    gst_rtsp_media_factory_set_enable_rtcp(factory, !options.no_rtcp);
    if (options.tcp_only) {
        gst_rtsp_media_factory_set_protocols(factory, GST_RTSP_LOWER_TRANS_TCP);
    }
    rtcp_interval_ms = options.rtcp_interval_ms;
    lag_ms[1] = options.audio_lag_ms;
    reorder_ms = options.reorder_ms;
    reorder_from_start = options.reorder_from_start;
    stall_ms = options.stall_ms;
    stall_at_ms = options.stall_at_ms;
    report_step_ms = options.report_step_ms;
    report_step_at_ms = options.report_step_at_ms;
    report_step_streams = options.report_step_streams;
    report_jitter_ms = options.report_jitter_ms;
    stamp_frames = options.stamp_frames;
    g_atomic_int_set(&audio_held, options.hold_audio);
    if (options.say_key_frames) {
        note_key_frames_sent();
    }
    g_signal_connect(factory, "media-configure", G_CALLBACK(on_media_configure), &options);
    if (options.user != NULL) {
        add_credentials(server, factory, &options);
    }
    g_signal_connect(server, "client-connected", G_CALLBACK(on_client_connected), &options);
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
    gst_rtsp_mount_points_add_factory(mounts, options.path, factory);
    g_object_unref(mounts);

    if (gst_rtsp_server_attach(server, NULL) == 0) {
        fprintf(stderr, "rtsp_server: cannot listen on %s:%d\n", options.address, options.port);
        return 1;
    }
    g_unix_signal_add(SIGTERM, on_quit, loop);
    g_unix_signal_add(SIGINT, on_quit, loop);
    g_unix_signal_add(SIGUSR1, on_freeze, &options);
    g_unix_signal_add(SIGUSR2, on_resume, NULL);
    if (options.seconds > 0) {
        g_timeout_add_seconds((guint)options.seconds, on_quit, loop);
    }
    printf("READY %d\n", gst_rtsp_server_get_bound_port(server));
    fflush(stdout);
    g_main_loop_run(loop);
    g_object_unref(server);
    g_main_loop_unref(loop);
    return 0;
}
