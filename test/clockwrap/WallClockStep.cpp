// WallClockStep.cpp
#include "clockwrap/WallClockStep.h"

#include <atomic>
#include <sys/time.h>

namespace {

// Whole seconds added to each successful reading; zero leaves the real time. Atomic because other
// threads may read the clock while a test changes it.
std::atomic<int64_t> sv_step_seconds{0};

} // namespace

extern "C" int __real_gettimeofday(struct timeval* p_tv, void* p_tz);
extern "C" int __wrap_gettimeofday(struct timeval* p_tv, void* p_tz);

extern "C" int __wrap_gettimeofday(struct timeval* p_tv, void* p_tz)
{
    const int v_result = __real_gettimeofday(p_tv, p_tz);
    if (v_result == 0 && p_tv != nullptr) {
        p_tv->tv_sec += static_cast<time_t>(sv_step_seconds.load());
    }
    return v_result;
}

namespace clockwrap {

WallClockStep::WallClockStep(int64_t v_step_seconds)
{
    sv_step_seconds.store(v_step_seconds);
}

WallClockStep::~WallClockStep()
{
    // Back to zero, not to an earlier step: objects alive together share one value.
    sv_step_seconds.store(0);
}

} // namespace clockwrap
