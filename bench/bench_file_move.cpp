// bench_file_move.cpp
// Moving one recorded file pair (a 500 KB segment and its 32-byte side file) from the
// RAM directory into the data directory tree under the directory's mutex (with its
// "[MUTEX]" lines and the path objects), against a plain rename pair.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "DURedEzo_File.h"
#include "support/TempDir.h"

using namespace DURedEzo_RazirOvEVud;

namespace {

constexpr size_t SEGMENT_BYTES = 500 * 1024;
constexpr size_t SIDE_BYTES = 32;

// Each benchmark builds its own pair of files, so neither depends on where the other left them.
// mv_root must stay the first member, because the two paths after it are initialized from it.
struct Fixture {
    testsupport::TempDir mv_root;
    std::string mv_ram = mv_root.File("ram");
    std::string mv_storage = mv_root.File("storage");
    Fixture()
    {
        if (mv_root.Path().empty()) {
            std::abort();
        }
        DirPath(mv_ram.c_str()).CreateDirectory();
        DirPath(mv_storage.c_str()).CreateDirectory();
        const std::vector<uint8_t> v_segment(SEGMENT_BYTES, 0x47);
        const std::vector<uint8_t> v_side(SIDE_BYTES, 0x01);
        // Written once, outside the timed loops. Both directories lie under one root, and a rename
        // within a file system moves the name without copying the data, so the segment's size adds
        // little.
        FilePath((mv_ram + "/seg.ts").c_str()).WriteWholeData(v_segment.data(), SEGMENT_BYTES);
        FilePath((mv_ram + "/seg.dts").c_str()).WriteWholeData(v_side.data(), SIDE_BYTES);
    }
};

void BM_PlainRenamePair(benchmark::State& r_state)
{
    Fixture v_fixture;
    const std::string v_from[2] = {v_fixture.mv_ram + "/seg.ts", v_fixture.mv_ram + "/seg.dts"};
    const std::string v_to[2] = {v_fixture.mv_storage + "/seg.ts", v_fixture.mv_storage + "/seg.dts"};
    // The direction turns on each pass: the first moves the pair from RAM to storage, the second
    // moves it back. The source files are thus in place each time without an untimed reset.
    bool v_forward = true;
    for (auto _ : r_state) {
        for (int v_i = 0; v_i < 2; ++v_i) {
            const std::string& cr_src = v_forward ? v_from[v_i] : v_to[v_i];
            const std::string& cr_dst = v_forward ? v_to[v_i] : v_from[v_i];
            benchmark::DoNotOptimize(std::rename(cr_src.c_str(), cr_dst.c_str()));
        }
        v_forward = !v_forward;
    }
}

void BM_ManagedMovePair(benchmark::State& r_state)
{
    Fixture v_fixture;
    // The storage directory comes first, the RAM directory second.
    auto p_mng = std::make_shared<DirPathMng>(DirPath(v_fixture.mv_storage.c_str()), DirPath(v_fixture.mv_ram.c_str()));
    const FilePath v_names[2] = {FilePath("./seg.ts"), FilePath("./seg.dts")};
    bool v_forward = true;
    for (auto _ : r_state) {
        // Taken anew on each pass, so its cost is measured, and held until the end of the pass, so
        // both files move under one lock.
        DirPathMngLock v_lock(*p_mng, "bench::MovePair", 1);
        const DirPath& cr_src_dir = v_forward ? p_mng->GetRamDirPath() : p_mng->GetStorageDirPath();
        const DirPath& cr_dst_dir = v_forward ? p_mng->GetStorageDirPath() : p_mng->GetRamDirPath();
        for (const FilePath& cr_name : v_names) {
            // Joined inside the loop on purpose: building the path objects and their strings is
            // part of the cost compared with the plain rename.
            const FilePath v_src = cr_src_dir + cr_name;
            const FilePath v_dst = cr_dst_dir + cr_name;
            benchmark::DoNotOptimize(std::rename(v_src.ToString(true).GetString(), v_dst.ToString(true).GetString()));
        }
        // Cleared while the lock is still held, as part of the timed step.
        p_mng->mv_pending_data_file = FixedString::Empty;
        p_mng->mv_pending_side_file = FixedString::Empty;
        v_forward = !v_forward;
    }
}

} // namespace

BENCHMARK(BM_PlainRenamePair);
BENCHMARK(BM_ManagedMovePair);

BENCHMARK_MAIN();
