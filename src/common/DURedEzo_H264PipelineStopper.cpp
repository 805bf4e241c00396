// DURedEzo_H264PipelineStopper.cpp
#include "DURedEzo_H264PipelineStopper.h"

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

struct H264PipelineStopper::State {
    explicit State(size_t v_max) : mv_max_threads(v_max < 1 ? 1 : v_max) {}

    const size_t mv_max_threads;
    mutable std::mutex mv_mutex;                 // guards the three below (a leaf)
    std::deque<std::shared_ptr<Job>> mv_queue;   // teardowns waiting for a helper
    size_t mv_threads = 0;                       // helper threads running
    size_t mv_busy = 0;                          // helpers inside a teardown
};

H264PipelineStopper::H264PipelineStopper(size_t v_max_threads) : mp_state(std::make_shared<State>(v_max_threads)) {}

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

size_t H264PipelineStopper::QueuedCount() const
{
    std::lock_guard<std::mutex> v_lock(mp_state->mv_mutex);
    return mp_state->mv_queue.size();
}

void H264PipelineStopper::helperLoop(const std::shared_ptr<State>& cr_state)
{
    std::unique_lock<std::mutex> v_lock(cr_state->mv_mutex);
    while (!cr_state->mv_queue.empty()) {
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

bool H264PipelineStopper::Run(std::function<void()> v_teardown, int64_t v_wait_ms)
{
    auto p_job = std::make_shared<Job>();
    p_job->mv_teardown = std::move(v_teardown);
    bool v_new_thread = false;
    bool v_at_cap = false;
    size_t v_running = 0;
    {
        std::lock_guard<std::mutex> v_lock(mp_state->mv_mutex);
        mp_state->mv_queue.push_back(p_job);
        const size_t v_idle = mp_state->mv_threads - mp_state->mv_busy;
        if (mp_state->mv_queue.size() > v_idle) {
            v_new_thread = mp_state->mv_threads < mp_state->mv_max_threads;
            v_at_cap = !v_new_thread;
        }
        if (v_new_thread) {
            ++mp_state->mv_threads; // counted before it runs, so no second stop makes one for the same job
        }
        v_running = mp_state->mv_threads;
    }
    if (v_at_cap) {
        DUREDEZO_LOG(LOG_LV_ERROR,
                     "[H264Pipeline] %zu pipeline teardowns are still running, the most at once; this pipeline is "
                     "torn down when one of them has ended.",
                     v_running);
    }
    if (v_new_thread) {
        try {
            StartPlainThread([p_state = mp_state]() { helperLoop(p_state); }).detach();
        } catch (const std::system_error& cr_e) {
            bool v_inline = false;
            {
                std::lock_guard<std::mutex> v_lock(mp_state->mv_mutex);
                --mp_state->mv_threads;
                if (mp_state->mv_threads == 0) { // nobody would take the queue: this thread does
                    for (auto v_it = mp_state->mv_queue.begin(); v_it != mp_state->mv_queue.end(); ++v_it) {
                        if (*v_it == p_job) {
                            mp_state->mv_queue.erase(v_it);
                            v_inline = true;
                            break;
                        }
                    }
                }
            }
            if (v_inline) {
                DUREDEZO_LOG(LOG_LV_WARNG, "[H264Pipeline] No helper thread (%s); stopping without a bound.",
                             cr_e.what());
                p_job->mv_teardown();
                p_job->mv_teardown = nullptr;
                return true;
            }
            DUREDEZO_LOG(LOG_LV_WARNG, "[H264Pipeline] No further helper thread (%s); the teardown waits for a "
                                       "running one.", cr_e.what());
        }
    }
    std::unique_lock<std::mutex> v_lock(p_job->mv_mutex);
    return p_job->mv_cv.wait_for(v_lock, std::chrono::milliseconds(v_wait_ms < 0 ? 0 : v_wait_ms),
                                 [&p_job]() { return p_job->mv_done; });
}

} // namespace DURedEzo_RazirOvEVud
