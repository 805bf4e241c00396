// ProjectPaths.cpp
#include "support/ProjectPaths.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace testsupport {

namespace {

// Builds paths from a root and a relative name; an environment variable, looked up at each call,
// goes before the root compiled in. A variable that is set but empty still counts, so "a/b" then
// becomes "/a/b".
std::string Below(const char* cp_variable, const char* cp_built_in, const std::string& cr_relative)
{
    const char* cp_root = std::getenv(cp_variable);
    return std::string(cp_root != nullptr ? cp_root : cp_built_in) + "/" + cr_relative;
}

} // namespace

std::string SourcePath(const std::string& cr_relative)
{
    return Below("VANTREL_SOURCE_DIR", VANTREL_TEST_SOURCE_DIR, cr_relative);
}

std::string BuildPath(const std::string& cr_relative)
{
    return Below("VANTREL_BUILD_DIR", VANTREL_TEST_BUILD_DIR, cr_relative);
}

std::string ClientBinary()
{
    const char* cp_client = std::getenv("VANTREL_CLIENT");
    return cp_client != nullptr ? cp_client : BuildPath("src/main/vantrel_client");
}

std::string SelfExecutable()
{
    char v_self[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned length.
    const ssize_t v_length = ::readlink("/proc/self/exe", v_self, sizeof(v_self) - 1);
    if (v_length <= 0) {
        return std::string();
    }
    return std::string(v_self, static_cast<size_t>(v_length));
}

} // namespace testsupport
