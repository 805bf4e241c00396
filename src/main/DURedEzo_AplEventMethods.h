// DURedEzo_AplEventMethods.h
// The blocking events of the service's direct methods (kinds 7 to 10, 12 to 18 and 20).
// Each keeps a reference to the method's JSON body (owned by the dispatcher, which waits
// for the event and so outlives its run) and carries the procedure's result: a status
// (200 success, 400 parameter error, 500 other failure), a result code and a message,
// both empty on success.
//
// The work of each event is a procedure of EventProcedures (DURedEzo_EventProcedures.h),
// which the command handlers fill in.
//
// Result rules (the poster reads them with GetOutcome after WaitProcDone):
//  - a procedure must call SetResultOK or SetResult; one that returns without either is a
//    failure ("unknownError");
//  - a procedure that throws keeps the failure (code or message) it had set before; when
//    it had set none, ExceptionJsonValueBadType is answered 400 "parameterError:
//    Unexpected JSON" and any other exception 500 "unknownError" with the exception's
//    text (at most 128 characters);
//  - an event dropped unrun (event thread stopped) is a failure ("unknownError").
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "DURedEzo_AplEvent.h"
#include "DURedEzo_JSON.h"
#include "DURedEzo_String.h"

namespace DURedEzo_RazirOvEVud {

class EventProcedures;

constexpr int32_t METHOD_STATUS_NONE = 0;
constexpr int32_t METHOD_STATUS_OK = 200;
constexpr int32_t METHOD_STATUS_PARAMETER_ERROR = 400;
constexpr int32_t METHOD_STATUS_FAILURE = 500;

// Code given to a failure that came without one.
inline const FixedString MethodCodeUnknownError{"unknownError"};
// Code of a payload item of the wrong JSON type.
inline const FixedString MethodCodeUnexpectedJson{"parameterError: Unexpected JSON"};

class AplEventDirectMethod : public AplEventBlockProcBase
{
public:
    /// Thread of the result accessors: the event thread while it runs, the poster after
    /// WaitProcDone (the completion semaphore orders the two).
    int32_t GetStatusCode() const { return mv_status; }
    const FixedString& GetResultCode() const { return mv_result_code; }
    const FixedString& GetResultMessage() const { return mv_result_message; }
    const JSONValue_Object& GetPayload() const { return mr_payload; }

    void SetResultOK() { SetResult(METHOD_STATUS_OK, FixedString(), FixedString()); }
    void SetResult(int32_t v_status, const FixedString& cr_code, const FixedString& cr_message);
    void SetResultMessage(const FixedString& cr_message) { mv_result_message = cr_message; }
    /// The payload readers' action for a missing item: queues "errorSoftException" with the
    /// text, then status 400, code "parameterError: <name>", message the text.
    void SetParameterError(const FixedString& cr_item_name, const FixedString& cr_text);

    /// The answer the dispatcher gives: false with a code (never empty) and a message when
    /// the method failed (also when it never ran or left no result), true otherwise.
    bool GetOutcome(FixedString& r_code, FixedString& r_message) const;

    /// Work that the procedure leaves to the poster's thread because it must not hold the
    /// event thread (the log upload's wait and transfer). Set by the procedure on its way
    /// to success, without a result: the rest sets the result. Thread: the event thread.
    using RestOfWork = std::function<void(AplEventDirectMethod& r_event)>;
    void SetRestOffEventThread(RestOfWork v_rest) { mv_rest = std::move(v_rest); }
    bool HasRestOffEventThread() const { return static_cast<bool>(mv_rest); }
    /// Runs the rest once (after WaitProcDone, on the poster's thread); an exception it
    /// throws is a failure as in the procedure. Does nothing without a rest or when the
    /// procedure has already failed.
    void RunRestOffEventThread();

    /// The report body that the procedure built, if any (empty at construction). Thread:
    /// the event thread.
    std::shared_ptr<JSONValue_Object> GetReplyObject() const { return mp_reply; }
    void SetReplyObject(std::shared_ptr<JSONValue_Object> p_reply) { mp_reply = std::move(p_reply); }

protected:
    AplEventDirectMethod(int32_t v_kind, const JSONValue_Object& cr_payload)
        : AplEventBlockProcBase(v_kind), mr_payload(cr_payload)
    {
    }
    void procImpl(MainEventThread& r_mother) final;
    void onAbandoned() override;
    // The failure of the exception being handled (call only inside a catch block) that
    // escaped the procedure or its rest.
    void setFailureOfException();
    /// Calls this event's procedure of r_procedures.
    virtual void runProcedure(MainEventThread& r_mother, EventProcedures& r_procedures) = 0;

private:
    // Sets the failure when the procedure had set neither code nor message.
    void setFailureUnlessSet(int32_t v_status, const FixedString& cr_code, const char* cp_message);

    const JSONValue_Object& mr_payload; // borrowed: the dispatcher keeps it until after the wait
    std::shared_ptr<JSONValue_Object> mp_reply;
    RestOfWork mv_rest; // set by the procedure, run and released by the poster
    int32_t mv_status = METHOD_STATUS_NONE;
    FixedString mv_result_code;
    FixedString mv_result_message;
};

// Declares one direct-method event class whose procedure is EventProcedures::NAME.
#define DUREDEZO_DECLARE_METHOD_EVENT(CLASS, KIND, PROC)                                      \
    class CLASS : public AplEventDirectMethod                                                \
    {                                                                                        \
    public:                                                                                  \
        explicit CLASS(const JSONValue_Object& cr_payload) : AplEventDirectMethod(KIND, cr_payload) {} \
                                                                                             \
    protected:                                                                               \
        void runProcedure(MainEventThread& r_mother, EventProcedures& r_procedures) override; \
    }

// Kind 7. The camera-mode updater that its procedure starts and its request records are
// declared here and built by the command handlers (DURedEzo_CameraModeUpdater.h).
class AplEvent_OnDeviceSetting : public AplEventDirectMethod
{
public:
    class CameraModeUpdater;
    class CameraModeUpdateInfo;
    class CameraModeUpdateInfo_Movie;

    explicit AplEvent_OnDeviceSetting(const JSONValue_Object& cr_payload)
        : AplEventDirectMethod(AplEventKind_OnDeviceSetting, cr_payload)
    {
    }

protected:
    void runProcedure(MainEventThread& r_mother, EventProcedures& r_procedures) override;
};

DUREDEZO_DECLARE_METHOD_EVENT(AplEvent_OnPTZSetting, AplEventKind_OnPTZSetting, OnPTZSetting);
DUREDEZO_DECLARE_METHOD_EVENT(AplEvent_OnPTZGetting, AplEventKind_OnPTZGetting, OnPTZGetting);
DUREDEZO_DECLARE_METHOD_EVENT(AplEvent_AplRestart, AplEventKind_AplRestart, AplRestart);
DUREDEZO_DECLARE_METHOD_EVENT(AplEvent_OnGetSetting, AplEventKind_OnGetSetting, OnGetSetting);
DUREDEZO_DECLARE_METHOD_EVENT(AplEvent_OnGetLog, AplEventKind_OnGetLog, OnGetLog);
DUREDEZO_DECLARE_METHOD_EVENT(AplEvent_OnSetPTZPreset, AplEventKind_OnSetPTZPreset, OnSetPTZPreset);
DUREDEZO_DECLARE_METHOD_EVENT(AplEvent_OnDeletePTZPreset, AplEventKind_OnDeletePTZPreset, OnDeletePTZPreset);
DUREDEZO_DECLARE_METHOD_EVENT(AplEvent_OnGetPTZPresets, AplEventKind_OnGetPTZPresets, OnGetPTZPresets);
DUREDEZO_DECLARE_METHOD_EVENT(AplEvent_OnClickCentering, AplEventKind_OnSetClickCentering, OnClickCentering);
DUREDEZO_DECLARE_METHOD_EVENT(AplEvent_GwboxResetting, AplEventKind_GwboxResetting, GwboxResetting);
DUREDEZO_DECLARE_METHOD_EVENT(AplEvent_OnVersionUpgrade, AplEventKind_OnVersionUpgrade, OnVersionUpgrade);

#undef DUREDEZO_DECLARE_METHOD_EVENT

/// The direct-method event of a kind, built on cr_payload (borrowed, see above); null for
/// a kind that is no direct method. Thread: any.
std::shared_ptr<AplEventDirectMethod> CreateDirectMethodEvent(int32_t v_kind, const JSONValue_Object& cr_payload);

/// The class name of a direct-method event kind, for log lines ("AplEvent_OnPTZSetting").
const char* DirectMethodEventClassName(int32_t v_kind);

} // namespace DURedEzo_RazirOvEVud
