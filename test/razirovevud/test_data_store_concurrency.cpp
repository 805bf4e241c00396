// test_data_store_concurrency.cpp
// A recorder thread backing up and deleting while a sender-like thread collects, "sends"
// and deletes in the same trees: no race (ThreadSanitizer), no collected file deleted
// before its send, none sent twice, and the counts equal a fresh count of the trees.
#include "DURedEzo_CloudCommDriver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "test_store_fixture.h"

using namespace DURedEzo_RazirOvEVud;
using namespace storetest;

namespace {

// One recorder cycle: the replaced pair moves to storage (room made first), a new pair
// becomes the latest.
void RecordOnePair(FileServerCommDriver& r_store, DirPathMng& r_manager, const std::string& cr_ram_dir, int v_index)
{
    char v_name[32];
    // Index 75 gives 20240102_100115_075 and index 3600 gives 20240102_110000_600: each index is
    // one second later than the one before, so the names sort in recording order and do not repeat
    // during the run.
    std::snprintf(v_name, sizeof(v_name), "20240102_%02d%02d%02d_%03d", 10 + v_index / 3600, (v_index / 60) % 60,
                  v_index % 60, v_index % 1000);
    const std::string v_data = cr_ram_dir + "/" + v_name + ".ts";
    const std::string v_side = cr_ram_dir + "/" + v_name + ".dts";
    // Held for the whole cycle, so the collector's deletions, which take the same lock, cannot
    // fall between the move of the old pair and the naming of the new one.
    DirPathMngLock v_lock(r_manager, "RecorderForTest", 1);
    // The first cycle has no replaced pair, so it moves nothing.
    if (!r_manager.mv_pending_data_file.IsEmpty()) {
        r_store.DeleteOldFilesIfNeeded(FixedString(KIND_PATH_MOVIE), 2);
        (void)r_store.BackupDataFile(FilePath(r_manager.mv_pending_data_file));
        (void)r_store.BackupDataFile(FilePath(r_manager.mv_pending_side_file));
    }
    WriteBytes(v_data, 188);
    WriteBytes(v_side, 32);
    // The names are set only after both files are written, so a reader of these fields under the
    // lock does not meet a name whose file is still to come.
    r_manager.mv_pending_data_file = FixedString(v_data.c_str());
    r_manager.mv_pending_side_file = FixedString(v_side.c_str());
}

} // namespace

TEST(DataStoreConcurrency, RecorderAndCollectorShareTheTrees)
{
    ScopedEnv v_env;
    v_env.ClearLimits();
    v_env.Set("VANTREL_H264_MAX", "8"); // 16 stored files: the recorder deletes as it goes
    // The list is static: entries left by an earlier test would still be there, so it is emptied
    // here and again at the end.
    DeleteForbiddenList::Clear();
    StoreDirs v_dirs;
    RegisterDirPathMngs(DirPath(v_dirs.mv_storage.c_str()), DirPath(v_dirs.mv_ram.c_str()));
    std::shared_ptr<DirPathMng> p_manager = CopyDirPathMng(DirPathMngKeyMovie);
    ASSERT_TRUE(p_manager);
    FileServerCommDriver v_store(nullptr, FixedString("cam"), true, v_dirs.Config());
    // Runs before the recorder starts, so the trees stand still while the counts are set up.
    v_store.initFileCounts();
    const std::string v_ram_dir = v_dirs.RamKind(KIND_PATH_MOVIE);

    // The recorder and the test thread both touch these two, hence the atomics; the set and the
    // counters further down belong to the test thread alone.
    std::atomic<bool> v_stop{false};
    std::atomic<int> v_recorded{0};
    std::thread v_recorder([&] {
        for (int v_i = 0; !v_stop.load(); ++v_i) {
            RecordOnePair(v_store, *p_manager, v_ram_dir, v_i);
            ++v_recorded;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    std::set<std::string> v_sent;
    int v_sent_twice = 0;
    int v_gone_before_send = 0;
    int v_turns = 0;
    const auto v_end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < v_end) {
        FileList v_files;
        FileList v_latest;
        FileList v_unlisted;
        CollectStoredFiles(v_files, 3, v_latest, v_unlisted, p_manager.get());
        v_files.insert(v_files.begin(), v_unlisted.begin(), v_unlisted.end());
        for (const auto& cp_file : v_files) {
            const std::string v_text = Text(*cp_file);
            // The "send" is only this check and the entry in v_sent. The lock is not held yet, so
            // a recorder that deleted a collected file too early shows up here.
            if (!cp_file->Exists()) {
                ++v_gone_before_send;
                continue;
            }
            if (!v_sent.insert(v_text).second) {
                ++v_sent_twice;
            }
            // A latest file is deleted directly, while the others go through the store, whose
            // counts are compared with the trees at the end.
            const bool v_live = std::any_of(v_latest.begin(), v_latest.end(), [&](const std::shared_ptr<FilePath>& cp) {
                return cp->Compare(*cp_file) == 0;
            });
            DirPathMngLock v_lock(*p_manager, "SenderForTest", 2);
            if (v_live) {
                (void)cp_file->Delete();
            } else {
                v_store.deleteDataFile(*cp_file);
            }
        }
        // Ends the turn: what was collected has been handled, so the recorder may delete freely
        // again.
        DeleteForbiddenList::Clear();
        if (++v_turns % 7 == 0) {
            v_store.backupDataFile(); // as after a cut turn
        }
    }
    // The recorder must have ended before the counts are compared, or the trees could change
    // between the two readings.
    v_stop.store(true);
    v_recorder.join();

    // These floors show that both threads really worked. With 2 ms of sleep per cycle, 3 s allow
    // about 1500 cycles at most, so 50 leaves room for a slow machine.
    EXPECT_GT(v_recorded.load(), 50);
    EXPECT_GT(v_sent.size(), 20U);
    EXPECT_EQ(0, v_sent_twice);
    EXPECT_EQ(0, v_gone_before_send) << "a collected file was deleted before its send";
    EXPECT_EQ(CountTree(v_dirs.StoreKind(KIND_PATH_MOVIE)), v_store.GetFileCount(KIND_PATH_MOVIE));
    EXPECT_EQ(CountTree(v_dirs.StoreKind(KIND_PATH_SNAP)), v_store.GetFileCount(KIND_PATH_SNAP));
    EXPECT_EQ(CountTree(v_dirs.StoreKind(KIND_PATH_EVENT)), v_store.GetFileCount(KIND_PATH_EVENT));
    for (const std::string& cr_text : v_sent) {
        EXPECT_FALSE(Exists(cr_text)) << cr_text;
    }
    DeleteForbiddenList::Clear();
}
