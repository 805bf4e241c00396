// SyslogSocket.h
// Reads real syslog datagrams: binds /dev/log itself and keeps the lines in arrival
// order. The /dev/log is the test process's own: the test programs' main gives each
// process a private mount namespace with a /dev of its own (EnterOwnDevNamespace), which
// its children share. So tests that read syslog run side by side, and beside any other
// program that owns the machine's /dev/log, and the lines are those of this process and
// its children only.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// Gives this process a private mount namespace whose /dev is a small tmpfs with a link to
// each entry of the machine's /dev except "log". Children started afterwards share it (a
// test program started again as a child finds it and keeps it). Call it first thing in
// main: threads that exist already keep the machine's /dev. Needs root; false when the
// namespace could not be made (OwnDevFailure says why).
bool EnterOwnDevNamespace();
bool HasOwnDev();
const std::string& OwnDevFailure();

class SyslogSocket
{
public:
    SyslogSocket();
    ~SyslogSocket();
    SyslogSocket(const SyslogSocket&) = delete;
    SyslogSocket& operator=(const SyslogSocket&) = delete;

    // False (with the reason) when this process has no /dev of its own or the socket
    // cannot be bound.
    bool Ok() const { return mv_fd >= 0; }
    const std::string& Reason() const { return mv_reason; }

    // Every datagram so far, as sent ("<PRI>timestamp ident[pid]: line").
    std::vector<std::string> Lines() const;
    // Index of the first line (from v_from) that contains the text, or -1.
    int Find(const std::string& cr_text, int v_from = 0) const;
    // Waits (bounded) until a line contains the text.
    bool WaitFor(const std::string& cr_text, int v_timeout_ms) const;
    // Index of the first line that contains the text, once the reader has it: waits
    // (bounded) for it, as a line sent before an event seen elsewhere (a frame at the
    // service) may still be on its way to the reader. -1 when none came.
    int WaitFind(const std::string& cr_text, int v_timeout_ms) const;
    // The next line (after those Next returned before) that contains the text; waits
    // (bounded) for it; empty when none came.
    std::string Next(const std::string& cr_text, int v_timeout_ms = 5000);
    std::string All() const;

private:
    void ReadLoop();

    int mv_fd = -1;
    std::string mv_reason;
    std::atomic<bool> mv_stop{false};
    std::thread mv_reader;
    mutable std::mutex mv_mutex;     // guards mv_lines
    std::vector<std::string> mv_lines;
    size_t mv_next = 0;              // Next's position (the test's thread only)
};

} // namespace testsupport
