// DURedEzo_CamRegReply.cpp
// The handling of the registration and refresh replies: settings, registration file and
// the gateway status items. Runs on the event thread inside the exchange.
#include <cstdio>
#include <memory>
#include <string>

#include "DURedEzo_AplEventMediator.h"
#include "DURedEzo_CamReg.h"
#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_FaultReport.h"
#include "DURedEzo_JSON.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_cURLResponse.h"

namespace DURedEzo_RazirOvEVud {

using DURedEzo_Common::GwStatus;
using DURedEzo_Common::GwStsName_LatestGWConnFailCodeAndReason;

namespace {

// The values of one usable reply.
struct ReplyValues {
    // Filled by the registration reply alone; a refresh leaves it and mv_refresh_key untouched,
    // and they must not be stored from there.
    FixedString mv_camera_id;
    FixedString mv_endpoint;
    // Comes from the reply member "ws_api_key".
    FixedString mv_key;
    FixedString mv_refresh_key;
    // The one optional member; a reply without it is still usable.
    FixedString mv_server_id;
};

// Returns a copy of a text member. A missing member throws if it is required and otherwise yields
// the fallback text. Presence and type are judged separately: an optional "server_id" may be
// absent, but "server_id": 5 throws like any other member of the wrong type.
FixedString readText(const JSONValue_Object& cr_object, const char* cp_name, bool v_required)
{
    std::shared_ptr<JSONValueBase> p_value;
    try {
        p_value = cr_object.GetValue(cp_name);
    } catch (const JSONIndexException&) {
        if (v_required) {
            // Passes the original exception on, so the handler's catch block sees the lookup
            // failure itself.
            throw;
        }
        return FixedString("");
    }
    auto p_text = std::dynamic_pointer_cast<JSONValue_String>(p_value);
    if (!p_text) {
        throw ExceptionJsonValueBadType(cp_name);
    }
    return FixedString(p_text->GetValue());
}

// Accepts a JSON object and nothing else: a body such as [1, 2] parses but fails the cast and
// throws. The handlers turn that into a 500 for the poster.
std::shared_ptr<JSONValue_Object> parseObject(const HttpResponse& cr_response)
{
    const StringAdaptor& cr_body = cr_response.GetBody();
    const FixedString v_text(cr_body.GetString(), cr_body.GetLength());
    auto p_object = std::dynamic_pointer_cast<JSONValue_Object>(JSONValueBase::Parse(v_text));
    if (!p_object) {
        throw AssertFailedException(__FILE__, __LINE__, "the reply is a JSON object");
    }
    return p_object;
}

// The reason phrase, or "HTTP <code>" when the reply has none: an empty message would
// read as success to the poster.
FixedString reasonOf(const HttpResponse& cr_response)
{
    const StringAdaptor& cr_reason = cr_response.GetReasonPhrase();
    if (cr_reason.GetLength() > 0) {
        return FixedString(cr_reason.GetString(), cr_reason.GetLength());
    }
    // Large enough for any code: 5 characters for "HTTP ", at most 20 for a signed 64-bit number
    // and the terminator make 26.
    char v_text[32];
    std::snprintf(v_text, sizeof(v_text), "HTTP %lld", static_cast<long long>(cr_response.GetResponseCode()));
    return FixedString(v_text);
}

// v_with_camera is false for a refresh, whose reply values include no camera ID or refresh key to
// show. Both keys pass through MaskKeyForLog before they are logged.
void logReceivedValues(const ReplyValues& cr_values, bool v_with_camera)
{
    if (v_with_camera) {
        DUREDEZO_LOG(LOG_LV_TRACE, "Camera ID: \"%s\"", cr_values.mv_camera_id.GetString());
    }
    DUREDEZO_LOG(LOG_LV_ALMAX, "Endpoint: \"%s\"", cr_values.mv_endpoint.GetString());
    DUREDEZO_LOG(LOG_LV_ALMAX, "Key Str : \"%s\"", MaskKeyForLog(cr_values.mv_key).GetString());
    if (v_with_camera) {
        DUREDEZO_LOG(LOG_LV_ALMAX, "Refresh : \"%s\"", MaskKeyForLog(cr_values.mv_refresh_key).GetString());
    }
    DUREDEZO_LOG(LOG_LV_ALMAX, "Server ID: \"%s\"", cr_values.mv_server_id.GetString());
}

// BASIC_INFO_NOTIFY with the identity, then GW_STS Connected with no failure text, both
// under one hold of the status mutex.
void publishConnected(MainEventThread& r_mother)
{
    // The three texts are copied before the status mutex is taken, so the settings are not read
    // under that lock. The camera ID comes from the stored registration, which is why the handlers
    // update it before calling this.
    const FixedString v_camera_id = r_mother.GetSettingMng().GetRegistration().mv_camera_id;
    const FixedString v_tenant_id = r_mother.GetSettingMng().GetAppSetting()->mv_tenant_id;
    const FixedString v_license = r_mother.GetSettingMng().GetAppSetting()->mv_oss_license;
    // Keeps other holders of the mutex from placing a notice between the identity and the
    // connected state.
    MutexLocker v_lock(r_mother.GetStatusMutex());
    r_mother.StatusNotice(GwStatus::ERequest_BasicInfoNotify, [&](GwStatus& r_status) {
        MainEventThread::SetStatusText(r_status, DURedEzo_Common::GwStsName_CameraID, v_camera_id);
        MainEventThread::SetStatusText(r_status, DURedEzo_Common::GwStsName_TenantID, v_tenant_id);
        MainEventThread::SetStatusText(r_status, DURedEzo_Common::GwStsName_LICENSE, v_license);
    });
    r_mother.StatusNotice(GwStatus::ERequest_GwSts, [](GwStatus& r_status) {
        MainEventThread::SetStatusState(r_status, GwStatus::EGwStaus_Connected);
        MainEventThread::SetStatusText(r_status, GwStsName_LatestGWConnFailCodeAndReason, FixedString(""));
    });
}

// Sends the state and its reason in a single notice, so the host does not get one without the
// other.
void publishDisconnected(MainEventThread& r_mother, const char* cp_text)
{
    r_mother.StatusNotice(GwStatus::ERequest_GwSts, [cp_text](GwStatus& r_status) {
        MainEventThread::SetStatusState(r_status, GwStatus::EGwStaus_Disconnected);
        MainEventThread::SetStatusText(r_status, GwStsName_LatestGWConnFailCodeAndReason, FixedString(cp_text));
    });
}

} // namespace

// Works through a usable reply in a fixed order: read, store, save, publish, answer. A failure at
// one of these steps leads to the catch block, which reports the connection as down and answers
// 500.
void AplEvent_ReqSendCamReg::handleReply(const HttpResponse& cr_response)
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] AplEvent_ReqSendCamReg::replyProcCameraReg()");
    MainEventThread& r_mother = *mp_mother;
    const int32_t v_code = static_cast<int32_t>(cr_response.GetResponseCode());
    // Records the HTTP status without waking the poster. answer() sets it again, so a 200 whose
    // registration cannot be saved still reaches the poster as 500.
    context().SetStatusCode(v_code);
    const FixedString v_reason = reasonOf(cr_response);
    try {
        if (v_code == 200) {
            std::shared_ptr<JSONValue_Object> p_reply = parseObject(cr_response);
            ReplyValues v_values;
            // Every value is read before anything is stored, so a reply that lacks a required
            // member leaves the stored registration as it was.
            v_values.mv_camera_id = readText(*p_reply, "camera_id", true);
            v_values.mv_endpoint = readText(*p_reply, "endpoint", true);
            v_values.mv_key = readText(*p_reply, "ws_api_key", true);
            v_values.mv_refresh_key = readText(*p_reply, "refresh_key", true);
            v_values.mv_server_id = readText(*p_reply, "server_id", false);
            logReceivedValues(v_values, true);
            SettingMng& r_settings = r_mother.GetSettingMng();
            r_settings.UpdateRegistration([&v_values](RegistrationValues& r_stored) {
                r_stored.mv_camera_id = v_values.mv_camera_id;
                r_stored.mv_ws_endpoint = v_values.mv_endpoint;
                r_stored.mv_ws_api_key = v_values.mv_key;
                r_stored.mv_refresh_key = v_values.mv_refresh_key;
                r_stored.mv_server_id = v_values.mv_server_id;
            });
            // The update above has already run when saving fails, and nothing here takes it back;
            // the exception makes the poster see a failure instead of a success.
            if (!r_settings.SaveRegInfo()) {
                throw SettingException("The registration file could not be saved.");
            }
            // The notices go out before the poster is woken, so it does not continue ahead of
            // them.
            publishConnected(r_mother);
            answer(200, FixedString(""));
        } else if (v_code == 400 || v_code == 401 || v_code == 503) {
            DUREDEZO_LOG(LOG_LV_TRACE, "CamReg was failed(400/401/503). Reason: \"%s\"", v_reason.GetString());
            // 400 and 401 have their own texts; the last branch is reached by 503 alone because of
            // the condition above.
            publishDisconnected(r_mother, v_code == 400   ? CamRegFailText400
                                          : v_code == 401 ? CamRegFailText401
                                                          : CamRegFailText503);
            // These three codes also clear the driver flag and stop the camera driver, which the
            // other failures in this handler do not do.
            r_mother.SetCamDriverStarted(false);
            r_mother.StopCamDriver();
            DUREDEZO_LOG(LOG_LV_WARNG, "CamReg was failed(400). Reason: \"%s\"", v_reason.GetString());
            answer(v_code, v_reason);
        } else {
            // Other codes, for example 404 or 500, just go back to the poster with their reason:
            // no status notice is sent and the driver keeps its state.
            DUREDEZO_LOG(LOG_LV_ERROR, "CamReg was failed. Reason: \"%s\"", v_reason.GetString());
            answer(v_code, v_reason);
        }
    } catch (const std::exception& cr_e) {
        // An unusable reply is one failure like any other: the host is told, and the
        // camera-driver flag stays as it is so that later retries still run.
        DUREDEZO_LOG(LOG_LV_TRACE, "CamReg was failed. Reason: \"%s\"", cr_e.what());
        publishDisconnected(r_mother, CamRegFailText500);
        answer(500, FixedString::FromLimitedText(cr_e.what()));
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] AplEvent_ReqSendCamReg::replyProcCameraReg()");
}

// Follows the registration handler but expects fewer values and treats the codes differently: here
// 400 is the one failure code with its own handling, while 401 and 503 take the general branch.
void AplEvent_ReqSendCamRegRefresh::handleReply(const HttpResponse& cr_response)
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] AplEvent_ReqSendCamRegRefresh::replyProcCameraReg()");
    MainEventThread& r_mother = *mp_mother;
    const int32_t v_code = static_cast<int32_t>(cr_response.GetResponseCode());
    context().SetStatusCode(v_code);
    const FixedString v_reason = reasonOf(cr_response);
    try {
        if (v_code == 200) {
            std::shared_ptr<JSONValue_Object> p_reply = parseObject(cr_response);
            ReplyValues v_values;
            v_values.mv_endpoint = readText(*p_reply, "endpoint", true);
            v_values.mv_key = readText(*p_reply, "ws_api_key", true);
            v_values.mv_server_id = readText(*p_reply, "server_id", false);
            logReceivedValues(v_values, false);
            SettingMng& r_settings = r_mother.GetSettingMng();
            // The camera ID and the refresh key keep their stored values, as the refresh reply is
            // not read for them. The server ID is assigned even if the reply lacks it, so the
            // former one does not survive.
            r_settings.UpdateRegistration([&v_values](RegistrationValues& r_stored) {
                r_stored.mv_ws_endpoint = v_values.mv_endpoint;
                r_stored.mv_ws_api_key = v_values.mv_key;
                r_stored.mv_server_id = v_values.mv_server_id;
            });
            // As in the registration, a failed save counts as a failed refresh: the connected
            // notices are skipped and the poster gets 500.
            if (!r_settings.SaveRegInfo()) {
                throw SettingException("The registration file could not be saved.");
            }
            publishConnected(r_mother);
            answer(200, FixedString(""));
        } else if (v_code == 400) {
            DUREDEZO_LOG(LOG_LV_TRACE, "CamRegRefresh was failed(400). Reason: \"%s\"", v_reason.GetString());
            // Three steps in order: the host learns that the connection is down and why,
            // StopConnectServer is called, and then a separate unregister notice follows with its
            // own text. The poster is answered last, when all of this has been done.
            publishDisconnected(r_mother, CamRegRefreshFailText400);
            r_mother.StopConnectServer();
            r_mother.StatusNotice(GwStatus::ERequest_Unregister, [](GwStatus& r_status) {
                MainEventThread::SetStatusText(r_status, GwStsName_LatestGWConnFailCodeAndReason,
                                               FixedString(CamRegRefreshUnregisteredText));
                DUREDEZO_LOG(LOG_LV_TRACE, "gw_status_sender->EnqueueRequest(%d) :ERequest_Unregister", 0);
            });
            DUREDEZO_LOG(LOG_LV_WARNG, "CamRegRefresh was failed(400). Reason: \"%s\"", v_reason.GetString());
            answer(v_code, v_reason);
        } else {
            // No notice is sent and no connection is stopped here; the poster gets the code and
            // the reason and has to decide what comes next.
            DUREDEZO_LOG(LOG_LV_ERROR, "CamRegRefresh was failed. Reason: \"%s\"", v_reason.GetString());
            answer(v_code, v_reason);
        }
    } catch (const std::exception& cr_e) {
        DUREDEZO_REPORT_EXCEPTION("the reply of the Camera Registration", cr_e, {FaultText::Line});
        // One unusable reply does not end the reconnection for good: the camera-driver
        // flag stays, the poster retries, and the host learns the connection is down.
        publishDisconnected(r_mother, CamRegFailText500);
        answer(500, FixedString::FromLimitedText(cr_e.what()));
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] AplEvent_ReqSendCamRegRefresh::replyProcCameraReg()");
}

} // namespace DURedEzo_RazirOvEVud
