// SimulatedCamera.cpp
#include "SimulatedCamera.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace SimCamera {

namespace {

// Turns a seed into a form, and a form into the packets and reports a box would receive from such
// a camera, without waiting or doing any I/O. A form fixes the clocks, encoders, faults and
// network. The Camera constructor makes the video, then the audio, then the reports, which take
// their RTP times from the packets made before them; then it sorts both lists by arrival and works
// out from them the moments the query methods answer with. The random choices of one Camera come
// from its single state, so the same form gives the same lists, and a draw added in one step
// shifts those after it.
constexpr uint32_t VIDEO_RATE = 90000;
// Samples in one AAC frame: at 48000 Hz a frame spans 1024 / 48000 s, about 21.3 ms.
constexpr int AAC_FRAME = 1024;
constexpr int REPORTS_TELL = 9;
constexpr int PROMPT_TELL = 3;
constexpr int64_t PROMPT_NS = 5 * MS;
constexpr uint64_t WALL0_NS = 1765000000ull * 1000000000ull; // the camera's wall clock at the PLAY

// SplitMix64: the state moves on by a fixed odd constant, wrapping at 64 bits, and the mixing
// works on a copy. The caller's state is changed through the reference, so successive calls walk
// one repeatable sequence.
uint64_t splitmix(uint64_t& r_state)
{
    uint64_t v_z = (r_state += 0x9E3779B97F4A7C15ull);
    v_z = (v_z ^ (v_z >> 30)) * 0xBF58476D1CE4E5B9ull;
    v_z = (v_z ^ (v_z >> 27)) * 0x94D049BB133111EBull;
    return v_z ^ (v_z >> 31);
}

// A drawing helper over one seed.
struct Dice {
    uint64_t mv_state;
    // The top 53 bits fill a double's precision exactly, so the result is at least 0 and stays
    // below 1.
    double uniform() { return double(splitmix(mv_state) >> 11) / double(1ull << 53); }
    bool chance(double v_p) { return uniform() < v_p; }
    // The upper bound is excluded: between(1, 3) gives 1 or 2. Callers that want the bound itself
    // pass one more, as between(-80, 81) does.
    int64_t between(int64_t v_low, int64_t v_high) { return v_low + int64_t(uniform() * double(v_high - v_low)); }
    template <typename T>
    T pick(std::initializer_list<T> v_of)
    {
        // One draw chooses the index, and a value listed twice is twice as likely. The list must
        // not be empty: size() - 1 would wrap and begin() would point at nothing.
        return *(v_of.begin() + std::min<size_t>(v_of.size() - 1, size_t(uniform() * double(v_of.size()))));
    }
};

// How much sooner than its settled delay an encoder sends its v_k-th output (from 0), when the
// first is v_sooner_ns sooner and its delay settles over v_ramp of them.
int64_t soonerOf(int64_t v_k, int64_t v_sooner_ns, int v_ramp)
{
    // Falls in a straight line: with 40 ms sooner and a ramp of 4, outputs 0 to 3 go 40, 30, 20
    // and 10 ms sooner and later ones 0. A ramp of 0 fails the test for every v_k from 0 up, so it
    // is not divided by.
    return v_k < v_ramp ? v_sooner_ns * (v_ramp - v_k) / v_ramp : 0;
}

int64_t ticksToNs(int64_t v_ticks, uint32_t v_rate)
{
    // Whole seconds are converted apart from the remainder, because v_ticks * SECOND would
    // overflow 64 bits beyond about 9.2 billion ticks. 1024 ticks at 48000 Hz give 0 s and
    // 21333333 ns.
    return v_ticks / v_rate * SECOND + v_ticks % v_rate * SECOND / v_rate;
}

} // namespace

const char* Name(ReportJitter v_pattern)
{
    switch (v_pattern) {
    case ReportJitter::RANDOM:
        return "at random";
    case ReportJitter::ALTERNATING:
        return "alternating";
    case ReportJitter::ONE_SIDED:
        // Leaves the switch for the return below it, so the function also returns a text for a
        // value outside the enum.
        break;
    }
    return "one-sided";
}

std::string Form::Describe() const
{
    char v_text[1024];
    std::string v_out = mv_name.empty() ? "drawn" : "\"" + mv_name + "\"";
    // The arguments must follow the format's order and types exactly. Times are cut to whole
    // milliseconds, and offs and shares become percent: an off of 0.005 reads +0.500 %. snprintf
    // cuts the text at the buffer's size and still ends it with a null.
    std::snprintf(v_text, sizeof v_text,
                  " seed %llu: %.1f s; clocks video %+.3f %% audio %+.3f %% wall %s; video %d fps, B %d, key every %d, "
                  "%d packets; audio %s %u Hz x%d; %s media, rtp %u/%u seq %u/%u; reports every %lld ms jitter %lld "
                  "ms %s first off %lld/%lld ms; base %lld/%lld ms jitter %lld ms reorder %.0f %% up to %lld ms loss %.1f %% "
                  "dup %.1f %%; read late %lld ms",
                  static_cast<unsigned long long>(mv_seed), double(mv_length_ns) / SECOND, mv_video_off * 100,
                  mv_audio_off * 100, mv_wall_by_ntp ? "NTP" : "crystal", mv_fps, mv_b_frames, mv_key_every,
                  mv_packets_per_picture, mv_audio ? "on" : "off", mv_audio_rate, mv_frames_per_packet,
                  mv_running ? "running" : "fresh", mv_video_rtp0, mv_audio_rtp0, mv_video_seq0, mv_audio_seq0,
                  static_cast<long long>(mv_report_every_ns / MS), static_cast<long long>(mv_report_jitter_ns / MS),
                  mv_report_jitter_pattern != ReportJitter::ONE_SIDED ? Name(mv_report_jitter_pattern)
                  : mv_report_jitter_sign > 0                        ? "one-sided (late)"
                                                                     : "one-sided (early)",
                  static_cast<long long>(mv_first_report_off_ns[0] / MS),
                  static_cast<long long>(mv_first_report_off_ns[1] / MS), static_cast<long long>(mv_base_ns[0] / MS),
                  static_cast<long long>(mv_base_ns[1] / MS), static_cast<long long>(mv_jitter_ns / MS),
                  mv_reorder_share * 100, static_cast<long long>(mv_reorder_ns / MS), mv_loss_share * 100,
                  mv_duplicate_share * 100, static_cast<long long>(mv_read_late_ns / MS));
    v_out += v_text;
    // From here on a part is added only when the form uses it, so a plain form keeps a short
    // description.
    if (mv_video_ramp > 0 || mv_audio_ramp > 0) {
        std::snprintf(v_text, sizeof v_text, "; encoders first sooner by %lld/%lld ms, settled over %d/%d",
                      static_cast<long long>(mv_video_sooner_ns / MS), static_cast<long long>(mv_audio_sooner_ns / MS),
                      mv_video_ramp, mv_audio_ramp);
        v_out += v_text;
    }
    for (const Stall& cr_stall : mv_stalls) {
        std::snprintf(v_text, sizeof v_text, "; stall at %lld ms for %lld ms (%s)",
                      static_cast<long long>(cr_stall.mv_at_ns / MS), static_cast<long long>(cr_stall.mv_length_ns / MS),
                      cr_stall.mv_video && cr_stall.mv_audio ? "both" : cr_stall.mv_video ? "video" : "audio");
        v_out += v_text;
    }
    for (const ReportStep& cr_step : mv_report_steps) {
        std::snprintf(v_text, sizeof v_text, "; report clock step at %lld ms by %lld ms (%s)",
                      static_cast<long long>(cr_step.mv_at_ns / MS), static_cast<long long>(cr_step.mv_by_ns / MS),
                      cr_step.mv_video && cr_step.mv_audio ? "both" : cr_step.mv_video ? "video" : "audio");
        v_out += v_text;
    }
    if (mv_audio_late_ns > 0) {
        std::snprintf(v_text, sizeof v_text, "; the audio begins %lld ms after the video",
                      static_cast<long long>(mv_audio_late_ns / MS));
        v_out += v_text;
    }
    for (const Stall& cr_hang : mv_audio_hangs) {
        std::snprintf(v_text, sizeof v_text, "; audio capture pauses at %lld ms for %lld ms",
                      static_cast<long long>(cr_hang.mv_at_ns / MS), static_cast<long long>(cr_hang.mv_length_ns / MS));
        v_out += v_text;
    }
    for (const AudioJump& cr_jump : mv_jumps) {
        std::snprintf(v_text, sizeof v_text, "; audio clock jump at %lld ms by %lld ms",
                      static_cast<long long>(cr_jump.mv_at_ns / MS), static_cast<long long>(cr_jump.mv_by_ns / MS));
        v_out += v_text;
    }
    return v_out;
}

Form EvenForm()
{
    Form v_form;
    v_form.mv_seed = 7;
    v_form.mv_name = "even";
    v_form.mv_length_ns = 30 * SECOND;
    // The audio packet can leave only once its 1024 samples are captured, 21333333 ns at the
    // default 48000 Hz. With the 10 ms audio encoder that makes 31333333 ns for the video's
    // encoder, so LeastDelay gives 51333333 ns for both streams with the default 20 ms base.
    v_form.mv_video_encode_ns = v_form.mv_audio_encode_ns + 1024 * SECOND / v_form.mv_audio_rate;
    v_form.mv_video_rtp0 = 4000000000u;
    v_form.mv_audio_rtp0 = 123456;
    return v_form;
}

Form Draw(uint64_t v_seed)
{
    // Values are drawn in the order of the statements, and some draws happen only when an earlier
    // one allows them. Adding, removing or moving a draw on this Dice therefore changes the forms
    // that existing seeds stand for.
    Dice v_dice{v_seed * 0x2545F4914F6CDD1Dull + 7};
    Form v_form;
    v_form.mv_seed = v_seed;
    v_form.mv_length_ns = v_dice.between(15, 40) * SECOND;
    // Clocks.
    if (v_dice.chance(0.6)) {
        v_form.mv_video_off = (v_dice.uniform() * 2 - 1) * 0.005;
    }
    // The audio starts from the video's clock error; in about a third of the forms it then drifts
    // apart from it by one of the listed amounts.
    v_form.mv_audio_off = v_form.mv_video_off;
    if (v_dice.chance(0.35)) {
        v_form.mv_audio_off += v_dice.pick({-0.005, -0.001, -0.0005, 0.0005, 0.001, 0.005});
    }
    v_form.mv_wall_by_ntp = v_dice.chance(0.3);
    // Video.
    v_form.mv_fps = v_dice.pick({10, 15, 25, 30});
    v_form.mv_b_frames = v_dice.chance(0.3) ? int(v_dice.between(1, 3)) : 0;
    const int v_group = v_form.mv_b_frames + 1;
    // Rounded down to whole groups, since makeVideo takes the pictures at multiples of the group
    // as references and a key frame must be one of them. With 10 fps, 1 s and 2 B-frames the group
    // is 3, so 10 becomes 9; max keeps at least one group.
    v_form.mv_key_every = std::max(v_group, int(v_form.mv_fps * v_dice.pick({1, 2, 5})) / v_group * v_group);
    v_form.mv_packets_per_picture = int(v_dice.between(1, 4));
    v_form.mv_video_encode_ns = v_dice.between(5, 80) * MS;
    // Audio.
    v_form.mv_audio = v_dice.chance(0.95);
    v_form.mv_audio_rate = v_dice.pick({8000u, 16000u, 32000u, 44100u, 48000u});
    v_form.mv_frames_per_packet = int(v_dice.between(1, 5));
    v_form.mv_audio_encode_ns = v_dice.between(0, 60) * MS;
    // Media.
    v_form.mv_running = v_dice.chance(0.4);
    const bool v_wraps = v_dice.chance(0.2);
    // A wrapping start lies less than 20 s of 90 kHz ticks below the top of the 32-bit range.
    // Either branch takes exactly one draw, so the choice does not shift the draws after it.
    v_form.mv_video_rtp0 = v_wraps ? 0xFFFFFFFFu - uint32_t(v_dice.between(0, 90000 * 20)) : uint32_t(splitmix(v_dice.mv_state));
    v_form.mv_audio_rtp0 = v_wraps ? 0xFFFFFFFFu - uint32_t(v_dice.between(0, 48000 * 20)) : uint32_t(splitmix(v_dice.mv_state));
    // At most 499 below 65535, so the number wraps within the first 500 packets.
    v_form.mv_video_seq0 = v_wraps ? uint16_t(65535 - v_dice.between(0, 500)) : uint16_t(splitmix(v_dice.mv_state));
    v_form.mv_audio_seq0 = v_wraps ? uint16_t(65535 - v_dice.between(0, 100)) : uint16_t(splitmix(v_dice.mv_state));
    if (v_form.mv_audio && v_dice.chance(0.2)) {
        AudioJump v_jump;
        v_jump.mv_at_ns = v_dice.between(3, 12) * SECOND + v_dice.between(0, 1000) * MS;
        // The second draw moves the jump by up to 30 ms, so jumps do not fall only on the round
        // values of the list.
        v_jump.mv_by_ns = v_dice.pick({-86400000, -4000, -2000, -700, -100, 100, 700, 1500, 2500, 4000, 86400000}) * MS +
                          v_dice.between(-30, 30) * MS;
        v_form.mv_jumps.push_back(v_jump);
    }
    // Reports.
    if (v_dice.chance(0.7)) {
        v_form.mv_report_every_ns = v_dice.pick({1, 2, 5}) * SECOND;
        v_form.mv_report_jitter_ns = v_dice.chance(0.5) ? v_dice.between(0, 16) * MS : 0;
        // Only fresh media gets a first report that is off; makeReports ignores the value for
        // running media too.
        if (!v_form.mv_running && v_dice.chance(0.3)) {
            v_form.mv_first_report_off_ns[0] = v_dice.between(-80, 81) * MS;
            v_form.mv_first_report_off_ns[1] = v_dice.between(-80, 81) * MS;
        }
        if (v_dice.chance(0.3)) {
            ReportStep v_step;
            // Each stream's first report falls within the first interval, so at least three
            // reports of a stream go out before the step.
            v_step.mv_at_ns = 3 * v_form.mv_report_every_ns + v_dice.between(1000, 8000) * MS;
            v_step.mv_by_ns = v_dice.pick({-86400000, -5000, -700, -100, 100, 700, 5000, 86400000}) * MS +
                              v_dice.between(-20, 20) * MS;
            // 0 steps the video alone, 1 the audio alone, 2 both.
            const int v_which = int(v_dice.between(0, 3));
            v_step.mv_video = v_which != 1;
            v_step.mv_audio = v_which != 0;
            v_form.mv_report_steps.push_back(v_step);
        }
    }
    // The way.
    v_form.mv_base_ns[0] = v_dice.between(2, 60) * MS;
    // The inner range is drawn even when pick chooses another entry. The audio thus comes as soon
    // as the video, a little sooner or later, or 300 or 1000 ms behind it.
    v_form.mv_base_ns[1] = v_form.mv_base_ns[0] + v_dice.pick({int64_t(0), v_dice.between(-20, 40), int64_t(300), int64_t(1000)}) * MS;
    // The audio's base can come out negative above: 2 ms with -20 ms gives -18 ms, which is raised
    // to 1 ms.
    v_form.mv_base_ns[1] = std::max<int64_t>(MS, v_form.mv_base_ns[1]);
    v_form.mv_jitter_ns = v_dice.between(0, 16) * MS;
    if (v_dice.chance(0.35)) {
        v_form.mv_reorder_share = v_dice.pick({0.05, 0.2, 0.5});
        v_form.mv_reorder_ns = v_dice.pick({100, 300, 500, 800}) * MS;
    }
    v_form.mv_loss_share = v_dice.chance(0.2) ? v_dice.pick({0.001, 0.01, 0.03}) : 0.0;
    v_form.mv_duplicate_share = v_dice.chance(0.1) ? 0.01 : 0.0;
    if (v_dice.chance(0.25)) {
        Stall v_stall;
        v_stall.mv_at_ns = v_dice.chance(0.4) ? 0 : v_dice.between(2000, 15000) * MS;
        v_stall.mv_length_ns = v_dice.pick({500, 1500, 3500, 5000, 8000}) * MS;
        // Four values here, not three: 0 stalls the video alone, 1 the audio alone, and both 2 and
        // 3 stall the two together, so half of the stalls hit both.
        const int v_which = int(v_dice.between(0, 4));
        v_stall.mv_video = v_which != 1;
        v_stall.mv_audio = v_which != 0;
        v_form.mv_stalls.push_back(v_stall);
    }
    v_form.mv_read_late_ns = v_dice.chance(0.15) ? v_dice.between(200, 3000) * MS : 0;
    // Drawn apart from the rest, so that each seed's form stays as it was before it.
    Dice v_more{v_seed * 0x9E3779B97F4A7C15ull + 0x5DEECE66Dull};
    v_form.mv_audio_late_ns = v_more.chance(0.1) ? v_more.between(100, 3000) * MS : 0;
    v_form.mv_report_jitter_pattern =
        v_more.pick({ReportJitter::RANDOM, ReportJitter::RANDOM, ReportJitter::ALTERNATING, ReportJitter::ONE_SIDED});
    v_form.mv_report_jitter_sign = v_more.chance(0.5) ? 1 : -1;
    if (!v_form.mv_running && v_more.chance(0.15)) {
        // The encoder's first output alone sent sooner, as a camera's was seen to (its delay
        // settled from the second on): by 35-60 ms beyond the way's jitter, so that it lies
        // apart from the points after it by more than the floor's own error (30 ms), where the
        // encoder's delay allows it.
        const int64_t v_video = v_form.mv_jitter_ns + v_more.between(35, 61) * MS;
        const int64_t v_audio = v_form.mv_jitter_ns + v_more.between(35, 61) * MS;
        // The first picture must still leave at least 5 ms after its capture. With 50 ms sooner, a
        // 60 ms encoder qualifies (50 <= 55) and a 54 ms one does not, which leaves the form
        // without a ramp.
        if (v_video <= v_form.mv_video_encode_ns - 5 * MS) {
            v_form.mv_video_sooner_ns = v_video;
            v_form.mv_video_ramp = 1;
        }
        // The audio may give up its whole encoder delay, because a packet's own span still lies
        // between its first sample and its leaving.
        if (v_more.chance(0.5) && v_audio <= v_form.mv_audio_encode_ns) {
            v_form.mv_audio_sooner_ns = v_audio;
            v_form.mv_audio_ramp = 1;
        }
    }
    return v_form;
}

// The state is seeded from the form's seed alone, so two cameras built from equal forms hold equal
// lists.
Camera::Camera(const Form& cr_form) : mv_form(cr_form), mv_state(cr_form.mv_seed * 0x9E3779B97F4A7C15ull + 1)
{
    makeVideo();
    if (mv_form.mv_audio) {
        makeAudio();
    }
    // Must run before the sort: it takes the first packet of each stream in the order they were
    // sent, not in the order they arrived.
    makeReports();
    // Stable, so packets with the same arrival keep their sending order, which matters for the
    // bursts that arrive() squeezes together.
    std::stable_sort(mv_packets.begin(), mv_packets.end(),
                     [](const Packet& cr_a, const Packet& cr_b) { return cr_a.mv_arrival_ns < cr_b.mv_arrival_ns; });
    std::stable_sort(mv_reports.begin(), mv_reports.end(),
                     [](const Report& cr_a, const Report& cr_b) { return cr_a.mv_arrival_ns < cr_b.mv_arrival_ns; });
    // The model counts the video's media from its first packet to come.
    for (const Packet& cr_packet : mv_packets) {
        if (cr_packet.mv_stream == 0) {
            // The unsigned difference read as signed holds across a wrap: a start of 4294967290
            // and a packet at 3594 give 3600. It is above 0 when the first picture's packets were
            // lost or overtaken.
            mv_first_video_rtp = static_cast<int32_t>(cr_packet.mv_rtp - mv_form.mv_video_rtp0);
            break;
        }
    }
    int v_prompt[2] = {0, 0};
    for (const Packet& cr_packet : mv_packets) {
        // mv_held_ns holds jitter, reordering, stalls and late reading together, so a packet
        // delayed much by any of them is not counted. A duplicate carries the held time of its
        // first copy and is skipped. The counter moves only for packets that pass, so the third
        // one sets the time once; with fewer it stays -1.
        if (!cr_packet.mv_duplicate && cr_packet.mv_held_ns <= mv_form.mv_jitter_ns + PROMPT_NS &&
            ++v_prompt[cr_packet.mv_stream] == PROMPT_TELL) {
            mv_floor_told_ns[cr_packet.mv_stream] = cr_packet.mv_arrival_ns;
        }
    }
    // Each stream's ninth report after the PLAY: eight that were not its first, whose centre
    // tells the relation within a third of their jitter.
    int v_count[2] = {0, 0};
    for (const Report& cr_report : mv_reports) {
        // Succeeds at the report with which the later of the two streams reaches nine. If one
        // stream has fewer, for example with the audio off, mv_reports_tell_ns stays -1.
        if (++v_count[cr_report.mv_stream] == REPORTS_TELL && v_count[1 - cr_report.mv_stream] >= REPORTS_TELL) {
            mv_reports_tell_ns = cr_report.mv_arrival_ns;
            break;
        }
    }
}

double Camera::uniform()
{
    // The same mapping as Dice::uniform, over the camera's own state; each call moves it on.
    return double(splitmix(mv_state) >> 11) / double(1ull << 53);
}

// When a packet sent at v_sent_ns comes into the box.
int64_t Camera::arrive(int v_stream, int64_t v_sent_ns, bool v_may_reorder)
{
    // The jitter only adds delay, from 0 up to just under mv_jitter_ns, so the base stays the
    // least the way can take.
    int64_t v_at = v_sent_ns + mv_form.mv_base_ns[v_stream] + int64_t(uniform() * double(mv_form.mv_jitter_ns));
    // With a share of 0 no draw is taken here, so the draws after it depend on whether the form
    // reorders at all.
    if (v_may_reorder && mv_form.mv_reorder_share > 0 && uniform() < mv_form.mv_reorder_share) {
        v_at += 1 + int64_t(uniform() * double(mv_form.mv_reorder_ns));
    }
    for (const Stall& cr_stall : mv_form.mv_stalls) {
        const bool v_mine = v_stream == 0 ? cr_stall.mv_video : cr_stall.mv_audio;
        // Tests the time as moved by the stalls before it in the list, so a packet released by one
        // stall can be caught by a later entry.
        if (v_mine && v_at >= cr_stall.mv_at_ns && v_at < cr_stall.mv_at_ns + cr_stall.mv_length_ns) {
            // All at once at its end, in the order they were due.
            v_at = cr_stall.mv_at_ns + cr_stall.mv_length_ns + (v_at - cr_stall.mv_at_ns) / 1000;
        }
    }
    if (v_at < mv_form.mv_read_late_ns) {
        // Applied after the stalls. Gaps shrink a thousandfold, which keeps the order: with
        // reading 1000 ms late, a packet due at 200 ms comes at 1000.2 ms.
        v_at = mv_form.mv_read_late_ns + v_at / 1000;
    }
    return v_at;
}

// A packet that leaves the camera at v_leaves_ns: lost, or come (and maybe again).
void Camera::send(Packet v_packet, int64_t v_leaves_ns)
{
    // A packet that left before the PLAY is dropped without a draw. The callers have already given
    // it a sequence number, so a loss shows as a gap in the numbers.
    if (v_leaves_ns < 0 || uniform() < mv_form.mv_loss_share) {
        return;
    }
    v_packet.mv_arrival_ns = arrive(v_packet.mv_stream, v_leaves_ns, true);
    // What the way took beyond the stream's base delay; makeReports subtracts it again to find
    // when a packet left.
    v_packet.mv_held_ns = v_packet.mv_arrival_ns - v_leaves_ns - mv_form.mv_base_ns[v_packet.mv_stream];
    mv_packets.push_back(v_packet);
    if (uniform() < mv_form.mv_duplicate_share) {
        v_packet.mv_duplicate = true;
        // The copy comes at least 1 ns and at most 200 ms after the first. Only its arrival
        // changes, so it keeps the same sequence number, RTP time and held time.
        v_packet.mv_arrival_ns += 1 + int64_t(uniform() * 200 * MS);
        mv_packets.push_back(v_packet);
    }
}

void Camera::makeVideo()
{
    const Form& cr_f = mv_form;
    const double v_rate = 1.0 + cr_f.mv_video_off;
    // An integer division, exact for the rates Draw picks: 3600 ticks at 25 fps, 9000 at 10 fps.
    const int64_t v_ticks = VIDEO_RATE / cr_f.mv_fps;
    // Pictures in the order shown: fresh media begins with a key frame at the PLAY; running
    // media anywhere in a group of pictures.
    const int v_group = cr_f.mv_b_frames + 1;
    const int64_t v_first_ns = int64_t(uniform() * 40 * MS);
    // A whole number of groups into the key interval, so that picture 0 of the run is a reference
    // picture here as well.
    const int v_first = cr_f.mv_running ? int(uniform() * cr_f.mv_key_every) / v_group * v_group : 0;
    // Dividing by the rate turns camera ticks into box time: with a clock 0.5 % fast, 90000 ticks
    // pass in 1 / 1.005 s, about 995 ms.
    const auto captureOf = [&](int64_t v_k) { return v_first_ns + int64_t(double(v_k * v_ticks) * SECOND / VIDEO_RATE / v_rate); };
    struct Sent {
        int64_t mv_at;
        int64_t mv_k;
    };
    std::vector<Sent> v_sent;
    for (int64_t v_k = 0; captureOf(v_k) < cr_f.mv_length_ns; ++v_k) {
        // A B-frame leaves after the reference picture shown after it.
        const int64_t v_reference = (v_k % v_group == 0) ? v_k : (v_k / v_group + 1) * v_group;
        const int64_t v_sooner = cr_f.mv_running ? 0 : soonerOf(v_reference, cr_f.mv_video_sooner_ns, cr_f.mv_video_ramp);
        v_sent.push_back(
            {captureOf(v_reference) + cr_f.mv_video_encode_ns - v_sooner + (v_k - v_reference + v_group) * 100000, v_k});
    }
    // Sequence numbers are handed out after this sort, so they follow the sending order, while RTP
    // times come from the picture's place in the order shown.
    std::stable_sort(v_sent.begin(), v_sent.end(), [](const Sent& cr_a, const Sent& cr_b) { return cr_a.mv_at < cr_b.mv_at; });
    uint16_t v_seq = cr_f.mv_video_seq0;
    for (const Sent& cr_sent : v_sent) {
        const int64_t v_shown = v_first + cr_sent.mv_k;
        const bool v_key = v_shown % cr_f.mv_key_every == 0;
        const int v_count = cr_f.mv_packets_per_picture * (v_key ? 4 : 1);
        for (int v_at = 0; v_at < v_count; ++v_at) {
            const int64_t v_leaves = cr_sent.mv_at + v_at * 50000;
            Packet v_packet;
            v_packet.mv_stream = 0;
            v_packet.mv_seq = v_seq++;
            // Counted from picture 0 of this run, not from v_first, which only sets where key
            // frames fall. Unsigned addition wraps at 32 bits as RTP times do.
            v_packet.mv_rtp = cr_f.mv_video_rtp0 + uint32_t(cr_sent.mv_k * v_ticks);
            v_packet.mv_capture_ns = captureOf(cr_sent.mv_k);
            v_packet.mv_key = v_key;
            send(v_packet, v_leaves);
        }
    }
}

void Camera::makeAudio()
{
    const Form& cr_f = mv_form;
    const double v_rate = 1.0 + cr_f.mv_audio_off;
    const int64_t v_samples = int64_t(AAC_FRAME) * cr_f.mv_frames_per_packet;
    // The first sample may be captured up to 40 ms before the PLAY. With -40 ms, a 21.3 ms packet
    // and no encoder delay, the first packet would leave at -18.7 ms, and send() drops it.
    const int64_t v_first_ns = int64_t((uniform() * 80 - 40) * MS) + cr_f.mv_audio_late_ns;
    const auto captureOf = [&](int64_t v_sample) {
        return v_first_ns + int64_t(double(v_sample) * SECOND / cr_f.mv_audio_rate / v_rate);
    };
    uint16_t v_seq = cr_f.mv_audio_seq0;
    int64_t v_paused = 0; // the audio's capture paused this long so far, while its clock ran on
    size_t v_hangs = 0;
    for (int64_t v_j = 0; captureOf(v_j * v_samples) + v_paused < cr_f.mv_length_ns; ++v_j) {
        // At most one pause is taken up per packet, in list order, so mv_audio_hangs must be
        // sorted by time.
        if (v_hangs < cr_f.mv_audio_hangs.size() &&
            captureOf(v_j * v_samples) + v_paused >= cr_f.mv_audio_hangs[v_hangs].mv_at_ns) {
            v_paused += cr_f.mv_audio_hangs[v_hangs++].mv_length_ns;
        }
        // A packet leaves once its last sample is captured, which is the capture of the next
        // packet's first sample, plus the encoder's delay. The ramp counts frames, so the packet's
        // index is multiplied by its frames.
        const int64_t v_leaves = captureOf((v_j + 1) * v_samples) + v_paused + cr_f.mv_audio_encode_ns -
                                 (cr_f.mv_running ? 0 : soonerOf(v_j * cr_f.mv_frames_per_packet, cr_f.mv_audio_sooner_ns, cr_f.mv_audio_ramp));
        Packet v_packet;
        v_packet.mv_stream = 1;
        v_packet.mv_seq = v_seq++;
        int64_t v_jumped = 0;
        for (const AudioJump& cr_jump : cr_f.mv_jumps) {
            // Jumps count by when the packet leaves, not by when it was captured, and every jump
            // already passed adds up.
            if (v_leaves >= cr_jump.mv_at_ns) {
                // Whole milliseconds of the jump become samples: 700 ms at 48000 Hz is 33600.
                v_jumped += cr_jump.mv_by_ns / MS * cr_f.mv_audio_rate / 1000;
            }
        }
        // The pause is turned into ticks as well, so the RTP times skip over the hole it leaves. A
        // negative sum wraps correctly through the cast to 32 bits.
        v_packet.mv_rtp = cr_f.mv_audio_rtp0 + uint32_t(v_j * v_samples + v_jumped +
                                                        int64_t(double(v_paused) * cr_f.mv_audio_rate * v_rate / SECOND));
        // A jump moves the RTP time only; the capture time stays the true one.
        v_packet.mv_capture_ns = captureOf(v_j * v_samples) + v_paused;
        v_packet.mv_length_ns = ticksToNs(v_samples, cr_f.mv_audio_rate);
        send(v_packet, v_leaves);
    }
}

void Camera::makeReports()
{
    const Form& cr_f = mv_form;
    // No draw is taken, and mv_reports stays empty, so ReportsTell stays false.
    if (cr_f.mv_report_every_ns <= 0) {
        return;
    }
    // Each stream's RTP time at a moment of capture (box ns), from its first packet's.
    const Packet* cp_first[2] = {nullptr, nullptr};
    // The list is still in the order made, so this finds each stream's first packet that was not
    // lost. The pointers stay valid because nothing is added to mv_packets in this method.
    for (const Packet& cr_packet : mv_packets) {
        if (cp_first[cr_packet.mv_stream] == nullptr) {
            cp_first[cr_packet.mv_stream] = &cr_packet;
        }
    }
    // Set by NTP, the wall clock runs at the box's rate; otherwise it shares the video clock's
    // error.
    const double v_wall_rate = cr_f.mv_wall_by_ntp ? 1.0 : 1.0 + cr_f.mv_video_off;
    for (int v_stream = 0; v_stream < 2; ++v_stream) {
        if (cp_first[v_stream] == nullptr) {
            continue;
        }
        const uint32_t v_clock = v_stream == 0 ? VIDEO_RATE : cr_f.mv_audio_rate;
        const double v_rate = 1.0 + (v_stream == 0 ? cr_f.mv_video_off : cr_f.mv_audio_off);
        const Packet& cr_first = *cp_first[v_stream];
        int v_count = 0;
        // Each stream draws its own phase within the interval, so the two streams' reports do not
        // go out together.
        for (int64_t v_at = int64_t(uniform() * double(cr_f.mv_report_every_ns)); v_at < cr_f.mv_length_ns;
             v_at += cr_f.mv_report_every_ns) {
            Report v_report;
            v_report.mv_stream = v_stream;
            int64_t v_jumped = 0;
            if (v_stream == 1) {
                // When the first packet left the camera (a stall may hold it long after a jump).
                const int64_t v_first_left = cr_first.mv_arrival_ns - cr_first.mv_held_ns - cr_f.mv_base_ns[1];
                for (const AudioJump& cr_jump : cr_f.mv_jumps) {
                    // The first packet's RTP time holds the jumps before it.
                    if (v_at >= cr_jump.mv_at_ns && v_first_left < cr_jump.mv_at_ns) {
                        v_jumped += cr_jump.mv_by_ns / MS * cr_f.mv_audio_rate / 1000;
                    }
                }
            }
            // Camera ticks between the first packet's capture and the report: at 500 ms, with a
            // capture at 20 ms and no clock error, 0.48 s gives 43200 video ticks. Negative when
            // the report precedes that capture; the cast then wraps as RTP times do.
            const double v_ticks = double(v_at - cr_first.mv_capture_ns) * v_rate * v_clock / SECOND;
            v_report.mv_rtp = cr_first.mv_rtp + uint32_t(int64_t(std::llround(v_ticks)) + v_jumped);
            int64_t v_wall = int64_t(double(v_at) * v_wall_rate);
            // (Drawn whatever the pattern, so that the draws after it stay as they were.)
            const double v_drawn = uniform();
            switch (cr_f.mv_report_jitter_pattern) {
            case ReportJitter::RANDOM:
                v_wall += int64_t((v_drawn * 2 - 1) * double(cr_f.mv_report_jitter_ns));
                break;
            case ReportJitter::ALTERNATING:
                // Even counts give the video + and the audio -, odd ones the reverse, so the two
                // streams always err in opposite directions by the full jitter.
                v_wall += ((v_count % 2 == 0) == (v_stream == 0) ? 1 : -1) * cr_f.mv_report_jitter_ns;
                break;
            case ReportJitter::ONE_SIDED:
                v_wall += cr_f.mv_report_jitter_sign * int64_t(v_drawn * double(cr_f.mv_report_jitter_ns));
                break;
            }
            // mv_running already means the first reports are long past, so the offset is left out
            // there.
            if (v_count == 0 && !cr_f.mv_running) {
                v_wall += cr_f.mv_first_report_off_ns[v_stream];
            }
            for (const ReportStep& cr_step : cr_f.mv_report_steps) {
                // A step stays in force for all later reports of its stream, and several steps add
                // up.
                if (v_at >= cr_step.mv_at_ns && (v_stream == 0 ? cr_step.mv_video : cr_step.mv_audio)) {
                    v_wall += cr_step.mv_by_ns;
                }
            }
            v_report.mv_ntp_ns = uint64_t(int64_t(WALL0_NS) + v_wall);
            // Reports take the base delay, jitter, stalls and late reading, but no reordering
            // delay; as they bypass send(), they are neither lost nor doubled.
            v_report.mv_arrival_ns = arrive(v_stream, v_at, false);
            mv_reports.push_back(v_report);
            ++v_count;
        }
    }
}

int64_t Camera::VideoMediaAt(int64_t v_capture_ns) const
{
    // Frame 0 was captured at the video's first capture; its RTP time is the start's.
    const Packet* cp_first = nullptr;
    for (const Packet& cr_packet : mv_packets) {
        if (cr_packet.mv_stream == 0) {
            cp_first = &cr_packet;
            break;
        }
    }
    if (cp_first == nullptr) {
        return 0;
    }
    // Box time becomes time on the video's clock: 10 s after the first capture, with a clock 0.5 %
    // fast, gives 10.05 s. A moment before that capture gives a negative result.
    return int64_t(double(v_capture_ns - cp_first->mv_capture_ns) * (1.0 + mv_form.mv_video_off));
}

int64_t Camera::LeastDelay(int v_stream) const
{
    if (v_stream == 0) {
        return mv_form.mv_video_encode_ns + mv_form.mv_base_ns[0];
    }
    // The packet's span in box time, so a fast audio clock shortens it. Two frames at 48000 Hz
    // take about 42.7 ms; with the default 10 ms encoder and 20 ms base the sum is about 72.7 ms.
    const int64_t v_span = int64_t(double(int64_t(AAC_FRAME) * mv_form.mv_frames_per_packet) * SECOND /
                                   mv_form.mv_audio_rate / (1.0 + mv_form.mv_audio_off));
    return v_span + mv_form.mv_audio_encode_ns + mv_form.mv_base_ns[1];
}

bool Camera::ReportsTell(int64_t v_at_ns) const
{
    // -1 means the ninth reports did not both come, so the answer is false for any time.
    return mv_reports_tell_ns >= 0 && v_at_ns >= mv_reports_tell_ns;
}

} // namespace SimCamera
