// PeerProcess.cpp
#include "support/PeerProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

std::string SourcePath(const std::string& cr_relative)
{
    const char* cp_root = std::getenv("VANTREL_SOURCE_DIR");
    std::string v_root = cp_root != nullptr ? cp_root : ".";
    return v_root + "/" + cr_relative;
}

PeerProcess::~PeerProcess()
{
    Stop();
}

bool PeerProcess::StartPython(const std::string& cr_script, const std::vector<std::string>& cr_args, int v_timeout_ms)
{
    std::vector<std::string> v_argv{"/usr/bin/python3", "-u", SourcePath("test/peers/" + cr_script)};
    v_argv.insert(v_argv.end(), cr_args.begin(), cr_args.end());
    return Start(v_argv, v_timeout_ms);
}

bool PeerProcess::Start(const std::vector<std::string>& cr_argv, int v_timeout_ms)
{
    int v_pipe[2];
    if (::pipe2(v_pipe, O_CLOEXEC) != 0) {
        return false;
    }
    std::vector<char*> v_args;
    for (const std::string& cr_arg : cr_argv) {
        v_args.push_back(const_cast<char*>(cr_arg.c_str()));
    }
    v_args.push_back(nullptr);
    const pid_t v_pid = ::fork();
    if (v_pid < 0) {
        ::close(v_pipe[0]);
        ::close(v_pipe[1]);
        return false;
    }
    if (v_pid == 0) {
        ::setpgid(0, 0);
        ::dup2(v_pipe[1], STDOUT_FILENO);
        const int v_null = ::open("/dev/null", O_RDONLY);
        if (v_null >= 0) {
            ::dup2(v_null, STDIN_FILENO);
        }
        ::execv(v_args[0], v_args.data());
        ::_exit(127);
    }
    ::setpgid(v_pid, v_pid);
    ::close(v_pipe[1]);
    mv_pid = v_pid;
    mv_stdout_fd = v_pipe[0];
    return ReadLine(mv_first_line, v_timeout_ms);
}

int PeerProcess::Port() const
{
    const std::string v_prefix = "READY ";
    if (mv_first_line.compare(0, v_prefix.size(), v_prefix) != 0) {
        return 0;
    }
    return std::atoi(mv_first_line.c_str() + v_prefix.size());
}

bool PeerProcess::ReadLine(std::string& r_line, int v_timeout_ms)
{
    const auto v_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(v_timeout_ms);
    for (;;) {
        const size_t v_newline = mv_pending.find('\n');
        if (v_newline != std::string::npos) {
            r_line = mv_pending.substr(0, v_newline);
            mv_pending.erase(0, v_newline + 1);
            return true;
        }
        if (mv_stdout_fd < 0) {
            return false;
        }
        const auto v_left = std::chrono::duration_cast<std::chrono::milliseconds>(v_deadline - std::chrono::steady_clock::now()).count();
        if (v_left <= 0) {
            return false;
        }
        struct pollfd v_pfd{mv_stdout_fd, POLLIN, 0};
        const int v_ready = ::poll(&v_pfd, 1, static_cast<int>(v_left));
        if (v_ready < 0 && errno == EINTR) {
            continue;
        }
        if (v_ready <= 0) {
            return false;
        }
        char v_buffer[4096];
        const ssize_t v_read = ::read(mv_stdout_fd, v_buffer, sizeof(v_buffer));
        if (v_read <= 0) {
            return false;
        }
        mv_pending.append(v_buffer, static_cast<size_t>(v_read));
    }
}

void PeerProcess::Stop()
{
    if (mv_pid > 0) {
        ::kill(-mv_pid, SIGTERM);
        // Give the peer one second to end, then kill it.
        for (int v_i = 0; v_i < 100; ++v_i) {
            int v_status = 0;
            if (::waitpid(mv_pid, &v_status, WNOHANG) == mv_pid) {
                mv_pid = -1;
                break;
            }
            ::usleep(10000);
        }
        if (mv_pid > 0) {
            ::kill(-mv_pid, SIGKILL);
            ::waitpid(mv_pid, nullptr, 0);
            mv_pid = -1;
        }
    }
    if (mv_stdout_fd >= 0) {
        ::close(mv_stdout_fd);
        mv_stdout_fd = -1;
    }
}

} // namespace testsupport
