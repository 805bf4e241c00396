// ChildProcess.h
// The one child-process launcher of the tests and benchmarks: the client under test, the
// test program started again in a child mode, and (through PeerProcess) the stand-in
// peers. The child runs in a process group of its own with no signal blocked and stdin
// from /dev/null; the whole group is ended when the object goes, and the child is killed
// when this process ends in any way (a parent-death signal; the children are forked on a
// thread that lives as long as the process). Every wait is bounded.
#pragma once

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

using Environment = std::map<std::string, std::string>;

struct ChildOptions {
    const Environment* mp_env = nullptr; // the exact environment (borrowed); null: this process's
    int mv_stdout_fd = -1;               // stdout of the child; -1: /dev/null
    std::string mv_stderr_file;          // stderr of the child (created, 0600); empty: this process's
};

class ChildProcess
{
public:
    ChildProcess() = default;
    ~ChildProcess() { Kill(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Runs cr_argv[0] (a path) with the arguments; false when it could not be forked.
    bool Start(const std::vector<std::string>& cr_argv, const ChildOptions& cr_options);
    // The client's way: exactly the environment, stdout to /dev/null, stderr to the file.
    bool Start(const std::vector<std::string>& cr_argv, const Environment& cr_env, const std::string& cr_stderr_file);

    // The process id (kept after the end, for its last words in /proc while it is a zombie).
    pid_t Pid() const { return mv_pid; }
    // True while the child has not ended.
    bool IsAlive();
    // Waits (bounded) for the end; true with the raw wait status when it ended.
    bool WaitEnd(int v_timeout_ms, int& r_status);
    // Ends the whole group: SIGTERM, up to v_grace_ms to go, then SIGKILL; waits for it.
    void Stop(int v_grace_ms);
    void Kill() { Stop(0); }

private:
    pid_t mv_pid = -1;
    bool mv_running = false;
};

} // namespace testsupport
