// PeerProcess.h
// Starts a test peer (a Python script of test/peers/ run by Debian's /usr/bin/python3, or
// any program) as a child process, reads its first stdout line ("READY <port>" or any
// line), and ends the whole process group when destroyed. Every wait is bounded.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "support/ChildProcess.h"
#include "support/ProjectPaths.h"

namespace testsupport {

// How long a peer may take to announce itself. A Python peer imports its modules and sets
// up TLS first, which takes many seconds on a machine whose cores and memory are all in
// use; a peer that fails ends at once (its stdout closes), so the limit only ends a hang.
constexpr int PEER_READY_LIMIT_MS = 60000;

class PeerProcess
{
public:
    PeerProcess() = default;
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Runs /usr/bin/python3 test/peers/<script> with the arguments. Returns false when the
    // peer did not print its first line within v_timeout_ms.
    bool StartPython(const std::string& cr_script, const std::vector<std::string>& cr_args,
                     int v_timeout_ms = PEER_READY_LIMIT_MS);
    bool Start(const std::vector<std::string>& cr_argv, int v_timeout_ms = PEER_READY_LIMIT_MS);

    // The first line the peer printed, without its line feed.
    const std::string& FirstLine() const { return mv_first_line; }
    // The number after "READY " in the first line, or 0.
    int Port() const;
    // Reads one further stdout line (bounded); false on time-out or end.
    bool ReadLine(std::string& r_line, int v_timeout_ms = 5000);
    pid_t Pid() const { return mv_child.Pid(); }
    void Stop();

private:
    ChildProcess mv_child;
    int mv_stdout_fd = -1;
    std::string mv_first_line;
    std::string mv_pending;
};

// One command line to a peer's control port (host:port) and the peer's answer line
// without its line end: "OK", a value, or "ERR <reason>"; "ERR no answer" when the peer
// could not be reached or did not answer within 10 s.
std::string PeerCommand(const std::string& cr_host, int v_port, const std::string& cr_line);

} // namespace testsupport
