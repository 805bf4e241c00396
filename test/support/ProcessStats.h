// ProcessStats.h
// What tests measure of their own process to show that a flood leaves it flat: its
// threads, the heap in use, the resident size; and the sizes of another process's memory.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator statistics (their public interface; GCC ships no header).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace testsupport {

// Threads of this process.
inline size_t ThreadCount()
{
    size_t v_count = 0;
    for (const auto& cr_entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)cr_entry;
        ++v_count;
    }
    return v_count;
}

// Heap bytes in use, in KiB. The resident size would not do under the address sanitizer,
// which keeps freed blocks in a quarantine of up to 256 MiB.
inline long HeapInUseKb()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    const struct mallinfo2 v_info = mallinfo2();
    return static_cast<long>((v_info.uordblks + v_info.hblkhd) / 1024);
#endif
}

// A size line of a process's status ("VmRSS": its resident size, "VmHWM": the most it
// reached) in KiB; -1 when the process or the line is gone. cr_process: a pid, or "self".
inline long ProcessStatusKb(const std::string& cr_process, const std::string& cr_name)
{
    std::ifstream v_status("/proc/" + cr_process + "/status");
    const std::string v_key = cr_name + ":";
    std::string v_line;
    while (std::getline(v_status, v_line)) {
        if (v_line.rfind(v_key, 0) == 0) {
            return std::strtol(v_line.c_str() + v_key.size(), nullptr, 10);
        }
    }
    return -1;
}

// The resident size (VmRSS) in KiB; 0 when it cannot be read.
inline long ResidentKb()
{
    const long v_kb = ProcessStatusKb("self", "VmRSS");
    return v_kb < 0 ? 0 : v_kb;
}

} // namespace testsupport
