// TestMain.cpp
// The main of every test program. Each test runs in a process of its own (CTest starts
// the program once per test), so the process ends right after a test has stopped its
// workers. Their threads are detached and may still be leaving (thread-local clean-up of
// the libraries) when main returns; the leak check at exit (AddressSanitizer builds)
// would then count their memory. So there main waits, bounded, until the threads the
// tests started have ended. Other builds have no leak check and do not wait (the
// ThreadSanitizer runtime even keeps a thread of its own).
//
// Before any test runs, main initialises libcurl (and with it OpenSSL) as the client's
// application object does first thing. Left to the first easy handle, that happens on
// whichever thread asks first, possibly the process-wide camera HTTP worker: OpenSSL's
// clean-up at exit is then registered after the worker's holder and runs before the
// worker has ended, and the worker's per-thread OpenSSL error state (904 bytes) is never
// freed (exit runs its clean-ups in reverse order of registration).
//
// Even before that, while the process has one thread, main gives it a /dev of its own
// (a private mount namespace): tests that bind /dev/log to read the real syslog lines run
// side by side, and beside other programs that own the machine's /dev/log.
#include <gtest/gtest.h>

#include "support/HttpPeer.h"
#include "support/SyslogSocket.h"

#include <chrono>
#include <dirent.h>
#include <thread>

namespace {

constexpr auto THREAD_END_WAIT = std::chrono::seconds(5);

// The number of threads of this process (/proc/self/task), or 0 when unknown.
int CountThreads()
{
    DIR* p_dir = ::opendir("/proc/self/task");
    if (p_dir == nullptr) {
        return 0;
    }
    int v_count = 0;
    while (const dirent* cp_entry = ::readdir(p_dir)) {
        v_count += cp_entry->d_name[0] != '.' ? 1 : 0;
    }
    ::closedir(p_dir);
    return v_count;
}

// Waits (bounded) until no more threads run than v_before.
void WaitForTheTestsThreads(int v_before)
{
#if defined(__SANITIZE_ADDRESS__)
    const auto v_deadline = std::chrono::steady_clock::now() + THREAD_END_WAIT;
    while (CountThreads() > v_before && std::chrono::steady_clock::now() < v_deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
#else
    (void)v_before;
#endif
}

} // namespace

int main(int argc, char** argv)
{
    testsupport::EnterOwnDevNamespace(); // SyslogSocket says why when it could not be made
    ::testing::InitGoogleTest(&argc, argv);
    testsupport::EnsureCurlGlobalInit();
    const int v_before = CountThreads();
    const int v_result = RUN_ALL_TESTS();
    WaitForTheTestsThreads(v_before);
    return v_result;
}
