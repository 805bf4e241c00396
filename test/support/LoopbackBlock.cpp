// LoopbackBlock.cpp
#include "support/LoopbackBlock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <random>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

namespace {

constexpr const char* LOCK_DIR = "/tmp/vantrel-loopback";
constexpr unsigned PROBED_ADDRESSES = 16; // the tests use the first few of a block
constexpr int MAX_DRAWS = 1000;
constexpr unsigned LOWEST_WILDCARD_PORT = 10000; // below: ports of well-known services

std::string Address(unsigned v_a, unsigned v_b, unsigned v_index)
{
    return "127." + std::to_string(v_a) + "." + std::to_string(v_b) + "." + std::to_string(v_index);
}

// False when some program has one of the block's first addresses bound on port 443.
bool PortsAreFree(unsigned v_a, unsigned v_b)
{
    for (unsigned v_index = 1; v_index <= PROBED_ADDRESSES; ++v_index) {
        const int v_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int v_on = 1;
        ::setsockopt(v_fd, SOL_SOCKET, SO_REUSEADDR, &v_on, sizeof(v_on));
        sockaddr_in v_addr{};
        v_addr.sin_family = AF_INET;
        v_addr.sin_port = htons(443);
        ::inet_pton(AF_INET, Address(v_a, v_b, v_index).c_str(), &v_addr.sin_addr);
        const bool v_in_use =
            ::bind(v_fd, reinterpret_cast<sockaddr*>(&v_addr), sizeof(v_addr)) != 0 && errno == EADDRINUSE;
        ::close(v_fd);
        if (v_in_use) {
            return false;
        }
    }
    return true;
}

// Takes the lock of cr_name for the life of the process (the descriptor stays open);
// false when another process holds it.
bool LockName(const std::string& cr_name)
{
    ::mkdir(LOCK_DIR, 01777);
    const std::string v_file = std::string(LOCK_DIR) + "/" + cr_name;
    const int v_fd = ::open(v_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (v_fd < 0) {
        return false;
    }
    if (::flock(v_fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(v_fd);
        return false;
    }
    return true;
}

bool LockBlock(unsigned v_a, unsigned v_b)
{
    return LockName("127." + std::to_string(v_a) + "." + std::to_string(v_b));
}

// False when some program listens on v_port (on any address) or holds it without
// address reuse.
bool WildcardPortIsFree(uint16_t v_port)
{
    const int v_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int v_on = 1;
    ::setsockopt(v_fd, SOL_SOCKET, SO_REUSEADDR, &v_on, sizeof(v_on));
    sockaddr_in v_addr{};
    v_addr.sin_family = AF_INET;
    v_addr.sin_port = htons(v_port);
    v_addr.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool v_in_use = ::bind(v_fd, reinterpret_cast<sockaddr*>(&v_addr), sizeof(v_addr)) != 0 && errno == EADDRINUSE;
    ::close(v_fd);
    return !v_in_use;
}

// The first port that the kernel hands out to outgoing connections (32768 when the
// setting cannot be read).
unsigned FirstEphemeralPort()
{
    unsigned v_first = 32768;
    if (std::FILE* p_file = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        unsigned v_read = 0;
        if (std::fscanf(p_file, "%u", &v_read) == 1) {
            v_first = v_read;
        }
        std::fclose(p_file);
    }
    return v_first;
}

std::string DrawBlock()
{
    std::random_device v_seed;
    std::mt19937 v_random(v_seed());
    std::uniform_int_distribution<unsigned> v_first(1, 254);
    std::uniform_int_distribution<unsigned> v_second(0, 255);
    for (int v_draw = 0; v_draw < MAX_DRAWS; ++v_draw) {
        const unsigned v_a = v_first(v_random);
        const unsigned v_b = v_second(v_random);
        if (LockBlock(v_a, v_b) && PortsAreFree(v_a, v_b)) {
            return "127." + std::to_string(v_a) + "." + std::to_string(v_b) + ".";
        }
        // A block locked but in use stays locked: nobody else should draw it either.
    }
    std::fprintf(stderr, "no free loopback block in %d draws\n", MAX_DRAWS);
    std::abort();
}

uint16_t DrawWildcardPort()
{
    const unsigned v_last = FirstEphemeralPort() - 1;
    if (v_last <= LOWEST_WILDCARD_PORT) {
        std::fprintf(stderr, "no ports below the ephemeral ones (from %u)\n", v_last + 1);
        std::abort();
    }
    std::random_device v_seed;
    std::mt19937 v_random(v_seed());
    std::uniform_int_distribution<unsigned> v_ports(LOWEST_WILDCARD_PORT, v_last);
    for (int v_draw = 0; v_draw < MAX_DRAWS; ++v_draw) {
        const uint16_t v_port = static_cast<uint16_t>(v_ports(v_random));
        if (LockName("port-" + std::to_string(v_port)) && WildcardPortIsFree(v_port)) {
            return v_port;
        }
        // A port locked but in use stays locked: nobody else should draw it either.
    }
    std::fprintf(stderr, "no free listener port in %d draws\n", MAX_DRAWS);
    std::abort();
}

} // namespace

std::string LoopbackAddress(unsigned v_index)
{
    if (v_index < 1 || v_index > 254) {
        std::fprintf(stderr, "loopback address index %u is outside 1..254\n", v_index);
        std::abort();
    }
    static std::once_flag sv_once;
    static std::string sv_prefix; // written once under sv_once
    std::call_once(sv_once, [] { sv_prefix = DrawBlock(); });
    return sv_prefix + std::to_string(v_index);
}

uint16_t WildcardListenerPort()
{
    static std::once_flag sv_once;
    static uint16_t sv_port = 0; // written once under sv_once
    std::call_once(sv_once, [] { sv_port = DrawWildcardPort(); });
    return sv_port;
}

} // namespace testsupport
