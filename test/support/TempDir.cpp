// TempDir.cpp
#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>

namespace testsupport {

// Makes a uniquely named directory and deletes its whole tree in the destructor; after a failed
// mkdtemp the path is empty and nothing is removed.
TempDir::TempDir()
{
    char v_template[] = "/tmp/vantrel-test-XXXXXX";
    const char* cp_path = ::mkdtemp(v_template);
    mv_path = cp_path != nullptr ? cp_path : "";
}

TempDir::~TempDir()
{
    if (!mv_path.empty()) {
        std::error_code v_error;
        std::filesystem::remove_all(mv_path, v_error);
    }
}

} // namespace testsupport
