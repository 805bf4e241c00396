// test_e2e_isolation.cpp
// Whole clients of two test processes side by side: the client's notification listener
// listens on its alarm port on every local address, so the port is what keeps two of
// them apart. A client of another process listening on its alarm port leaves this
// process's alarm port free, and the camera's notifications of each reach its own client.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/ClientLab.h"

namespace {

constexpr int CHILD_REPORT_MS = 30000;

// The alarm port of a client started by this process.
int ClientAlarmPort()
{
    return std::atoi(testsupport::ClientEnvironment("/nonexistent").at("VANTREL_IPRO_ALARM_PORT").c_str());
}

// A socket listening on 0.0.0.0:v_port (address reuse on, as the client's listener), or -1.
int ListenOnEveryAddress(int v_port)
{
    const int v_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int v_on = 1;
    ::setsockopt(v_fd, SOL_SOCKET, SO_REUSEADDR, &v_on, sizeof(v_on));
    sockaddr_in v_addr{};
    v_addr.sin_family = AF_INET;
    v_addr.sin_port = htons(static_cast<uint16_t>(v_port));
    v_addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(v_fd, reinterpret_cast<sockaddr*>(&v_addr), sizeof(v_addr)) != 0 || ::listen(v_fd, 1) != 0) {
        ::close(v_fd);
        return -1;
    }
    return v_fd;
}

} // namespace

TEST(WholeClientIsolation, ClientsOfTwoTestProcessesListenOnAlarmPortsOfTheirOwn)
{
    int v_report[2];
    int v_release[2];
    ASSERT_EQ(0, ::pipe2(v_report, O_CLOEXEC));
    ASSERT_EQ(0, ::pipe2(v_release, O_CLOEXEC));
    const pid_t v_child = ::fork();
    ASSERT_GE(v_child, 0);
    if (v_child == 0) {
        // The other test process: its client listens on its alarm port until released.
        const int v_port = ClientAlarmPort();
        const int v_fd = ListenOnEveryAddress(v_port);
        const int v_reported = v_fd >= 0 ? v_port : -1;
        if (::write(v_report[1], &v_reported, sizeof(v_reported)) != static_cast<ssize_t>(sizeof(v_reported))) {
            ::_exit(2);
        }
        pollfd v_wait{v_release[0], POLLIN, 0};
        ::close(v_release[1]);
        ::poll(&v_wait, 1, CHILD_REPORT_MS);
        ::_exit(0);
    }
    ::close(v_report[1]);
    ::close(v_release[0]);
    int v_other_port = -1;
    pollfd v_wait{v_report[0], POLLIN, 0};
    const bool v_reported = ::poll(&v_wait, 1, CHILD_REPORT_MS) == 1 &&
                            ::read(v_report[0], &v_other_port, sizeof(v_other_port)) ==
                                static_cast<ssize_t>(sizeof(v_other_port));

    const int v_port = ClientAlarmPort();
    const int v_fd = v_reported && v_other_port > 0 ? ListenOnEveryAddress(v_port) : -1;

    ::close(v_release[1]);
    int v_status = 0;
    ::waitpid(v_child, &v_status, 0);
    ::close(v_report[0]);
    if (v_fd >= 0) {
        ::close(v_fd);
    }
    ASSERT_TRUE(v_reported) << "the other process reports its alarm port";
    ASSERT_GT(v_other_port, 0) << "the other process listens on its alarm port";
    EXPECT_NE(v_other_port, v_port);
    EXPECT_GE(v_fd, 0) << "this process's client can listen on its alarm port " << v_port << " while the other's ("
                       << v_other_port << ") is taken";
    EXPECT_EQ(v_port, ClientAlarmPort()) << "every client of this process has the same alarm port";
    EXPECT_TRUE(WIFEXITED(v_status) && WEXITSTATUS(v_status) == 0);
}
