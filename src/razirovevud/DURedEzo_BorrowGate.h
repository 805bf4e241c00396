// DURedEzo_BorrowGate.h
// BorrowGate<T>: an object lent to helper threads one step at a time. Between steps a helper
// holds the gate, not the object, so that it never keeps a stopped object alive; during a
// step it holds the object, so that the object is never freed under a step. When the
// object's owners let go while a step runs, the object ends as that step returns, on the
// helper's thread: the object's end must not depend on the thread it runs on. Shared
// (std::shared_ptr) between the object and its helpers.
#pragma once

#include <memory>
#include <mutex>

namespace DURedEzo_RazirOvEVud {

template <class T>
class BorrowGate
{
public:
    BorrowGate() = default;
    BorrowGate(const BorrowGate&) = delete;
    BorrowGate& operator=(const BorrowGate&) = delete;

    /// Lends the object from now on (its owners' shared pointer). Thread: any.
    void Lend(const std::weak_ptr<T>& cr_object)
    {
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        mp_object = cr_object;
    }

    /// Runs v_step(object) unless the lending has ended or the object's owners have let go;
    /// true when it ran. The object is held while the step runs and let go as Run returns.
    /// A step must be bounded (no wait for a method's work): it keeps the object alive.
    /// Thread: any helper.
    template <typename STEP>
    bool Run(STEP&& v_step)
    {
        std::shared_ptr<T> p_object;
        {
            std::lock_guard<std::mutex> v_lock(mv_mutex);
            p_object = mp_object.lock();
        }
        if (!p_object) {
            return false;
        }
        v_step(*p_object);
        return true;  // p_object, perhaps the last owner, goes here
    }

    /// Ends the lending: no step begins from now on. None is under way when the object's
    /// destructor calls it (a step keeps the object alive). Thread: any.
    void End()
    {
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        mp_object.reset();
    }

private:
    std::mutex mv_mutex;         // guards mp_object; taken alone
    std::weak_ptr<T> mp_object;  // observer: empty until lent and once the lending has ended
};

} // namespace DURedEzo_RazirOvEVud
