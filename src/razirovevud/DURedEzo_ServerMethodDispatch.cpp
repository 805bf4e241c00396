// DURedEzo_ServerMethodDispatch.cpp
// The direct-method dispatcher: admits one method at a time, answers "RECEIVED", runs the
// method's event on the event thread and answers "OK" or "NG". A method's admission ends
// just before its final answer goes out, so that a method the service sends the moment it
// reads that answer is admitted.
#include "DURedEzo_ServerMethodDriver.h"

#include <cstdio>
#include <exception>
#include <string>
#include <typeinfo>

#include "DURedEzo_JSON.h"
#include "DURedEzo_JSONLogText.h"
#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

namespace {

// Event kinds of the direct-method events (the application's event table).
constexpr int32_t KIND_ON_DEVICE_SETTING = 7;
constexpr int32_t KIND_ON_PTZ_SETTING = 8;
constexpr int32_t KIND_ON_PTZ_GETTING = 9;
constexpr int32_t KIND_APL_RESTART = 10;
constexpr int32_t KIND_ON_GET_SETTING = 12;
constexpr int32_t KIND_ON_GET_LOG = 13;
constexpr int32_t KIND_ON_SET_PTZ_PRESET = 14;
constexpr int32_t KIND_ON_DELETE_PTZ_PRESET = 15;
// Serves two callers: the requestReportPtzPresets method and the report that follows each
// successful preset change.
constexpr int32_t KIND_ON_GET_PTZ_PRESETS = 16;
constexpr int32_t KIND_ON_CLICK_CENTERING = 17;
constexpr int32_t KIND_GWBOX_RESETTING = 18;
constexpr int32_t KIND_ON_VERSION_UPGRADE = 20;

// A handler's result when it has ended its admission itself (a log upload that handed
// it over while its transfer ran): the dispatcher leaves the method state as it is.
constexpr int HANDLER_ADMISSION_RELEASED = 2;

using Admission = DirectMethodState::Admission;
using HandlerFunc = int (*)(IMethodDispatchHost&, const FixedString&, const FixedString&, const MethodBody&,
                            Admission);

// Ties a method name to its handler. The handler's result tells the dispatcher how to close the
// admission: 0 or -1 for a method that needs nothing more from it, 1 for an accepted restart or
// upgrade, and HANDLER_ADMISSION_RELEASED when the admission has already been handed over.
struct MethodEntry {
    const char* cp_name;
    HandlerFunc p_handler;
};

// Compared in this order, exactly and case-sensitively.
const MethodEntry sc_methods[] = {
    {"desiredSetting", &ServerMethodCommDriver::desiredSetting},
    {"desiredPtz", &ServerMethodCommDriver::desiredPtz},
    {"requestReportPtz", &ServerMethodCommDriver::requestReportPtz},
    {"desiredRestart", &ServerMethodCommDriver::desiredRestart},
    {"requestReportSetting", &ServerMethodCommDriver::requestReportSetting},
    {"desiredUploadLog", &ServerMethodCommDriver::desiredUploadLog},
    {"desiredSavePtzPreset", &ServerMethodCommDriver::desiredSavePtzPreset},
    {"desiredDeletePtzPreset", &ServerMethodCommDriver::desiredDeletePtzPreset},
    {"requestReportPtzPresets", &ServerMethodCommDriver::requestReportPtzPresets},
    {"desiredClickCentering", &ServerMethodCommDriver::desiredClickCentering},
    {"desiredUpgradeVersion", &ServerMethodCommDriver::desiredUpgradeVersion},
};

// Names the methods whose handlers store a restart result before their event runs.
// RecoverFromFailure relies on it to know when a stored record has to be emptied, so a new method
// built on RunRestartLike must be added here too.
bool IsRestartMethod(const FixedString& cr_method)
{
    return cr_method == "desiredRestart" || cr_method == "desiredUpgradeVersion";
}

// Sends one result and leaves the admission alone. It fits "RECEIVED", a refusal of a method that
// was never admitted, and the recovery, which has reset the state itself; an admitted method's
// last answer goes through FinalAnswer instead.
void Answer(IMethodDispatchHost& r_mother, const FixedString& cr_method, const FixedString& cr_job_id,
            const FixedString& cr_result, const FixedString& cr_code = FixedString(),
            const FixedString& cr_message = FixedString())
{
    ServerMethodCommDriver::sendResult(r_mother.GetServerCommOwner(), cr_method, cr_job_id, cr_result, cr_code,
                                       cr_message);
}

// The final answer of the method that holds v_admission: the admission ends first.
void FinalAnswer(IMethodDispatchHost& r_mother, Admission v_admission, const FixedString& cr_method,
                 const FixedString& cr_job_id, const FixedString& cr_result, const FixedString& cr_code = FixedString(),
                 const FixedString& cr_message = FixedString())
{
    (void)r_mother.GetDirectMethodState().ReleaseBeforeAnswer(v_admission);
    // If this throws, the admission has already been given up, so whoever handles the failure must
    // expect that another method may hold the state by then.
    Answer(r_mother, cr_method, cr_job_id, cr_result, cr_code, cr_message);
}

// Runs the event of the kind on the body's tree and waits for it. The tree lives until the
// event has run.
bool RunEvent(IMethodDispatchHost& r_mother, int32_t v_kind, const MethodBody& cr_body, FixedString& r_code,
              FixedString& r_message)
{
    // The local shared pointer matters when the body came without a tree: Tree() then parses a new
    // one that nobody else holds, and the event gets only a reference to it.
    const std::shared_ptr<const JSONValue_Object> p_payload = cr_body.Tree();
    return r_mother.RunMethodEvent(v_kind, *p_payload, r_code, r_message);
}

// The common handler: "RECEIVED", the event, then "OK" or "NG". Returns 0 or -1.
int RunCommon(IMethodDispatchHost& r_mother, const char* cp_handler, int32_t v_kind, const FixedString& cr_method,
              const FixedString& cr_job_id, const MethodBody& cr_body, Admission v_admission)
{
    DUREDEZO_LOG_AS(LOG_LV_DEBUG, cp_handler, "[Enter] ServerMethodCommDriver::%s(jobId: %s)", cp_handler,
                    MaskTextValueForLog(cr_job_id).c_str());
    // Sent before the body is looked at, so a body that cannot be parsed is first answered
    // "RECEIVED" and then "NG", the latter by the dispatcher after Tree() has thrown.
    Answer(r_mother, cr_method, cr_job_id, ResultRECEIVED);
    FixedString v_code;
    FixedString v_message;
    int v_result = 0;
    if (RunEvent(r_mother, v_kind, cr_body, v_code, v_message)) {
        FinalAnswer(r_mother, v_admission, cr_method, cr_job_id, ResultOK);
    } else {
        // The code and message were filled by the event and go to the service as they are. The -1
        // below is only for the dispatcher and the exit line, as the answer has been given here.
        FinalAnswer(r_mother, v_admission, cr_method, cr_job_id, ResultNG, v_code, v_message);
        v_result = -1;
    }
    DUREDEZO_LOG_AS(LOG_LV_DEBUG, cp_handler, "[Exit ] ServerMethodCommDriver::%s(%d)", cp_handler, v_result);
    return v_result;
}

// Restart and version upgrade: the answer is stored before the event runs and given after
// the restart. Returns 1 when accepted, -1 when answered NG.
int RunRestartLike(IMethodDispatchHost& r_mother, const char* cp_handler, int32_t v_kind,
                   const RestartResultRecord& cr_stored, const FixedString& cr_method, const FixedString& cr_job_id,
                   const MethodBody& cr_body, Admission v_admission)
{
    DUREDEZO_LOG_AS(LOG_LV_DEBUG, cp_handler, "[Enter] ServerMethodCommDriver::%s(jobId: %s)", cp_handler,
                    MaskTextValueForLog(cr_job_id).c_str());
    Answer(r_mother, cr_method, cr_job_id, ResultRECEIVED);
    // Taken before the record is stored, so that a body without a usable tree throws while the
    // stored restart result is still untouched.
    const std::shared_ptr<const JSONValue_Object> p_payload = cr_body.Tree();
    // Must come before the event, because the event may lead to the restart, and after that only
    // what was stored can tell the service how the method ended.
    r_mother.StoreRestartResult(cr_stored);
    FixedString v_code;
    FixedString v_message;
    int v_result = 1;
    if (!r_mother.RunMethodEvent(v_kind, *p_payload, v_code, v_message)) {
        // The event was refused, so no restart will follow. Emptying the record before the "NG"
        // goes out keeps a later start from answering the same job a second time with the stored
        // result.
        r_mother.StoreRestartResult(RestartResultRecord());
        FinalAnswer(r_mother, v_admission, cr_method, cr_job_id, ResultNG, v_code, v_message);
        v_result = -1;
    }
    // On the accepted path no final answer has been sent and the admission is still held. The
    // result 1 passes this on to FinishMethod in requestHandler.
    DUREDEZO_LOG_AS(LOG_LV_DEBUG, cp_handler, "[Exit ] ServerMethodCommDriver::%s(%d)", cp_handler, v_result);
    return v_result;
}

// After a preset change: report the presets, then answer OK whatever the report did.
int RunPresetChange(IMethodDispatchHost& r_mother, const char* cp_handler, int32_t v_kind,
                    const FixedString& cr_method, const FixedString& cr_job_id, const MethodBody& cr_body,
                    Admission v_admission)
{
    DUREDEZO_LOG_AS(LOG_LV_DEBUG, cp_handler, "[Enter] ServerMethodCommDriver::%s(jobId: %s)", cp_handler,
                    MaskTextValueForLog(cr_job_id).c_str());
    Answer(r_mother, cr_method, cr_job_id, ResultRECEIVED);
    FixedString v_code;
    FixedString v_message;
    int v_result = 0;
    if (RunEvent(r_mother, v_kind, cr_body, v_code, v_message)) {
        // Runs a second event inside the same admission, before the "OK", so the service has been
        // sent the preset report attempt's outcome before it may send its next method. A false
        // return only leads to a fault report, since the preset change itself has succeeded.
        if (!ServerMethodCommDriver::reportPtzPreset(r_mother)) {
            char v_text[128];
            std::snprintf(v_text, sizeof(v_text), "Failed to report PTZ presets after %s.", cp_handler);
            FaultReportQueue::SetErrorInfo(errorSoftException, FixedString(v_text));
        }
        FinalAnswer(r_mother, v_admission, cr_method, cr_job_id, ResultOK);
    } else {
        FinalAnswer(r_mother, v_admission, cr_method, cr_job_id, ResultNG, v_code, v_message);
        v_result = -1;
    }
    DUREDEZO_LOG_AS(LOG_LV_DEBUG, cp_handler, "[Exit ] ServerMethodCommDriver::%s(%d)", cp_handler, v_result);
    return v_result;
}

// Clears what a handler left when it failed by an exception, so that the dispatcher never
// stays refusing methods; the failure is answered NG.
void RecoverFromFailure(IMethodDispatchHost& r_mother, Admission v_admission, const FixedString& cr_method,
                        const FixedString& cr_job_id, const char* cp_what)
{
    // Done first and outside the try block: even when the "NG" below cannot be sent, the state has
    // been reset. The admission is passed along so that the state can tell whose failure this is.
    r_mother.GetDirectMethodState().ResetAfterFailure(v_admission);
    try {
        // The handler may have failed between storing its result and running the event. The record
        // is emptied here so that an answer prepared for a restart does not outlive the method
        // that failed.
        if (IsRestartMethod(cr_method)) {
            r_mother.StoreRestartResult(RestartResultRecord());
        }
        Answer(r_mother, cr_method, cr_job_id, ResultNG, FixedString("unknownError"),
               FixedString::FromLimitedText(cp_what));
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[ServerMethodCommDriver::requestHandler()] The failure could not be answered. (%s)",
                     cr_e.what());
    }
}

} // namespace

// Returns the tree the channel already parsed, or parses the text when there is none. The result
// is never null: text that gives no JSON object ends in std::bad_cast, so callers may dereference
// the pointer without a check.
std::shared_ptr<const JSONValue_Object> MethodBody::Tree() const
{
    if (mp_tree) {
        return mp_tree;
    }
    std::shared_ptr<JSONValueBase> p_root = JSONValueBase::Parse(mv_text);
    if (!p_root || p_root->GetType() != JSONTypeObject) {
        // Covers both a failed parse and a valid text of another type, such as a JSON array. In a
        // handler run by requestHandler this surfaces as an "NG" with the code "unknownError".
        throw std::bad_cast();
    }
    // The type test above is what makes the static cast valid. The returned pointer shares
    // ownership with the parsed root, so the tree stays alive after p_root is gone.
    return std::static_pointer_cast<const JSONValue_Object>(p_root);
}

// Takes one message from arrival to its end: a "reply" is noted and done, anything else needs an
// admission, then the handler found in the table runs and its result decides how the admission
// closes. An exception from a handler is answered "NG" and still reaches the caller, so callers
// must be ready for one.
void ServerMethodCommDriver::requestHandler(IMethodDispatchHost& r_mother, const FixedString& cr_method,
                                            const FixedString& cr_job_id, const FixedString& /*cr_target*/,
                                            const FixedString& cr_cause_method, const MethodBody& cr_body)
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] ServerMethodCommDriver::requestHandler(%s, job_id: %s)",
                 MaskTextValueForLog(cr_method).c_str(), MaskTextValueForLog(cr_job_id).c_str());
    DirectMethodState& r_state = r_mother.GetDirectMethodState();
    // Handled before the admission, so a reply gets through while a method is in progress. It is
    // never answered itself and takes no part in the admission.
    if (cr_method == "reply") {
        if (cr_cause_method == "reportDevice") {
            r_state.SetReportDeviceReplied(true);
        } else {
            // Once an interval, as a malformed message is said: a flood of such replies
            // must not keep the message threads writing lines.
            std::string v_more;
            // The state picks the level for this line and may fill v_more with text to append, so
            // the two must be used together in the one log call that follows.
            const int32_t v_level = r_state.UnknownCauseLog().LevelFor(LOG_LV_WARNG, v_more);
            DUREDEZO_LOG(v_level, "[ServerMethodCommDriver::requestHandler()] Unknown cause method name. (%s)%s",
                         MaskTextValueForLog(cr_cause_method).c_str(), v_more.c_str());
        }
        DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] ServerMethodCommDriver::requestHandler()");
        return;
    }

    FixedString v_in_progress;
    // Asked before the name is looked up and before "RECEIVED": a method that arrives while
    // another is in progress gets a single "NG", and an unknown name is refused in the same way as
    // a known one.
    const Admission v_admission = r_state.TryAdmit(cr_method, v_in_progress);
    if (v_admission == DirectMethodState::NO_ADMISSION) {
        char v_text[256];
        // Cut to 255 characters and a terminator if the name is very long; snprintf ends the text
        // in either case.
        std::snprintf(v_text, sizeof(v_text), "%s method is in progress", v_in_progress.GetString());
        // The line names the method in progress as the other items are shown; the answer
        // names it as the service sent it.
        char v_shown[256];
        std::snprintf(v_shown, sizeof(v_shown), "%s method is in progress", MaskTextValueForLog(v_in_progress).c_str());
        DUREDEZO_LOG(LOG_LV_WARNG, "[ServerMethodCommDriver::requestHandler()] %s", v_shown);
        // Uses Answer and returns at once, because this call holds no admission. Releasing or
        // finishing anything here would concern the method that is in progress.
        Answer(r_mother, cr_method, cr_job_id, ResultNG, FixedString("processingError"), FixedString(v_text));
        return;
    }

    int v_result = 0;
    try {
        // Stays null when no name matches, which is how the unknown method is told apart below.
        const MethodEntry* cp_entry = nullptr;
        for (const MethodEntry& cr_entry : sc_methods) {
            if (cr_method == cr_entry.cp_name) {
                cp_entry = &cr_entry;
                break;
            }
        }
        if (cp_entry != nullptr) {
            v_result = cp_entry->p_handler(r_mother, cr_method, cr_job_id, cr_body, v_admission);
        } else {
            const std::string v_shown = MaskTextValueForLog(cr_method);
            DUREDEZO_LOG(LOG_LV_ERROR, "[ServerMethodCommDriver::requestHandler()] Unknown method name. (%s)",
                         v_shown.c_str());
            // The fault report names the method as the service sent it; its queue's lines
            // show it as this line does.
            SetErrorInfo(unknownMethod, cr_method, nullptr, v_shown.c_str());
            // The unknown method was admitted like the others, so its admission has to end as
            // well. v_result stays 0 and the code below the try block closes the method in the
            // ordinary way.
            FinalAnswer(r_mother, v_admission, cr_method, cr_job_id, ResultNG, unknownMethod,
                        FixedString("Unknown method name."));
        }
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[ServerMethodCommDriver::requestHandler()] An error occurred in handling %s. (%s)",
                     MaskTextValueForLog(cr_method).c_str(), cr_e.what());
        // Recovery comes before the rethrow, so by the time the caller sees the exception the
        // state has been reset and the "NG" has been tried.
        RecoverFromFailure(r_mother, v_admission, cr_method, cr_job_id, cr_e.what());
        throw;
    }

    // Must be tested before FinishMethod: the handler has given its admission away, and another
    // method may be running under its own by now.
    if (v_result == HANDLER_ADMISSION_RELEASED) {
        DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] ServerMethodCommDriver::requestHandler()");
        return;
    }
    // Mostly released before the final answer already; then this changes nothing.
    if (r_state.FinishMethod(v_admission, v_result == 1)) {
        // Asked for with v_result == 1, which only RunRestartLike returns. That path has sent no
        // final answer, so no release has happened in FinalAnswer and this is the dispatcher's one
        // chance to tell the state that a restart was accepted.
        DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] ServerMethodCommDriver::requestHandler() (desiredRestart processing)");
        return;
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] ServerMethodCommDriver::requestHandler()");
}

// Differs from the common handler in its success path: it sends "RECEIVED" and starts the event,
// but no "OK". A result of 0 therefore means that the setting was taken on, not that it has been
// completed.
int ServerMethodCommDriver::desiredSetting(IMethodDispatchHost& r_mother, const FixedString& cr_method,
                                           const FixedString& cr_job_id, const MethodBody& cr_body,
                                           Admission v_admission)
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] ServerMethodCommDriver::desiredSetting(jobId: %s)", MaskTextValueForLog(cr_job_id).c_str());
    Answer(r_mother, cr_method, cr_job_id, ResultRECEIVED);
    // The body is parsed before the setting is marked as pending, so a body without a usable tree
    // throws without leaving a setting that nobody would complete.
    const std::shared_ptr<const JSONValue_Object> p_payload = cr_body.Tree();
    DirectMethodState& r_state = r_mother.GetDirectMethodState();
    // The answer comes from the device-setting procedures, which complete the setting
    // with its admission (GetPendingSetting); until then every method is refused.
    r_state.SetSettingPending(v_admission);
    FixedString v_code;
    FixedString v_message;
    int v_result = 0;
    // Only a refused event is answered here. The setting was marked as pending before this call
    // because the procedures that complete it can start as soon as the event runs, and they need
    // the admission by then.
    if (!r_mother.RunMethodEvent(KIND_ON_DEVICE_SETTING, *p_payload, v_code,
                                 v_message)) {
        FinalAnswer(r_mother, v_admission, cr_method, cr_job_id, ResultNG, v_code, v_message);
        v_result = -1;
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] ServerMethodCommDriver::desiredSetting(%d)", v_result);
    return v_result;
}

int ServerMethodCommDriver::desiredPtz(IMethodDispatchHost& r_mother, const FixedString& cr_method,
                                       const FixedString& cr_job_id, const MethodBody& cr_body,
                                       Admission v_admission)
{
    return RunCommon(r_mother, "desiredPtz", KIND_ON_PTZ_SETTING, cr_method, cr_job_id, cr_body, v_admission);
}

int ServerMethodCommDriver::requestReportPtz(IMethodDispatchHost& r_mother, const FixedString& cr_method,
                                             const FixedString& cr_job_id, const MethodBody& cr_body,
                                             Admission v_admission)
{
    return RunCommon(r_mother, "requestReportPtz", KIND_ON_PTZ_GETTING, cr_method, cr_job_id, cr_body,
                     v_admission);
}

int ServerMethodCommDriver::desiredRestart(IMethodDispatchHost& r_mother, const FixedString& cr_method,
                                           const FixedString& cr_job_id, const MethodBody& cr_body,
                                           Admission v_admission)
{
    // The result is prepared as "OK" because the restart itself is the whole job: coming back up
    // is the success. Code and message stay empty.
    RestartResultRecord v_stored;
    v_stored.restart_method = cr_method;
    v_stored.restart_jobid = cr_job_id;
    v_stored.restart_result = ResultOK;
    return RunRestartLike(r_mother, "desiredRestart", KIND_APL_RESTART, v_stored, cr_method, cr_job_id,
                          cr_body, v_admission);
}

int ServerMethodCommDriver::requestReportSetting(IMethodDispatchHost& r_mother, const FixedString& cr_method,
                                                 const FixedString& cr_job_id, const MethodBody& cr_body,
                                                 Admission v_admission)
{
    return RunCommon(r_mother, "requestReportSetting", KIND_ON_GET_SETTING, cr_method, cr_job_id, cr_body,
                     v_admission);
}

// Runs under two separate locks on the state: the admission, which can be given up early so that
// other methods run during the transfer, and the log upload flag, which is held until the upload
// is over and keeps a second upload out. The order at the end is flag first, then the answer.
int ServerMethodCommDriver::desiredUploadLog(IMethodDispatchHost& r_mother, const FixedString& cr_method,
                                             const FixedString& cr_job_id, const MethodBody& cr_body,
                                             Admission v_admission)
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] ServerMethodCommDriver::desiredUploadLog(jobId: %s)", MaskTextValueForLog(cr_job_id).c_str());
    Answer(r_mother, cr_method, cr_job_id, ResultRECEIVED);
    DirectMethodState& r_state = r_mother.GetDirectMethodState();
    // Needed besides the admission: once an earlier upload has handed its admission over, this
    // method can be admitted while that transfer still runs. The guard is created only after this
    // test, so a refused upload never clears the flag of the running one.
    if (!r_state.TryStartGetLog()) {
        DUREDEZO_LOG(LOG_LV_WARNG, "getLog is processing now.");
        FinalAnswer(r_mother, v_admission, cr_method, cr_job_id, ResultNG, FixedString("deviceBusy"),
                    FixedString("getLog is processing now."));
        DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] ServerMethodCommDriver::desiredUploadLog()");
        return 0;
    }
    // The flag goes back to 0 once: just before the answer, or when the handler fails
    // before it (a later end would clear the flag of an upload admitted meanwhile).
    struct GetLogGuard {
        DirectMethodState& r_state;
        bool v_ended = false;
        void End()
        {
            // End() is called explicitly before the answer and again by the destructor. Marking it
            // as ended makes the second call do nothing, even if a new upload has set the flag in
            // between.
            if (!v_ended) {
                v_ended = true;
                r_state.EndGetLog();
            }
        }
        // Covers the ways out by exception, from parsing the body or from the event, where the
        // explicit End() is not reached.
        ~GetLogGuard() { End(); }
    } v_guard{r_state};
    const std::shared_ptr<const JSONValue_Object> p_payload = cr_body.Tree();
    // The wait for the host and the transfer run on this thread, not on the event thread;
    // while they do, other methods are admitted (but no second log upload).
    bool v_handed_over = false;
    FixedString v_code;
    FixedString v_message;
    int v_result = 0;
    // The lambda passed in hands the admission over and writes the outcome to v_handed_over, a
    // local captured by reference. It must therefore not be kept or run after this call has
    // returned.
    const bool v_ok = r_mother.RunMethodEventThenRest(
        KIND_ON_GET_LOG, *p_payload,
        [&r_state, &v_handed_over, v_admission] { v_handed_over = r_state.HandOverLogUpload(v_admission); },
        v_code, v_message);
    // The upload is over: a log upload sent the moment the service reads this answer is
    // admitted.
    v_guard.End();
    try {
        if (v_ok) {
            FinalAnswer(r_mother, v_admission, cr_method, cr_job_id, ResultOK);
        } else {
            FinalAnswer(r_mother, v_admission, cr_method, cr_job_id, ResultNG, v_code, v_message);
            v_result = -1;
        }
    } catch (const std::exception& cr_e) {
        // Without a handover the admission is still this method's own concern, so the exception
        // goes on to requestHandler, which resets the state and tries an "NG".
        if (!v_handed_over) {
            throw;
        }
        // The admission now belongs to another method: the failure must not clear it.
        DUREDEZO_LOG(LOG_LV_ERROR, "[ServerMethodCommDriver::desiredUploadLog()] The answer could not be sent. (%s)",
                     cr_e.what());
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] ServerMethodCommDriver::desiredUploadLog(%d)", v_result);
    // After a handover the real result is shown only in the exit line. Returning 0 or -1 instead
    // would make the dispatcher call FinishMethod for an admission that this method no longer
    // holds.
    return v_handed_over ? HANDLER_ADMISSION_RELEASED : v_result;
}

int ServerMethodCommDriver::desiredSavePtzPreset(IMethodDispatchHost& r_mother, const FixedString& cr_method,
                                                 const FixedString& cr_job_id, const MethodBody& cr_body,
                                                 Admission v_admission)
{
    return RunPresetChange(r_mother, "desiredSavePtzPreset", KIND_ON_SET_PTZ_PRESET, cr_method, cr_job_id,
                           cr_body, v_admission);
}

int ServerMethodCommDriver::desiredDeletePtzPreset(IMethodDispatchHost& r_mother, const FixedString& cr_method,
                                                   const FixedString& cr_job_id, const MethodBody& cr_body,
                                                   Admission v_admission)
{
    return RunPresetChange(r_mother, "desiredDeletePtzPreset", KIND_ON_DELETE_PTZ_PRESET, cr_method, cr_job_id,
                           cr_body, v_admission);
}

int ServerMethodCommDriver::requestReportPtzPresets(IMethodDispatchHost& r_mother, const FixedString& cr_method,
                                                    const FixedString& cr_job_id, const MethodBody& cr_body,
                                                    Admission v_admission)
{
    return RunCommon(r_mother, "requestReportPtzPresets", KIND_ON_GET_PTZ_PRESETS, cr_method, cr_job_id,
                     cr_body, v_admission);
}

int ServerMethodCommDriver::desiredClickCentering(IMethodDispatchHost& r_mother, const FixedString& cr_method,
                                                  const FixedString& cr_job_id, const MethodBody& cr_body,
                                                  Admission v_admission)
{
    return RunCommon(r_mother, "desiredClickCentering", KIND_ON_CLICK_CENTERING, cr_method, cr_job_id,
                     cr_body, v_admission);
}

int ServerMethodCommDriver::desiredUpgradeVersion(IMethodDispatchHost& r_mother, const FixedString& cr_method,
                                                  const FixedString& cr_job_id, const MethodBody& cr_body,
                                                  Admission v_admission)
{
    RestartResultRecord v_stored;
    v_stored.restart_method = cr_method;
    v_stored.restart_jobid = cr_job_id;
    // The opposite of desiredRestart: failure is stored in advance. If the process ends during the
    // upgrade before anything replaces the record, the answer given after the restart is this "NG"
    // with "otherError", not a false success.
    v_stored.restart_result = ResultNG;
    v_stored.restart_code = FixedString("otherError");
    v_stored.restart_msg = FixedString("An unexpected error has occurred.");
    return RunRestartLike(r_mother, "desiredUpgradeVersion", KIND_ON_VERSION_UPGRADE, v_stored, cr_method, cr_job_id,
                          cr_body, v_admission);
}

int ServerMethodCommDriver::desiredGwboxResetting(IMethodDispatchHost& r_mother, const FixedString& cr_method,
                                                  const FixedString& cr_job_id, const MethodBody& cr_body,
                                                  Admission v_admission)
{
    return RunCommon(r_mother, "desiredGwboxResetting", KIND_GWBOX_RESETTING, cr_method, cr_job_id, cr_body,
                     v_admission);
}

// Sends no answer of its own and touches no admission, as it runs inside the method that changed
// the presets. It returns false when the event fails and leaves it to RunPresetChange to decide
// what that means.
bool ServerMethodCommDriver::reportPtzPreset(IMethodDispatchHost& r_mother)
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] ServerMethodCommDriver::reportPtzPreset()");
    FixedString v_code;
    FixedString v_message;
    // The body is made here with a null tree, so Tree() parses this fixed text. It has the form of
    // a request from the service, which lets the same event serve both cases.
    if (!RunEvent(r_mother, KIND_ON_GET_PTZ_PRESETS, MethodBody{FixedString("{\"method\":\"requestReportPtzPresets\"}"), nullptr},
                  v_code, v_message)) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[ServerMethodCommDriver::reportPtzPreset] Error: %s, %s", v_code.GetString(),
                     v_message.GetString());
        return false;
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] ServerMethodCommDriver::reportPtzPreset()");
    return true;
}

} // namespace DURedEzo_RazirOvEVud
