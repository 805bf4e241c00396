// CiSkip.h
// A test that this machine cannot run (it refuses what the test needs: root, a private
// mount namespace, tmpfs mounts, the ONVIF schema tools) is skipped with a visible
// notice; when CI=true it fails instead, so that CI never passes with a test left out.
#pragma once

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace testsupport {

inline bool IsCiRun()
{
    const char* cp_ci = std::getenv("CI");
    return cp_ci != nullptr && std::strcmp(cp_ci, "true") == 0;
}

} // namespace testsupport

// Leaves the test: a failure when CI=true, otherwise a skip with the notice. why: what is
// missing.
#define SKIP_OR_FAIL_IN_CI(why)                                                                    \
    do {                                                                                           \
        if (::testsupport::IsCiRun()) {                                                            \
            FAIL() << (why) << " (CI=true: no test may be skipped)";                               \
        }                                                                                          \
        GTEST_SKIP() << "NOTICE: " << (why);                                                       \
    } while (0)
