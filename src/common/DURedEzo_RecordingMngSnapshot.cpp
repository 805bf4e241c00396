// DURedEzo_RecordingMngSnapshot.cpp
// JPEG mode of the capture step: a snapshot whenever the event thread's next snapshot time
// has come, the next time fitted to the capture schedule, and the delayed hand-over of the
// snapshot to the file sender.
//
// The next snapshot time belongs to the event thread and is read and written under its
// processing mutex, which the cycle only takes by a bounded attempt (OwnerLock). A next
// time that could not be stored is kept here and stored first in a later cycle; no new
// snapshot is taken before that.
#include <exception>

#include "DURedEzo_DataFileName.h"
#include "DURedEzo_FaultReport.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_RecordingMng.h"
#include "DURedEzo_RecordingMngGuards.h"

namespace DURedEzo_RazirOvEVud {

namespace {

// "[RecordingMng::RecordingProc()] <label> = YYYY/MM/DD hh:mm:ss.mmm"
void logTime(const char* cp_label, const SystemTime& cr_time)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[RecordingMng::RecordingProc()] %s = %04u/%02u/%02u %02u:%02u:%02u.%03u", cp_label,
                 unsigned{cr_time.GetYear()}, unsigned{cr_time.GetMonth()}, unsigned{cr_time.GetDay()},
                 unsigned{cr_time.GetHour()}, unsigned{cr_time.GetMinute()}, unsigned{cr_time.GetSecond()},
                 unsigned{cr_time.GetMilliSecond()});
}

} // namespace

void RecordingMng::runJpegMode(const SystemTime& cr_cycle_time, IFileServerCommDriver& r_uploader)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "JPEG mode");
    if (mv_snapshot_store_pending) {
        (void)storePendingSnapshotTime();
    }
    SystemTime v_due;
    if (!mv_snapshot_store_pending && takeDueSnapshotTime(cr_cycle_time, v_due)) {
        try {
            takeSnapshot(cr_cycle_time, v_due, r_uploader);
        } catch (const std::exception& cr_e) {
            DUREDEZO_REPORT_EXCEPTION("RecordingMng::RecordingProc", cr_e);
        }
    } else if (mv_notify_delay_count == 0) {
        r_uploader.NotifyFileSend();
    }
    countDownNotify(r_uploader);
}

bool RecordingMng::takeDueSnapshotTime(const SystemTime& cr_cycle_time, SystemTime& r_due)
{
    const OwnerLock v_lock(*this);
    if (!v_lock.IsLocked()) {
        return false;
    }
    const std::shared_ptr<SystemTime> p_time = v_lock.Owner().GetSnapshotTime();
    if (!p_time || SystemTime::Compare(*p_time, cr_cycle_time) > 0) {
        return false;
    }
    r_due = *p_time;
    return true;
}

void RecordingMng::takeSnapshot(const SystemTime& cr_cycle_time, const SystemTime& cr_due,
                                IFileServerCommDriver& r_uploader)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[RecordingMng::RecordingProc()] Time for SnapShot.");
    const std::shared_ptr<DirPathMng> p_snap_jpeg_dir = CopyDirPathMng(DirPathMngKeySnap);
    DUREDEZO_ASSERT(p_snap_jpeg_dir != nullptr);
    const FilePath v_picture = p_snap_jpeg_dir->GetRamDirPath() + FilePath(MakeDataFileName(cr_cycle_time, ".jpg"));
    DirPathMngLock v_lock(*p_snap_jpeg_dir, "RecordingMng::RecordingProc", 2);
    {
        DirInUseGuard v_in_use(*p_snap_jpeg_dir);
        (void)p_snap_jpeg_dir->GetRamDirPath().CreateDirectory();
        if (!p_snap_jpeg_dir->mv_pending_data_file.IsEmpty()) {
            moveRemainedPair(*p_snap_jpeg_dir, r_uploader, KIND_PATH_SNAP, 1);
        }
        if (DownloadJpegFile(mv_snapshot_uri, v_picture)) {
            const FixedString v_picture_text = v_picture.ToString(true);
            DUREDEZO_LOG(LOG_LV_TRACE, "A JPEG File has been downloaded. (\"%s\")", v_picture_text.GetString());
            p_snap_jpeg_dir->mv_pending_data_file = v_picture_text;
            DUREDEZO_LOG(LOG_LV_TRACE, "Set Notify Delay Count. (delay value: %d)", static_cast<int>(mv_jpeg_send_delay));
            mv_notify_delay_count = static_cast<uint64_t>(mv_jpeg_send_delay);
        } else {
            ReportDownloadFailedPicture();
        }
    }
    scheduleNextSnapshot(cr_due);
}

void RecordingMng::scheduleNextSnapshot(const SystemTime& cr_due)
{
    // From the scheduled time, not from the moment of the picture: a late cycle catches up.
    SystemTime v_candidate = cr_due;
    v_candidate.Plus(0, 0, 0, mp_host->GetSnapshotIntervalSec(), 0, 0);
    logTime("Temp. Next Time", v_candidate);
    std::shared_ptr<SystemTime> p_next;
    if (!mp_host->GetNextCaptureTime(v_candidate, p_next)) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[RecordingMng::RecordingProc()] There is no capture schedule.");
    }
    if (p_next) {
        logTime("Next Time for Snapshot", *p_next);
    } else {
        DUREDEZO_LOG(LOG_LV_TRACE, "[RecordingMng::RecordingProc()] Next Time for Snapshot = (None)");
    }
    mp_pending_snapshot_time = p_next;
    mv_snapshot_store_pending = true;
    (void)storePendingSnapshotTime();
}

bool RecordingMng::storePendingSnapshotTime()
{
    const OwnerLock v_lock(*this);
    if (!v_lock.IsLocked()) {
        return false;
    }
    if (mp_pending_snapshot_time) {
        v_lock.Owner().SetSnapshotTime(*mp_pending_snapshot_time);
    } else {
        v_lock.Owner().ClearSnapshotTime();
    }
    mp_pending_snapshot_time.reset();
    mv_snapshot_store_pending = false;
    return true;
}

void RecordingMng::countDownNotify(IFileServerCommDriver& r_uploader)
{
    if (mv_notify_delay_count == 0) {
        return;
    }
    --mv_notify_delay_count;
    if (mv_notify_delay_count == 0) {
        DUREDEZO_LOG(LOG_LV_TRACE,
                     "[Enqueue] FileServerCommDriver(NotifyFileSend) in RecordingMng::RecordingProc() after delay.");
        r_uploader.NotifyFileSend();
    }
}

} // namespace DURedEzo_RazirOvEVud
