// test_store_mounts.cpp
// Enters a private mount namespace while the test program is still single-threaded
// (unshare(CLONE_NEWNS) is refused to a process with other threads), so that the store
// tests can mount tmpfs without touching the machine's mounts.
#include "support/TmpfsMount.h"
#include "test_store_fixture.h"

namespace {

const bool sv_private_mounts = testsupport::EnterPrivateMountNamespace();

} // namespace

bool storetest::PrivateMountsAvailable()
{
    return sv_private_mounts;
}
