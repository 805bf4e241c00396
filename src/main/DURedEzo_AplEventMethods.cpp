// DURedEzo_AplEventMethods.cpp
#include "DURedEzo_AplEventMethods.h"

#include <exception>
#include <new>

#include "DURedEzo_AplEventMediator.h"
#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_EventProcedures.h"
#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

// Turns whatever a request's procedure does into one answer of status, code and message. The event
// thread enters through procImpl, and runProcedure picks the matching function of EventProcedures,
// which fills the result fields or throws. After its wait the poster calls RunRestOffEventThread
// and then GetOutcome, in that order, because the rest writes the same fields and they have no
// lock here. Throughout, a non-empty code or message means failure, and the status decides only
// when both are empty. The two switches at the end map a kind to its event object and to its class
// name.
void AplEventDirectMethod::SetResult(int32_t v_status, const FixedString& cr_code, const FixedString& cr_message)
{
    mv_status = v_status;
    mv_result_code = cr_code;
    mv_result_message = cr_message;
}

void AplEventDirectMethod::SetParameterError(const FixedString& cr_item_name, const FixedString& cr_text)
{
    // The error goes to the fault report queue as well as into this event's answer.
    FaultReportQueue::SetErrorInfo(errorSoftException, cr_text);
    char v_code[256];
    // snprintf cuts a long name instead of overrunning: the prefix takes 16 of the 256 bytes and
    // the terminator one, so up to 239 bytes of the name remain. An item "pan" gives
    // "parameterError: pan".
    std::snprintf(v_code, sizeof(v_code), "parameterError: %s", cr_item_name.GetString());
    SetResult(METHOD_STATUS_PARAMETER_ERROR, FixedString(v_code), cr_text);
}

void AplEventDirectMethod::setFailureUnlessSet(int32_t v_status, const FixedString& cr_code, const char* cp_message)
{
    // A procedure that set its own failure before the exception keeps it; one that had set
    // nothing (or success) would otherwise be answered "OK".
    if (mv_result_code.IsEmpty() && mv_result_message.IsEmpty()) {
        SetResult(v_status, cr_code, FixedString::FromLimitedText(cp_message));
    }
}

void AplEventDirectMethod::procImpl(MainEventThread& r_mother)
{
    try {
        // Fetched inside the try, so an exception thrown here is also turned into a result. The
        // local shared_ptr keeps the procedures alive for the whole run.
        std::shared_ptr<EventProcedures> p_procedures = r_mother.GetEventProcedures();
        runProcedure(r_mother, *p_procedures);
    } catch (...) {
        setFailureOfException();
        // The result is stored before the exception travels on, so the caller sees the exception
        // and the poster still finds an answer.
        throw;
    }
}

// Rethrows the current exception to sort it by type, which lets procImpl and the rest share one
// mapping. With no exception being handled, the bare throw would end the program through
// std::terminate.
void AplEventDirectMethod::setFailureOfException()
{
    mv_rest = nullptr; // a procedure that failed leaves no work behind
    try {
        throw;
    } catch (const ExceptionJsonValueBadType& cr_e) {
        // An item of the wrong JSON type that the procedure did not answer itself.
        setFailureUnlessSet(METHOD_STATUS_PARAMETER_ERROR, MethodCodeUnexpectedJson, cr_e.what());
    } catch (const std::exception& cr_e) {
        // With nothing set before, a std::runtime_error("timeout") becomes status 500, code
        // "unknownError", message "timeout".
        setFailureUnlessSet(METHOD_STATUS_FAILURE, MethodCodeUnknownError, cr_e.what());
    } catch (...) {
        setFailureUnlessSet(METHOD_STATUS_FAILURE, MethodCodeUnknownError, "An unknown error occurred.");
    }
}

void AplEventDirectMethod::RunRestOffEventThread()
{
    RestOfWork v_rest;
    // The swap empties the member before the work runs, so a second call finds nothing to do. It
    // also means that setFailureOfException can clear mv_rest without destroying the function that
    // is running.
    v_rest.swap(mv_rest);
    // The status is not tested: a procedure that leaves a rest may still have METHOD_STATUS_NONE
    // here.
    if (!v_rest || !mv_result_code.IsEmpty() || !mv_result_message.IsEmpty()) {
        return;
    }
    try {
        v_rest(*this);
    } catch (...) {
        // Unlike procImpl, nothing is rethrown: the poster goes on to GetOutcome and reads the
        // failure there.
        setFailureOfException();
        DUREDEZO_LOG(LOG_LV_ERROR, "[%s] An error occurred off the event thread. (%s)", GetKindName(),
                     mv_result_message.GetString());
    }
}

void AplEventDirectMethod::onAbandoned()
{
    // Replaces any earlier result, so the plain accessors agree with what GetOutcome reports for
    // an abandoned event.
    SetResult(METHOD_STATUS_FAILURE, MethodCodeUnknownError, FixedString("The request was not processed."));
}

bool AplEventDirectMethod::GetOutcome(FixedString& r_code, FixedString& r_message) const
{
    // Comes first, so the result fields count only for an event that really ran.
    if (WasAbandoned() || !WasProcessed()) {
        r_code = MethodCodeUnknownError;
        r_message = FixedString("The request was not processed.");
        return false;
    }
    // Text outweighs the status: SetResultOK followed by SetResultMessage("x") is reported as a
    // failure with "unknownError" and "x".
    if (!mv_result_code.IsEmpty() || !mv_result_message.IsEmpty()) {
        r_code = mv_result_code.IsEmpty() ? MethodCodeUnknownError : mv_result_code;
        r_message = mv_result_message;
        return false;
    }
    // Reached, for example, when a rest returned without setting a result.
    if (mv_status == METHOD_STATUS_NONE) {
        r_code = MethodCodeUnknownError;
        r_message = FixedString("The request ended without a result.");
        return false;
    }
    // A bare failure status, such as 500 with no texts, still gets a code; its message stays
    // empty.
    if (mv_status != METHOD_STATUS_OK) {
        r_code = MethodCodeUnknownError;
        r_message = FixedString();
        return false;
    }
    // On success r_code and r_message keep what the caller had in them.
    return true;
}

void AplEvent_OnDeviceSetting::runProcedure(MainEventThread& r_mother, EventProcedures& r_procedures)
{
    r_procedures.OnDeviceSetting(r_mother, *this);
}

// Each class needs its own override because *this must have the concrete event type that its
// procedure takes; a single body in the base class would pass only the base type.
#define DUREDEZO_DEFINE_METHOD_EVENT(CLASS, PROC)                                          \
    void CLASS::runProcedure(MainEventThread& r_mother, EventProcedures& r_procedures)   \
    {                                                                                    \
        r_procedures.PROC(r_mother, *this);                                              \
    }

DUREDEZO_DEFINE_METHOD_EVENT(AplEvent_OnPTZSetting, OnPTZSetting)
DUREDEZO_DEFINE_METHOD_EVENT(AplEvent_OnPTZGetting, OnPTZGetting)
DUREDEZO_DEFINE_METHOD_EVENT(AplEvent_AplRestart, AplRestart)
DUREDEZO_DEFINE_METHOD_EVENT(AplEvent_OnGetSetting, OnGetSetting)
DUREDEZO_DEFINE_METHOD_EVENT(AplEvent_OnGetLog, OnGetLog)
DUREDEZO_DEFINE_METHOD_EVENT(AplEvent_OnSetPTZPreset, OnSetPTZPreset)
DUREDEZO_DEFINE_METHOD_EVENT(AplEvent_OnDeletePTZPreset, OnDeletePTZPreset)
DUREDEZO_DEFINE_METHOD_EVENT(AplEvent_OnGetPTZPresets, OnGetPTZPresets)
DUREDEZO_DEFINE_METHOD_EVENT(AplEvent_OnClickCentering, OnClickCentering)
DUREDEZO_DEFINE_METHOD_EVENT(AplEvent_GwboxResetting, GwboxResetting)
DUREDEZO_DEFINE_METHOD_EVENT(AplEvent_OnVersionUpgrade, OnVersionUpgrade)

#undef DUREDEZO_DEFINE_METHOD_EVENT

std::shared_ptr<AplEventDirectMethod> CreateDirectMethodEvent(int32_t v_kind, const JSONValue_Object& cr_payload)
{
    // A new kind needs a case here and in DirectMethodEventClassName.
    switch (v_kind) {
    case AplEventKind_OnDeviceSetting: return std::make_shared<AplEvent_OnDeviceSetting>(cr_payload);
    case AplEventKind_OnPTZSetting: return std::make_shared<AplEvent_OnPTZSetting>(cr_payload);
    case AplEventKind_OnPTZGetting: return std::make_shared<AplEvent_OnPTZGetting>(cr_payload);
    case AplEventKind_AplRestart: return std::make_shared<AplEvent_AplRestart>(cr_payload);
    case AplEventKind_OnGetSetting: return std::make_shared<AplEvent_OnGetSetting>(cr_payload);
    case AplEventKind_OnGetLog: return std::make_shared<AplEvent_OnGetLog>(cr_payload);
    case AplEventKind_OnSetPTZPreset: return std::make_shared<AplEvent_OnSetPTZPreset>(cr_payload);
    case AplEventKind_OnDeletePTZPreset: return std::make_shared<AplEvent_OnDeletePTZPreset>(cr_payload);
    case AplEventKind_OnGetPTZPresets: return std::make_shared<AplEvent_OnGetPTZPresets>(cr_payload);
    case AplEventKind_OnSetClickCentering: return std::make_shared<AplEvent_OnClickCentering>(cr_payload);
    case AplEventKind_GwboxResetting: return std::make_shared<AplEvent_GwboxResetting>(cr_payload);
    case AplEventKind_OnVersionUpgrade: return std::make_shared<AplEvent_OnVersionUpgrade>(cr_payload);
    default: return nullptr;
    }
}

const char* DirectMethodEventClassName(int32_t v_kind)
{
    switch (v_kind) {
    case AplEventKind_OnDeviceSetting: return "AplEvent_OnDeviceSetting";
    case AplEventKind_OnPTZSetting: return "AplEvent_OnPTZSetting";
    case AplEventKind_OnPTZGetting: return "AplEvent_OnPTZGetting";
    case AplEventKind_AplRestart: return "AplEvent_AplRestart";
    case AplEventKind_OnGetSetting: return "AplEvent_OnGetSetting";
    case AplEventKind_OnGetLog: return "AplEvent_OnGetLog";
    case AplEventKind_OnSetPTZPreset: return "AplEvent_OnSetPTZPreset";
    case AplEventKind_OnDeletePTZPreset: return "AplEvent_OnDeletePTZPreset";
    case AplEventKind_OnGetPTZPresets: return "AplEvent_OnGetPTZPresets";
    // The class name lacks the "Set" of the kind's name.
    case AplEventKind_OnSetClickCentering: return "AplEvent_OnClickCentering";
    case AplEventKind_GwboxResetting: return "AplEvent_GwboxResetting";
    case AplEventKind_OnVersionUpgrade: return "AplEvent_OnVersionUpgrade";
    default: return "(unknown)";
    }
}

} // namespace DURedEzo_RazirOvEVud
