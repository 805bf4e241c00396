// DURedEzo_EventProcedures.cpp
#include "DURedEzo_EventProcedures.h"

#include "DURedEzo_AplEvent.h"
#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

// Takes the common base of the direct-method events, so one function answers them all; the kind
// name in the log tells which one was called.
void EventProcedures::NotAvailable(AplEventDirectMethod& r_event)
{
    DUREDEZO_LOG(LOG_LV_WARNG, "[EventProcedures] '%s' is not available.", r_event.GetKindName());
    r_event.SetResult(METHOD_STATUS_FAILURE, MethodCodeUnknownError, FixedString("Not available."));
}

// Has no result to set, unlike the direct methods, which is why it is written out instead of using
// the macro below.
void EventProcedures::Start(MainEventThread& /*r_mother*/, AplEvent_Start& r_event)
{
    r_event.AllowStartEventLoop();
}

// Each use defines one member function. CLASS must be a complete type derived from
// AplEventDirectMethod, or the call to NotAvailable() does not compile.
#define DUREDEZO_DEFAULT_PROCEDURE(PROC, CLASS)                                      \
    void EventProcedures::PROC(MainEventThread& /*r_mother*/, CLASS& r_event)      \
    {                                                                              \
        NotAvailable(r_event);                                                     \
    }

// A new direct method needs its virtual declaration in the class and a line here with the same
// name and event type.
DUREDEZO_DEFAULT_PROCEDURE(OnDeviceSetting, AplEvent_OnDeviceSetting)
DUREDEZO_DEFAULT_PROCEDURE(OnPTZSetting, AplEvent_OnPTZSetting)
DUREDEZO_DEFAULT_PROCEDURE(OnPTZGetting, AplEvent_OnPTZGetting)
DUREDEZO_DEFAULT_PROCEDURE(AplRestart, AplEvent_AplRestart)
DUREDEZO_DEFAULT_PROCEDURE(OnGetSetting, AplEvent_OnGetSetting)
DUREDEZO_DEFAULT_PROCEDURE(OnGetLog, AplEvent_OnGetLog)
DUREDEZO_DEFAULT_PROCEDURE(OnSetPTZPreset, AplEvent_OnSetPTZPreset)
DUREDEZO_DEFAULT_PROCEDURE(OnDeletePTZPreset, AplEvent_OnDeletePTZPreset)
DUREDEZO_DEFAULT_PROCEDURE(OnGetPTZPresets, AplEvent_OnGetPTZPresets)
DUREDEZO_DEFAULT_PROCEDURE(OnClickCentering, AplEvent_OnClickCentering)
DUREDEZO_DEFAULT_PROCEDURE(GwboxResetting, AplEvent_GwboxResetting)
DUREDEZO_DEFAULT_PROCEDURE(OnVersionUpgrade, AplEvent_OnVersionUpgrade)

#undef DUREDEZO_DEFAULT_PROCEDURE

} // namespace DURedEzo_RazirOvEVud
