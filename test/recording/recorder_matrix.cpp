// recorder_matrix.cpp
// The recorder's start against a matrix of camera forms (test/peers/rtsp_server.c on
// loopback): each row is one form of source, run as several starts of the recorder, each
// against a camera of its own (the recorder its first client, the second client of a server
// that makes a media per session, or joining a media that another client keeps running,
// inside a group of pictures: with key frames seconds apart, start i of N joins at
// (i + 0.5) / N of the group; rows of a network that stalls and then delivers in a burst;
// rows under a CPU load of their own). The camera stamps its capture time into every
// picture and every AAC frame, and the files are read back as a reader that takes a stream
// once a program table names it (as HLS players do). Per row it prints what the starts
// gave:
//   starts        the starts run
//   1st AAC       first segments that hold audio, of the starts
//   1st ms        audio from the start: the first segment's first audio frame less its first
//                 picture (the files' times; where each frame lies against the video
//                 captured with it is "file ms"): the farthest from 0; --check holds it,
//                 and the first frame's capture against the first picture's, to within a
//                 frame beyond what that frame's own placement explains
//   AAC/segment   audio frames in each of the first segments (the first start's)
//   place ms      the audio's placement on its way into the multiplexer (its running time
//                 less that of the video captured with it, the frames whose stamps the
//                 measure could follow): the largest error; shown, not judged
//   file ms       the audio's placement in the files, every frame: its presentation time
//                 less its capture time, against the same of the nearest stamped picture
//                 (positive: the audio lies late): the largest error (of audio that lags
//                 from a camera whose reports come every 5 s: from where the reports moved
//                 it on)
//   name ms       each segment's name less the capture time of its first picture (by the
//                 first stamped picture of the segment): the smallest and the largest
//   from ms       from when the camera's audio began (or the recording, with its first
//                 picture, when that was later) to the capture time of the first audio frame
//                 of the files (rows whose audio begins late): the largest
//   order         the audio's frames in file order, across the segments: steps back /
//                 overlaps / holes of more than one frame (each start's sum)
//   lost          segments skipped or deleted and clock corrections / pictures missing (by
//                 presentation time or capture stamp) / captured audio missing from the
//                 files (between two frames, or after the last one), ms
//   restarts      the recorder's lines that ask for its pipeline to be restarted (none is due
//                 but in the rows of a stall over the freeze time, where this program carries
//                 the request out as the recording manager does: a stop, then a start)
//   lines         the recorder's start lines: "late" lines, "none has come" lines, lines
//                 on a move of the audio
// A row whose promise differs from the others' says so under it. With --check, each start
// is held to the recorder's promises (judge(), below) and the program exits 1 when one is
// not kept (among them: the files begin with the camera's first key frame sent after the
// recorder's PLAY; each hole in the audio and each loss of captured audio is matched by a
// move that the recorder said, of its size); a start that breaks one has its segments,
// placements, names and log printed under its row. --quick runs the rows that the tests run,
// two starts each; without it every row runs (scripts/recorder_matrix), four starts each
// (--starts N). --row TEXT runs the rows whose name holds the text (repeatable; with
// --quick, those of the quick rows).
//
// --verbose prints each start's segments, placements, names and log (at level 6, with the
// lines that say where each name and audio time came from); --keep DIR keeps each
// start's segments in DIR/<row number>/<start>/.
//
//   recorder_matrix [--quick] [--check] [--starts N] [--row TEXT]... [--verbose] [--keep DIR]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gst/gst.h>

#include "support/RecorderTestSupport.h"
#include "StartMeasure.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/PeerProcess.h"

using namespace rectest;

namespace {

enum class Audio { FromStart, Late, Never };
enum class Media { Fresh, SecondSession, Running };

struct Row {
    const char* cp_name;
    std::vector<std::string> mv_server; // options of the test camera
    Media v_media;
    Audio v_audio;
    int v_late_ms;                       // Audio::Late: how long after the video it begins
    int v_segments;                      // segments recorded after the audio began (0: the default)
    bool v_quick;                        // among the rows the tests run
    int v_gop_s = 1;                     // key frames every this many seconds
    int v_freeze_s = 0;                  // the host's freeze time (0: the recorder's own, 5 s)
    bool v_no_moves = false;             // the reports never move the audio (a clock step, jitter)
    int v_restarts = 0;                  // restart requests due (a stall over the freeze time), or RESTART_AT_EDGE
    bool v_load = false;                 // run under the row's own CPU load (BusyLoad)
};

constexpr int64_t UNKNOWN = INT64_MIN;
// Row::v_restarts of a stall as long as the freeze time and its grace: the freeze watch may
// or may not end it. Either it is recorded whole, or it is restarted once, as one over the
// freeze time is.
constexpr int RESTART_AT_EDGE = -1;

bool hasOption(const Row& cr_row, const char* cp_option)
{
    return std::find(cr_row.mv_server.begin(), cr_row.mv_server.end(), cp_option) != cr_row.mv_server.end();
}

// Audio that lags on its way from a camera whose reports come every 5 s: its arrival places
// it (that much late) until the reports come, seconds in, and move it.
bool placedByArrivalFirst(const Row& cr_row)
{
    return hasOption(cr_row, "--audio-lag-ms") && !hasOption(cr_row, "--rtcp-interval-ms");
}

// The promises that --check holds every start to.
constexpr int64_t PLACE_LIMIT_MS = 100;
constexpr int64_t NAME_LIMIT_MS = 200;
constexpr int64_t JOIN_LIMIT_MS = 100;
// The test camera's audio: AAC frames of 1024 samples at 48 kHz.
constexpr double AUDIO_FRAME_S = 1024.0 / 48000.0;
// File times are 90 kHz ticks; the recorder's line says whole milliseconds.
constexpr double TIME_SLACK_S = 0.002;
// The test camera's pictures come every 40 ms: a longer step is a picture missing.
constexpr double PICTURE_STEP_LIMIT_S = 0.060;
// Segments recorded after the audio has come (or from the start).
constexpr int SEGMENTS_AFTER_AUDIO = 6;
// The test camera's pictures per second.
constexpr int CAMERA_FPS = 25;
constexpr int64_t PICTURE_MS = 1000 / CAMERA_FPS;
// A step of the capture stamps of two audio frames in a row longer than this is audio lost.
constexpr double AUDIO_LOST_STEP_S = 1.5 * AUDIO_FRAME_S;
// The recorder's line when it asks for its pipeline to be restarted (a restart is a loss:
// the recording manager stops and starts the recorder; this program counts the lines).
constexpr const char* RESTART_LINE = "will be restarted";

const std::vector<std::string> STAMPS = {"--audio", "--stamp-frames"};

std::vector<std::string> with(std::vector<std::string> v_options, const std::vector<std::string>& cr_more)
{
    v_options.insert(v_options.end(), cr_more.begin(), cr_more.end());
    return v_options;
}

std::vector<Row> allRows()
{
    auto late = [](int v_ms, bool v_tcp, bool v_sr) {
        std::vector<std::string> v_options = with(STAMPS, {"--audio-after-ms", std::to_string(v_ms), "--audio-own-clock"});
        if (v_tcp) {
            v_options.push_back("--tcp-only");
        }
        if (!v_sr) {
            v_options.push_back("--no-rtcp");
        }
        return v_options;
    };
    auto lag = [](int v_ms, const std::vector<std::string>& cr_more) {
        return with(with(STAMPS, {"--audio-lag-ms", std::to_string(v_ms)}), cr_more);
    };
    auto step = [](const char* cp_ms, const char* cp_streams) {
        return with(STAMPS, {"--fresh-media", "--report-step-ms", cp_ms, "--report-step-at-ms", "8000",
                             "--report-step-streams", cp_streams});
    };
    auto stall = [](int v_ms, int v_at_ms, const std::vector<std::string>& cr_more) {
        return with(with(STAMPS, {"--stall-ms", std::to_string(v_ms), "--stall-at-ms", std::to_string(v_at_ms)}),
                    cr_more);
    };
    const std::vector<std::string> FRESH = {"--fresh-media"};
    const std::vector<std::string> FRESH_TCP = {"--fresh-media", "--tcp-only"};
    auto jump = [](const std::vector<std::string>& cr_more, const char* cp_ms = "4000") {
        return with(with(STAMPS, {"--fresh-media", "--audio-rtp-jump-ms", cp_ms, "--audio-rtp-jump-at-ms", "8000"}),
                    cr_more);
    };
    const std::vector<std::string> NO_REPORTS = {"--no-rtcp"};
    auto rate = [](const char* cp_option, const char* cp_ppm, const std::vector<std::string>& cr_more) {
        return with(with(STAMPS, {"--fresh-media", cp_option, cp_ppm}), cr_more);
    };
    const Media F = Media::Fresh;
    const Media R = Media::Running;
    const Audio S = Audio::FromStart;
    const Audio L = Audio::Late;
    return {
        {"from start, fresh media, UDP", with(STAMPS, {"--fresh-media"}), F, S, 0, 0, true},
        {"from start, fresh media, second session, UDP", with(STAMPS, {"--fresh-media"}), Media::SecondSession, S, 0,
         0, false},
        {"from start, running media, UDP", STAMPS, R, S, 0, 0, false},
        {"from start, fresh media, TCP", with(STAMPS, {"--fresh-media", "--tcp-only"}), F, S, 0, 0, false},
        {"from start, running media, TCP", with(STAMPS, {"--tcp-only"}), R, S, 0, 0, true},
        {"lag 0.3 s on the way, reports every 1 s, UDP", lag(300, {"--fresh-media", "--rtcp-interval-ms", "1000"}), F,
         S, 0, 0, false},
        {"lag 1 s on the way, reports every 1 s, UDP", lag(1000, {"--fresh-media", "--rtcp-interval-ms", "1000"}), F,
         S, 0, 0, true},
        {"lag 1 s on the way, reports every 5 s, running media, UDP", lag(1000, {}), R, S, 0, 24, false},
        {"B-frames, reports every 1 s", with(STAMPS, {"--fresh-media", "--bframes", "2", "--rtcp-interval-ms", "1000"}),
         F, S, 0, 0, true},
        {"B-frames, running media, reports every 5 s", with(STAMPS, {"--bframes", "2"}), R, S, 0, 0, false},
        {"reordered 0.3 s, UDP", with(STAMPS, {"--fresh-media", "--reorder-ms", "300"}), F, S, 0, 0, false},
        {"reordered 0.5 s, UDP", with(STAMPS, {"--fresh-media", "--reorder-ms", "500"}), F, S, 0, 0, true},
        {"late 0.3 s, own clock, reports, TCP", late(300, true, true), F, L, 300, 0, true},
        {"late 0.3 s, own clock, no reports, TCP", late(300, true, false), F, L, 300, 0, false},
        {"late 0.3 s, own clock, reports, UDP", late(300, false, true), F, L, 300, 0, false},
        {"late 1 s, own clock, reports, TCP", late(1000, true, true), F, L, 1000, 0, false},
        {"late 1 s, own clock, no reports, TCP", late(1000, true, false), F, L, 1000, 0, true},
        {"late 1 s, own clock, no reports, UDP", late(1000, false, false), F, L, 1000, 0, false},
        {"late 2.5 s, own clock, reports, TCP", late(2500, true, true), F, L, 2500, 0, false},
        {"late 2.5 s, own clock, no reports, TCP", late(2500, true, false), F, L, 2500, 0, false},
        {"late 6 s, own clock, reports, TCP", late(6000, true, true), F, L, 6000, 0, false},
        {"late 6 s, own clock, no reports, TCP", late(6000, true, false), F, L, 6000, 0, false},
        {"late 10 s, own clock, reports, TCP", late(10000, true, true), F, L, 10000, 0, false},
        {"late 10 s, own clock, no reports, TCP", late(10000, true, false), F, L, 10000, 0, false},
        {"late 6 s, own clock, reports, UDP", late(6000, false, true), F, L, 6000, 0, false},
        {"late 6 s, own clock, no reports, UDP", late(6000, false, false), F, L, 6000, 0, false},
        {"late 6 s, mapped by RTP-Info, UDP", with(STAMPS, {"--audio-after-ms", "6000"}), F, L, 6000, 0, false},
        {"announced, never comes", with(STAMPS, {"--hold-audio"}), F, Audio::Never, 0, 0, true},
        {"late 2.5 s, own clock, no reports, UDP", late(2500, false, false), F, L, 2500, 0, false},
        {"late 6 s, lag 1 s on the way, reports every 1 s, UDP",
         with(late(6000, false, true), {"--audio-lag-ms", "1000", "--rtcp-interval-ms", "1000"}), F, L, 6000, 0, false},
        {"reordered 0.3 s from the first packet, UDP", with(STAMPS, {"--fresh-media", "--reorder-ms", "300", "--reorder-from-start"}), F, S, 0, 0, true},
        {"reordered 0.5 s from the first packet, UDP", with(STAMPS, {"--fresh-media", "--reorder-ms", "500", "--reorder-from-start"}), F, S, 0, 0, false},
        {"B-frames, reordered 0.3 s from the first packet, reports every 1 s, UDP",
         with(STAMPS, {"--fresh-media", "--bframes", "2", "--rtcp-interval-ms", "1000", "--reorder-ms", "300", "--reorder-from-start"}),
         F, S, 0, 0, false},
        // Key frames as far apart as the freeze time: joined at points across the group of
        // pictures of a running media, or a fresh media (every second start inside a group).
        {"key frames every 5 s, freeze 5 s, running media, joined across the GOP", STAMPS, R, S, 0, 5, true, 5, 5},
        {"key frames every 5 s, freeze 5 s, fresh media", with(STAMPS, {"--fresh-media"}), F, S, 0, 5, false, 5, 5},
        {"key frames every 8 s, freeze 10 s, running media, joined across the GOP", STAMPS, R, S, 0, 4, false, 8, 10},
        {"key frames every 8 s, freeze 10 s, fresh media", with(STAMPS, {"--fresh-media"}), F, S, 0, 4, false, 8, 10},
        // The camera's clock steps 8 s after the PLAY: several segments follow.
        {"both report clocks step +5 s", step("5000", "both"), F, S, 0, 20, true, 1, 0, true},
        {"both report clocks step +30 s", step("30000", "both"), F, S, 0, 20, false, 1, 0, true},
        {"both report clocks step -30 s", step("-30000", "both"), F, S, 0, 20, false, 1, 0, true},
        {"both report clocks step +1 day", step("86400000", "both"), F, S, 0, 20, false, 1, 0, true},
        {"video report clock steps +5 s", step("5000", "video"), F, S, 0, 20, true, 1, 0, true},
        {"new audio clock +4 s, reports", jump({}), F, S, 0, 16, true},
        {"new audio clock +4 s, no reports", jump({"--no-rtcp"}), F, S, 0, 16, false},
        {"reports jitter +-15 ms, reports every 1 s", with(STAMPS, {"--fresh-media", "--report-jitter-ms", "15", "--rtcp-interval-ms", "1000"}), F, S, 0, 12, true, 1, 0, true},
        {"reports jitter +-15 ms, reports every 5 s", with(STAMPS, {"--fresh-media", "--report-jitter-ms", "15"}), F, S, 0, 16, false, 1, 0, true},
        // The audio's clock begins anew 8 s after the PLAY, by a jump either way.
        {"new audio clock +1.5 s, reports", jump({}, "1500"), F, S, 0, 16, false},
        {"new audio clock +1.5 s, no reports", jump(NO_REPORTS, "1500"), F, S, 0, 16, false},
        {"new audio clock +2 s, reports", jump({}, "2000"), F, S, 0, 16, false},
        {"new audio clock +2 s, no reports", jump(NO_REPORTS, "2000"), F, S, 0, 16, false},
        {"new audio clock -2 s, reports", jump({}, "-2000"), F, S, 0, 16, false},
        {"new audio clock -2 s, no reports", jump(NO_REPORTS, "-2000"), F, S, 0, 16, false},
        // One report clock steps: the audio's, by 0.7 s (its packets' times stay).
        {"audio report clock steps +0.7 s", step("700", "audio"), F, S, 0, 20, false, 1, 0, true},
        // Clocks that run at rates of their own: the audio's against the video's (its reports
        // tell it, or nothing does), and the camera's against the box's for minutes.
        {"audio clock 0.5 % fast, reports every 5 s", rate("--audio-rate-ppm", "5000", {}), F, S, 0, 30, false},
        {"audio clock 0.5 % slow, reports every 5 s", rate("--audio-rate-ppm", "-5000", {}), F, S, 0, 30, false},
        {"audio clock 0.1 % fast, no reports", rate("--audio-rate-ppm", "1000", NO_REPORTS), F, S, 0, 60, false},
        {"camera clock 200 ppm fast, 2 minutes", rate("--rate-ppm", "200", {}), F, S, 0, 120, false},
        {"camera clock 200 ppm slow, 2 minutes", rate("--rate-ppm", "-200", {}), F, S, 0, 120, false},
        {"reordered 0.8 s, UDP", with(STAMPS, {"--fresh-media", "--reorder-ms", "800"}), F, S, 0, 0, false},
        // The network holds every packet for a while, 6 s after the PLAY, then delivers them
        // in a burst: a stall shorter than the freeze time loses nothing that arrived, and
        // the names stay with the pictures' capture. A longer one restarts the recording
        // (done here as the recording manager does it) and the names stay right after it; one
        // as long as the freeze time and its grace may do either.
        {"stall 2 s, then a burst, freeze 5 s, UDP", stall(2000, 6000, FRESH), F, S, 0, 16, true},
        {"stall 4 s, then a burst, freeze 5 s, UDP", stall(4000, 6000, FRESH), F, S, 0, 16, true},
        {"stall 2 s, then a burst, freeze 5 s, TCP", stall(2000, 6000, FRESH_TCP), F, S, 0, 16, false},
        {"stall 4 s, then a burst, freeze 5 s, TCP", stall(4000, 6000, FRESH_TCP), F, S, 0, 16, true},
        {"stall 6 s, the freeze time 5 s and its grace, UDP", stall(6000, 6000, FRESH), F, S, 0, 16, false, 1, 0, false,
         RESTART_AT_EDGE},
        {"stall 4 s, then a burst, key frames every 2 s, freeze 5 s, running media, UDP", stall(4000, 12000, {}), R, S, 0,
         8, false, 2, 5},
        // The first packets come late, all at once (a machine that read them late).
        {"stall 1.5 s from the PLAY, UDP", stall(1500, 0, FRESH), F, S, 0, 12, true},
        {"stall 4 s from the PLAY, TCP", stall(4000, 0, FRESH_TCP), F, S, 0, 12, false},
        {"stall 4 s from the PLAY, UDP", stall(4000, 0, FRESH), F, S, 0, 12, false},
        {"stall 4 s from 1 s after the PLAY, TCP", stall(4000, 1000, FRESH_TCP), F, S, 0, 12, false},
        // The first packets held longer than the freeze time, then all at once.
        {"stall 6 s from the PLAY, freeze 5 s, UDP", stall(6000, 0, FRESH), F, S, 0, 12, false, 1, 5, false,
         RESTART_AT_EDGE},
        {"stall 8 s from the PLAY, freeze 5 s, UDP", stall(8000, 0, FRESH), F, S, 0, 12, false, 1, 5, false,
         RESTART_AT_EDGE},
        {"stall 9 s, over the freeze time 5 s, restarted, UDP", stall(9000, 6000, FRESH), F, S, 0, 16, true, 1, 0, false, 1},
        // Busy threads of the row's own beside the recorder, one per core.
        {"CPU load, fresh media, UDP", with(STAMPS, {"--fresh-media"}), F, S, 0, 12, true, 1, 0,
         false, 0, true},
        {"CPU load, running media, TCP", with(STAMPS, {"--tcp-only"}), R, S, 0, 12, true, 1, 0,
         false, 0, true},
        {"CPU load, stall 4 s, then a burst, freeze 5 s, UDP", stall(4000, 6000, FRESH), F, S, 0, 16, false, 1, 0, false,
         0, true},
    };
}

// What one start gave.
struct StartResult {
    bool mv_done = false; // the segments came
    std::string mv_failure;
    std::vector<size_t> mv_aac;    // audio frames of each segment
    std::vector<int64_t> mv_names; // name less the first picture's capture, each segment
    std::vector<int64_t> mv_place; // placement errors of the audio frames on their way to the multiplexer
    std::vector<int64_t> mv_file_place; // placement errors of the audio frames in the files (those judged)
    size_t mv_placed_by_arrival = 0; // frames in the files placed by their arrival before the reports moved them
    size_t mv_unstamped_audio = 0;   // audio frames in the files without a capture stamp
    size_t mv_audio_before_table = 0; // audio PES packets before the table that names them, each file
    int64_t mv_audio_lost_ms = 0;    // captured audio missing between frames in file order
    size_t mv_audio_lost_gaps = 0;   // the places where it is missing
    size_t mv_audio_repeats = 0;     // frames captured before the one ahead of them (file order)
    int64_t mv_join_ms = UNKNOWN;
    int64_t mv_first_audio_ms = UNKNOWN; // the first segment's first audio frame less its first picture (file times)
    int64_t mv_first_audio_capture_ms = UNKNOWN; // the same by capture stamps
    int64_t mv_first_audio_place_ms = UNKNOWN;   // where that frame lies against its video (file ms)
    int64_t mv_recorded_from_ms = UNKNOWN; // the first audio frame of the files less their first picture
    int64_t mv_line_from_ms = UNKNOWN;     // what the late line says of it
    size_t mv_steps_back = 0;   // audio frames before the one ahead of them (file order)
    size_t mv_overlaps = 0;     // audio frames that begin before the one ahead of them ends
    size_t mv_holes = 0;        // more than a frame missing between two audio frames
    std::vector<int64_t> mv_hole_ms;      // each hole: what is missing beyond one frame (ms)
    std::vector<int64_t> mv_audio_lost_each_ms; // each place where captured audio is missing (ms)
    std::vector<int64_t> mv_moves_ms;     // each move of the audio that the recorder said: by how much (ms)
    size_t mv_lost = 0;
    size_t mv_missing_pictures = 0;
    size_t mv_restarts = 0;
    int64_t mv_first_picture_capture_ms = UNKNOWN; // the files' first picture's capture
    int64_t mv_camera_first_key_ms = UNKNOWN;      // the capture of the camera's first key frame sent after the recorder's PLAY
    int64_t mv_join_at_ms = UNKNOWN; // running media with long groups of pictures: the start's distance from the last key frame
    size_t mv_late_lines = 0;
    size_t mv_wait_lines = 0;
    size_t mv_move_lines = 0;
    int64_t mv_audio_after_ms = UNKNOWN; // when the audio began, after the recording's first picture
};

// Busy threads beside the recorder, one per core, for as long as this lives: the row's own
// loaded machine, so that no outside load is needed (in CI either).
class BusyLoad
{
public:
    explicit BusyLoad(bool v_on)
    {
        const unsigned v_count = v_on ? std::max(1u, std::thread::hardware_concurrency()) : 0;
        for (unsigned v_i = 0; v_i < v_count; ++v_i) {
            mv_threads.emplace_back([this]() {
                while (!mv_stop.load(std::memory_order_relaxed)) {
                }
            });
        }
    }
    ~BusyLoad()
    {
        mv_stop.store(true);
        for (std::thread& r_thread : mv_threads) {
            r_thread.join();
        }
    }
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

private:
    std::atomic<bool> mv_stop{false};
    std::vector<std::thread> mv_threads;
};

// Where a row keeps its starts' segments (--keep): DIR/<row number>.
std::string rowKeepDir(const std::string& cr_keep, size_t v_row)
{
    return cr_keep.empty() ? std::string() : cr_keep + "/" + std::to_string(v_row + 1);
}

// "a, b, c" of some ms.
std::string msList(const std::vector<int64_t>& cr_ms)
{
    std::string v_text;
    for (const int64_t v_ms : cr_ms) {
        v_text += (v_text.empty() ? "" : ", ") + std::to_string(v_ms);
    }
    return v_text.empty() ? "none" : v_text;
}

class Start
{
public:
    Start(const Row& cr_row, int v_index, int v_count, std::mt19937& r_random, bool v_verbose,
          const std::string& cr_keep)
        : mr_row(cr_row), mv_index(v_index), mv_count(v_count), mr_random(r_random), mv_verbose(v_verbose),
          mr_keep(cr_keep)
    {
    }

    StartResult Run()
    {
        StartResult v_result;
        const BusyLoad v_load(mr_row.v_load);
        std::vector<std::string> v_argv = {RTSP_SERVER_PATH, "--port", "0", "--path", "/cam", "--seconds", "180"};
        v_argv.insert(v_argv.end(), mr_row.mv_server.begin(), mr_row.mv_server.end());
        // Each PLAY and each key frame that leaves: where the recorder's recording may begin.
        v_argv.insert(v_argv.end(), {"--say-plays", "--say-key-frames"});
        if (mr_row.v_gop_s > 1) {
            v_argv.insert(v_argv.end(), {"--gop", std::to_string(mr_row.v_gop_s * CAMERA_FPS)});
        }
        // Every second fresh start joins inside a group of pictures.
        if (mr_row.v_media != Media::Running && mv_index % 2 == 1) {
            if (mr_row.v_gop_s == 1) {
                v_argv.insert(v_argv.end(), {"--gop", "25"});
            }
            v_argv.push_back("--start-mid-gop");
        }
        if (!mv_camera.Start(v_argv) || mv_camera.Port() <= 0) {
            v_result.mv_failure = "the camera did not start";
            return v_result;
        }
        const std::string v_url = "rtsp://127.0.0.1:" + std::to_string(mv_camera.Port()) + "/cam";
        if (mr_row.v_media == Media::Running && !keepMediaRunning(v_url, v_result)) {
            v_result.mv_failure = "the media's other client did not play";
            return v_result;
        } else if (mr_row.v_media == Media::SecondSession && !runFirstSession(v_url)) {
            v_result.mv_failure = "the first session did not end";
            return v_result;
        }
        mv_fix.mp_host->mv_user = "camera";
        mv_fix.mp_host->mv_password = "secret";
        mv_fix.mp_host->mv_uri = v_url;
        mv_fix.mp_uploader->mv_move_on_backup = false; // the pairs stay in the live directory
        if (mr_row.v_freeze_s > 0) {
            mv_fix.mp_host->mv_env["VANTREL_GST_TIMEOUT_SEC"] = mr_row.v_freeze_s;
        }
        mp_movie = std::make_shared<MovieProbe>(mv_fix.mp_host);
        mp_movie->StartH264Record(RecordSetting(true));
        if (!mp_movie->IsRecording() || mp_movie->Pipeline() == nullptr) {
            v_result.mv_failure = "the recorder did not start";
            return v_result;
        }
        const std::shared_ptr<StartMeasure> p_measure = StartMeasure::Watch(mp_movie->Pipeline());
        int64_t v_audio_began_ms = -1; // the camera says when its audio began ("AUDIO <ms>")
        std::string v_line;
        const auto v_audio_deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(mr_row.v_late_ms + 30000);
        while (mr_row.v_audio == Audio::Late && v_audio_began_ms < 0) {
            const auto v_left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    v_audio_deadline - std::chrono::steady_clock::now())
                                    .count();
            if (v_left <= 0 || !readCameraLine(v_line, static_cast<int>(v_left))) {
                break;
            }
            if (v_line.rfind("AUDIO ", 0) == 0) {
                v_audio_began_ms = std::stoll(v_line.substr(6));
            }
        }
        const int v_late_s = mr_row.v_audio == Audio::Late ? (mr_row.v_late_ms + 999) / 1000 : 0;
        const size_t v_segments =
            static_cast<size_t>(v_late_s + (mr_row.v_segments > 0 ? mr_row.v_segments : SEGMENTS_AFTER_AUDIO));
        // A segment lasts a group of pictures; the first may wait for a whole one more.
        // A restart request is carried out as the recording manager does it: a stop, then a
        // start (a stall over the freeze time needs one; the other rows count them).
        v_result.mv_done = WaitUntil(
            [&]() {
                if (mr_row.v_restarts != 0 && mp_movie->RestartMe()) {
                    mp_movie->StopH264Record();
                    mp_movie->StartH264Record(RecordSetting(true));
                }
                return FilesWithSuffix(mv_fix.MovieDir(), ".dts").size() >= v_segments;
            },
            static_cast<int>(v_segments + 1) * mr_row.v_gop_s * 1000 + 30000 + std::abs(mr_row.v_restarts) * 15000, 50);
        mp_movie->StopH264Record();
        v_result.mv_camera_first_key_ms = firstKeyAfterPlay(); // (its line goes ahead of the account's)
        measure(*p_measure, v_audio_began_ms, v_result);
        if (!mr_keep.empty()) {
            std::error_code v_error;
            const std::string v_dir = mr_keep + "/" + std::to_string(mv_index + 1);
            std::filesystem::create_directories(v_dir, v_error);
            std::filesystem::copy(mv_fix.MovieDir(), v_dir,
                                  std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing,
                                  v_error);
        }
        mp_movie.reset();
        mv_keeper.Stop(2000);
        mv_camera.Stop();
        return v_result;
    }

    // What the start's files and log showed (as --verbose prints it).
    const std::string& Account() const { return mv_account; }

private:
    // Another client keeps the camera's media running; the recorder joins it after a while,
    // inside a group of pictures: a random point of a one-second group, or, of a longer one,
    // start i of N at (i + 0.5) / N of it (by the camera's "KEY" lines). The while counts
    // from the other client's PLAY (the camera's "PLAY" line), however long that client took
    // to come (a loaded machine): a PLAY of the shared media after the recorder's may begin
    // its times anew, and the recorder would then record a camera whose clock went back.
    // False when that client did not play.
    bool keepMediaRunning(const std::string& cr_url, StartResult& r_result)
    {
        if (!mv_keeper.Start(clientArgv(cr_url, {}), testsupport::ChildOptions())) {
            return false;
        }
        std::string v_line;
        const auto v_play_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool v_played = false;
        while (!v_played && std::chrono::steady_clock::now() < v_play_deadline) {
            v_played = readCameraLine(v_line, 1000) && v_line.rfind("PLAY ", 0) == 0;
        }
        if (!v_played) {
            return false;
        }
        if (mr_row.v_gop_s == 1) {
            std::uniform_int_distribution<int> v_wait(1200, 2800);
            std::this_thread::sleep_for(std::chrono::milliseconds(v_wait(mr_random)));
            return true;
        }
        const int64_t v_gop_ms = mr_row.v_gop_s * 1000;
        int64_t v_key_ms = -1;
        const auto v_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * v_gop_ms + 15000);
        while (v_key_ms < 0 && std::chrono::steady_clock::now() < v_deadline) {
            if (readCameraLine(v_line, 1000) && v_line.rfind("KEY ", 0) == 0) {
                v_key_ms = std::stoll(v_line.substr(4));
            }
        }
        if (v_key_ms < 0) {
            return true; // judged by what comes
        }
        int64_t v_target_ms = v_key_ms + std::llround((mv_index % mv_count + 0.5) / mv_count * v_gop_ms);
        while (v_target_ms < wallMs() + 200) {
            v_target_ms += v_gop_ms;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(v_target_ms - wallMs()));
        r_result.mv_join_at_ms = (wallMs() - v_key_ms) % v_gop_ms;
        return true;
    }

    static int64_t wallMs() { return g_get_real_time() / 1000; }

    // A line of the camera (kept: the first key frame after the recorder's PLAY is read from
    // them at the end).
    bool readCameraLine(std::string& r_line, int v_timeout_ms)
    {
        if (!mv_camera.ReadLine(r_line, v_timeout_ms)) {
            return false;
        }
        mv_camera_lines.push_back(r_line);
        return true;
    }

    // The capture of the first key frame that left the camera after the recorder's PLAY (the
    // camera's last "PLAY" line: the recorder's, where no restart followed): the first picture
    // the recording can begin with. Judged by when its first packet was sent (the camera's
    // "KEY-SENT" lines), not by its capture: an encoder with B-frames sends its pictures in
    // decoding order, and with --bframes 2 the test camera sends a key frame about 58 ms
    // before its capture time as the stamps count it, so one captured a moment after the PLAY
    // may have left before it and never reached the recorder. Sent after that PLAY was
    // handled, it was sent to the recorder; one sent a moment before may have been too, and
    // the files then begin earlier still. UNKNOWN when none is told.
    int64_t firstKeyAfterPlay()
    {
        // What the camera said meanwhile (it goes on saying key frames while another client
        // plays: read until it pauses, 5 s at most).
        std::string v_line;
        const auto v_until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < v_until && readCameraLine(v_line, 200)) {
        }
        int64_t v_play_ms = UNKNOWN;
        for (const std::string& cr_line : mv_camera_lines) {
            if (cr_line.rfind("PLAY ", 0) == 0) {
                v_play_ms = std::stoll(cr_line.substr(5));
            }
        }
        if (v_play_ms == UNKNOWN) {
            return UNKNOWN;
        }
        struct SentKey {
            int64_t mv_capture_ms = UNKNOWN;
            int64_t mv_sent_ms = UNKNOWN;
        };
        SentKey v_after;  // the first key frame sent at or after that PLAY
        SentKey v_before; // the last one sent before it
        for (const std::string& cr_line : mv_camera_lines) {
            SentKey v_key;
            if (std::sscanf(cr_line.c_str(), "KEY-SENT %" SCNd64 " %" SCNd64, &v_key.mv_capture_ms,
                            &v_key.mv_sent_ms) != 2) {
                continue;
            }
            if (v_key.mv_sent_ms >= v_play_ms) {
                if (v_after.mv_sent_ms == UNKNOWN || v_key.mv_sent_ms < v_after.mv_sent_ms) {
                    v_after = v_key;
                }
            } else if (v_before.mv_sent_ms == UNKNOWN || v_key.mv_sent_ms > v_before.mv_sent_ms) {
                v_before = v_key;
            }
        }
        // Where the recorder's PLAY fell in the camera's group of pictures, by the key frames'
        // sending and by their capture: one captured after the PLAY but sent before it (an
        // encoder with B-frames) did not reach the recorder.
        auto describe = [v_play_ms](const SentKey& cr_key, const char* cp_side) {
            if (cr_key.mv_sent_ms == UNKNOWN) {
                return std::string("none sent ") + cp_side + " it";
            }
            const int64_t v_captured_ms = cr_key.mv_capture_ms - v_play_ms;
            return "one sent " + std::to_string(std::llabs(cr_key.mv_sent_ms - v_play_ms)) + " ms " + cp_side +
                   " it (captured " + std::to_string(std::llabs(v_captured_ms)) + " ms " +
                   (v_captured_ms < 0 ? "before" : "after") + " it)";
        };
        tell("    the camera handled the recorder's PLAY at %lld; key frames: %s, %s\n",
             static_cast<long long>(v_play_ms), describe(v_before, "before").c_str(),
             describe(v_after, "after").c_str());
        return v_after.mv_capture_ms;
    }

    // Another client's session comes and goes first (a server that makes a media per session
    // has run one before the recorder's). False when it did not end in time.
    bool runFirstSession(const std::string& cr_url)
    {
        testsupport::ChildProcess v_client;
        int v_status = 0;
        return v_client.Start(clientArgv(cr_url, {"-t", "1.5"}), testsupport::ChildOptions()) &&
               v_client.WaitEnd(30000, v_status);
    }

    // An ffmpeg client of the camera that reads its streams and writes nothing.
    std::vector<std::string> clientArgv(const std::string& cr_url, const std::vector<std::string>& cr_more) const
    {
        std::vector<std::string> v_argv = {"/usr/bin/ffmpeg", "-nostdin", "-v", "quiet", "-rtsp_transport",
                                           hasOption(mr_row, "--tcp-only") ? "tcp" : "udp", "-i", cr_url};
        v_argv.insert(v_argv.end(), cr_more.begin(), cr_more.end());
        v_argv.insert(v_argv.end(), {"-c", "copy", "-f", "null", "-"});
        return v_argv;
    }

    // The audio's frames in file order, across the segments: a frame that lies before the
    // one ahead of it, that begins before that one ends, or after a hole of more than one
    // frame.
    static void judgeAudioOrder(const std::vector<double>& cr_audio, StartResult& r_result)
    {
        for (size_t v_i = 1; v_i < cr_audio.size(); ++v_i) {
            const double v_step = cr_audio[v_i] - cr_audio[v_i - 1];
            if (v_step < 0) {
                ++r_result.mv_steps_back;
            } else if (v_step < AUDIO_FRAME_S - TIME_SLACK_S) {
                ++r_result.mv_overlaps;
            } else if (v_step > 2 * AUDIO_FRAME_S + TIME_SLACK_S) {
                ++r_result.mv_holes;
                r_result.mv_hole_ms.push_back(std::llround((v_step - AUDIO_FRAME_S) * 1000));
            }
        }
    }

    // Where each audio frame of the files lies against the video captured with it: its
    // presentation time less its capture stamp, against the same of the nearest stamped
    // picture (positive: the audio lies late). A frame without a stamp is counted apart.
    void judgeFilePlacement(const std::map<double, int64_t>& cr_pictures,
                            const std::vector<std::pair<double, int64_t>>& cr_audio, StartResult& r_result) const
    {
        int64_t v_last_place = 0; // where the last stamped frame lies against its video
        for (const auto& cr_frame : cr_audio) {
            if (cr_frame.second < 0) {
                ++r_result.mv_unstamped_audio;
                continue;
            }
            auto v_after = cr_pictures.lower_bound(cr_frame.first);
            auto v_nearest = v_after;
            if (v_after == cr_pictures.end() ||
                (v_after != cr_pictures.begin() && cr_frame.first - std::prev(v_after)->first < v_after->first - cr_frame.first)) {
                v_nearest = v_after == cr_pictures.begin() ? v_after : std::prev(v_after);
            }
            if (v_nearest == cr_pictures.end()) {
                continue;
            }
            const int64_t v_audio_offset = std::llround(cr_frame.first * 1000.0) - cr_frame.second;
            v_last_place = v_audio_offset - v_nearest->second;
            if (r_result.mv_file_place.empty()) {
                r_result.mv_first_audio_place_ms = v_last_place;
            }
            r_result.mv_file_place.push_back(v_last_place);
        }
        // Audio that lags from a camera whose reports come every 5 s: judged from where the
        // reports moved it on.
        if (placedByArrivalFirst(mr_row)) {
            for (size_t v_i = 1; v_i < r_result.mv_file_place.size(); ++v_i) {
                if (std::llabs(r_result.mv_file_place[v_i] - r_result.mv_file_place[v_i - 1]) > PLACE_LIMIT_MS / 2) {
                    r_result.mv_placed_by_arrival = v_i;
                }
            }
            r_result.mv_file_place.erase(r_result.mv_file_place.begin(),
                                         r_result.mv_file_place.begin() +
                                             static_cast<std::ptrdiff_t>(r_result.mv_placed_by_arrival));
        }
        // Captured audio that is not in the files: the stamps of two frames in a row further
        // apart than a frame and a half (or going back), and what the last picture has
        // beyond the last frame.
        int64_t v_last = -1;
        for (const auto& cr_frame : cr_audio) {
            if (cr_frame.second < 0) {
                continue;
            }
            if (v_last >= 0) {
                const int64_t v_step = cr_frame.second - v_last;
                if (v_step < -std::llround(TIME_SLACK_S * 1000)) {
                    ++r_result.mv_audio_repeats;
                } else if (v_step > std::llround(AUDIO_LOST_STEP_S * 1000)) {
                    ++r_result.mv_audio_lost_gaps;
                    r_result.mv_audio_lost_ms += v_step - std::llround(AUDIO_FRAME_S * 1000);
                    r_result.mv_audio_lost_each_ms.push_back(v_step - std::llround(AUDIO_FRAME_S * 1000));
                }
            }
            v_last = cr_frame.second;
        }
        // And after the last frame, to the end of the last picture. The last frame lies with
        // the video captured where its placement puts it: audio that lies late by some ms ends
        // that much earlier in capture than the video beside it (its placement is judged
        // above), and what lies beyond the last picture went into the next segment.
        const int64_t v_video_end = cr_pictures.empty() ? -1
                                                        : std::llround(cr_pictures.rbegin()->first * 1000.0) -
                                                              cr_pictures.rbegin()->second + PICTURE_MS;
        const int64_t v_audio_end = v_last + v_last_place;
        if (mr_row.v_audio != Audio::Never && v_video_end >= 0 && v_last >= 0 &&
            v_video_end - v_audio_end > std::llround(AUDIO_LOST_STEP_S * 1000) + PICTURE_MS) {
            ++r_result.mv_audio_lost_gaps;
            r_result.mv_audio_lost_ms += v_video_end - v_audio_end - std::llround(AUDIO_FRAME_S * 1000);
            r_result.mv_audio_lost_each_ms.push_back(v_video_end - v_audio_end - std::llround(AUDIO_FRAME_S * 1000));
        }
    }

    void measure(const StartMeasure& cr_measure, int64_t v_audio_began_ms, StartResult& r_result)
    {
        const std::vector<std::string> v_names = FilesWithSuffix(mv_fix.MovieDir(), ".ts");
        std::vector<double> v_pictures; // presentation times of every picture of the files
        std::map<double, int64_t> v_stamped; // presentation time of each stamped picture -> it less its capture (ms)
        std::vector<std::pair<double, int64_t>> v_frames; // every audio frame of the files: time, stamp
        std::vector<double> v_audio;    // and its presentation time, in file order
        double v_first_picture = -1;
        int64_t v_first_picture_ms = -1;
        for (const std::string& cr_name : v_names) {
            const TsTimeline v_timeline = ReadTimeline(mv_fix.MovieDir() + "/" + cr_name);
            r_result.mv_aac.push_back(v_timeline.mv_audio.size());
            r_result.mv_audio_before_table += v_timeline.mv_audio_before_table;
            if (v_timeline.mv_pictures.empty()) {
                r_result.mv_failure = cr_name + ": no picture";
                continue;
            }
            double v_first = v_timeline.mv_pictures.front().mv_pts;
            double v_last = v_first;
            for (const TsPicture& cr_picture : v_timeline.mv_pictures) {
                v_first = std::min(v_first, cr_picture.mv_pts);
                v_last = std::max(v_last, cr_picture.mv_pts);
                v_pictures.push_back(cr_picture.mv_pts);
                if (cr_picture.mv_stamp_ms >= 0) {
                    v_stamped[cr_picture.mv_pts] = std::llround(cr_picture.mv_pts * 1000.0) - cr_picture.mv_stamp_ms;
                }
            }
            tell("    %s video %.3f..%.3f audio %zu %.3f..%.3f (%zu before their table)\n", cr_name.c_str(), v_first,
                 v_last, v_timeline.mv_audio.size(), v_timeline.mv_audio.empty() ? 0.0 : v_timeline.mv_audio.front(),
                 v_timeline.mv_audio.empty() ? 0.0 : v_timeline.mv_audio.back(), v_timeline.mv_audio_before_table);
            const int64_t v_first_capture_ms = FirstCaptureMs(v_timeline);
            if (v_first_picture < 0) {
                v_first_picture = v_first;
                if (!v_timeline.mv_audio.empty()) {
                    r_result.mv_first_audio_ms = std::llround((v_timeline.mv_audio.front() - v_first) * 1000.0);
                    // (the capture of the picture presented first: the file's first picture's
                    // less how much earlier that one is presented)
                    const int64_t v_audio_stamp_ms = v_timeline.mv_audio_stamps_ms.front();
                    if (v_audio_stamp_ms >= 0 && v_first_capture_ms >= 0) {
                        r_result.mv_first_audio_capture_ms =
                            v_audio_stamp_ms - (v_first_capture_ms - std::llround((v_timeline.mv_pictures.front().mv_pts -
                                                                                   v_first) * 1000.0));
                    }
                }
            }
            v_audio.insert(v_audio.end(), v_timeline.mv_audio.begin(), v_timeline.mv_audio.end());
            for (size_t v_i = 0; v_i < v_timeline.mv_audio.size(); ++v_i) {
                v_frames.emplace_back(v_timeline.mv_audio[v_i], v_timeline.mv_audio_stamps_ms[v_i]);
            }
            if (v_first_capture_ms < 0) {
                r_result.mv_failure = cr_name + ": no stamped picture";
                continue;
            }
            r_result.mv_names.push_back(DataFileNameMs(cr_name) - v_first_capture_ms);
            if (v_first_picture_ms < 0) {
                v_first_picture_ms = v_first_capture_ms;
                r_result.mv_first_picture_capture_ms = v_first_capture_ms;
            }
        }
        // Every picture from the first on: the camera's come every 40 ms, by presentation
        // time and by capture stamp (a recording that drops pictures and closes the gap in
        // its times shows in the stamps).
        std::sort(v_pictures.begin(), v_pictures.end());
        size_t v_missing_by_time = 0;
        for (size_t v_i = 1; v_i < v_pictures.size(); ++v_i) {
            if (v_pictures[v_i] - v_pictures[v_i - 1] > PICTURE_STEP_LIMIT_S) {
                tell("    pictures missing between %.3f and %.3f (presentation times)\n", v_pictures[v_i - 1], v_pictures[v_i]);
                v_missing_by_time += static_cast<size_t>(
                    std::llround((v_pictures[v_i] - v_pictures[v_i - 1]) / 0.040) - 1);
            }
        }
        size_t v_missing_by_stamp = 0;
        for (auto v_at = v_stamped.begin(); v_at != v_stamped.end() && std::next(v_at) != v_stamped.end(); ++v_at) {
            const auto v_next = std::next(v_at);
            const int64_t v_step = (std::llround(v_next->first * 1000.0) - v_next->second) -
                                   (std::llround(v_at->first * 1000.0) - v_at->second);
            if (v_step > std::llround(PICTURE_STEP_LIMIT_S * 1000)) {
                tell("    pictures missing between %.3f and %.3f (capture stamps %lld ms apart)\n", v_at->first,
                     v_next->first, static_cast<long long>(v_step));
                v_missing_by_stamp += static_cast<size_t>(std::llround(v_step / 40.0) - 1);
            }
        }
        r_result.mv_missing_pictures = std::max(v_missing_by_time, v_missing_by_stamp);
        judgeAudioOrder(v_audio, r_result);
        judgeFilePlacement(v_stamped, v_frames, r_result);
        if (!v_audio.empty() && v_first_picture >= 0) {
            r_result.mv_recorded_from_ms = std::llround((v_audio.front() - v_first_picture) * 1000.0);
        }
        for (const char* cp_line : {"Skip TS file", "Delete TS file", "has been corrected", "has been reset"}) {
            r_result.mv_lost += mv_log.Count(cp_line);
        }
        r_result.mv_restarts = mv_log.Count(RESTART_LINE);
        r_result.mv_place = cr_measure.AudioPlacementMs();
        // The recording begins with its first picture: audio from before it is not recorded.
        // The first audio frame that a reader of the files gets, by its stamp.
        const int64_t v_first = v_frames.empty() ? -1 : v_frames.front().second;
        const int64_t v_from = std::max(v_audio_began_ms, v_first_picture_ms);
        if (v_audio_began_ms >= 0 && v_first_picture_ms >= 0) {
            r_result.mv_audio_after_ms = v_audio_began_ms - v_first_picture_ms;
        }
        r_result.mv_join_ms = v_audio_began_ms >= 0 && v_first >= 0 ? v_first - v_from : UNKNOWN;
        {
            std::string v_errors;
            for (size_t v_i = 0; v_i < r_result.mv_file_place.size();
                 v_i += v_i < 30 ? 1 : std::max<size_t>(1, r_result.mv_file_place.size() / 12)) {
                v_errors += " " + std::to_string(r_result.mv_file_place[v_i]);
            }
            for (size_t v_i = 0; v_i < r_result.mv_file_place.size(); ++v_i) {
                if (std::llabs(r_result.mv_file_place[v_i]) > 50) {
                    v_errors += " [" + std::to_string(v_i) + "]=" + std::to_string(r_result.mv_file_place[v_i]);
                }
            }
            tell("  start %d: %zu audio frames to the multiplexer, %zu in the segments; placement in the files%s; "
                 "audio lost %lld ms in %zu places (%s ms); pictures missing %zu; joined %s ms after a key frame; names",
                 mv_index + 1, cr_measure.AudioFrames(), v_frames.size(), v_errors.c_str(),
                 static_cast<long long>(r_result.mv_audio_lost_ms), r_result.mv_audio_lost_gaps,
                 msList(r_result.mv_audio_lost_each_ms).c_str(), r_result.mv_missing_pictures,
                 r_result.mv_join_at_ms == UNKNOWN ? "-" : std::to_string(r_result.mv_join_at_ms).c_str());
            for (const int64_t v_name : r_result.mv_names) {
                tell(" %lld", static_cast<long long>(v_name));
            }
            mv_account += "\n" + mv_log.All();
            if (mv_verbose) {
                std::fputs(mv_account.c_str(), stdout);
            }
        }
        const std::vector<std::string> v_late = mv_log.Matching("The camera's AAC audio has come late");
        r_result.mv_late_lines = v_late.size();
        const std::string v_said = "recorded from ";
        const size_t v_at = v_late.empty() ? std::string::npos : v_late.front().find(v_said);
        if (v_at != std::string::npos) {
            r_result.mv_line_from_ms = std::strtoll(v_late.front().c_str() + v_at + v_said.size(), nullptr, 10);
        }
        r_result.mv_wait_lines = mv_log.Count("but none has come within");
        const std::string v_move = "The camera's sender reports move the audio ";
        for (const std::string& cr_line : mv_log.Matching(v_move)) {
            r_result.mv_moves_ms.push_back(std::llabs(std::strtoll(cr_line.c_str() + cr_line.find(v_move) + v_move.size(), nullptr, 10)));
        }
        r_result.mv_move_lines = r_result.mv_moves_ms.size();
    }

    // Adds to the start's account (printed with --verbose, and for a start that breaks a
    // promise).
    void tell(const char* cp_format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list v_args;
        va_start(v_args, cp_format);
        va_list v_again;
        va_copy(v_again, v_args);
        const int v_size = std::vsnprintf(nullptr, 0, cp_format, v_args);
        va_end(v_args);
        if (v_size > 0) {
            std::string v_text(static_cast<size_t>(v_size) + 1, '\0');
            std::vsnprintf(&v_text[0], v_text.size(), cp_format, v_again);
            v_text.resize(static_cast<size_t>(v_size));
            mv_account += v_text;
        }
        va_end(v_again);
    }

    const Row& mr_row;
    const int mv_index;
    const int mv_count;
    std::mt19937& mr_random;
    const bool mv_verbose;
    const std::string mr_keep;
    // The lines that say where each name and each audio time came from are at level 6:
    // kept with --verbose (the start's log is printed then), at 5 otherwise.
    testsupport::LogCapture mv_log{mv_verbose ? 6 : 5};
    RecorderFixture mv_fix;
    testsupport::PeerProcess mv_camera;
    std::vector<std::string> mv_camera_lines; // every line of the camera read so far
    testsupport::ChildProcess mv_keeper;
    std::shared_ptr<MovieProbe> mp_movie;
    std::string mv_account; // what the start's files and log showed, as --verbose prints it
};

struct RowSummary {
    int mv_starts = 0;
    int mv_failed = 0;
    int mv_first_with_aac = 0;
    int64_t mv_first_audio_max = UNKNOWN;
    std::vector<size_t> mv_aac_first_start;
    int64_t mv_place_max = 0;
    size_t mv_place_frames = 0;
    int64_t mv_file_place_max = 0;
    size_t mv_file_place_frames = 0;
    size_t mv_unstamped_audio = 0;
    int64_t mv_name_min = INT64_MAX;
    int64_t mv_name_max = INT64_MIN;
    int64_t mv_join_max = UNKNOWN;
    size_t mv_steps_back = 0;
    size_t mv_overlaps = 0;
    size_t mv_holes = 0;
    size_t mv_lost = 0;
    size_t mv_missing_pictures = 0;
    int64_t mv_audio_lost_ms = 0;
    size_t mv_restarts = 0;
    size_t mv_late_lines = 0;
    size_t mv_wait_lines = 0;
    size_t mv_move_lines = 0;
    std::vector<int64_t> mv_joins_at_ms; // where the starts joined a running media's long groups of pictures
    std::vector<std::string> mv_broken; // promises not kept
};

// What a row promises where it differs from the rest; null where it does not.
const char* rowPromise(const Row& cr_row)
{
    if (placedByArrivalFirst(cr_row)) {
        return "the audio is placed by its arrival (that much late) until the reports come, seconds in, and move "
               "it once: its place is judged from that move on, its first frame not against the first picture";
    }
    if (cr_row.v_no_moves) {
        return "the reports never move the audio";
    }
    if (cr_row.v_restarts == RESTART_AT_EDGE) {
        return "a stall as long as the freeze time and its grace: recorded whole, or restarted once as one over "
               "the freeze time is";
    }
    return nullptr;
}

// Each gap (ms) is matched by a move of its size, within a frame and the files' slack, that
// matches no other gap.
bool excusedBySize(const std::vector<int64_t>& cr_gaps, std::vector<int64_t> v_moves)
{
    const int64_t v_within = std::llround((AUDIO_FRAME_S + 2 * TIME_SLACK_S) * 1000);
    for (const int64_t v_gap : cr_gaps) {
        const auto p_move = std::find_if(v_moves.begin(), v_moves.end(),
                                         [&](int64_t v_move) { return std::llabs(v_move - v_gap) <= v_within; });
        if (p_move == v_moves.end()) {
            return false;
        }
        v_moves.erase(p_move);
    }
    return true;
}

// Every segment is named by its first picture's capture.
template <typename Broken>
void judgeNames(const StartResult& cr_start, Broken& r_broken)
{
    for (const int64_t v_error : cr_start.mv_names) {
        if (std::llabs(v_error) > NAME_LIMIT_MS) {
            r_broken("a segment named " + std::to_string(v_error) + " ms off");
            break;
        }
    }
}

void judge(const Row& cr_row, const StartResult& cr_start, int v_index, RowSummary& r_row)
{
    auto broken = [&](const std::string& cr_what) {
        r_row.mv_broken.push_back("start " + std::to_string(v_index + 1) + ": " + cr_what);
    };
    if (!cr_start.mv_done || !cr_start.mv_failure.empty()) {
        broken(cr_start.mv_failure.empty() ? "the segments did not come" : cr_start.mv_failure);
    }
    // No row's camera records nothing: no restart is due but for a stall over the freeze
    // time, which asks for one.
    const bool v_at_edge = cr_row.v_restarts == RESTART_AT_EDGE;
    if (v_at_edge ? cr_start.mv_restarts > 1 : cr_start.mv_restarts != static_cast<size_t>(cr_row.v_restarts)) {
        broken(std::to_string(cr_start.mv_restarts) + " restarts");
    }
    // Across a restart the names are judged, and that nothing was skipped or deleted to let
    // a clock catch up; what the restart loses, and the two runs' times, are not.
    if (cr_row.v_restarts > 0 || (v_at_edge && cr_start.mv_restarts > 0)) {
        judgeNames(cr_start, broken);
        if (cr_start.mv_lost > 0) {
            broken(std::to_string(cr_start.mv_lost) + " segments lost or clock corrections");
        }
        return;
    }
    const bool v_audio = cr_row.v_audio != Audio::Never;
    // The recording begins with the first key frame that the camera sent after the recorder's
    // PLAY (or one sent a moment before it): pictures lost before the files' first one show
    // here alone.
    if (cr_start.mv_camera_first_key_ms != UNKNOWN && cr_start.mv_first_picture_capture_ms != UNKNOWN &&
        cr_start.mv_first_picture_capture_ms - cr_start.mv_camera_first_key_ms > PICTURE_MS / 2) {
        broken("the files begin with a picture captured " +
               std::to_string(cr_start.mv_first_picture_capture_ms - cr_start.mv_camera_first_key_ms) +
               " ms after the camera's first key frame sent after the PLAY");
    }
    // Audio that comes with the video is in the first segment from its first picture on, and
    // it is no "late" audio. The first frame lies no earlier than the first picture by the
    // files' times; it lies within one frame after it, strictly, and it was captured within
    // one frame after the first picture, strictly, beyond what the frame's own placement
    // explains: audio that lies late by some ms begins that much after the first picture
    // (the audio captured before that picture is not the video's), audio that lies early by
    // some ms loses that much of its first capture before the first picture. Where each
    // frame lies against its video is judged by the stamps, below.
    if (cr_row.v_audio == Audio::FromStart) {
        const int64_t v_slack_ms = std::llround(TIME_SLACK_S * 1000);
        const int64_t v_limit_ms = std::llround((AUDIO_FRAME_S + TIME_SLACK_S) * 1000);
        const int64_t v_place_ms = cr_start.mv_first_audio_place_ms == UNKNOWN ? 0 : cr_start.mv_first_audio_place_ms;
        if (cr_start.mv_aac.empty() || cr_start.mv_aac.front() == 0) {
            broken("no audio in the first segment");
        } else if (cr_start.mv_first_audio_ms == UNKNOWN || cr_start.mv_first_audio_ms < -v_slack_ms ||
                   cr_start.mv_first_audio_ms > v_limit_ms + std::max<int64_t>(0, v_place_ms)) {
            broken("the first segment's audio begins " + std::to_string(cr_start.mv_first_audio_ms) +
                   " ms after its first picture (it lies " + std::to_string(v_place_ms) + " ms late)");
        } else if (cr_start.mv_first_audio_capture_ms == UNKNOWN ||
                   cr_start.mv_first_audio_capture_ms > v_limit_ms + std::max<int64_t>(0, -v_place_ms)) {
            broken("the first segment's first audio was captured " + std::to_string(cr_start.mv_first_audio_capture_ms) +
                   " ms after its first picture (it lies " + std::to_string(v_place_ms) + " ms late)");
        }
        if (cr_start.mv_late_lines > 0) {
            broken(std::to_string(cr_start.mv_late_lines) + " lines on late audio that came with the video");
        }
    }
    if (v_audio && (cr_start.mv_aac.empty() || cr_start.mv_aac.back() == 0)) {
        broken("no audio in the last segment");
    }
    if (!v_audio && std::any_of(cr_start.mv_aac.begin(), cr_start.mv_aac.end(), [](size_t v_n) { return v_n > 0; })) {
        broken("audio that never came");
    }
    if (cr_start.mv_unstamped_audio > 0) {
        broken(std::to_string(cr_start.mv_unstamped_audio) + " audio frames in the files without a capture stamp");
    }
    if (cr_start.mv_placed_by_arrival > 0 && cr_start.mv_move_lines != 1) {
        broken(std::to_string(cr_start.mv_move_lines) + " lines on the move of the audio by the reports");
    }
    if (cr_row.v_no_moves && cr_start.mv_move_lines > 0) {
        broken(std::to_string(cr_start.mv_move_lines) + " moves of the audio by the reports");
    }
    // Every audio frame of the files lies with the video captured with it.
    size_t v_off = 0;
    int64_t v_worst = 0;
    for (const int64_t v_error : cr_start.mv_file_place) {
        if (std::llabs(v_error) > PLACE_LIMIT_MS) {
            ++v_off;
            v_worst = std::llabs(v_error) > std::llabs(v_worst) ? v_error : v_worst;
        }
    }
    if (v_off > 0) {
        broken(std::to_string(v_off) + " audio frames in the files placed more than " + std::to_string(PLACE_LIMIT_MS) +
               " ms off, up to " + std::to_string(v_worst) + " ms");
    }
    if (v_audio && cr_start.mv_file_place.empty()) {
        broken("no audio frame placed in the files");
    }
    // Audio times only go forward; where the recorder moved the audio it left one gap, or
    // dropped what would overlap.
    if (cr_start.mv_steps_back > 0 || cr_start.mv_overlaps > 0) {
        broken(std::to_string(cr_start.mv_steps_back) + " audio frames step back, " +
               std::to_string(cr_start.mv_overlaps) + " overlap the one before");
    }
    // A hole, and captured audio missing, each only where a move the recorder said is of its
    // size (within a frame): one line of a small move excuses no large loss. (Where the
    // reports never move the audio, no move excuses a hole or a loss.)
    const std::vector<int64_t> v_moves = cr_row.v_no_moves ? std::vector<int64_t>() : cr_start.mv_moves_ms;
    if (!excusedBySize(cr_start.mv_hole_ms, v_moves)) {
        broken(std::to_string(cr_start.mv_holes) + " holes in the audio (" + msList(cr_start.mv_hole_ms) + " ms), " +
               std::to_string(cr_start.mv_move_lines) + " moves said (" + msList(cr_start.mv_moves_ms) + " ms)");
    }
    if (!excusedBySize(cr_start.mv_audio_lost_each_ms, v_moves) || cr_start.mv_audio_repeats > 0) {
        broken(std::to_string(cr_start.mv_audio_lost_ms) + " ms of captured audio lost in " +
               std::to_string(cr_start.mv_audio_lost_gaps) + " places, " + std::to_string(cr_start.mv_audio_repeats) +
               " frames captured before the one ahead, " + std::to_string(cr_start.mv_move_lines) + " moves said");
    }
    judgeNames(cr_start, broken);
    // Late audio is recorded from within a tenth of a second of its first packet, as a
    // reader that takes the audio once a program table names it sees the files.
    if (cr_row.v_audio == Audio::Late && (cr_start.mv_join_ms == UNKNOWN || std::llabs(cr_start.mv_join_ms) > JOIN_LIMIT_MS)) {
        broken(cr_start.mv_join_ms == UNKNOWN
                   ? std::string("the audio was not recorded")
                   : "the audio is recorded from " + std::to_string(cr_start.mv_join_ms) + " ms after it began (" +
                         std::to_string(cr_start.mv_audio_before_table) + " audio units before their table)");
    }
    if (cr_start.mv_lost > 0 || cr_start.mv_missing_pictures > 0) {
        broken(std::to_string(cr_start.mv_lost) + " segments lost or clock corrections, " +
               std::to_string(cr_start.mv_missing_pictures) + " pictures missing");
    }
    // Audio that began after the recording's first picture gets one line that says from
    // when it is recorded, as the files have it (within a frame or two of the first
    // picture, either way, it may get none).
    const bool v_began_after = cr_start.mv_audio_after_ms != UNKNOWN && cr_start.mv_audio_after_ms > 0;
    const bool v_near = cr_start.mv_audio_after_ms != UNKNOWN && std::llabs(cr_start.mv_audio_after_ms) < 100;
    if (cr_row.v_audio == Audio::Late && !v_near && cr_start.mv_late_lines != (v_began_after ? 1u : 0u)) {
        broken(std::to_string(cr_start.mv_late_lines) + " lines on the late audio");
    }
    // The line says from when a reader of the files has the audio (file times, from the
    // first picture; the reader takes the audio once a program table names it).
    if (cr_start.mv_late_lines > 0 &&
        (cr_start.mv_line_from_ms == UNKNOWN || cr_start.mv_recorded_from_ms == UNKNOWN ||
         cr_start.mv_recorded_from_ms < cr_start.mv_line_from_ms - std::llround(TIME_SLACK_S * 1000) ||
         cr_start.mv_recorded_from_ms > cr_start.mv_line_from_ms + JOIN_LIMIT_MS)) {
        broken("the late line says recorded from " + std::to_string(cr_start.mv_line_from_ms) + " ms, the files from " +
               std::to_string(cr_start.mv_recorded_from_ms) + " ms");
    }
    // The wait for announced audio ends after its limit, counted from the first key frame,
    // with a line (audio that began within a tenth of a second of its end may have none).
    const int64_t v_after_wait = cr_start.mv_audio_after_ms == UNKNOWN
                                     ? 0
                                     : cr_start.mv_audio_after_ms - Limits::H264_AUDIO_WAIT_MS;
    const bool v_waited_out = cr_row.v_audio == Audio::Never || (cr_row.v_audio == Audio::Late && v_after_wait > 0);
    const bool v_either = cr_row.v_audio == Audio::Late && std::llabs(v_after_wait) < 100;
    if ((!v_either && v_waited_out != (cr_start.mv_wait_lines == 1)) || cr_start.mv_wait_lines > 1) {
        broken(std::to_string(cr_start.mv_wait_lines) + " lines on audio that has not come");
    }
}

// The one of two values farther from 0; UNKNOWN counts as none.
int64_t farther(int64_t v_a, int64_t v_b)
{
    if (v_a == UNKNOWN) {
        return v_b;
    }
    return v_b != UNKNOWN && std::llabs(v_b) > std::llabs(v_a) ? v_b : v_a;
}

void summarise(const StartResult& cr_start, RowSummary& r_row)
{
    ++r_row.mv_starts;
    r_row.mv_failed += cr_start.mv_done && cr_start.mv_failure.empty() ? 0 : 1;
    r_row.mv_first_with_aac += !cr_start.mv_aac.empty() && cr_start.mv_aac.front() > 0 ? 1 : 0;
    r_row.mv_first_audio_max = farther(r_row.mv_first_audio_max, cr_start.mv_first_audio_ms);
    if (r_row.mv_starts == 1) {
        r_row.mv_aac_first_start = cr_start.mv_aac;
    }
    for (const int64_t v_error : cr_start.mv_place) {
        r_row.mv_place_max = farther(r_row.mv_place_max, v_error);
    }
    r_row.mv_place_frames += cr_start.mv_place.size();
    for (const int64_t v_error : cr_start.mv_file_place) {
        r_row.mv_file_place_max = farther(r_row.mv_file_place_max, v_error);
    }
    r_row.mv_file_place_frames += cr_start.mv_file_place.size();
    r_row.mv_unstamped_audio += cr_start.mv_unstamped_audio;
    for (const int64_t v_error : cr_start.mv_names) {
        r_row.mv_name_min = std::min(r_row.mv_name_min, v_error);
        r_row.mv_name_max = std::max(r_row.mv_name_max, v_error);
    }
    r_row.mv_join_max = farther(r_row.mv_join_max, cr_start.mv_join_ms);
    r_row.mv_steps_back += cr_start.mv_steps_back;
    r_row.mv_overlaps += cr_start.mv_overlaps;
    r_row.mv_holes += cr_start.mv_holes;
    r_row.mv_lost += cr_start.mv_lost;
    r_row.mv_missing_pictures += cr_start.mv_missing_pictures;
    r_row.mv_audio_lost_ms += cr_start.mv_audio_lost_ms;
    r_row.mv_restarts += cr_start.mv_restarts;
    r_row.mv_late_lines += cr_start.mv_late_lines;
    r_row.mv_wait_lines += cr_start.mv_wait_lines;
    r_row.mv_move_lines += cr_start.mv_move_lines;
    if (cr_start.mv_join_at_ms != UNKNOWN) {
        r_row.mv_joins_at_ms.push_back(cr_start.mv_join_at_ms);
    }
}

std::string aacList(const std::vector<size_t>& cr_counts)
{
    std::string v_text;
    for (size_t v_i = 0; v_i < cr_counts.size() && v_i < 5; ++v_i) {
        v_text += (v_i > 0 ? "," : "") + std::to_string(cr_counts[v_i]);
    }
    return v_text.empty() ? "-" : v_text;
}

std::string orNone(int64_t v_value)
{
    return v_value != UNKNOWN ? std::to_string(v_value) : std::string("-");
}

void printHeader()
{
    std::printf("%-70s %6s %7s %6s %-18s %8s %8s %13s %7s %8s %14s %8s %7s\n", "row", "starts", "1st AAC", "1st ms",
                "AAC/segment", "place ms", "file ms", "name ms", "from ms", "order", "lost", "restarts", "lines");
}

void printRow(const Row& cr_row, const RowSummary& cr_summary)
{
    const std::string v_place =
        cr_summary.mv_place_frames > 0 ? std::to_string(cr_summary.mv_place_max) : std::string("-");
    const std::string v_file_place =
        cr_summary.mv_file_place_frames > 0 ? std::to_string(cr_summary.mv_file_place_max) : std::string("-");
    const std::string v_names = cr_summary.mv_name_min <= cr_summary.mv_name_max
                                    ? std::to_string(cr_summary.mv_name_min) + ".." + std::to_string(cr_summary.mv_name_max)
                                    : std::string("-");
    const std::string v_order = std::to_string(cr_summary.mv_steps_back) + "/" + std::to_string(cr_summary.mv_overlaps) +
                                "/" + std::to_string(cr_summary.mv_holes);
    const std::string v_lost = std::to_string(cr_summary.mv_lost) + "/" + std::to_string(cr_summary.mv_missing_pictures) +
                               "/" + std::to_string(cr_summary.mv_audio_lost_ms);
    const std::string v_lines = std::to_string(cr_summary.mv_late_lines) + "/" + std::to_string(cr_summary.mv_wait_lines) +
                                "/" + std::to_string(cr_summary.mv_move_lines);
    std::printf("%-70s %6d %3d/%-3d %6s %-18s %8s %8s %13s %7s %8s %14s %8zu %7s\n", cr_row.cp_name, cr_summary.mv_starts,
                cr_summary.mv_first_with_aac, cr_summary.mv_starts, orNone(cr_summary.mv_first_audio_max).c_str(),
                aacList(cr_summary.mv_aac_first_start).c_str(), v_place.c_str(), v_file_place.c_str(), v_names.c_str(),
                orNone(cr_summary.mv_join_max).c_str(), v_order.c_str(), v_lost.c_str(), cr_summary.mv_restarts,
                v_lines.c_str());
    if (rowPromise(cr_row) != nullptr) {
        std::printf("    (%s)\n", rowPromise(cr_row));
    }
    if (!cr_summary.mv_joins_at_ms.empty()) {
        std::string v_joins;
        for (const int64_t v_at : cr_summary.mv_joins_at_ms) {
            v_joins += (v_joins.empty() ? "" : ", ") + std::to_string(v_at);
        }
        std::printf("    (the starts joined %s ms after a key frame)\n", v_joins.c_str());
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    gst_init(nullptr, nullptr);
    bool v_quick = false;
    bool v_check = false;
    int v_starts = 0;
    bool v_verbose = false;
    std::string v_keep;
    std::vector<std::string> v_only;
    for (int v_i = 1; v_i < argc; ++v_i) {
        const std::string v_arg = argv[v_i];
        if (v_arg == "--quick") {
            v_quick = true;
        } else if (v_arg == "--keep" && v_i + 1 < argc) {
            v_keep = argv[++v_i];
        } else if (v_arg == "--verbose") {
            v_verbose = true;
        } else if (v_arg == "--check") {
            v_check = true;
        } else if (v_arg == "--starts" && v_i + 1 < argc) {
            v_starts = std::atoi(argv[++v_i]);
        } else if (v_arg == "--row" && v_i + 1 < argc) {
            v_only.push_back(argv[++v_i]);
        } else {
            std::fprintf(stderr, "usage: recorder_matrix [--quick] [--check] [--starts N] [--row TEXT]... [--verbose] [--keep DIR]\n");
            return 2;
        }
    }
    std::mt19937 v_random(std::random_device{}());
    bool v_kept = true;
    printHeader();
    const std::vector<Row> v_rows = allRows();
    for (size_t v_row = 0; v_row < v_rows.size(); ++v_row) {
        const Row& cr_row = v_rows[v_row];
        const bool v_named = std::any_of(v_only.begin(), v_only.end(), [&](const std::string& cr_text) {
            return std::string(cr_row.cp_name).find(cr_text) != std::string::npos;
        });
        if ((!v_only.empty() && !v_named) || (v_quick && !cr_row.v_quick)) {
            continue;
        }
        const int v_count = v_starts > 0 ? v_starts : v_quick ? 2 : 4;
        RowSummary v_summary;
        std::vector<std::string> v_broken_accounts;
        for (int v_index = 0; v_index < v_count; ++v_index) {
            Start v_start(cr_row, v_index, v_count, v_random, v_verbose, rowKeepDir(v_keep, v_row));
            const StartResult v_result = v_start.Run();
            summarise(v_result, v_summary);
            const size_t v_broken_before = v_summary.mv_broken.size();
            judge(cr_row, v_result, v_index, v_summary);
            if (v_summary.mv_broken.size() > v_broken_before && !v_verbose) {
                v_broken_accounts.push_back(v_start.Account());
            }
        }
        printRow(cr_row, v_summary);
        for (const std::string& cr_broken : v_summary.mv_broken) {
            std::printf("    %s\n", cr_broken.c_str());
        }
        // What a start that broke a promise showed, so that a rare break under load can be
        // read where it happened.
        for (const std::string& cr_account : v_broken_accounts) {
            std::fputs(cr_account.c_str(), stdout);
        }
        v_kept = v_kept && v_summary.mv_broken.empty();
    }
    if (!v_keep.empty()) {
        std::printf("(--keep: the segments of row N, start S, are in %s/N/S)\n", v_keep.c_str());
    }
    return v_check && !v_kept ? 1 : 0;
}
