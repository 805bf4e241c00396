// CycleRig.cpp
#include "support/CycleRig.h"

#include <sys/time.h>

namespace rectest {

using namespace DURedEzo_RazirOvEVud;

// Converts between a time in milliseconds and the date text used in recording file names, one
// function for each direction, both through SystemTime.
std::string nameAt(int64_t v_epoch_ms, const char* cp_suffix)
{
    struct timeval v_time {};
    v_time.tv_sec = static_cast<time_t>(v_epoch_ms / 1000);
    // The rest below one second, as microseconds: 1234 ms gives 1 s and 234000 us.
    v_time.tv_usec = static_cast<suseconds_t>((v_epoch_ms % 1000) * 1000);
    const SystemTime v_at(v_time);
    char v_name[64];
    std::snprintf(v_name, sizeof(v_name), "%04u%02u%02u_%02u%02u%02u_%03u%s", v_at.GetYear(), v_at.GetMonth(),
                  v_at.GetDay(), v_at.GetHour(), v_at.GetMinute(), v_at.GetSecond(), v_at.GetMilliSecond(),
                  cp_suffix);
    return v_name;
}

int64_t prefixTime(const std::string& cr_prefix)
{
    auto v_field = [&cr_prefix](size_t v_at, size_t v_length) {
        return std::stoi(cr_prefix.substr(v_at, v_length));
    };
    // The offsets step over the underscores at 8 and 15: "20240102_030405_678_" reads as 2024, 1,
    // 2, 3, 4, 5 and 678. std::stoi throws on a field without digits.
    const SystemTime v_start(static_cast<uint16_t>(v_field(0, 4)), static_cast<uint8_t>(v_field(4, 2)),
                             static_cast<uint8_t>(v_field(6, 2)), static_cast<uint8_t>(v_field(9, 2)),
                             static_cast<uint8_t>(v_field(11, 2)), static_cast<uint8_t>(v_field(13, 2)),
                             static_cast<uint16_t>(v_field(16, 3)), 0);
    return v_start.ToEpochMilliSeconds();
}

} // namespace rectest
