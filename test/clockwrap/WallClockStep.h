// WallClockStep.h
// Moves the wall clock that the program reads (gettimeofday) by a step, without touching
// the system's clock or the monotonic one. Only for the test executable linked with
// -Wl,--wrap=gettimeofday (test/CMakeLists.txt).
#pragma once

#include <cstdint>

namespace clockwrap {

// While alive, every gettimeofday of the program's own code answers the real time plus
// v_step_seconds (negative: a step back).
class WallClockStep
{
public:
    explicit WallClockStep(int64_t v_step_seconds);
    ~WallClockStep();
    WallClockStep(const WallClockStep&) = delete;
    WallClockStep& operator=(const WallClockStep&) = delete;
};

} // namespace clockwrap
