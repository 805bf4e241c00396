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

} // namespace Limits
} // namespace DURedEzo_RazirOvEVud
