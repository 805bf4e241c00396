// DURedEzo_HostCommands.h
// The direct methods that the client carries out with its host (the gateway box):
// "desiredRestart" (the host restarts the application or the camera), "desiredUpgradeVersion"
// (the client downloads and checks a new image and hands it to the host) and
// "desiredUploadLog" (the host writes its log, the client uploads it). The event thread's
// procedures (StartProcedures) call the functions below.
//
// The intervals are the product's; a test may shorten them for the whole process
// (SetHostCommandTimings) before the first method arrives.
#pragma once

#include <cstdint>

#include "DURedEzo_AplEventMethods.h"
#include "DURedEzo_Limits.h"

namespace DURedEzo_RazirOvEVud {

class MainEventThread;

struct HostCommandTimings {
    int32_t restart_polls = Limits::RESTART_FILE_POLLS;            // looks for the restart file
    int64_t restart_poll_ms = Limits::RESTART_FILE_POLL_MS;        // between two looks
    int64_t upgrade_settle_ms = Limits::UPGRADE_STOP_SETTLE_MS;    // after recording has stopped
    uint32_t upgrade_timeout_ms = Limits::UPGRADE_DOWNLOAD_TIMEOUT_MS; // the whole image download
    int32_t log_ready_polls = Limits::LOG_READY_POLLS;             // looks for the log's ready file
    int64_t log_ready_poll_ms = Limits::LOG_READY_POLL_MS;         // between two looks
    uint32_t log_upload_timeout_ms = Limits::LOG_UPLOAD_TIMEOUT_MS; // the whole log upload
};

/// Thread: any (a copy under a mutex).
void SetHostCommandTimings(const HostCommandTimings& cr_timings);
HostCommandTimings GetHostCommandTimings();

/// "desiredRestart": asks the host for a restart of the camera (target "device") or of the
/// application, then waits for the host's restart file, which tells of a failure.
/// Thread: the event thread.
void RunAplRestart(MainEventThread& r_mother, AplEvent_AplRestart& r_event);

/// "desiredUpgradeVersion": checks the request and queues the upgrade (AplEvent_VersionUpgrade);
/// a refused request is stored as the job's result and ends the process (status 1).
/// Thread: the event thread.
void RunVersionUpgradeCheck(MainEventThread& r_mother, AplEvent_OnVersionUpgrade& r_event);

/// "desiredUploadLog": checks the address and asks the host for its log; the wait for the
/// log and its upload are left to the dispatcher's thread (the event's rest of work).
/// Thread: the event thread.
void RunGetLog(MainEventThread& r_mother, AplEvent_OnGetLog& r_event);

} // namespace DURedEzo_RazirOvEVud
