// DURedEzo_RecordingMngCapture.cpp
// The capture step of the recording manager's cycle: the event shots of the pending camera
// events, then movie mode (the H.264 recorder by the capture schedule, with the restart of
// a stream that produces no segment) or JPEG mode (timed snapshots, DURedEzo_RecordingMngSnapshot.cpp).
#include <chrono>
#include <exception>
#include <thread>

#include "DURedEzo_DataFileName.h"
#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_FaultReport.h"
#include "DURedEzo_FileQuickWrite.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_RecordingMng.h"
#include "DURedEzo_RecordingMngGuards.h"

namespace DURedEzo_RazirOvEVud {

namespace {

const char* const DOWNLOAD_FAILED_TEXT = "Failed to download JPEG file, Invalid path, Storage full or any reason)";

// Moves one remained live file to storage; a file that has gone counts as handled, and a
// failure is reported and leaves the file live (the file sender finds it there).
void backupIfPresent(IFileServerCommDriver& r_uploader, const FixedString& cr_text)
{
    if (cr_text.IsEmpty()) {
        return;
    }
    const FilePath v_file(cr_text);
    if (!v_file.Exists()) {
        DUREDEZO_LOG(LOG_LV_WARNG, "A remained file has gone; nothing to move. (%s)", cr_text.GetString());
        return;
    }
    try {
        (void)r_uploader.BackupDataFile(v_file);
    } catch (const std::exception& cr_e) {
        DUREDEZO_REPORT_EXCEPTION("RecordingMng::RecordingProc", cr_e);
    }
}

} // namespace

void ReportDownloadFailedPicture()
{
    DUREDEZO_LOG(LOG_LV_ERROR, "%s", DOWNLOAD_FAILED_TEXT);
    FaultReportQueue::SetErrorInfo(errorSoftException, FixedString(DOWNLOAD_FAILED_TEXT));
}

// ---- the bounded attempt at the processing mutex ----

RecordingMng::OwnerLock::OwnerLock(RecordingMng& r_manager) : mp_owner(r_manager.owner())
{
    if (!mp_owner) {
        return; // the event thread has gone
    }
    Mutex& r_mutex = mp_owner->GetProcessingMutex();
    const int64_t v_deadline_ms = MonotonicMilliSeconds() + r_manager.mv_timings.owner_lock_attempt_ms;
    for (;;) {
        if (r_mutex.TryGetLock()) {
            mp_mutex = &r_mutex;
            return;
        }
        if (r_manager.mv_abort_download.load() || MonotonicMilliSeconds() >= v_deadline_ms) {
            DUREDEZO_LOG(LOG_LV_TRACE, "[RecordingMng::RecordingProc()] The event thread is busy; left to the next cycle.");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(Limits::RECORDING_OWNER_LOCK_POLL_MS));
    }
}

RecordingMng::OwnerLock::~OwnerLock()
{
    if (mp_mutex != nullptr) {
        mp_mutex->ReleaseLock();
    }
}

// ---- the capture step ----

void RecordingMng::RecordingProc(uint64_t v_loop_count)
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] RecordingMng::RecordingProc()");
    const SystemTime v_cycle_time;
    std::shared_ptr<IFileServerCommDriver> p_uploader;
    CameraEventList v_events;
    {
        // The event thread is held for these calls only, not through the camera's work.
        const std::shared_ptr<IRecordingOwner> p_owner = owner();
        if (!p_owner || !p_owner->FileServerCommDriverExists()) {
            DUREDEZO_LOG(LOG_LV_DEBUG, "FileServerCommDriver is not running !");
            DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] RecordingMng::RecordingProc()");
            return;
        }
        DUREDEZO_LOG(LOG_LV_TRACE, "FileServerCommDriverExists() is TRUE");
        p_uploader = p_owner->GetDataUploader();
        v_events = p_owner->TakeCameraEvents();
    }
    makeEventShots(v_events, v_cycle_time, *p_uploader);
    if (p_uploader->IsH264Mode()) {
        runMovieMode(v_loop_count, v_cycle_time, *p_uploader);
    } else {
        runJpegMode(v_cycle_time, *p_uploader);
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] RecordingMng::RecordingProc()");
}

void RecordingMng::moveRemainedPair(DirPathMng& r_mng, IFileServerCommDriver& r_uploader, const char* cp_kind,
                                    int64_t v_move)
{
    DUREDEZO_LOG(LOG_LV_TRACE, " Move remained files to Storage.");
    // The pair counts as handled from here on, whatever happens to its files.
    const FixedString v_data = r_mng.mv_pending_data_file;
    const FixedString v_side = r_mng.mv_pending_side_file;
    r_mng.mv_pending_data_file = FixedString();
    r_mng.mv_pending_side_file = FixedString();
    r_uploader.DeleteOldFilesIfNeeded(FixedString(cp_kind), v_move);
    backupIfPresent(r_uploader, v_data);
    backupIfPresent(r_uploader, v_side);
}

// ---- event shots ----

SystemTime RecordingMng::nextEventShotTime(const SystemTime& cr_cycle_time)
{
    // Each event shot gets its own name: a time at least one millisecond after the last.
    SystemTime v_time = cr_cycle_time;
    if (mv_has_last_event_shot && v_time.ToEpochMilliSeconds() <= mv_last_event_shot_time.ToEpochMilliSeconds()) {
        v_time = mv_last_event_shot_time;
        v_time.Plus(0, 0, 0, 0, 1, 0);
    }
    mv_last_event_shot_time = v_time;
    mv_has_last_event_shot = true;
    return v_time;
}

void RecordingMng::makeEventShots(const CameraEventList& cr_events, const SystemTime& cr_cycle_time,
                                  IFileServerCommDriver& r_uploader)
{
    for (const std::shared_ptr<const CameraEventBytes>& cp_event : cr_events) {
        try {
            DUREDEZO_ASSERT(cp_event != nullptr);
            makeOneEventShot(nextEventShotTime(cr_cycle_time), *cp_event, r_uploader);
        } catch (const std::exception& cr_e) {
            DUREDEZO_REPORT_EXCEPTION("processing Ondemand Picture", cr_e, {FaultText::CauseFirst128});
        }
    }
}

void RecordingMng::makeOneEventShot(const SystemTime& cr_shot_time, const CameraEventBytes& cr_event,
                                    IFileServerCommDriver& r_uploader)
{
    const std::shared_ptr<DirPathMng> p_event_jpeg_dir = CopyDirPathMng(DirPathMngKeyEvent);
    DUREDEZO_ASSERT(p_event_jpeg_dir != nullptr);
    const FilePath v_picture = p_event_jpeg_dir->GetRamDirPath() + FilePath(MakeDataFileName(cr_shot_time, ".jpg"));
    DirPathMngLock v_lock(*p_event_jpeg_dir, "RecordingMng::RecordingProc", 1);
    DirInUseGuard v_in_use(*p_event_jpeg_dir);
    (void)p_event_jpeg_dir->GetRamDirPath().CreateDirectory();
    if (!p_event_jpeg_dir->mv_pending_data_file.IsEmpty()) {
        moveRemainedPair(*p_event_jpeg_dir, r_uploader, KIND_PATH_EVENT, 2);
    }
    if (!DownloadJpegFile(mv_snapshot_uri, v_picture)) {
        ReportDownloadFailedPicture();
        return;
    }
    const FixedString v_picture_text = v_picture.ToString(true);
    DUREDEZO_LOG(LOG_LV_TRACE, "A JPEG File has been downloaded. (\"%s\")", v_picture_text.GetString());
    p_event_jpeg_dir->mv_pending_data_file = v_picture_text;
    const FilePath v_side_file = v_picture.ChangeExtension("dat");
    DUREDEZO_LOG(LOG_LV_TRACE, "Create Event file. (\"%s\")", v_side_file.ToString(true).GetString());
    try {
        writeEventSideFile(v_side_file, cr_event);
    } catch (...) {
        // A picture without its record is no event shot: it goes, and so does the pair.
        if (v_picture.Delete() < 0) {
            DUREDEZO_LOG(LOG_LV_ERROR, "Deleting the event picture without its record has failed. (%s)",
                         v_picture_text.GetString());
        }
        p_event_jpeg_dir->mv_pending_data_file = FixedString();
        p_event_jpeg_dir->mv_pending_side_file = FixedString();
        throw;
    }
    p_event_jpeg_dir->mv_pending_side_file = v_side_file.ToString(true);
    DUREDEZO_LOG(LOG_LV_TRACE,
                 "[Enqueue] FileServerCommDriver(NotifyFileSend) in RecordingMng::RecordingProc() when create Event JPEG.");
    r_uploader.NotifyFileSend();
}

void RecordingMng::writeEventSideFile(const FilePath& cr_side_file, const CameraEventBytes& cr_event)
{
    size_t v_length = cr_event.size();
    if (!mp_host->IsAxisCamera()) {
        // A notification text with its 16-bit big-endian length in front.
        if (cr_event.size() < 2) {
            throw RecordingMngException("The camera event record has no length field");
        }
        v_length = ((static_cast<size_t>(cr_event[0]) << 8) | cr_event[1]) + 2;
        if (v_length > cr_event.size()) {
            throw RecordingMngException("The camera event record is shorter than its length field");
        }
    }
    // Whole or not at all (a temporary name renamed into place): the sender, and a start
    // after a kill, never find the record empty or cut short.
    WriteWholeDataWithoutSync(cr_side_file, cr_event.data(), static_cast<uint32_t>(v_length));
}

// ---- movie mode ----

void RecordingMng::runMovieMode(uint64_t v_loop_count, const SystemTime& cr_cycle_time,
                                IFileServerCommDriver& r_uploader)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "h264 mode");
    const std::shared_ptr<IH264Movie> p_movie = mp_host->GetH264Movie();
    if (!p_movie) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[RecordingMng::RecordingProc()] There is no H.264 recorder; nothing to record.");
        r_uploader.NotifyFileSend(); // files left by an earlier recorder still go out
        return;
    }
    std::shared_ptr<SystemTime> p_next;
    if (!mp_host->GetNextCaptureTime(cr_cycle_time, p_next)) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[RecordingMng::RecordingProc()] There is no capture schedule; it counts as OFF.");
    }
    bool v_on = p_next != nullptr && SystemTime::Compare(*p_next, cr_cycle_time) == 0;
    if (p_movie->RestartMe()) {
        DUREDEZO_LOG(LOG_LV_TRACE, "Set the flag of restart GStreamer.");
        mv_is_subscribed.store(false);
        v_on = false;
    }
    if (!v_on) {
        DUREDEZO_LOG(LOG_LV_TRACE, "Schedule is OFF !");
        if (p_movie->IsRecording()) {
            DUREDEZO_LOG(LOG_LV_TRACE, "StopH264Record() because recording is running.");
            p_movie->StopH264Record();
        }
        DUREDEZO_LOG(LOG_LV_TRACE,
                     "[Enqueue] FileServerCommDriver(NotifyFileSend) in RecordingMng::RecordingProc() when h264 schedule OFF.");
        r_uploader.NotifyFileSend();
        return;
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "Schedule is ON !");
    if (p_movie->IsRecording()) {
        DUREDEZO_LOG(LOG_LV_TRACE, "mv_gst_restart_timing: %llu", static_cast<unsigned long long>(mv_gst_restart_timing));
        if (mv_gst_restart_timing != 0 && mv_gst_restart_timing == v_loop_count) {
            mv_gst_restart_timing = 0;
            if (p_movie->IsTsCreated()) {
                return;
            }
            if (p_movie->IsFirstSegmentOnItsWay()) {
                // A camera whose key frames come up to the freeze time apart may take longer
                // than ten cycles for its first segment: the recorder says until when it may
                // still come, and the check is made again in the next cycle.
                mv_gst_restart_timing = v_loop_count + 1;
                return;
            }
            DUREDEZO_LOG(LOG_LV_ERROR, "StopH264Record() because TS file is not generated for 10 seconds.");
            p_movie->StopH264Record();
        }
        return;
    }
    if (IsStopRequested()) {
        // A cycle that its stop left to end by itself starts no recording: the event
        // thread may be replacing the recorder right now.
        return;
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "StartH264Record() because recording is stopped.");
    mp_host->StartH264Record(*p_movie);
    if (p_movie->IsRecording()) {
        mv_gst_restart_timing = v_loop_count + 10;
    }
}

} // namespace DURedEzo_RazirOvEVud
