// TempDir.h
// A fresh directory under /tmp for one test (or benchmark), removed with everything in it
// when the object goes.
#pragma once

#include <string>

namespace testsupport {

class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Empty when the directory could not be made.
    const std::string& Path() const { return mv_path; }
    std::string File(const std::string& cr_name) const { return mv_path + "/" + cr_name; }

private:
    std::string mv_path;
};

} // namespace testsupport
