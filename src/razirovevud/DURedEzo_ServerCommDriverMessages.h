// DURedEzo_ServerCommDriverMessages.h
// The work of the control channel's resident message threads and of its refusal thread:
// the direct methods admitted and not yet finished, and the NG answers of the methods
// that found no room. Shared (std::shared_ptr) between the driver and those threads, which
// hold the driver for one step at a time (BorrowGate), never while they wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "DURedEzo_MethodHead.h"
#include "DURedEzo_ServerCommDriver.h"
#include "DURedEzo_ServerMethodDriverRequest.h"

namespace DURedEzo_RazirOvEVud {

// One method answered NG at once: "processingError" for want of room (naming the method in
// progress), or with a code and message of its own.
struct VantrelServerCommDriver::RefusedMethod {
    FixedString mv_method;
    FixedString mv_job_id;
    FixedString mv_cause_method;
    FixedString mv_in_progress;  // the method named in the answer (empty: not known yet)
    FixedString mv_code;         // set: the answer's code and message instead
    FixedString mv_message;

    // The bytes of the texts that its answer echoes: what it holds, and what its answer's
    // body holds again (the job id may be a megabyte).
    size_t EchoedBytes() const
    {
        return static_cast<size_t>(mv_method.GetLength()) + mv_job_id.GetLength() + mv_cause_method.GetLength() +
               mv_in_progress.GetLength() + mv_message.GetLength();
    }
};

// A direct method read by a message thread and not yet handed to its handler.
struct VantrelServerCommDriver::ParsedMethod {
    ParsedMethod(const uint8_t* cp_body, uint32_t v_length, IMethodRequestHandler* p_handler)
        : mv_request(cp_body, v_length), mp_handler(p_handler)
    {
    }
    ServerMethodRequest mv_request;
    IMethodRequestHandler* mp_handler;  // borrowed: the seams outlive the driver
};

// A large method waiting for the large-method thread.
struct VantrelServerCommDriver::LargeMethod {
    std::vector<uint8_t> mv_message;
    size_t mv_tree_bytes = 0;                         // its tree, as counted before anything was built
    std::chrono::steady_clock::time_point mv_deadline;  // refused NG past it
    MethodHead mv_head;                               // what its refusal echoes
};

struct VantrelServerCommDriver::MessageLanes {
    // A method taken by a message thread; its name is known once the thread has read it.
    struct Running {
        std::thread::id mv_thread;
        FixedString mv_method;
    };

    std::mutex mv_mutex;                            // guards every member below; taken alone
    std::condition_variable mv_cv;                  // the message threads': a method, or the close
    // The refusal thread's: a refused method, or the close. Its own, so that a refusal
    // (thousands in a burst) wakes one thread, not every idle message thread with it.
    std::condition_variable mv_refusal_cv;
    std::deque<std::vector<uint8_t>> mv_methods;    // admitted, not yet taken by a thread
    std::vector<Running> mv_running;                // taken by a thread, oldest first
    size_t mv_held = 0;                             // admitted and not finished (queued and running)
    size_t mv_bytes = 0;                            // their bytes
    size_t mv_threads = 0;                          // message threads started and not ended
    std::deque<RefusedMethod> mv_refused;           // answers for the refusal thread, oldest first
    // Their echoed bytes, with those of the answers the refusal thread has taken and not
    // yet written or queued; and the most they came to.
    size_t mv_refused_bytes = 0;
    size_t mv_refused_bytes_peak = 0;
    bool mv_refusal_thread = false;                 // the refusal thread is started and not ended
    bool mv_read_waits = false;                     // reading waits for the refusal thread
    bool mv_closed = false;                         // stopped driver: nothing is taken, threads end
    // Large methods (LARGE_METHOD_TREE_BYTES), carried out one at a time by the
    // large-method thread: those waiting for it, their bytes with those of the one it
    // carries out, and that one's tree (0 when none), within LARGE_METHOD_TREE_BUDGET_BYTES.
    std::deque<LargeMethod> mv_large_waiting;       // oldest first
    size_t mv_large_bytes = 0;
    size_t mv_large_tree_bytes = 0;
    bool mv_large_thread = false;                   // the large-method thread is started and not ended
    std::condition_variable mv_large_cv;            // the large-method thread's: a method, or the close
    size_t mv_large_expired = 0;                    // refused for their wait, not yet said in the log
    std::chrono::milliseconds mv_large_wait{Limits::LARGE_METHOD_WAIT};  // set before any thread runs

    // The stop: drops what no thread has taken yet and wakes every thread to end.
    void Close();
    void Open();
    bool IsClosed();
    // The calls below: the caller holds mv_mutex.
    // Refuses ("processingError") the large methods whose wait has run out by v_now; they
    // are counted in mv_large_expired. Returns true when reading must wait for the answers.
    bool ExpireLargeLocked(std::chrono::steady_clock::time_point v_now);
    // When the oldest large method's wait runs out (time_point::max() when none waits).
    std::chrono::steady_clock::time_point NextLargeDeadlineLocked() const;
    // Queues one refused method's answer; true when reading must wait for the answers now
    // (MAX_REFUSED_ANSWERS_WAITING of them, or MAX_REFUSED_ANSWER_BYTES_WAITING echoed).
    bool AddRefusedLocked(RefusedMethod&& r_refused);
    // Moves the answers of one hand-over to the I/O thread into r_taken (oldest first, at
    // most REFUSAL_ANSWERS_PER_WRITE of them echoing at most REFUSAL_ANSWER_BYTES_PER_WRITE
    // bytes, and one at least); returns their echoed bytes, which stay counted until
    // ReleaseRefusedLocked.
    size_t TakeRefusedLocked(std::vector<RefusedMethod>& r_taken);
    // The answers of v_bytes have been written or queued.
    void ReleaseRefusedLocked(size_t v_bytes);
    // Drops the answers no thread has taken.
    void DropRefusedLocked();
    // True, once, when reading waits and the answers are down to half of both bounds.
    bool ResumeReadLocked();
};

} // namespace DURedEzo_RazirOvEVud
