// DURedEzo_SharedLogThrottle.h
// SharedLogThrottle: the level of a log line that a peer can cause thousands of times a
// second on any of several threads (a malformed message, a reply to a report this client
// does not know). One such line an interval is written at its own level, with the count
// of those not shown since (UnshownEventsText); the others go to the trace level, so that
// a flood neither fills the log nor holds its writers behind a slow log reader.
//
// Thread: any. The caller writes the line itself, never under this class's mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "DURedEzo_IntervalLogThrottle.h"
#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

class SharedLogThrottle
{
public:
    /// cp_what names the events in the count of those not shown ("malformed messages");
    /// a text that lives as long as this object.
    SharedLogThrottle(IntervalLogThrottle::Clock::duration v_interval, const char* cp_what)
        : mv_throttle(v_interval), mp_what(cp_what)
    {
    }
    SharedLogThrottle(const SharedLogThrottle&) = delete;
    SharedLogThrottle& operator=(const SharedLogThrottle&) = delete;

    /// The level at which the line of the event happening now is written: v_level once an
    /// interval, with r_more set to the tail that counts the events not shown since; the
    /// trace level otherwise, with r_more left empty.
    int32_t LevelFor(int32_t v_level, std::string& r_more)
    {
        size_t v_unshown = 0;
        bool v_shown = false;
        {
            std::lock_guard<std::mutex> v_lock(mv_mutex);
            v_shown = mv_throttle.Admit(IntervalLogThrottle::Clock::now(), v_unshown);
        }
        if (!v_shown) {
            return LOG_LV_TRACE;
        }
        r_more = UnshownEventsText(v_unshown, mp_what);
        return v_level;
    }

private:
    std::mutex mv_mutex;              // guards mv_throttle
    IntervalLogThrottle mv_throttle;
    const char* const mp_what;
};

} // namespace DURedEzo_RazirOvEVud
