// DURedEzo_ServerMethodDriver.h
// ServerMethodCommDriver: the class-level operations of the service-method layer. This
// file holds the answers to direct methods ("reportResult", sendResult) and the sending
// half of the fault queue ("reportAbnormality", SendErrorInfo); the queue itself is the
// FaultReportQueue base, so ServerMethodCommDriver::SetErrorInfo is the queue's call.
// The direct-method dispatcher (requestHandler and one handler per method) joins this
// class later.
#pragma once

#include <memory>

#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_JSON.h"
#include "DURedEzo_ServerCommSeams.h"
#include "DURedEzo_ServerMethodDispatchHost.h"
#include "DURedEzo_String.h"

namespace DURedEzo_RazirOvEVud {

// A direct method's body: its text, and the tree the channel parsed it into (parsed once:
// the handler reads this tree and never the text again). A body that comes without a tree
// (a caller of the dispatcher other than the channel) is parsed when its tree is asked for.
struct MethodBody {
    FixedString mv_text;
    std::shared_ptr<const JSONValue_Object> mp_tree;

    /// The tree, which must be a JSON object (else std::bad_cast); parsed from the text
    /// only when none came with it. Throws as JSONValueBase::Parse does.
    std::shared_ptr<const JSONValue_Object> Tree() const;
};

class ServerMethodCommDriver : public FaultReportQueue
{
public:
    ServerMethodCommDriver() = delete;

    /// Answers a direct method with "reportResult". When the code or the message is not
    /// empty both are sent ("unknownError" for an empty code); NG "processingError" (a
    /// refused method) as a refusal, which a full output queue drops first. Without a
    /// control channel driver the answer is logged and lost. Thread: any. Blocks: as the
    /// driver's write.
    static void sendResult(IServerCommOwner& r_owner, const FixedString& cr_cause_method,
                           const FixedString& cr_job_id, const FixedString& cr_result, const FixedString& cr_code,
                           const FixedString& cr_message);

    /// Sends the oldest queued fault as "reportAbnormality" and removes it from the queue,
    /// whatever the channel did with it. Without a driver the queue is left unchanged.
    /// The queue's mutex is not held while the report is written, so threads that queue
    /// faults never wait for the network. Thread: any (one call at a time is serialized).
    static void SendErrorInfo(IServerCommOwner& r_owner);

    /// The compact "reportResult" body (members in the fixed order).
    static FixedString BuildResultBody(const FixedString& cr_cause_method, const FixedString& cr_job_id,
                                       const FixedString& cr_result, const FixedString& cr_code,
                                       const FixedString& cr_message);
    /// The compact "reportAbnormality" body of one fault.
    static FixedString BuildAbnormalityBody(const ErrorInfo& cr_info);

    // ---- direct-method dispatcher (DURedEzo_ServerMethodDispatch*.cpp) ----
    // Every operation acts on the event thread that carries the methods out (r_mother).
    // Thread: the message thread of the method; blocks until the method has been answered.

    /// Answers "RECEIVED", runs the method's event and answers "OK" or "NG"; refuses a
    /// method while another is in progress ("processingError"); a "reply" to
    /// "reportDevice" only raises the reply flag. Never leaves a method in progress after
    /// a failure.
    static void requestHandler(IMethodDispatchHost& r_mother, const FixedString& cr_method,
                               const FixedString& cr_job_id, const FixedString& cr_target,
                               const FixedString& cr_cause_method, const MethodBody& cr_body);
    /// One handler per method, run under the method's admission v_admission, which it
    /// releases just before its final answer. Result: 0 answered OK (or accepted with the
    /// answer to come, or refused "deviceBusy"); -1 answered NG; 1 accepted, answered after
    /// the restart.
    static int desiredSetting(IMethodDispatchHost& r_mother, const FixedString& cr_method,
                              const FixedString& cr_job_id, const MethodBody& cr_body,
                              DirectMethodState::Admission v_admission);
    static int desiredPtz(IMethodDispatchHost& r_mother, const FixedString& cr_method,
                          const FixedString& cr_job_id, const MethodBody& cr_body,
                          DirectMethodState::Admission v_admission);
    static int requestReportPtz(IMethodDispatchHost& r_mother, const FixedString& cr_method,
                                const FixedString& cr_job_id, const MethodBody& cr_body,
                                DirectMethodState::Admission v_admission);
    static int desiredRestart(IMethodDispatchHost& r_mother, const FixedString& cr_method,
                              const FixedString& cr_job_id, const MethodBody& cr_body,
                              DirectMethodState::Admission v_admission);
    static int requestReportSetting(IMethodDispatchHost& r_mother, const FixedString& cr_method,
                                    const FixedString& cr_job_id, const MethodBody& cr_body,
                                    DirectMethodState::Admission v_admission);
    static int desiredUploadLog(IMethodDispatchHost& r_mother, const FixedString& cr_method,
                                const FixedString& cr_job_id, const MethodBody& cr_body,
                                DirectMethodState::Admission v_admission);
    static int desiredSavePtzPreset(IMethodDispatchHost& r_mother, const FixedString& cr_method,
                                    const FixedString& cr_job_id, const MethodBody& cr_body,
                                    DirectMethodState::Admission v_admission);
    static int desiredDeletePtzPreset(IMethodDispatchHost& r_mother, const FixedString& cr_method,
                                      const FixedString& cr_job_id, const MethodBody& cr_body,
                                      DirectMethodState::Admission v_admission);
    static int requestReportPtzPresets(IMethodDispatchHost& r_mother, const FixedString& cr_method,
                                       const FixedString& cr_job_id, const MethodBody& cr_body,
                                       DirectMethodState::Admission v_admission);
    static int desiredClickCentering(IMethodDispatchHost& r_mother, const FixedString& cr_method,
                                     const FixedString& cr_job_id, const MethodBody& cr_body,
                                     DirectMethodState::Admission v_admission);
    static int desiredUpgradeVersion(IMethodDispatchHost& r_mother, const FixedString& cr_method,
                                     const FixedString& cr_job_id, const MethodBody& cr_body,
                                     DirectMethodState::Admission v_admission);
    /// Reached by no method name (kept for completeness of the handler set).
    static int desiredGwboxResetting(IMethodDispatchHost& r_mother, const FixedString& cr_method,
                                     const FixedString& cr_job_id, const MethodBody& cr_body,
                                     DirectMethodState::Admission v_admission);
    /// Runs "requestReportPtzPresets" after a preset change; true when the report succeeded.
    static bool reportPtzPreset(IMethodDispatchHost& r_mother);
    // ---- end of the direct-method dispatcher ----
};

} // namespace DURedEzo_RazirOvEVud
