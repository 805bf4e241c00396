// test_file_process.cpp
// Whole-file read and write against a second process (record locks, atomic replacement)
// and against a full file system.
#include "DURedEzo_File.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <thread>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "support/FileText.h"
#include "support/TempDir.h"

using namespace DURedEzo_RazirOvEVud;
using testsupport::TempDir;

using testsupport::ReadWholeFile;

namespace {

constexpr size_t ONE_MB = 1024 * 1024;

// Exit status of a child, or -1 when it did not end normally within the limit.
int WaitChild(pid_t v_pid, int v_limit_ms = 20000)
{
    const auto v_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(v_limit_ms);
    for (;;) {
        int v_status = 0;
        const pid_t v_done = waitpid(v_pid, &v_status, WNOHANG);
        if (v_done == v_pid) {
            return WIFEXITED(v_status) ? WEXITSTATUS(v_status) : -1;
        }
        if (std::chrono::steady_clock::now() >= v_deadline) {
            kill(v_pid, SIGKILL);
            waitpid(v_pid, &v_status, 0);
            return -1;
        }
        usleep(2000);
    }
}

// In a child: true when the whole-file write of 1 MB into the directory fails with
// PathExceptionWriteFile and leaves the previous small file and nothing else.
bool OneMegabyteWriteFailsAndKeepsOld(const std::string& cr_dir)
{
    const FilePath v_path((cr_dir + "/status").c_str());
    v_path.WriteWholeData("old", 3);
    const std::vector<uint8_t> v_big(ONE_MB, 'n');
    try {
        v_path.WriteWholeData(v_big.data(), static_cast<uint32_t>(v_big.size()));
        return false;
    } catch (const PathExceptionWriteFile&) {
    }
    std::vector<std::shared_ptr<FilePath>> v_files;
    DirPath(cr_dir.c_str()).ForEachFiles(v_files);
    return ReadWholeFile(cr_dir + "/status") == "old" && v_files.size() == 1;
}

} // namespace

TEST(FileProcessFullDisk, WholeFileWriteThrowsAndKeepsPreviousFile)
{
    TempDir v_dir;
    const std::string v_mount = v_dir.File("small");
    ASSERT_EQ(0, mkdir(v_mount.c_str(), 0700));
    const pid_t v_pid = fork();
    ASSERT_GE(v_pid, 0);
    if (v_pid == 0) {
        // A private mount namespace with a 64 KiB tmpfs; where mounting is not allowed,
        // a file size limit makes the write fail the same way (EFBIG instead of ENOSPC).
        bool v_mounted = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                         mount("tmpfs", v_mount.c_str(), "tmpfs", 0, "size=64k") == 0;
        if (!v_mounted) {
            signal(SIGXFSZ, SIG_IGN);
            const struct rlimit v_limit = {64 * 1024, 64 * 1024};
            setrlimit(RLIMIT_FSIZE, &v_limit);
        }
        _exit(OneMegabyteWriteFailsAndKeepsOld(v_mount) ? (v_mounted ? 0 : 10) : 1);
    }
    const int v_status = WaitChild(v_pid);
    EXPECT_TRUE(v_status == 0 || v_status == 10) << v_status;
    if (v_status == 10) {
        std::printf("note: tmpfs could not be mounted; the write failed through RLIMIT_FSIZE\n");
    }
}

TEST(FileProcessLock, ReadWaitsForAnotherProcessWriteLock)
{
    TempDir v_dir;
    const std::string v_file = v_dir.File("locked");
    FilePath(v_file.c_str()).WriteWholeData("content", 7);
    int v_pipe[2];    // child to parent: the lock is held
    int v_release[2]; // parent to child: let it go
    ASSERT_EQ(0, pipe(v_pipe));
    ASSERT_EQ(0, pipe(v_release));
    const pid_t v_pid = fork();
    ASSERT_GE(v_pid, 0);
    if (v_pid == 0) {
        close(v_pipe[0]);
        close(v_release[1]);
        const int v_fd = open(v_file.c_str(), O_RDWR);
        struct flock v_lock {};
        v_lock.l_type = F_WRLCK;
        v_lock.l_whence = SEEK_SET;
        if (v_fd < 0 || fcntl(v_fd, F_SETLKW, &v_lock) != 0) {
            _exit(1);
        }
        const char v_ready = 'L';
        (void)!write(v_pipe[1], &v_ready, 1);
        char v_go = 0;
        (void)!read(v_release[0], &v_go, 1); // a byte, or the end when the parent goes
        _exit(0); // exiting drops the lock
    }
    close(v_pipe[1]);
    close(v_release[0]);
    char v_ready = 0;
    ASSERT_EQ(1, read(v_pipe[0], &v_ready, 1));
    close(v_pipe[0]);
    // The child holds the lock until 500 ms after the read began, however slowly either
    // process runs: the read must wait that long at least.
    const auto v_start = std::chrono::steady_clock::now();
    std::thread v_releaser([&] {
        std::this_thread::sleep_until(v_start + std::chrono::milliseconds(500));
        const char v_go = 'R';
        (void)!write(v_release[1], &v_go, 1);
    });
    std::vector<uint8_t> v_bytes;
    FilePath(v_file.c_str()).ReadWholeData(v_bytes);
    const auto v_waited = std::chrono::steady_clock::now() - v_start;
    v_releaser.join();
    close(v_release[1]);
    EXPECT_GE(v_waited, std::chrono::milliseconds(500));
    EXPECT_EQ("content", std::string(v_bytes.begin(), v_bytes.end()));
    EXPECT_EQ(0, WaitChild(v_pid));
}

TEST(FileProcessLock, ReaderNeverSeesAShortOrMixedFile)
{
    TempDir v_dir;
    const std::string v_file = v_dir.File("big");
    std::vector<uint8_t> v_content(ONE_MB, 'A');
    FilePath(v_file.c_str()).WriteWholeData(v_content.data(), static_cast<uint32_t>(v_content.size()));
    const std::string v_stop = v_dir.File("stop");
    const pid_t v_pid = fork();
    ASSERT_GE(v_pid, 0);
    if (v_pid == 0) {
        // Reads until the parent creates the stop file; exit 0 only when every read was
        // one whole version (1 MB of one byte value).
        int v_reads = 0;
        while (access(v_stop.c_str(), F_OK) != 0 && v_reads < 100000) {
            std::vector<uint8_t> v_bytes;
            try {
                FilePath(v_file.c_str()).ReadWholeData(v_bytes);
            } catch (const std::exception&) {
                _exit(2);
            }
            if (v_bytes.size() != ONE_MB) {
                _exit(3);
            }
            for (uint8_t v_byte : v_bytes) {
                if (v_byte != v_bytes[0]) {
                    _exit(4);
                }
            }
            ++v_reads;
        }
        _exit(v_reads > 0 ? 0 : 5);
    }
    for (int v_round = 0; v_round < 40; ++v_round) {
        std::fill(v_content.begin(), v_content.end(), static_cast<uint8_t>('A' + v_round % 26));
        FilePath(v_file.c_str()).WriteWholeData(v_content.data(), static_cast<uint32_t>(v_content.size()));
    }
    FilePath(v_stop.c_str()).WriteWholeData("", 0);
    EXPECT_EQ(0, WaitChild(v_pid, 60000));
}
