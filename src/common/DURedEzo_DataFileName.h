// DURedEzo_DataFileName.h
// Names of recorded data files and the two orders used on lists of them. Every recorded
// file (movie segment, snapshot, event shot) and its side file is named after its local
// capture time, "YYYYMMDD_hhmmss_mmm" followed by a suffix (".ts", ".dts", ".jpg", ".dat").
// The fields are fixed-width and most significant first, so the byte order of two names is
// their time order; the date, half-hour and half-minute directories of the storage tree
// ("YYYYMMDD", "hh_0"/"hh_1", "mm_0"/"mm_1") share this property.
//
// The name is local time without an offset. In the hour that repeats when daylight saving
// ends, two capture times an hour apart get the same name; reading such a name back gives
// the one time that mktime chooses for it (the same every time), so both files sort and
// are sent with that time.
//
// Thread: any; nothing here keeps state.
#pragma once

#include <cstdint>
#include <memory>

#include "DURedEzo_FilePath.h"
#include "DURedEzo_String.h"
#include "DURedEzo_Time.h"

namespace DURedEzo_RazirOvEVud {

// Characters of the time part of a data file name ("YYYYMMDD_hhmmss_mmm").
constexpr uint32_t DATA_FILE_NAME_TIME_CHARS = 19;

/// The data file name of cr_time with cp_suffix appended (a null suffix counts as empty):
/// "%04u%02u%02u_%02u%02u%02u_%03u%s", at most 63 characters.
FixedString MakeDataFileName(const SystemTime& cr_time, const char* cp_suffix);

/// True when the name begins with the full time pattern: 8 digits, "_", 6 digits, "_",
/// 3 digits (the fields are not range-checked; mktime normalises them).
bool IsDataFileName(const IFixedString& cr_name);

/// The capture time at the start of a data file name (the last path layer, extension
/// included), read as local time; daylight saving is decided by the C library for that
/// date. A name that does not begin with the full pattern gives the epoch (a fixed,
/// earliest time), so such files sort first.
SystemTime ParseDataFileNameTime(const IFixedString& cr_name);

/// The last layer of a sorts before that of b, byte-wise (a proper prefix first).
/// Throws AssertFailedException for an empty pointer.
bool LessByName(const std::shared_ptr<Path>& cp_obj1, const std::shared_ptr<Path>& cp_obj2);
/// The capture time read from the last layer of a is earlier than that of b.
/// Throws AssertFailedException for an empty pointer.
bool LessByCaptureTime(const std::shared_ptr<Path>& cp_obj1, const std::shared_ptr<Path>& cp_obj2);

// The same orders for lists of FilePath or DirPath (std::sort needs the element type).
template <typename PATH>
bool LessByNameT(const std::shared_ptr<PATH>& cp_obj1, const std::shared_ptr<PATH>& cp_obj2)
{
    return LessByName(cp_obj1, cp_obj2);
}
template <typename PATH>
bool LessByCaptureTimeT(const std::shared_ptr<PATH>& cp_obj1, const std::shared_ptr<PATH>& cp_obj2)
{
    return LessByCaptureTime(cp_obj1, cp_obj2);
}

} // namespace DURedEzo_RazirOvEVud
