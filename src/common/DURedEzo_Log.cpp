// DURedEzo_Log.cpp
// Line building and the syslog sink of the logger. The message's control characters are
// written escaped (CR as "\r", LF as "\n", tab as "\t", any other one and DEL as "\xHH"):
// text from outside in a message never ends the line or forges another one.
#include "DURedEzo_Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/syscall.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

namespace DURedEzo_RazirOvEVud {

std::atomic<int32_t> LogThreshold{4};

namespace {

// The test sink; both fields change together under the test's own control.
std::atomic<LogSinkFunc> sp_sink_func{nullptr};
std::atomic<void*> sp_sink_context{nullptr};

struct LevelInfo {
    const char* mp_tag;
    int mv_priority;
};

LevelInfo LevelInfoOf(int32_t v_level)
{
    // The syslog priority of each level: LOG_EMERG, LOG_CRIT, LOG_WARNING, LOG_INFO.
    switch (v_level) {
    case LOG_LV_FATAL: return {"[FATAL]", LOG_EMERG};
    case LOG_LV_ERROR: return {"[ERROR]", LOG_CRIT};
    case LOG_LV_WARNG: return {"[WARNG]", LOG_WARNING};
    case LOG_LV_INFO: return {"[INFO ]", LOG_INFO};
    case LOG_LV_DEBUG: return {"[DEBUG]", LOG_INFO};
    case LOG_LV_TRACE: return {"[TRACE]", LOG_INFO};
    case LOG_LV_ALMAX: return {"[ALMAX]", LOG_INFO};
    default: return {"[FATAL]", LOG_EMERG};
    }
}

uint32_t KernelThreadId()
{
    return static_cast<uint32_t>(CurrentKernelThreadId());
}

// The written form of a message byte: a control character (below 0x20, and DEL) as "\r",
// "\n", "\t" or "\xHH", so that text from outside (the service's targets, addresses and
// versions) can neither end the line nor forge another one. Other bytes pass unchanged.
// Returns the written length (1, 2 or 4) and fills cp_out when it is not null.
size_t EscapedByte(unsigned char v_byte, char* cp_out)
{
    const char* cp_short = nullptr;
    switch (v_byte) {
    case '\r': cp_short = "\\r"; break;
    case '\n': cp_short = "\\n"; break;
    case '\t': cp_short = "\\t"; break;
    default: break;
    }
    if (cp_short != nullptr) {
        if (cp_out != nullptr) {
            std::memcpy(cp_out, cp_short, 2);
        }
        return 2;
    }
    if (v_byte >= 0x20 && v_byte != 0x7F) {
        if (cp_out != nullptr) {
            cp_out[0] = static_cast<char>(v_byte);
        }
        return 1;
    }
    if (cp_out != nullptr) {
        static const char sv_digits[] = "0123456789ABCDEF";
        cp_out[0] = '\\';
        cp_out[1] = 'x';
        cp_out[2] = sv_digits[v_byte >> 4];
        cp_out[3] = sv_digits[v_byte & 0x0F];
    }
    return 4;
}

// Formats prefix and message into one heap buffer of exactly the needed size, with the
// message's control characters escaped and a line feed at the end. Returns nullptr when
// a buffer cannot be had (the line is dropped).
__attribute__((format(printf, 3, 0)))
char* BuildLine(const char* cp_prefix_format_done, int v_prefix_len, const char* cp_format, va_list v_args)
{
    va_list v_copy;
    va_copy(v_copy, v_args);
    const int v_msg_len = std::vsnprintf(nullptr, 0, cp_format, v_copy);
    va_end(v_copy);
    if (v_msg_len < 0 || v_prefix_len < 0) {
        return nullptr;
    }
    char* p_message = static_cast<char*>(std::malloc(static_cast<size_t>(v_msg_len) + 1));
    if (p_message == nullptr) {
        return nullptr;
    }
    std::vsnprintf(p_message, static_cast<size_t>(v_msg_len) + 1, cp_format, v_args);
    size_t v_escaped_len = 0;
    for (int v_i = 0; v_i < v_msg_len; ++v_i) {
        v_escaped_len += EscapedByte(static_cast<unsigned char>(p_message[v_i]), nullptr);
    }
    const size_t v_size = static_cast<size_t>(v_prefix_len) + v_escaped_len + 2;
    char* p_line = static_cast<char*>(std::malloc(v_size));
    if (p_line == nullptr) {
        std::free(p_message);
        return nullptr;
    }
    std::memcpy(p_line, cp_prefix_format_done, static_cast<size_t>(v_prefix_len));
    char* p_out = p_line + v_prefix_len;
    for (int v_i = 0; v_i < v_msg_len; ++v_i) {
        p_out += EscapedByte(static_cast<unsigned char>(p_message[v_i]), p_out);
    }
    std::free(p_message);
    p_line[v_size - 2] = '\n';
    p_line[v_size - 1] = '\0';
    return p_line;
}

void Emit(int v_priority, const char* cp_line)
{
    LogSinkFunc p_sink = sp_sink_func.load(std::memory_order_acquire);
    if (p_sink != nullptr) {
        p_sink(v_priority, cp_line, sp_sink_context.load(std::memory_order_acquire));
        return;
    }
    ::syslog(v_priority, "%s", cp_line);
}

} // namespace

int32_t CurrentKernelThreadId()
{
    static thread_local const int32_t sv_tid = static_cast<int32_t>(::syscall(SYS_gettid));
    return sv_tid;
}

void SetLogSinkForTest(LogSinkFunc p_sink, void* p_context)
{
    sp_sink_context.store(p_context, std::memory_order_release);
    sp_sink_func.store(p_sink, std::memory_order_release);
}

void WriteLog(int32_t v_level, const char* cp_file, const char* cp_func, uint32_t v_line,
              const char* cp_format, ...)
{
    if (!IsLogLevelEnabled(v_level)) {
        return;
    }
    const LevelInfo v_info = LevelInfoOf(v_level);
    // The prefix is bounded by the file and function names; measure it first.
    const int v_prefix_len = std::snprintf(nullptr, 0, "[TID:%08X]%s %s:%s(L.%u):  ", KernelThreadId(),
                                           v_info.mp_tag, cp_file, cp_func, v_line);
    if (v_prefix_len < 0) {
        return;
    }
    char* p_prefix = static_cast<char*>(std::malloc(static_cast<size_t>(v_prefix_len) + 1));
    if (p_prefix == nullptr) {
        return;
    }
    std::snprintf(p_prefix, static_cast<size_t>(v_prefix_len) + 1, "[TID:%08X]%s %s:%s(L.%u):  ",
                  KernelThreadId(), v_info.mp_tag, cp_file, cp_func, v_line);
    va_list v_args;
    va_start(v_args, cp_format);
    char* p_line = BuildLine(p_prefix, v_prefix_len, cp_format, v_args);
    va_end(v_args);
    std::free(p_prefix);
    if (p_line == nullptr) {
        return;
    }
    Emit(v_info.mv_priority, p_line);
    std::free(p_line);
}

void WriteLogToStdout(int32_t v_level, const char* cp_file, const char* cp_func, uint32_t v_line,
                      const char* cp_format, ...)
{
    if (!IsLogLevelEnabled(v_level)) {
        return;
    }
    const LevelInfo v_info = LevelInfoOf(v_level);
    struct timeval v_now{};
    ::gettimeofday(&v_now, nullptr);
    struct tm v_tm{};
    const time_t v_sec = v_now.tv_sec;
    ::localtime_r(&v_sec, &v_tm);
    std::printf("%02u/%02u/%02u %02u:%02u:%02u.%03u%03u <%s> [TID:%08X]%s %s:%s(L.%u):  ",
                static_cast<unsigned>(v_tm.tm_year + 1900), static_cast<unsigned>(v_tm.tm_mon + 1),
                static_cast<unsigned>(v_tm.tm_mday), static_cast<unsigned>(v_tm.tm_hour),
                static_cast<unsigned>(v_tm.tm_min), static_cast<unsigned>(v_tm.tm_sec),
                static_cast<unsigned>(v_now.tv_usec / 1000), static_cast<unsigned>(v_now.tv_usec % 1000),
                "GW App.", KernelThreadId(), v_info.mp_tag, cp_file, cp_func, v_line);
    va_list v_args;
    va_start(v_args, cp_format);
    std::vprintf(cp_format, v_args);
    va_end(v_args);
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace DURedEzo_RazirOvEVud
