// DURedEzo_AplEvent.cpp
#include "DURedEzo_AplEvent.h"

#include <exception>

#include "DURedEzo_AplEventMediator.h"
#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

namespace {

// Names the event kinds and runs the events that the main event thread processes. A blocking event
// wraps procImpl in ProcEvent: the poster waits on a semaphore that is signalled once, whether the
// work succeeded, threw or was abandoned. The start event also releases a second semaphore that
// lets the event loop begin, and the end event stops the drivers and workers. The table is indexed
// by kind, so its order must match the kind values; a missing entry would leave a null pointer at
// the end.
const char* const sc_kind_names[APL_EVENT_KIND_COUNT] = {
    "Start",          "End",
    "ReqSendCamReg",  "ReqSendCamInfo",
    "CameraEvent",    "MQTTResponse",
    "DataUploadComplete", "OnDeviceSetting",
    "OnPTZSetting",   "OnPTZGetting",
    "AplRestart",     "StopServerCommDriver",
    "OnGetSetting",   "OnGetLog",
    "OnSetPTZPreset", "OnDeletePTZPreset",
    "OnGetPTZPresets", "OnSetClickCentering",
    "GwboxResetting", "ReqSendCamRegRefresh",
    "OnVersionUpgrade", "VersionUpgrade",
};

} // namespace

const char* AplEventKindName(int32_t v_kind)
{
    // The kind is signed, so negative values must be refused as well before indexing.
    if (v_kind < 0 || v_kind >= APL_EVENT_KIND_COUNT) {
        return "(unknown)";
    }
    return sc_kind_names[v_kind];
}

// ---- AplEventBlockProcBase ----

AplEventBlockProcBase::~AplEventBlockProcBase()
{
    try {
        // Last chance to signal for an event that was neither processed nor abandoned; after
        // either of those it does nothing.
        signalOnce();
    } catch (...) {
        // A destructor never throws; the semaphore logs its own failures.
    }
}

void AplEventBlockProcBase::signalOnce()
{
    // The exchange lets exactly one caller see false, so competing paths cannot signal the
    // semaphore twice.
    if (!mv_signalled.exchange(true)) {
        mv_done_semaphore.SetSignalOn();
    }
}

// Returning says only that the event is finished with, not that it succeeded: a failed or
// abandoned event signals too.
void AplEventBlockProcBase::WaitProcDone()
{
    mv_done_semaphore.WaitSignal();
}

// Running out of time does not withdraw the event; it can still be processed later.
bool AplEventBlockProcBase::WaitProcDoneFor(int64_t v_timeout_ms)
{
    return mv_done_semaphore.WaitSignalFor(v_timeout_ms);
}

void AplEventBlockProcBase::ProcEvent(MainEventThread& r_mother)
{
    try {
        procImpl(r_mother);
    } catch (const std::exception& cr_e) {
        // A standard exception ends here, and the event then counts as processed like a successful
        // one.
        DUREDEZO_LOG(LOG_LV_TRACE, "[AplEventBlockProcBase] An error occurred in 'procImpl()'. (%s)", cr_e.what());
    } catch (...) {
        // Not a standard exception: the poster is released all the same, and the event
        // loop reports it.
        mv_processed.store(true, std::memory_order_release);
        signalOnce();
        throw;
    }
    // Set before the signal, so a poster that wakes up already sees the flag.
    mv_processed.store(true, std::memory_order_release);
    signalOnce();
}

void AplEventBlockProcBase::Abandon()
{
    // An event that is already finished must not be marked abandoned as well.
    if (mv_signalled.load() || mv_processed.load()) {
        return;
    }
    try {
        // Runs before the signal, so what it prepares is in place when the poster wakes.
        onAbandoned();
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[AplEventBlockProcBase] An error occurred in abandoning an event. (%s)", cr_e.what());
    }
    mv_abandoned.store(true, std::memory_order_release);
    signalOnce();
}

// ---- AplEvent_Start ----

AplEvent_Start::AplEvent_Start(BinSemaphore* p_starter)
    : AplEventBlockProcBase(AplEventKind_Start), mp_starter(p_starter)
{
}

AplEvent_Start::~AplEvent_Start()
{
    try {
        // Covers the case where procImpl never ran or failed before releasing the starter;
        // otherwise the pointer is already null.
        AllowStartEventLoop();
    } catch (...) {
        // A destructor never throws.
    }
}

void AplEvent_Start::AllowStartEventLoop()
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] AplEvent_Start::AllowStartEventLoop()");
    // Taking the pointer out atomically means the starter is signalled at most once and not
    // touched again afterwards.
    BinSemaphore* p_starter = mp_starter.exchange(nullptr);
    if (p_starter != nullptr) {
        p_starter->SetSignalOn();
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] AplEvent_Start::AllowStartEventLoop()");
}

void AplEvent_Start::procImpl(MainEventThread& r_mother)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] AplEvent_Start::procImpl(MainEventThread& r_mother)");
    // The local shared pointer keeps the procedures alive until Start has returned.
    std::shared_ptr<EventProcedures> p_procedures = r_mother.GetEventProcedures();
    p_procedures->Start(r_mother, *this);
    // Reached only when Start returns normally, so the loop is let go after the start-up work.
    AllowStartEventLoop();
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] AplEvent_Start::procImpl(MainEventThread& r_mother)");
}

// ---- AplEvent_End ----

void AplEvent_End::procImpl(MainEventThread& r_mother)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] AplEvent_End::procImpl(MainEventThread& r_mother)");
    DUREDEZO_LOG(LOG_LV_DEBUG, "Stop All Threads.");
    // The steps run in this order, and an exception in one skips those after it. The movie is
    // deleted last, after recording and uploading were told to stop.
    r_mother.StopRecordingMng();
    r_mother.StopCamDriver();
    r_mother.StopVantrelServerCommDriver();
    r_mother.StopDataUploader();
    r_mother.DeleteH264Movie();
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] AplEvent_End::procImpl(MainEventThread& r_mother)");
}

// ---- AplEvent_StopServerCommDriver ----

AplEvent_StopServerCommDriver::AplEvent_StopServerCommDriver() : AplEvent(AplEventKind_StopServerCommDriver)
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] AplEvent_StopServerCommDriver::AplEvent_StopServerCommDriver()");
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] AplEvent_StopServerCommDriver::AplEvent_StopServerCommDriver()");
}

void AplEvent_StopServerCommDriver::ProcEvent(MainEventThread& r_mother)
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] AplEvent_StopServerCommDriver::ProcEvent(MainEventThread& r_mother)");
    // There is no catch here, so an exception goes straight to the caller of ProcEvent.
    r_mother.StopVantrelServerCommDriver();
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] AplEvent_StopServerCommDriver::ProcEvent(MainEventThread& r_mother)");
}

} // namespace DURedEzo_RazirOvEVud
