// ScopedTimeZone.h
// Sets TZ for the duration of a test and restores it afterwards.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace testsupport {

class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char* cp_zone)
    {
        const char* cp_old = std::getenv("TZ");
        // An unset TZ and an empty one are different states, so this flag, not the text of mv_old,
        // tells the destructor whether to set the variable or remove it.
        mv_had = cp_old != nullptr;
        if (mv_had) {
            // Copied before setenv below, which may invalidate the pointer from getenv.
            mv_old = cp_old;
        }
        ::setenv("TZ", cp_zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        if (mv_had) {
            ::setenv("TZ", mv_old.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    bool mv_had = false;
    std::string mv_old;
};

} // namespace testsupport
