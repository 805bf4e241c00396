// DURedEzo_IntervalLogThrottle.h
// IntervalLogThrottle: one log line an interval for an event that a peer can repeat
// thousands of times a second (a refused method, a malformed one). The first event of an
// interval gets its line at once; the others are only counted, and the next line says how
// many were not shown (UnshownEventsText). A flood then costs the log one line a minute,
// and whoever writes it never waits for a slow log reader once per event.
//
// Thread: one thread only, or under its owner's lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace DURedEzo_RazirOvEVud {

class IntervalLogThrottle
{
public:
    using Clock = std::chrono::steady_clock;

    explicit IntervalLogThrottle(Clock::duration v_interval) : mv_interval(v_interval) {}

    /// True when the event at v_now gets its line; r_unshown is then the number of events
    /// since the last line (else it is left as it is).
    bool Admit(Clock::time_point v_now, std::size_t& r_unshown)
    {
        if (mv_started && v_now < mv_next) {
            ++mv_unshown;
            return false;
        }
        r_unshown = mv_unshown;
        mv_unshown = 0;
        mv_next = v_now + mv_interval;
        mv_started = true;
        return true;
    }

private:
    const Clock::duration mv_interval;
    bool mv_started = false;
    Clock::time_point mv_next{};   // no line before this time, from the last line on
    std::size_t mv_unshown = 0;    // events since the last line
};

/// The tail of a throttled line: " (N more <what> since the last such line)" for the N
/// events not shown since the last line (cp_what names them: "methods refused"); empty
/// for none.
inline std::string UnshownEventsText(std::size_t v_unshown, const char* cp_what)
{
    if (v_unshown == 0) {
        return std::string();
    }
    return " (" + std::to_string(v_unshown) + " more " + cp_what + " since the last such line)";
}

} // namespace DURedEzo_RazirOvEVud
