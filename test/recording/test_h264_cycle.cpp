// test_h264_cycle.cpp
// The playlist cycle against a stand-in of hlssink: the test writes the playlist and the
// segments (with chosen file times) into the work directory of a started recorder whose
// pipeline reaches no camera, and looks at what the cycle moved, wrote, logged and told
// the file sender.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>

#include "DURedEzo_Time.h"
#include "support/CycleRig.h"
#include "support/RecorderTestSupport.h"
#include "support/LogCapture.h"
#include "support/NameEvents.h"

using namespace DURedEzo_RazirOvEVud;
using namespace rectest;

namespace {

uint64_t littleEndian(const std::vector<uint8_t>& cr_bytes, size_t v_at, size_t v_width)
{
    uint64_t v_value = 0;
    for (size_t v_i = 0; v_i < v_width; ++v_i) {
        v_value |= static_cast<uint64_t>(cr_bytes[v_at + v_i]) << (8 * v_i);
    }
    return v_value;
}

class H264CycleTest : public ::testing::Test, protected CycleRig
{
protected:
    void SetUp() override { mv_fix.mp_host->mv_env["VANTREL_GST_TIMEOUT_SEC"] = 5; }
    void TearDown() override
    {
        if (mp_movie) {
            mp_movie->StopH264Record();
        }
    }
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

TEST_F(H264CycleTest, NamesFollowThePicturesNeverTheFileTimes)
{
    struct Case {
        const char* cp_name;
        int64_t v_written_ms; // when the files were written, against when their content ended
    };
    const Case v_cases[] = {
        {"written as their content ends", 0},
        {"written 2.5 s after their content ended (a loaded machine, a burst)", 2500},
        {"written 1.8 s after, in whole seconds", 1800},
        {"file times 2.5 s before their content ended", -2500},
        {"file times an hour back", -3600 * 1000},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_name);
        mv_log.Clear();
        start();
        // The run's segments: pictures from 0, 1.0 and 2.04 s after the first one (the
        // playlist's durations say one second each), the second and third listed together.
        const int64_t v_picture_ms[] = {0, 1000, 2040};
        std::vector<std::string> v_segments;
        for (int v_i = 0; v_i < 3; ++v_i) {
            const int64_t v_end_ms = mv_start_ms + v_picture_ms[v_i] + 1000 + cr_case.v_written_ms;
            v_segments.push_back(tsSegment(v_i, v_picture_ms[v_i], v_end_ms / 1000));
        }
        playlist({{"#EXTINF:1,", v_segments[0]}});
        ASSERT_TRUE(WaitUntil([&]() { return inMovieDir(nameAt(mv_start_ms)); }, 20000)) << mv_log.All();
        playlist({{"#EXTINF:1,", v_segments[0]}, {"#EXTINF:1,", v_segments[1]}, {"#EXTINF:1,", v_segments[2]}});
        ASSERT_TRUE(WaitUntil([&]() { return movedSegments().size() == 3; }, 20000)) << mv_log.All();
        std::vector<std::string> v_expected;
        for (const int64_t v_ms : v_picture_ms) {
            v_expected.push_back(nameAt(mv_start_ms + v_ms));
        }
        EXPECT_EQ(v_expected, movedSegments()) << mv_log.All();
        for (const char* cp_line : {"Skip TS file", "will be skipped", "has been corrected", "has been reset",
                                    "could not be read"}) {
            EXPECT_EQ(0u, mv_log.Count(cp_line)) << cp_line;
        }
        restart();
    }
}

// A segment whose pictures tell no time is named where the segment before it ended: one that
// was moved, or one deleted as too long, which took its span of the recording all the same (the
// next one named where the segment before the deleted one ended would overlap it).
TEST_F(H264CycleTest, SegmentWithoutPictureTimesIsNamedWhereTheOneBeforeEnded)
{
    constexpr int64_t NO_TIME = -1; // a segment without a transport stream
    struct Entry {
        const char* cp_extinf;
        int64_t v_picture_ms; // its pictures begin this long after the run's first; or NO_TIME
    };
    struct Case {
        const char* cp_what;
        std::vector<Entry> v_entries;
        std::vector<int64_t> v_named_ms; // the moved segments' names, after the run's start
        size_t v_deleted;
    };
    const Case v_cases[] = {
        {"after a segment moved",
         {{"#EXTINF:1.25,", 0}, {"#EXTINF:1,", NO_TIME}, {"#EXTINF:1,", 2500}},
         {0, 1250, 2500},
         0},
        {"after a segment deleted as too long",
         {{"#EXTINF:1,", 0}, {"#EXTINF:6,", 1000}, {"#EXTINF:1,", NO_TIME}, {"#EXTINF:1,", 8000}},
         {0, 7000, 8000},
         1},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_what);
        mv_log.Clear();
        start();
        std::vector<std::pair<std::string, std::string>> v_playlist;
        for (size_t v_i = 0; v_i < cr_case.v_entries.size(); ++v_i) {
            const Entry& cr_entry = cr_case.v_entries[v_i];
            const int v_index = static_cast<int>(v_i);
            const int64_t v_mtime_s = mv_start_ms / 1000 + 1 + v_index;
            v_playlist.emplace_back(cr_entry.cp_extinf, cr_entry.v_picture_ms == NO_TIME
                                                            ? segment(v_index, v_mtime_s)
                                                            : tsSegment(v_index, cr_entry.v_picture_ms, v_mtime_s));
        }
        playlist(v_playlist);
        std::vector<std::string> v_expected;
        for (const int64_t v_ms : cr_case.v_named_ms) {
            v_expected.push_back(nameAt(mv_start_ms + v_ms));
        }
        ASSERT_TRUE(WaitUntil([&]() { return movedSegments().size() == v_expected.size(); }, 20000)) << mv_log.All();
        ASSERT_TRUE(passes(1));
        EXPECT_EQ(v_expected, movedSegments()) << mv_log.All();
        EXPECT_EQ(1u, mv_log.Count("The time of the first picture of a TS file could not be read")) << mv_log.All();
        EXPECT_EQ(cr_case.v_deleted, mv_log.Count(" Delete TS file. ("));
        restart();
    }
}

// A recording whose first packets were read late, all at once (a loaded machine, a network
// that held them): the pipeline first tells when its first key frame came by when it was
// read, and moments later, from the packets that came promptly after it, seconds earlier.
// The first segment is named by the earlier time, not by when the first packets were read.
// A time that keeps moving holds the first segment back no longer than a bound.
TEST_F(H264CycleTest, TheFirstSegmentIsNamedOnceTheFirstKeyFramesTimeHasSettled)
{
    struct Case {
        const char* cp_what;
        int64_t v_earlier_ms; // how much earlier the first key frame is told once it has come
        bool v_moves_on;      // the time keeps moving earlier, a little at a time
    };
    const Case v_cases[] = {
        {"the first packets read 3 s late", 3000, false},
        {"a time that keeps moving", 0, true},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_what);
        mv_log.Clear();
        H264MovieTimings v_timings;
        v_timings.cycle_interval_ms = 50;
        auto p_probe = std::make_unique<MovieProbe>(mv_fix.mp_host, v_timings);
        const std::shared_ptr<H264FirstKeyFrame> p_notes = [&]() {
            p_probe->StartH264Record(RecordSetting(false));
            return p_probe->StartNotes();
        }();
        mp_movie = std::move(p_probe);
        ASSERT_TRUE(mp_movie->IsRecording()) << mv_log.All();
        ASSERT_TRUE(p_notes);
        mv_start_ms = prefixTime(mp_movie->GetTsPrefix());
        const int64_t v_read_ms = MonotonicMilliSeconds();
        const int64_t v_read_at_ms = SystemTime().ToEpochMilliSeconds(); // when the first packets were read
        p_notes->Note(v_read_at_ms * 1000);
        p_notes->MarkPassed();
        const std::string v_first = tsSegment(0, 0, v_read_at_ms / 1000 + 1);
        playlist({{"#EXTINF:1,", v_first}});
        int64_t v_told_ms = v_read_at_ms;
        if (cr_case.v_moves_on) {
            // 100 ms earlier every 200 ms, for as long as the segment waits.
            while (movedSegments().empty() && MonotonicMilliSeconds() - v_read_ms < 30000) {
                v_told_ms -= 100;
                p_notes->Note(v_told_ms * 1000);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            ASSERT_EQ(1u, movedSegments().size()) << mv_log.All();
            EXPECT_LE(MonotonicMilliSeconds() - v_read_ms, Limits::H264_FIRST_PICTURE_HOLD_MS + 5000)
                << "held back beyond the bound";
        } else {
            ASSERT_TRUE(passes(1)) << mv_log.All(); // the cycle has seen the first time told
            v_told_ms = v_read_at_ms - cr_case.v_earlier_ms;
            p_notes->Note(v_told_ms * 1000);
            ASSERT_TRUE(WaitUntil([&]() { return movedSegments().size() == 1; }, 20000)) << mv_log.All();
            EXPECT_EQ(std::vector<std::string>{nameAt(v_told_ms)}, movedSegments()) << mv_log.All();
        }
        restart();
    }
}

// The segments held by the wait for the first key frame's time are moved one a pass, so that
// the file sender takes each live; but the wait never keeps so many listed that the playlist's
// window (the freeze time's segments and five more) could drop the oldest before a late pass:
// with that many listed it ends at once, and a pass that would leave too many moves them all.
TEST_F(H264CycleTest, HeldSegmentsAreMovedOneAPassUnlessThePlaylistsWindowRunsShort)
{
    struct Case {
        const char* cp_what;
        int v_listed;       // segments listed when the first key frame's time is known
        size_t v_alone;     // the passes that move one segment alone, first
    };
    const Case v_cases[] = {
        {"three held: one a pass", 3, 3},
        {"nine held: the wait ends at once, then one a pass", 9, 9},
        {"ten held: the wait ends at once and the pass moves them all", 10, 0},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_what);
        mv_log.Clear();
        H264MovieTimings v_timings;
        v_timings.cycle_interval_ms = 50;
        auto p_probe = std::make_unique<MovieProbe>(mv_fix.mp_host, v_timings);
        p_probe->StartH264Record(RecordSetting(false));
        const std::shared_ptr<H264FirstKeyFrame> p_notes = p_probe->StartNotes();
        mp_movie = std::move(p_probe);
        ASSERT_TRUE(mp_movie->IsRecording()) << mv_log.All();
        ASSERT_TRUE(p_notes);
        mv_start_ms = prefixTime(mp_movie->GetTsPrefix());
        const int64_t v_key_ms = SystemTime().ToEpochMilliSeconds();
        std::vector<std::pair<std::string, std::string>> v_entries;
        std::vector<std::string> v_expected;
        for (int v_i = 0; v_i < cr_case.v_listed; ++v_i) {
            v_entries.emplace_back("#EXTINF:1,", tsSegment(v_i, v_i * 1000, v_key_ms / 1000 + 1 + v_i));
            v_expected.push_back(nameAt(v_key_ms + v_i * 1000));
        }
        playlist(v_entries);
        p_notes->Note(v_key_ms * 1000);
        p_notes->MarkPassed();
        ASSERT_TRUE(WaitUntil([&]() { return movedSegments().size() == v_expected.size(); }, 30000)) << mv_log.All();
        EXPECT_EQ(v_expected, movedSegments());
        // The passes that moved something, and how many each moved.
        std::vector<size_t> v_moves;
        bool v_in_pass = false;
        for (const testsupport::CapturedLine& cr_line : mv_log.Lines()) {
            if (cr_line.mv_line.find(" Move TS File (") != std::string::npos) {
                if (!v_in_pass) {
                    v_moves.push_back(0);
                }
                v_in_pass = true;
                ++v_moves.back();
            } else if (cr_line.mv_line.find("Cycle End") != std::string::npos) {
                v_in_pass = false;
            }
        }
        const std::vector<size_t> v_one_each(cr_case.v_alone, 1);
        EXPECT_EQ(cr_case.v_alone == 0 ? std::vector<size_t>{v_expected.size()} : v_one_each, v_moves);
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
