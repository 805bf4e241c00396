// test_h264_clock_model.cpp
// The camera's clock model (DURedEzo_H264ClockModel.h) and the audio's placement by it
// (DURedEzo_H264AudioPlacer.h), driven by seeded simulated cameras (SimulatedCamera.h): every
// packet and report is noted as it comes, the audio is placed as the source would pass it (in
// sequence order, after the first one's wait), and the pictures that begin segments are
// asked for their capture a segment later. Every form is held to the promises:
// - a picture's capture, asked once the video's arrivals have settled, lies within 0.2 s of
//   when it was captured (plus its way's least delay, which no arrival can tell);
// - no wait before the first picture is asked when the arrivals show no late read, and no
//   picture waits longer than the names' hold (5 s);
// - the audio's first packet waits at most 2 s from when it could first be placed (it came,
//   and the video's first key frame has passed);
// - each audio packet lies within a frame and 10 ms of the video captured with it, once the
//   reports can tell how much later the audio comes on its way (nine of each stream; before,
//   that difference may stand, or what first reports that were off and their jitter tell); in
//   its first 2 s (its longest wait), and until three packets of each stream came promptly,
//   by the reordering too, for every packet before may have been held on its way; in the
//   seconds after a pause of the audio's capture (its clock running on), by the pause; in the
//   seconds after a backlog, by how far the streams' clocks drift apart over how long it was
//   held (it came at once, and tells no rate);
// - the audio's times only go forward and never overlap; every hole beyond half a frame and
//   every drop is told; moves are whole frames; without reports a move only takes the audio
//   closer to where its arrival places it, and once the reports can tell, it moves once at most
//   (their jitter never moves it) unless the streams' clocks drift apart or a report clock
//   steps.
// A failing form prints its seed and parameters. CLOCK_FORM=<seed> runs that drawn form alone
// and prints each placement; CLOCK_NAMED=<i> prints those of the i-th named form (from 1);
// CLOCK_FORMS=<n> runs the drawn forms of seeds 1 to n (default 1500), in six shards;
// STRICT_MOVES=1 counts their moves from when the reports first place the audio (a stricter
// count that not every drawn form holds yet).
#include "DURedEzo_H264ClockModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DURedEzo_H264AudioPlacer.h"
#include "DURedEzo_Limits.h"
#include "SimulatedCamera.h"

using namespace DURedEzo_RazirOvEVud;
using namespace SimCamera;

namespace {

constexpr int64_t NAME_LIMIT_NS = 200 * MS;
constexpr int64_t AUDIO_WAIT_NS = 2 * SECOND;
constexpr int64_t AUDIO_MARGIN_NS = Limits::H264_AUDIO_MARGIN_MS * MS; // the placer's gate beyond a frame
constexpr int64_t AUDIO_SLACK_NS = 10 * MS;   // the promise beyond a frame
constexpr int64_t SEGMENT_ASKED_NS = 1500 * MS; // a picture is asked this long after it came
constexpr int64_t PICTURE_HOLD_NS = 5 * SECOND;   // and waited for at most this long (the names' hold)
constexpr int64_t PICTURE_AGAIN_NS = 500 * MS;    // asked again this often meanwhile (a pass)
constexpr int PICTURE_TRIES = int(PICTURE_HOLD_NS / PICTURE_AGAIN_NS);
constexpr uint64_t FORMS_DEFAULT = 1500;
constexpr uint64_t SHARDS = 6;
constexpr size_t FAILURES_SHOWN = 5;
constexpr int64_t KEY_PASSES_NS = 20 * MS; // from the key frame's first packet to the multiplexer
constexpr int64_t HANG_TOLD_NS = 3 * SECOND; // the packets after a pause of the capture that tell it
constexpr int64_t BACKLOG_NS = 300 * MS;     // a packet held this long came in a backlog
constexpr int64_t RATE_TOLD_NS = 10 * SECOND; // the packets at their pace after one that tell the rates

uint64_t envNumber(const char* cp_name, uint64_t v_default)
{
    const char* cp_value = std::getenv(cp_name);
    return cp_value != nullptr && *cp_value != '\0' ? std::strtoull(cp_value, nullptr, 10) : v_default;
}

std::string ms(int64_t v_ns)
{
    char v_text[32];
    std::snprintf(v_text, sizeof v_text, "%.1f ms", double(v_ns) / MS);
    return v_text;
}

struct Outcome {
    std::vector<std::string> mv_broken;
    int64_t mv_worst_name_ns = 0;
    int64_t mv_worst_audio_ns = 0; // once the reports tell, or without reports
    int mv_moves = 0;
    int64_t mv_audio_wait_ns = -1;
    void Broken(const std::string& cr_text)
    {
        if (mv_broken.size() < 5) {
            mv_broken.push_back(cr_text);
        }
    }
};

// One event of a run, in the order of its time.
struct Event {
    enum Kind { PACKET, REPORT, AUDIO_OUT, PICTURE_ASKED, AUDIO_DEADLINE } mv_kind;
    int64_t mv_at_ns;
    size_t mv_index;
    int mv_try = 0; // a picture asked again while the video's arrivals have not settled
};

// Moves are counted once the reports can tell (nine of each stream), or with v_from_placing
// from when the reports first place the audio (STRICT_MOVES=1 counts so in the drawn forms).
Outcome RunForm(const Form& cr_form, bool v_trace, bool v_from_placing = std::getenv("STRICT_MOVES") != nullptr)
{
    Outcome v_out;
    const Camera v_camera(cr_form);
    const std::vector<Packet>& cr_packets = v_camera.Packets();
    std::vector<Event> v_events;
    for (size_t v_at = 0; v_at < cr_packets.size(); ++v_at) {
        v_events.push_back({Event::PACKET, cr_packets[v_at].mv_arrival_ns, v_at});
    }
    for (size_t v_at = 0; v_at < v_camera.Reports().size(); ++v_at) {
        v_events.push_back({Event::REPORT, v_camera.Reports()[v_at].mv_arrival_ns, v_at});
    }
    // The source passes the audio in sequence order (its latency covers the reordering), a
    // duplicate once; the first packet of each key frame is asked a segment after it came.
    std::vector<size_t> v_audio;
    std::vector<uint32_t> v_seen_keys;
    int64_t v_first_audio_ns = -1;
    int64_t v_key_passed_ns = -1; // the video's first key frame reaches the multiplexer: the audio joins
    for (size_t v_at = 0; v_at < cr_packets.size(); ++v_at) {
        const Packet& cr_packet = cr_packets[v_at];
        if (cr_packet.mv_duplicate) {
            continue;
        }
        if (cr_packet.mv_stream == 1) {
            v_audio.push_back(v_at);
            if (v_first_audio_ns < 0) {
                v_first_audio_ns = cr_packet.mv_arrival_ns;
            }
        } else if (cr_packet.mv_key && v_key_passed_ns < 0) {
            v_key_passed_ns = cr_packet.mv_arrival_ns + KEY_PASSES_NS;
            v_events.push_back({Event::AUDIO_DEADLINE, v_key_passed_ns, 0});
        }
        if (cr_packet.mv_stream == 0 && cr_packet.mv_key &&
                   std::find(v_seen_keys.begin(), v_seen_keys.end(), cr_packet.mv_rtp) == v_seen_keys.end()) {
            v_seen_keys.push_back(cr_packet.mv_rtp);
            for (int v_try = 0; v_try <= PICTURE_TRIES; ++v_try) {
                v_events.push_back({Event::PICTURE_ASKED,
                                    cr_packet.mv_arrival_ns + SEGMENT_ASKED_NS + v_try * PICTURE_AGAIN_NS, v_at, v_try});
            }
        }
    }
    std::stable_sort(v_audio.begin(), v_audio.end(), [&cr_packets](size_t v_a, size_t v_b) {
        return static_cast<int16_t>(cr_packets[v_a].mv_seq - cr_packets[v_b].mv_seq) < 0;
    });
    int64_t v_out_ns = 0;
    for (size_t v_at : v_audio) {
        v_out_ns = std::max(v_out_ns, cr_packets[v_at].mv_arrival_ns);
        v_events.push_back({Event::AUDIO_OUT, v_out_ns, v_at});
    }
    // The audio waits for the model at most its wait from when it could first be placed: its
    // first packet has come and the video's first key frame has passed.
    const int64_t v_audio_from_ns = std::max(v_first_audio_ns, v_key_passed_ns);
    if (v_first_audio_ns >= 0) {
        v_events.push_back({Event::AUDIO_DEADLINE, v_audio_from_ns + AUDIO_WAIT_NS, 0});
    }
    std::stable_sort(v_events.begin(), v_events.end(), [](const Event& cr_a, const Event& cr_b) {
        return cr_a.mv_at_ns < cr_b.mv_at_ns || (cr_a.mv_at_ns == cr_b.mv_at_ns && cr_a.mv_kind < cr_b.mv_kind);
    });

    CameraClockModel v_model;
    const int64_t v_frame_ns = 1024 * SECOND / cr_form.mv_audio_rate;
    AudioPlacer v_placer(v_frame_ns, AUDIO_MARGIN_NS);
    const bool v_drift = cr_form.mv_audio_off != cr_form.mv_video_off;
    const int64_t v_limit = v_frame_ns + AUDIO_SLACK_NS;
    // Before the reports can tell, what they tell may stand: off by their first reports' error
    // and their jitter.
    const int64_t v_first_off = std::llabs(cr_form.mv_first_report_off_ns[0]) +
                                std::llabs(cr_form.mv_first_report_off_ns[1]) + 2 * cr_form.mv_report_jitter_ns;
    bool v_audio_started = false;
    std::vector<size_t> v_waiting;
    bool v_have_placed = false;
    int64_t v_last_end = 0;
    bool v_moving = false; // a move earlier drops what would overlap
    std::vector<size_t> v_answered; // the pictures told
    int64_t v_backlog_ns = 0;      // the longest a packet was held on its way so far
    int64_t v_backlog_end_ns = -1; // when the last packet held as long as a backlog came
    int64_t v_last_distance = 0;
    int v_reports_came[2] = {0, 0}; // (for the trace)

    const auto place = [&](size_t v_index, int64_t v_now) {
        const Packet& cr_packet = cr_packets[v_index];
        const std::optional<CameraClockModel::AudioPlace> v_place = v_model.PlaceAudio(cr_packet.mv_seq, cr_packet.mv_rtp, v_now);
        if (!v_place) {
            v_out.Broken("an audio packet could not be placed at " + ms(v_now));
            return;
        }
        const AudioPlacer::Step v_step = v_placer.Next(v_place->mv_media_ns, cr_packet.mv_length_ns,
                                                        v_place->mv_video_media_ns, v_place->mv_drifting,
                                                        v_place->mv_swinging);
        const int64_t v_truth = v_camera.VideoMediaAt(cr_packet.mv_capture_ns);
        const int64_t v_way = v_camera.VideoMediaAt(cr_packet.mv_capture_ns + v_camera.LeastDelay(1) - v_camera.LeastDelay(0)) - v_truth;
        const int64_t v_error = v_step.mv_time_ns - v_truth;
        if (v_trace) {
            std::printf("  audio seq %u at %s: model %s (reports %d%s%s, later %s +- %s, came %d/%d) placed %s keep %d moved %s "
                        "hole %s; error %s, way %s\n",
                        cr_packet.mv_seq, ms(v_now).c_str(), ms(v_place->mv_video_media_ns - v_truth).c_str(),
                        v_place->mv_by_reports, v_place->mv_by_reports && !v_place->mv_told ? " standing in" : "",
                        v_place->mv_settled ? "" : ", unsettled",
                        ms(v_place->mv_later_ns).c_str(), ms(v_place->mv_error_ns).c_str(), v_reports_came[0],
                        v_reports_came[1], ms(v_step.mv_time_ns).c_str(), v_step.mv_keep, ms(v_step.mv_moved_ns).c_str(),
                        ms(v_step.mv_hole_ns).c_str(), ms(v_error).c_str(), ms(v_way).c_str());
        }
        if (v_step.mv_moved_ns != 0 && cr_form.mv_report_every_ns > 0 &&
            (v_from_placing ? v_place->mv_by_reports : v_camera.ReportsTell(v_now))) {
            ++v_out.mv_moves;
        }
        if (!v_step.mv_keep) {
            // A drop belongs to a move earlier told with its first drop; nothing else is dropped.
            v_moving = v_moving || v_step.mv_moved_ns < 0;
            if (v_step.mv_again || !v_moving || v_step.mv_dropped_ns != cr_packet.mv_length_ns) {
                v_out.Broken("audio dropped untold at " + ms(v_now));
            }
            return;
        }
        const bool v_after_drop = v_moving; // the gap the drop left is told with its move
        v_moving = false;
        if (v_have_placed && v_step.mv_time_ns < v_last_end - 1000) {
            v_out.Broken("audio overlaps what was placed by " + ms(v_last_end - v_step.mv_time_ns) + " at " + ms(v_now));
        }
        if (v_have_placed && v_step.mv_time_ns - v_last_end > v_frame_ns && v_step.mv_hole_ns == 0 &&
            v_step.mv_moved_ns == 0 && !v_after_drop) {
            v_out.Broken("a hole of " + ms(v_step.mv_time_ns - v_last_end) + " untold at " + ms(v_now));
        }
        v_have_placed = true;
        v_last_end = v_step.mv_time_ns + cr_packet.mv_length_ns;
        const bool v_tell = v_camera.ReportsTell(v_now) || cr_form.mv_report_every_ns == 0;
        // Until the packets that came promptly tell the floors (and at least the audio's first
        // seconds, its longest wait), every packet may have been held on its way.
        int64_t v_settling = v_now <= std::max(v_first_audio_ns + AUDIO_WAIT_NS, std::max(v_camera.FloorTold(0),
                                                                                         v_camera.FloorTold(1)))
                                 ? cr_form.mv_reorder_ns
                                 : 0;
        // A drift of the streams' clocks apart cannot be told from a backlog (its packets came at
        // once): until the packets after it have come at their pace a while, the audio may lie off
        // by the drift over how long they were held.
        if (v_drift && v_now < v_backlog_end_ns + RATE_TOLD_NS) {
            v_settling += int64_t(std::fabs(cr_form.mv_audio_off - cr_form.mv_video_off) * double(v_backlog_ns));
        }
        // A pause of the audio's capture while its clock runs on is told from a clock that began
        // anew by the packets of the second after it: until then the audio may lie off by it.
        for (const Stall& cr_hang : cr_form.mv_audio_hangs) {
            if (v_now >= cr_hang.mv_at_ns && v_now <= cr_hang.mv_at_ns + cr_hang.mv_length_ns + HANG_TOLD_NS) {
                v_settling += cr_hang.mv_length_ns;
            }
        }
        const bool v_held = std::llabs(v_error) <= v_limit + v_settling ||
                            (!v_camera.ReportsTell(v_now) && (std::llabs(v_error - v_way) <= v_limit + v_settling ||
                                                              std::llabs(v_error) <= v_limit + v_first_off));
        const int64_t v_judged = cr_form.mv_report_every_ns == 0 ? v_error - v_way : v_error;
        if (cr_form.mv_report_every_ns == 0 ? std::llabs(v_judged) > v_limit + v_settling : !v_held) {
            v_out.Broken("audio " + ms(v_judged) + " off at " + ms(v_now) + " (limit " + ms(v_limit) + ")");
        }
        // Without reports, a move only ever takes the audio closer to where its arrival places it
        // (or, where the clocks drift apart, within half a frame of it).
        const int64_t v_distance = std::llabs(v_error - v_way);
        if (cr_form.mv_report_every_ns == 0 && (v_step.mv_moved_ns != 0 || v_after_drop) &&
            v_distance > v_last_distance + 5 * MS && (!v_drift || v_distance > v_frame_ns / 2 + AUDIO_SLACK_NS)) {
            v_out.Broken("the audio moved from " + ms(v_last_distance) + " to " + ms(v_distance) + " off at " + ms(v_now));
        }
        v_last_distance = v_distance;
        if (v_tell) {
            v_out.mv_worst_audio_ns = std::max<int64_t>(v_out.mv_worst_audio_ns, std::llabs(v_judged));
        }
    };

    for (const Event& cr_event : v_events) {
        const int64_t v_now = cr_event.mv_at_ns;
        switch (cr_event.mv_kind) {
        case Event::PACKET: {
            const Packet& cr_packet = cr_packets[cr_event.mv_index];
            if (cr_packet.mv_held_ns >= BACKLOG_NS) {
                v_backlog_ns = std::max(v_backlog_ns, cr_packet.mv_held_ns);
                v_backlog_end_ns = v_now;
            }
            const int64_t v_glued =
                v_model.NotePacket(cr_packet.mv_stream == 0 ? CameraClockModel::VIDEO : CameraClockModel::AUDIO,
                                   cr_packet.mv_stream == 0 ? 90000 : cr_form.mv_audio_rate, v_now, cr_packet.mv_seq,
                                   cr_packet.mv_rtp);
            if (v_trace && v_glued != 0) {
                std::printf("  %s clock glued by %s at seq %u, %s\n", cr_packet.mv_stream == 0 ? "video" : "audio",
                            ms(v_glued).c_str(), cr_packet.mv_seq, ms(v_now).c_str());
            }
            break;
        }
        case Event::REPORT: {
            const Report& cr_report = v_camera.Reports()[cr_event.mv_index];
            ++v_reports_came[cr_report.mv_stream];
            v_model.NoteReport(cr_report.mv_stream == 0 ? CameraClockModel::VIDEO : CameraClockModel::AUDIO,
                               cr_report.mv_ntp_ns, cr_report.mv_rtp, v_now);
            break;
        }
        case Event::AUDIO_OUT:
            if (v_audio_started) {
                place(cr_event.mv_index, v_now);
            } else {
                v_waiting.push_back(cr_event.mv_index);
            }
            break;
        case Event::PICTURE_ASKED: {
            const Packet& cr_key = cr_packets[cr_event.mv_index];
            if (std::find(v_answered.begin(), v_answered.end(), cr_event.mv_index) != v_answered.end()) {
                break;
            }
            // Packets held (read late, a stall and its burst, reordered) may hold the first names
            // back.
            const bool v_start_late = cr_form.mv_read_late_ns > 0 ||
                                      (!cr_form.mv_stalls.empty() && cr_form.mv_stalls[0].mv_at_ns <= v_now);
            if (!v_model.Settled(CameraClockModel::VIDEO, v_now)) {
                if (cr_event.mv_try == 0 && !v_start_late && cr_key.mv_arrival_ns < 3 * SECOND &&
                    cr_form.mv_reorder_share == 0) {
                    v_out.Broken("the first pictures wait though nothing was read late (asked at " + ms(v_now) + ")");
                }
                // (A stall of the video meanwhile holds everything back: over the freeze time the
                // pipeline is restarted.)
                const bool v_stalled = std::any_of(cr_form.mv_stalls.begin(), cr_form.mv_stalls.end(), [&](const Stall& cr_stall) {
                    return cr_stall.mv_video && cr_stall.mv_at_ns + cr_stall.mv_length_ns >= cr_key.mv_arrival_ns;
                });
                if (cr_event.mv_try == PICTURE_TRIES && !v_stalled &&
                    cr_key.mv_arrival_ns + SEGMENT_ASKED_NS + PICTURE_HOLD_NS < cr_form.mv_length_ns) {
                    v_out.Broken("a picture that came at " + ms(cr_key.mv_arrival_ns) + " waited beyond its hold");
                }
                break;
            }
            v_answered.push_back(cr_event.mv_index);
            const int64_t v_capture = *v_model.VideoCaptureOf(*v_model.MediaOf(CameraClockModel::VIDEO, cr_key.mv_rtp));
            const int64_t v_error = v_capture - (cr_key.mv_capture_ns + v_camera.LeastDelay(0));
            v_out.mv_worst_name_ns = std::max<int64_t>(v_out.mv_worst_name_ns, std::llabs(v_error));
            if (v_trace) {
                std::printf("  picture captured %s asked at %s: %s off\n", ms(cr_key.mv_capture_ns).c_str(),
                            ms(v_now).c_str(), ms(v_error).c_str());
            }
            if (std::llabs(v_error) > NAME_LIMIT_NS) {
                v_out.Broken("a picture captured at " + ms(cr_key.mv_capture_ns) + " told " + ms(v_error) + " off");
            }
            break;
        }
        case Event::AUDIO_DEADLINE:
            break;
        }
        // The audio's first packet waits until the model is ready for it, at most its wait, and
        // joins the multiplexer with the video's first key frame.
        if (!v_audio_started && !v_waiting.empty() && v_key_passed_ns >= 0 && v_now >= v_key_passed_ns &&
            (v_model.ReadyForAudio(v_now) || v_now >= v_audio_from_ns + AUDIO_WAIT_NS)) {
            v_audio_started = true;
            v_out.mv_audio_wait_ns = v_now - v_audio_from_ns;
            for (size_t v_index : v_waiting) {
                place(v_index, v_now);
            }
            v_waiting.clear();
        }
    }
    // Once the reports can tell, their jitter never moves the audio: one move to what they tell
    // at most, unless the streams' clocks drift apart or a report clock steps.
    if (v_out.mv_moves > 1 && !v_drift && cr_form.mv_report_steps.empty()) {
        v_out.Broken("the audio moved " + std::to_string(v_out.mv_moves) + " times once the reports could tell");
    }
    if (v_out.mv_audio_wait_ns > AUDIO_WAIT_NS) {
        v_out.Broken("the audio waited " + ms(v_out.mv_audio_wait_ns));
    }
    return v_out;
}

std::string Failure(const Form& cr_form, const Outcome& cr_outcome)
{
    std::string v_text = cr_form.Describe() + "\n";
    for (const std::string& cr_broken : cr_outcome.mv_broken) {
        v_text += "    " + cr_broken + "\n";
    }
    return v_text;
}

// ---- named forms: each a fault the recorder has shown, or a corner of the drawn ones ----

Form Named(const char* cp_name, uint64_t v_seed)
{
    Form v_form = Draw(v_seed);
    v_form.mv_name = cp_name;
    v_form.mv_jumps.clear();
    v_form.mv_audio_hangs.clear();
    v_form.mv_report_steps.clear();
    v_form.mv_stalls.clear();
    v_form.mv_video_sooner_ns = v_form.mv_audio_sooner_ns = 0;
    v_form.mv_video_ramp = v_form.mv_audio_ramp = 0;
    v_form.mv_read_late_ns = 0;
    v_form.mv_reorder_share = 0;
    v_form.mv_loss_share = 0;
    v_form.mv_duplicate_share = 0;
    v_form.mv_audio = true;
    v_form.mv_audio_late_ns = 0;
    v_form.mv_audio_rate = 48000;
    v_form.mv_frames_per_packet = 1;
    v_form.mv_video_off = v_form.mv_audio_off = 0;
    v_form.mv_report_every_ns = 0;
    v_form.mv_first_report_off_ns[0] = v_form.mv_first_report_off_ns[1] = 0;
    v_form.mv_base_ns[0] = v_form.mv_base_ns[1] = 20 * MS;
    v_form.mv_length_ns = 40 * SECOND;
    return v_form;
}

std::vector<Form> NamedForms()
{
    std::vector<Form> v_forms;
    for (const int64_t v_jump_ms : {1500, 2500, -2000}) {
        for (const int64_t v_every : {int64_t(0), SECOND}) {
            Form v_form = Named(v_every > 0 ? "audio clock jumps, reports every second" : "audio clock jumps, no reports",
                                uint64_t(100 + v_jump_ms));
            v_form.mv_report_every_ns = v_every;
            v_form.mv_jumps.push_back({8 * SECOND, v_jump_ms * MS});
            v_forms.push_back(v_form);
        }
    }
    for (const double v_apart : {0.005, -0.005}) {
        Form v_form = Named("clocks 0.5 % apart, reports every 5 s", 200);
        v_form.mv_audio_off = v_apart;
        v_form.mv_report_every_ns = 5 * SECOND;
        v_forms.push_back(v_form);
    }
    {
        // The reports tell a difference within twice their error (their jitter by turns counts as
        // spread): once as many of each stream as tell it at most came, they place the audio, for
        // the arrival never tells its shorter way, and the drift moves the audio half a frame off.
        Form v_form = Named("clocks 0.5 % apart, the audio's way 23 ms shorter, reports every second that jitter "
                            "14 ms by turns",
                            250);
        v_form.mv_running = false;
        v_form.mv_wall_by_ntp = false;
        v_form.mv_video_off = 0.0045;
        v_form.mv_audio_off = 0.0095;
        v_form.mv_video_encode_ns = 62 * MS;
        v_form.mv_audio_encode_ns = 18 * MS;
        v_form.mv_report_every_ns = SECOND;
        v_form.mv_report_jitter_ns = 14 * MS;
        v_form.mv_report_jitter_pattern = ReportJitter::ALTERNATING;
        v_forms.push_back(v_form);
    }
    {
        Form v_form = Named("B-frames, fresh media, reports every second", 300);
        v_form.mv_b_frames = 2;
        v_form.mv_key_every = 30;
        v_form.mv_running = false;
        v_form.mv_report_every_ns = SECOND;
        v_forms.push_back(v_form);
    }
    for (const bool v_video : {true, false}) {
        Form v_form = Named("one report clock steps 0.7 s", 400);
        v_form.mv_report_every_ns = SECOND;
        v_form.mv_report_steps.push_back({10 * SECOND, 700 * MS, v_video, !v_video});
        v_forms.push_back(v_form);
    }
    for (const int64_t v_held_ms : {3500, 5500, 8000}) {
        Form v_form = Named("first packets held, then a burst", uint64_t(500 + v_held_ms));
        v_form.mv_report_every_ns = SECOND;
        v_form.mv_stalls.push_back({0, v_held_ms * MS, true, true});
        v_forms.push_back(v_form);
    }
    for (const double v_off : {-0.005, 0.005}) {
        Form v_form = Named("camera clock 0.5 % off the box's", 600);
        v_form.mv_video_off = v_form.mv_audio_off = v_off;
        v_form.mv_length_ns = 120 * SECOND;
        v_forms.push_back(v_form);
    }
    // The video held 8 s mid-run before its own points told its rate, while the audio's told
    // its own: on one crystal off the box's, the video runs at the audio's rate meanwhile (at
    // the nominal rate it had before the audio's was told, the audio slid a frame off); on two
    // crystals 0.5 % apart, whose video's points before the stall lie nearer the nominal rate,
    // it does not, over the stall or in its burst (the audio lay 85 ms off by the stall's end,
    // or moved 43 ms away from the video at the burst).
    const struct {
        const char* cp_name;
        double mv_video_off;
        double mv_audio_off;
        int64_t mv_report_every_ns;
    } c_held[] = {
        {"video held 8 s before its rate is told, one crystal 0.4 % slow, no reports", -0.004, -0.004, 0},
        {"video held 8 s before its rate is told, one crystal 0.4 % fast, no reports", 0.004, 0.004, 0},
        {"video held 8 s before its rate is told, audio 0.5 % fast on a crystal of its own, reports every 5 s", 0,
         0.005, 5 * SECOND},
        {"video held 8 s before its rate is told, audio 0.5 % slow on a crystal of its own, no reports", 0, -0.005, 0},
    };
    uint64_t v_held_seed = 650;
    for (const auto& cr_held : c_held) {
        Form v_form = Named(cr_held.cp_name, v_held_seed++);
        v_form.mv_video_off = cr_held.mv_video_off;
        v_form.mv_audio_off = cr_held.mv_audio_off;
        v_form.mv_report_every_ns = cr_held.mv_report_every_ns;
        v_form.mv_stalls.push_back({2500 * MS, 8 * SECOND, true, false});
        v_forms.push_back(v_form);
    }
    {
        Form v_form = Named("audio lags 1 s on its way, reports every second", 700);
        v_form.mv_base_ns[1] = 1000 * MS;
        v_form.mv_report_every_ns = SECOND;
        v_forms.push_back(v_form);
    }
    {
        Form v_form = Named("reordered 0.8 s, 8 kHz audio of 4 frames a packet", 800);
        v_form.mv_reorder_share = 0.5;
        v_form.mv_reorder_ns = 800 * MS;
        v_form.mv_audio_rate = 8000;
        v_form.mv_frames_per_packet = 4;
        v_forms.push_back(v_form);
    }
    {
        Form v_form = Named("RTP times and sequence numbers wrap", 900);
        v_form.mv_video_rtp0 = 0xFFFFFFFFu - 90000 * 5;
        v_form.mv_audio_rtp0 = 0xFFFFFFFFu - 48000 * 5;
        v_form.mv_video_seq0 = 65500;
        v_form.mv_audio_seq0 = 65500;
        v_form.mv_report_every_ns = 2 * SECOND;
        v_forms.push_back(v_form);
    }
    {
        Form v_form = Named("both report clocks step back a day, reports every 5 s that jitter 15 ms", 1000);
        v_form.mv_report_every_ns = 5 * SECOND;
        v_form.mv_report_jitter_ns = 15 * MS;
        v_form.mv_report_steps.push_back({20 * SECOND, -86400 * SECOND, true, true});
        v_forms.push_back(v_form);
    }
    for (const int64_t v_every : {int64_t(0), SECOND}) {
        // The clock runs on while the audio's capture pauses: a hole, not a clock begun anew.
        Form v_form = Named("audio capture pauses 0.5 s while its clock runs on", uint64_t(1200 + v_every / SECOND));
        v_form.mv_report_every_ns = v_every;
        v_form.mv_audio_hangs.push_back({9 * SECOND, 500 * MS, false, true});
        v_forms.push_back(v_form);
    }
    for (const int64_t v_every : {int64_t(0), SECOND}) {
        Form v_form = Named("the audio begins 3 s after the video", uint64_t(1300 + v_every / SECOND));
        v_form.mv_report_every_ns = v_every;
        v_form.mv_audio_late_ns = 3 * SECOND;
        v_forms.push_back(v_form);
    }
    {
        // Report jitter of one pattern throughout, long enough for a dozen reports after the
        // reports can tell.
        struct Jittered {
            const char* cp_name;
            ReportJitter mv_pattern;
            int64_t mv_every_ns;
        };
        const Jittered c_jittered[] = {
            {"reports jitter +-15 ms alternating, every 1 s", ReportJitter::ALTERNATING, SECOND},
            {"reports jitter +-15 ms alternating, every 5 s", ReportJitter::ALTERNATING, 5 * SECOND},
            {"reports jitter 15 ms one-sided, every 1 s", ReportJitter::ONE_SIDED, SECOND},
        };
        uint64_t v_seed = 1403;
        for (const Jittered& cr_jittered : c_jittered) {
            Form v_form = Named(cr_jittered.cp_name, v_seed++);
            v_form.mv_report_every_ns = cr_jittered.mv_every_ns;
            v_form.mv_report_jitter_ns = 15 * MS;
            v_form.mv_report_jitter_pattern = cr_jittered.mv_pattern;
            v_form.mv_length_ns = std::max(v_form.mv_length_ns, 24 * cr_jittered.mv_every_ns);
            v_forms.push_back(v_form);
        }
    }
    // The audio's clock begins anew, then the audio and its reports are held on their way and
    // let go in a burst: each report of the backlog is read by the clock of the packets it
    // came among (one looked for as late as the backlog's report before it came fits the
    // clock before the jump). Mid-run, reports every second; and a jump inside a stall from
    // the PLAY, reports every 5 s.
    for (const int64_t v_jump_ms : {-722, 722}) {
        Form v_form = Named("audio clock jumps, then the audio held 8 s and let go, reports every second",
                            uint64_t(1500 + (v_jump_ms > 0 ? 1 : 0)));
        v_form.mv_report_every_ns = SECOND;
        v_form.mv_jumps.push_back({7 * SECOND, v_jump_ms * MS});
        v_form.mv_stalls.push_back({9700 * MS, 8 * SECOND, false, true});
        v_forms.push_back(v_form);
    }
    {
        Form v_form = Named("audio clock jumps 4 s inside an 8 s stall from the PLAY, reports every 5 s", 1502);
        v_form.mv_report_every_ns = 5 * SECOND;
        v_form.mv_jumps.push_back({3900 * MS, 4022 * MS});
        v_form.mv_stalls.push_back({0, 8 * SECOND, true, true});
        v_forms.push_back(v_form);
    }
    // Both report clocks step while the levels are still untold (reports every 5 s, fresh
    // media): the video's step is told by its reports before the audio's, and the audio's
    // report from before its step must not be taken for a first report that was off.
    const struct {
        uint64_t mv_seed;
        int64_t mv_at_ns;
    } c_steps[] = {{2171, 7 * SECOND}, {2180, 8 * SECOND}, {2192, 9 * SECOND}};
    for (const auto& cr_step : c_steps) {
        Form v_form = Named("both report clocks step +5 s before the levels are told, reports every 5 s", cr_step.mv_seed);
        v_form.mv_running = false;
        v_form.mv_report_every_ns = 5 * SECOND;
        v_form.mv_report_steps.push_back({cr_step.mv_at_ns, 5 * SECOND, true, true});
        v_forms.push_back(v_form);
    }
    {
        Form v_form = Named("first reports off by 80 ms, reports every 5 s", 1100);
        v_form.mv_running = false;
        v_form.mv_report_every_ns = 5 * SECOND;
        v_form.mv_first_report_off_ns[0] = -80 * MS;
        v_form.mv_first_report_off_ns[1] = 60 * MS;
        v_forms.push_back(v_form);
    }
    // One stream's first report off, and its report clock steps before its second report
    // after the first has told its level: the change after the first report is that report
    // off, the one after the second a step of the report clock, not another first report off.
    for (const bool v_video : {true, false}) {
        for (const int64_t v_by : {5 * SECOND, -3 * SECOND}) {
            Form v_form = Named("a first report off by 80 ms, then its report clock steps, reports every 5 s", 1200);
            v_form.mv_running = false;
            v_form.mv_report_every_ns = 5 * SECOND;
            v_form.mv_first_report_off_ns[v_video ? 0 : 1] = -80 * MS;
            v_form.mv_report_steps.push_back({8 * SECOND, v_by, v_video, !v_video});
            v_forms.push_back(v_form);
        }
    }
    // The same while the audio lags 1 s on its way, the step about as large as the lag: read as
    // a first report off, the level after the step tells a difference nearer none than the
    // lag. The other stream's reports span the change and show no step, so the stream's report
    // clock stepped alone.
    for (const bool v_video : {true, false}) {
        for (const int64_t v_by : {1500 * MS, -1500 * MS, -2500 * MS}) {
            Form v_form = Named("the audio lags 1 s, a first report off by 80 ms, then its report clock steps "
                                "by about the lag",
                                1200);
            v_form.mv_running = false;
            v_form.mv_report_every_ns = 5 * SECOND;
            v_form.mv_base_ns[1] = v_form.mv_base_ns[0] + SECOND;
            v_form.mv_first_report_off_ns[v_video ? 0 : 1] = -80 * MS;
            v_form.mv_report_steps.push_back({8 * SECOND, v_by, v_video, !v_video});
            v_forms.push_back(v_form);
        }
    }
    // Fresh media whose encoder sends its first pictures (or audio packets) sooner after their
    // capture than those after them, its delay settling over the first few: the first point
    // lies below every later one, which lie on a line of their own.
    const struct {
        const char* cp_name;
        int64_t mv_video_sooner_ms;
        int mv_video_ramp;
        int64_t mv_audio_sooner_ms;
        int mv_audio_ramp;
    } c_sooner[] = {
        {"the video's encoder sends its first picture 40 ms sooner", 40, 1, 0, 0},
        {"the video's encoder sends its first picture 55 ms sooner, settled over 2", 55, 2, 0, 0},
        {"the audio's encoder sends its first packet 45 ms sooner", 0, 0, 45, 1},
        {"both encoders send their first output 40 ms sooner", 40, 1, 40, 1},
    };
    for (const auto& cr_sooner : c_sooner) {
        for (const int64_t v_every : {int64_t(0), 5 * SECOND}) {
            Form v_form = Named(cr_sooner.cp_name, uint64_t(1400 + v_every / SECOND));
            v_form.mv_running = false;
            v_form.mv_report_every_ns = v_every;
            v_form.mv_jitter_ns = 3 * MS;
            v_form.mv_video_encode_ns = 60 * MS;
            v_form.mv_audio_encode_ns = 50 * MS;
            v_form.mv_video_sooner_ns = cr_sooner.mv_video_sooner_ms * MS;
            v_form.mv_video_ramp = cr_sooner.mv_video_ramp;
            v_form.mv_audio_sooner_ns = cr_sooner.mv_audio_sooner_ms * MS;
            v_form.mv_audio_ramp = cr_sooner.mv_audio_ramp;
            v_forms.push_back(v_form);
        }
    }
    return v_forms;
}

} // namespace

// A move earlier, told with its first drop, while the model's place lies a hair over a frame
// off (the gate) and then comes back: just within the gate, the move goes on (left there, the
// move told was not made, its drop left a hole, and the next wobble moved the audio again);
// back where the audio lies, it stops. Frames of 64 ms (16 kHz), one a packet, no margin.
TEST(AudioPlacer, AMoveEarlierGoesOnWhileItTakesTheAudioNearerTheModelsPlace)
{
    constexpr int64_t FRAME = 64 * MS;
    const struct {
        const char* cp_what;
        int64_t mv_then_off_ns; // the model's place against where the audio lies, after the first drop
        int64_t mv_placed_ns;   // where the packet after the drop goes
    } c_cases[] = {
        {"the place comes back just within the gate: the move goes on", -FRAME + MS / 2, 2 * FRAME},
        {"the place comes back to where the audio lies: the move stops", MS / 2, 3 * FRAME},
    };
    for (const auto& cr_case : c_cases) {
        AudioPlacer v_placer(FRAME, 0);
        EXPECT_TRUE(v_placer.Next(0, FRAME, 0).mv_keep) << cr_case.cp_what;
        EXPECT_TRUE(v_placer.Next(FRAME, FRAME, FRAME).mv_keep) << cr_case.cp_what;
        const AudioPlacer::Step v_drop = v_placer.Next(2 * FRAME, FRAME, 2 * FRAME - FRAME - MS / 2);
        EXPECT_FALSE(v_drop.mv_keep) << cr_case.cp_what;
        EXPECT_EQ(v_drop.mv_moved_ns, -FRAME) << cr_case.cp_what;
        const AudioPlacer::Step v_next = v_placer.Next(3 * FRAME, FRAME, 3 * FRAME + cr_case.mv_then_off_ns);
        EXPECT_TRUE(v_next.mv_keep) << cr_case.cp_what;
        EXPECT_EQ(v_next.mv_moved_ns, 0) << cr_case.cp_what;
        EXPECT_EQ(v_next.mv_time_ns, cr_case.mv_placed_ns) << cr_case.cp_what;
        // Whichever: it goes on from there, and moves no more while the place stays put.
        const int64_t v_place_ns = 3 * FRAME + cr_case.mv_then_off_ns + FRAME;
        const AudioPlacer::Step v_after = v_placer.Next(4 * FRAME, FRAME, v_place_ns);
        EXPECT_EQ(v_after.mv_moved_ns, 0) << cr_case.cp_what;
        EXPECT_EQ(v_after.mv_time_ns, cr_case.mv_placed_ns + FRAME) << cr_case.cp_what;
    }
}

TEST(ClockModelForms, NamedFormsHoldEveryPromise)
{
    const uint64_t v_traced = envNumber("CLOCK_NAMED", 0); // 1: the first named form
    size_t v_at = 0;
    for (const Form& cr_form : NamedForms()) {
        const Outcome v_outcome = RunForm(cr_form, ++v_at == v_traced);
        EXPECT_TRUE(v_outcome.mv_broken.empty()) << Failure(cr_form, v_outcome);
    }
}

// How far the model's place of the form's audio packets lies from where their arrival places
// them (the video's media captured with them, a least delay of the audio's way later), at most,
// over the packets that come from v_from_ns to v_to_ns once the arrivals settled.
static int64_t WorstPlaceOffArrival(const Form& cr_form, int64_t v_from_ns, int64_t v_to_ns, size_t& r_placed)
{
    const Camera v_camera(cr_form);
    CameraClockModel v_model;
    int64_t v_worst = 0;
    r_placed = 0;
    for (const Packet& cr_packet : v_camera.Packets()) {
        const int64_t v_now = cr_packet.mv_arrival_ns;
        v_model.NotePacket(cr_packet.mv_stream == 0 ? CameraClockModel::VIDEO : CameraClockModel::AUDIO,
                           cr_packet.mv_stream == 0 ? 90000 : cr_form.mv_audio_rate, v_now, cr_packet.mv_seq,
                           cr_packet.mv_rtp);
        if (cr_packet.mv_stream != 1 || cr_packet.mv_duplicate || v_now < v_from_ns || v_now > v_to_ns ||
            !v_model.Settled(v_now)) {
            continue;
        }
        const std::optional<CameraClockModel::AudioPlace> v_place =
            v_model.PlaceAudio(cr_packet.mv_seq, cr_packet.mv_rtp, v_now);
        if (!v_place) {
            continue;
        }
        const int64_t v_by_arrival =
            v_camera.VideoMediaAt(cr_packet.mv_capture_ns + v_camera.LeastDelay(1) - v_camera.LeastDelay(0));
        v_worst = std::max<int64_t>(v_worst, std::llabs(v_place->mv_video_media_ns - v_by_arrival));
        ++r_placed;
    }
    return v_worst;
}

// Both streams held 5 s, no reports, the first packets read 2.9 s late: the video's points before
// the stall span too little to tell its rate, and the audio's rate is told by its points after
// the burst. Once the video comes at its pace again, its points from before the stall still
// tell whether it runs nearer the audio's rate or the nominal one, as they did while it was
// held: on two crystals it keeps the nominal rate (told the audio's, its floor's stretch, which
// reaches back over the stall, put the audio's place 28 ms off for a second), on one crystal it
// takes the audio's. The model's place of each audio packet from the burst's end on.
TEST(ClockModelForms, AVideoAtItsPaceAgainAfterAStallRunsAtTheRateItsOwnPointsLieNearer)
{
    const struct {
        const char* cp_what;
        double mv_video_off;
        double mv_audio_off;
    } c_cases[] = {
        {"two crystals: the video at the nominal rate, the audio 0.5 % fast", 0.0, 0.005},
        {"one crystal 0.5 % fast", 0.005, 0.005},
    };
    constexpr int64_t STALL_AT_NS = 4746 * MS;
    constexpr int64_t STALL_NS = 5 * SECOND;
    for (const auto& cr_case : c_cases) {
        Form v_form = Named(cr_case.cp_what, 90372);
        v_form.mv_video_off = cr_case.mv_video_off;
        v_form.mv_audio_off = cr_case.mv_audio_off;
        v_form.mv_fps = 10;
        v_form.mv_b_frames = 0;
        v_form.mv_key_every = 10;
        v_form.mv_packets_per_picture = 1;
        v_form.mv_jitter_ns = 0;
        v_form.mv_read_late_ns = 2910 * MS;
        v_form.mv_stalls.push_back({STALL_AT_NS, STALL_NS, true, true});
        v_form.mv_length_ns = 16 * SECOND;
        size_t v_placed = 0;
        const int64_t v_worst = WorstPlaceOffArrival(v_form, STALL_AT_NS + STALL_NS, v_form.mv_length_ns, v_placed);
        EXPECT_GT(v_placed, 100u) << cr_case.cp_what;
        EXPECT_LE(v_worst, 8 * MS) << cr_case.cp_what << ": the place lay " << ms(v_worst) << " off its arrival's";
    }
}

// The video held 8 s from 2 s in, before its own points told its rate (their jitter 7 ms), on a
// crystal of its own 0.17 % slow; the audio's runs 0.33 % fast and tells its rate. The video's
// points before the stall lie nearer the nominal rate than the audio's, and the video runs over
// the stall at what they tell roughly, counted as much as they span (as the floor counts a rate
// told over a short span): at the nominal rate the place lay 16 ms off by the stall's end (the
// audio, which drifts to a frame off it before it moves, lay 42.2 ms off), so about 10 ms. The
// model's place of each audio packet over the stall.
TEST(ClockModelForms, AVideoHeldOnACrystalOfItsOwnRunsAtTheRateItsPointsTellRoughly)
{
    constexpr int64_t STALL_AT_NS = 2071 * MS;
    constexpr int64_t STALL_NS = 8 * SECOND;
    Form v_form = Named("the video held 8 s on a crystal of its own 0.17 % slow, the audio's 0.33 % fast", 33611);
    v_form.mv_video_off = -0.00169;
    v_form.mv_audio_off = 0.00331;
    v_form.mv_fps = 25;
    v_form.mv_b_frames = 1;
    v_form.mv_packets_per_picture = 3;
    v_form.mv_jitter_ns = 7 * MS;
    v_form.mv_audio_rate = 32000;
    v_form.mv_stalls.push_back({STALL_AT_NS, STALL_NS, true, false});
    v_form.mv_length_ns = 12 * SECOND;
    size_t v_placed = 0;
    const int64_t v_worst = WorstPlaceOffArrival(v_form, STALL_AT_NS, STALL_AT_NS + STALL_NS, v_placed);
    EXPECT_GT(v_placed, 100u);
    EXPECT_LE(v_worst, 12 * MS) << "the place lay " << ms(v_worst) << " off its arrival's";
}

// Drawn forms beyond the CI's seeds that broke a promise once, each kept for the fault it showed:
// - 26890, 18101: an audio clock that began anew just before the audio's first sender report,
//   while the audio lags on its way (the report came before the new clock's packets and was
//   taken by the clock before).
// - 8044, 9155: reports let go in a backlog after a jump.
// - 17168: a report off the level that outlived the reports before it, read first as a level of
//   its own, so that the audio's report clock step told before was lost (the audio 5 s off).
// - 7377, 18753, 16505: the video held 8 s from the PLAY or mid-run on a camera clock 0.3-0.5 %
//   off the box's, its rate not yet told by its own points when the audio asked (it runs at the
//   audio's meanwhile).
// - 56578, 96796: an audio clock that jumps a day between the audio's first two packets, before
//   they tell their spacing (the first packet was placed a day early).
// - 30139, 88058: an audio clock that jumps 2.5 s forward while its packets are reordered, taken
//   for a camera that hung because the packets after it came some tens of ms late (the audio
//   2.4 s late with a hole).
// - 25292, 54727: a stall of 5-8 s mid-run with reordering, after which the first packet at its
//   media's pace had been held a little and alone set the floor (the audio moved 256 ms and back).
// - 31206: an audio clock that goes a day back just after the audio began, its first packets held
//   (not glued, its audio dropped untold).
// - 43944: both report clocks stepping while the audio's level had its first report only, that
//   one off, on a camera whose wall clock drifts 0.4 % (the audio's change, read along no drift,
//   lay 96 ms off the video's step and was taken for a first report off: the audio 718 ms early).
// - 22370: an audio clock that goes a day back while the audio is held 8 s, its reports let go in
//   the backlog after the new clock's first packets (read by the new clock, hours off, they told
//   no relation for 3 s and the audio lay 308 ms off).
// - 29427: an audio clock that jumps 1.5 s while both streams are held 8 s from the PLAY, the
//   audio's report from before the jump let go after the first packets of the new clock (read by
//   the new clock, the audio placed 1.5 s off).
// - 3269: an audio clock that jumps 86 ms, less than its packet of 192 ms, after its first four
//   packets, whose spacing was taken as told only after five (not glued, the packets held from
//   before the jump were placed 86 ms early, and the audio moved 64 ms away from its place).
// - 61870, 11198, 22906: audio of 256-512 ms packets, half of them reordered by up to 0.5-0.8 s,
//   whose eight newest packets over the floor's stretch were all held (the floor rose by the
//   least of them, and the audio moved 90 to 192 ms away from its place).
// - 88206, 4642: video of B-frames reordered 50 %, every reference picture of the first third of
//   its points held, so that their lows told a rate of 1 % (88206: the audio took it while both
//   streams were held 8 s, 91 ms off after the burst; 4642: the audio moved 21 ms off its
//   arrival). 88206 also has both streams held 8 s on two crystals 0.5 % apart, the video's
//   points before the stall near the nominal rate (told the audio's rate in the burst, the audio
//   90 ms off).
// - 53540: both streams held 5 s from the PLAY, the audio's clock jumped 75 ms inside the stall,
//   and the packet sent as the stall ended came before the backlog (the backlog was read by that
//   packet's clock, the jump showed nowhere, and the audio's reports took it for a step of their
//   clock: the audio 75 ms late).
// - 99335: an audio clock that jumped 112 ms, less than its 192 ms packets hold, between its
//   second and third packets (taken for a packet of another length, the audio placed 103 ms late
//   until the reports told).
// - 65886, 92898, 44267: a camera clock 0.5 % slow and an audio stalled 8 s mid-run, so that the
//   last third of its floor's points began at ever later ones before the stall, the lowest of
//   them along no slope its first, held a few ms (65886: its rate told 0.12 % off, the clocks
//   taken to drift apart, and the audio moved back and forth by a frame; 92898 the same over
//   reordering; 44267, a jump of 4 s back with reordering, moved twice by a frame with it).
//   44267 also has the model's place a hair over a frame off when the reports told, and back
//   within the gate after the move's first drop (the move told was left undone, and the audio
//   moved twice).
// - 18839: clocks 0.5 % apart and an audio whose way is 21 ms shorter, reports jittering 14 ms by
//   turns, which told the difference within twice their error and never placed the audio (the
//   drift took it half a frame further, 31.5 ms off).
// - 41062, 83287: a stream's first report off by 44-50 ms, within the agree limit, that joined its
//   level of three or four, and a step of its report clock sized against that level (every
//   report after the step told the audio 15-37 ms off until the first was no longer kept).
// - 34736, 64265, 86314: the video held 5-8 s mid-run before its own points or the audio's told a
//   rate, on one crystal 0.4 % off the box's (it ran at the nominal rate through the stall, and
//   the audio slid a frame off).
// - 65082, 83287: a level's line through four reports off by 12 ms either way in turn, on a camera
//   clock 0.4 % off the box's (65082: it told a drift of 0.4 % that was none, the video's report
//   clock step of 5 s was taken 24 ms short, and the audio lay 34 ms off), or through the audio's
//   first report, 50 ms off but within the agree limit of the next, and three after it (83287:
//   the line leaned 0.35 % the wrong way, and the audio's report clock step of a day was taken
//   37 ms off).
// - 21700, 90372: both streams held 5 s, no reports, their backlogs let go together: each floor
//   fell with every packet of its burst, the two in turns, and the place by the arrival swung
//   (21700: from 78 ms early to 26 ms late within 15 ms; 90372, an audio clock 0.5 % fast whose
//   rate no points had told yet: from 11 ms late to 14 ms early), and the audio moved with it by
//   one to three frames at a time, away from its arrival.
// - 28083, 56458, 65008, 76578: the reports first place the audio (a lag of 0.2-1 s on its way)
//   as a stall's backlog comes, while the floors fall with its burst. A place by the reports is
//   read anew with the floors and does not swing: its move does not wait for the burst to pass
//   (a first form of the rule above, which held every move in a backlog, let the audio lie 63 ms
//   to 1 s off until it had passed).
// - 33611: the video held 8 s from 2 s in, before its own points told its rate, on a crystal of
//   its own 0.17 % slow (the audio's 0.33 % fast): its points before the stall lay nearer the
//   nominal rate, it ran at that over the stall, the model's place 14 ms off by its end, and the
//   audio, which drifts a frame from it before it moves, 42.2 ms off where its arrival placed it.
// - 49471: both streams held 8 s early on a camera clock 0.49 % slow, the audio beginning inside
//   the stall, before either rate was told: the video's floor, carried over the stall from its
//   few packets before it at the nominal rate, lay 39 ms off the audio's, which ran through the
//   burst's newest packets (the audio 42 ms off until the video's points told the rate).
// - 110, 232, 346, 922: fresh media whose video encoder sent its first picture 35-76 ms sooner
//   than the pictures after it: the video's floor ran through that lone point for seconds, unsettled,
//   so that the first pictures waited and the audio waited its whole hold, to be placed by a floor
//   that lay as much too low (the audio 55.7 ms off).
TEST(ClockModelForms, DrawnFormsThatBrokeOnce)
{
    for (const uint64_t v_seed : {26890u, 18101u, 8044u, 9155u, 17168u, 7377u, 18753u, 16505u, 56578u, 96796u, 30139u,
                                  88058u, 25292u, 54727u, 31206u, 43944u, 22370u, 29427u, 3269u, 61870u, 11198u, 22906u,
                                  88206u, 4642u, 53540u, 99335u, 65886u, 92898u, 44267u, 18839u, 41062u, 83287u, 34736u,
                                  64265u, 86314u, 65082u, 21700u, 90372u, 28083u, 56458u, 65008u, 76578u, 33611u, 49471u,
                                  110u, 232u, 346u, 922u}) {
        const Form v_form = Draw(v_seed);
        const Outcome v_outcome = RunForm(v_form, false);
        EXPECT_TRUE(v_outcome.mv_broken.empty()) << "seed " << v_seed << ": " << Failure(v_form, v_outcome);
    }
}

// Drawn forms whose first reports were a little off told a difference within their jitter,
// which placed the audio; the next reports moved it again. Moves counted from when the reports
// first place the audio: once at most. (And forms whose first report of a stream, off by less
// than the agree limit, pulled the difference of two reports of each by half its error: audio
// that lags hundreds of milliseconds on its way was placed by it, and moved again by a frame
// or two as the third report of each came.)
TEST(ClockModelForms, DrawnFormsWhoseFewReportsMovedTheAudioTwice)
{
    for (const uint64_t v_seed : {1430u, 3264u, 315u, 1516u, 2860u, 3520u, 5195u, 11954u, 15144u, 19977u, 4484u, 16021u}) {
        const Form v_form = Draw(v_seed);
        const Outcome v_outcome = RunForm(v_form, false, true);
        EXPECT_TRUE(v_outcome.mv_broken.empty()) << "seed " << v_seed << ": " << Failure(v_form, v_outcome);
    }
}

// Both report clocks step while the reports of one stream have told no level yet (fresh
// media, its first report only), either stream's first: the change of its reports is the
// step the other's reports tell (told, or held until the next report), not a first report
// that was off. Steps of 5 s, -3 s and 0.9 s, at 3 to 12 s, reports every 2 or 5 s.
TEST(ClockModelForms, BothReportClocksStepWhileOneLevelHasOneReport)
{
    size_t v_broken = 0;
    for (uint64_t v_seed = 3000; v_seed < 3100; ++v_seed) {
        for (const int64_t v_by : {5 * SECOND, -3 * SECOND, 900 * MS}) {
            Form v_form = Named("both report clocks step while a level has one report", v_seed);
            v_form.mv_running = false;
            v_form.mv_report_every_ns = v_seed % 2 != 0 ? 5 * SECOND : 2 * SECOND;
            v_form.mv_report_steps.push_back({int64_t(3 + v_seed % 10) * SECOND, v_by, true, true});
            const Outcome v_outcome = RunForm(v_form, false);
            if (!v_outcome.mv_broken.empty() && ++v_broken <= FAILURES_SHOWN) {
                ADD_FAILURE() << Failure(v_form, v_outcome);
            }
        }
    }
    EXPECT_EQ(v_broken, 0u);
}

// Both streams held by a stall early on, before their points tell the camera's rate, the audio
// beginning inside it, so that its first packets come in the burst: the video's floor, carried
// over the stall from the few packets before it at the nominal rate, lies off by the clock's
// error over the stall, while the audio's runs through the burst's newest packets. The audio
// waits until the video's points after the stall tell the rate (placed at once, it lay 40 ms
// off the video of its moment: a clock 0.5 % slow over 8 s, 0.8 % over 5 s). A fast clock and
// a nominal one beside them: the packets after the stall lie on the floor, or below the one
// carried over it.
TEST(ClockModelForms, AudioThatBeginsInAStallBeforeTheRateIsToldWaitsForIt)
{
    const struct {
        double mv_off;
        int64_t mv_stall_ns;
    } c_cases[] = {{-0.005, 8 * SECOND}, {-0.008, 5 * SECOND}, {0.005, 8 * SECOND}, {0.0, 8 * SECOND}};
    for (const auto& cr_case : c_cases) {
        Form v_form = Named("both streams stall before the rate is told, the audio begins inside it", 9102);
        v_form.mv_video_off = v_form.mv_audio_off = cr_case.mv_off;
        v_form.mv_read_late_ns = 1800 * MS; // a few packets at their pace before the stall
        v_form.mv_stalls.push_back({2500 * MS, cr_case.mv_stall_ns, true, true});
        v_form.mv_audio_late_ns = 2600 * MS;
        const Outcome v_outcome = RunForm(v_form, false);
        EXPECT_TRUE(v_outcome.mv_broken.empty()) << Failure(v_form, v_outcome);
    }
}

// Half an hour of clocks that run off: the camera's 0.5 % slow or fast against the box's (the
// names follow its rate), its audio clock 0.1 % off its video's without sender reports (the
// audio follows its own rate), a few packets a second so that it runs within seconds.
TEST(ClockModelForms, HalfAnHourOfClocksThatRunOff)
{
    for (const double v_off : {-0.005, 0.005}) {
        Form v_form = Named("half an hour: camera clock 0.5 % off the box's, audio 0.1 % off the video's, no reports",
                            uint64_t(7000 + (v_off > 0 ? 1 : 0)));
        v_form.mv_length_ns = 1800 * SECOND;
        v_form.mv_video_off = v_off;
        v_form.mv_audio_off = v_off + 0.001;
        v_form.mv_fps = 5;
        v_form.mv_b_frames = 0;
        v_form.mv_key_every = 25;
        v_form.mv_packets_per_picture = 1;
        v_form.mv_audio_rate = 8000;
        v_form.mv_frames_per_packet = 4;
        v_form.mv_jitter_ns = 10 * MS;
        const Outcome v_outcome = RunForm(v_form, false);
        EXPECT_TRUE(v_outcome.mv_broken.empty()) << Failure(v_form, v_outcome);
    }
}

// The drawn forms, in shards that run side by side: shard N of SHARDS runs every SHARDS-th
// seed from N + 1 on.
class ClockModelDrawnForms : public ::testing::TestWithParam<uint64_t>
{
};

TEST_P(ClockModelDrawnForms, HoldEveryPromise)
{
    const uint64_t v_only = envNumber("CLOCK_FORM", 0);
    if (v_only != 0) {
        if (GetParam() == 0) {
            const Form v_form = Draw(v_only);
            std::printf("%s\n", v_form.Describe().c_str());
            const Outcome v_outcome = RunForm(v_form, true);
            EXPECT_TRUE(v_outcome.mv_broken.empty()) << Failure(v_form, v_outcome);
        }
        return;
    }
    const uint64_t v_count = envNumber("CLOCK_FORMS", FORMS_DEFAULT);
    uint64_t v_failed = 0;
    uint64_t v_run = 0;
    int64_t v_worst_name = 0;
    int64_t v_worst_audio = 0;
    std::string v_shown;
    for (uint64_t v_seed = GetParam() + 1; v_seed <= v_count; v_seed += SHARDS) {
        const Form v_form = Draw(v_seed);
        const Outcome v_outcome = RunForm(v_form, false);
        ++v_run;
        v_worst_name = std::max(v_worst_name, v_outcome.mv_worst_name_ns);
        v_worst_audio = std::max(v_worst_audio, v_outcome.mv_worst_audio_ns);
        if (!v_outcome.mv_broken.empty()) {
            std::printf("broken: seed %llu: %s\n", static_cast<unsigned long long>(v_seed),
                        v_outcome.mv_broken[0].c_str());
            if (++v_failed <= FAILURES_SHOWN) {
                v_shown += Failure(v_form, v_outcome);
            }
        }
    }
    std::printf("%llu forms: %llu broken; worst picture %s, worst audio %s (once the reports tell)\n",
                static_cast<unsigned long long>(v_run), static_cast<unsigned long long>(v_failed),
                ms(v_worst_name).c_str(), ms(v_worst_audio).c_str());
    EXPECT_EQ(v_failed, 0u) << v_shown;
}

INSTANTIATE_TEST_SUITE_P(ClockModel, ClockModelDrawnForms, ::testing::Range<uint64_t>(0, SHARDS));
