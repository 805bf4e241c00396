// DURedEzo_TelkAppSignal.cpp
// The fatal-signal handler. Everything it does after installation is async-signal-safe:
// no logger, no stdio, no allocation.
#include "DURedEzo_TelkAppSignal.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "DURedEzo_Limits.h"
#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

namespace {

// Reports a fatal signal and ends the process: the backtrace goes to standard error, and
// syslog-style datagrams go to /dev/log. InstallFatalSignalHandler prepares what the handler needs
// while the process is healthy: the unwinder, the ident, the socket and the alternate stack. Only
// then does it register signal_handler. In the handler, SafeText builds each line in a local
// buffer and safeLog sends it, retrying until a deadline that signal_handler sets before its first
// line.
constexpr int MAX_FRAMES = Limits::BACKTRACE_MAX_FRAMES;
constexpr size_t ALT_STACK_BYTES = Limits::FATAL_SIGNAL_STACK_BYTES;
// The sum is 10, so each datagram opens with "<10>".
constexpr int SYSLOG_PRIORITY_ERROR = 8 + 2; // LOG_USER, priority 2 (ERROR)

int sv_syslog_fd = -1;        // datagram socket for the handler's syslog lines
const char* sv_ident = "";    // the program's short name (syslog's default ident)
// Static storage, because the kernel keeps using this memory as a signal stack after the
// installing function has returned.
alignas(16) char sv_alt_stack[ALT_STACK_BYTES];

// A fixed buffer filled with async-signal-safe appends.
struct SafeText {
    char mv_text[1024];
    size_t mv_length = 0;

    // Text that does not fit is cut off silently: mv_length stops at 1023, which leaves the last
    // byte for the terminator.
    void Add(const char* cp_text)
    {
        while (*cp_text != '\0' && mv_length + 1 < sizeof(mv_text)) {
            mv_text[mv_length++] = *cp_text++;
        }
        // Written outside the loop, so even an empty cp_text leaves a valid string in mv_text,
        // which has no initial contents.
        mv_text[mv_length] = '\0';
    }
    void AddDecimal(unsigned long long v_value)
    {
        char v_digits[24];
        int v_count = 0;
        // Digits come out lowest first and are reversed below. The loop body runs once even for 0,
        // which gives "0".
        do {
            v_digits[v_count++] = static_cast<char>('0' + v_value % 10);
            v_value /= 10;
        } while (v_value != 0);
        char v_out[24];
        for (int v_i = 0; v_i < v_count; ++v_i) {
            v_out[v_i] = v_digits[v_count - 1 - v_i];
        }
        v_out[v_count] = '\0';
        Add(v_out);
    }
    // Pads with leading zeros up to v_width, which must not exceed the size of v_digits. With
    // width 8, 0x1234 is collected as "4321", padded to "43210000" and reversed to "00001234".
    void AddHex(uintptr_t v_value, int v_width)
    {
        static const char sc_hex[] = "0123456789ABCDEF";
        char v_out[2 + 2 * sizeof(uintptr_t) + 1];
        int v_count = 0;
        char v_digits[2 * sizeof(uintptr_t)];
        do {
            v_digits[v_count++] = sc_hex[v_value & 0xF];
            v_value >>= 4;
        } while (v_value != 0);
        while (v_count < v_width) {
            v_digits[v_count++] = '0';
        }
        for (int v_i = 0; v_i < v_count; ++v_i) {
            v_out[v_i] = v_digits[v_count - 1 - v_i];
        }
        v_out[v_count] = '\0';
        Add(v_out);
    }
};

// The monotonic clock does not jump when the wall clock is set, so a deadline computed from it
// stays valid.
int64_t monotonicMs()
{
    struct timespec v_now {};
    ::clock_gettime(CLOCK_MONOTONIC, &v_now);
    return static_cast<int64_t>(v_now.tv_sec) * 1000 + v_now.tv_nsec / 1000000;
}

// The handler gives its syslog lines at most this long (set when it starts).
int64_t sv_deadline_ms = 0;
// All lines of one handler run share this budget. Once it is spent, each further line still gets
// one send attempt but no retry.
constexpr int64_t SYSLOG_BUDGET_MS = Limits::SIGNAL_SYSLOG_BUDGET_MS;

// One syslog line in the logger's format, at level 2, when the threshold lets it through.
void safeLog(uint32_t v_line, const char* cp_message, const char* cp_tail = nullptr)
{
    if (sv_syslog_fd < 0 || !IsLogLevelEnabled(LOG_LV_ERROR)) {
        return;
    }
    SafeText v_text;
    v_text.Add("<");
    v_text.AddDecimal(SYSLOG_PRIORITY_ERROR);
    v_text.Add(">");
    v_text.Add(sv_ident);
    v_text.Add("[");
    v_text.AddDecimal(static_cast<unsigned long long>(::getpid()));
    v_text.Add("]: [TID:");
    // The cast through uint32_t prevents sign extension, so the value fits the eight hex digits
    // asked for.
    v_text.AddHex(static_cast<uintptr_t>(static_cast<uint32_t>(::syscall(SYS_gettid))), 8);
    v_text.Add("][ERROR] " __FILE__ ":signal_handler(L.");
    v_text.AddDecimal(v_line);
    v_text.Add("):  ");
    v_text.Add(cp_message);
    if (cp_tail != nullptr) {
        v_text.Add(cp_tail);
    }
    v_text.Add("\n");
    struct sockaddr_un v_addr {};
    v_addr.sun_family = AF_UNIX;
    // The socket is never connected. The path goes with each datagram, so a /dev/log created after
    // installation is still reached.
    std::memcpy(v_addr.sun_path, "/dev/log", sizeof("/dev/log"));
    // A full receive queue is waited for in short steps, up to the handler's deadline.
    for (;;) {
        const ssize_t v_sent = ::sendto(sv_syslog_fd, v_text.mv_text, v_text.mv_length, MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr*>(&v_addr), sizeof(v_addr));
        // Only a full queue or an interrupted call is retried. Other errors, such as a missing
        // /dev/log, drop the line at once.
        if (v_sent >= 0 || (errno != EAGAIN && errno != EINTR) || monotonicMs() >= sv_deadline_ms) {
            return;
        }
        struct timespec v_step {0, 2000000L};
        ::nanosleep(&v_step, nullptr);
    }
}

} // namespace

extern "C" void signal_handler(int v_signal)
{
    // Must precede the first safeLog: with the initial 0 the deadline would already have passed
    // and no line would be retried.
    sv_deadline_ms = monotonicMs() + SYSLOG_BUDGET_MS;
    // This array and the SafeText buffers of 1 KB each live on the signal stack, so raising either
    // size uses up more of FATAL_SIGNAL_STACK_BYTES.
    void* v_frames[MAX_FRAMES];
    const int v_count = ::backtrace(v_frames, MAX_FRAMES);
    ::backtrace_symbols_fd(v_frames, v_count, STDERR_FILENO);

    SafeText v_number;
    v_number.AddDecimal(static_cast<unsigned long long>(v_signal));
    safeLog(__LINE__, "\n##### signal: ", v_number.mv_text);
    SafeText v_frames_text;
    v_frames_text.AddDecimal(static_cast<unsigned long long>(v_count));
    v_frames_text.Add(" frames) ===");
    safeLog(__LINE__, "\n=== Backtrace (", v_frames_text.mv_text);
    for (int v_i = 0; v_i < v_count; ++v_i) {
        SafeText v_frame;
        v_frame.Add("[");
        v_frame.AddDecimal(static_cast<unsigned long long>(v_i));
        v_frame.Add("] 0x");
        v_frame.AddHex(reinterpret_cast<uintptr_t>(v_frames[v_i]), 1);
        safeLog(__LINE__, v_frame.mv_text);
    }
    safeLog(__LINE__, "=========================");
    ::_exit(1);
}

void InstallFatalSignalHandler()
{
    // backtrace loads its unwinder on first use; do it now, outside any signal.
    void* v_warm[2];
    (void)::backtrace(v_warm, 2);
    // Static because sv_ident keeps pointing into it after this function returns.
    static char sv_name_buffer[64];
    // readlink adds no terminator, so one byte is held back for it. If the call fails, sv_ident
    // stays empty.
    const ssize_t v_length = ::readlink("/proc/self/exe", sv_name_buffer, sizeof(sv_name_buffer) - 1);
    if (v_length > 0) {
        sv_name_buffer[v_length] = '\0';
        // For "/opt/app/server" the ident becomes "server".
        const char* cp_slash = std::strrchr(sv_name_buffer, '/');
        sv_ident = cp_slash != nullptr ? cp_slash + 1 : sv_name_buffer;
    }
    if (sv_syslog_fd < 0) {
        sv_syslog_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }
    stack_t v_stack {};
    v_stack.ss_sp = sv_alt_stack;
    v_stack.ss_size = sizeof(sv_alt_stack);
    v_stack.ss_flags = 0;
    // Failure only warns: without an alternate stack, SA_ONSTACK lets the handler run on the
    // faulting thread's own stack.
    if (::sigaltstack(&v_stack, nullptr) != 0) {
        DUREDEZO_LOG(LOG_LV_WARNG, "The alternate signal stack could not be set. (errno %d)", errno);
    }
    struct sigaction v_action {};
    v_action.sa_handler = &signal_handler;
    // No extra signals are blocked. The signal being handled is blocked anyway, as SA_NODEFER is
    // not set.
    sigemptyset(&v_action.sa_mask);
    v_action.sa_flags = SA_ONSTACK;
    if (::sigaction(SIGBUS, &v_action, nullptr) != 0) {
        DUREDEZO_LOG(LOG_LV_INFO, "Failed to set SIGBUS handler\n");
    }
    if (::sigaction(SIGSEGV, &v_action, nullptr) != 0) {
        DUREDEZO_LOG(LOG_LV_INFO, "Failed to set SIGSEGV handler\n");
    }
}

} // namespace DURedEzo_RazirOvEVud
