// DURedEzo_H264PipelineStopper.h
// The helper threads that tear the recording pipelines down. A pipeline's teardown (its
// NULL state) may hang in an element (a stalled camera connection); the stop that asked
// for it waits only a bounded time, and the helper thread stays with the pipeline until
// the teardown returns. So that stops whose teardowns hang cannot add a thread each
// without end, the helpers are capped: a teardown that comes while every helper is busy
// and the cap is reached waits in a queue (with a level-2 line) and runs as soon as a
// helper is free. A helper takes the queued teardowns one after the other. When the queue
// is empty, one helper stays ready for the next teardown, so that a stop starts no thread
// (on a loaded machine a new thread may wait for its first turn far longer than a waiting
// one takes to wake); the others end.
//
// A pipeline whose teardown waits is still running. The stop may give a step against that
// (it runs on the stop's thread): the stopper runs it when the teardown has to wait for a
// helper, and queues the teardown only once the step has returned, so that the two never
// overlap.
//
// Threads: Run on any thread; the teardowns run on the helper threads. The helpers co-own
// the stopper's state, so it lives as long as the last of them; the stopper's destructor
// ends the helper that waits ready (those in a teardown end once the queue is empty).
//
// Locks: the state's mutex guards the queue and the counts; it is a leaf (nothing is
// called and no line is written while it is held).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace DURedEzo_RazirOvEVud {

class H264PipelineStopper
{
public:
    using Clock = std::chrono::steady_clock;

    /// v_max_threads (at least 1): the most helper threads at once.
    explicit H264PipelineStopper(size_t v_max_threads);
    ~H264PipelineStopper();
    H264PipelineStopper(const H264PipelineStopper&) = delete;
    H264PipelineStopper& operator=(const H264PipelineStopper&) = delete;

    /// Runs the teardown on a helper thread and waits for it at most v_wait_ms. True when it
    /// has ended within the wait; false when it is left to its helper (or still queued),
    /// which runs it to its end. When no helper thread can be made and none runs, the
    /// teardown runs on the caller's thread, without a bound.
    /// cr_before_waiting (may be empty) runs on the caller's thread, once, when the teardown
    /// would wait for a helper (every helper busy at the cap, or no further thread can be
    /// made); the teardown is queued after it. It is given the end of the wait and should
    /// return by then.
    bool Run(std::function<void()> v_teardown, int64_t v_wait_ms,
             const std::function<void(Clock::time_point)>& cr_before_waiting = nullptr);

    /// The helper threads now running (the one that waits ready included), the teardowns
    /// running on them, and the teardowns waiting for one.
    size_t ThreadCount() const;
    size_t RunningCount() const;
    size_t QueuedCount() const;

    /// The stopper of the recording pipelines of the process (cap:
    /// Limits::H264_PIPELINE_STOP_THREADS_MAX). Never destroyed: a helper may still run
    /// while the process ends.
    static H264PipelineStopper& Shared();

private:
    struct State;
    struct Job;
    struct Admission;
    enum class Placement { Queued, Held, Caller };
    static void helperLoop(const std::shared_ptr<State>& cr_state);
    Admission admit(const std::shared_ptr<Job>& cr_job, bool v_hold_when_waiting);
    Placement startHelperFor(const std::shared_ptr<Job>& cr_job, bool v_hold_when_waiting);

    std::shared_ptr<State> mp_state; // co-owned by the helper threads
};

} // namespace DURedEzo_RazirOvEVud
