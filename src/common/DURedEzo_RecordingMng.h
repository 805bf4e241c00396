// DURedEzo_RecordingMng.h
// RecordingMng: the resident worker that drives recording for the one camera. Its thread
// runs a cycle once a cycle length (a second in the product) on the monotonic clock; each
// cycle checks the service connection's liveness and the storage (every 10th), sends one
// queued fault report (every 30th), keeps the camera's ONVIF event subscription alive,
// makes the event shots of pending camera events and then either keeps the H.264 recorder
// running by the capture schedule (movie mode) or takes timed JPEG snapshots (JPEG mode).
// The constructor registers the three data directories (movie, snapshot, event shot).
//
// Threads: StartRecording, StopRecording and IsRecording run on the event thread or the
// camera-mode updater, with the event thread's processing mutex held. The cycle runs on
// the worker thread. The members that the cycle reads (texts, counters, flags) are written
// by StartRecording only while no cycle thread runs, and by the cycle thread itself.
//
// Stops: a stop waits for the cycle at most Timings::stop_wait_ms. A cycle that has not
// ended by then (a camera request that began before the stop) is left to end by itself:
// it co-owns the manager until it has, reaches the event thread only through a weak
// pointer, and the camera requests it makes after the stop request get a short time-out.
// A start that comes while such a cycle is still ending is handed to it: the cycle then
// starts over with the new start's values instead of ending.
//
// Locks: the cycle never waits for the processing mutex: it takes it with a bounded
// attempt that gives up at a stop request and leaves the work to the next cycle. The
// pending camera events come out under their own leaf lock (IRecordingOwner). Lock order:
// DURedEzo_Mutex.h; the snapshot step's try-lock of the processing mutex while it holds the
// snapshot directory's mutex is the one exception named there. The directory registry's
// mutex is released before a directory mutex is taken. The worker base's queue mutex
// guards the stop flag and is a leaf.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <curl/curl.h>

#include "DURedEzo_DirPathMng.h"
#include "DURedEzo_Limits.h"
#include "DURedEzo_RecordingIf.h"
#include "DURedEzo_RecordingMngHost.h"
#include "DURedEzo_RecordingSeams.h"
#include "DURedEzo_String.h"
#include "DURedEzo_Thread.h"
#include "DURedEzo_Time.h"

namespace DURedEzo_RazirOvEVud {

class CurlDebugData; // the snapshot download's debug data (DURedEzo_cURLDebug.h)

// Intervals of the manager; the defaults are the product's, tests shorten them.
struct RecordingMngTimings {
    int64_t cycle_ms = 1000;                                        // one cycle
    int64_t download_timeout_ms = Limits::SNAPSHOT_DOWNLOAD_TIMEOUT_MS; // whole snapshot transfer
    int64_t download_connect_timeout_ms = Limits::SNAPSHOT_CONNECT_TIMEOUT_MS;
    int64_t owner_lock_attempt_ms = Limits::RECORDING_OWNER_LOCK_ATTEMPT_MS; // processing mutex attempt
    int64_t stop_wait_ms = Limits::RECORDING_CYCLE_STOP_WAIT_MS;            // then the cycle is left to end
    int32_t stopping_request_timeout_sec = Limits::CAMERA_REQUEST_STOPPING_TIMEOUT_SEC;
};

// Held by std::shared_ptr (CreateRecordingMng): a cycle left to end by a stop co-owns it.
class RecordingMng : public ResidentThreadBase<int>, public IRecordingMng, public std::enable_shared_from_this<RecordingMng>
{
public:
    using Timings = RecordingMngTimings;

    /// p_owner is observed (the event thread may be gone while a cycle left to end by a
    /// stop still runs: its work is then skipped); the host is shared. Registers the three
    /// data directories; does not start the thread.
    RecordingMng(std::weak_ptr<IRecordingOwner> p_owner, std::shared_ptr<IRecordingMngHost> p_host,
                 const Timings& cr_timings = Timings());
    /// Stops the cycle thread (it reads the members) before the members go.
    ~RecordingMng() override;

    // ---- IRecordingMng ----
    /// Reads the snapshot address and the credentials and starts the cycle; failures are
    /// logged and reported, never thrown. A start while the cycle runs changes nothing; a
    /// start while the cycle of the last stop is still ending makes it start over.
    void StartRecording() override;
    /// Stops the cycle thread (a running download is aborted) and waits for it at most the
    /// stop time. True when it has ended; false when it was left to end by itself.
    bool StopRecording() override;

    bool IsRecording() const override { return mv_is_running.load(); }
    bool IsSubscribed() const { return mv_is_subscribed.load(); }

    /// Registers "Movie", "Snap" and "Event" under both data paths and creates the six
    /// directories.
    void SetRecordingPath();

    /// The notify delay (1..16) from the last character of the camera's MAC address.
    int64_t GetJpegSendDelay();
    /// Downloads the camera's JPEG into the file; true only for HTTP 200 with the picture
    /// in the file. On false no file is left behind.
    bool DownloadJpegFile(const FixedString& cr_url, const FilePath& cr_file);

protected:
    void threadProc() override;
    /// The capture step of one cycle.
    void RecordingProc(uint64_t v_loop_count);
    void cycleThreadStart();
    bool stopCycleThread();

private:
    // What a start reads for the cycle: the snapshot address and the camera credentials.
    struct StartValues {
        FixedString mv_snapshot_uri;
        FixedString mv_user;
        FixedString mv_password; // secret: never logged
    };
    // The cycle thread's own values of one start.
    struct CycleState {
        uint64_t mv_loop_count = 1;          // I: 1 for the first cycle of every start
        int64_t mv_renew_countdown = 0;      // cycles until the next renewal is due
        int64_t mv_renew_period = 0;         // 2400 (movie mode) or 40 (JPEG mode)
        int32_t mv_term_minutes = 0;         // 60 (movie mode) or 1 (JPEG mode)
        bool mv_subscription_enabled = false; // the event-sensor switch at the start
    };

    // ---- start and stop (DURedEzo_RecordingMng.cpp) ----
    /// Reads the start values; false (logged and reported) when a credential is empty.
    bool readStartValues(StartValues& r_values);
    void applyStartValues(const StartValues& cr_values);
    /// Hands the values to a cycle that a stop left ending; false when there is none.
    bool handToEndingCycle(const StartValues& cr_values);
    /// On the cycle thread after its end step: true (the stop withdrawn, the handed values
    /// applied) when a start came meanwhile, else the cycle is over.
    bool takeStartOver();
    /// The cycle thread's own values of one start, emptied (before a start or a start-over).
    void resetCycleValues();
    /// The time-out cap of the cycle's camera requests now: none while it runs, the short
    /// one once a stop has been requested.
    int32_t cameraRequestLimitSec();
    /// The event thread's seam for one use; empty when it has gone.
    std::shared_ptr<IRecordingOwner> owner() const { return mp_owner.lock(); }

    // ---- the cycle (DURedEzo_RecordingMng.cpp) ----
    void runCycles();
    void runStep(const char* cp_step, void (RecordingMng::*p_step)(CycleState&), CycleState& r_state);
    void prepareCycleStep(CycleState& r_state);
    void stepHousekeeping(CycleState& r_state);
    void stepSubscription(CycleState& r_state);
    void stepCapture(CycleState& r_state);
    void endCycleStep(CycleState& r_state);
    void waitRestOfCycle(int64_t v_start_ms);

    // The bounded attempt at the event thread's processing mutex: polls it for at most
    // the attempt's time and gives up at a stop request (the work waits for the next
    // cycle). Held until the end of the scope when taken.
    class OwnerLock
    {
    public:
        explicit OwnerLock(RecordingMng& r_manager);
        ~OwnerLock();
        OwnerLock(const OwnerLock&) = delete;
        OwnerLock& operator=(const OwnerLock&) = delete;
        bool IsLocked() const { return mp_mutex != nullptr; }
        /// The event thread's seam, co-owned while the lock is held.
        IRecordingOwner& Owner() const { return *mp_owner; }

    private:
        std::shared_ptr<IRecordingOwner> mp_owner; // keeps the mutex alive while it is held
        Mutex* mp_mutex = nullptr; // the held mutex; null when not taken
    };

    // ---- capture (DURedEzo_RecordingMngCapture.cpp, DURedEzo_RecordingMngSnapshot.cpp) ----
    void makeEventShots(const CameraEventList& cr_events, const SystemTime& cr_cycle_time,
                        IFileServerCommDriver& r_uploader);
    void makeOneEventShot(const SystemTime& cr_shot_time, const CameraEventBytes& cr_event,
                          IFileServerCommDriver& r_uploader);
    void writeEventSideFile(const FilePath& cr_side_file, const CameraEventBytes& cr_event);
    SystemTime nextEventShotTime(const SystemTime& cr_cycle_time);
    void runMovieMode(uint64_t v_loop_count, const SystemTime& cr_cycle_time, IFileServerCommDriver& r_uploader);
    void runJpegMode(const SystemTime& cr_cycle_time, IFileServerCommDriver& r_uploader);
    bool storePendingSnapshotTime();
    bool takeDueSnapshotTime(const SystemTime& cr_cycle_time, SystemTime& r_due);
    void takeSnapshot(const SystemTime& cr_cycle_time, const SystemTime& cr_due, IFileServerCommDriver& r_uploader);
    void scheduleNextSnapshot(const SystemTime& cr_due);
    void countDownNotify(IFileServerCommDriver& r_uploader);
    static void moveRemainedPair(DirPathMng& r_mng, IFileServerCommDriver& r_uploader, const char* cp_kind,
                                 int64_t v_move);

    // ---- the download (DURedEzo_RecordingMngJpeg.cpp) ----
    // r_debug: the handle's debug data; the caller keeps it for the handle's life.
    bool setDownloadOptions(CURL* p_curl, const FixedString& cr_url, CurlDebugData& r_debug);
    bool performDownload(CURL* p_curl, const FilePath& cr_file);
    static size_t write_data(void* p_data, size_t v_size, size_t v_count, void* p_user);
    static int abortProgress(void* p_user, long long v_dltotal, long long v_dlnow, long long v_ultotal,
                             long long v_ulnow);
    void reportDownloadFailure(const char* cp_text);

    const std::weak_ptr<IRecordingOwner> mp_owner; // observer: the event thread may be gone
    const std::shared_ptr<IRecordingMngHost> mp_host;
    const Timings mv_timings;

    // A start handed to a cycle that is still ending, and whether the cycle is over (it
    // takes no more starts); guarded by the worker base's queue mutex.
    bool mv_start_over = false;
    bool mv_cycle_over = true;
    StartValues mv_start_over_values;

    std::atomic<bool> mv_is_running{false};
    std::atomic<bool> mv_is_subscribed{false};
    std::atomic<bool> mv_abort_download{false}; // set by a stop request; read by the download
    FixedString mv_snapshot_uri;     // written by StartRecording while no cycle runs
    FixedString mv_camera_user;      // idem
    FixedString mv_camera_password;  // idem; secret: never logged
    uint64_t mv_gst_restart_timing = 0; // loop count of the pending segment check; 0 = none
    uint64_t mv_notify_delay_count = 0; // cycles left before the last snapshot is handed over
    int64_t mv_jpeg_send_delay = 1;     // start value of that countdown (1..16)

    // The cycle thread's own values (reset by each start):
    SystemTime mv_last_event_shot_time;                // time of the last event shot's name
    bool mv_has_last_event_shot = false;
    bool mv_snapshot_store_pending = false;            // a next snapshot time awaits storing
    std::shared_ptr<SystemTime> mp_pending_snapshot_time; // that time; empty: clear it
};

/// A new recording manager over the owner (observed) and the host (the factory of the start
/// procedure uses it).
std::shared_ptr<RecordingMng> CreateRecordingMng(std::weak_ptr<IRecordingOwner> p_owner,
                                                 std::shared_ptr<IRecordingMngHost> p_host,
                                                 const RecordingMngTimings& cr_timings = RecordingMngTimings());

} // namespace DURedEzo_RazirOvEVud
