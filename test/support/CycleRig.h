// CycleRig.h
// The playlist cycle against a stand-in of hlssink: a started recorder whose pipeline
// reaches no camera, with helpers that write the playlist and the segments (with chosen file
// times, and as the multiplexer writes them) into its work directory and look at what the
// cycle moved, wrote and logged.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>

#include "DURedEzo_Time.h"
#include "support/LogCapture.h"
#include "support/RecorderTestSupport.h"

namespace rectest {

// A segment's side file: capture time, duration and the recording's setting.
constexpr uintmax_t SIDE_FILE_BYTES = 32;

// The data file name of a time ("%04u%02u%02u_%02u%02u%02u_%03u" and the suffix).
std::string nameAt(int64_t v_epoch_ms, const char* cp_suffix = ".ts");

// The start time (ms since the epoch) that a run's prefix "YYYYMMDD_hhmmss_mmm_" names.
int64_t prefixTime(const std::string& cr_prefix);

class CycleRig
{
public:
    CycleRig() = default;
    ~CycleRig()
    {
        if (mp_movie) {
            mp_movie->StopH264Record();
        }
    }
    CycleRig(const CycleRig&) = delete;
    CycleRig& operator=(const CycleRig&) = delete;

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

    // A finished segment of the run as the multiplexer writes it, index v_index, whose
    // pictures begin v_picture_ms after the run's first (presented from one hour on), with the
    // file time v_mtime_s.
    std::string tsSegment(int v_index, int64_t v_picture_ms, int64_t v_mtime_s)
    {
        const std::string v_name = segment(v_index, v_mtime_s);
        const std::string v_path = mv_fix.WorkDir() + "/" + v_name;
        const uint64_t v_pts = 3600 * 90000 + static_cast<uint64_t>(v_picture_ms) * 90;
        const std::vector<uint8_t> v_stream = MakeTransportStream(
            {{true, v_pts, 400}, {false, v_pts, 20}, {true, v_pts + 3600, 100}, {true, v_pts + 7200, 100}});
        std::ofstream(v_path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(v_stream.data()), static_cast<std::streamsize>(v_stream.size()));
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

    // The segments the cycle moved: those still live and those the sender backed up. The
    // backups are read first: a segment backed up while the two are read is then seen at most
    // once (a listing of the live ones before its backup and a read of the backups after it
    // would count it twice, and a wait for a number of segments would end early).
    std::vector<std::string> movedSegments()
    {
        std::vector<std::string> v_names;
        for (const std::string& cr_path : mv_fix.mp_uploader->Backups()) {
            if (cr_path.size() > 3 && cr_path.compare(cr_path.size() - 3, 3, ".ts") == 0) {
                v_names.push_back(std::filesystem::path(cr_path).filename().string());
            }
        }
        for (const std::string& cr_name : FilesWithSuffix(mv_fix.MovieDir(), ".ts")) {
            if (std::find(v_names.begin(), v_names.end(), cr_name) == v_names.end()) {
                v_names.push_back(cr_name);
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

} // namespace rectest
