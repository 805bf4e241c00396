// DURedEzo_DriverHolder.h
// One driver pointer of the event thread (MainEventThread) behind its owner's holder
// mutex. All holders of one owner share that one mutex, and it guards the pointers only:
// nothing else is locked and nothing is called while it is held, so it is a leaf of every
// lock order. A driver that Set replaces is released after the unlock (its destructor may
// stop a thread).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "DURedEzo_Exception.h"

namespace DURedEzo_RazirOvEVud {

namespace holder_detail {
// What a holder hands out: a co-owner of a shared driver, a borrow of a unique one.
template <class T>
std::shared_ptr<T> Handout(const std::shared_ptr<T>& cr_held)
{
    return cr_held;
}
template <class T>
T* Handout(const std::unique_ptr<T>& cr_held)
{
    return cr_held.get();
}
} // namespace holder_detail

// Ptr: std::shared_ptr<T> (Get hands out a co-owner) or std::unique_ptr<T> (Get hands out
// a borrow, valid until the next Set). Thread: every member may be called from any thread.
template <class Ptr>
class DriverHolder
{
public:
    using Handle = decltype(holder_detail::Handout(std::declval<const Ptr&>()));

    explicit DriverHolder(std::mutex& r_mutex) : mr_mutex(r_mutex) {}
    DriverHolder(const DriverHolder&) = delete;
    DriverHolder& operator=(const DriverHolder&) = delete;

    /// The held driver; empty when there is none.
    Handle Get() const
    {
        std::lock_guard<std::mutex> v_lock(mr_mutex);
        return holder_detail::Handout(mp_held);
    }

    bool Exists() const
    {
        std::lock_guard<std::mutex> v_lock(mr_mutex);
        return mp_held != nullptr;
    }

    /// The held driver; throws AssertFailedException with the caller's expression text,
    /// file and line when there is none.
    Handle Require(const char* cp_file, uint32_t v_line, const char* cp_expression) const
    {
        Handle v_handle = Get();
        if (v_handle == nullptr) {
            throw AssertFailedException(cp_file, v_line, cp_expression);
        }
        return v_handle;
    }

    /// Holds p_driver instead (null empties the holder).
    void Set(Ptr p_driver)
    {
        {
            std::lock_guard<std::mutex> v_lock(mr_mutex);
            mp_held.swap(p_driver);
        }
        // p_driver, now the replaced driver, is released here, outside the mutex.
    }

private:
    std::mutex& mr_mutex; // the owner's holder mutex (borrowed: the owner outlives its holders)
    Ptr mp_held;          // guarded by mr_mutex
};

} // namespace DURedEzo_RazirOvEVud
