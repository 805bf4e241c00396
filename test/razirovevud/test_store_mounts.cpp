// test_store_mounts.cpp
// Enters a private mount namespace while the test program is still single-threaded
// (unshare(CLONE_NEWNS) is refused to a process with other threads), so that the store
// tests can mount tmpfs without touching the machine's mounts.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include "test_store_fixture.h"

namespace {

bool enterPrivateMountNamespace()
{
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) {
        return false;
    }
    // Nothing mounted here propagates back to the machine.
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

const bool sv_private_mounts = enterPrivateMountNamespace();

} // namespace

bool storetest::PrivateMountsAvailable()
{
    return sv_private_mounts;
}
