// SyslogSocket.cpp
#include "support/SyslogSocket.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include "support/ChildProcess.h"
#include "support/Wait.h"

namespace testsupport {

namespace {

constexpr const char* DEV_LOG = "/dev/log";

sockaddr_un DevLogAddress()
{
    sockaddr_un v_addr{};
    v_addr.sun_family = AF_UNIX;
    std::strncpy(v_addr.sun_path, DEV_LOG, sizeof(v_addr.sun_path) - 1);
    return v_addr;
}

// True when a socket at /dev/log takes datagrams: a syslog daemon owns it.
bool DevLogIsLive()
{
    const int v_probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_un v_addr = DevLogAddress();
    const bool v_live = ::connect(v_probe, reinterpret_cast<const sockaddr*>(&v_addr), sizeof(v_addr)) == 0;
    ::close(v_probe);
    return v_live;
}

} // namespace

SyslogSocket::SyslogSocket()
{
    struct stat v_st{};
    if (::stat(DEV_LOG, &v_st) == 0) {
        if (DevLogIsLive()) {
            mv_reason = "/dev/log belongs to a running syslog daemon";
            return;
        }
        ::unlink(DEV_LOG); // left behind by an earlier run
    }
    mv_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_un v_addr = DevLogAddress();
    if (::bind(mv_fd, reinterpret_cast<const sockaddr*>(&v_addr), sizeof(v_addr)) != 0) {
        mv_reason = std::string("cannot bind /dev/log: ") + std::strerror(errno);
        ::close(mv_fd);
        mv_fd = -1;
        return;
    }
    int v_on = 1; // each datagram comes with its sender's pid
    ::setsockopt(mv_fd, SOL_SOCKET, SO_PASSCRED, &v_on, sizeof(v_on));
    int v_size = 4 << 20;
    ::setsockopt(mv_fd, SOL_SOCKET, SO_RCVBUF, &v_size, sizeof(v_size));
    struct timeval v_timeout{0, 100000}; // the reader looks at its stop flag this often
    ::setsockopt(mv_fd, SOL_SOCKET, SO_RCVTIMEO, &v_timeout, sizeof(v_timeout));
    ::closelog(); // this process's next syslog call connects to the new socket
    mv_reader = std::thread([this] { ReadLoop(); });
}

SyslogSocket::~SyslogSocket()
{
    mv_stop = true;
    if (mv_reader.joinable()) {
        mv_reader.join();
    }
    if (mv_fd >= 0) {
        ::close(mv_fd);
        ::unlink(DEV_LOG);
        ::closelog();
    }
}

void SyslogSocket::ReadLoop()
{
    std::string v_buffer(65536, '\0');
    alignas(cmsghdr) char v_control[CMSG_SPACE(sizeof(ucred))];
    while (!mv_stop) {
        iovec v_iov{&v_buffer[0], v_buffer.size()};
        msghdr v_msg{};
        v_msg.msg_iov = &v_iov;
        v_msg.msg_iovlen = 1;
        v_msg.msg_control = v_control;
        v_msg.msg_controllen = sizeof(v_control);
        const ssize_t v_n = ::recvmsg(mv_fd, &v_msg, 0);
        if (v_n <= 0) {
            continue;
        }
        pid_t v_sender = -1;
        for (cmsghdr* p_cmsg = CMSG_FIRSTHDR(&v_msg); p_cmsg != nullptr; p_cmsg = CMSG_NXTHDR(&v_msg, p_cmsg)) {
            if (p_cmsg->cmsg_level == SOL_SOCKET && p_cmsg->cmsg_type == SCM_CREDENTIALS) {
                ucred v_cred{};
                std::memcpy(&v_cred, CMSG_DATA(p_cmsg), sizeof(v_cred));
                v_sender = v_cred.pid;
            }
        }
        if (!IsOwnProcess(v_sender)) {
            continue;
        }
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        mv_lines.emplace_back(v_buffer.data(), static_cast<size_t>(v_n));
    }
}

std::vector<std::string> SyslogSocket::Lines() const
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    return mv_lines;
}

int SyslogSocket::Find(const std::string& cr_text, int v_from) const
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    for (size_t v_i = static_cast<size_t>(v_from); v_i < mv_lines.size(); ++v_i) {
        if (mv_lines[v_i].find(cr_text) != std::string::npos) {
            return static_cast<int>(v_i);
        }
    }
    return -1;
}

bool SyslogSocket::WaitFor(const std::string& cr_text, int v_timeout_ms) const
{
    return WaitUntil([&] { return Find(cr_text) >= 0; }, v_timeout_ms, 20);
}

std::string SyslogSocket::Next(const std::string& cr_text, int v_timeout_ms)
{
    int v_found = -1;
    WaitUntil([&] { return (v_found = Find(cr_text, static_cast<int>(mv_next))) >= 0; }, v_timeout_ms, 5);
    if (v_found < 0) {
        return std::string();
    }
    mv_next = static_cast<size_t>(v_found) + 1;
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    return mv_lines[static_cast<size_t>(v_found)];
}

std::string SyslogSocket::All() const
{
    std::string v_all;
    for (const std::string& cr_line : Lines()) {
        v_all += cr_line;
    }
    return v_all;
}

} // namespace testsupport
