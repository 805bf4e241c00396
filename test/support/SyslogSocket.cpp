// SyslogSocket.cpp
#include "support/SyslogSocket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include "support/Wait.h"

namespace testsupport {

namespace {

// Collects the syslog datagrams sent inside this process's own mount namespace.
// EnterOwnDevNamespace puts a private tmpfs over /dev and has to succeed before a SyslogSocket is
// constructed, because the constructor checks the result it left behind. The constructor binds the
// socket and starts a reader thread, which appends datagrams to mv_lines under mv_mutex. The
// lookups search that list under the same mutex, and the waiting ones poll it until a deadline.
constexpr const char* DEV_LOG = "/dev/log";
// The machine's /dev inside the private one; its presence also marks a /dev as private.
constexpr const char* MACHINE_DEV_NAME = ".machine-dev";

// Set by EnterOwnDevNamespace without a lock, so that call has to finish before other threads ask
// for the result.
bool sv_own_dev = false;
std::string sv_own_dev_failure = "EnterOwnDevNamespace was not called";

sockaddr_un DevLogAddress()
{
    sockaddr_un v_addr{};
    v_addr.sun_family = AF_UNIX;
    std::strncpy(v_addr.sun_path, DEV_LOG, sizeof(v_addr.sun_path) - 1);
    return v_addr;
}

// Reads errno, so it has to follow the failed call directly, before another call can overwrite the
// value.
bool Refused(const std::string& cr_step)
{
    sv_own_dev_failure = cr_step + ": " + std::strerror(errno);
    return false;
}

// In the new namespace: a tmpfs made ready in cr_stage (the machine's /dev bound at
// .machine-dev, a link to each of its entries but "log"), then moved over /dev.
bool BuildOwnDev(const std::string& cr_stage)
{
    if (::mount("own-dev", cr_stage.c_str(), "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755,size=1m") != 0) {
        return Refused("mount tmpfs");
    }
    const std::string v_machine = cr_stage + "/" + MACHINE_DEV_NAME;
    // MS_REC takes along what is mounted below /dev, such as /dev/pts; a plain bind would leave
    // those directories empty.
    if (::mkdir(v_machine.c_str(), 0755) != 0 || ::mount("/dev", v_machine.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        return Refused("bind the machine's /dev");
    }
    DIR* p_dir = ::opendir(v_machine.c_str());
    if (p_dir == nullptr) {
        return Refused("read the machine's /dev");
    }
    bool v_linked = true;
    while (const dirent* cp_entry = ::readdir(p_dir)) {
        const std::string v_name = cp_entry->d_name;
        if (v_name == "." || v_name == ".." || v_name == "log") {
            continue;
        }
        // The target is relative, so it holds before and after the move: "null" links to
        // ".machine-dev/null", which resolves beside the link wherever the tmpfs is mounted.
        const std::string v_target = std::string(MACHINE_DEV_NAME) + "/" + v_name;
        v_linked = v_linked && ::symlink(v_target.c_str(), (cr_stage + "/" + v_name).c_str()) == 0;
    }
    ::closedir(p_dir);
    if (!v_linked) {
        return Refused("link the machine's /dev entries");
    }
    // The bind at .machine-dev moves along with the tmpfs. The kernel refuses MS_MOVE below a
    // shared parent mount, so the mounts have to be private by now.
    if (::mount(cr_stage.c_str(), "/dev", nullptr, MS_MOVE, nullptr) != 0) {
        return Refused("move the new /dev in place");
    }
    return true;
}

} // namespace

bool EnterOwnDevNamespace()
{
    const std::string v_marker = std::string("/dev/") + MACHINE_DEV_NAME;
    // Tested before the root check and unshare: building again in a child would bind the private
    // /dev inside yet another one.
    if (::access(v_marker.c_str(), F_OK) == 0) {
        sv_own_dev = true; // a test program started again as a child: its parent's /dev
        return true;
    }
    if (::geteuid() != 0) {
        sv_own_dev_failure = "a private mount namespace needs root";
        return false;
    }
    if (::unshare(CLONE_NEWNS) != 0) {
        return Refused("unshare(CLONE_NEWNS)");
    }
    // Nothing mounted from here on propagates back to the machine.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return Refused("make the mounts private");
    }
    char v_template[] = "/tmp/vantrel-dev-XXXXXX";
    // mkdtemp replaces the X's in place, so v_template is the real path from here on.
    if (::mkdtemp(v_template) == nullptr) {
        return Refused("mkdtemp");
    }
    sv_own_dev = BuildOwnDev(v_template);
    ::rmdir(v_template); // empty again once the tmpfs moved away (or was never there)
    if (sv_own_dev) {
        sv_own_dev_failure.clear();
    }
    return sv_own_dev;
}

bool HasOwnDev()
{
    return sv_own_dev;
}

const std::string& OwnDevFailure()
{
    return sv_own_dev_failure;
}

SyslogSocket::SyslogSocket()
{
    if (!HasOwnDev()) {
        mv_reason = "this process has no /dev of its own (" + OwnDevFailure() + ")";
        return;
    }
    ::unlink(DEV_LOG); // left behind by an earlier socket of this process
    mv_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_un v_addr = DevLogAddress();
    if (::bind(mv_fd, reinterpret_cast<const sockaddr*>(&v_addr), sizeof(v_addr)) != 0) {
        mv_reason = std::string("cannot bind /dev/log: ") + std::strerror(errno);
        ::close(mv_fd);
        mv_fd = -1;
        return;
    }
    // 4 << 20 is 4194304 bytes (4 MiB), room for a burst to queue until the reader gets to it. The
    // kernel caps the request at net.core.rmem_max.
    int v_size = 4 << 20;
    ::setsockopt(mv_fd, SOL_SOCKET, SO_RCVBUF, &v_size, sizeof(v_size));
    struct timeval v_timeout{0, 100000}; // the reader looks at its stop flag this often
    ::setsockopt(mv_fd, SOL_SOCKET, SO_RCVTIMEO, &v_timeout, sizeof(v_timeout));
    ::closelog(); // this process's next syslog call connects to the new socket
    // Started last, because ReadLoop uses mv_fd without a lock and it must not change any more.
    mv_reader = std::thread([this] { ReadLoop(); });
}

SyslogSocket::~SyslogSocket()
{
    // Flag, join, then close: the descriptor must stay open while the reader may still be in recv.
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
    while (!mv_stop) {
        // Blocks for 100 ms at most (the receive timeout), then returns -1 and the loop looks at
        // mv_stop again. A datagram longer than the buffer is cut to 65536 bytes.
        const ssize_t v_n = ::recv(mv_fd, &v_buffer[0], v_buffer.size(), 0);
        if (v_n <= 0) {
            continue;
        }
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        mv_lines.emplace_back(v_buffer.data(), static_cast<size_t>(v_n));
    }
}

std::vector<std::string> SyslogSocket::Lines() const
{
    // The copy is made under the lock, so the caller can walk it while the reader goes on
    // appending.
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
    return WaitFind(cr_text, v_timeout_ms) >= 0;
}

int SyslogSocket::WaitFind(const std::string& cr_text, int v_timeout_ms) const
{
    int v_found = -1;
    WaitUntil([&] { return (v_found = Find(cr_text)) >= 0; }, v_timeout_ms, 20);
    return v_found;
}

std::string SyslogSocket::Next(const std::string& cr_text, int v_timeout_ms)
{
    int v_found = -1;
    WaitUntil([&] { return (v_found = Find(cr_text, static_cast<int>(mv_next))) >= 0; }, v_timeout_ms, 5);
    if (v_found < 0) {
        return std::string();
    }
    mv_next = static_cast<size_t>(v_found) + 1;
    // The index is still right although Find has released the lock, since lines are only appended.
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
