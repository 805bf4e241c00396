// test_h264_naming_forms.cpp
// The segment names of a pipeline run, driven by seeded camera forms (no GStreamer, no files,
// no sleeping): a simulated camera, network, machine and wall clock tell the recorder's
// segment namer (H264SegmentNamer, the playlist cycle's naming decision) what the pipeline and
// the playlist would tell the cycle, pass by pass, and every form is held to the names'
// promises:
// - each segment is named within 200 ms of its first picture's capture, as the wall clock
//   stands when it is named, for the whole run;
// - names only go forward (on the monotonic clock), and none is the one before it;
// - every segment the pipeline finished before the stop is moved once, in order, none lost
//   to the playlist's window (hlssink deletes the oldest file beyond it) and none skipped;
// - the first segment waits for the first key frame's time at most its hold and a pass;
// - a step of the wall clock after the first name is told once, with the next segment.
// The forms: a first key frame whose time is told late (read late, all at once) and then put
// right at once or creeping earlier in steps below the least move; a stall of the camera's
// packets, then a burst, in the first seconds; a loaded machine whose passes come late; a
// stop at any moment, also while the held segments are moved one a pass; the wall clock
// stepping at any moment; presentation times that wrap.
//
// A failing form prints its seed and parameters. NAMING_FORM=<seed> runs that form alone with
// a trace of every pass that named a segment; NAMING_FORMS=<n> runs n drawn forms (default 3000).
#include "DURedEzo_H264SegmentNamer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "DURedEzo_H264SegmentNames.h"
#include "DURedEzo_H264SegmentPictures.h"
#include "DURedEzo_H264StreamStart.h"
#include "DURedEzo_Limits.h"

using namespace DURedEzo_RazirOvEVud;

namespace {

constexpr int64_t MS = 1000; // microseconds
constexpr uint64_t FORMS_DEFAULT = 3000;
constexpr size_t FAILURES_SHOWN = 12;
constexpr int64_t NAME_TOLERANCE_US = 200 * MS;
constexpr int64_t PASS_INTERVAL_US = 500 * MS; // the product's cycle interval
constexpr int64_t ACCOUNT_RIGHT_US = 100 * MS;
constexpr int64_t FREEZE_S = 5;
// hlssink keeps this many segments listed and on disk (the pipeline's playlist-length and
// max-files): the oldest file beyond it is deleted when a segment is finished.
constexpr size_t SEGMENTS_KEPT = FREEZE_S + Limits::H264_SEGMENTS_KEPT_BEYOND_FREEZE;

uint64_t envNumber(const char* cp_name, uint64_t v_default)
{
    const char* cp_value = std::getenv(cp_name);
    return cp_value != nullptr && *cp_value != '\0' ? std::strtoull(cp_value, nullptr, 10) : v_default;
}

struct WallStep {
    int64_t mv_at_us; // monotonic
    int64_t mv_by_us;
};

// One camera form. Times are monotonic microseconds; the first key frame of the recording is
// captured at mv_capture_us.
struct Form {
    uint64_t mv_seed = 0;
    std::string mv_name;                  // a named form; empty for a drawn one
    int64_t mv_capture_us = 20000 * MS;   // the first key frame's capture
    int64_t mv_start_before_us = 1000 * MS; // the pipeline was started this long before it
    int64_t mv_latency_us = 30 * MS;      // capture to the source, for prompt packets
    int64_t mv_read_late_us = 0;          // the first packets were read this late, all at once
    bool mv_creep = false;                // then the time is put right in small steps:
    int64_t mv_creep_step_us = 0;         //   this much earlier
    int64_t mv_creep_every_us = 0;        //   this often
    int64_t mv_correct_after_us = 1000 * MS; // else at once, this long after the late read
    int64_t mv_segment_us = 1000 * MS;    // each segment's span (key frame to key frame)
    int mv_unknown_pts_permille = 0;      // segments whose first picture's time cannot be read
    uint64_t mv_first_pts = 3600 * 90000;
    int64_t mv_stall_at_us = 0;           // the camera's packets held from the capture + this
    int64_t mv_stall_us = 0;              //   this long (0: none), then a burst
    int64_t mv_audio_wait_us = 0;         // the multiplexer holds the first segments this long
    int64_t mv_pass_extra_us = 0;         // a pass comes up to this much late (a loaded machine)
    int64_t mv_offset_us = 1600000000000 * MS; // wall clock less monotonic at the start
    std::vector<WallStep> mv_steps;
    int64_t mv_run_us = 20000 * MS;       // the stop comes this long after the capture

    static Form Random(uint64_t v_seed);
    static std::vector<Form> Named();
    std::string Describe() const;
};

int64_t uniform(std::mt19937_64& r_rng, int64_t v_low, int64_t v_high)
{
    return std::uniform_int_distribution<int64_t>(v_low, v_high)(r_rng);
}

bool chance(std::mt19937_64& r_rng, int v_percent)
{
    return uniform(r_rng, 0, 99) < v_percent;
}

Form Form::Random(uint64_t v_seed)
{
    std::mt19937_64 v_rng(v_seed);
    Form v_form;
    v_form.mv_seed = v_seed;
    v_form.mv_start_before_us = uniform(v_rng, 100, 5000) * MS;
    v_form.mv_latency_us = uniform(v_rng, 0, 80) * MS;
    v_form.mv_read_late_us = chance(v_rng, 50) ? 0 : uniform(v_rng, 0, 3000) * MS;
    v_form.mv_creep = chance(v_rng, 35);
    v_form.mv_creep_step_us = uniform(v_rng, 1, 19) * MS;
    v_form.mv_creep_every_us = uniform(v_rng, 33, 250) * MS;
    v_form.mv_correct_after_us = uniform(v_rng, 30, 2500) * MS;
    const int64_t v_spans_ms[] = {1000, 1000, 1000, 1040, 1500, 2000, 3000, 5000};
    v_form.mv_segment_us = v_spans_ms[uniform(v_rng, 0, 7)] * MS;
    v_form.mv_unknown_pts_permille = chance(v_rng, 20) ? 50 : 0;
    v_form.mv_first_pts = chance(v_rng, 30) ? TS_PTS_WRAP - static_cast<uint64_t>(uniform(v_rng, 0, 30 * 90000))
                                            : static_cast<uint64_t>(uniform(v_rng, 0, TS_PTS_WRAP - 1));
    if (chance(v_rng, 40)) {
        v_form.mv_stall_at_us = uniform(v_rng, -500, 5000) * MS;
        v_form.mv_stall_us = uniform(v_rng, 500, 4500) * MS;
    }
    v_form.mv_audio_wait_us = chance(v_rng, 50) ? Limits::H264_AUDIO_WAIT_MS * MS : 0;
    const int v_load = static_cast<int>(uniform(v_rng, 0, 9));
    v_form.mv_pass_extra_us = (v_load < 6 ? 50 : v_load < 9 ? 600 : 1200) * MS;
    if (chance(v_rng, 50)) {
        const int64_t v_steps = uniform(v_rng, 1, 2);
        for (int64_t v_i = 0; v_i < v_steps; ++v_i) {
            const int64_t v_at = chance(v_rng, 50) ? uniform(v_rng, 0, 6000) : uniform(v_rng, -3000, 30000);
            int64_t v_by = chance(v_rng, 10) ? uniform(v_rng, 0, 90) : uniform(v_rng, 150, 60000);
            v_by = chance(v_rng, 50) ? v_by : -v_by;
            v_form.mv_steps.push_back({v_form.mv_capture_us + v_at * MS, v_by * MS});
        }
    }
    v_form.mv_run_us = (chance(v_rng, 80) ? uniform(v_rng, 2000, 40000) : uniform(v_rng, 40000, 150000)) * MS;
    return v_form;
}

// The world of one form: the clocks, the pipeline's notes and its segments.
class World
{
public:
    explicit World(const Form& cr_form) : mr_form(cr_form) { build(); }

    int64_t offsetAt(int64_t v_mono_us) const
    {
        int64_t v_offset = mr_form.mv_offset_us;
        for (const WallStep& cr_step : mr_form.mv_steps) {
            if (cr_step.mv_at_us <= v_mono_us) {
                v_offset += cr_step.mv_by_us;
            }
        }
        return v_offset;
    }
    H264SegmentNames::Clocks clocksAt(int64_t v_mono_us) const
    {
        H264SegmentNames::Clocks v_clocks;
        v_clocks.mv_monotonic_us = v_mono_us;
        v_clocks.mv_wall_us = v_mono_us + offsetAt(v_mono_us);
        return v_clocks;
    }

    struct Note {
        int64_t mv_at_us;      // when the pipeline tells it (monotonic)
        int64_t mv_account_us; // the first key frame came then (monotonic)
    };
    struct Segment {
        int64_t mv_capture_us;  // its first picture's capture
        int64_t mv_finished_us; // listed in the playlist from then on
        uint64_t mv_pts;
        bool mv_pts_known;
        uint64_t mv_duration_us;
    };

    const Form& mr_form;
    int64_t mv_start_us = 0;  // the pipeline's start
    int64_t mv_stop_us = 0;
    int64_t mv_known_us = 0;  // the first key frame has passed the multiplexer
    std::vector<Note> mv_notes;
    std::vector<Segment> mv_segments; // those finished before the stop
    // From when the pipeline's account of the first key frame is right (within
    // ACCOUNT_RIGHT_US of when its packets came promptly): the names from then on are promised
    // right. mv_promised: the form is one the wait for that account is made for (an account
    // put right within the settling time, or one that keeps moving and is right within the
    // hold), so that every name is promised right, the first included.
    int64_t mv_right_us = 0;
    bool mv_promised = true;

private:
    // When the source passes on a packet of a picture captured at v_capture_us.
    int64_t passedOn(int64_t v_capture_us) const
    {
        const Form& f = mr_form;
        int64_t v_at = v_capture_us + f.mv_latency_us;
        const int64_t v_stall_from = f.mv_capture_us + f.mv_stall_at_us;
        if (f.mv_stall_us > 0 && v_at >= v_stall_from && v_at < v_stall_from + f.mv_stall_us) {
            v_at = v_stall_from + f.mv_stall_us;
        }
        const int64_t v_read_from = f.mv_capture_us + f.mv_latency_us + f.mv_read_late_us;
        return std::max(v_at, v_read_from);
    }

    void build()
    {
        const Form& f = mr_form;
        mv_start_us = f.mv_capture_us - f.mv_start_before_us;
        mv_stop_us = f.mv_capture_us + f.mv_run_us;
        const int64_t v_truth = f.mv_capture_us + f.mv_latency_us;
        mv_known_us = passedOn(f.mv_capture_us);
        // Told first by when it was read; then the packets that came promptly after it put it
        // right, at once or in steps; later key frames of a stall tell later times.
        mv_notes.push_back({mv_known_us, mv_known_us});
        if (f.mv_creep) {
            int64_t v_account = mv_known_us;
            for (int64_t v_at = mv_known_us + f.mv_creep_every_us; v_account > v_truth && v_at < mv_stop_us;
                 v_at += f.mv_creep_every_us) {
                v_account = std::max(v_truth, v_account - f.mv_creep_step_us);
                mv_notes.push_back({v_at, v_account});
            }
        } else if (mv_known_us > v_truth) {
            mv_notes.push_back({mv_known_us + f.mv_correct_after_us, v_truth});
        }
        mv_right_us = INT64_MAX;
        for (const Note& cr_note : mv_notes) {
            if (cr_note.mv_account_us - v_truth <= ACCOUNT_RIGHT_US) {
                mv_right_us = cr_note.mv_at_us;
                break;
            }
        }
        const int64_t v_move_us = Limits::H264_FIRST_PICTURE_MOVE_MS * MS;
        const int64_t v_settle_us = Limits::H264_FIRST_PICTURE_SETTLE_MS * MS;
        const bool v_keeps_moving =
            !f.mv_creep || (v_move_us / f.mv_creep_step_us + 1) * f.mv_creep_every_us < v_settle_us;
        const int64_t v_waited_us = f.mv_creep ? Limits::H264_FIRST_PICTURE_HOLD_MS * MS : v_settle_us;
        mv_promised = mv_right_us <= mv_stop_us &&
                      (mv_right_us == mv_known_us || (v_keeps_moving && mv_right_us < mv_known_us + v_waited_us));
        std::mt19937_64 v_rng(f.mv_seed ^ 0x5eedULL);
        int64_t v_last_finished = 0;
        for (int64_t v_i = 0;; ++v_i) {
            const int64_t v_capture = f.mv_capture_us + v_i * f.mv_segment_us;
            // Finished when the key frame that ends it has been passed on, and not before the
            // multiplexer's wait for the audio has ended.
            int64_t v_finished = passedOn(v_capture + f.mv_segment_us) + 5 * MS;
            v_finished = std::max({v_finished, mv_known_us + f.mv_audio_wait_us, v_last_finished});
            if (v_finished > mv_stop_us) {
                break;
            }
            v_last_finished = v_finished;
            Segment v_segment;
            v_segment.mv_capture_us = v_capture;
            v_segment.mv_finished_us = v_finished;
            v_segment.mv_pts = (f.mv_first_pts + static_cast<uint64_t>((v_capture - f.mv_capture_us) * 9 / 100)) %
                               TS_PTS_WRAP;
            v_segment.mv_pts_known = uniform(v_rng, 0, 999) >= f.mv_unknown_pts_permille;
            v_segment.mv_duration_us = static_cast<uint64_t>(f.mv_segment_us);
            mv_segments.push_back(v_segment);
        }
    }
};

std::string Form::Describe() const
{
    char v_text[640];
    std::snprintf(v_text, sizeof(v_text),
                  "form %llu%s%s: start %lld ms before the first key frame, latency %lld ms, read %lld ms late, "
                  "%s, segments of %lld ms, %d permille without a time, first pts %llu, stall %lld ms at %+lld ms, "
                  "audio wait %lld ms, passes up to %lld ms late, stop at %lld ms%s",
                  static_cast<unsigned long long>(mv_seed), mv_name.empty() ? "" : " ", mv_name.c_str(),
                  static_cast<long long>(mv_start_before_us / MS), static_cast<long long>(mv_latency_us / MS),
                  static_cast<long long>(mv_read_late_us / MS),
                  mv_creep ? ("creeping " + std::to_string(mv_creep_step_us / MS) + " ms earlier every " +
                              std::to_string(mv_creep_every_us / MS) + " ms")
                                 .c_str()
                           : ("put right " + std::to_string(mv_correct_after_us / MS) + " ms after").c_str(),
                  static_cast<long long>(mv_segment_us / MS), mv_unknown_pts_permille,
                  static_cast<unsigned long long>(mv_first_pts), static_cast<long long>(mv_stall_us / MS),
                  static_cast<long long>(mv_stall_at_us / MS), static_cast<long long>(mv_audio_wait_us / MS),
                  static_cast<long long>(mv_pass_extra_us / MS), static_cast<long long>(mv_run_us / MS),
                  World(*this).mv_promised ? "" : " (beyond what the wait is made for: names promised once right)");
    std::string v_out = v_text;
    for (const WallStep& cr_step : mv_steps) {
        v_out += ", wall clock steps " + std::to_string(cr_step.mv_by_us / MS) + " ms at " +
                 std::to_string((cr_step.mv_at_us - mv_capture_us) / MS) + " ms";
    }
    return v_out;
}

// What the playlist cycle does with a world, pass by pass: it reads the first key frame's
// notes as the pipeline leaves them and the playlist as hlssink leaves it, has the recorder's
// namer wait and name, moves each segment it names, and writes down each name.
class Cycle
{
public:
    explicit Cycle(const World& cr_world, bool v_trace)
        : mr_world(cr_world), mv_trace(v_trace),
          mv_namer(Limits::H264_WALL_CLOCK_STEP_MS * MS, SEGMENTS_KEPT,
                   cr_world.mv_start_us + cr_world.offsetAt(cr_world.mv_start_us))
    {
    }

    struct Named {
        size_t mv_index;
        int64_t mv_at_us; // monotonic
        H264SegmentNames::Named mv_named;
    };

    void Run()
    {
        std::mt19937_64 v_rng(mr_world.mr_form.mv_seed ^ 0xc1c1eULL);
        int64_t v_at = mr_world.mv_start_us;
        for (;;) {
            v_at += PASS_INTERVAL_US + uniform(v_rng, 0, mr_world.mr_form.mv_pass_extra_us);
            if (v_at >= mr_world.mv_stop_us) {
                break;
            }
            mv_max_gap_us = std::max(mv_max_gap_us, PASS_INTERVAL_US + mr_world.mr_form.mv_pass_extra_us);
            pass(v_at, false);
        }
        pass(mr_world.mv_stop_us, true);
    }

    std::vector<Named> mv_named;
    std::vector<size_t> mv_lost;  // deleted by hlssink before they were moved
    int64_t mv_max_gap_us = PASS_INTERVAL_US;
    std::string mv_trace_text;

private:
    // What the pipeline has told of the first key frame by v_at_us: each account on the wall
    // clock as it read when its packet came.
    void tellUntil(H264FirstKeyFrame& r_notes, int64_t v_at_us) const
    {
        for (const World::Note& cr_note : mr_world.mv_notes) {
            if (cr_note.mv_at_us > v_at_us) {
                break;
            }
            const H264SegmentNames::Clocks v_then = mr_world.clocksAt(cr_note.mv_at_us);
            r_notes.Note(cr_note.mv_account_us + (v_then.mv_wall_us - v_then.mv_monotonic_us), v_then);
        }
        if (v_at_us >= mr_world.mv_known_us) {
            r_notes.MarkPassed();
        }
    }

    void pass(int64_t v_at_us, bool v_last)
    {
        const H264SegmentNames::Clocks v_now = mr_world.clocksAt(v_at_us);
        H264FirstKeyFrame v_notes;
        tellUntil(v_notes, v_at_us);
        // The playlist: the last SEGMENTS_KEPT finished; hlssink has deleted the files before them.
        size_t v_finished = 0;
        while (v_finished < mr_world.mv_segments.size() &&
               mr_world.mv_segments[v_finished].mv_finished_us <= v_at_us) {
            ++v_finished;
        }
        const size_t v_listed_from = v_finished > SEGMENTS_KEPT ? v_finished - SEGMENTS_KEPT : 0;
        for (; mv_next < v_listed_from; ++mv_next) {
            mv_lost.push_back(mv_next);
        }
        if (!mv_namer.BeginPass(v_notes.Account(v_now), v_now, v_finished - v_listed_from, v_last)) {
            return;
        }
        bool v_stopped = false;
        for (; mv_next < v_finished && !v_stopped; ++mv_next) {
            name(mv_next, v_at_us, v_now);
            v_stopped = mv_namer.Moved(v_finished - mv_next - 1);
        }
        mv_namer.EndPass();
    }

    // A segment whose file is there, named and moved.
    void name(size_t v_index, int64_t v_at_us, const H264SegmentNames::Clocks& cr_now)
    {
        const World::Segment& cr_segment = mr_world.mv_segments[v_index];
        H264SegmentNamer::Segment v_segment;
        v_segment.mv_file = std::to_string(v_index);
        v_segment.mv_pts_known = cr_segment.mv_pts_known;
        v_segment.mv_pts = cr_segment.mv_pts;
        v_segment.mv_duration_us = cr_segment.mv_duration_us;
        const H264SegmentNames::Named v_named = mv_namer.Name(v_segment).mv_named;
        mv_named.push_back({v_index, v_at_us, v_named});
        if (mv_trace) {
            char v_line[200];
            std::snprintf(v_line, sizeof(v_line), "  pass at %+lld ms: segment %zu named %+lld ms off%s\n",
                          static_cast<long long>((v_at_us - mr_world.mr_form.mv_capture_us) / MS), v_index,
                          static_cast<long long>((v_named.mv_wall_us - cr_segment.mv_capture_us -
                                                  mr_world.offsetAt(cr_now.mv_monotonic_us)) / MS),
                          v_named.mv_step_us != 0 ? " (a step told)" : "");
            mv_trace_text += v_line;
        }
    }

    const World& mr_world;
    const bool mv_trace;
    H264SegmentNamer mv_namer;
    size_t mv_next = 0; // the first segment not yet moved
};

// The promises a run's names keep; each broken one is a line.
std::vector<std::string> brokenPromises(const World& cr_world, const Cycle& cr_cycle)
{
    std::vector<std::string> v_broken;
    auto say = [&v_broken](const std::string& cr_text) {
        if (v_broken.size() < 6) {
            v_broken.push_back(cr_text);
        }
    };
    const Form& f = cr_world.mr_form;
    if (!cr_cycle.mv_lost.empty()) {
        say(std::to_string(cr_cycle.mv_lost.size()) + " segments lost to the playlist's window, the first " +
            std::to_string(cr_cycle.mv_lost.front()));
    }
    if (cr_cycle.mv_named.size() + cr_cycle.mv_lost.size() != cr_world.mv_segments.size()) {
        say(std::to_string(cr_world.mv_segments.size()) + " segments finished, " +
            std::to_string(cr_cycle.mv_named.size()) + " moved");
    }
    int64_t v_last_name_ms = INT64_MIN;
    int64_t v_last_mono = INT64_MIN;
    bool v_first = true;
    int64_t v_followed = 0; // the wall clock's offset that the names follow
    for (const Cycle::Named& cr_named : cr_cycle.mv_named) {
        const World::Segment& cr_segment = cr_world.mv_segments[cr_named.mv_index];
        const int64_t v_offset = cr_world.offsetAt(cr_named.mv_at_us);
        const int64_t v_off = cr_named.mv_named.mv_wall_us - (cr_segment.mv_capture_us + v_offset);
        const std::string v_which = "segment " + std::to_string(cr_named.mv_index) + " (named at " +
                                    std::to_string((cr_named.mv_at_us - f.mv_capture_us) / MS) + " ms)";
        const bool v_promised = cr_world.mv_promised || cr_named.mv_at_us >= cr_world.mv_right_us;
        if (v_promised && std::llabs(v_off) > NAME_TOLERANCE_US) {
            say(v_which + " named " + std::to_string(v_off / MS) + " ms off its first picture's capture");
        }
        const int64_t v_mono = cr_named.mv_named.mv_wall_us - v_offset;
        if (v_promised && v_mono <= v_last_mono) {
            say(v_which + " named " + std::to_string((v_last_mono - v_mono) / MS) +
                " ms before the one before it (monotonic)");
        }
        // (A step of the wall clock back may name a segment as one long sent; never as the one
        // before it, whose pair may still be in the live directory.)
        if (cr_named.mv_named.mv_wall_us / MS == v_last_name_ms) {
            say(v_which + " has the name of the segment before it");
        }
        v_last_name_ms = cr_named.mv_named.mv_wall_us / MS;
        // A step of the wall clock beyond the limit since the names last followed it is told
        // with this one, once.
        const int64_t v_step = v_first ? 0 : v_offset - v_followed;
        const bool v_beyond = std::llabs(v_step) > Limits::H264_WALL_CLOCK_STEP_MS * MS;
        if (v_beyond != (cr_named.mv_named.mv_step_us != 0)) {
            say(v_which + " told a step of " + std::to_string(cr_named.mv_named.mv_step_us / MS) +
                " ms; the wall clock stepped " + std::to_string(v_step / MS) + " ms");
        }
        if (v_first || v_beyond) {
            v_followed = v_offset;
        }
        v_first = false;
        if (v_promised) {
            v_last_mono = v_mono;
        }
    }
    // The first segment waits at most the hold (and a pass) after the key frame's time is known.
    if (!cr_cycle.mv_named.empty() && !cr_world.mv_segments.empty()) {
        // (The hold counts from the pass that first read the time.)
        const int64_t v_due = std::max(cr_world.mv_segments.front().mv_finished_us,
                                       cr_world.mv_known_us + cr_cycle.mv_max_gap_us +
                                           Limits::H264_FIRST_PICTURE_HOLD_MS * MS) +
                              cr_cycle.mv_max_gap_us;
        if (cr_cycle.mv_named.front().mv_at_us > v_due) {
            say("the first segment waited " +
                std::to_string((cr_cycle.mv_named.front().mv_at_us - cr_world.mv_known_us) / MS) +
                " ms after the first key frame's time was known");
        }
    }
    return v_broken;
}

bool holds(const Form& cr_form, size_t& r_failures, bool v_trace = false)
{
    const World v_world(cr_form);
    Cycle v_cycle(v_world, v_trace);
    v_cycle.Run();
    if (v_trace) {
        std::printf("%s", v_cycle.mv_trace_text.c_str());
    }
    const std::vector<std::string> v_broken = brokenPromises(v_world, v_cycle);
    if (v_broken.empty()) {
        return true;
    }
    if (++r_failures <= envNumber("NAMING_SHOWN", FAILURES_SHOWN)) {
        std::string v_what;
        for (const std::string& cr_line : v_broken) {
            v_what += "\n    " + cr_line;
        }
        ADD_FAILURE() << cr_form.Describe() << v_what << "\n  rerun alone: NAMING_FORM=" << cr_form.mv_seed;
    }
    return false;
}

// Forms the review of the naming rules asked for, each with its own seed (its passes' lateness
// and the segments without a time are drawn from it).
std::vector<Form> Form::Named()
{
    std::vector<Form> v_forms;
    auto add = [&v_forms](uint64_t v_seed, const char* cp_name) -> Form& {
        Form v_form;
        v_form.mv_seed = v_seed;
        v_form.mv_name = cp_name;
        v_forms.push_back(v_form);
        return v_forms.back();
    };
    {
        Form& r = add(9000001, "the wall clock steps 20 s ahead during the first segment's wait");
        r.mv_read_late_us = 1500 * MS;
        r.mv_correct_after_us = 900 * MS;
        r.mv_steps = {{r.mv_capture_us + 2000 * MS, 20000 * MS}};
    }
    {
        Form& r = add(9000002, "the wall clock steps 20 s back during the first segment's wait");
        r.mv_read_late_us = 1500 * MS;
        r.mv_correct_after_us = 900 * MS;
        r.mv_steps = {{r.mv_capture_us + 2000 * MS, -20000 * MS}};
    }
    {
        Form& r = add(9000003, "the wall clock steps 3 s ahead between the late account and its correction");
        r.mv_read_late_us = 2000 * MS;
        r.mv_correct_after_us = 1200 * MS;
        r.mv_steps = {{r.mv_capture_us + 2500 * MS, 3000 * MS}};
    }
    {
        Form& r = add(9000004, "the first key frame's time creeps 10 ms earlier every 33 ms from 2.5 s late");
        r.mv_read_late_us = 2500 * MS;
        r.mv_creep = true;
        r.mv_creep_step_us = 10 * MS;
        r.mv_creep_every_us = 33 * MS;
    }
    {
        Form& r = add(9000005, "creeping 19 ms earlier every 200 ms from 400 ms late, a wall clock step after it");
        r.mv_read_late_us = 400 * MS;
        r.mv_creep = true;
        r.mv_creep_step_us = 19 * MS;
        r.mv_creep_every_us = 200 * MS;
        r.mv_steps = {{r.mv_capture_us + 9000 * MS, -7000 * MS}};
    }
    {
        Form& r = add(9000006, "the packets held 4 s from 1 s after the first key frame, then a burst");
        r.mv_stall_at_us = 1000 * MS;
        r.mv_stall_us = 4000 * MS;
        r.mv_audio_wait_us = Limits::H264_AUDIO_WAIT_MS * MS;
    }
    {
        Form& r = add(9000007, "the first key frame held 4.5 s on its way, then a burst");
        r.mv_stall_at_us = -200 * MS;
        r.mv_stall_us = 4500 * MS;
        r.mv_correct_after_us = 600 * MS;
    }
    {
        Form& r = add(9000008, "a loaded machine whose passes come up to 1.2 s late, first packets read 3 s late");
        r.mv_read_late_us = 3000 * MS;
        r.mv_correct_after_us = 1000 * MS;
        r.mv_audio_wait_us = Limits::H264_AUDIO_WAIT_MS * MS;
        r.mv_pass_extra_us = 1200 * MS;
        r.mv_run_us = 120000 * MS;
    }
    {
        Form& r = add(9000009, "a creeping time held to the hold, passes up to 1.2 s late");
        r.mv_read_late_us = 2900 * MS;
        r.mv_creep = true;
        r.mv_creep_step_us = 15 * MS;
        r.mv_creep_every_us = 78 * MS;
        r.mv_audio_wait_us = Limits::H264_AUDIO_WAIT_MS * MS;
        r.mv_pass_extra_us = 1200 * MS;
        r.mv_run_us = 60000 * MS;
    }
    for (int64_t v_stop_ms : {4200, 4700, 5200, 5700}) {
        Form& r = add(9000010 + static_cast<uint64_t>(v_stop_ms),
                      "a stop while the held segments are moved one a pass");
        r.mv_read_late_us = 2000 * MS;
        r.mv_correct_after_us = 1000 * MS;
        r.mv_run_us = v_stop_ms * MS;
    }
    {
        Form& r = add(9000020, "presentation times that wrap 3 s into the run, a step of the wall clock at the wrap");
        r.mv_first_pts = TS_PTS_WRAP - 3 * 90000;
        r.mv_steps = {{r.mv_capture_us + 3000 * MS, 500 * MS}};
    }
    return v_forms;
}

TEST(H264SegmentNamesFormsTest, EveryPromiseHoldsForEachGeneratedForm)
{
    const uint64_t v_one = envNumber("NAMING_FORM", 0);
    size_t v_failures = 0;
    if (v_one != 0) {
        for (const Form& cr_form : Form::Named()) {
            if (cr_form.mv_seed == v_one) {
                std::printf("%s\n", cr_form.Describe().c_str());
                holds(cr_form, v_failures, true);
                return;
            }
        }
        const Form v_form = Form::Random(v_one);
        std::printf("%s\n", v_form.Describe().c_str());
        holds(v_form, v_failures, true);
        return;
    }
    const auto v_begin = std::chrono::steady_clock::now();
    const uint64_t v_forms = envNumber("NAMING_FORMS", FORMS_DEFAULT);
    for (uint64_t v_seed = 1; v_seed <= v_forms; ++v_seed) {
        holds(Form::Random(v_seed), v_failures);
    }
    const auto v_took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - v_begin);
    std::printf("%llu drawn naming forms in %lld ms, %zu broke a promise\n", static_cast<unsigned long long>(v_forms),
                static_cast<long long>(v_took.count()), v_failures);
}

TEST(H264SegmentNamesFormsTest, TheNamedFormsHold)
{
    size_t v_failures = 0;
    for (const Form& cr_form : Form::Named()) {
        SCOPED_TRACE(cr_form.mv_name);
        holds(cr_form, v_failures);
    }
}

} // namespace
