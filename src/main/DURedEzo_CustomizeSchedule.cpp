// DURedEzo_CustomizeSchedule.cpp
// The weekly capture schedule: which half hours of the week take pictures.
#include "DURedEzo_Customize.h"

#include <cstdio>
#include <ctime>
#include <sys/time.h>

namespace DURedEzo_RazirOvEVud {

namespace {

constexpr int HALF_HOUR_SECONDS = 1800;

// The slot of the week (0 = Sunday 00:00 to 00:30) that holds the time by the local clock.
uint32_t slotOfTime(const SystemTime& cr_time)
{
    return static_cast<uint32_t>(cr_time.GetDayOfWeek()) * CaptureSchedule::SLOTS_PER_DAY +
           static_cast<uint32_t>(cr_time.GetHour()) * 2U + (cr_time.GetMinute() >= 30 ? 1U : 0U);
}

// The start of a slot counted from the Sunday of cr_time's week (slots past 335 lie in the
// next week), by the local clock. The calendar is asked for the date and time, so that a
// daylight-saving change inside the week moves no slot off its wall-clock time.
SystemTime slotStart(const SystemTime& cr_time, uint32_t v_slot)
{
    const struct tm& cr_now = cr_time.GetTm();
    struct tm v_tm {};
    v_tm.tm_year = cr_now.tm_year;
    v_tm.tm_mon = cr_now.tm_mon;
    v_tm.tm_mday = cr_now.tm_mday - cr_now.tm_wday + static_cast<int>(v_slot / CaptureSchedule::SLOTS_PER_DAY);
    v_tm.tm_hour = static_cast<int>((v_slot % CaptureSchedule::SLOTS_PER_DAY) / 2U);
    v_tm.tm_min = static_cast<int>((v_slot % 2U) * 30U);
    v_tm.tm_isdst = -1;
    struct tm v_retry = v_tm;
    time_t v_seconds = ::mktime(&v_tm);
    if (v_seconds <= static_cast<time_t>(cr_time.GetSeconds())) {
        // A wall-clock time that occurs twice (the hour repeated when daylight saving
        // ends): the start after cr_time is the one in standard time.
        v_retry.tm_isdst = 0;
        v_seconds = ::mktime(&v_retry);
    }
    struct timeval v_tv {};
    v_tv.tv_sec = v_seconds;
    return SystemTime(v_tv);
}

} // namespace

void CaptureScheduleItem::Swap(CaptureScheduleItem& r_other) noexcept
{
    std::swap(mv_offset, r_other.mv_offset);
    std::swap(mv_capture, r_other.mv_capture);
}

CaptureSchedule::CaptureSchedule(const FixedString& cr_schedule)
{
    char v_message[128];
    if (cr_schedule.GetLength() != SLOT_COUNT) {
        std::snprintf(v_message, sizeof(v_message), "The length of the Capture Schedule String must be %d.",
                      static_cast<int>(SLOT_COUNT));
        throw SettingException(v_message);
    }
    mv_table.reserve(SLOT_COUNT);
    const char* cp_text = cr_schedule.GetString();
    for (uint32_t v_i = 0; v_i < SLOT_COUNT; ++v_i) {
        const char v_char = cp_text[v_i];
        if (v_char != '0' && v_char != '1') {
            std::snprintf(v_message, sizeof(v_message),
                          "A character of the Capture Schedule String must be '0' or '1', but '%c' has been found.",
                          v_char);
            throw SettingException(v_message);
        }
        struct timeval v_offset {};
        v_offset.tv_sec = static_cast<time_t>(v_i) * HALF_HOUR_SECONDS;
        mv_table.emplace_back(SystemTime(v_offset), v_char == '1');
    }
}

std::shared_ptr<SystemTime> CaptureSchedule::GetNextCaptureTime(const SystemTime& cr_time) const
{
    DUREDEZO_ASSERT(mv_table.size() == SLOT_COUNT);
    const uint32_t v_current = slotOfTime(cr_time);
    DUREDEZO_ASSERT(v_current < SLOT_COUNT);
    if (mv_table[v_current].GetCapture()) {
        return std::make_shared<SystemTime>(cr_time);
    }
    for (uint32_t v_slot = v_current + 1; v_slot < SLOT_COUNT; ++v_slot) {
        if (mv_table[v_slot].GetCapture()) {
            return std::make_shared<SystemTime>(slotStart(cr_time, v_slot));
        }
    }
    for (uint32_t v_slot = 0; v_slot < v_current; ++v_slot) {
        if (mv_table[v_slot].GetCapture()) {
            return std::make_shared<SystemTime>(slotStart(cr_time, v_slot + SLOT_COUNT));
        }
    }
    return nullptr;
}

} // namespace DURedEzo_RazirOvEVud
