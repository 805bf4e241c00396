// DURedEzo_Thread.h
// ResidentThreadBase<REQ_QUE_ELM>: a long-lived worker with one detached thread (4 MiB
// stack and an alternate signal stack of its own), a request queue, a stop flag and two binary semaphores: one announces work, the
// other is the token of the running thread (set exactly while no thread of this worker runs).
//
// The token is handed to the new thread when it is created, so the run semaphore stays
// clear from StartThread until the thread has ended: a stop or destroy right after a start
// waits for that thread, and a running check never sees a thread that is about to run as
// absent.
//
// A stop with a bound (StopThreadWithin) leaves a thread that has not ended in time to end
// by itself: the caller hands it a co-owner of the worker object, which the thread holds
// until its very last step. The worker then outlives every other reference to it, so an
// abandoned thread never touches a freed object; what the worker reaches through its own
// members must be co-owned by it (or observed through a weak pointer) for the same reason.
#pragma once

#include <cstdint>
#include <exception>
#include <list>
#include <memory>
#include <pthread.h>

#include "DURedEzo_FaultReport.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_Mutex.h"
#include "DURedEzo_Semaphore.h"
#include "DURedEzo_Limits.h"
#include "DURedEzo_SignalStack.h"

namespace DURedEzo_RazirOvEVud {

constexpr size_t RESIDENT_THREAD_STACK_SIZE = Limits::RESIDENT_THREAD_STACK_BYTES;

// The POSIX thread attribute object of one start.
class ResidentThreadAttr
{
public:
    ResidentThreadAttr();
    ~ResidentThreadAttr();
    ResidentThreadAttr(const ResidentThreadAttr&) = delete;
    ResidentThreadAttr& operator=(const ResidentThreadAttr&) = delete;

    pthread_attr_t mv_attr;
    bool mv_init_failed = false;
};

// Prepares detached, 4 MiB attributes and logs the stack size; creates the thread. Returns
// false (after a level-2 line) when the thread cannot be created.
bool ResidentThreadCreate(ResidentThreadAttr& r_attr, pthread_t& r_thread_id, void* (*p_entry)(void*), void* p_arg);

// The worker whose thread procedure runs on the calling thread; null on other threads.
const void*& CurrentResidentWorker();

template <typename REQ_QUE_ELM>
class ResidentThreadBase
{
public:
    using ThreadAttr = ResidentThreadAttr;

    ResidentThreadBase() { mv_run_semaphore.SetSignalOn(); }
    virtual ~ResidentThreadBase()
    {
        try {
            StopThreadBase();
        } catch (...) {
            std::terminate();
        }
        mp_thread_attr.reset();
        mv_request_queue.clear();
    }
    ResidentThreadBase(const ResidentThreadBase&) = delete;
    ResidentThreadBase& operator=(const ResidentThreadBase&) = delete;

    // Starts the worker's thread. Waits until a previous thread of this worker has ended.
    // Returns false when the thread could not be created (the worker then has no thread).
    bool StartThread(bool v_reset_stop)
    {
        if (v_reset_stop) {
            MutexLocker v_lock(mv_queue_mutex);
            mv_stop_request = false;
        }
        std::shared_ptr<ThreadAttr> p_attr = std::make_shared<ThreadAttr>();
        if (p_attr->mv_init_failed) {
            throw std::bad_alloc();
        }
        mp_thread_attr = p_attr;
        mv_run_semaphore.WaitSignal();
        {
            MutexLocker v_lock(mv_queue_mutex);
            mv_thread_ended = false;
        }
        if (!ResidentThreadCreate(*p_attr, mv_thread_id, &ResidentThreadBase::realThreadProc, this)) {
            MutexLocker v_lock(mv_queue_mutex);
            mv_thread_ended = true;
            mv_run_semaphore.SetSignalOn();
            return false;
        }
        return true;
    }

    // Posts a request and wakes the thread.
    void EnqueueRequest(const REQ_QUE_ELM& cr_request)
    {
        MutexLocker v_lock(mv_queue_mutex);
        PushRequest(mv_request_queue, cr_request);
        mv_queue_semaphore.SetSignalOn();
    }

    // Stop request and end wait: returns when no thread of this worker runs.
    void StopThreadBase()
    {
        RequestStop();
        WaitThreadEnd();
    }

    void RequestStop()
    {
        MutexLocker v_lock(mv_queue_mutex);
        mv_stop_request = true;
        mv_queue_semaphore.SetSignalOn();
    }

    void WaitThreadEnd()
    {
        mv_run_semaphore.WaitSignal();
        mv_run_semaphore.SetSignalOn();
    }

    // Like WaitThreadEnd with a bound; true when no thread runs.
    bool WaitThreadEndFor(int64_t v_timeout_ms)
    {
        if (!mv_run_semaphore.WaitSignalFor(v_timeout_ms)) {
            return false;
        }
        mv_run_semaphore.SetSignalOn();
        return true;
    }

    /// Requests the stop and waits at most v_limit_ms for the thread's end. True when no
    /// thread runs any more. Otherwise the thread is left to end by itself: it is handed
    /// p_keep_alive (a co-owner of the object that derives from this base) and lets it go
    /// as its very last step, after which it touches nothing of the worker. A call on the
    /// worker's own thread only requests the stop and hands over p_keep_alive (it cannot
    /// wait for itself). Without p_keep_alive nothing could keep the worker alive, so the
    /// wait then goes on without a bound. Thread: any but a thread the worker waits for.
    bool StopThreadWithin(int64_t v_limit_ms, std::shared_ptr<void> p_keep_alive)
    {
        RequestStop();
        const bool v_own_thread = CurrentResidentWorker() == this;
        if (!v_own_thread && WaitThreadEndFor(v_limit_ms)) {
            return true;
        }
        if (!p_keep_alive) {
            if (!v_own_thread) {
                WaitThreadEnd();
            }
            return !v_own_thread;
        }
        {
            MutexLocker v_lock(mv_queue_mutex);
            if (!mv_thread_ended) {
                mp_keep_alive = std::move(p_keep_alive);
                return false;
            }
        }
        // The thread passed its last step meanwhile; its token comes back at once.
        WaitThreadEnd();
        return true;
    }

    /// Takes back what StopThreadWithin handed to a thread that still runs (empty when
    /// nothing was handed over). Thread: any.
    std::shared_ptr<void> TakeKeepAlive()
    {
        MutexLocker v_lock(mv_queue_mutex);
        return std::move(mp_keep_alive);
    }

    // True while a thread of this worker runs (or is about to).
    bool IsThreadRunning()
    {
        if (mv_run_semaphore.TryWaitSignal()) {
            mv_run_semaphore.SetSignalOn();
            return false;
        }
        return true;
    }

    bool IsStopRequested()
    {
        MutexLocker v_lock(mv_queue_mutex);
        return mv_stop_request;
    }

protected:
    // Waits for a request; false means stop (a stop wins over queued requests).
    virtual bool DequeueRequest(REQ_QUE_ELM& r_request)
    {
        for (;;) {
            mv_queue_semaphore.WaitSignal();
            MutexLocker v_lock(mv_queue_mutex);
            if (mv_stop_request) {
                return false;
            }
            if (!mv_request_queue.empty()) {
                r_request = mv_request_queue.front();
                mv_request_queue.pop_front();
                if (!mv_request_queue.empty()) {
                    mv_queue_semaphore.SetSignalOn();
                }
                return true;
            }
        }
    }
    // Adds a request to the queue; called with the queue mutex held (checked).
    virtual void PushRequest(std::list<REQ_QUE_ELM>& r_queue, const REQ_QUE_ELM& cr_request)
    {
        DUREDEZO_ASSERT(mv_queue_mutex.IsHeldByCurrentThread());
        r_queue.push_back(cr_request);
    }
    // Receives the requests left when the thread procedure has returned.
    virtual void onClearLeavingRequests(std::list<REQ_QUE_ELM>& /*r_queue*/) {}
    virtual void threadProc() = 0;

    std::list<REQ_QUE_ELM> mv_request_queue; // guarded by mv_queue_mutex
    Mutex mv_queue_mutex{LockRank::Leaf, "a worker's queue mutex"}; // guards the queue and the stop flag
    bool mv_stop_request = false;            // guarded by mv_queue_mutex
    BinSemaphore mv_queue_semaphore;         // set when requests or a stop may be waiting
    pthread_t mv_thread_id = 0;
    BinSemaphore mv_run_semaphore;           // set exactly while no thread of this worker runs
    std::shared_ptr<ThreadAttr> mp_thread_attr;
    bool mv_thread_ended = true;             // guarded by mv_queue_mutex: the thread passed its last step
    std::shared_ptr<void> mp_keep_alive;     // guarded by mv_queue_mutex: held for an abandoned thread

private:
    static void* realThreadProc(void* p_arg)
    {
        // The thread was handed the token (the run semaphore is clear) at its creation.
        ResidentThreadBase* p_self = static_cast<ResidentThreadBase*>(p_arg);
        CurrentResidentWorker() = p_self;
        // A stack overflow in threadProc still reaches the fatal-signal handler.
        ThreadSignalStack v_signal_stack;
        try {
            p_self->threadProc();
        } catch (const std::exception& cr_e) {
            DUREDEZO_LOG(LOG_LV_ERROR,
                "[ResidentThreadBase<REQ_QUE_ELM>::realThreadProc()] The Thread Procedure threw an error. (%s)",
                cr_e.what());
        } catch (...) {
            DUREDEZO_REPORT_UNKNOWN_EXCEPTION("ResidentThreadBase::realThreadProc",
                {"[ResidentThreadBase<REQ_QUE_ELM>::realThreadProc()] The Thread Procedure threw an unknown error.",
                 false});
        }
        // A co-owner handed over by a stop that did not wait for this thread: released
        // only after the last touch of the worker below.
        std::shared_ptr<void> v_keep_alive;
        try {
            MutexLocker v_lock(p_self->mv_queue_mutex);
            p_self->mv_thread_ended = true;
            v_keep_alive = std::move(p_self->mp_keep_alive);
            if (!p_self->mv_request_queue.empty()) {
                p_self->onClearLeavingRequests(p_self->mv_request_queue);
                p_self->mv_request_queue.clear();
            }
        } catch (const std::exception& cr_e) {
            DUREDEZO_LOG(LOG_LV_ERROR,
                "[ResidentThreadBase<REQ_QUE_ELM>::realThreadProc()] The Thread Procedure threw an error. (%s)",
                cr_e.what());
        }
        // Last touch of the worker: after this the owner may destroy it (and so may the
        // release of v_keep_alive, on this thread, which is then no longer its thread).
        CurrentResidentWorker() = nullptr;
        p_self->mv_run_semaphore.SetSignalOn();
        return nullptr;
    }
};

} // namespace DURedEzo_RazirOvEVud
