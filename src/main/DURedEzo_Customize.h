// DURedEzo_Customize.h
// The built-in values of this build (Customize) and the weekly capture schedule of 336
// half-hour slots that a device setting carries (CaptureSchedule). Both are immutable once
// built, so any thread reads them without a lock.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "DURedEzo_String.h"
#include "DURedEzo_Time.h"

namespace DURedEzo_RazirOvEVud {

// The key/value table of built-in values ("SoftVer", "CameraCategory", file limits, ...).
// One instance per process, built during static initialisation and never changed.
class Customize
{
public:
    // The value of the key (keys compared byte-wise, case-sensitive), or the empty text.
    // Thread: any.
    static FixedString GetCustomizeValue(const FixedString& cr_key);

    // The one instance (built on first use, at the latest before main).
    static const std::shared_ptr<const Customize>& GetInstance();

private:
    Customize();
    std::map<FixedString, FixedString> mv_map; // never changed after construction
};

// One half hour of the week: its start counted from Sunday 00:00 (a SystemTime used as a
// duration: i * 1800 s) and whether pictures are captured in it.
class CaptureScheduleItem
{
public:
    CaptureScheduleItem(const SystemTime& cr_offset, bool v_capture) : mv_offset(cr_offset), mv_capture(v_capture) {}
    CaptureScheduleItem(const CaptureScheduleItem&) = default;
    CaptureScheduleItem& operator=(const CaptureScheduleItem&) = default;
    void Swap(CaptureScheduleItem& r_other) noexcept;

    const SystemTime& GetOffset() const { return mv_offset; }
    bool GetCapture() const { return mv_capture; }
    bool operator<(const CaptureScheduleItem& cr_other) const
    {
        return SystemTime::Compare(mv_offset, cr_other.mv_offset) < 0;
    }

private:
    SystemTime mv_offset;
    bool mv_capture;
};

// The weekly schedule built from the device setting's "record_schedule" text: 336
// characters '0' or '1', one per half hour from Sunday 00:00 local time.
class CaptureSchedule
{
public:
    static constexpr uint32_t SLOT_COUNT = 336;      // half hours in a week
    static constexpr uint32_t SLOTS_PER_DAY = 48;

    // Throws SettingException on a text that is not 336 characters of '0' and '1'.
    explicit CaptureSchedule(const FixedString& cr_schedule);
    CaptureSchedule(const CaptureSchedule&) = default;
    CaptureSchedule& operator=(const CaptureSchedule&) = default;
    void Swap(CaptureSchedule& r_other) noexcept { mv_table.swap(r_other.mv_table); }

    // cr_time itself when it lies in an enabled half hour, else the start (by the local
    // clock) of the next enabled half hour; null when no half hour is enabled.
    // Thread: any. Keeps nothing; allocates the result.
    std::shared_ptr<SystemTime> GetNextCaptureTime(const SystemTime& cr_time) const;

    const std::vector<CaptureScheduleItem>& GetTable() const { return mv_table; }

private:
    std::vector<CaptureScheduleItem> mv_table; // SLOT_COUNT items, sorted by offset
};

} // namespace DURedEzo_RazirOvEVud
