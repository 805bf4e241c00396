// DURedEzo_GwStatusFileWriteMng.cpp
#include "DURedEzo_GwStatusFileWriteMng.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_File.h"
#include "DURedEzo_Log.h"

namespace DURedEzo_Common {

using DURedEzo_RazirOvEVud::FilePath;
using DURedEzo_RazirOvEVud::MutexLocker;
using DURedEzo_RazirOvEVud::WriteLog;

namespace {

// Sleeps the whole interval; a sleep cut short by a signal goes on for the time left.
void sleepMilliSeconds(int64_t v_ms)
{
    struct timespec v_left {};
    v_left.tv_sec = static_cast<time_t>(v_ms / 1000);
    v_left.tv_nsec = static_cast<long>((v_ms % 1000) * 1000000);
    while (::nanosleep(&v_left, &v_left) != 0 && errno == EINTR) {
    }
}

} // namespace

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

void GwStatusFileWriteMng::PushRequest(std::list<GwStatus>& r_queue, const GwStatus& cr_request)
{
    DUREDEZO_ASSERT(mv_queue_mutex.IsHeldByCurrentThread());
    if (cr_request.GetRequest() == GwStatus::ERequest_DynamicStateNotify) {
        r_queue.remove_if([](const GwStatus& cr_queued) {
            const auto p_request = cr_queued.FindItem(GwStsName_REQUEST);
            return p_request && p_request->GetERequest() == GwStatus::ERequest_DynamicStateNotify;
        });
    }
    r_queue.push_back(cr_request);
}

bool GwStatusFileWriteMng::waitFileTaken()
{
    const FilePath v_path(mv_file_path);
    while (v_path.Exists()) {
        if (IsStopRequested()) {
            return false;
        }
        sleepMilliSeconds(mv_poll_interval_ms);
    }
    return !IsStopRequested();
}

void GwStatusFileWriteMng::writeOne(const GwStatus& cr_request)
{
    if (!cr_request.WriteToFile(mv_file_path)) {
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
                break;
            }
            writeOne(v_request);
        } catch (const std::exception& cr_e) {
            // One bad record (no configuration, a broken item) must not end the writer.
            char v_message[256];
            std::snprintf(v_message, sizeof(v_message), "An error occurred in GwStatusFileWriteMng::threadProc. (%s)",
                          cr_e.what());
            DUREDEZO_LOG(::DURedEzo_RazirOvEVud::LOG_LV_ERROR, "%s The request is dropped.", v_message);
            DURedEzo_RazirOvEVud::FaultReportQueue::SetErrorInfo(DURedEzo_RazirOvEVud::errorSoftException,
                                                                 FixedString(v_message));
        }
    }
    DUREDEZO_LOG(::DURedEzo_RazirOvEVud::LOG_LV_TRACE, "[Exit ] GwStatusFileWriteMng::threadProc()");
}

} // namespace DURedEzo_Common
