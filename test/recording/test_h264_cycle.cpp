// test_h264_cycle.cpp
// The playlist cycle against a stand-in of hlssink: the test writes the playlist and the
// segments (with chosen file times) into the work directory of a started recorder whose
// pipeline reaches no camera, and looks at what the cycle moved, wrote, logged and told
// the file sender.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>

#include "DURedEzo_Time.h"
#include "support/RecorderTestSupport.h"
#include "support/LogCapture.h"
#include "support/NameEvents.h"

using namespace DURedEzo_RazirOvEVud;
using namespace rectest;

namespace {

// The data file name of a time ("%04u%02u%02u_%02u%02u%02u_%03u" and the suffix).
std::string nameAt(int64_t v_epoch_ms, const char* cp_suffix = ".ts")
{
    struct timeval v_time {};
    v_time.tv_sec = static_cast<time_t>(v_epoch_ms / 1000);
    v_time.tv_usec = static_cast<suseconds_t>((v_epoch_ms % 1000) * 1000);
    const SystemTime v_at(v_time);
    char v_name[64];
    std::snprintf(v_name, sizeof(v_name), "%04u%02u%02u_%02u%02u%02u_%03u%s", v_at.GetYear(), v_at.GetMonth(),
                  v_at.GetDay(), v_at.GetHour(), v_at.GetMinute(), v_at.GetSecond(), v_at.GetMilliSecond(),
                  cp_suffix);
    return v_name;
}

// The start time (ms since the epoch) that a run's prefix "YYYYMMDD_hhmmss_mmm_" names.
int64_t prefixTime(const std::string& cr_prefix)
{
    auto v_field = [&cr_prefix](size_t v_at, size_t v_length) {
        return std::stoi(cr_prefix.substr(v_at, v_length));
    };
    const SystemTime v_start(static_cast<uint16_t>(v_field(0, 4)), static_cast<uint8_t>(v_field(4, 2)),
                             static_cast<uint8_t>(v_field(6, 2)), static_cast<uint8_t>(v_field(9, 2)),
                             static_cast<uint8_t>(v_field(11, 2)), static_cast<uint8_t>(v_field(13, 2)),
                             static_cast<uint16_t>(v_field(16, 3)), 0);
    return v_start.ToEpochMilliSeconds();
}

// A segment's side file: capture time, duration and the recording's setting.
constexpr uintmax_t SIDE_FILE_BYTES = 32;

uint64_t littleEndian(const std::vector<uint8_t>& cr_bytes, size_t v_at, size_t v_width)
{
    uint64_t v_value = 0;
    for (size_t v_i = 0; v_i < v_width; ++v_i) {
        v_value |= static_cast<uint64_t>(cr_bytes[v_at + v_i]) << (8 * v_i);
    }
    return v_value;
}

class H264CycleTest : public ::testing::Test
{
protected:
    void SetUp() override { mv_fix.mp_host->mv_env["VANTREL_GST_TIMEOUT_SEC"] = 5; }
    void TearDown() override
    {
        if (mp_movie) {
            mp_movie->StopH264Record();
        }
    }

    // Starts a recorder (its pipeline reaches no camera; the test writes what hlssink would).
    void start(int64_t v_interval_ms = 50)
    {
        H264MovieTimings v_timings;
        v_timings.cycle_interval_ms = v_interval_ms;
        mp_movie = std::make_unique<H264Movie>(mv_fix.mp_host, v_timings);
        mp_movie->StartH264Record(RecordSetting(false));
        ASSERT_TRUE(mp_movie->IsRecording()) << mv_log.All();
        mv_start_ms = prefixTime(mp_movie->GetTsPrefix());
    }

    // A finished segment of the run, index v_index, with the file time v_mtime_s.
    std::string segment(int v_index, int64_t v_mtime_s)
    {
        char v_index_text[16];
        std::snprintf(v_index_text, sizeof(v_index_text), "%05d", v_index);
        const std::string v_name = mp_movie->GetTsPrefix() + v_index_text + ".ts";
        const std::string v_path = mv_fix.WorkDir() + "/" + v_name;
        std::ofstream(v_path, std::ios::binary) << "segment " << v_index;
        struct timespec v_times[2] = {{v_mtime_s, 0}, {v_mtime_s, 0}};
        EXPECT_EQ(0, ::utimensat(AT_FDCWD, v_path.c_str(), v_times, 0));
        return v_name;
    }

    // Replaces the playlist as hlssink does (a new file renamed into place).
    void playlist(const std::vector<std::pair<std::string, std::string>>& cr_entries)
    {
        std::string v_text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-TARGETDURATION:1\n\n";
        for (const auto& cr_entry : cr_entries) {
            v_text += cr_entry.first + "\n" + cr_entry.second + "\n";
        }
        const std::string v_path = mv_fix.WorkDir() + "/playlist.m3u8";
        std::ofstream(v_path + ".tmp", std::ios::binary) << v_text;
        std::filesystem::rename(v_path + ".tmp", v_path);
    }

    // Waits until the cycle has ended v_passes more passes.
    bool passes(size_t v_passes)
    {
        const size_t v_target = mv_log.Count("Cycle End") + v_passes;
        return WaitUntil([&]() { return mv_log.Count("Cycle End") >= v_target; }, 5000);
    }

    // Ends the case of a table: the recorder goes, and so do the files it moved.
    void restart()
    {
        mp_movie->StopH264Record();
        mp_movie.reset();
        std::filesystem::remove_all(mv_fix.MovieDir());
        std::filesystem::create_directories(mv_fix.MovieDir());
        RegisterDirPathMngs(DirPath(mv_fix.StoragePath().c_str()), DirPath(mv_fix.RamPath().c_str()));
        mv_fix.mp_uploader = std::make_shared<FakeUploader>(mv_fix.StoragePath() + "/backup");
        mv_fix.mp_host->mp_uploader = mv_fix.mp_uploader;
    }

    bool inMovieDir(const std::string& cr_name) const
    {
        return std::filesystem::is_regular_file(mv_fix.MovieDir() + "/" + cr_name);
    }

    // The side file of a segment with all its bytes.
    bool sideFileWhole(const std::string& cr_name) const
    {
        std::error_code v_error;
        return std::filesystem::file_size(mv_fix.MovieDir() + "/" + cr_name, v_error) == SIDE_FILE_BYTES;
    }

    // The segments the cycle moved: those still live and those the sender backed up.
    std::vector<std::string> movedSegments()
    {
        std::vector<std::string> v_names = FilesWithSuffix(mv_fix.MovieDir(), ".ts");
        for (const std::string& cr_path : mv_fix.mp_uploader->Backups()) {
            if (cr_path.size() > 3 && cr_path.compare(cr_path.size() - 3, 3, ".ts") == 0) {
                v_names.push_back(std::filesystem::path(cr_path).filename().string());
            }
        }
        std::sort(v_names.begin(), v_names.end());
        return v_names;
    }

    std::pair<std::string, std::string> pendingPair()
    {
        std::shared_ptr<DirPathMng> p_mng = mv_fix.MovieManager();
        MutexLocker v_lock(p_mng->GetMutex());
        return {p_mng->mv_pending_data_file.GetString(), p_mng->mv_pending_side_file.GetString()};
    }

    testsupport::LogCapture mv_log{6};
    RecorderFixture mv_fix;
    std::unique_ptr<H264Movie> mp_movie;
    int64_t mv_start_ms = 0;
};

TEST_F(H264CycleTest, SegmentMovedOnceWithItsSideFileAndOneNotice)
{
    start();
    const std::string v_segment = segment(0, mv_start_ms / 1000 + 1);
    playlist({{"#EXTINF:1.25,", v_segment}});
    const std::string v_name = nameAt(mv_start_ms);
    ASSERT_TRUE(WaitUntil([&]() { return sideFileWhole(nameAt(mv_start_ms, ".dts")); }, 5000)) << mv_log.All();
    ASSERT_TRUE(passes(3)) << "the segment stays listed for three more passes";

    EXPECT_EQ(std::vector<std::string>{v_name}, FilesWithSuffix(mv_fix.MovieDir(), ".ts"));
    EXPECT_EQ(1u, mv_log.Count(" Move TS File (")) << "moved once";
    EXPECT_FALSE(std::filesystem::exists(mv_fix.WorkDir() + "/" + v_segment));
    EXPECT_EQ(1, mv_fix.mp_uploader->mv_notifies.load()) << "only the pass that moved something wakes the sender";
    EXPECT_TRUE(mp_movie->IsTsCreated());
    EXPECT_EQ(std::make_pair(mv_fix.MovieDir() + "/" + v_name, mv_fix.MovieDir() + "/" + nameAt(mv_start_ms, ".dts")),
              pendingPair());

    const std::vector<uint8_t> v_side = ReadFileBytes(mv_fix.MovieDir() + "/" + nameAt(mv_start_ms, ".dts"));
    ASSERT_EQ(SIDE_FILE_BYTES, v_side.size());
    EXPECT_EQ(static_cast<uint32_t>(static_cast<uint64_t>(mv_start_ms)), littleEndian(v_side, 0, 4));
    EXPECT_EQ(0u, littleEndian(v_side, 4, 4));
    EXPECT_EQ(1250u, littleEndian(v_side, 8, 8)) << "the entry's duration in ms";
    EXPECT_EQ(1280u, littleEndian(v_side, 16, 4));
    EXPECT_EQ(2000u, littleEndian(v_side, 20, 4));
    EXPECT_EQ(25u, littleEndian(v_side, 24, 4));
    EXPECT_EQ(0u, littleEndian(v_side, 28, 4));
}

TEST_F(H264CycleTest, CaptureClockFollowsTheFileTimes)
{
    struct Case {
        const char* cp_name;
        int64_t v_first_mtime_shift_ms; // file time of the first segment against its end on the clock
        bool v_second_skipped;
        const char* cp_line;
    };
    const Case v_cases[] = {
        {"clock 2.5 s ahead", -2500, true, "The Next Movie will be skipped."},
        {"clock 2.5 s behind", +2500, false, "The Next Movie Start Time has been corrected."},
        {"wall clock one hour back", -3600 * 1000, false, "The Next Movie Start Time has been reset"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_name);
        mv_log.Clear();
        start();
        const int64_t v_end_ms = mv_start_ms + 1000 + cr_case.v_first_mtime_shift_ms;
        // Whole seconds, rounded away from the clock so the difference is at least 2.5 s.
        const int64_t v_first_mtime = cr_case.v_first_mtime_shift_ms < 0 ? v_end_ms / 1000 : (v_end_ms + 999) / 1000;
        const std::string v_first = segment(0, v_first_mtime);
        playlist({{"#EXTINF:1,", v_first}});
        ASSERT_TRUE(WaitUntil([&]() { return inMovieDir(nameAt(mv_start_ms)); }, 5000)) << mv_log.All();
        // The clock is updated (and its line written) just after the move.
        EXPECT_TRUE(WaitUntil([&]() { return mv_log.Contains(cr_case.cp_line); }, 2000)) << mv_log.All();

        const int64_t v_clock_ms = cr_case.v_first_mtime_shift_ms == -2500 ? mv_start_ms + 1000 : v_first_mtime * 1000;
        const std::string v_second = segment(1, v_clock_ms / 1000 + 1);
        const std::string v_third = segment(2, v_clock_ms / 1000 + 2);
        playlist({{"#EXTINF:1,", v_first}, {"#EXTINF:1,", v_second}, {"#EXTINF:1,", v_third}});
        ASSERT_TRUE(passes(2));
        EXPECT_EQ(cr_case.v_second_skipped ? 1u : 0u, mv_log.Count(" Skip TS file. (")) << mv_log.All();
        const std::vector<std::string> v_expected =
            cr_case.v_second_skipped
                ? std::vector<std::string>{nameAt(mv_start_ms), nameAt(v_clock_ms)}
                : std::vector<std::string>{nameAt(v_clock_ms), nameAt(v_clock_ms + 1000), nameAt(mv_start_ms)};
        std::vector<std::string> v_sorted = v_expected;
        std::sort(v_sorted.begin(), v_sorted.end());
        EXPECT_EQ(v_sorted, movedSegments());
        restart();
    }
}

TEST_F(H264CycleTest, LongEntriesAreDeletedAndFourRequestARestart)
{
    struct Case {
        std::vector<const char*> v_entries;
        bool v_restart;
        size_t v_moved;
        const char* cp_why;
    };
    const char* const cp_long = "#EXTINF:5.000001,";
    const char* const cp_limit = "#EXTINF:5.000000,";
    const Case v_cases[] = {
        {{cp_long, cp_long, cp_long}, false, 0, "three too long"},
        {{cp_long, cp_long, cp_long, cp_long}, true, 0, "four too long"},
        {{cp_long, cp_long, cp_long, cp_limit}, false, 1, "exactly the time-out is normal and clears the count"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        mv_log.Clear();
        start();
        std::vector<std::pair<std::string, std::string>> v_entries;
        for (size_t v_i = 0; v_i < cr_case.v_entries.size(); ++v_i) {
            v_entries.emplace_back(cr_case.v_entries[v_i], segment(static_cast<int>(v_i), mv_start_ms / 1000 + 5));
        }
        playlist(v_entries);
        ASSERT_TRUE(passes(3));
        EXPECT_EQ(cr_case.v_restart, mp_movie->RestartMe()) << mv_log.All();
        EXPECT_EQ(cr_case.v_moved, movedSegments().size());
        const size_t v_long = static_cast<size_t>(
            std::count(cr_case.v_entries.begin(), cr_case.v_entries.end(), std::string(cp_long)));
        EXPECT_EQ(v_long, mv_log.Count(" Delete TS file. (")) << "each too-long segment is deleted once";
        EXPECT_EQ(cr_case.v_restart, mv_log.Contains("Too long Movie is generated 4 times."));
        mp_movie->StopH264Record();
        EXPECT_FALSE(mp_movie->RestartMe()) << "the stop clears the request";
        restart();
    }
}

TEST_F(H264CycleTest, TimeoutFromTheEnvironmentOrTheBuiltInValue)
{
    struct Case {
        bool v_env_set;
        int64_t v_env;
        const char* cp_line;
    };
    const Case v_cases[] = {
        {false, 0, "GStreamer Timeout): 7 sec"},
        {true, 0, "GStreamer Timeout): 7 sec"},
        {true, -3, "GStreamer Timeout): 7 sec"},
        {true, 12, "GStreamer Timeout): 12 sec"},
    };
    mv_fix.mp_host->mv_customize["GSTFrzJudgeSec"] = "7";
    for (const Case& cr_case : v_cases) {
        mv_log.Clear();
        mv_fix.mp_host->mv_env.clear();
        if (cr_case.v_env_set) {
            mv_fix.mp_host->mv_env["VANTREL_GST_TIMEOUT_SEC"] = cr_case.v_env;
        }
        {
            std::lock_guard<std::mutex> v_lock(mv_fix.mp_host->mv_mutex);
            mv_fix.mp_host->mv_env_readers.clear();
        }
        start();
        EXPECT_TRUE(WaitUntil([&]() { return mv_log.Contains(cr_case.cp_line); }, 3000)) << cr_case.cp_line;
        std::lock_guard<std::mutex> v_lock(mv_fix.mp_host->mv_mutex);
        EXPECT_EQ(std::vector<std::thread::id>{std::this_thread::get_id()}, mv_fix.mp_host->mv_env_readers)
            << "read once, by the starting thread, before the cycle runs";
    }
}

TEST_F(H264CycleTest, SideFileBlockedByADirectoryLeavesNoOrphan)
{
    start();
    std::filesystem::create_directories(mv_fix.MovieDir() + "/" + nameAt(mv_start_ms, ".dts") + "/inside");
    const std::string v_first = segment(0, mv_start_ms / 1000 + 1);
    playlist({{"#EXTINF:1,", v_first}});
    ASSERT_TRUE(WaitUntil([&]() { return mv_log.Contains(" Creating the corresponding Data File has failed."); }, 5000));
    ASSERT_TRUE(passes(1));
    EXPECT_TRUE(FilesWithSuffix(mv_fix.MovieDir(), ".ts").empty()) << "the segment went with its side file";
    EXPECT_TRUE(FilesWithSuffix(mv_fix.MovieDir(), ".dts").empty());
    EXPECT_EQ(std::make_pair(std::string(), std::string()), pendingPair()) << "no pair names a deleted file";
    EXPECT_EQ(0, mv_fix.mp_uploader->mv_notifies.load());

    const std::string v_second = segment(1, mv_start_ms / 1000 + 2);
    playlist({{"#EXTINF:1,", v_first}, {"#EXTINF:1,", v_second}});
    EXPECT_TRUE(WaitUntil([&]() { return inMovieDir(nameAt(mv_start_ms + 1000, ".dts")); }, 5000))
        << "the clock went on: the next segment has the next second";
}

TEST_F(H264CycleTest, FailedMoveDeletesTheSourceAndRecordsNothing)
{
    start();
    std::filesystem::create_directories(mv_fix.MovieDir() + "/" + nameAt(mv_start_ms) + "/inside");
    const std::string v_first = segment(0, mv_start_ms / 1000 + 1);
    playlist({{"#EXTINF:1,", v_first}});
    ASSERT_TRUE(WaitUntil([&]() { return mv_log.Contains(" Moving a TS file has failed; it is deleted."); }, 5000));
    ASSERT_TRUE(passes(1));
    EXPECT_TRUE(mv_log.Matching(" Moving a TS file has failed")[0].find("[ERROR]") != std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(mv_fix.WorkDir() + "/" + v_first)) << "the source is deleted";
    EXPECT_TRUE(FilesWithSuffix(mv_fix.MovieDir(), ".dts").empty()) << "no side file without its segment";
    EXPECT_EQ(std::make_pair(std::string(), std::string()), pendingPair());
    EXPECT_EQ(0, mv_fix.mp_uploader->mv_notifies.load());
}

TEST_F(H264CycleTest, BadDurationIsAnEntryWithoutAComma)
{
    start();
    const std::string v_first = segment(0, mv_start_ms / 1000);
    playlist({{"#EXTINF:1.x5,", v_first}});
    ASSERT_TRUE(WaitUntil([&]() { return sideFileWhole(nameAt(mv_start_ms, ".dts")); }, 5000)) << mv_log.All();
    EXPECT_TRUE(mv_log.Contains(" Invalid Movie Length expression. (#EXTINF:1.x5,)"));
    const std::vector<uint8_t> v_side = ReadFileBytes(mv_fix.MovieDir() + "/" + nameAt(mv_start_ms, ".dts"));
    ASSERT_EQ(SIDE_FILE_BYTES, v_side.size());
    EXPECT_EQ(0u, littleEndian(v_side, 8, 8)) << "the pass's duration so far: none";
    EXPECT_TRUE(mp_movie->IsThreadRunning());
}

TEST_F(H264CycleTest, SideFileAppearsUnderItsNameOnlyWhole)
{
    // A side file made under its own name and then written is seen empty by whoever looks
    // in between (the sender, a start after a kill); it must be renamed into place whole.
    start();
    testsupport::NameEvents v_names(mv_fix.MovieDir());
    ASSERT_TRUE(v_names.Valid());
    const std::string v_first = segment(0, mv_start_ms / 1000 + 1);
    playlist({{"#EXTINF:1,", v_first}});
    const std::string v_side = nameAt(mv_start_ms, ".dts");
    ASSERT_TRUE(WaitUntil([&]() { return inMovieDir(v_side); }, 5000)) << mv_log.All();
    EXPECT_EQ(std::vector<std::string>{"moved_to"}, v_names.KindsOf(v_side)) << "never created under its own name";
    EXPECT_EQ(SIDE_FILE_BYTES, ReadFileBytes(mv_fix.MovieDir() + "/" + v_side).size());
    EXPECT_EQ((std::vector<std::string>{nameAt(mv_start_ms, ".dts"), nameAt(mv_start_ms)}),
              FilesWithSuffix(mv_fix.MovieDir(), ""))
        << "no temporary file is left beside the pair";
}

TEST_F(H264CycleTest, FailedPassIsReportedAndTheCycleGoesOn)
{
    start();
    const std::string v_first = segment(0, mv_start_ms / 1000 + 1);
    playlist({{"#EXTINF:1,", v_first}});
    ASSERT_TRUE(WaitUntil([&]() { return inMovieDir(nameAt(mv_start_ms, ".dts")); }, 5000));
    // The next move backs the first pair up; the sender fails once.
    auto p_failures = std::make_shared<std::atomic<int>>(1);
    mv_fix.mp_uploader->mv_on_delete_old = [p_failures]() {
        if (p_failures->fetch_sub(1) > 0) {
            throw std::runtime_error("storage gone");
        }
    };
    const std::string v_second = segment(1, mv_start_ms / 1000 + 2);
    playlist({{"#EXTINF:1,", v_first}, {"#EXTINF:1,", v_second}});
    ASSERT_TRUE(WaitUntil([&]() { return inMovieDir(nameAt(mv_start_ms + 1000, ".dts")); }, 5000)) << mv_log.All();
    EXPECT_TRUE(mv_log.Contains("An error occurred in H264Movie::threadProc. (storage gone)"));
    EXPECT_EQ((std::vector<std::string>{mv_fix.MovieDir() + "/" + nameAt(mv_start_ms),
                                        mv_fix.MovieDir() + "/" + nameAt(mv_start_ms, ".dts")}),
              mv_fix.mp_uploader->Backups());
    EXPECT_FALSE(mp_movie->RestartMe());
}

TEST_F(H264CycleTest, CycleThatEndsWithoutAStopRequestsARestart)
{
    start();
    const std::string v_first = segment(0, mv_start_ms / 1000 + 1);
    playlist({{"#EXTINF:1,", v_first}});
    ASSERT_TRUE(WaitUntil([&]() { return inMovieDir(nameAt(mv_start_ms, ".dts")); }, 5000));
    mv_fix.mp_uploader->mv_on_delete_old = []() { throw 42; }; // not a standard exception
    const std::string v_second = segment(1, mv_start_ms / 1000 + 2);
    playlist({{"#EXTINF:1,", v_first}, {"#EXTINF:1,", v_second}});
    ASSERT_TRUE(WaitUntil([&]() { return !mp_movie->IsThreadRunning(); }, 5000));
    EXPECT_TRUE(mp_movie->RestartMe()) << mv_log.All();
}

TEST_F(H264CycleTest, FrozenStreamRequestsARestartOnce)
{
    mv_fix.mp_host->mv_env["VANTREL_GST_TIMEOUT_SEC"] = 1;
    start();
    const std::string v_first = segment(0, mv_start_ms / 1000 + 1);
    playlist({{"#EXTINF:1,", v_first}});
    ASSERT_TRUE(WaitUntil([&]() { return inMovieDir(nameAt(mv_start_ms, ".dts")); }, 5000));
    const int64_t v_moved_ms = MonotonicMilliSeconds();
    EXPECT_FALSE(mp_movie->RestartMe());
    EXPECT_TRUE(WaitUntil([&]() { return mp_movie->RestartMe(); }, 1000 + Limits::H264_FREEZE_GRACE_MS + 2000))
        << "within the time-out, its grace and a pass";
    EXPECT_GE(MonotonicMilliSeconds() - v_moved_ms, 1000 + Limits::H264_FREEZE_GRACE_MS - 100)
        << "a segment may last the time-out: not before its grace";
    ASSERT_TRUE(passes(3));
    EXPECT_EQ(1u, mv_log.Count("A new movie file did not be created for")) << "one line per stall";
}

// Where a run's first segment stands, with the product's limits: a camera whose key frames
// come the freeze time apart sends its first packet within the freeze time of the start
// (one may send nothing before its next key frame), its first key frame within the freeze
// time of that packet, and ends its first segment at the next key frame, within the freeze
// time after it; the pipeline then holds the segment back by its wait for announced audio
// and its source's latency, and the cycle sees it a pass later. Until then at least the
// first segment is on its way (the recording manager asks) and nothing is restarted. After
// it, a pipeline whose video came gets one level-3 line and a restart request; one whose
// video never came is left to the recording manager.
TEST_F(H264CycleTest, TheFirstSegmentIsWaitedForAsLongAsACameraWithKeyFramesTheFreezeTimeApartNeeds)
{
    const int64_t FREEZE_MS = 1000;
    mv_fix.mp_host->mv_env["VANTREL_GST_TIMEOUT_SEC"] = FREEZE_MS / 1000;
    // What holds a finished first segment back in the pipeline, and a pass of the cycle.
    const int64_t HELD_MS = Limits::H264_AUDIO_WAIT_MS + Limits::H264_SOURCE_LATENCY_MS + 500;
    // The camera's answers to the set-up and play, on loopback.
    const int64_t ANSWERS_MS = 500;
    const H264MovieTimings v_product;
    struct Case {
        const char* cp_what;
        bool v_video;           // the camera's video comes at once
        int64_t v_key_after_ms; // its first key frame, after its first packet; -1: none
        int64_t v_least_ms;     // the first segment is on its way at least this long after the start
        bool v_restart;         // then the cycle asks for a restart
    };
    const Case v_cases[] = {
        {"no video comes", false, -1, FREEZE_MS + ANSWERS_MS, false},
        {"video without a key frame", true, -1, FREEZE_MS + HELD_MS, true},
        {"a key frame 800 ms after the first packet, no segment", true, 800, 800 + FREEZE_MS + HELD_MS, true},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_what);
        const size_t v_lines_before = mv_log.Count("The camera's video has come for");
        H264MovieTimings v_timings;
        v_timings.cycle_interval_ms = 50;
        auto p_movie = std::make_shared<MovieProbe>(mv_fix.mp_host, v_timings);
        p_movie->StartH264Record(RecordSetting(false));
        const int64_t v_start_ms = MonotonicMilliSeconds(); // the start ends by setting the pipeline to play
        ASSERT_TRUE(p_movie->IsRecording()) << mv_log.All();
        ASSERT_TRUE(p_movie->StartNotes());
        playlist({}); // a playlist without a segment yet: the passes end
        if (cr_case.v_video) {
            const int64_t v_came_ms = MonotonicMilliSeconds();
            p_movie->StartNotes()->mv_video_came.Note(v_came_ms);
            if (cr_case.v_key_after_ms >= 0) {
                p_movie->StartNotes()->mv_key_came.Note(v_came_ms + cr_case.v_key_after_ms);
            }
        }
        EXPECT_TRUE(p_movie->IsFirstSegmentOnItsWay());
        const int64_t v_bound_ms = cr_case.v_least_ms + v_product.first_segment_grace_ms + 5000;
        ASSERT_TRUE(WaitUntil([&]() { return !p_movie->IsFirstSegmentOnItsWay(); }, v_bound_ms));
        EXPECT_GE(MonotonicMilliSeconds() - v_start_ms, cr_case.v_least_ms) << "given up before the first segment could come";
        EXPECT_FALSE(p_movie->IsTsCreated());
        if (cr_case.v_restart) {
            EXPECT_TRUE(WaitUntil([&]() { return p_movie->RestartMe(); }, 3000));
        }
        ASSERT_TRUE(passes(3));
        EXPECT_EQ(cr_case.v_restart, p_movie->RestartMe()) << mv_log.All();
        const std::vector<std::string> v_lines = mv_log.Matching("The camera's video has come for");
        ASSERT_EQ(v_lines_before + (cr_case.v_restart ? 1 : 0), v_lines.size()) << mv_log.All();
        if (cr_case.v_restart) {
            EXPECT_NE(std::string::npos, v_lines.back().find("[WARNG]")) << v_lines.back();
        }
        p_movie->StopH264Record();
        EXPECT_FALSE(p_movie->IsFirstSegmentOnItsWay()) << "no run";
    }
}

TEST_F(H264CycleTest, SecondStartStopsTheRunningCycle)
{
    start();
    mp_movie->StartH264Record(RecordSetting(false));
    EXPECT_TRUE(mv_log.Contains("cycleThreadStart() or startGStreamer() failed (\"H264Movie (H264Movie Running)\")"));
    EXPECT_FALSE(mp_movie->IsThreadRunning());
    EXPECT_FALSE(mp_movie->IsRecording());
}

// The segments the pipeline finished (its playlist lists them) before a stop are moved by
// the stop when the cycle has not moved them yet, named by the clock, with their side
// files, and the sender is woken for them; the segment still being written and the
// playlist go; a foreign file stays.
TEST_F(H264CycleTest, StopMovesTheFinishedSegmentsAndLeavesOnlyForeignFilesInTheWorkDirectory)
{
    start(60000); // the cycle makes no pass before the stop
    const std::string v_first = segment(0, mv_start_ms / 1000 + 1);
    const std::string v_second = segment(1, mv_start_ms / 1000 + 2);
    const std::string v_unfinished = segment(2, mv_start_ms / 1000 + 2);
    playlist({{"#EXTINF:1,", v_first}, {"#EXTINF:1,", v_second}});
    std::ofstream(mv_fix.WorkDir() + "/notes.txt") << "not ours";
    mp_movie->StopH264Record();

    EXPECT_EQ((std::vector<std::string>{nameAt(mv_start_ms), nameAt(mv_start_ms + 1000)}), movedSegments())
        << mv_log.All();
    EXPECT_TRUE(sideFileWhole(nameAt(mv_start_ms + 1000, ".dts"))) << "the newest pair stays live";
    EXPECT_EQ((std::vector<std::string>{mv_fix.MovieDir() + "/" + nameAt(mv_start_ms),
                                        mv_fix.MovieDir() + "/" + nameAt(mv_start_ms, ".dts")}),
              mv_fix.mp_uploader->Backups())
        << "the pair before it is stored with its side file";
    EXPECT_EQ(1, mv_fix.mp_uploader->mv_notifies.load());
    EXPECT_EQ(std::vector<std::string>{"notes.txt"}, FilesWithSuffix(mv_fix.WorkDir(), ""));
    EXPECT_EQ(1u, mv_log.Count("An unfinished segment is deleted. (")) << mv_log.All();
    EXPECT_TRUE(mv_log.Contains("An unexpected file has been found. ("));
    EXPECT_FALSE(mp_movie->IsRecording());
}

} // namespace

namespace {

TEST_F(H264CycleTest, PasswordNeverReachesALogLine)
{
    testsupport::LogCapture v_log(8888);
    mv_fix.mp_host->mv_password = "S3cr3t \"pw\"!";
    mv_fix.mp_host->mv_uri = "rtsp://viewer:UrlS3cret@192.0.2.1:1/none";
    start();
    mp_movie->StopH264Record();
    const std::string v_all = v_log.All();
    EXPECT_TRUE(v_log.Contains("user-pw=\"***\"")) << "the description's line is written, masked";
    EXPECT_EQ(std::string::npos, v_all.find("S3cr3t"));
    EXPECT_EQ(std::string::npos, v_all.find("UrlS3cret")) << "nor the user part of the stream address";
}

} // namespace
