// DURedEzo_RecordingMng.cpp
// The recording manager: construction, start and stop, and the one-second cycle with its
// housekeeping and the upkeep of the camera's event subscription.
#include "DURedEzo_RecordingMng.h"

#include <cstdio>
#include <exception>
#include <string>

#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_FaultReport.h"
#include "DURedEzo_H264StreamAddress.h"
#include "DURedEzo_HTTPCommToCamSync.h"
#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

namespace {

// Subscription term (minutes) and renew period (cycles) of the two modes.
constexpr int32_t MOVIE_TERM_MINUTES = 60;
// Counted in cycles, not in time: at the default cycle of 1000 ms, 2400 cycles are 40 minutes of
// the 60-minute term, which leaves about 20 minutes for slow cycles or a new subscription.
constexpr int64_t MOVIE_RENEW_CYCLES = 2400;
constexpr int32_t JPEG_TERM_MINUTES = 1;
// 40 cycles are about 40 seconds of the one-minute term. Changing a term or a period alone shifts
// this margin.
constexpr int64_t JPEG_RENEW_CYCLES = 40;

const char* const INVALID_ID_TEXT = "Can not access camera. Invalid ID or Password.";

// Serialises SetRecordingPath (the registry mutex is taken first).
Mutex RecordingPathMutex{LockRank::DataDirectory, "RecordingPathMutex"};

} // namespace

RecordingMng::RecordingMng(std::weak_ptr<IRecordingOwner> p_owner, std::shared_ptr<IRecordingMngHost> p_host,
                           const Timings& cr_timings)
    : mp_owner(std::move(p_owner)), mp_host(std::move(p_host)), mv_timings(cr_timings)
{
    DUREDEZO_ASSERT(mp_host != nullptr);
    // Uses mp_host, so it has to follow the check above.
    SetRecordingPath();
    mv_is_subscribed.store(false);
}

RecordingMng::~RecordingMng()
{
    try {
        // In the destructor weak_from_this() can no longer be locked, so this stop passes an empty
        // pointer and no cycle can be given co-ownership. An exception leaving a destructor would
        // end the process, hence the catch.
        stopCycleThread();
    } catch (const std::exception& cr_e) {
        DUREDEZO_REPORT_EXCEPTION("RecordingMng::~RecordingMng", cr_e);
    }
}

void RecordingMng::SetRecordingPath()
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] RecordingMng::SetRecordingPath()");
    const DirPath v_storage(mp_host->GetStorageDataPath());
    const DirPath v_ram(mp_host->GetRamDataPath());
    {
        MutexLocker v_registry_lock(DirPathMngMapMutex);
        MutexLocker v_path_lock(RecordingPathMutex);
        RegisterDirPathMngs(v_storage, v_ram);
        for (const FixedString* p_key : {&DirPathMngKeyMovie, &DirPathMngKeySnap, &DirPathMngKeyEvent}) {
            const std::shared_ptr<DirPathMng> p_mng = GetDirPathMng(*p_key);
            if (p_mng) {
                (void)p_mng->GetStorageDirPath().CreateDirectory();
                (void)p_mng->GetRamDirPath().CreateDirectory();
            }
        }
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] RecordingMng::SetRecordingPath()");
}

// Three cases: a cycle that runs without a stop request is left alone, a cycle still ending after
// a stop is given the new values, and otherwise a new thread is started. mv_is_running is set only
// once one of the last two has succeeded.
void RecordingMng::StartRecording()
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] RecordingMng::StartRecording()");
    if (IsThreadRunning() && !IsStopRequested()) {
        // The running cycle reads the address and the credentials: leave them as they are.
        const RecordingMngException v_running("RecordingMng Running");
        DUREDEZO_LOG(LOG_LV_TRACE, "cycleThreadStart() failed (\"%s\")", v_running.what());
        DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] RecordingMng::StartRecording()");
        return;
    }
    try {
        StartValues v_values;
        // The values go into a local first, because a cycle that is still ending may be reading
        // the members.
        if (readStartValues(v_values)) {
            if (handToEndingCycle(v_values)) {
                mv_is_running.store(true);
            } else {
                try {
                    // No cycle reads the members at this point, since handToEndingCycle found none
                    // that could go on. They must be set before the thread is created, because the
                    // thread reads them without a lock.
                    applyStartValues(v_values);
                    cycleThreadStart();
                    mv_is_running.store(true);
                } catch (const std::exception& cr_e) {
                    DUREDEZO_LOG(LOG_LV_TRACE, "cycleThreadStart() failed (\"%s\")", cr_e.what());
                }
            }
        }
    } catch (const std::exception& cr_e) {
        DUREDEZO_REPORT_EXCEPTION("RecordingMng::StartRecording", cr_e);
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] RecordingMng::StartRecording()");
}

// Only an empty credential refuses the start. Without a snapshot address the start goes on, and
// applyStartValues then replaces the address of an earlier start with the untouched one in
// r_values.
bool RecordingMng::readStartValues(StartValues& r_values)
{
    FixedString v_uri;
    const int32_t v_result = mp_host->GetSnapshotUri(v_uri);
    if (v_result == 0 && !v_uri.IsEmpty()) {
        r_values.mv_snapshot_uri = v_uri;
        DUREDEZO_LOG(LOG_LV_TRACE, "SnapshotUri= %s",
                     MaskStreamAddress(std::string(v_uri.GetString(), v_uri.GetLength())).c_str());
    } else {
        DUREDEZO_LOG(LOG_LV_ERROR, "Could not get the Camera URL(error %d)", v_result);
        // A flag left true would make prepareCycleStep skip its subscription.
        mv_is_subscribed.store(false);
    }
    mp_host->GetCameraCredentials(r_values.mv_user, r_values.mv_password);
    if (r_values.mv_user.IsEmpty() || r_values.mv_password.IsEmpty()) {
        DUREDEZO_LOG(LOG_LV_ERROR, "%s", INVALID_ID_TEXT);
        FaultReportQueue::SetErrorInfo(errorCamera, FixedString(INVALID_ID_TEXT));
        return false;
    }
    return true;
}

void RecordingMng::applyStartValues(const StartValues& cr_values)
{
    mv_snapshot_uri = cr_values.mv_snapshot_uri;
    mv_camera_user = cr_values.mv_user;
    mv_camera_password = cr_values.mv_password;
}

bool RecordingMng::handToEndingCycle(const StartValues& cr_values)
{
    std::shared_ptr<void> p_keep_alive; // released after the lock; this caller holds the manager too
    {
        // The test and the handover share one lock with takeStartOver. The ending cycle therefore
        // either sees mv_start_over, or has already set mv_cycle_over and makes this call return
        // false; a start cannot fall between the two.
        MutexLocker v_lock(mv_queue_mutex);
        if (mv_cycle_over || !IsThreadRunning()) {
            return false;
        }
        // The stop request stays set for now: the old cycle still runs its end step and
        // unsubscribes before takeStartOver clears it.
        mv_start_over = true;
        mv_start_over_values = cr_values;
        p_keep_alive = std::move(mp_keep_alive); // the cycle goes on: it no longer owns itself
    }
    DUREDEZO_LOG(LOG_LV_WARNG,
                 "[RecordingMng::StartRecording] The cycle of the last stop is still ending; it starts over with this "
                 "start.");
    return true;
}

bool RecordingMng::takeStartOver()
{
    MutexLocker v_lock(mv_queue_mutex);
    if (!mv_start_over) {
        mv_cycle_over = true; // from here a start makes a new thread
        return false;
    }
    mv_start_over = false;
    // Left set, this flag would make runCycles skip the preparation and every cycle and go
    // straight to the end step.
    mv_stop_request = false;
    // Left set, it would end each download of the new run at its first progress call.
    mv_abort_download.store(false);
    applyStartValues(mv_start_over_values);
    // Drops the second copy of the credentials.
    mv_start_over_values = StartValues();
    resetCycleValues();
    return true;
}

void RecordingMng::resetCycleValues()
{
    mv_has_last_event_shot = false;
    mv_snapshot_store_pending = false;
    mp_pending_snapshot_time.reset();
}

bool RecordingMng::StopRecording()
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] RecordingMng::StopRecording()");
    const bool v_ended = stopCycleThread();
    // Cleared even when the thread has not ended, so IsRecording can be false while a cycle is
    // still ending. The next StartRecording recognises that state by the running thread with its
    // stop request set.
    mv_is_running.store(false);
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] RecordingMng::StopRecording()");
    return v_ended;
}

void RecordingMng::cycleThreadStart()
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] RecordingMng::cycleThreadStart()");
    // A thread may still count as running although its cycle is over, namely between takeStartOver
    // returning false and the end of threadProc. Only then is waiting short; in the other case the
    // start is refused.
    if (IsThreadRunning()) {
        bool v_over = false;
        {
            MutexLocker v_lock(mv_queue_mutex);
            v_over = mv_cycle_over;
        }
        if (!v_over) {
            throw RecordingMngException("RecordingMng Running");
        }
        WaitThreadEnd(); // past its last cycle step: its thread ends at once
    }
    mv_abort_download.store(false);
    resetCycleValues();
    {
        MutexLocker v_lock(mv_queue_mutex);
        // Set before the thread exists, so that a later start finds a cycle that can take a
        // handover.
        mv_cycle_over = false;
        mv_start_over = false;
    }
    if (!StartThread(true)) {
        MutexLocker v_lock(mv_queue_mutex);
        // No thread came up, so the flag goes back to over.
        mv_cycle_over = true;
        throw RecordingMngException("The cycle thread could not be created");
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] RecordingMng::cycleThreadStart()");
}

bool RecordingMng::stopCycleThread()
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] RecordingMng::stopCycleThread()");
    {
        MutexLocker v_lock(mv_queue_mutex);
        mv_start_over = false;           // a start handed to an ending cycle is withdrawn
        mv_abort_download.store(true);   // a running download ends at its next progress call
    }
    // Must come after the withdrawal above. In the other order takeStartOver could run in between,
    // clear this request together with the old one, and the cycle would run on.
    RequestStop();
    DUREDEZO_LOG(LOG_LV_TRACE, "[RecordingMng::stopCycleThread] Exit Flag has been set.");
    // A cycle that has not ended in time keeps the manager alive until it has.
    const bool v_ended = StopThreadWithin(mv_timings.stop_wait_ms, weak_from_this().lock());
    if (!v_ended) {
        DUREDEZO_LOG(LOG_LV_ERROR,
                     "[RecordingMng::stopCycleThread] The cycle thread has not ended within %lld ms; it is left to end "
                     "by itself.",
                     static_cast<long long>(mv_timings.stop_wait_ms));
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] RecordingMng::stopCycleThread()");
    return v_ended;
}

// The value is taken once, when a CameraRequestTimeLimit is built: 0 sets no cap. A stop that
// arrives afterwards does not change a limit already built.
int32_t RecordingMng::cameraRequestLimitSec()
{
    return IsStopRequested() ? mv_timings.stopping_request_timeout_sec : 0;
}

// ---- the cycle ----

void RecordingMng::threadProc()
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] RecordingMng::threadProc()");
    runCycles();
    // Each pass is a full run with its own preparation and end step. The loop ends when no start
    // was handed over, and takeStartOver has then marked the cycle as over.
    while (takeStartOver()) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[RecordingMng::threadProc] The cycle starts over for the start that came while it was ending.");
        runCycles();
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] RecordingMng::threadProc()");
}

void RecordingMng::runCycles()
{
    // Fresh for each run, so a start-over counts its cycles from 1 again.
    CycleState v_state;
    // A stop is looked for before each step, so that a stopping cycle starts no new work.
    if (!IsStopRequested()) {
        runStep("preparation", &RecordingMng::prepareCycleStep, v_state);
    }
    while (!IsStopRequested()) {
        const int64_t v_start_ms = MonotonicMilliSeconds();
        runStep("housekeeping", &RecordingMng::stepHousekeeping, v_state);
        if (IsStopRequested()) {
            break;
        }
        runStep("subscription", &RecordingMng::stepSubscription, v_state);
        if (IsStopRequested()) {
            break;
        }
        runStep("capture", &RecordingMng::stepCapture, v_state);
        // No stop check is needed before this: the wait returns at a stop request and the loop
        // condition ends the run.
        waitRestOfCycle(v_start_ms);
        ++v_state.mv_loop_count;
        // Preparation sets the countdown to the period P before cycle 1, so it reaches 0 in cycle
        // P + 1. With P = 40 the first renewal falls in cycle 41 and, since it resets the
        // countdown in that same cycle, the next in cycle 81.
        --v_state.mv_renew_countdown;
        DUREDEZO_LOG(LOG_LV_TRACE, "RecordingMng loop count= %llu",
                     static_cast<unsigned long long>(v_state.mv_loop_count));
    }
    // Also reached when the stop came before the preparation. mv_subscription_enabled is then
    // still false and no unsubscribe request is sent.
    runStep("end", &RecordingMng::endCycleStep, v_state);
}

// Catches per step, so that a failing step costs only its own work: the following steps, the later
// cycles and the end step still run. An exception let through would leave the thread function.
void RecordingMng::runStep(const char* cp_step, void (RecordingMng::*p_step)(CycleState&), CycleState& r_state)
{
    try {
        (this->*p_step)(r_state);
    } catch (const std::exception& cr_e) {
        DUREDEZO_REPORT_EXCEPTION("RecordingMng::threadProc", cr_e);
    } catch (...) {
        // snprintf cuts a longer step name to fit and still terminates the text.
        char v_operation[96];
        std::snprintf(v_operation, sizeof(v_operation), "RecordingMng::threadProc (%s)", cp_step);
        DUREDEZO_REPORT_UNKNOWN_EXCEPTION(v_operation);
    }
}

void RecordingMng::prepareCycleStep(CycleState& r_state)
{
    bool v_movie_mode = false;
    bool v_has_uploader = false;
    if (const std::shared_ptr<IRecordingOwner> p_owner = owner()) {
        v_has_uploader = p_owner->FileServerCommDriverExists();
        // The uploader is fetched only when it exists. With no owner or no uploader both flags
        // stay false and the JPEG term applies.
        v_movie_mode = v_has_uploader && p_owner->GetDataUploader()->IsH264Mode();
    }
    if (!v_has_uploader) {
        DUREDEZO_LOG(LOG_LV_WARNG, "FileServerCommDriver is not running ! (the subscription takes the JPEG mode's term)");
    }
    r_state.mv_term_minutes = v_movie_mode ? MOVIE_TERM_MINUTES : JPEG_TERM_MINUTES;
    r_state.mv_renew_period = v_movie_mode ? MOVIE_RENEW_CYCLES : JPEG_RENEW_CYCLES;
    // Read once per run: a change of the switch takes effect with the next start.
    r_state.mv_subscription_enabled = mp_host->IsEventSensorOn();
    r_state.mv_renew_countdown = r_state.mv_renew_period;
    r_state.mv_loop_count = 1;
    if (r_state.mv_subscription_enabled && !mv_is_subscribed.load()) {
        const CameraRequestTimeLimit v_limit(cameraRequestLimitSec());
        const bool v_ok = mp_host->EventSubscribe(r_state.mv_term_minutes) == 0;
        if (!v_ok) {
            DUREDEZO_LOG(LOG_LV_ERROR, "Failed to Subscribe ONVIF Event.");
        }
        // A failure here does not end the run; stepSubscription tries again in cycle 10.
        mv_is_subscribed.store(v_ok);
    }
    mv_notify_delay_count = 0;
    mv_jpeg_send_delay = GetJpegSendDelay();
}

void RecordingMng::stepHousekeeping(CycleState& r_state)
{
    const uint64_t v_loop = r_state.mv_loop_count;
    const std::shared_ptr<IRecordingOwner> p_owner = owner();
    if (!p_owner) {
        return; // the event thread has gone: nothing to keep
    }
    // The count starts at 1, so this first runs in cycle 10, then 20, 30 and so on.
    if (v_loop % 10 == 0) {
        p_owner->CheckAliveServerCommDriver();
        if (p_owner->FileServerCommDriverExists()) {
            const std::shared_ptr<IFileServerCommDriver> p_uploader = p_owner->GetDataUploader();
            // Card storage is limited by free space, other storage by a number of files per kind,
            // so just one of the two figures is refreshed.
            if (p_uploader->isDirectoryOnSDCard(mp_host->GetStorageDataPath())) {
                p_uploader->updateSDCardFull();
            } else {
                p_uploader->updateBackupFileCount();
            }
        } else {
            DUREDEZO_LOG(LOG_LV_DEBUG, "FileServerCommDriver is not running ! (no storage check)");
        }
    }
    if (v_loop % 30 == 0) {
        mp_host->SendErrorInfo();
    }
}

void RecordingMng::stepSubscription(CycleState& r_state)
{
    if (!r_state.mv_subscription_enabled) {
        return;
    }
    const CameraRequestTimeLimit v_limit(cameraRequestLimitSec());
    // Renewal and new subscription exclude each other within a cycle. If the renewal in cycle 41
    // fails, the flag is cleared and the next subscription is tried in cycle 50; if that succeeds,
    // the countdown restarts and the next renewal is due in cycle 90.
    if (mv_is_subscribed.load() && r_state.mv_renew_countdown == 0) {
        DUREDEZO_LOG(LOG_LV_TRACE, "Do Renew ONVIF Event / %d sec.", static_cast<int>(r_state.mv_renew_period));
        if (mp_host->EventRenew(r_state.mv_term_minutes) == 0) {
            r_state.mv_renew_countdown = r_state.mv_renew_period;
            mv_is_subscribed.store(true);
        } else {
            DUREDEZO_LOG(LOG_LV_ERROR, "Failed to Renew ONVIF Event.");
            mv_is_subscribed.store(false);
        }
    } else if (!mv_is_subscribed.load() && r_state.mv_loop_count % 10 == 0) {
        if (mp_host->EventSubscribe(r_state.mv_term_minutes) == 0) {
            r_state.mv_renew_countdown = r_state.mv_renew_period;
            mv_is_subscribed.store(true);
        } else {
            DUREDEZO_LOG(LOG_LV_ERROR, "Failed to Subscribe ONVIF Event.");
        }
    }
}

void RecordingMng::stepCapture(CycleState& r_state)
{
    RecordingProc(r_state.mv_loop_count);
}

void RecordingMng::endCycleStep(CycleState& r_state)
{
    if (r_state.mv_subscription_enabled) {
        // The stop waits for this request: a camera that hangs gets the short time-out.
        const CameraRequestTimeLimit v_limit(cameraRequestLimitSec());
        // Depends on the switch, not on mv_is_subscribed, so the request also goes out after a
        // failed subscription or renewal.
        if (mp_host->EventUnsubscribe() != 0) {
            DUREDEZO_LOG(LOG_LV_ERROR, "Failed to Unsubscribe ONVIF Event.");
        }
    }
    // prepareCycleStep subscribes only when this is false, so a following run depends on it being
    // cleared.
    mv_is_subscribed.store(false);
}

void RecordingMng::waitRestOfCycle(int64_t v_start_ms)
{
    // The rest of the cycle on the monotonic clock; a cycle that took longer is followed
    // at once. A stop request wakes the wait (the queue semaphore), so a stop does not
    // wait for the rest of the second.
    const int64_t v_deadline_ms = v_start_ms + mv_timings.cycle_ms;
    for (;;) {
        // Example with a cycle of 1000 ms begun at 5000: steps that end at 5300 leave 700 ms to
        // wait, steps that end at 6200 leave -200 and return at once. The next cycle takes its own
        // start time, so lost time is not caught up.
        const int64_t v_left_ms = v_deadline_ms - MonotonicMilliSeconds();
        if (v_left_ms <= 0) {
            return;
        }
        // A signal without a stop request only goes round the loop, which works out the remaining
        // time anew and so keeps the deadline.
        if (mv_queue_semaphore.WaitSignalFor(v_left_ms) && IsStopRequested()) {
            return;
        }
    }
}

// The manager must be owned by a shared_ptr: stopCycleThread gets its keep-alive from
// weak_from_this(), which would be empty for an object created any other way.
std::shared_ptr<RecordingMng> CreateRecordingMng(std::weak_ptr<IRecordingOwner> p_owner,
                                                 std::shared_ptr<IRecordingMngHost> p_host,
                                                 const RecordingMngTimings& cr_timings)
{
    return std::make_shared<RecordingMng>(std::move(p_owner), std::move(p_host), cr_timings);
}

} // namespace DURedEzo_RazirOvEVud
