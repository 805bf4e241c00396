// DURedEzo_DataFileName.cpp
#include "DURedEzo_DataFileName.h"

#include <cstdio>

namespace DURedEzo_RazirOvEVud {

namespace {

// Builds data file names from a capture time, reads that time back out of a name, and orders paths
// by either. IsDataFileName is the gate for parsing: it checks length, digits and underscores, so
// ParseDataFileNameTime can read fixed offsets without further checks. LessByName compares the raw
// last layers, while LessByCaptureTime parses both layers on each call and compares the times.
bool isDigit(char v_char)
{
    return v_char >= '0' && v_char <= '9';
}

// Reads v_count decimal digits from cp_text.
unsigned readDigits(const char* cp_text, uint32_t v_count)
{
    // Nothing is checked here: a character other than a digit would give a wrong value, so the
    // caller must have matched the pattern first. "045" gives 0, 4, then 45.
    unsigned v_value = 0;
    for (uint32_t v_i = 0; v_i < v_count; ++v_i) {
        v_value = v_value * 10U + static_cast<unsigned>(cp_text[v_i] - '0');
    }
    return v_value;
}

} // namespace

FixedString MakeDataFileName(const SystemTime& cr_time, const char* cp_suffix)
{
    char v_name[64];
    std::snprintf(v_name, sizeof(v_name), "%04u%02u%02u_%02u%02u%02u_%03u%s", static_cast<unsigned>(cr_time.GetYear()),
                  static_cast<unsigned>(cr_time.GetMonth()), static_cast<unsigned>(cr_time.GetDay()),
                  static_cast<unsigned>(cr_time.GetHour()), static_cast<unsigned>(cr_time.GetMinute()),
                  static_cast<unsigned>(cr_time.GetSecond()), static_cast<unsigned>(cr_time.GetMilliSecond()),
                  cp_suffix == nullptr ? "" : cp_suffix);
    if (v_name[0] == '\0') {
        return FixedString();
    }
    return FixedString(v_name);
}

bool IsDataFileName(const IFixedString& cr_name)
{
    static const char sv_pattern[] = "DDDDDDDD_DDDDDD_DDD";
    // This test comes first because the loop below reads 19 characters without looking for the end
    // of the text.
    if (cr_name.GetLength() < DATA_FILE_NAME_TIME_CHARS) {
        return false;
    }
    const char* cp_name = cr_name.GetString();
    for (uint32_t v_i = 0; v_i < DATA_FILE_NAME_TIME_CHARS; ++v_i) {
        const bool v_ok = sv_pattern[v_i] == 'D' ? isDigit(cp_name[v_i]) : cp_name[v_i] == '_';
        if (!v_ok) {
            return false;
        }
    }
    return true;
}

SystemTime ParseDataFileNameTime(const IFixedString& cr_name)
{
    if (!IsDataFileName(cr_name)) {
        return SystemTime(false); // the epoch
    }
    const char* cp_name = cr_name.GetString();
    // In "20240131_235959_123" the year starts at offset 0, month at 4, day at 6, hour at 9,
    // minute at 11, second at 13 and milliseconds at 16; offsets 8 and 15 hold the underscores.
    return SystemTime(static_cast<uint16_t>(readDigits(cp_name, 4)), static_cast<uint8_t>(readDigits(cp_name + 4, 2)),
                      static_cast<uint8_t>(readDigits(cp_name + 6, 2)), static_cast<uint8_t>(readDigits(cp_name + 9, 2)),
                      static_cast<uint8_t>(readDigits(cp_name + 11, 2)),
                      static_cast<uint8_t>(readDigits(cp_name + 13, 2)),
                      static_cast<uint16_t>(readDigits(cp_name + 16, 3)), 0);
}

bool LessByName(const std::shared_ptr<Path>& cp_obj1, const std::shared_ptr<Path>& cp_obj2)
{
    DUREDEZO_ASSERT(cp_obj1.get() != nullptr);
    DUREDEZO_ASSERT(cp_obj2.get() != nullptr);
    return cp_obj1->GetLowestLayer().Compare(cp_obj2->GetLowestLayer()) < 0;
}

bool LessByCaptureTime(const std::shared_ptr<Path>& cp_obj1, const std::shared_ptr<Path>& cp_obj2)
{
    DUREDEZO_ASSERT(cp_obj1.get() != nullptr);
    DUREDEZO_ASSERT(cp_obj2.get() != nullptr);
    const SystemTime v_time1 = ParseDataFileNameTime(cp_obj1->GetLowestLayer());
    const SystemTime v_time2 = ParseDataFileNameTime(cp_obj2->GetLowestLayer());
    // The comparison is strict, as std::sort requires: equal times, such as two names that both
    // fall back to the epoch, are not less either way round.
    return SystemTime::Compare(v_time1, v_time2) < 0;
}

} // namespace DURedEzo_RazirOvEVud
