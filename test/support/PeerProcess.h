// PeerProcess.h
// Starts a test peer (a Python script of test/peers/ run by Debian's /usr/bin/python3, or
// any program) as a child process, reads its first stdout line ("READY <port>" or any
// line), and kills the whole process group when destroyed. Every wait is bounded.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// Absolute path of a file below the project's source tree (VANTREL_SOURCE_DIR).
std::string SourcePath(const std::string& cr_relative);

class PeerProcess
{
public:
    PeerProcess() = default;
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Runs /usr/bin/python3 test/peers/<script> with the arguments. Returns false when the
    // peer did not print its first line within v_timeout_ms.
    bool StartPython(const std::string& cr_script, const std::vector<std::string>& cr_args, int v_timeout_ms = 10000);
    bool Start(const std::vector<std::string>& cr_argv, int v_timeout_ms = 10000);

    // The first line the peer printed, without its line feed.
    const std::string& FirstLine() const { return mv_first_line; }
    // The number after "READY " in the first line, or 0.
    int Port() const;
    // Reads one further stdout line (bounded); false on time-out or end.
    bool ReadLine(std::string& r_line, int v_timeout_ms = 5000);
    pid_t Pid() const { return mv_pid; }
    void Stop();

private:
    pid_t mv_pid = -1;
    int mv_stdout_fd = -1;
    std::string mv_first_line;
    std::string mv_pending;
};

} // namespace testsupport
