// DURedEzo_Log.h
// The one logging function of the client: threshold filter, thread id, level tag and
// source position in front of every line, one syslog message per call.
#pragma once

#include <atomic>
#include <cstdint>

namespace DURedEzo_RazirOvEVud {

// The process-wide threshold: a line is written when its level is at most this value,
// or always when it is 8888. 4 until the settings are read.
extern std::atomic<int32_t> LogThreshold;

// The log levels. The numbers are part of the configuration ("LOG_LEVEL" names map to
// them) and of the syslog priority table, so they are fixed; code names them.
constexpr int32_t LOG_LV_FATAL = 1;    // "[FATAL]": the process cannot go on
constexpr int32_t LOG_LV_ERROR = 2;    // "[ERROR]": an operation failed
constexpr int32_t LOG_LV_WARNG = 3;    // "[WARNG]": something unusual, handled
constexpr int32_t LOG_LV_INFO  = 4;    // "[INFO ]": a state change worth knowing
constexpr int32_t LOG_LV_DEBUG = 5;    // "[DEBUG]": entry lines and details
constexpr int32_t LOG_LV_TRACE = 6;    // "[TRACE]": exit lines, loops, mutex lines
constexpr int32_t LOG_LV_ALMAX = 8888; // "[ALMAX]": written at every threshold; as a
                                       // threshold it writes every line

// Writes one line "[TID:%08X]<tag> <file>:<func>(L.<line>):  <message>\n" to syslog.
// Never throws. A filtered-out call returns before any formatting.
void WriteLog(int32_t v_level, const char* cp_file, const char* cp_func, uint32_t v_line,
              const char* cp_format, ...) __attribute__((format(printf, 5, 6)));

// The same line on standard output with a local time stamp and the label "GW App.".
void WriteLogToStdout(int32_t v_level, const char* cp_file, const char* cp_func, uint32_t v_line,
                      const char* cp_format, ...) __attribute__((format(printf, 5, 6)));

// True when a line of this level would be written under the current threshold.
inline bool IsLogLevelEnabled(int32_t v_level)
{
    const int32_t v_threshold = LogThreshold.load(std::memory_order_relaxed);
    return v_threshold >= v_level || v_threshold == LOG_LV_ALMAX;
}

// The Linux thread id of the caller (not the POSIX thread handle).
int32_t CurrentKernelThreadId();

// Test seam: replaces syslog(3) as the sink of written lines. The sink receives the
// syslog priority and the whole line (with its line feed). nullptr restores syslog.
using LogSinkFunc = void (*)(int v_priority, const char* cp_line, void* p_context);
void SetLogSinkForTest(LogSinkFunc p_sink, void* p_context);

} // namespace DURedEzo_RazirOvEVud

// How a log call names its place. A line carries its source file, a function name and its
// line number. DUREDEZO_LOG names the function it sits in. Where a line must name another
// one on purpose (the public operation whose line it is, when a helper, a lambda or an
// overload writes it, as the system's texts have it), DUREDEZO_LOG_AS says so with the
// name. WriteLog itself is called only where the source file comes from elsewhere too (a
// line written on behalf of another module or caller). Levels are always named
// (LOG_LV_*), never numbers. A catch site that logs and reports an exception uses
// DUREDEZO_REPORT_EXCEPTION (DURedEzo_FaultReport.h).

// A call whose level is off costs its level test only: the level is read once, and the
// format's arguments (a masked copy of a method, a hex dump) are not evaluated at all.
// Both are statements.

// Logs with the caller's source file, function and line.
#define DUREDEZO_LOG(level, ...) DUREDEZO_LOG_AS(level, __func__, __VA_ARGS__)
// Logs with the caller's source file and line under the function name given.
#define DUREDEZO_LOG_AS(level, func, ...)                                                            \
    do {                                                                                         \
        const int32_t v_duredezo_log_level = (level);                                            \
        if (::DURedEzo_RazirOvEVud::IsLogLevelEnabled(v_duredezo_log_level)) {                   \
            ::DURedEzo_RazirOvEVud::WriteLog(v_duredezo_log_level, __FILE__, (func), __LINE__, __VA_ARGS__); \
        }                                                                                        \
    } while (false)
