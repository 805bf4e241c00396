// test_process_support.h
// Helpers of the client-process and application tests: a client environment on loopback
// peers, the registration peer with its control port, a child process with a clean
// environment, and a syslog socket bound at /dev/log.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <mutex>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/PeerProcess.h"
#include "support/TestCerts.h"

namespace processtest {

// A missing or unreadable file gives an empty string, the same result as an empty file, so callers
// cannot tell the two apart.
inline std::string ReadFile(const std::string& cr_path)
{
    std::ifstream v_in(cr_path, std::ios::binary);
    std::stringstream v_buffer;
    v_buffer << v_in.rdbuf();
    return v_buffer.str();
}

// Polls about every 20 ms on the caller's thread, so cr_done must be cheap and may run many times.
inline bool WaitUntil(const std::function<bool()>& cr_done, int v_timeout_ms)
{
    const auto v_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(v_timeout_ms);
    while (std::chrono::steady_clock::now() < v_end) {
        if (cr_done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last check after the deadline counts a condition that came true during the final sleep.
    // With a timeout of 0 it is the only check made.
    return cr_done();
}

// One line to a peer's control port on host:port; the answer line.
inline std::string ControlCommand(const std::string& cr_host, int v_port, const std::string& cr_line)
{
    const int v_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Limits the wait for an answer to 5 seconds, so a silent peer cannot hang the test.
    struct timeval v_timeout{5, 0};
    ::setsockopt(v_fd, SOL_SOCKET, SO_RCVTIMEO, &v_timeout, sizeof(v_timeout));
    sockaddr_in v_addr{};
    v_addr.sin_family = AF_INET;
    v_addr.sin_port = htons(static_cast<uint16_t>(v_port));
    ::inet_pton(AF_INET, cr_host.c_str(), &v_addr.sin_addr);
    std::string v_answer;
    if (::connect(v_fd, reinterpret_cast<sockaddr*>(&v_addr), sizeof(v_addr)) == 0) {
        const std::string v_out = cr_line + "\n";
        (void)::send(v_fd, v_out.data(), v_out.size(), MSG_NOSIGNAL);
        char v_buffer[512];
        // The answer is what a single receive delivers, at most 512 bytes. A failed connect, a
        // timeout or a peer that closes without answering all leave v_answer empty.
        const ssize_t v_n = ::recv(v_fd, v_buffer, sizeof(v_buffer), 0);
        if (v_n > 0) {
            v_answer.assign(v_buffer, static_cast<size_t>(v_n));
        }
    }
    ::close(v_fd);
    // Strips the line ending so tests can compare the bare word: "ok\r\n" becomes "ok".
    while (!v_answer.empty() && (v_answer.back() == '\n' || v_answer.back() == '\r')) {
        v_answer.pop_back();
    }
    return v_answer;
}

// The registration peer (test/peers/fake_registration.py) on its own loopback address.
class RegistrationPeer
{
public:
    // Must come before Command and Requests, since it stores the host and log path that they use.
    bool Start(const std::string& cr_host, const std::string& cr_cert, const std::string& cr_key,
               const std::string& cr_log, const std::string& cr_endpoint)
    {
        mv_host = cr_host;
        mv_log = cr_log;
        return mv_peer.StartPython("fake_registration.py", {"--host", cr_host, "--cert", cr_cert, "--key", cr_key,
                                                             "--log", cr_log, "--endpoint", cr_endpoint});
    }
    std::string Command(const std::string& cr_line) { return ControlCommand(mv_host, mv_peer.Port(), cr_line); }
    // The recorded request lines.
    std::vector<std::string> Requests() const
    {
        // Reads the log file anew on each call, so the result is a snapshot in file order; it is
        // empty while no log file exists.
        std::vector<std::string> v_lines;
        std::istringstream v_in(ReadFile(mv_log));
        std::string v_line;
        while (std::getline(v_in, v_line)) {
            if (!v_line.empty()) {
                v_lines.push_back(v_line);
            }
        }
        return v_lines;
    }

private:
    testsupport::PeerProcess mv_peer;
    std::string mv_host;
    std::string mv_log;
};

// The "body" text of a recorded request line, unescaped for \" and \\ only.
inline std::string RequestBody(const std::string& cr_line)
{
    // The match is literal, with no space after the colon, so the log must be written as compact
    // JSON.
    const std::string v_key = "\"body\":\"";
    size_t v_at = cr_line.find(v_key);
    if (v_at == std::string::npos) {
        return std::string();
    }
    v_at += v_key.size();
    std::string v_out;
    for (size_t v_i = v_at; v_i < cr_line.size(); ++v_i) {
        // The character after a backslash is copied as it is and skipped by the quote test below,
        // so an escaped quote does not end the body. The recorded text a\"b\\c gives a"b\c, while
        // \n would give a plain n.
        if (cr_line[v_i] == '\\' && v_i + 1 < cr_line.size()) {
            v_out += cr_line[++v_i];
            continue;
        }
        if (cr_line[v_i] == '"') {
            break;
        }
        v_out += cr_line[v_i];
    }
    return v_out;
}

inline double RequestTime(const std::string& cr_line)
{
    const size_t v_at = cr_line.find("\"t\":");
    // The 4 is the length of "t": with its quotes and colon. strtod stops at the first character
    // that is not part of the number, so "t":12.5,"x" gives 12.5. A line without the key gives
    // 0.0.
    return v_at == std::string::npos ? 0.0 : std::strtod(cr_line.c_str() + v_at + 4, nullptr);
}

// The environment of one client: every mandatory variable, pointing at loopback peers
// and at directories under the test's temporary directory.
inline std::map<std::string, std::string> ClientEnvironment(const std::string& cr_dir)
{
    // Returned by value, so a test can change or erase single entries before handing the map to
    // ApplyEnvironment or ChildProcess::Start. The directories are only named here, not created.
    return {
        {"LOG_LEVEL", "6"},
        {"VANTREL_CAMERA_NAME", "lab-camera"},
        {"VANTREL_CAMERA_USER_ID", "root"},
        {"VANTREL_CAMERA_USER_PASSWORD", "camera-secret-pw"},
        {"VANTREL_CAMERA_PROTOCOL", "http"},
        {"VANTREL_CAMERA_PORTNUM", "8080"},
        {"VANTREL_CAMERA_IPADDRESS", "127.0.0.1"},
        {"VANTREL_IOTHUB_SERVER", "127.0.0.3"},
        {"VANTREL_IOTHUB_PORT", "443"},
        {"VANTREL_TENANT_ID_DOMAIN", "tenant-1"},
        {"VANTREL_TENANT_ID", "tenant-1"},
        {"VANTREL_TENANT_USER_ID", "user-1"},
        {"VANTREL_TENANT_PASSWORD", "tenant-secret-pw"},
        {"VANTREL_TENANT_REGCODE", "REGCODE-SECRET-1"},
        {"VANTREL_GWBOX_NAME", "gwbox"},
        {"VANTREL_GWBOX_IPADDRESS", "127.0.0.1"},
        {"VANTREL_IPRO_ALARM_PORT", "18080"},
        {"VANTREL_DATA_PATH", cr_dir + "/storage"},
        {"VANTREL_DATA_RAM_PATH", cr_dir + "/ram"},
        {"VANTREL_GWSTATUS", cr_dir + "/host/gwstatus.txt"},
        {"AXIS_CAM_APP_SETTINGS_DIR", cr_dir + "/settings"},
    };
}

// Sets (or with an empty map, nothing) the variables in this process.
inline void ApplyEnvironment(const std::map<std::string, std::string>& cr_env)
{
    // Existing values are overwritten; variables that are not in the map keep theirs.
    for (const auto& cr_pair : cr_env) {
        ::setenv(cr_pair.first.c_str(), cr_pair.second.c_str(), 1);
    }
}

// Only the keys matter here. The variables are removed, not put back to what they held before
// ApplyEnvironment.
inline void ClearEnvironment(const std::map<std::string, std::string>& cr_env)
{
    for (const auto& cr_pair : cr_env) {
        ::unsetenv(cr_pair.first.c_str());
    }
}

// A child process run with exactly the given environment; stderr to a file; killed
// (group) on destruction.
class ChildProcess
{
public:
    ~ChildProcess() { Kill(); }
    // True means only that the fork worked. A program that cannot be executed shows up later as
    // exit code 127. The first argument must be a path, because execve does not search PATH.
    bool Start(const std::vector<std::string>& cr_argv, const std::map<std::string, std::string>& cr_env,
               const std::string& cr_stderr_file)
    {
        // Owns the "NAME=value" strings that v_envp points into. It must be filled completely
        // before the pointers are taken, since growing the vector can move the strings.
        std::vector<std::string> v_env_text;
        for (const auto& cr_pair : cr_env) {
            v_env_text.push_back(cr_pair.first + "=" + cr_pair.second);
        }
        std::vector<char*> v_argv;
        for (const auto& cr_arg : cr_argv) {
            v_argv.push_back(const_cast<char*>(cr_arg.c_str()));
        }
        // execve finds the end of both arrays by a null pointer. Both are built before the fork,
        // so the child need not allocate memory; another thread may have held the heap lock at the
        // moment of the fork.
        v_argv.push_back(nullptr);
        std::vector<char*> v_envp;
        for (auto& r_text : v_env_text) {
            v_envp.push_back(&r_text[0]);
        }
        v_envp.push_back(nullptr);
        mv_pid = ::fork();
        // The child makes itself leader of a new process group, whose id equals its pid; Kill
        // relies on this to reach its descendants too.
        if (mv_pid == 0) {
            ::setpgid(0, 0);
            // Despite its name the set is empty. A blocked-signal mask survives fork and exec, so
            // it is cleared to keep the test's own mask out of the child.
            sigset_t v_all;
            sigemptyset(&v_all);
            ::sigprocmask(SIG_SETMASK, &v_all, nullptr);
            // If the file cannot be opened, the child keeps the stderr it inherited.
            const int v_err = ::open(cr_stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (v_err >= 0) {
                ::dup2(v_err, 2);
            }
            const int v_null = ::open("/dev/null", O_RDWR);
            ::dup2(v_null, 0);
            ::dup2(v_null, 1);
            ::execve(v_argv[0], v_argv.data(), v_envp.data());
            ::_exit(127);
        }
        return mv_pid > 0;
    }
    pid_t Pid() const { return mv_pid; }
    bool IsAlive() const { return mv_pid > 0 && ::waitpid(mv_pid, nullptr, WNOHANG) == 0; }
    // Waits (bounded) for the end; true with the raw status when it ended.
    bool WaitEnd(int v_timeout_ms, int& r_status)
    {
        // Polls every 10 ms without blocking. The status is raw and needs the WIFEXITED and
        // WEXITSTATUS macros: exit code 127 arrives as 32512 (127 * 256). On timeout the child
        // keeps running and still belongs to this object.
        const auto v_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(v_timeout_ms);
        while (std::chrono::steady_clock::now() < v_end) {
            const pid_t v_done = ::waitpid(mv_pid, &r_status, WNOHANG);
            if (v_done == mv_pid) {
                // The pid has been reaped and the system may reuse it, so it is forgotten here to
                // keep Kill from signalling a stranger.
                mv_pid = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void Kill()
    {
        // The group is signalled first, then the child alone, in case it has not yet set up its
        // group. The blocking wait then reaps it, and resetting the pid turns a second call, such
        // as the one from the destructor, into a no-op.
        if (mv_pid > 0) {
            ::kill(-mv_pid, SIGKILL);
            ::kill(mv_pid, SIGKILL);
            int v_status = 0;
            ::waitpid(mv_pid, &v_status, 0);
            mv_pid = -1;
        }
    }

private:
    // -1 means there is no child to signal or reap.
    pid_t mv_pid = -1;
};

// Reads real syslog datagrams: binds /dev/log itself (no syslog daemon runs here).
class SyslogSocket
{
public:
    // Ends in one of two states: bound with the reader thread running, or mv_fd at -1 with the
    // cause in mv_reason. Tests should check Ok() first.
    SyslogSocket()
    {
        struct stat v_st{};
        if (::stat("/dev/log", &v_st) == 0) {
            const int v_probe = ::socket(AF_UNIX, SOCK_DGRAM, 0);
            sockaddr_un v_addr{};
            v_addr.sun_family = AF_UNIX;
            std::strcpy(v_addr.sun_path, "/dev/log");
            // A connect succeeds when a live socket is bound to the path, whereas a file left
            // behind by a closed socket refuses it. Such a leftover has to be unlinked, because
            // bind fails on an existing path.
            const bool v_live = ::connect(v_probe, reinterpret_cast<sockaddr*>(&v_addr), sizeof(v_addr)) == 0;
            ::close(v_probe);
            if (v_live) {
                mv_reason = "/dev/log belongs to a running syslog daemon";
                return;
            }
            ::unlink("/dev/log");
        }
        mv_fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un v_addr{};
        v_addr.sun_family = AF_UNIX;
        std::strcpy(v_addr.sun_path, "/dev/log");
        if (::bind(mv_fd, reinterpret_cast<sockaddr*>(&v_addr), sizeof(v_addr)) != 0) {
            mv_reason = std::string("cannot bind /dev/log: ") + std::strerror(errno);
            ::close(mv_fd);
            mv_fd = -1;
            return;
        }
        // Asks for 4 MiB (4194304 bytes) to hold bursts of messages until the reader gets to them;
        // the kernel may grant less.
        int v_size = 4 << 20;
        ::setsockopt(mv_fd, SOL_SOCKET, SO_RCVBUF, &v_size, sizeof(v_size));
        // Started last, because the thread uses mv_fd at once.
        mv_reader = std::thread([this] { readLoop(); });
    }
    ~SyslogSocket()
    {
        // The order matters: stop, join, then close, so the reader never receives on a closed
        // descriptor. Joining takes up to about 100 ms, the receive timeout. The path is unlinked
        // only if this object bound it, which leaves a running daemon's socket in place.
        mv_stop = true;
        if (mv_reader.joinable()) {
            mv_reader.join();
        }
        if (mv_fd >= 0) {
            ::close(mv_fd);
            ::unlink("/dev/log");
        }
    }
    bool Ok() const { return mv_fd >= 0; }
    const std::string& Reason() const { return mv_reason; }
    std::vector<std::string> Lines() const
    {
        // Returns a copy, so the caller can walk it without the lock while the reader goes on
        // appending.
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        return mv_lines;
    }
    // Index of the first line (from v_from) that contains the text, or -1.
    int Find(const std::string& cr_text, int v_from = 0) const
    {
        // Lines are only ever appended, so an index stays valid. Passing an earlier hit plus one
        // as v_from checks that one message came after another.
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        for (size_t v_i = static_cast<size_t>(v_from); v_i < mv_lines.size(); ++v_i) {
            if (mv_lines[v_i].find(cr_text) != std::string::npos) {
                return static_cast<int>(v_i);
            }
        }
        return -1;
    }
    bool WaitFor(const std::string& cr_text, int v_timeout_ms) const
    {
        // Searches from the first line each time, so a message received before the call counts as
        // well. The lock is taken anew for each poll, which lets the reader add lines in between.
        return WaitUntil([&] { return Find(cr_text) >= 0; }, v_timeout_ms);
    }
    std::string All() const
    {
        // Joins the datagrams with no separator, which suits checks that some text, such as a
        // password, appears nowhere.
        std::string v_all;
        for (const auto& cr_line : Lines()) {
            v_all += cr_line;
        }
        return v_all;
    }

private:
    void readLoop()
    {
        while (!mv_stop) {
            // Wakes the receive every 100 ms (100000 microseconds) so that mv_stop is noticed even
            // when no messages arrive.
            struct timeval v_timeout{0, 100000};
            ::setsockopt(mv_fd, SOL_SOCKET, SO_RCVTIMEO, &v_timeout, sizeof(v_timeout));
            // One receive takes one whole datagram, so each entry of mv_lines is one message;
            // anything beyond 65536 bytes is cut off.
            std::string v_buffer(65536, '\0');
            const ssize_t v_n = ::recv(mv_fd, &v_buffer[0], v_buffer.size(), 0);
            if (v_n > 0) {
                v_buffer.resize(static_cast<size_t>(v_n));
                // Locked only for the append and not during the receive, so Lines and Find never
                // wait for a message to arrive.
                std::lock_guard<std::mutex> v_lock(mv_mutex);
                mv_lines.push_back(v_buffer);
            }
        }
    }

    int mv_fd = -1;
    std::string mv_reason;
    // Atomic because the destructor sets it while the reader thread is polling it.
    std::atomic<bool> mv_stop{false};
    std::thread mv_reader;
    mutable std::mutex mv_mutex; // guards mv_lines
    std::vector<std::string> mv_lines;
};

} // namespace processtest
