// DURedEzo_EventProcedures.h
// The procedures behind the start event and the direct-method events. The command and
// event handlers derive from EventProcedures and override the procedures they carry out;
// the event thread runs them (MainEventThread::SetEventProcedures installs them).
//
// The defaults here stand in until then: the start procedure only releases its starter,
// and every direct method is answered as a failure ("unknownError", "Not available.").
//
// Thread: every procedure runs on the event thread with the processing mutex held.
#pragma once

#include "DURedEzo_AplEventMethods.h"

namespace DURedEzo_RazirOvEVud {

class AplEvent_Start;

class EventProcedures
{
public:
    virtual ~EventProcedures() = default;

    /// The start procedure. Must release the starter (AllowStartEventLoop) when done; the
    /// event releases it at the latest when it is destroyed.
    virtual void Start(MainEventThread& r_mother, AplEvent_Start& r_event);

    virtual void OnDeviceSetting(MainEventThread& r_mother, AplEvent_OnDeviceSetting& r_event);
    virtual void OnPTZSetting(MainEventThread& r_mother, AplEvent_OnPTZSetting& r_event);
    virtual void OnPTZGetting(MainEventThread& r_mother, AplEvent_OnPTZGetting& r_event);
    virtual void AplRestart(MainEventThread& r_mother, AplEvent_AplRestart& r_event);
    virtual void OnGetSetting(MainEventThread& r_mother, AplEvent_OnGetSetting& r_event);
    virtual void OnGetLog(MainEventThread& r_mother, AplEvent_OnGetLog& r_event);
    virtual void OnSetPTZPreset(MainEventThread& r_mother, AplEvent_OnSetPTZPreset& r_event);
    virtual void OnDeletePTZPreset(MainEventThread& r_mother, AplEvent_OnDeletePTZPreset& r_event);
    virtual void OnGetPTZPresets(MainEventThread& r_mother, AplEvent_OnGetPTZPresets& r_event);
    virtual void OnClickCentering(MainEventThread& r_mother, AplEvent_OnClickCentering& r_event);
    virtual void GwboxResetting(MainEventThread& r_mother, AplEvent_GwboxResetting& r_event);
    virtual void OnVersionUpgrade(MainEventThread& r_mother, AplEvent_OnVersionUpgrade& r_event);

protected:
    /// The default answer of a procedure that this build does not carry out.
    static void NotAvailable(AplEventDirectMethod& r_event);
};

} // namespace DURedEzo_RazirOvEVud
