// test_peer_lifetime.cpp
// Peers end with the test that started them: a test program that starts a peer (which
// starts a program of its own) and then aborts leaves no process behind. A peer started
// from a helper thread lives on after that thread has ended.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/ChildProcess.h"
#include "support/FileText.h"
#include "support/PeerProcess.h"
#include "support/ProjectPaths.h"
#include "support/TempDir.h"
#include "support/Wait.h"

namespace {

// The state letter of /proc/<pid>/stat ('R', 'S', 'Z', ...), or 0 when there is no such process.
char ProcessState(pid_t v_pid)
{
    std::ifstream v_stat("/proc/" + std::to_string(v_pid) + "/stat");
    std::string v_text;
    if (!std::getline(v_stat, v_text)) {
        return 0;
    }
    const size_t v_end = v_text.rfind(')'); // the name may hold blanks and parentheses
    return v_end == std::string::npos || v_end + 2 >= v_text.size() ? 0 : v_text[v_end + 2];
}

bool IsRunning(pid_t v_pid)
{
    const char v_state = ProcessState(v_pid);
    return v_state != 0 && v_state != 'Z' && v_state != 'X';
}

// The first process whose parent is v_parent, or -1.
pid_t FirstChildOf(pid_t v_parent)
{
    pid_t v_found = -1;
    DIR* p_dir = ::opendir("/proc");
    if (p_dir == nullptr) {
        return -1;
    }
    while (dirent* p_entry = ::readdir(p_dir)) {
        const pid_t v_pid = static_cast<pid_t>(std::atoi(p_entry->d_name));
        if (v_pid <= 0) {
            continue;
        }
        std::ifstream v_stat(std::string("/proc/") + p_entry->d_name + "/stat");
        std::string v_text;
        if (!std::getline(v_stat, v_text) || v_text.rfind(')') == std::string::npos) {
            continue;
        }
        std::istringstream v_rest(v_text.substr(v_text.rfind(')') + 2));
        char v_state = 0;
        pid_t v_ppid = 0;
        v_rest >> v_state >> v_ppid;
        if (v_ppid == v_parent) {
            v_found = v_pid;
            break;
        }
    }
    ::closedir(p_dir);
    return v_found;
}

} // namespace

// Runs only as a child of the test below: starts the D-Bus credential peer (which starts a
// dbus-daemon of its own) from a helper thread that then ends, writes "<peer> <daemon>
// <both running>" to VANTREL_TEST_PIDS, and aborts.
TEST(PeerLifetimeChild, Run)
{
    const char* cp_mode = std::getenv("VANTREL_TEST_CHILD");
    const char* cp_pids = std::getenv("VANTREL_TEST_PIDS");
    if (cp_mode == nullptr || std::string(cp_mode) != "peer_then_abort" || cp_pids == nullptr) {
        GTEST_SKIP() << "runs only as a child process of PeerLifetime";
    }
    auto* p_peer = new testsupport::PeerProcess(); // never destroyed: the process aborts
    bool v_started = false;
    std::thread([p_peer, &v_started] { v_started = p_peer->StartPython("dbus_credentials.py", {}); }).join();
    // What is found is written in any case: the parent tells what went wrong.
    pid_t v_daemon = -1;
    if (v_started) {
        testsupport::WaitUntil([&] { return (v_daemon = FirstChildOf(p_peer->Pid())) > 0; }, 10000);
    }
    const bool v_running = v_started && v_daemon > 0 && IsRunning(p_peer->Pid()) && IsRunning(v_daemon);
    testsupport::WriteWholeFile(cp_pids, std::to_string(p_peer->Pid()) + " " + std::to_string(v_daemon) + " " +
                                             (v_running ? "1" : "0"));
    std::abort();
}

TEST(PeerLifetime, AnAbortingTestLeavesNoPeerRunning)
{
    testsupport::TempDir v_dir;
    const testsupport::Environment v_env{{"VANTREL_TEST_CHILD", "peer_then_abort"},
                                         {"VANTREL_TEST_PIDS", v_dir.File("pids")},
                                         {"ASAN_OPTIONS", "detect_leaks=0"}};
    testsupport::ChildProcess v_child;
    ASSERT_TRUE(v_child.Start({testsupport::SelfExecutable(), "--gtest_filter=PeerLifetimeChild.Run"}, v_env,
                              v_dir.File("stderr.txt")));
    int v_status = 0;
    ASSERT_TRUE(v_child.WaitEnd(30000, v_status));
    EXPECT_TRUE(WIFSIGNALED(v_status) && WTERMSIG(v_status) == SIGABRT)
        << testsupport::ReadWholeFile(v_dir.File("stderr.txt"));
    std::istringstream v_pids(testsupport::ReadWholeFile(v_dir.File("pids")));
    pid_t v_peer = -1;
    pid_t v_daemon = -1;
    int v_running = -1;
    v_pids >> v_peer >> v_daemon >> v_running;
    ASSERT_GT(v_peer, 0) << testsupport::ReadWholeFile(v_dir.File("stderr.txt"));
    ASSERT_EQ(1, v_running) << "the peer and its program live on after the thread that started the peer has ended";
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !IsRunning(v_peer); }, 10000)) << "the peer outlived its test";
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !IsRunning(v_daemon); }, 10000))
        << "the peer's own program outlived it";
    // Whatever the outcome, nothing is left for the next test.
    for (pid_t v_pid : {v_peer, v_daemon}) {
        if (IsRunning(v_pid)) {
            ::kill(v_pid, SIGKILL);
        }
    }
}
