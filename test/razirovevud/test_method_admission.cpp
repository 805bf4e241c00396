// test_method_admission.cpp
// Two direct methods that arrive at the same moment: their message threads call the
// dispatcher's admission together, and exactly one may be admitted. The two threads are
// released together by one start signal, many rounds over, against the real TryAdmit, so
// that a busy check and an admission done as two steps would let both through.
// (Run under ThreadSanitizer too.) And the release of an admission by its holder only: a
// late release by a method whose admission has already ended leaves the next one's.
#include "DURedEzo_ServerMethodDispatchHost.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

using namespace DURedEzo_RazirOvEVud;

namespace {

// At most this many rounds; on a busy machine (each round needs both threads to run at
// once) as many as the time budget allows, and never fewer than the minimum.
constexpr int ROUNDS = 100000;
constexpr int MIN_ROUNDS = 2000;
constexpr auto TIME_BUDGET = std::chrono::seconds(30);

// Spins (yielding) until the predicate holds or the deadline passes.
template <typename Pred>
bool SpinUntil(Pred v_pred, std::chrono::steady_clock::time_point v_deadline)
{
    while (!v_pred()) {
        if (std::chrono::steady_clock::now() >= v_deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// A short busy wait of v_turns empty loop turns (no sleep: it must stay below a microsecond).
void SpinFor(uint32_t v_turns)
{
    for (uint32_t v_i = 0; v_i < v_turns; ++v_i) {
        std::atomic_signal_fence(std::memory_order_seq_cst);  // keeps the loop
    }
}

// Pseudo-random spin lengths, 0 to 255 turns.
struct Jitter {
    explicit Jitter(uint32_t v_seed) : mv_state(v_seed) {}
    uint32_t Next()
    {
        mv_state = mv_state * 1103515245U + 12345U;
        return (mv_state >> 16) & 0xFFU;
    }
    uint32_t mv_state;
};

} // namespace

TEST(MethodAdmissionConcurrency, TwoAdmissionsReleasedTogetherAdmitExactlyOne)
{
    DirectMethodState v_state;
    const std::array<FixedString, 2> v_methods{FixedString("desiredPtz"), FixedString("requestReportPtz")};
    std::atomic<int> v_start{-1};  // the round the two threads may run; both see it change at once
    std::atomic<int> v_ready{0};   // threads waiting for the next round's start
    std::atomic<int> v_done{0};    // threads that finished the current round
    std::array<std::atomic<DirectMethodState::Admission>, 2> v_admitted{};
    std::array<FixedString, 2> v_in_progress;  // written by thread i before v_done, read after
    std::atomic<bool> v_stop{false};           // no further round
    const auto v_begin = std::chrono::steady_clock::now();
    const auto v_deadline = v_begin + std::chrono::minutes(4);

    std::array<std::thread, 2> v_threads;
    for (int v_t = 0; v_t < 2; ++v_t) {
        v_threads[static_cast<size_t>(v_t)] = std::thread([&, v_t] {
            Jitter v_delay(static_cast<uint32_t>(v_t) + 1);
            for (int v_round = 0;; ++v_round) {
                ++v_ready;
                if (!SpinUntil([&] { return v_start.load() >= v_round || v_stop.load(); }, v_deadline) ||
                    v_stop.load()) {
                    return;
                }
                // A few nanoseconds more or less each round, so that the two calls meet
                // at every relative offset, not only at the one the start signal gives.
                SpinFor(v_delay.Next());
                FixedString v_seen;
                v_admitted[static_cast<size_t>(v_t)] = v_state.TryAdmit(v_methods[static_cast<size_t>(v_t)], v_seen);
                v_in_progress[static_cast<size_t>(v_t)] = v_seen;
                ++v_done;
            }
        });
    }

    int v_both = 0;
    int v_none = 0;
    int v_wrong_name = 0;
    int v_rounds = 0;
    for (; v_rounds < ROUNDS && (v_rounds < MIN_ROUNDS || std::chrono::steady_clock::now() - v_begin < TIME_BUDGET);
         ++v_rounds) {
        const int v_round = v_rounds;
        ASSERT_TRUE(SpinUntil([&] { return v_ready.load() == 2; }, v_deadline)) << "round " << v_round;
        v_ready = 0;
        v_done = 0;
        v_start = v_round;  // releases both threads
        ASSERT_TRUE(SpinUntil([&] { return v_done.load() == 2; }, v_deadline)) << "round " << v_round;
        const DirectMethodState::Admission v_a = v_admitted[0].load();
        const DirectMethodState::Admission v_b = v_admitted[1].load();
        v_both += (v_a != 0 && v_b != 0) ? 1 : 0;
        v_none += (v_a == 0 && v_b == 0) ? 1 : 0;
        // The refused one is told which method is in progress: the other one.
        if ((v_a != 0) != (v_b != 0)) {
            const size_t v_refused = v_a != 0 ? 1 : 0;
            v_wrong_name += v_in_progress[v_refused] == v_methods[1 - v_refused] ? 0 : 1;
        }
        // The admitted method ends; the dispatcher is idle for the next round.
        EXPECT_FALSE(v_state.FinishMethod(v_a != 0 ? v_a : v_b, false));
    }
    v_stop = true;
    for (std::thread& r_thread : v_threads) {
        r_thread.join();
    }
    std::printf("%d rounds\n", v_rounds);
    EXPECT_EQ(0, v_both) << "rounds in which both methods were admitted, of " << v_rounds;
    EXPECT_EQ(0, v_none) << "rounds in which neither was admitted";
    EXPECT_EQ(0, v_wrong_name) << "rounds in which the refusal named the wrong method";
    EXPECT_TRUE(v_state.GetProcessingMethod().IsEmpty());
}

// A setting answered by its procedure on the event thread has released its admission there;
// a log upload is admitted and runs. Each late call of the setting's own dispatcher (or of a
// second completion) leaves the upload's admission: a third method is refused naming the
// upload, until the upload itself ends.
TEST(MethodAdmissionTest, ALateReleaseOfOneMethodNeverFreesTheNext)
{
    using Admission = DirectMethodState::Admission;
    struct Case {
        const char* why;
        std::function<bool(DirectMethodState&, Admission)> late; // true when it released or kept something
    };
    const Case v_cases[] = {
        {"the setting's dispatcher ends", [](DirectMethodState& r, Admission a) { return r.FinishMethod(a, false); }},
        {"the setting completed again", [](DirectMethodState& r, Admission a) { return r.CompleteSettingAnswer(a); }},
        {"the setting's dispatcher answers", [](DirectMethodState& r, Admission a) { return r.ReleaseBeforeAnswer(a); }},
        {"the setting's dispatcher recovers from a failure",
         [](DirectMethodState& r, Admission a) {
             r.ResetAfterFailure(a);
             return false;
         }},
        {"a hand-over in the setting's name", [](DirectMethodState& r, Admission a) { return r.HandOverLogUpload(a); }},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        DirectMethodState v_state;
        FixedString v_seen;
        const Admission v_setting = v_state.TryAdmit(FixedString("desiredSetting"), v_seen);
        ASSERT_NE(DirectMethodState::NO_ADMISSION, v_setting);
        v_state.SetSettingPending(v_setting);
        ASSERT_EQ(v_setting, v_state.GetPendingSetting());
        ASSERT_TRUE(v_state.CompleteSettingAnswer(v_state.GetPendingSetting()));

        const Admission v_upload = v_state.TryAdmit(FixedString(DirectMethodState::UPLOAD_LOG_METHOD), v_seen);
        ASSERT_NE(DirectMethodState::NO_ADMISSION, v_upload);
        ASSERT_TRUE(v_state.TryStartGetLog());
        EXPECT_FALSE(cr_case.late(v_state, v_setting));

        EXPECT_STREQ(DirectMethodState::UPLOAD_LOG_METHOD, v_state.GetProcessingMethod().GetString());
        EXPECT_EQ(DirectMethodState::NO_ADMISSION, v_state.TryAdmit(FixedString("requestReportPtz"), v_seen));
        EXPECT_STREQ(DirectMethodState::UPLOAD_LOG_METHOD, v_seen.GetString());
        // The upload's own end frees it.
        v_state.EndGetLog();
        EXPECT_FALSE(v_state.FinishMethod(v_upload, false));
        EXPECT_NE(DirectMethodState::NO_ADMISSION, v_state.TryAdmit(FixedString("requestReportPtz"), v_seen));
    }
}
