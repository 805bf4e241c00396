// DURedEzo_H264PipelineStopper.cpp
#include "DURedEzo_H264PipelineStopper.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>

#include "DURedEzo_Limits.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_SignalStack.h"

namespace DURedEzo_RazirOvEVud {

// One teardown and its hand-over to the stop that waits for it.
struct H264PipelineStopper::Job {
    std::function<void()> mv_teardown;
    std::mutex mv_mutex; // guards mv_done
    std::condition_variable mv_cv;
    bool mv_done = false;
};

// How a new teardown was received.
struct H264PipelineStopper::Admission {
    bool mv_queued = false;     // false: held back, every helper is busy at the cap
    bool mv_new_thread = false; // a helper is to be started for it (already counted)
    bool mv_at_cap = false;     // no helper is free for it and no further one may start
    size_t mv_running = 0;      // helpers running then
};

struct H264PipelineStopper::State {
    explicit State(size_t v_max) : mv_max_threads(v_max < 1 ? 1 : v_max) {}

    const size_t mv_max_threads;
    mutable std::mutex mv_mutex;                 // guards the four below (a leaf)
    std::condition_variable mv_work_cv;          // a teardown is queued, or the stopper is gone
    std::deque<std::shared_ptr<Job>> mv_queue;   // teardowns waiting for a helper
    size_t mv_threads = 0;                       // helper threads running
    size_t mv_busy = 0;                          // helpers inside a teardown
    bool mv_closing = false;                     // the stopper is gone: no helper waits ready
};

namespace {

// A step that fails is logged; the teardown is queued all the same.
void runStep(const std::function<void(H264PipelineStopper::Clock::time_point)>& cr_step,
             H264PipelineStopper::Clock::time_point v_deadline)
{
    try {
        cr_step(v_deadline);
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[H264Pipeline] The step before waiting for a teardown has failed (%s).",
                     cr_e.what());
    }
}

} // namespace

H264PipelineStopper::H264PipelineStopper(size_t v_max_threads) : mp_state(std::make_shared<State>(v_max_threads)) {}

H264PipelineStopper::~H264PipelineStopper()
{
    {
        std::lock_guard<std::mutex> v_lock(mp_state->mv_mutex);
        mp_state->mv_closing = true;
    }
    mp_state->mv_work_cv.notify_all();
}

H264PipelineStopper& H264PipelineStopper::Shared()
{
    static H264PipelineStopper* sp_stopper = new H264PipelineStopper(Limits::H264_PIPELINE_STOP_THREADS_MAX);
    return *sp_stopper;
}

size_t H264PipelineStopper::ThreadCount() const
{
    std::lock_guard<std::mutex> v_lock(mp_state->mv_mutex);
    return mp_state->mv_threads;
}

size_t H264PipelineStopper::RunningCount() const
{
    std::lock_guard<std::mutex> v_lock(mp_state->mv_mutex);
    return mp_state->mv_busy;
}

size_t H264PipelineStopper::QueuedCount() const
{
    std::lock_guard<std::mutex> v_lock(mp_state->mv_mutex);
    return mp_state->mv_queue.size();
}

// Takes the queued teardowns one after the other. With none left, the helper waits ready
// for the next one, unless another helper already does or the stopper is gone: then it ends.
void H264PipelineStopper::helperLoop(const std::shared_ptr<State>& cr_state)
{
    std::unique_lock<std::mutex> v_lock(cr_state->mv_mutex);
    for (;;) {
        if (cr_state->mv_queue.empty()) {
            const size_t v_ready = cr_state->mv_threads - cr_state->mv_busy; // this one among them
            if (cr_state->mv_closing || v_ready > 1) {
                break;
            }
            cr_state->mv_work_cv.wait(
                v_lock, [&cr_state]() { return cr_state->mv_closing || !cr_state->mv_queue.empty(); });
            continue;
        }
        const std::shared_ptr<Job> p_job = cr_state->mv_queue.front();
        cr_state->mv_queue.pop_front();
        ++cr_state->mv_busy;
        v_lock.unlock();
        try {
            p_job->mv_teardown();
        } catch (const std::exception& cr_e) {
            DUREDEZO_LOG(LOG_LV_ERROR, "[H264Pipeline] A pipeline teardown has failed (%s).", cr_e.what());
        } catch (...) {
            DUREDEZO_LOG(LOG_LV_ERROR, "[H264Pipeline] A pipeline teardown has failed.");
        }
        p_job->mv_teardown = nullptr; // what it holds goes on this thread, before the hand-over
        {
            std::lock_guard<std::mutex> v_done_lock(p_job->mv_mutex);
            p_job->mv_done = true;
        }
        p_job->mv_cv.notify_all();
        v_lock.lock();
        --cr_state->mv_busy;
    }
    --cr_state->mv_threads;
}

// With v_hold_when_waiting, a teardown for which no helper is free or may start is not
// queued (mv_queued false).
H264PipelineStopper::Admission H264PipelineStopper::admit(const std::shared_ptr<Job>& cr_job,
                                                          bool v_hold_when_waiting)
{
    Admission v_admission;
    std::lock_guard<std::mutex> v_lock(mp_state->mv_mutex);
    const size_t v_idle = mp_state->mv_threads - mp_state->mv_busy;
    if (mp_state->mv_queue.size() + 1 > v_idle) {
        v_admission.mv_new_thread = mp_state->mv_threads < mp_state->mv_max_threads;
        v_admission.mv_at_cap = !v_admission.mv_new_thread;
    }
    v_admission.mv_running = mp_state->mv_threads;
    if (v_admission.mv_at_cap && v_hold_when_waiting) {
        return v_admission;
    }
    mp_state->mv_queue.push_back(cr_job);
    v_admission.mv_queued = true;
    if (v_admission.mv_new_thread) {
        ++mp_state->mv_threads; // counted before it runs, so no second stop makes one for the same job
        ++v_admission.mv_running;
    } else {
        mp_state->mv_work_cv.notify_one(); // a helper that waits ready takes it
    }
    return v_admission;
}

// Starts the helper counted for cr_job. When no thread can be made, the job is taken back
// to the caller if no helper runs at all (Caller), or, with v_hold_when_waiting, so that
// the caller's step runs before it waits (Held); otherwise it waits in the queue for a
// running helper (Queued), which may already have taken it.
H264PipelineStopper::Placement H264PipelineStopper::startHelperFor(const std::shared_ptr<Job>& cr_job,
                                                                   bool v_hold_when_waiting)
{
    try {
        StartPlainThread([p_state = mp_state]() { helperLoop(p_state); }).detach();
        return Placement::Queued;
    } catch (const std::system_error& cr_e) {
        Placement v_placement = Placement::Queued;
        {
            std::lock_guard<std::mutex> v_lock(mp_state->mv_mutex);
            --mp_state->mv_threads;
            const auto v_it = std::find(mp_state->mv_queue.begin(), mp_state->mv_queue.end(), cr_job);
            if (v_it != mp_state->mv_queue.end() && (mp_state->mv_threads == 0 || v_hold_when_waiting)) {
                mp_state->mv_queue.erase(v_it);
                v_placement = mp_state->mv_threads == 0 ? Placement::Caller : Placement::Held;
            }
        }
        if (v_placement == Placement::Caller) {
            DUREDEZO_LOG(LOG_LV_WARNG, "[H264Pipeline] No helper thread (%s); stopping without a bound.",
                         cr_e.what());
        } else {
            DUREDEZO_LOG(LOG_LV_WARNG, "[H264Pipeline] No further helper thread (%s); the teardown waits for a "
                                       "running one.", cr_e.what());
        }
        return v_placement;
    }
}

bool H264PipelineStopper::Run(std::function<void()> v_teardown, int64_t v_wait_ms,
                              const std::function<void(Clock::time_point)>& cr_before_waiting)
{
    const Clock::time_point v_deadline = Clock::now() + std::chrono::milliseconds(v_wait_ms < 0 ? 0 : v_wait_ms);
    auto p_job = std::make_shared<Job>();
    p_job->mv_teardown = std::move(v_teardown);
    bool v_step_pending = static_cast<bool>(cr_before_waiting);
    bool v_logged = false;
    for (;;) { // at most two turns: the step runs once, and the held teardown is queued after it
        const Admission v_admission = admit(p_job, v_step_pending);
        if (v_admission.mv_at_cap && !v_logged) {
            DUREDEZO_LOG(LOG_LV_ERROR,
                         "[H264Pipeline] %zu pipeline teardowns are still running, the most at once; this pipeline "
                         "is torn down when one of them has ended.",
                         v_admission.mv_running);
            v_logged = true;
        }
        Placement v_placement = v_admission.mv_queued ? Placement::Queued : Placement::Held;
        if (v_admission.mv_new_thread) {
            v_placement = startHelperFor(p_job, v_step_pending);
        }
        if (v_placement == Placement::Caller) {
            p_job->mv_teardown();
            p_job->mv_teardown = nullptr;
            return true;
        }
        if (v_placement == Placement::Queued) {
            break;
        }
        runStep(cr_before_waiting, v_deadline); // no helper can reach the teardown meanwhile
        v_step_pending = false;
    }
    std::unique_lock<std::mutex> v_lock(p_job->mv_mutex);
    return p_job->mv_cv.wait_until(v_lock, v_deadline, [&p_job]() { return p_job->mv_done; });
}

} // namespace DURedEzo_RazirOvEVud
