// SyslogSocket.h
// Reads real syslog datagrams: binds /dev/log itself (no syslog daemon runs where the
// tests run) and keeps, in arrival order, the lines that this process or one of its
// children (ChildProcess) sent; lines of other programs that log meanwhile are dropped.
// Tests that bind it share the CTest RESOURCE_LOCK "syslog".
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class SyslogSocket
{
public:
    SyslogSocket();
    ~SyslogSocket();
    SyslogSocket(const SyslogSocket&) = delete;
    SyslogSocket& operator=(const SyslogSocket&) = delete;

    // False (with the reason) when /dev/log belongs to a running daemon or cannot be bound.
    bool Ok() const { return mv_fd >= 0; }
    const std::string& Reason() const { return mv_reason; }

    // Every datagram so far, as sent ("<PRI>timestamp ident[pid]: line").
    std::vector<std::string> Lines() const;
    // Index of the first line (from v_from) that contains the text, or -1.
    int Find(const std::string& cr_text, int v_from = 0) const;
    // Waits (bounded) until a line contains the text.
    bool WaitFor(const std::string& cr_text, int v_timeout_ms) const;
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
