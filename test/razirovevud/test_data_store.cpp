// test_data_store.cpp
// The data file store of the file sender on real directory trees: backup into the
// half-minute tree, counted deletion, the protected list, the storage mode, the limits,
// the collection walk, and the mends (copy whose source stays, badly named live files,
// the mode decided before any caller).
#include "DURedEzo_CloudCommDriver.h"

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "test_store_fixture.h"

using namespace DURedEzo_RazirOvEVud;
using namespace storetest;
using testsupport::LogCapture;

namespace {

// One mebibyte, 1024 x 1024 bytes. The limit tests compare exact byte sums and rounded-down
// divisions, so with a decimal megabyte the expected counts below would no longer hold.
constexpr uint64_t MB = 1048576;

// Builds a fresh store for the given paths. Tests that change a limit variable set it before this
// call, because the getters are expected to show the resulting bounds straight after it. Files
// already in the storage tree are not counted until initFileCounts() runs.
std::unique_ptr<FileServerCommDriver> MakeStore(const FileSenderConfig& cr_config, bool v_h264 = true)
{
    return std::make_unique<FileServerCommDriver>(nullptr, FixedString("cam-0001"), v_h264, cr_config);
}

// Writes the stored pair (data file and optional side file) of a name below a kind dir.
void StorePair(const std::string& cr_kind_dir, const std::string& cr_name, const char* cp_side_ext)
{
    WriteBytes(StoredPath(cr_kind_dir, cr_name), 188);
    // A null extension leaves the data file without a side file, which the deletion tests use to
    // get a segment that counts 1 instead of 2.
    if (cp_side_ext != nullptr) {
        // The time stamp part of a name is 8 + 1 + 6 + 1 + 3 = 19 characters, so
        // "20240102_030000_000.ts" with ".dts" becomes "20240102_030000_000.dts". A data file and
        // its side file are recognised as a pair by these 19 characters, so a name with a shorter
        // stamp would keep part of its extension here.
        const std::string v_side = cr_name.substr(0, 19) + cp_side_ext;
        WriteBytes(StoredPath(cr_kind_dir, v_side), 32);
    }
}

// Gives each test new directories and a known starting state. GoogleTest builds a new fixture
// object for each test, but the environment and the protected list outlive that object, so they
// have to be reset by hand.
struct StoreTest : ::testing::Test {
    void SetUp() override
    {
        // Without this, limit variables set in the shell that starts the tests would replace the
        // defaults of 260 movie, 100 snapshot and 20 event files that several tests expect.
        mv_env.ClearLimits();
        // The list is reached through static calls and so is shared by the whole process. It is
        // emptied both before and after a test, so that a registered name cannot change what a
        // later deletion or backup does.
        DeleteForbiddenList::Clear();
    }
    void TearDown() override { DeleteForbiddenList::Clear(); }
    ScopedEnv mv_env;
    StoreDirs mv_dirs;
};

} // namespace

TEST_F(StoreTest, BackupMovesALiveFileIntoItsHalfMinuteDirectoryAndCountsIt)
{
    auto p_store = MakeStore(mv_dirs.Config());
    struct Case {
        const char* name;
        const char* stored_dir;
    };
    // The directory is the date, then the hour with its half, then the minute with its half.
    // 23:59:59 has minute 59 and second 59, so both halves are 1. 00:29:30 is the boundary case:
    // minute 29 is still in the first half hour, while second 30 already belongs to the second
    // half minute, giving 00_0/29_1.
    const Case v_cases[] = {
        {"20240102_235959_999.ts", "/20240102/23_1/59_1/"},
        {"20240103_000000_000.ts", "/20240103/00_0/00_0/"},
        {"20240103_002930_500.dts", "/20240103/00_0/29_1/"},
    };
    int v_expected_count = 0;
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.name);
        const std::string v_live = mv_dirs.RamKind(KIND_PATH_MOVIE) + "/" + cr_case.name;
        WriteBytes(v_live, 376, 'G');
        EXPECT_TRUE(p_store->BackupDataFile(FilePath(v_live.c_str())));
        const std::string v_stored = mv_dirs.StoreKind(KIND_PATH_MOVIE) + cr_case.stored_dir + cr_case.name;
        EXPECT_TRUE(Exists(v_stored));
        EXPECT_FALSE(Exists(v_live));
        EXPECT_EQ(376U, std::filesystem::file_size(v_stored));
        // The counter starts at zero and rises by one with each moved file, although
        // initFileCounts() was never called. The third case is a ".dts" file, so a side file moved
        // by itself is counted like a data file.
        EXPECT_EQ(++v_expected_count, p_store->GetFileCount(KIND_PATH_MOVIE));
    }
    // A file that is not below the RAM data path is stored already: nothing moves.
    const std::string v_stored = mv_dirs.StoreKind(KIND_PATH_MOVIE) + "/20240102/23_1/59_1/20240102_235959_999.ts";
    // The call reports success for a stored file, but it must not raise the counter, or the count
    // would drift above the number of files on disk.
    EXPECT_TRUE(p_store->BackupDataFile(FilePath(v_stored.c_str())));
    EXPECT_TRUE(Exists(v_stored));
    EXPECT_EQ(v_expected_count, p_store->GetFileCount(KIND_PATH_MOVIE));
    // A missing live file is not moved.
    EXPECT_FALSE(p_store->BackupDataFile(FilePath((mv_dirs.RamKind(KIND_PATH_MOVIE) + "/20240101_000000_000.ts").c_str())));
}

// The movie limit is set in pairs and checked in files: 4 pairs allow 8 files. Five stored pairs
// give 10 files, and room is asked for 2 more, so 10 + 2 - 8 = 4 files have to go. The oldest pair
// is protected, so the second and third pairs are deleted in its place and 6 files stay.
TEST_F(StoreTest, CountedModeDeletesTheOldestPairsSkippingAProtectedFile)
{
    mv_env.Set("VANTREL_H264_MAX", "4"); // limit 8 files
    const std::string v_movie = mv_dirs.StoreKind(KIND_PATH_MOVIE);
    // The names fall into five different half-minute directories, spread over two half hours, a
    // further hour and the next day. Finding the oldest files therefore means walking across
    // directories in time order, not just sorting one listing.
    const char* v_names[] = {"20240102_030000_000.ts", "20240102_030031_000.ts", "20240102_033000_000.ts",
                             "20240102_040000_000.ts", "20240103_000000_000.ts"};
    for (const char* cp_name : v_names) {
        StorePair(v_movie, cp_name, ".dts");
    }
    auto p_store = MakeStore(mv_dirs.Config());
    // The files were written straight into the tree and not through BackupDataFile(), so the
    // counter knows nothing of them until this scan. Without it the count would be 0 and the
    // deletion would find nothing over the limit.
    p_store->initFileCounts();
    ASSERT_EQ(10, p_store->GetFileCount(KIND_PATH_MOVIE));
    ASSERT_EQ(8U, p_store->GetLimitCount(KIND_PATH_MOVIE));

    // Only the data file is registered. Its ".dts" survives as well, because the walk reaches a
    // side file through its data file and skips the two together.
    DeleteForbiddenList::Register(FixedString(StoredPath(v_movie, v_names[0]).c_str()));
    LogCapture v_log(6);
    p_store->DeleteOldFilesIfNeeded(FixedString(KIND_PATH_MOVIE), 2);

    EXPECT_TRUE(v_log.Contains("Over(4) = current(10) + move(2) - limit(8)"));
    EXPECT_TRUE(v_log.Contains("Finish Delete 4 files.")) << v_log.All();
    EXPECT_TRUE(Exists(StoredPath(v_movie, v_names[0]))) << "protected: skipped";
    EXPECT_TRUE(Exists(StoredPath(v_movie, "20240102_030000_000.dts"))) << "a side file goes only with its data file";
    for (int v_i : {1, 2}) {
        EXPECT_FALSE(Exists(StoredPath(v_movie, v_names[v_i])));
        EXPECT_FALSE(Exists(StoredPath(v_movie, std::string(v_names[v_i]).substr(0, 19) + ".dts")));
    }
    EXPECT_TRUE(Exists(StoredPath(v_movie, v_names[3])));
    // The counter and the files on disk are checked separately. The deletion has to lower the
    // counter by the side files too, otherwise the next call would work from a wrong total.
    EXPECT_EQ(6, p_store->GetFileCount(KIND_PATH_MOVIE));
    EXPECT_EQ(6, CountTree(v_movie));

    // Within the limit nothing is deleted.
    v_log.Clear();
    // Now 6 + 2 is exactly the limit of 8, so nothing is over. The log was cleared first because
    // the "Finish Delete" line of the first pass would still match.
    p_store->DeleteOldFilesIfNeeded(FixedString(KIND_PATH_MOVIE), 2);
    EXPECT_EQ(6, CountTree(v_movie));
    EXPECT_FALSE(v_log.Contains("Finish Delete"));
}

// Each kind is set up so that its own rule decides what is left. The variables give limits of 1
// snapshot, 2 event files and 2 movie files. These lie below the default minimum counts, which
// shows that a configured maximum is used as it is.
TEST_F(StoreTest, KindRulesOfTheOldestDeletion)
{
    // Snapshots never look for a record; an event shot takes its ".dat"; a lone ".dts"
    // is never deleted by this walk.
    mv_env.Set("VANTREL_SNAP_MAX", "1");
    mv_env.Set("VANTREL_EVENT_MAX", "1");
    mv_env.Set("VANTREL_H264_MAX", "1");
    const std::string v_snap = mv_dirs.StoreKind(KIND_PATH_SNAP);
    const std::string v_event = mv_dirs.StoreKind(KIND_PATH_EVENT);
    const std::string v_movie = mv_dirs.StoreKind(KIND_PATH_MOVIE);
    WriteBytes(StoredPath(v_snap, "20240102_030000_000.jpg"), 10);
    // The record is counted with the snapshots, which makes the total 3, but it is not tied to the
    // ".jpg" of the same stamp. Both pictures go to cover the 2 files over the limit, and the
    // record stays.
    WriteBytes(StoredPath(v_snap, "20240102_030000_000.dat"), 10);
    WriteBytes(StoredPath(v_snap, "20240102_030100_000.jpg"), 10);
    StorePair(v_event, "20240102_030000_000.jpg", ".dat");
    StorePair(v_event, "20240102_030100_000.jpg", ".dat");
    // This is the oldest file of the kind and it counts as 1, so the total is 1 + 1 + 2 = 4. The
    // walk passes over it, since it looks for data files, and takes the next ".ts" instead.
    WriteBytes(StoredPath(v_movie, "20240102_030000_000.dts"), 32);
    StorePair(v_movie, "20240102_030100_000.ts", nullptr);
    StorePair(v_movie, "20240102_030200_000.ts", ".dts");
    auto p_store = MakeStore(mv_dirs.Config());
    p_store->initFileCounts();

    p_store->DeleteOldFilesIfNeeded(FixedString(KIND_PATH_SNAP), 0);  // 3 - 1 + 0 = 2 over
    EXPECT_FALSE(Exists(StoredPath(v_snap, "20240102_030000_000.jpg")));
    EXPECT_TRUE(Exists(StoredPath(v_snap, "20240102_030000_000.dat")));
    EXPECT_FALSE(Exists(StoredPath(v_snap, "20240102_030100_000.jpg")));

    // A negative move count lowers the number to delete. Only 1 file is over, but an event shot
    // and its record go together, so the count drops by 2, from 4 to 2. The walk stops after that
    // pair.
    p_store->DeleteOldFilesIfNeeded(FixedString(KIND_PATH_EVENT), -1); // 4 - 2 - 1 = 1 over
    EXPECT_FALSE(Exists(StoredPath(v_event, "20240102_030000_000.dat")));
    EXPECT_TRUE(Exists(StoredPath(v_event, "20240102_030100_000.jpg")));
    EXPECT_EQ(2, p_store->GetFileCount(KIND_PATH_EVENT));

    p_store->DeleteOldFilesIfNeeded(FixedString(KIND_PATH_MOVIE), -1); // 4 - 2 - 1 = 1 over
    EXPECT_TRUE(Exists(StoredPath(v_movie, "20240102_030000_000.dts"))) << "a lone side file stays";
    EXPECT_FALSE(Exists(StoredPath(v_movie, "20240102_030100_000.ts"))) << "a segment without side file counts 1";
    EXPECT_TRUE(Exists(StoredPath(v_movie, "20240102_030200_000.ts")));
}

// Only space above half the disk is shared out: 700 - 500 = 200 MB. That is 512 units of 409600
// bytes, hence 512 snapshots and 2 x 512 = 1024 event files. For movies, 209715200 / 307200 is
// rounded down to 682 and then doubled to 1364; doubling first would give 1365. In the counted
// example, 2 snapshots and 1 event pair make up the 3 x 409600, and 4 movie files make up the 2 x
// 307200.
TEST_F(StoreTest, LimitsFromFreeSpaceFollowTheWorkedExample)
{
    // A 1000 MB RAM disk, nothing counted: 300 MB free leaves nothing above half the disk,
    // 700 MB free leaves 200 MB.
    const BackupLimits v_full = ComputeBackupLimits(300 * MB, 1000 * MB, 0, 0, 0);
    EXPECT_EQ(0U, v_full.space);
    EXPECT_EQ(0U, v_full.event);
    const BackupLimits v_roomy = ComputeBackupLimits(700 * MB, 1000 * MB, 0, 0, 0);
    EXPECT_EQ(200 * MB, v_roomy.space);
    EXPECT_EQ(1024U, v_roomy.event);
    EXPECT_EQ(512U, v_roomy.snap);
    EXPECT_EQ(1364U, v_roomy.h264);
    // Counted files count as free space they could give back.
    EXPECT_EQ(300 * MB + 3 * 409600 + 2 * 307200, ComputeBackupLimits(300 * MB, 1000 * MB, 2, 2, 4).app_available);

    // Clamped to the default bounds: floors (event 4, movie 20, snapshot 10) and ceilings
    // (the built-in limits 20, 260, 100).
    auto p_store = MakeStore(mv_dirs.Config());
    struct Case {
        const char* kind;
        uint64_t full;
        uint64_t roomy;
    };
    const Case v_cases[] = {{KIND_PATH_EVENT, 4, 20}, {KIND_PATH_MOVIE, 20, 260}, {KIND_PATH_SNAP, 10, 100}};
    // The order must match v_cases, which is event, movie, snapshot, because both arrays are read
    // with the same index.
    const uint64_t v_raw_roomy[] = {v_roomy.event, v_roomy.h264, v_roomy.snap};
    for (size_t v_i = 0; v_i < 3; ++v_i) {
        const Case& cr_case = v_cases[v_i];
        SCOPED_TRACE(cr_case.kind);
        const uint64_t v_min = p_store->GetMinCount(cr_case.kind);
        const uint64_t v_max = p_store->GetMaxCount(cr_case.kind);
        // A raw limit of 0 is raised to the minimum, so a full RAM disk still leaves room for some
        // stored files. On the roomy disk the movie value 1364 is cut down to 260.
        EXPECT_EQ(cr_case.full, ClampLimit(0, v_min, v_max));
        EXPECT_EQ(cr_case.roomy, ClampLimit(v_raw_roomy[v_i], v_min, v_max));
    }
}

TEST_F(StoreTest, LimitsFromTheRamDiskOfATmpfs)
{
    STORE_REQUIRE_MOUNTS();
    // The limits come from the size and free space of the file system that holds the RAM
    // directory. A mount of a known 40 MB puts the half mark at 20 MB, independent of the machine
    // that runs the test.
    TmpfsMount v_ram(mv_dirs.mv_ram, 40 * MB);
    ASSERT_TRUE(v_ram.Mounted());
    auto p_store = MakeStore(mv_dirs.Config());
    LogCapture v_log(6);

    // With 10 MB free of 40 MB nothing lies above the half mark, so the raw limits are 0 and each
    // kind falls to its minimum: 20 movie, 10 snapshot and 4 event files.
    ASSERT_TRUE(FillUntilAvailable(mv_dirs.mv_ram, 10 * MB)); // under half free
    p_store->updateBackupFileCount();
    EXPECT_TRUE(v_log.Contains("The total free space on the RAM disk is less than half full."));
    EXPECT_TRUE(v_log.Contains("H.264 File limit changed. default: 260 -> 20")) << v_log.All();
    EXPECT_EQ(20U, p_store->GetLimitCount(KIND_PATH_MOVIE));
    EXPECT_EQ(10U, p_store->GetLimitCount(KIND_PATH_SNAP));
    EXPECT_EQ(4U, p_store->GetLimitCount(KIND_PATH_EVENT));

    // Filling can only lower the free space. To get from 10 MB back up to 28 MB, the old filler
    // has to go first.
    std::filesystem::remove(mv_dirs.mv_ram + "/filler");
    ASSERT_TRUE(FillUntilAvailable(mv_dirs.mv_ram, 28 * MB)); // 8 MB above half
    p_store->updateBackupFileCount();
    // 8 MB is 8388608 bytes. Divided by 307200 this gives 27 whole pairs, so 54 files; divided by
    // 409600 it gives 20 snapshots. Events would get 2 x 20 = 40 files, but their maximum holds
    // them at 20.
    EXPECT_EQ(54U, p_store->GetLimitCount(KIND_PATH_MOVIE)); // 2 x (8 MB / 307200)
    EXPECT_EQ(20U, p_store->GetLimitCount(KIND_PATH_SNAP));  // 8 MB / 409600
    EXPECT_EQ(20U, p_store->GetLimitCount(KIND_PATH_EVENT)); // 40, at its ceiling
    EXPECT_TRUE(v_log.Contains("Event File limit has been changed to default value: 20"));
}

// Checks how a variable turns into bounds. Movie and event values are numbers of pairs and are
// doubled into files, so 50 becomes 100 and 3 becomes 6, while a snapshot value is taken as it is.
// A maximum also becomes the starting limit.
TEST_F(StoreTest, LimitBoundsFromTheEnvironment)
{
    struct Case {
        const char* name;
        const char* value;
        const char* kind;
        uint64_t limit, min, max;
    };
    // Zero, a negative number, text, digits followed by a letter, an empty value and a number too
    // large for 64 bits all leave the default in place. A partly valid value such as "12x" is not
    // read as 12.
    const Case v_cases[] = {
        {nullptr, nullptr, KIND_PATH_MOVIE, 260, 20, 260},
        {nullptr, nullptr, KIND_PATH_SNAP, 100, 10, 100},
        {nullptr, nullptr, KIND_PATH_EVENT, 20, 4, 20},
        {"VANTREL_H264_MAX", "50", KIND_PATH_MOVIE, 100, 20, 100},
        {"VANTREL_SNAP_MAX", "50", KIND_PATH_SNAP, 50, 10, 50},
        {"VANTREL_EVENT_MIN", "3", KIND_PATH_EVENT, 20, 6, 20},
        {"VANTREL_EVENT_MIN", "0", KIND_PATH_EVENT, 20, 4, 20},
        {"VANTREL_H264_MAX", "-5", KIND_PATH_MOVIE, 260, 20, 260},
        {"VANTREL_H264_MAX", "abc", KIND_PATH_MOVIE, 260, 20, 260},
        {"VANTREL_H264_MAX", "12x", KIND_PATH_MOVIE, 260, 20, 260},
        {"VANTREL_H264_MAX", "", KIND_PATH_MOVIE, 260, 20, 260},
        {"VANTREL_SNAP_MIN", "99999999999999999999", KIND_PATH_SNAP, 100, 10, 100},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(std::string(cr_case.name == nullptr ? "defaults" : cr_case.name) + "=" +
                     (cr_case.value == nullptr ? "" : cr_case.value));
        // Each row starts from cleared limits. Otherwise a variable set by one row could still be
        // in force in the next one, for example the movie maximum of 50 in the rows that expect
        // 260.
        ScopedEnv v_env;
        v_env.ClearLimits();
        if (cr_case.name != nullptr) {
            v_env.Set(cr_case.name, cr_case.value);
        }
        auto p_store = MakeStore(mv_dirs.Config());
        EXPECT_EQ(cr_case.limit, p_store->GetLimitCount(cr_case.kind));
        EXPECT_EQ(cr_case.min, p_store->GetMinCount(cr_case.kind));
        EXPECT_EQ(cr_case.max, p_store->GetMaxCount(cr_case.kind));
    }
    struct UploadCase {
        const char* value;
        uint64_t files;
    };
    // The upload count is a plain number of files and is not doubled: "3" gives 3. A missing,
    // zero, negative or non-numeric value gives the default of 10.
    for (const UploadCase& cr_case : {UploadCase{nullptr, 10}, UploadCase{"3", 3}, UploadCase{"0", 10},
                                      UploadCase{"x", 10}, UploadCase{"-1", 10}}) {
        ScopedEnv v_env;
        v_env.Set("VANTREL_UPLOAD_FILES", cr_case.value);
        EXPECT_EQ(cr_case.files, MakeStore(mv_dirs.Config())->GetUploadMaxCount());
    }
}

TEST_F(StoreTest, CardRootDecidesTheModeBeforeAnyCaller)
{
    // Card root matching: the root itself and paths below it, never a longer name.
    struct Case {
        const char* path;
        const char* root;
        bool on_card;
    };
    // The match works on whole path components, so "/mnt/sdx" is not below "/mnt/sd" although the
    // text begins the same way. Doubled and trailing slashes make no difference on either side. An
    // empty root matches nothing, "/" matches any absolute path, and a parent directory is not
    // below its child.
    const Case v_cases[] = {
        {"/mnt/sd", "/mnt/sd", true},        {"/mnt/sd/data", "/mnt/sd", true},
        {"/mnt/sdx", "/mnt/sd", false},      {"/mnt/sdx/data", "/mnt/sd", false},
        {"/mnt/sd/", "/mnt/sd", true},       {"/mnt//sd/data/", "/mnt/sd/", true},
        {"/mnt/sd/data", "", false},         {"/mnt", "/mnt/sd", false},
        {"/data", "/", true},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(std::string(cr_case.path) + " under " + cr_case.root);
        EXPECT_EQ(cr_case.on_card, IsPathUnderRoot(cr_case.path, cr_case.root));
    }

    // The storage data path lies on the card: a recorder call that comes first, with a
    // kind path, still gets card mode, and the counted deletion does nothing.
    mv_env.Set("VANTREL_H264_MAX", "1");
    StorePair(mv_dirs.StoreKind(KIND_PATH_MOVIE), "20240102_030000_000.ts", ".dts");
    StorePair(mv_dirs.StoreKind(KIND_PATH_MOVIE), "20240102_030100_000.ts", ".dts");
    auto p_card = MakeStore(mv_dirs.Config(mv_dirs.mv_tmp.Path() + "/"));
    // The argument is only a kind path, which does not itself lie below the card root. The answer
    // therefore has to come from the mode that the configured storage path decided, and not from
    // the argument of whichever call happens to come first.
    EXPECT_TRUE(p_card->isDirectoryOnSDCard(FixedString(KIND_PATH_MOVIE)));
    p_card->initFileCounts();
    EXPECT_EQ(0, p_card->GetFileCount(KIND_PATH_MOVIE));
    // The tree holds 4 files and the limit is 2. In counted mode the sum 4 + 2 - 2 = 4 would empty
    // the tree. In card mode the count stays 0 and the files are left to the rule for free space.
    p_card->DeleteOldFilesIfNeeded(FixedString(KIND_PATH_MOVIE), 2);
    EXPECT_EQ(4, CountTree(mv_dirs.StoreKind(KIND_PATH_MOVIE)));
    EXPECT_EQ(1, p_card->GetSdCardState());

    // The root here is the storage path with one more letter, so the storage path is not below it
    // and the store works in counted mode, state 0. Asking with the storage path itself does not
    // change that.
    auto p_counted = MakeStore(mv_dirs.Config(mv_dirs.mv_storage + "x"));
    EXPECT_FALSE(p_counted->isDirectoryOnSDCard(FixedString(mv_dirs.mv_storage.c_str())));
    EXPECT_EQ(0, p_counted->GetSdCardState());
}

// The full state is a remembered flag, set by updateSDCardFull() and used by the next backup. It
// is driven to both sides of the 5 % threshold first, then one backup shows the deletion it
// triggers.
TEST_F(StoreTest, CardFullThresholdAndOldDirectoriesMadeRoomFor)
{
    STORE_REQUIRE_MOUNTS();
    const std::string v_card = mv_dirs.mv_tmp.File("card");
    // 20 x 50 = 1000 pages of 4096 bytes, so 5 % is exactly 50 pages. The test can then stand
    // precisely on the threshold and one block below it, with no rounding in between.
    TmpfsMount v_mount(v_card, 20 * 4096 * 50); // 5 % of it is a whole number of pages
    ASSERT_TRUE(v_mount.Mounted());
    StoreDirs& r_dirs = mv_dirs;
    // The storage path has to lie on the mount before the store is built, because the store takes
    // both the path and the card mode from the configuration.
    r_dirs.mv_storage = v_card + "/data";
    const std::string v_movie = r_dirs.StoreKind(KIND_PATH_MOVIE);
    StorePair(v_movie, "20240102_030000_000.ts", ".dts");
    StorePair(v_movie, "20240102_030030_000.ts", ".dts");
    StorePair(v_movie, "20240102_033000_000.ts", ".dts");
    std::filesystem::create_directories(v_movie + "/20240102/02_1"); // an empty half hour first
    auto p_store = MakeStore(r_dirs.Config(v_card));
    ASSERT_EQ(1, p_store->GetSdCardState());

    const Space v_space = SpaceOf(v_card);
    ASSERT_TRUE(FillUntilAvailable(v_card, v_space.total / 20));
    p_store->updateSDCardFull();
    EXPECT_FALSE(p_store->IsSdCardFull()) << "exactly 5 % free is not full";
    std::filesystem::remove(v_card + "/filler");
    ASSERT_TRUE(FillUntilAvailable(v_card, v_space.total / 20 - v_space.block));
    p_store->updateSDCardFull();
    EXPECT_TRUE(p_store->IsSdCardFull()) << "one block less is full";

    // The next backup removes the two oldest half-minute directories that hold files.
    std::filesystem::remove(v_card + "/filler");
    const std::string v_live = r_dirs.RamKind(KIND_PATH_MOVIE) + "/20240102_040000_000.ts";
    WriteBytes(v_live, 376);
    LogCapture v_log(6);
    // The filler is already gone, so the card has plenty of room again. The deletion still
    // happens, because the backup goes by the flag left from the last check and does not measure
    // the card beforehand.
    EXPECT_TRUE(p_store->BackupDataFile(FilePath(v_live.c_str())));
    EXPECT_TRUE(v_log.Contains("SD card is full. Deleting old directories..."));
    // The names 030000 and 030030 lie in 03_0/00_0 and 03_0/00_1, and these are the 2 directories
    // counted. The empty 02_1 is older and is removed on the way, but it does not use up one of
    // the two.
    EXPECT_TRUE(v_log.Contains("Finish Delete 2 dirs."));
    EXPECT_FALSE(Exists(v_movie + "/20240102/02_1")) << "the empty half hour went first";
    EXPECT_FALSE(Exists(v_movie + "/20240102/03_0/00_0"));
    EXPECT_FALSE(Exists(v_movie + "/20240102/03_0/00_1"));
    EXPECT_TRUE(Exists(StoredPath(v_movie, "20240102_033000_000.ts")));
    EXPECT_TRUE(Exists(StoredPath(v_movie, "20240102_040000_000.ts")));
    EXPECT_FALSE(p_store->IsSdCardFull()) << "checked again after the deletion";
    EXPECT_EQ(0, p_store->GetFileCount(KIND_PATH_MOVIE)) << "nothing is counted on the card";
}

// Covers a card that runs out of space during the copy itself. The store then deletes old
// directories and tries once more. The two rows differ only in whether there is anything to
// delete, which decides if the second try succeeds.
TEST_F(StoreTest, FullCardRetriesOnceAndDeletesTheLiveFileOnlyWhenStillFull)
{
    STORE_REQUIRE_MOUNTS();
    struct Case {
        bool old_dirs; // the card holds old directories whose deletion makes room
        bool moved;
        const char* why;
    };
    const Case v_cases[] = {{true, true, "room after the deletion"}, {false, false, "nothing to delete"}};
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        // Each row has its own directories and mounts. Objects are destroyed in reverse order, so
        // the mount objects end before the directories they were placed on.
        StoreDirs v_dirs;
        const std::string v_card = v_dirs.mv_tmp.File("card");
        TmpfsMount v_mount(v_card, 1 * MB);
        ASSERT_TRUE(v_mount.Mounted());
        TmpfsMount v_ram(v_dirs.mv_ram, 4 * MB); // another file system: the move copies
        ASSERT_TRUE(v_ram.Mounted());
        v_dirs.mv_storage = v_card + "/data";
        const std::string v_movie = v_dirs.StoreKind(KIND_PATH_MOVIE);
        if (cr_case.old_dirs) {
            // The two files lie in different half-minute directories of 256 KiB each. Deleting
            // them adds 512 KiB to the 64 KiB left free, which is enough for the 200 KiB live
            // file.
            WriteBytes(StoredPath(v_movie, "20240102_030000_000.ts"), 256 * 1024);
            WriteBytes(StoredPath(v_movie, "20240102_030030_000.ts"), 256 * 1024);
        }
        std::filesystem::create_directories(v_movie);
        // 64 KiB of 1 MiB is 6.25 %, which is above the 5 % mark, so the card does not count as
        // full in advance. The shortage shows only when the 200 KiB copy fails, and that is the
        // path under test.
        ASSERT_TRUE(FillUntilAvailable(v_card, 64 * 1024));
        auto p_store = MakeStore(v_dirs.Config(v_card));
        const std::string v_live = v_dirs.RamKind(KIND_PATH_MOVIE) + "/20240102_040000_000.ts";
        WriteBytes(v_live, 200 * 1024);
        LogCapture v_log(6);
        EXPECT_EQ(cr_case.moved, p_store->BackupDataFile(FilePath(v_live.c_str())));
        EXPECT_EQ(1U, v_log.Count("disk full. delete old directories and retry backup")) << v_log.All();
        EXPECT_EQ(1U, v_log.Count("retry backup after some directories deleted"));
        EXPECT_EQ(cr_case.moved, Exists(StoredPath(v_movie, "20240102_040000_000.ts")));
        // The live file is gone in both rows, so its absence does not prove a successful move. The
        // stored file and the count of the "delete backup failed file" line tell the two outcomes
        // apart.
        EXPECT_FALSE(Exists(v_live)) << "moved, or deleted after the second failure";
        EXPECT_EQ(cr_case.moved ? 0U : 1U, v_log.Count("delete backup failed file:"));
        EXPECT_EQ(cr_case.moved ? 0U : 1U,
                  v_log.Count("Undelivered Movie files deleted by a failed move to the storage card: 1 (oldest "
                              "20240102_040000_000.ts, newest 20240102_040000_000.ts)."));
    }
}

TEST_F(StoreTest, CopyWhoseSourceCannotBeDeletedLeavesOnlyTheSource)
{
    STORE_REQUIRE_MOUNTS();
    // A separate mount does two jobs: it can be made read-only without touching the storage tree,
    // and it forces a copy followed by a delete, since a rename cannot cross file systems.
    TmpfsMount v_ram(mv_dirs.mv_ram, 4 * MB);
    ASSERT_TRUE(v_ram.Mounted());
    const std::string v_live = mv_dirs.RamKind(KIND_PATH_MOVIE) + "/20240102_030000_000.ts";
    WriteBytes(v_live, 376);
    // The file has to be written before this step. Afterwards it can still be read and copied, but
    // deleting the source fails, and the store must take its copy back, return false and leave the
    // counter at 0.
    ASSERT_TRUE(v_ram.RemountReadOnly());
    auto p_store = MakeStore(mv_dirs.Config());
    LogCapture v_log(6);

    EXPECT_FALSE(p_store->BackupDataFile(FilePath(v_live.c_str())));
    EXPECT_TRUE(Exists(v_live));
    EXPECT_FALSE(Exists(StoredPath(mv_dirs.StoreKind(KIND_PATH_MOVIE), "20240102_030000_000.ts")))
        << "the file must not be in both trees";
    EXPECT_EQ(0, p_store->GetFileCount(KIND_PATH_MOVIE));
    bool v_level2 = false;
    for (const auto& cr_line : v_log.Lines()) {
        // Both texts must stand in the same line. Two separate searches over the whole log could
        // be satisfied by an error about something else.
        v_level2 = v_level2 || (cr_line.mv_line.find("[ERROR]") != std::string::npos &&
                                cr_line.mv_line.find("the copy is deleted") != std::string::npos);
    }
    EXPECT_TRUE(v_level2) << v_log.All();
}

TEST_F(StoreTest, BackupAfterACutTurnSetsBadNamesAsideAndRunsEveryPass)
{
    // The call of backupDataFile() without arguments gets no directories passed in, so the
    // managers for the kinds have to be registered first. CopyDirPathMng() below then gives access
    // to the movie manager, so that its latest pair can be set.
    RegisterDirPathMngs(DirPath(mv_dirs.mv_storage.c_str()), DirPath(mv_dirs.mv_ram.c_str()));
    const std::string v_ram_movie = mv_dirs.RamKind(KIND_PATH_MOVIE);
    const std::string v_ram_snap = mv_dirs.RamKind(KIND_PATH_SNAP);
    const std::string v_ram_event = mv_dirs.RamKind(KIND_PATH_EVENT);
    WriteBytes(v_ram_event + "/badname.jpg", 10);
    WriteBytes(v_ram_event + "/20240102_030000_000.jpg", 10);
    WriteBytes(v_ram_movie + "/20240102_030000_000.ts", 188);
    WriteBytes(v_ram_movie + "/20240102_030001_000.ts", 188);
    WriteBytes(v_ram_movie + "/20240102_030001_000.dts", 32);
    WriteBytes(v_ram_snap + "/20240102_030000_000.jpg", 10);
    {
        std::shared_ptr<DirPathMng> p_movie = CopyDirPathMng(DirPathMngKeyMovie);
        // The pending names are written under the manager's mutex, and the inner scope releases it
        // before the backup starts on this same thread.
        MutexLocker v_lock(p_movie->GetMutex());
        // The pending names mark the latest pair of the recorder. The backup leaves these two
        // files in RAM and moves the older 030000 segment, so the movie count ends at 1.
        p_movie->mv_pending_data_file = FixedString((v_ram_movie + "/20240102_030001_000.ts").c_str());
        p_movie->mv_pending_side_file = FixedString((v_ram_movie + "/20240102_030001_000.dts").c_str());
    }
    auto p_store = MakeStore(mv_dirs.Config());
    LogCapture v_log(6);
    // One run handles the event, movie and snapshot directories. The badly named event file must
    // neither end its own pass nor keep the later ones from running, so each kind is given one
    // file that should arrive in storage.
    p_store->backupDataFile();

    EXPECT_FALSE(Exists(v_ram_event + "/badname.jpg")) << "set aside";
    EXPECT_TRUE(Exists(StoredPath(mv_dirs.StoreKind(KIND_PATH_EVENT), "20240102_030000_000.jpg")));
    EXPECT_TRUE(Exists(StoredPath(mv_dirs.StoreKind(KIND_PATH_MOVIE), "20240102_030000_000.ts")));
    EXPECT_TRUE(Exists(v_ram_movie + "/20240102_030001_000.ts")) << "the latest pair stays live";
    EXPECT_TRUE(Exists(v_ram_movie + "/20240102_030001_000.dts"));
    EXPECT_TRUE(Exists(StoredPath(mv_dirs.StoreKind(KIND_PATH_SNAP), "20240102_030000_000.jpg")))
        << "the snapshot pass ran";
    EXPECT_FALSE(v_log.Contains("Backup failed."));
    EXPECT_TRUE(v_log.Contains("[MUTEX][END  ][FileServerCommDriver::backupDataFile][3]"));
    // The file that was set aside is not counted as stored; only the well-named event shot is.
    EXPECT_EQ(1, p_store->GetFileCount(KIND_PATH_EVENT));
    EXPECT_EQ(1, p_store->GetFileCount(KIND_PATH_MOVIE));
    EXPECT_EQ(1, p_store->GetFileCount(KIND_PATH_SNAP));
}

TEST_F(StoreTest, EveryDeletionPassOfUndeliveredFilesSaysSoAtTheDefaultLevel)
{
    // Files deleted by the storage rules never reach the service: each pass that deletes
    // any writes one level-3 line with the count, the kind and the oldest and newest name.
    struct Case {
        const char* why;
        // The action receives the store after it was built and fills the directories itself, so
        // each row can prepare the tree its own deletion rule needs.
        std::function<void(FileServerCommDriver&, StoreDirs&)> run;
        const char* line;
    };
    const Case v_cases[] = {
        {"the stored-file limit (counted mode)",
         [](FileServerCommDriver& r_store, StoreDirs& r_dirs) {
             for (const char* cp_name : {"20240102_030000_000.ts", "20240102_030031_000.ts", "20240102_033000_000.ts"}) {
                 StorePair(r_dirs.StoreKind(KIND_PATH_MOVIE), cp_name, ".dts");
             }
             // The pairs were added after the store was built, so the counter must be refreshed
             // before the limit can be found exceeded.
             r_store.initFileCounts();
             // The number in the log line covers data and side files, here two of each. The oldest
             // and newest names are those of the data files only.
             r_store.DeleteOldFilesIfNeeded(FixedString(KIND_PATH_MOVIE), 0); // 6 - 2: four files over
         },
         "Undelivered Movie files deleted by the stored-file limit: 4 (oldest 20240102_030000_000.ts, "
         "newest 20240102_030031_000.ts)."},
        {"the oldest directories of a full card",
         [](FileServerCommDriver& r_store, StoreDirs& r_dirs) {
             StorePair(r_dirs.StoreKind(KIND_PATH_EVENT), "20240102_030000_000.jpg", ".dat");
             StorePair(r_dirs.StoreKind(KIND_PATH_EVENT), "20240102_030030_000.jpg", ".dat");
             StorePair(r_dirs.StoreKind(KIND_PATH_EVENT), "20240102_030100_000.jpg", ".dat");
             // The first two stamps fall into separate half-minute directories, 03_0/00_0 and
             // 03_0/00_1, with a pair in each. That makes 4 files; the third pair lies in
             // 03_0/01_0 and stays.
             r_store.DeleteOldDirectories(FixedString(r_dirs.StoreKind(KIND_PATH_EVENT).c_str()), 2);
         },
         "Undelivered EventShots files deleted by the free-space rule of the storage card: 4 "
         "(oldest 20240102_030000_000.jpg, newest 20240102_030030_000.jpg)."},
        {"the file limit of a RAM directory",
         [](FileServerCommDriver& r_store, StoreDirs& r_dirs) {
             const std::string v_ram = r_dirs.RamKind(KIND_PATH_SNAP);
             for (const char* cp_name : {"/20240102_030000_000.jpg", "/20240102_030001_000.jpg", "/20240102_030002_000.jpg",
                                         "/20240102_030003_000.jpg"}) {
                 WriteBytes(v_ram + cp_name, 10);
             }
             // No pending name is set, so all four pictures count against the limit of 1 and the 3
             // oldest are deleted. The fourth is not part of the reported range.
             DirPathMng v_manager(DirPath(r_dirs.StoreKind(KIND_PATH_SNAP).c_str()), DirPath(v_ram.c_str()));
             (void)r_store.backupDataFile(FixedString(KIND_PATH_SNAP), 1, &v_manager);
         },
         "Undelivered SnapShots files deleted by the file limit of the RAM directory: 3 "
         "(oldest 20240102_030000_000.jpg, newest 20240102_030002_000.jpg)."},
    };
    mv_env.Set("VANTREL_H264_MAX", "1"); // a movie limit of 2 files
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        StoreDirs v_dirs;
        auto p_store = MakeStore(v_dirs.Config());
        // Capturing at warning level, and not at the detailed level 6 used elsewhere, shows that
        // the message gets through without detailed logging.
        LogCapture v_log(LOG_LV_WARNG);
        cr_case.run(*p_store, v_dirs);
        const std::vector<std::string> v_lines = v_log.Matching("Undelivered");
        // This has to be a fatal assertion, because the checks after it read the first element.
        // Exactly one line is expected however many files the pass deleted.
        ASSERT_EQ(1U, v_lines.size()) << "one line per pass\n" << v_log.All();
        EXPECT_NE(std::string::npos, v_lines[0].find("[WARNG]")) << v_lines[0];
        EXPECT_NE(std::string::npos, v_lines[0].find(cr_case.line)) << v_lines[0];
    }
    // A pass that deletes nothing says nothing.
    auto p_store = MakeStore(mv_dirs.Config());
    LogCapture v_log(LOG_LV_WARNG);
    p_store->DeleteOldFilesIfNeeded(FixedString(KIND_PATH_MOVIE), 0);
    p_store->DeleteOldDirectories(FixedString(mv_dirs.StoreKind(KIND_PATH_MOVIE).c_str()), 2);
    EXPECT_EQ(0U, v_log.Count("Undelivered"));
}

TEST_F(StoreTest, LiveDirectoryOverItsLimitLosesTheOldestFirst)
{
    auto p_store = MakeStore(mv_dirs.Config());
    const std::string v_ram_snap = mv_dirs.RamKind(KIND_PATH_SNAP);
    // The stamps run from second 00 to second 11, so all twelve belong to the same half-minute
    // directory and the name alone gives their age.
    for (int v_i = 0; v_i < 12; ++v_i) {
        char v_name[64];
        std::snprintf(v_name, sizeof(v_name), "/20240102_0300%02d_000.jpg", v_i);
        WriteBytes(v_ram_snap + v_name, 10);
    }
    DirPathMng v_manager(DirPath(mv_dirs.StoreKind(KIND_PATH_SNAP).c_str()), DirPath(v_ram_snap.c_str()));
    v_manager.mv_pending_data_file = FixedString((v_ram_snap + "/20240102_030011_000.jpg").c_str());
    // Twelve files against a limit of 10 means the 2 oldest are deleted and not moved. The pending
    // file stays live, which leaves 12 - 2 - 1 = 9 files to arrive in storage.
    p_store->backupDataFile(FixedString(KIND_PATH_SNAP), 10, &v_manager);
    EXPECT_FALSE(Exists(v_ram_snap + "/20240102_030000_000.jpg"));
    EXPECT_FALSE(Exists(v_ram_snap + "/20240102_030001_000.jpg"));
    EXPECT_FALSE(Exists(StoredPath(mv_dirs.StoreKind(KIND_PATH_SNAP), "20240102_030001_000.jpg")));
    EXPECT_EQ(9, CountTree(mv_dirs.StoreKind(KIND_PATH_SNAP)));
    EXPECT_TRUE(Exists(v_ram_snap + "/20240102_030011_000.jpg"));
}

TEST_F(StoreTest, ATrailingSlashInTheDataPathStillMatchesTheProtectedList)
{
    FileSenderConfig v_config = mv_dirs.Config();
    v_config.ram_data_path = FixedString((mv_dirs.mv_ram + "/").c_str());
    v_config.storage_data_path = FixedString((mv_dirs.mv_storage + "//").c_str());
    auto p_store = MakeStore(v_config);
    // This spelling has single slashes, while the configured paths end in one and two. Joining
    // those paths as they stand would give a doubled slash, and the text would no longer equal the
    // registered name.
    const std::string v_live_raw = mv_dirs.mv_ram + "/" + KIND_PATH_MOVIE + "/20240102_030000_000.ts";
    WriteBytes(v_live_raw, 188);
    DeleteForbiddenList::Register(FixedString(v_live_raw.c_str()));
    EXPECT_FALSE(p_store->BackupDataFile(FilePath((mv_dirs.RamKind(KIND_PATH_MOVIE) + "/20240102_030000_000.ts").c_str())));
    EXPECT_TRUE(Exists(v_live_raw));
    DeleteForbiddenList::Clear();
    // The same file moves as soon as the list is empty. So the refusal before came from the
    // protection and not from the slashes in the configured paths.
    EXPECT_TRUE(p_store->BackupDataFile(FilePath(v_live_raw.c_str())));
    EXPECT_TRUE(Exists(StoredPath(mv_dirs.StoreKind(KIND_PATH_MOVIE), "20240102_030000_000.ts")));
}

// Follows one collection from the stored files and the RAM directory into the three lists, then
// lets a deletion run against the result. The collected files have to be on the protected list by
// then, or the storage limit could remove them before they are sent.
TEST_F(StoreTest, CollectionTakesTheOldestAndTheLatestPairAndProtectsThem)
{
    const std::string v_snap = mv_dirs.StoreKind(KIND_PATH_SNAP);
    const char* v_names[] = {"20240102_030000_000.jpg", "20240102_030100_000.jpg", "20240102_033000_000.jpg",
                             "20240103_000000_000.jpg", "20240103_000001_000.jpg"};
    for (const char* cp_name : v_names) {
        WriteBytes(StoredPath(v_snap, cp_name), 10);
    }
    std::filesystem::create_directories(v_snap + "/20240101/00_0/00_0"); // empty: removed on the way
    const std::string v_ram = mv_dirs.RamKind(KIND_PATH_EVENT);
    DirPathMng v_manager(DirPath(v_snap.c_str()), DirPath(v_ram.c_str()));
    // Naming this pair as pending makes it the latest one, so it goes into its own list and is
    // kept out of the general one. The older RAM pair has no such record and is collected with the
    // stored files.
    v_manager.mv_pending_data_file = FixedString((v_ram + "/20240104_000000_000.jpg").c_str());
    v_manager.mv_pending_side_file = FixedString((v_ram + "/20240104_000000_000.dat").c_str());
    // The RAM directory: the latest pair, a pair nobody records any more (left by a killed
    // process), and a file that is no data file.
    for (const char* cp_name : {"/20240104_000000_000.jpg", "/20240104_000000_000.dat", "/20240101_120000_000.jpg",
                                "/20240101_120000_000.dat", "/notes.txt"}) {
        WriteBytes(v_ram + cp_name, 10);
    }

    FileList v_files;
    FileList v_latest;
    FileList v_unlisted;
    CollectStoredFiles(v_files, 3, v_latest, v_unlisted, &v_manager);

    // With the argument 3, the walk takes the four oldest of the five stored files, followed by
    // the 2 files of the left-over RAM pair. The size must be right before the elements are read
    // by index.
    ASSERT_EQ(6U, v_files.size());
    for (size_t v_i = 0; v_i < 4; ++v_i) {
        EXPECT_EQ(StoredPath(v_snap, v_names[v_i]), Text(*v_files[v_i]));
        EXPECT_TRUE(FileServerCommDriver::CheckDeleteForbidden(v_files[v_i]->ToString(true)));
    }
    std::vector<std::string> v_left{Text(*v_files[4]), Text(*v_files[5])};
    // The order in which a directory lists its entries is not fixed, so the two RAM files are
    // sorted before they are compared.
    std::sort(v_left.begin(), v_left.end());
    EXPECT_EQ((std::vector<std::string>{v_ram + "/20240101_120000_000.dat", v_ram + "/20240101_120000_000.jpg"}), v_left)
        << "the pair left in RAM, not the latest pair, not the other file";
    EXPECT_TRUE(FileServerCommDriver::CheckDeleteForbidden(v_files[4]->ToString(true)));
    EXPECT_TRUE(FileServerCommDriver::CheckDeleteForbidden(v_files[5]->ToString(true)));
    EXPECT_FALSE(FileServerCommDriver::CheckDeleteForbidden(FixedString(StoredPath(v_snap, v_names[4]).c_str())));
    EXPECT_FALSE(Exists(v_snap + "/20240101/00_0/00_0"));
    ASSERT_EQ(2U, v_latest.size());
    ASSERT_EQ(2U, v_unlisted.size());
    EXPECT_EQ(v_ram + "/20240104_000000_000.dat", Text(*v_latest[0])) << "the side file first";
    EXPECT_EQ(v_ram + "/20240104_000000_000.jpg", Text(*v_latest[1]));
    EXPECT_EQ(Text(*v_latest[0]), Text(*v_unlisted[0]));
    // The names are handed over and not just copied: the manager no longer holds the pair
    // afterwards. From here on the protected list is what guards these files, as the check on the
    // latest data file shows.
    EXPECT_TRUE(v_manager.mv_pending_data_file.IsEmpty());
    EXPECT_TRUE(v_manager.mv_pending_side_file.IsEmpty());
    EXPECT_TRUE(FileServerCommDriver::CheckDeleteForbidden(v_latest[1]->ToString(true)));

    // What the collection took survives a deletion of the oldest before the turn sends it.
    mv_env.Set("VANTREL_SNAP_MAX", "1");
    auto p_store = MakeStore(mv_dirs.Config());
    p_store->initFileCounts();
    // Five files against a limit of 1 means 4 are over, but the four oldest are protected. Only
    // the fifth can go, so the deletion falls short of its target and does not touch a collected
    // file.
    p_store->DeleteOldFilesIfNeeded(FixedString(KIND_PATH_SNAP), 0);
    for (size_t v_i = 0; v_i < 4; ++v_i) {
        EXPECT_TRUE(Exists(StoredPath(v_snap, v_names[v_i])));
    }
    EXPECT_FALSE(Exists(StoredPath(v_snap, v_names[4])));

    // An empty storage tree still gives the latest pair; a null manager gives nothing.
    v_files.clear();
    v_latest.clear();
    v_unlisted.clear();
    // Neither directory has been created. The latest pair comes from the names held by the manager
    // and not from a directory scan, so it is still returned.
    DirPathMng v_empty(DirPath(mv_dirs.mv_tmp.File("none").c_str()), DirPath(mv_dirs.mv_tmp.File("none2").c_str()));
    v_empty.mv_pending_data_file = FixedString((mv_dirs.mv_tmp.File("none2") + "/20240105_000000_000.jpg").c_str());
    CollectStoredFiles(v_files, 3, v_latest, v_unlisted, &v_empty);
    EXPECT_TRUE(v_files.empty());
    EXPECT_EQ(1U, v_latest.size());
    CollectStoredFiles(v_files, 3, v_latest, v_unlisted, nullptr);
    // The lists were not cleared before the call with a null manager, so an unchanged size of 1
    // shows that it added nothing.
    EXPECT_EQ(1U, v_latest.size());
}

TEST_F(StoreTest, LongDataPathsAreNeverCut)
{
    // Paths past 256 characters land where they belong (a cut destination would put the
    // file elsewhere).
    StoreDirs v_dirs;
    // Two components of 120 characters keep each name below the usual limit of 255 for a single
    // component, while the whole path grows past 256.
    v_dirs.mv_ram = v_dirs.mv_tmp.File(std::string(120, 'r') + "/" + std::string(120, 'a'));
    v_dirs.mv_storage = v_dirs.mv_tmp.File(std::string(120, 's') + "/" + std::string(120, 'b'));
    auto p_store = MakeStore(v_dirs.Config());
    const std::string v_live = v_dirs.RamKind(KIND_PATH_MOVIE) + "/20240102_235959_999.ts";
    WriteBytes(v_live, 188);
    const std::string v_stored = StoredPath(v_dirs.StoreKind(KIND_PATH_MOVIE), "20240102_235959_999.ts");
    // Guards the setup: the two components with their slash are 241 characters, and the dated part
    // with the file name adds 42, so 283 are reached before the other directories are added. With
    // a shorter path the test would pass without checking anything.
    ASSERT_GT(v_stored.size(), 256U);
    EXPECT_TRUE(p_store->BackupDataFile(FilePath(v_live.c_str())));
    EXPECT_TRUE(Exists(v_stored));
    EXPECT_EQ(1, p_store->GetFileCount(KIND_PATH_MOVIE));
}
