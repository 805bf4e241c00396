// PeerProcess.cpp
#include "support/PeerProcess.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace testsupport {

// Runs a peer program with its standard output on a pipe and hands that output on line by line,
// against a deadline. Start stops whatever ran before, gives the child the pipe's write end and
// waits for the first line, which Port parses later. ReadLine looks into mv_pending before it
// turns to the pipe, so bytes that came in behind one line feed are kept for the next call. Stop
// also runs on destruction. PeerCommand uses none of this state: it opens one TCP connection per
// command.
PeerProcess::~PeerProcess()
{
    Stop();
}

bool PeerProcess::StartPython(const std::string& cr_script, const std::vector<std::string>& cr_args, int v_timeout_ms)
{
    // With -u Python does not buffer its output; on a pipe it would otherwise hold the first line
    // back and the wait would time out.
    std::vector<std::string> v_argv{"/usr/bin/python3", "-u", SourcePath("test/peers/" + cr_script)};
    v_argv.insert(v_argv.end(), cr_args.begin(), cr_args.end());
    return Start(v_argv, v_timeout_ms);
}

bool PeerProcess::Start(const std::vector<std::string>& cr_argv, int v_timeout_ms)
{
    Stop();
    int v_pipe[2];
    if (::pipe2(v_pipe, O_CLOEXEC) != 0) {
        return false;
    }
    ChildOptions v_options;
    v_options.mv_stdout_fd = v_pipe[1];
    // The parent's write end is closed right after this, whatever the result: while it stayed
    // open, ReadLine would not see the end of the output.
    const bool v_started = mv_child.Start(cr_argv, v_options);
    ::close(v_pipe[1]);
    if (!v_started) {
        ::close(v_pipe[0]);
        return false;
    }
    mv_stdout_fd = v_pipe[0];
    return ReadLine(mv_first_line, v_timeout_ms);
}

int PeerProcess::Port() const
{
    const std::string v_prefix = "READY ";
    // "READY 8554" gives 8554; a line shorter than the prefix compares unequal and gives 0.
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
        const auto v_left =
            std::chrono::duration_cast<std::chrono::milliseconds>(v_deadline - std::chrono::steady_clock::now()).count();
        if (v_left <= 0) {
            return false;
        }
        struct pollfd v_pfd{mv_stdout_fd, POLLIN, 0};
        const int v_ready = ::poll(&v_pfd, 1, static_cast<int>(v_left));
        // A signal cut the wait short; the next round polls for the time that is left.
        if (v_ready < 0 && errno == EINTR) {
            continue;
        }
        if (v_ready <= 0) {
            return false;
        }
        char v_buffer[4096];
        const ssize_t v_read = ::read(mv_stdout_fd, v_buffer, sizeof(v_buffer));
        // 0 is the end of the output; an unfinished last line stays in mv_pending and is not
        // delivered.
        if (v_read <= 0) {
            return false;
        }
        mv_pending.append(v_buffer, static_cast<size_t>(v_read));
    }
}

void PeerProcess::Stop()
{
    // The child ends before the pipe closes, so a peer that still prints while ending meets no
    // broken pipe.
    mv_child.Stop(1000); // one second to end cleanly, then killed
    if (mv_stdout_fd >= 0) {
        ::close(mv_stdout_fd);
        mv_stdout_fd = -1;
    }
    mv_first_line.clear();
    mv_pending.clear();
}

std::string PeerCommand(const std::string& cr_host, int v_port, const std::string& cr_line)
{
    const int v_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (v_fd < 0) {
        return "ERR no answer";
    }
    struct timeval v_timeout{10, 0};
    ::setsockopt(v_fd, SOL_SOCKET, SO_RCVTIMEO, &v_timeout, sizeof(v_timeout));
    ::setsockopt(v_fd, SOL_SOCKET, SO_SNDTIMEO, &v_timeout, sizeof(v_timeout));
    sockaddr_in v_addr{};
    v_addr.sin_family = AF_INET;
    v_addr.sin_port = htons(static_cast<uint16_t>(v_port));
    ::inet_pton(AF_INET, cr_host.c_str(), &v_addr.sin_addr);
    std::string v_reply;
    if (::connect(v_fd, reinterpret_cast<sockaddr*>(&v_addr), sizeof(v_addr)) == 0) {
        const std::string v_out = cr_line + "\n";
        // MSG_NOSIGNAL turns a connection closed by the peer into an error instead of a SIGPIPE
        // that would end the test program.
        if (::send(v_fd, v_out.data(), v_out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(v_out.size())) {
            char v_char = 0;
            while (::recv(v_fd, &v_char, 1, 0) == 1 && v_char != '\n') {
                v_reply.push_back(v_char);
            }
        }
    }
    ::close(v_fd);
    if (!v_reply.empty() && v_reply.back() == '\r') {
        v_reply.pop_back();
    }
    return v_reply.empty() ? "ERR no answer" : v_reply;
}

} // namespace testsupport
