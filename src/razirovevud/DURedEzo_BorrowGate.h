// DURedEzo_BorrowGate.h
// BorrowGate<T>: an object lent to helper threads one step at a time, without their owning
// it. The object's owner alone ends it: its destructor first ends the lending (End), which
// waits until the steps under way have returned and lets no step begin after that. So a
// helper never holds the last reference (its release would end the object on the helper's
// thread, after the owner's stop had let it go on). Shared (std::shared_ptr) between the
// object and its helpers, which keep the gate, not the object.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace DURedEzo_RazirOvEVud {

template <class T>
class BorrowGate
{
public:
    explicit BorrowGate(T* p_object) : mp_object(p_object) {}
    BorrowGate(const BorrowGate&) = delete;
    BorrowGate& operator=(const BorrowGate&) = delete;

    /// Runs v_step(object) unless the lending has ended; true when it ran. A step must be
    /// bounded (no wait for a method's work): End waits for it. Thread: any helper.
    template <typename STEP>
    bool Run(STEP&& v_step)
    {
        {
            std::lock_guard<std::mutex> v_lock(mv_mutex);
            if (mp_object == nullptr) {
                return false;
            }
            ++mv_steps;
        }
        struct StepEnd {
            BorrowGate& r_gate;
            const void* cp_previous;
            ~StepEnd()
            {
                tp_lending_gate = cp_previous;
                std::lock_guard<std::mutex> v_lock(r_gate.mv_mutex);
                --r_gate.mv_steps;
                r_gate.mv_cv.notify_all();
            }
        } v_end{*this, tp_lending_gate};
        tp_lending_gate = this;
        v_step(*mp_object);
        return true;
    }

    /// Ends the lending: no step begins from now on; waits until the steps under way have
    /// returned or v_wait has passed (a step on the calling thread itself is not waited
    /// for). Returns the steps still under way (0: none). Thread: the object's destructor.
    size_t End(std::chrono::milliseconds v_wait)
    {
        const size_t v_own = tp_lending_gate == this ? 1 : 0;
        std::unique_lock<std::mutex> v_lock(mv_mutex);
        mp_object = nullptr;
        mv_cv.wait_for(v_lock, v_wait, [this, v_own] { return mv_steps <= v_own; });
        return mv_steps - v_own;
    }

private:
    // The gate whose step runs on this thread (null when none).
    static thread_local const void* tp_lending_gate;

    std::mutex mv_mutex;            // guards the two below; taken alone
    std::condition_variable mv_cv;  // woken when a step returns
    T* mp_object;                   // null once the lending has ended
    size_t mv_steps = 0;            // steps under way
};

template <class T>
thread_local const void* BorrowGate<T>::tp_lending_gate = nullptr;

} // namespace DURedEzo_RazirOvEVud
