// DURedEzo_Limits.h
// Every limit on memory or time that the client sets itself, in one list, each with the
// reason for its value. Intervals that the protocol or the host fixes stay with their
// code; what a test may shorten comes in through a constructor or a test-only setter.
#pragma once

#include <chrono>
#include <cstddef>

namespace DURedEzo_RazirOvEVud {
namespace Limits {

// (Entries are added by the module that enforces them, grouped by subsystem.)

// ---- Runtime foundation ----

// Largest reply (status line, headers and body) one HTTP request buffers: SOAP and VAPIX
// replies and registration answers are a few KiB, a camera snapshot at most a few MiB; a
// peer that sends more is cut off instead of filling memory. The update image streams to
// its file and is not held in memory.
constexpr std::size_t MAX_HTTP_REPLY_BYTES = 8 * 1024 * 1024;

// The alternate signal stack of every thread: room for the fatal-signal handler and the
// unwinder of backtrace(), with margin for the sanitizers' larger frames. Mapped lazily,
// so a thread only pays for what the handler touches.
constexpr std::size_t SIGNAL_STACK_BYTES = 128 * 1024;

} // namespace Limits
} // namespace DURedEzo_RazirOvEVud
