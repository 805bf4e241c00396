// DURedEzo_H264MovieCycle.cpp
// The playlist cycle: about twice a second it reads the playlist, hands each line to
// procPlaylistContents, names each segment by its first picture's capture, watches for a
// frozen stream and wakes the file sender.
#include "DURedEzo_H264Movie.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "DURedEzo_FaultReport.h"
#include "DURedEzo_H264SegmentPictures.h"
#include "DURedEzo_H264StreamStart.h"
#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

// The cycle thread's own values (not members: a new thread starts from scratch).
struct H264Movie::CycleState {
    bool mv_has_last_ts = false;      // a segment was taken since the thread started
    SystemTime mv_last_ts_time;       // when (wall clock, shown)
    int64_t mv_last_ts_monotonic = 0; // when (monotonic ms, measured)
};

namespace {

// "%02u/%02u/%02u %02u:%02u:%02u.%03u%03u" fields of a time.
#define DUREDEZO_TIME_FIELDS(t)                                                                                      \
    static_cast<unsigned>((t).GetYear()), static_cast<unsigned>((t).GetMonth()), static_cast<unsigned>((t).GetDay()), \
        static_cast<unsigned>((t).GetHour()), static_cast<unsigned>((t).GetMinute()),                                \
        static_cast<unsigned>((t).GetSecond()), static_cast<unsigned>((t).GetMilliSecond()),                         \
        static_cast<unsigned>((t).GetMicroSecond())

int64_t epochMicroSeconds(const SystemTime& cr_time)
{
    return cr_time.ToEpochMilliSeconds() * 1000 + cr_time.GetMicroSecond();
}

SystemTime fromEpochMicroSeconds(int64_t v_epoch_us)
{
    struct timeval v_time {};
    v_time.tv_sec = static_cast<time_t>(v_epoch_us / 1000000);
    v_time.tv_usec = static_cast<suseconds_t>(v_epoch_us % 1000000);
    if (v_time.tv_usec < 0) {
        v_time.tv_sec -= 1;
        v_time.tv_usec += 1000000;
    }
    return SystemTime(v_time);
}

// The lines that tell the first key frame's time the names count from: where they start, and
// each closer account that moves them earlier.
void logKeyFrameTime(const H264SegmentNamer::Naming& cr_naming)
{
    if (cr_naming.mv_started_at_key) {
        const SystemTime v_first = fromEpochMicroSeconds(cr_naming.mv_key_wall_us);
        DUREDEZO_LOG(LOG_LV_TRACE,
                     "Next Movie Start Time (First Key Frame) = %02u/%02u/%02u %02u:%02u:%02u.%03u%03u",
                     DUREDEZO_TIME_FIELDS(v_first));
    }
    if (cr_naming.mv_earlier_us > 0) {
        const SystemTime v_first = fromEpochMicroSeconds(cr_naming.mv_key_wall_us);
        DUREDEZO_LOG(LOG_LV_TRACE,
                     "Next Movie Start Time (First Key Frame) = %02u/%02u/%02u %02u:%02u:%02u.%03u%03u (%lld ms "
                     "earlier)",
                     DUREDEZO_TIME_FIELDS(v_first), static_cast<long long>(cr_naming.mv_earlier_us / 1000));
    }
}

} // namespace

void H264Movie::threadProc()
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] H264Movie::threadProc()");
    try {
        runCycleLoop();
    } catch (const std::exception& cr_e) {
        DUREDEZO_REPORT_EXCEPTION("H264Movie::threadProc", cr_e);
    } catch (...) {
        DUREDEZO_REPORT_UNKNOWN_EXCEPTION("H264Movie::threadProc");
    }
    if (!IsStopRequested()) {
        setRestartRequestAtEnd();
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] H264Movie::threadProc()");
}

void H264Movie::runCycleLoop()
{
    DUREDEZO_LOG(LOG_LV_TRACE, "GStreamer Timeout): %llu sec", static_cast<unsigned long long>(mv_timeout_sec));
    mv_namer = H264SegmentNamer(Limits::H264_WALL_CLOCK_STEP_MS * 1000, segmentsKept(mv_timeout_sec),
                                epochMicroSeconds(*mp_next_movie_start));
    mv_ts_created.store(false);
    CycleState v_state;
    while (!IsStopRequested()) {
        watchFreeze(v_state);
        if (!waitInterval()) {
            break;
        }
        bool v_go_on = true;
        try {
            v_go_on = runPass(v_state);
        } catch (const std::exception& cr_e) { // one pass fails; the cycle goes on
            DUREDEZO_REPORT_EXCEPTION("H264Movie::threadProc", cr_e);
        }
        if (!v_go_on) {
            break;
        }
    }
}

bool H264Movie::waitInterval()
{
    const int64_t v_deadline = MonotonicMilliSeconds() + mv_timings.cycle_interval_ms;
    for (;;) {
        const int64_t v_left = v_deadline - MonotonicMilliSeconds();
        if (v_left <= 0) {
            break;
        }
        // The stop request sets the queue semaphore: the wait ends at once.
        if (mv_queue_semaphore.WaitSignalFor(v_left) && IsStopRequested()) {
            DUREDEZO_LOG(LOG_LV_DEBUG, "Cancel and exit during interval sleep. (1)");
            break;
        }
    }
    if (IsStopRequested()) {
        DUREDEZO_LOG(LOG_LV_DEBUG, "Cancel and exit during interval sleep. (2)");
        return false;
    }
    return true;
}

void H264Movie::watchFreeze(const CycleState& cr_state)
{
    if (!cr_state.mv_has_last_ts) {
        DUREDEZO_LOG(LOG_LV_TRACE, " Time of last TS = NULL");
        watchFirstSegment();
        return;
    }
    DUREDEZO_LOG(LOG_LV_TRACE, " Time of last TS = %02u/%02u/%02u %02u:%02u:%02u.%03u%03u",
                 DUREDEZO_TIME_FIELDS(cr_state.mv_last_ts_time));
    int64_t v_elapsed_ms = MonotonicMilliSeconds() - cr_state.mv_last_ts_monotonic;
    if (v_elapsed_ms < 0) {
        v_elapsed_ms = 0;
    }
    const uint64_t v_elapsed = static_cast<uint64_t>(v_elapsed_ms) / 1000;
    DUREDEZO_LOG(LOG_LV_TRACE, " Diff: %llu", static_cast<unsigned long long>(v_elapsed));
    // A segment may last the freeze time (a camera whose key frames come that far apart),
    // and the cycle sees it up to a pass later: the stream is frozen only after the grace.
    if (v_elapsed_ms < static_cast<int64_t>(mv_timeout_sec) * 1000 + Limits::H264_FREEZE_GRACE_MS) {
        return;
    }
    MutexLocker v_lock(mv_status_mutex);
    if (!mv_restart_request) {
        DUREDEZO_LOG(LOG_LV_ERROR, "A new movie file did not be created for %llu seconds. GStreamer will be restarted...",
                     static_cast<unsigned long long>(v_elapsed));
        mv_restart_request = true;
    }
}

// No segment yet: the camera's video comes, but nothing has been recorded (a camera whose
// key frames never arrive whole, a broken payload). Said once, with a restart request, once
// the first segment is overdue (firstSegmentAt). Before any video has come the cycle asks
// for nothing: a camera that sends nothing is the recording manager's to restart.
void H264Movie::watchFirstSegment()
{
    const int64_t v_now_ms = MonotonicMilliSeconds();
    int64_t v_video_ms = v_now_ms;
    if (firstSegmentAt(v_now_ms, v_video_ms) != FirstSegment::Overdue) {
        return;
    }
    MutexLocker v_lock(mv_status_mutex);
    if (!mv_restart_request) {
        DUREDEZO_LOG(LOG_LV_WARNG,
                     "The camera's video has come for %lld seconds, but no movie file has been created. GStreamer "
                     "will be restarted...",
                     static_cast<long long>((v_now_ms - v_video_ms) / 1000));
        mv_restart_request = true;
    }
}

// When a camera whose key frames come at most the freeze time apart makes its first segment:
// its first video packet within the freeze time of the start (a camera may send nothing
// before its next key frame), its first key frame within the freeze time of its first
// packet, and the segment's end at the next key frame, within the freeze time after that.
// Each step may come late by a grace: the first packet by the answers to the set-up and play
// (Limits::H264_FIRST_VIDEO_GRACE_MS), the key frame and the segment by what may hold the
// segment back on its way (Limits::H264_FIRST_SEGMENT_GRACE_MS). The deadline counts from
// the last step that came.
H264Movie::FirstSegment H264Movie::firstSegmentAt(int64_t v_now_ms, int64_t& r_video_ms)
{
    FirstSegmentWatch v_watch;
    {
        MutexLocker v_lock(mv_status_mutex);
        v_watch = mv_first_segment;
    }
    if (!v_watch.mp_notes) {
        return FirstSegment::Idle;
    }
    if (mv_ts_created.load()) {
        return FirstSegment::Moved;
    }
    const int64_t v_freeze_ms = static_cast<int64_t>(v_watch.mv_timeout_sec) * 1000;
    if (!v_watch.mp_notes->mv_video_came.Get(r_video_ms)) {
        return v_now_ms - v_watch.mv_start_ms <= v_freeze_ms + mv_timings.first_video_grace_ms ? FirstSegment::OnItsWay
                                                                                                : FirstSegment::NoVideo;
    }
    int64_t v_key_ms = 0;
    const int64_t v_since_ms = v_watch.mp_notes->mv_key_came.Get(v_key_ms) ? v_key_ms : r_video_ms;
    return v_now_ms - v_since_ms <= v_freeze_ms + mv_timings.first_segment_grace_ms ? FirstSegment::OnItsWay
                                                                                     : FirstSegment::Overdue;
}

bool H264Movie::IsFirstSegmentOnItsWay()
{
    int64_t v_video_ms = 0;
    return firstSegmentAt(MonotonicMilliSeconds(), v_video_ms) == FirstSegment::OnItsWay;
}

void H264Movie::armFirstSegmentWatch()
{
    MutexLocker v_lock(mv_status_mutex);
    mv_first_segment.mv_start_ms = MonotonicMilliSeconds();
    mv_first_segment.mv_timeout_sec = mv_timeout_sec;
    mv_first_segment.mp_notes = mp_first_key_frame;
}

bool H264Movie::readPlaylist(std::string& r_text)
{
    const FixedString v_path = mp_playlist_path->ToString(true);
    struct stat v_stat {};
    if (::stat(v_path.GetString(), &v_stat) == 0 &&
        static_cast<uint64_t>(v_stat.st_size) > Limits::H264_PLAYLIST_MAX_BYTES) {
        DUREDEZO_LOG(LOG_LV_ERROR, "The playlist is larger than %llu bytes; it is not read. (%s)",
                     static_cast<unsigned long long>(Limits::H264_PLAYLIST_MAX_BYTES), v_path.GetString());
        return false;
    }
    std::vector<uint8_t> v_data;
    try {
        mp_playlist_path->ReadWholeData(v_data);
    } catch (const std::exception& cr_e) {
        const char* cp_text = cr_e.what();
        if (cp_text != nullptr && cp_text[0] != '\0') {
            DUREDEZO_LOG(LOG_LV_WARNG, "Playlist Not Exist(cr_err=%s) ", cp_text);
        } else {
            DUREDEZO_LOG(LOG_LV_WARNG, "Playlist Not Exist");
        }
        return false;
    }
    r_text.assign(v_data.begin(), v_data.end());
    return true;
}

bool H264Movie::runPass(CycleState& r_state, bool v_last)
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "Cycle Begin (SoftVer: '%s')", mv_soft_version.c_str());
    std::string v_text;
    if (!readPlaylist(v_text)) {
        return true;
    }
    const FixedString v_playlist(v_text.c_str(), static_cast<uint32_t>(v_text.size()));
    std::vector<StringAdaptor> v_lines;
    SplitLines(v_lines, v_playlist);
    const H264SegmentNamer::Clocks v_now = H264SegmentNamer::Clocks::Now();
    const H264SegmentNamer::FirstKey v_key =
        mp_first_key_frame ? mp_first_key_frame->Account(v_now) : H264SegmentNamer::FirstKey();
    if (!mv_namer.BeginPass(v_key, v_now, countSegmentLines(v_lines, 0), v_last)) {
        DUREDEZO_LOG(LOG_LV_TRACE, "The time of the recording's first picture is still being told; the segments wait.");
        DUREDEZO_LOG(LOG_LV_DEBUG, "Cycle End");
        return true;
    }
    uint64_t v_duration_us = 0;
    {
        MutexLocker v_lock(mv_status_mutex);
        mv_invalid_ts_length_count = 0;
    }
    // The pass that gives the first name after the wait above moves the segments of that wait
    // one a pass (the namer tells when it stops), instead of sending all but the last to
    // storage as pairs that were left.
    bool v_moved = false;
    for (size_t v_at = 0; v_at < v_lines.size(); ++v_at) {
        const StringAdaptor& cr_line = v_lines[v_at];
        if (!v_last && IsStopRequested()) {
            DUREDEZO_LOG(LOG_LV_DEBUG, "Cancel and exit during processing the Play List. (1)");
            break;
        }
        if (cr_line.GetLength() == 0) {
            continue;
        }
        const std::string v_line(cr_line.GetString(), cr_line.GetLength());
        const LineOutcome v_outcome = procPlaylistContents(v_duration_us, v_line);
        if (v_outcome != LineOutcome::None) {
            updateClock(r_state, v_duration_us);
        }
        if (v_outcome == LineOutcome::Moved) {
            v_moved = true;
            if (mv_namer.Moved(countSegmentLines(v_lines, v_at + 1))) {
                break;
            }
        }
    }
    mv_namer.EndPass();
    if (!v_last && IsStopRequested()) {
        DUREDEZO_LOG(LOG_LV_DEBUG, "Cancel and exit during processing the Play List. (2)");
        return false;
    }
    if (v_moved) {
        notifyFileSender();
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "Cycle End");
    return true;
}

// The segment lines of the run from v_from on.
size_t H264Movie::countSegmentLines(const std::vector<StringAdaptor>& cr_lines, size_t v_from) const
{
    size_t v_count = 0;
    for (size_t v_at = v_from; v_at < cr_lines.size(); ++v_at) {
        const std::string v_line(cr_lines[v_at].GetString(), cr_lines[v_at].GetLength());
        if (!mv_ts_prefix.empty() && v_line.find(mv_ts_prefix) != std::string::npos &&
            v_line.find(".ts") != std::string::npos) {
            ++v_count;
        }
    }
    return v_count;
}

// The stop has ended the pipeline (its playlist lists every segment it finished) and the
// cycle: one last pass moves what the cycle had not moved yet, so that no stop or restart
// deletes a finished segment. The movie directory (its other holder is the file sender) is
// waited for until v_deadline_ms; the pass's own locks of it are then taken again by the
// same thread.
void H264Movie::moveFinishedSegments(int64_t v_deadline_ms)
{
    if (!mp_playlist_path || !mp_movie_dir || !mp_playlist_path->Exists()) {
        return;
    }
    for (;;) {
        MutexLocker v_directory(mp_movie_dir->GetMutex(), MutexLocker::TryLock{});
        if (v_directory.IsLocked()) {
            CycleState v_state;
            try {
                (void)runPass(v_state, true);
            } catch (const std::exception& cr_e) { // the stop goes on: what is left is deleted
                DUREDEZO_REPORT_EXCEPTION("H264Movie::moveFinishedSegments", cr_e);
            } catch (...) {
                DUREDEZO_REPORT_UNKNOWN_EXCEPTION("H264Movie::moveFinishedSegments");
            }
            return;
        }
        if (MonotonicMilliSeconds() >= v_deadline_ms) {
            DUREDEZO_LOG(LOG_LV_WARNG,
                         "The movie directory stayed busy through the stop: the segments finished before it are "
                         "deleted with the work directory.");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(Limits::H264_STOP_DIRECTORY_POLL_MS));
    }
}

void H264Movie::notifyFileSender()
{
    std::shared_ptr<IFileServerCommDriver> p_uploader = mp_host->GetDataUploader();
    if (!p_uploader) {
        DUREDEZO_LOG(LOG_LV_ERROR, "Data Uploader does not exist.");
        return;
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enqueue] FileServerCommDriver(NotifyFileSend) in H264Movie::threadProc()");
    p_uploader->NotifyFileSend();
}

// A segment was taken off the work directory: the freeze watch counts from now, and the
// clock's lines show it going on to where the segment ends (the namer ends the segment as
// it names the next one).
void H264Movie::updateClock(CycleState& r_state, uint64_t v_duration_us)
{
    r_state.mv_has_last_ts = true;
    r_state.mv_last_ts_time = SystemTime();
    r_state.mv_last_ts_monotonic = MonotonicMilliSeconds();
    mv_ts_created.store(true);
    SystemTime& r_clock = *mp_next_movie_start;
    DUREDEZO_LOG(LOG_LV_TRACE, "Next Movie Start Time (Before Update) = %02u/%02u/%02u %02u:%02u:%02u.%03u%03u",
                 DUREDEZO_TIME_FIELDS(r_clock));
    DUREDEZO_LOG(LOG_LV_TRACE, "Length of the Movie which has been sent = %llu [usec]",
                 static_cast<unsigned long long>(v_duration_us));
    r_clock.Plus(0, 0, 0, static_cast<uint32_t>(v_duration_us / 1000000), 0,
                 static_cast<uint32_t>(v_duration_us % 1000000));
    DUREDEZO_LOG(LOG_LV_TRACE, "Next Movie Start Time (Updated) = %02u/%02u/%02u %02u:%02u:%02u.%03u%03u",
                 DUREDEZO_TIME_FIELDS(r_clock));
}

// The clock is set to the capture time of the first picture of the segment at cr_source,
// which names it. A step of the box's wall clock since the last segment is followed and said
// once; a segment whose pictures tell no time is named where the one before ended.
void H264Movie::nameSegment(const FilePath& cr_source, const std::string& cr_line, uint64_t v_duration_us)
{
    const FixedString v_source = cr_source.ToString(true);
    H264SegmentNamer::Segment v_segment;
    v_segment.mv_file = cr_line;
    v_segment.mv_duration_us = v_duration_us;
    v_segment.mv_pts_known =
        ReadFirstPictureTime(v_source.GetString(), v_segment.mv_pts, Limits::H264_SEGMENT_READ_MAX_BYTES);
    const H264SegmentNamer::Naming v_naming = mv_namer.Name(v_segment);
    logKeyFrameTime(v_naming);
    if (!v_segment.mv_pts_known) {
        DUREDEZO_LOG(LOG_LV_WARNG,
                     "The time of the first picture of a TS file could not be read; it is named where the one before "
                     "ended. (%s)",
                     v_source.GetString());
    }
    const H264SegmentNames::Named& cr_named = v_naming.mv_named;
    SystemTime& r_clock = *mp_next_movie_start;
    if (cr_named.mv_step_us != 0) {
        DUREDEZO_LOG(LOG_LV_WARNG, "The Next Movie Start Time has been corrected. because difference is %lld ms",
                     static_cast<long long>(std::llround(static_cast<double>(-cr_named.mv_step_us) / 1000.0)));
        r_clock = fromEpochMicroSeconds(cr_named.mv_wall_us);
        DUREDEZO_LOG(LOG_LV_WARNG, "Next Movie Start Time (Updated) = %02u/%02u/%02u %02u:%02u:%02u.%03u%03u",
                     DUREDEZO_TIME_FIELDS(r_clock));
        return;
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "Diff of next start time = %lld ms",
                 static_cast<long long>((cr_named.mv_expected_wall_us - cr_named.mv_wall_us) / 1000));
    r_clock = fromEpochMicroSeconds(cr_named.mv_wall_us);
}

void H264Movie::setRestartRequestAtEnd()
{
    // The cycle ended without a stop: without it no frozen stream would be noticed, so the
    // recording manager restarts the recording.
    MutexLocker v_lock(mv_status_mutex);
    DUREDEZO_LOG(LOG_LV_ERROR, "The playlist cycle has ended without a stop. GStreamer will be restarted...");
    mv_restart_request = true;
}

} // namespace DURedEzo_RazirOvEVud
