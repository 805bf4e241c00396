// test_store_fixture.h
// Real file systems for the data file store tests: a RAM data path and a storage data
// path in a temporary directory, optionally as tmpfs mounts of set sizes (standing in for
// the RAM disk and the storage card), files written or filled with fallocate, and a
// scoped environment for the VANTREL_* limit variables.
//
// Mounting needs root and a private mount namespace: the test program enters one of its
// own while it is still single-threaded (a static initializer of test_store_mounts.cpp).
// Where that is refused, the tmpfs tests skip with a notice; with CI=true they fail.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "DURedEzo_CloudCommDriver.h"
#include "support/CiSkip.h"
#include "support/FileText.h"
#include "support/TestCerts.h"
#include "support/TmpfsMount.h"

namespace storetest {

using namespace DURedEzo_RazirOvEVud;

// True when this program runs in a private mount namespace where it may mount tmpfs.
bool PrivateMountsAvailable();

#define STORE_REQUIRE_MOUNTS()                                                                            \
    do {                                                                                                  \
        if (!::storetest::PrivateMountsAvailable()) {                                                     \
            SKIP_OR_FAIL_IN_CI("tmpfs mounts are refused (root and a private mount namespace are needed)"); \
        }                                                                                                 \
    } while (0)

inline void WriteBytes(const std::string& cr_path, size_t v_size, char v_fill = 'x')
{
    std::filesystem::create_directories(std::filesystem::path(cr_path).parent_path());
    testsupport::WriteWholeFile(cr_path, std::string(v_size, v_fill));
}

inline bool Exists(const std::string& cr_path)
{
    struct stat v_stat {};
    return lstat(cr_path.c_str(), &v_stat) == 0;
}

// Regular files below a directory (0 when it does not exist).
inline int CountTree(const std::string& cr_dir)
{
    return static_cast<int>(DirPath(FixedString(cr_dir.c_str())).CountFiles());
}

inline std::string Text(const Path& cr_path)
{
    const FixedString v_text = cr_path.ToString(true);
    return std::string(v_text.GetString(), v_text.GetLength());
}

// Sets environment variables for a scope and restores them afterwards.
class ScopedEnv
{
public:
    ScopedEnv() = default;
    ~ScopedEnv()
    {
        for (const auto& cr_saved : mv_saved) {
            if (cr_saved.second) {
                ::setenv(cr_saved.first.c_str(), cr_saved.second->c_str(), 1);
            } else {
                ::unsetenv(cr_saved.first.c_str());
            }
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void Set(const std::string& cr_name, const char* cp_value)
    {
        if (mv_saved.count(cr_name) == 0) {
            const char* cp_old = std::getenv(cr_name.c_str());
            mv_saved[cr_name] = cp_old == nullptr ? std::nullopt : std::optional<std::string>(cp_old);
        }
        if (cp_value == nullptr) {
            ::unsetenv(cr_name.c_str());
        } else {
            ::setenv(cr_name.c_str(), cp_value, 1);
        }
    }
    // Unsets every limit variable of the file sender.
    void ClearLimits()
    {
        for (const char* cp_name : {"VANTREL_H264_MAX", "VANTREL_H264_MIN", "VANTREL_SNAP_MAX", "VANTREL_SNAP_MIN",
                                    "VANTREL_EVENT_MAX", "VANTREL_EVENT_MIN", "VANTREL_UPLOAD_FILES"}) {
            Set(cp_name, nullptr);
        }
    }

private:
    std::map<std::string, std::optional<std::string>> mv_saved;
};

using testsupport::TmpfsMount;

struct Space {
    uint64_t available = 0; // f_bavail * f_frsize
    uint64_t total = 0;     // f_blocks * f_frsize
    uint64_t block = 0;     // f_frsize
};
inline Space SpaceOf(const std::string& cr_dir)
{
    struct statvfs v_stat {};
    Space v_space;
    if (::statvfs(cr_dir.c_str(), &v_stat) == 0) {
        v_space.available = static_cast<uint64_t>(v_stat.f_bavail) * v_stat.f_frsize;
        v_space.total = static_cast<uint64_t>(v_stat.f_blocks) * v_stat.f_frsize;
        v_space.block = v_stat.f_frsize;
    }
    return v_space;
}

// Adds a filler file (fallocate) so that exactly v_available bytes stay free; false when
// the file system has less free already or refuses.
inline bool FillUntilAvailable(const std::string& cr_dir, uint64_t v_available, const std::string& cr_name = "filler")
{
    const Space v_space = SpaceOf(cr_dir);
    if (v_space.available < v_available) {
        return false;
    }
    const uint64_t v_take = v_space.available - v_available;
    if (v_take == 0) {
        return true;
    }
    const std::string v_path = cr_dir + "/" + cr_name;
    const int v_fd = ::open(v_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (v_fd < 0) {
        return false;
    }
    struct stat v_stat {};
    ::fstat(v_fd, &v_stat);
    const bool v_ok = ::fallocate(v_fd, 0, v_stat.st_size, static_cast<off_t>(v_take)) == 0;
    ::close(v_fd);
    return v_ok && SpaceOf(cr_dir).available == v_available;
}

// A RAM data path and a storage data path below one temporary directory.
struct StoreDirs {
    testsupport::TempDir mv_tmp;
    std::string mv_ram = mv_tmp.File("ram");
    std::string mv_storage = mv_tmp.File("storage");

    std::string RamKind(const char* cp_kind) const { return mv_ram + cp_kind; }
    std::string StoreKind(const char* cp_kind) const { return mv_storage + cp_kind; }

    FileSenderConfig Config(const std::string& cr_sd_root = "") const
    {
        FileSenderConfig v_config;
        v_config.storage_data_path = FixedString(mv_storage.c_str());
        v_config.ram_data_path = FixedString(mv_ram.c_str());
        v_config.sd_root = FixedString(cr_sd_root.c_str());
        return v_config;
    }
};

// The stored path of a data file name below a kind directory: date/half hour/half minute.
inline std::string StoredPath(const std::string& cr_kind_dir, const std::string& cr_name)
{
    auto v_half = [&cr_name](size_t v_pos) {
        const int v_next = std::stoi(cr_name.substr(v_pos + 2, 2));
        return cr_name.substr(v_pos, 2) + (v_next <= 29 ? "_0" : "_1");
    };
    return cr_kind_dir + "/" + cr_name.substr(0, 8) + "/" + v_half(9) + "/" + v_half(11) + "/" + cr_name;
}

} // namespace storetest
