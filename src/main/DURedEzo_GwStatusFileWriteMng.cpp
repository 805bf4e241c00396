// DURedEzo_GwStatusFileWriteMng.cpp
#include "DURedEzo_GwStatusFileWriteMng.h"

#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_FaultReport.h"
#include "DURedEzo_File.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_Time.h"

namespace DURedEzo_Common {

using DURedEzo_RazirOvEVud::FilePath;
using DURedEzo_RazirOvEVud::MutexLocker;
using DURedEzo_RazirOvEVud::WriteLog;

// Writes queued gateway requests one at a time to a single status file, whose disappearance
// signals that the host took the last one. PushRequest filters what enters the queue; threadProc
// takes a record out, waits in waitFileTaken until the path is free, then calls writeOne. The last
// queued dynamic state is shared between the queueing side and the writer thread, under the queue
// mutex.
GwStatusFileWriteMng::GwStatusFileWriteMng(const FixedString& cr_file_path, int64_t v_poll_interval_ms)
    : mv_file_path(cr_file_path), mv_poll_interval_ms(v_poll_interval_ms > 0 ? v_poll_interval_ms : 1)
{
    const FilePath v_path(mv_file_path);
    if (v_path.Exists()) {
        v_path.Delete(); // a request left by an earlier run must not block the first one
    }
}

GwStatusFileWriteMng::~GwStatusFileWriteMng()
{
    StopThreadBase(); // threadProc uses our members: end it before they go
}

// The caller must hold the queue mutex. Dynamic states are coalesced: with A and then a GET_LOG
// queued, pushing a different state B leaves GET_LOG, B. Other requests are appended even when
// equal to a queued one.
void GwStatusFileWriteMng::PushRequest(std::list<GwStatus>& r_queue, const GwStatus& cr_request)
{
    DUREDEZO_ASSERT(mv_queue_mutex.IsHeldByCurrentThread());
    if (cr_request.GetRequest() == GwStatus::ERequest_DynamicStateNotify) {
        if (mp_last_dynamic && mp_last_dynamic->SameFileContent(cr_request)) {
            return; // the host has, or will have, this very file
        }
        r_queue.remove_if([](const GwStatus& cr_queued) {
            const auto p_request = cr_queued.FindItem(GwStsName_REQUEST);
            return p_request && p_request->GetERequest() == GwStatus::ERequest_DynamicStateNotify;
        });
        r_queue.push_back(cr_request);
        // This copy outlives the queue entry, so a repeat is still recognised after the writer has
        // dequeued the original.
        mp_last_dynamic = std::make_unique<GwStatus>(cr_request);
        return;
    }
    r_queue.push_back(cr_request);
}

// Polls until the file is gone. A stop is noticed only between sleeps, so it can take about one
// interval to act.
bool GwStatusFileWriteMng::waitFileTaken()
{
    const FilePath v_path(mv_file_path);
    while (v_path.Exists()) {
        if (IsStopRequested()) {
            return false;
        }
        DURedEzo_RazirOvEVud::sleepMs(mv_poll_interval_ms);
    }
    // A stop that arrives just as the file vanishes still prevents the next write.
    return !IsStopRequested();
}

void GwStatusFileWriteMng::writeOne(const GwStatus& cr_request)
{
    if (!cr_request.WriteToFile(mv_file_path)) {
        if (cr_request.GetRequest() == GwStatus::ERequest_DynamicStateNotify) {
            // Locked only after the file work, so a slow disk does not hold up PushRequest.
            MutexLocker v_lock(mv_queue_mutex);
            mp_last_dynamic.reset(); // not written: the same state is queued again
        }
        DUREDEZO_LOG_AS(::DURedEzo_RazirOvEVud::LOG_LV_ERROR, "threadProc",
                        "[GwStatusFileWriteMng::threadProc()] The '%s' request could not be written; it is dropped.",
                        cr_request.GetRequestText().GetString());
    }
}

void GwStatusFileWriteMng::threadProc()
{
    DUREDEZO_LOG(::DURedEzo_RazirOvEVud::LOG_LV_TRACE, "[Enter] GwStatusFileWriteMng::threadProc()");
    for (;;) {
        GwStatus v_request;
        if (!DequeueRequest(v_request)) {
            break;
        }
        try {
            if (!waitFileTaken()) {
                // The record already dequeued is given up here, unwritten.
                break;
            }
            writeOne(v_request);
        } catch (const std::exception& cr_e) {
            // One bad record (no configuration, a broken item) must not end the writer.
            DUREDEZO_REPORT_EXCEPTION("GwStatusFileWriteMng::threadProc", cr_e,
                                      {DURedEzo_RazirOvEVud::FaultText::Line});
            DUREDEZO_LOG(::DURedEzo_RazirOvEVud::LOG_LV_ERROR, "[GwStatusFileWriteMng::threadProc()] The request is dropped.");
        }
    }
    DUREDEZO_LOG(::DURedEzo_RazirOvEVud::LOG_LV_TRACE, "[Exit ] GwStatusFileWriteMng::threadProc()");
}

} // namespace DURedEzo_Common
