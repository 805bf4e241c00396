// DURedEzo_Semaphore.h
// BinSemaphore: a one-slot signal. Setting it twice before a wait counts once.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "DURedEzo_Exception.h"

namespace DURedEzo_RazirOvEVud {

class BinSemaphore
{
public:
    class SemaphoreInitException : public Exception<64>
    {
    public:
        explicit SemaphoreInitException(int32_t v_err) : mv_err(v_err)
        {
            FormatMessage("creating a semaphore failed. (erro code:%d)", v_err);
        }
        int32_t GetErrorNumber() const noexcept { return mv_err; }

    private:
        int32_t mv_err;
    };

    BinSemaphore();
    ~BinSemaphore();
    BinSemaphore(const BinSemaphore&) = delete;
    BinSemaphore& operator=(const BinSemaphore&) = delete;

    // Blocks until the flag is set, then clears it.
    void WaitSignal();
    // Like WaitSignal, but gives up after v_timeout_ms milliseconds (monotonic clock).
    // Returns true when the signal was taken.
    bool WaitSignalFor(int64_t v_timeout_ms);
    // Returns the flag and clears it, without waiting.
    bool TryWaitSignal();
    // Sets the flag and wakes one waiter.
    void SetSignalOn();

private:
    pthread_cond_t mv_cond;   // uses the monotonic clock for timed waits
    pthread_mutex_t mv_mutex; // guards mv_signal
    bool mv_signal = false;
    bool mv_destroyed = false;
};

} // namespace DURedEzo_RazirOvEVud
