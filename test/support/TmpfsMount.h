// TmpfsMount.h
// A tmpfs of a set size mounted on a directory for the life of the object, standing in for
// a small RAM disk or storage card. Mounting needs root and a private mount namespace
// (nothing mounted there reaches the machine): a test program enters one with
// EnterPrivateMountNamespace() while it is still single-threaded (unshare(CLONE_NEWNS) is
// refused to a process with other threads), e.g. from a static initializer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace testsupport {

// True when this process now runs in a private mount namespace of its own.
inline bool EnterPrivateMountNamespace()
{
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) {
        return false;
    }
    // Nothing mounted here propagates back to the machine.
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

class TmpfsMount
{
public:
    TmpfsMount(const std::string& cr_dir, uint64_t v_bytes) : mv_dir(cr_dir)
    {
        std::filesystem::create_directories(cr_dir);
        const std::string v_options = "size=" + std::to_string(v_bytes) + ",mode=0755";
        mv_mounted = ::mount("tmpfs", cr_dir.c_str(), "tmpfs", 0, v_options.c_str()) == 0;
    }
    ~TmpfsMount()
    {
        if (mv_mounted) {
            ::umount2(mv_dir.c_str(), MNT_DETACH);
        }
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    bool Mounted() const { return mv_mounted; }
    const std::string& Dir() const { return mv_dir; }
    bool RemountReadOnly() { return ::mount("tmpfs", mv_dir.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

private:
    std::string mv_dir;
    bool mv_mounted = false;
};

} // namespace testsupport
