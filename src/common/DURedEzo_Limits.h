// DURedEzo_Limits.h
// Every limit on memory or time that the client sets itself, in one list, each with the
// reason for its value. Intervals that the protocol or the host fixes stay with their
// code; what a test may shorten comes in through a constructor or a test-only setter.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace DURedEzo_RazirOvEVud {
namespace Limits {

// (Entries are added by the module that enforces them, grouped by subsystem.)

// ---- Service connection: the data file store and the file sender ----

// Floors of the stored-file limits when VANTREL_H264_MIN, VANTREL_SNAP_MIN and
// VANTREL_EVENT_MIN are unset: a RAM disk more than half full lowers every limit to its
// floor, and a floor above 0 keeps a backlog of the newest stored files (10 segment
// pairs, 10 snapshots, 2 event shots with their records) instead of deleting all.
constexpr uint64_t H264_MIN_FILES_DEFAULT = 20;
constexpr uint64_t SNAP_MIN_FILES_DEFAULT = 10;
constexpr uint64_t EVENT_MIN_FILES_DEFAULT = 4;
// Capacity of the file message buffer kept between sending turns: a few segments' worth;
// a larger message's buffer is released after its turn instead of staying for good.
constexpr size_t FILE_MESSAGE_BUFFER_KEEP_BYTES = 4 * 1024 * 1024;

} // namespace Limits
} // namespace DURedEzo_RazirOvEVud
