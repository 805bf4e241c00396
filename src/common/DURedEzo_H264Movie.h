// DURedEzo_H264Movie.h
// H264Movie: the recorder of the camera's H.264 stream. A GStreamer pipeline writes
// one-second HLS segments into the work directory "<RAM data path>/result"; the recorder's
// own worker thread, the playlist cycle, moves each finished segment into the live movie
// directory (the "Movie" entry of the data-directory registry) under a name made from the
// capture time of its first picture (DURedEzo_H264SegmentNamer.h), writes its 32-byte side
// file beside it, raises a restart request when no segment comes for the freeze time-out,
// and wakes the file sender.
//
// Threads: StartH264Record, StopH264Record, IsRecording and RestartMe run on the
// recording manager's thread; StopH264Record also on the event thread. The event thread
// stops the recording manager first, but that stop is bounded: a manager's cycle left to
// end by itself may still be inside a start or a stop, so mv_run_mutex takes the two one
// after the other. The cycle runs on the worker thread. The values of one pipeline run
// (prefix, capture clock, side-file record) are set before the cycle thread
// starts and are the cycle's alone while it runs; once a stop has ended the pipeline and
// the cycle, its last pass moves the segments the cycle had not moved yet with them.
//
// Locks: mv_run_mutex is held for a whole start or stop (lock order: DURedEzo_Mutex.h);
// mv_status_mutex guards the long-segment count, the restart request and what the first
// segment's deadline is measured from. The cycle holds the movie directory's mutex
// (DirPathMng) while it moves one segment, backs up the previous pair through the file
// sender and records the new pair. The registry mutex is taken only at the cycle's start,
// alone. A stop holds mv_run_mutex and, for its last pass, the movie directory's mutex
// (waited for with a bound). No other two are held together (the file sender's own locks
// are taken inside its calls, under the directory mutex, as it expects; lock order:
// DURedEzo_Mutex.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DURedEzo_DirPathMng.h"
#include "DURedEzo_H264MovieHost.h"
#include "DURedEzo_H264Pipeline.h"
#include "DURedEzo_H264SegmentNamer.h"
#include "DURedEzo_H264Setting.h"
#include "DURedEzo_Limits.h"
#include "DURedEzo_Mutex.h"
#include "DURedEzo_RecordingIf.h"
#include "DURedEzo_Thread.h"
#include "DURedEzo_Time.h"

namespace DURedEzo_RazirOvEVud {

// Intervals of the recorder; the defaults are the product's, tests shorten them.
struct H264MovieTimings {
    int64_t cycle_interval_ms = 500; // wait between two playlist passes
    int64_t pipeline_stop_wait_ms = Limits::H264_PIPELINE_STOP_WAIT_MS;
    int64_t cycle_stop_wait_ms = Limits::H264_CYCLE_STOP_WAIT_MS; // then the cycle is left to end
    int64_t first_segment_grace_ms = Limits::H264_FIRST_SEGMENT_GRACE_MS; // beyond the freeze time
    int64_t first_video_grace_ms = Limits::H264_FIRST_VIDEO_GRACE_MS;     // beyond the freeze time
};

// Held by std::shared_ptr: a playlist cycle that a stop leaves to end by itself co-owns the
// recorder until it has ended (the recorder reaches its host and directories through
// pointers it co-owns as well).
class H264Movie : public ResidentThreadBase<int>, public IH264Movie, public std::enable_shared_from_this<H264Movie>
{
public:
    using Timings = H264MovieTimings;

    /// p_host is shared with the caller; nothing is started.
    explicit H264Movie(std::shared_ptr<IH264MovieHost> p_host, const Timings& cr_timings = Timings());
    /// Stops a running cycle thread and pipeline (the recorder is normally stopped first).
    ~H264Movie() override;

    // ---- IH264Movie ----
    void StartH264Record(const H264RecordSetting& cr_setting) override;
    void StopH264Record() override;
    bool IsRecording() override { return mv_is_recording.load(); }
    bool RestartMe() override;
    bool IsTsCreated() override { return mv_ts_created.load(); }
    bool IsFirstSegmentOnItsWay() override;

    /// The long-segment count of the current playlist pass (for tests and logs).
    int32_t GetInvalidTsLengthCount();
    /// The segment name prefix of the current run (set by a start, before the cycle
    /// thread runs; read it on the starting thread).
    const std::string& GetTsPrefix() const { return mv_ts_prefix; }

protected:
    // The outcome of one playlist line.
    enum class LineOutcome {
        None,     // nothing for the clock (tag, other line, gone, deleted as too long or skipped)
        Consumed, // a segment was taken off the work directory but not delivered
        Moved,    // a segment and its side file are in the live movie directory
    };

    /// "%04u%02u%02u_%02u%02u%02u_%03u" of the time (its local date, time and
    /// milliseconds) followed by the suffix: the segment prefix ("_") and the data file
    /// name of a moved segment (".ts"), from which the file sender reads the capture time.
    static std::string getMovieTimeText(const SystemTime& cr_time, const char* cp_suffix);

    // ---- recording start and stop (DURedEzo_H264MovieRecord.cpp) ----
    /// The work directory and the playlist path under the RAM data path (created).
    void prepareWorkDir();
    bool getUserIdPassword(FixedString& r_user, FixedString& r_password);
    std::string getCamaraUrl();
    /// The open values of the pipeline; sets the run's prefix, capture clock and side-file
    /// record. Throws H264MovieException or OnvifUtil::OnvifCheckFailed.
    H264PipelineConfig getGStreamerCommand(bool v_audio);
    /// The segments the pipeline lists in its playlist and keeps in the work directory for a
    /// freeze time of v_timeout_sec (a burst after a stall shorter than it, and more).
    static unsigned segmentsKept(uint64_t v_timeout_sec);
    void startGStreamer(const H264PipelineConfig& cr_config, bool v_audio);
    void stopGStreamer();
    void deleteRestFiles();
    void cycleThreadStart();
    /// Stops the playlist cycle, waiting at most the cycle stop time; false when the cycle
    /// was left to end by itself.
    bool stopCycleThread();

    // ---- the playlist cycle (DURedEzo_H264MovieCycle.cpp, DURedEzo_H264MovieSegment.cpp) ----
    void threadProc() override;
    LineOutcome procPlaylistContents(uint64_t& r_duration_us, const std::string& cr_line);
    FilePath getMovieFilePath();

private:
    struct CycleState; // the cycle thread's own values

    void runCycleLoop();
    bool waitInterval();
    /// One pass over the playlist; v_last: the stop's own pass, which no stop request ends.
    bool runPass(CycleState& r_state, bool v_last = false);
    size_t countSegmentLines(const std::vector<StringAdaptor>& cr_lines, size_t v_from) const;
    void moveFinishedSegments(int64_t v_deadline_ms);
    bool readPlaylist(std::string& r_text);
    void watchFreeze(const CycleState& cr_state);
    void watchFirstSegment();
    // Where the first segment of the run stands (one judgement for the cycle's own watch
    // and the recording manager's).
    enum class FirstSegment {
        Idle,     // no run
        Moved,    // a segment has been moved
        OnItsWay, // none yet, but one may still come
        NoVideo,  // no video came within the freeze time and its grace after the start
        Overdue,  // the video came, but no segment within the freeze time and its grace
    };
    /// r_video_ms: when the camera's first video packet came (monotonic ms), when it did.
    FirstSegment firstSegmentAt(int64_t v_now_ms, int64_t& r_video_ms);
    /// The run has started: its first segment is watched from now on.
    void armFirstSegmentWatch();
    void updateClock(CycleState& r_state, uint64_t v_duration_us);
    /// Names the segment at cr_source, listed as cr_line for v_duration_us.
    void nameSegment(const FilePath& cr_source, const std::string& cr_line, uint64_t v_duration_us);
    void notifyFileSender();
    void handleEntryLine(uint64_t& r_duration_us, const std::string& cr_line, size_t v_tag_pos);
    LineOutcome moveSegment(const FilePath& cr_source, const FilePath& cr_destination, uint64_t v_duration_us);
    void backupRemainedPair(DirPathMng& r_mng);
    bool writeSideFile(const FilePath& cr_side_file, uint64_t v_duration_us);
    void setRestartRequestAtEnd();
    void failStart(const char* cp_text);
    void resetStatus();
    void checkCycleNotRunning();

protected:
    // The members of the recorder; private helpers above, tests reach them through a
    // derived class.
    const std::shared_ptr<IH264MovieHost> mp_host; // shared with the creator
    const Timings mv_timings;

    std::unique_ptr<H264Pipeline> mp_gst_pipeline; // the running pipeline; null when none
    std::string mv_ts_prefix;                      // segment name prefix of the current run
    std::shared_ptr<DirPath> mp_work_dir;          // "<RAM data path>/result"
    std::shared_ptr<FilePath> mp_playlist_path;    // "<work dir>/playlist.m3u8"
    std::shared_ptr<SystemTime> mp_next_movie_start; // capture clock: the name of the next segment
    std::shared_ptr<H264FirstKeyFrame> mp_first_key_frame; // told by the pipeline when the recording begins
    H264SegmentNamer mv_namer;                     // the names of the run's segments (the cycle's)
    MovieEncValues mv_video_enc_config;            // configuration of the current recording
    std::shared_ptr<MovieSettingToSend> mp_movie_setting_to_send; // copied into every side file

    // Read before the cycle thread starts (the thread never reads the environment or the
    // registry itself).
    uint64_t mv_timeout_sec = 5;                   // freeze time-out T, also the longest segment
    std::string mv_soft_version;                   // for the "Cycle Begin" line
    std::shared_ptr<DirPathMng> mp_movie_dir;      // the "Movie" directory manager

    std::atomic<bool> mv_is_recording{false};
    Mutex mv_run_mutex{LockRank::RecorderRun, "the recorder's run mutex"}; // held by StartH264Record and StopH264Record
    Mutex mv_status_mutex{LockRank::Leaf, "the recorder's status mutex"}; // guards the three below
    int32_t mv_invalid_ts_length_count = 0; // guarded by mv_status_mutex
    bool mv_restart_request = false;        // guarded by mv_status_mutex
    // What the first segment's deadline is measured from; guarded by mv_status_mutex (the
    // recording manager asks on its own thread). Empty when no run is watched.
    struct FirstSegmentWatch {
        int64_t mv_start_ms = 0;  // the pipeline was set to play (monotonic ms)
        uint64_t mv_timeout_sec = 5;
        std::shared_ptr<const H264FirstKeyFrame> mp_notes; // null: no run
    } mv_first_segment;
    std::atomic<bool> mv_ts_created{false};
};

} // namespace DURedEzo_RazirOvEVud
