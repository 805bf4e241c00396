// bench_store.cpp
// The data file store of the file sender:
// - the backup of one segment pair (500 KB segment and its 32-byte side file) from the
//   live directory into the storage tree on the same file system (BackupDataFile, which
//   renames there), against a plain rename pair and against a copy-and-delete pair;
// - CollectStoredFiles (upload maximum 10) over storage trees of 1,000 to 100,000 files:
//   it stops at its quota, so its time must not grow with the tree.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "DURedEzo_CloudCommDriver.h"
#include "DURedEzo_Log.h"
#include "support/TempDir.h"

using namespace DURedEzo_RazirOvEVud;

namespace {

constexpr size_t SEGMENT_BYTES = 500 * 1024;
constexpr size_t SIDE_BYTES = 32;
const char* const SEGMENT = "20240102_030405_006.ts";
const char* const SIDE = "20240102_030405_006.dts";

struct PairFixture {
    testsupport::TempDir mv_dir; // removed with everything in it when the fixture goes
    std::string mv_root = mv_dir.Path();
    std::string mv_live = mv_root + "/ram/vantrel/Movie";
    std::string mv_stored = mv_root + "/storage/vantrel/Movie/20240102/03_0/04_0";
    PairFixture()
    {
        DirPath(mv_live.c_str()).CreateDirectory();
        DirPath(mv_stored.c_str()).CreateDirectory();
        const std::vector<uint8_t> v_segment(SEGMENT_BYTES, 0x47);
        const std::vector<uint8_t> v_side(SIDE_BYTES, 0x01);
        FilePath(Live(SEGMENT).c_str()).WriteWholeData(v_segment.data(), SEGMENT_BYTES);
        FilePath(Live(SIDE).c_str()).WriteWholeData(v_side.data(), SIDE_BYTES);
    }
    std::string Live(const char* cp_name) const { return mv_live + "/" + cp_name; }
    std::string Stored(const char* cp_name) const { return mv_stored + "/" + cp_name; }
    // Back to the live directory, outside the timing (and out of the store's count).
    void PutBack(benchmark::State& r_state, FileServerCommDriver* p_store = nullptr) const
    {
        r_state.PauseTiming();
        if (p_store != nullptr) {
            p_store->CountDataFiles(FixedString(mv_stored.c_str()), -2);
        }
        for (const char* cp_name : {SEGMENT, SIDE}) {
            if (std::rename(Stored(cp_name).c_str(), Live(cp_name).c_str()) != 0) {
                std::abort();
            }
        }
        r_state.ResumeTiming();
    }
};

void BM_BackupDataFilePair(benchmark::State& r_state)
{
    PairFixture v_fixture;
    FileSenderConfig v_config;
    v_config.storage_data_path = FixedString((v_fixture.mv_root + "/storage").c_str());
    v_config.ram_data_path = FixedString((v_fixture.mv_root + "/ram").c_str());
    FileServerCommDriver v_store(nullptr, FixedString("cam"), true, v_config);
    DirPathMng v_manager(DirPath((v_fixture.mv_root + "/storage/vantrel/Movie").c_str()),
                         DirPath(v_fixture.mv_live.c_str()));
    for (auto _ : r_state) {
        {
            DirPathMngLock v_lock(v_manager, "bench::BackupPair", 1);
            v_store.DeleteOldFilesIfNeeded(FixedString(KIND_PATH_MOVIE), 2);
            for (const char* cp_name : {SEGMENT, SIDE}) {
                if (!v_store.BackupDataFile(FilePath(v_fixture.Live(cp_name).c_str()))) {
                    r_state.SkipWithError("backup failed");
                    return;
                }
            }
        }
        v_fixture.PutBack(r_state, &v_store);
    }
}

void BM_PlainRenamePair(benchmark::State& r_state)
{
    PairFixture v_fixture;
    for (auto _ : r_state) {
        for (const char* cp_name : {SEGMENT, SIDE}) {
            benchmark::DoNotOptimize(std::rename(v_fixture.Live(cp_name).c_str(), v_fixture.Stored(cp_name).c_str()));
        }
        v_fixture.PutBack(r_state);
    }
}

void BM_CopyAndDeletePair(benchmark::State& r_state)
{
    PairFixture v_fixture;
    for (auto _ : r_state) {
        for (const char* cp_name : {SEGMENT, SIDE}) {
            const FilePath v_live(v_fixture.Live(cp_name).c_str());
            v_live.Copy(FilePath(v_fixture.Stored(cp_name).c_str()));
            benchmark::DoNotOptimize(v_live.Delete());
        }
        v_fixture.PutBack(r_state);
    }
}

// A storage tree of v_files files in cr_dir: 30 per half-minute directory.
void MakeTree(const testsupport::TempDir& cr_dir, int64_t v_files)
{
    const std::string& v_root = cr_dir.Path();
    int64_t v_made = 0;
    for (int v_day = 1; v_made < v_files; ++v_day) {
        for (int v_hour = 0; v_hour < 24 && v_made < v_files; ++v_hour) {
            for (int v_minute = 0; v_minute < 60 && v_made < v_files; ++v_minute) {
                char v_dir[128];
                std::snprintf(v_dir, sizeof(v_dir), "%s/2024%04d/%02d_%d/%02d_0", v_root.c_str(), v_day, v_hour,
                              v_minute >= 30 ? 1 : 0, v_minute);
                DirPath(v_dir).CreateDirectory();
                for (int v_second = 0; v_second < 30 && v_made < v_files; ++v_second, ++v_made) {
                    char v_file[192];
                    std::snprintf(v_file, sizeof(v_file), "%s/2024%04d_%02d%02d%02d_000.jpg", v_dir, v_day, v_hour,
                                  v_minute, v_second);
                    std::FILE* p_out = std::fopen(v_file, "wb");
                    if (p_out == nullptr) {
                        std::abort();
                    }
                    std::fclose(p_out);
                }
            }
        }
    }
}

void BM_CollectStoredFiles(benchmark::State& r_state)
{
    const testsupport::TempDir v_dir;
    MakeTree(v_dir, r_state.range(0));
    const std::string& v_root = v_dir.Path();
    DirPathMng v_manager(DirPath(v_root.c_str()), DirPath("/nonexistent"));
    for (auto _ : r_state) {
        FileList v_files;
        FileList v_latest;
        FileList v_unlisted;
        CollectStoredFiles(v_files, 10, v_latest, v_unlisted, &v_manager);
        if (v_files.size() != 11) {
            r_state.SkipWithError("the collection did not take 11 files");
            break;
        }
        DeleteForbiddenList::Clear();
    }
    r_state.counters["tree_files"] = static_cast<double>(r_state.range(0));
}

} // namespace

BENCHMARK(BM_BackupDataFilePair);
BENCHMARK(BM_PlainRenamePair);
BENCHMARK(BM_CopyAndDeletePair);
BENCHMARK(BM_CollectStoredFiles)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    LogThreshold.store(LOG_LV_ERROR); // what a device runs with; the walk's trace lines are filtered
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
