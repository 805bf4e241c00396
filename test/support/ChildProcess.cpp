// ChildProcess.cpp
#include "support/ChildProcess.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {


// Only async-signal-safe calls between fork and exec: everything is prepared before.
[[noreturn]] void ExecChild(char* const* cp_argv, char* const* cp_envp, int v_stdout_fd, const char* cp_stderr,
                            pid_t v_parent)
{
    // The child ends with this process, even when it aborts or is killed: no peer and no
    // client outlives the test that started it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != v_parent) {
        ::_exit(127); // the parent ended before the line above took effect
    }
    ::setpgid(0, 0);
    sigset_t v_none;
    sigemptyset(&v_none);
    ::sigprocmask(SIG_SETMASK, &v_none, nullptr);
    const int v_null = ::open("/dev/null", O_RDWR);
    ::dup2(v_null, STDIN_FILENO);
    ::dup2(v_stdout_fd >= 0 ? v_stdout_fd : v_null, STDOUT_FILENO);
    if (cp_stderr != nullptr) {
        const int v_err = ::open(cp_stderr, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (v_err >= 0) {
            ::dup2(v_err, STDERR_FILENO);
        }
    }
    if (cp_envp != nullptr) {
        ::execve(cp_argv[0], cp_argv, cp_envp);
    } else {
        ::execv(cp_argv[0], cp_argv);
    }
    ::_exit(127);
}

// Forks every child on one thread that lives as long as the process. The parent-death
// signal of a child fires when the thread that forked it ends, not the process: a child
// forked by a test's helper thread would otherwise be killed when that thread returns.
class ForkThread
{
public:
    // Never destroyed: its thread waits for requests until the process ends.
    static ForkThread& Get()
    {
        static ForkThread* sp_instance = new ForkThread();
        return *sp_instance;
    }

    // Runs ExecChild with the arguments in a child forked on the fork thread; the child's
    // pid, or -1 when it could not be forked (or the fork thread did not answer in 30 s).
    pid_t Fork(char* const* cp_argv, char* const* cp_envp, int v_stdout_fd, const char* cp_stderr)
    {
        auto p_request = std::make_shared<Request>(Request{cp_argv, cp_envp, v_stdout_fd, cp_stderr});
        std::unique_lock<std::mutex> v_lock(mv_mutex);
        mv_requests.push_back(p_request);
        mv_cv.notify_all();
        if (!mv_cv.wait_for(v_lock, std::chrono::seconds(30), [&p_request] { return p_request->mv_done; })) {
            p_request->mv_abandoned = true; // the pointers it holds are gone once this returns
            return -1;
        }
        return p_request->mv_pid;
    }

private:
    struct Request {
        char* const* cp_argv;
        char* const* cp_envp;
        int mv_stdout_fd;
        const char* cp_stderr;
        bool mv_done = false;
        bool mv_abandoned = false;
        pid_t mv_pid = -1;
    };

    ForkThread()
    {
        std::thread([this] { Run(); }).detach();
    }

    void Run()
    {
        std::unique_lock<std::mutex> v_lock(mv_mutex);
        for (;;) {
            mv_cv.wait(v_lock, [this] { return !mv_requests.empty(); });
            const std::shared_ptr<Request> p_request = mv_requests.front();
            mv_requests.pop_front();
            if (p_request->mv_abandoned) {
                continue;
            }
            const pid_t v_parent = ::getpid();
            const pid_t v_pid = ::fork();
            if (v_pid == 0) {
                ExecChild(p_request->cp_argv, p_request->cp_envp, p_request->mv_stdout_fd, p_request->cp_stderr,
                          v_parent);
            }
            p_request->mv_pid = v_pid;
            p_request->mv_done = true;
            mv_cv.notify_all();
        }
    }

    std::mutex mv_mutex; // guards mv_requests and the requests' results
    std::condition_variable mv_cv;
    std::deque<std::shared_ptr<Request>> mv_requests;
};

} // namespace

bool ChildProcess::Start(const std::vector<std::string>& cr_argv, const ChildOptions& cr_options)
{
    Kill();
    if (cr_argv.empty()) {
        return false;
    }
    std::vector<char*> v_argv;
    for (const std::string& cr_arg : cr_argv) {
        v_argv.push_back(const_cast<char*>(cr_arg.c_str()));
    }
    v_argv.push_back(nullptr);
    std::vector<std::string> v_env_text;
    std::vector<char*> v_envp;
    if (cr_options.mp_env != nullptr) {
        for (const auto& cr_pair : *cr_options.mp_env) {
            v_env_text.push_back(cr_pair.first + "=" + cr_pair.second);
        }
        for (std::string& r_text : v_env_text) {
            v_envp.push_back(&r_text[0]);
        }
        v_envp.push_back(nullptr);
    }
    const char* cp_stderr = cr_options.mv_stderr_file.empty() ? nullptr : cr_options.mv_stderr_file.c_str();
    const pid_t v_pid =
        ForkThread::Get().Fork(v_argv.data(), v_envp.empty() ? nullptr : v_envp.data(), cr_options.mv_stdout_fd, cp_stderr);
    if (v_pid < 0) {
        return false;
    }
    ::setpgid(v_pid, v_pid); // also here: the group exists before the parent signals it
    mv_pid = v_pid;
    mv_running = true;
    return true;
}

bool ChildProcess::Start(const std::vector<std::string>& cr_argv, const Environment& cr_env,
                         const std::string& cr_stderr_file)
{
    ChildOptions v_options;
    v_options.mp_env = &cr_env;
    v_options.mv_stderr_file = cr_stderr_file;
    return Start(cr_argv, v_options);
}

bool ChildProcess::IsAlive()
{
    int v_status = 0;
    return WaitEnd(0, v_status) == false && mv_running;
}

bool ChildProcess::WaitEnd(int v_timeout_ms, int& r_status)
{
    if (!mv_running) {
        return false;
    }
    const auto v_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(v_timeout_ms);
    for (;;) {
        if (::waitpid(mv_pid, &r_status, WNOHANG) == mv_pid) {
            mv_running = false;
            return true;
        }
        if (std::chrono::steady_clock::now() >= v_deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ChildProcess::Stop(int v_grace_ms)
{
    if (!mv_running) {
        return;
    }
    int v_status = 0;
    if (v_grace_ms > 0) {
        ::kill(-mv_pid, SIGTERM);
        if (WaitEnd(v_grace_ms, v_status)) {
            ::kill(-mv_pid, SIGKILL); // what the child itself started
            return;
        }
    }
    ::kill(-mv_pid, SIGKILL);
    ::kill(mv_pid, SIGKILL);
    ::waitpid(mv_pid, &v_status, 0);
    mv_running = false;
}

} // namespace testsupport
