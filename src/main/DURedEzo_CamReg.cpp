// DURedEzo_CamReg.cpp
// The registration and refresh events: their bodies and the HTTPS exchange.
#include "DURedEzo_CamReg.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "DURedEzo_AplEventMediator.h"
#include "DURedEzo_JSON.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_cURL.h"
#include "DURedEzo_cURLEndPoint.h"

namespace DURedEzo_RazirOvEVud {

// The failure texts hold a code, a colon and the reason in one string, and are passed on unchanged
// as the status item's value. They are chosen by the reply handlers, not by the exchange itself.
const char* const CamRegFailText400 = "400:カメラ登録コードが正しくありません。";
const char* const CamRegFailText401 = "401:テナントID、ユーザー名、パスワード、または登録コードが正しくありません。";
const char* const CamRegFailText503 = "503:サービスが利用できません。しばらくたってから再度お試しください。";
const char* const CamRegFailText500 =
    "500:問題が発生しました。しばらくたってから再度お試しいただくか、カメラの再起動を実行してください。";
const char* const CamRegRefreshFailText400 = "400:このカメラの登録が無効になりました。";
// Starts with 200 although it is sent after a refresh was answered with 400: it accompanies the
// unregister notice, not the HTTP result.
const char* const CamRegRefreshUnregisteredText = "200:クラウド接続が解除されました。";
const char* const CamRegPathCodeCheck = "api/v1/camera/codecheck";
const char* const CamRegPathRefreshKey = "api/v1/camera/refresh_key";

namespace {

constexpr uint16_t REGISTRATION_PORT = 443;
// Atomic because the setter may run on another thread. The value is read when a request is sent,
// so a change takes effect with the next exchange and not with one already running.
std::atomic<uint32_t> sv_registration_timeout_sec{30};
// Has a fixed length, so the log does not show how long the hidden value is.
const char* const MASK = "***";

void setText(JSONValue_Object& r_object, const char* cp_name, const FixedString& cr_value)
{
    // A refused member becomes an exception, so no request goes out with a member missing.
    // ProcEvent catches it and answers the poster with 500.
    if (!r_object.SetValue(cp_name, std::make_shared<JSONValue_String>(cr_value))) {
        throw AssertFailedException(__FILE__, __LINE__, "SetValue() == true");
    }
}

} // namespace

void SetCamRegTimeoutSeconds(uint32_t v_seconds)
{
    sv_registration_timeout_sec.store(v_seconds);
}

uint32_t GetCamRegTimeoutSeconds()
{
    return sv_registration_timeout_sec.load();
}

// ---- context ----

void UserContext_CameraReg::SetResultMessage(const FixedString& cr_message)
{
    {
        // The inner scope releases the mutex before the semaphore is signalled; otherwise the
        // woken poster could run straight into the held mutex in GetResultMessage.
        MutexLocker v_lock(mv_result_mutex);
        mv_result_message = cr_message;
    }
    // Without a semaphore the result is just stored and nobody is woken.
    if (mp_semaphore != nullptr) {
        mp_semaphore->SetSignalOn();
    }
}

FixedString UserContext_CameraReg::GetResultMessage() const
{
    MutexLocker v_lock(mv_result_mutex);
    return mv_result_message;
}

// Must run before the next event is posted, as it would otherwise wipe out a fresh result. The
// status returns to its initial 0, meaning no outcome yet. The semaphore is left as it is.
void UserContext_CameraReg::ResetResult()
{
    MutexLocker v_lock(mv_result_mutex);
    mv_result_message = FixedString();
    mv_status_code.store(0);
}

// ---- common part ----

AplEvent_CamRegBase::AplEvent_CamRegBase(int32_t v_kind, std::shared_ptr<CppUserContext> p_context)
    : AplEvent(v_kind), mp_user_context(std::move(p_context))
{
    // A null context fails this check as well as one of the wrong type, because the cast gives
    // null for both. The unchecked cast in context() relies on it.
    DUREDEZO_ASSERT(std::dynamic_pointer_cast<UserContext_CameraReg>(mp_user_context) != nullptr);
}

UserContext_CameraReg& AplEvent_CamRegBase::context() const
{
    return static_cast<UserContext_CameraReg&>(*mp_user_context);
}

void AplEvent_CamRegBase::answer(int32_t v_status, const FixedString& cr_message)
{
    // The exchange lets the first caller through and turns later ones away. If the reply handler
    // has answered 200 and the transfer then throws, the 500 from the catch block is dropped and
    // the poster keeps the 200.
    if (mv_answered.exchange(true)) {
        return;
    }
    // The status goes first because SetResultMessage signals the semaphore; in the other order the
    // poster could wake up and read the old code.
    context().SetStatusCode(v_status);
    context().SetResultMessage(cr_message);
}

// Stands in for ProcEvent when the event is discarded, so that the poster's wait on the semaphore
// still ends.
void AplEvent_CamRegBase::Abandon()
{
    DUREDEZO_LOG(LOG_LV_WARNG, "[%s] The event was dropped before it ran.", GetKindName());
    answer(500, FixedString("The request was not sent (the event thread stopped)."));
}

void AplEvent_CamRegBase::sendRequest(MainEventThread& r_mother, const char* cp_label, const char* cp_path,
                                      const FixedString& cr_body, const FixedString& cr_masked_body,
                                      void (*p_callback)(const HttpResponse&, void*))
{
    // Set before the transfer starts, because the reply handler dereferences it while
    // SendGetPostRequest is still running.
    mp_mother = &r_mother;
    try {
        const std::string v_ca = std::string(r_mother.GetApplicationDirectory().GetString()) + "/data/cacert.pem";
        const FixedString v_ca_file(v_ca.c_str(), static_cast<uint32_t>(v_ca.size()));
        DUREDEZO_LOG(LOG_LV_TRACE, "[Camera Registration Send] Cert Path: \"%s\"", v_ca_file.GetString());
        // The masked body exists for this line alone; the request below carries the unmasked one.
        DUREDEZO_LOG(LOG_LV_TRACE, "[Camera Registration Send] JSON: \"%s\"", cr_masked_body.GetString());
        // The host is read from the settings for each request, so a changed server setting applies
        // to the next exchange.
        const FixedString v_address = CreateServerAddress(
            r_mother.GetSettingMng().GetAppSetting()->mv_iot_hub_server, REGISTRATION_PORT, FixedString(cp_path));
        HttpHeaderFieldMap v_headers;
        v_headers[FixedString("Content-Type")] = FixedString("application/json");
        EasyCURL v_curl{FixedString(cp_label)};
        // The callback is a plain function pointer, so the event travels along as user data and is
        // recovered in replyProcCameraReg. The event must stay alive until this call returns.
        v_curl.SendGetPostRequest(p_callback, this, true, true, v_address, nullptr, HttpParamMap(), v_headers, cr_body,
                                  FixedString(), v_ca_file, GetCamRegTimeoutSeconds());
    } catch (const std::exception& cr_e) {
        // A transfer failure (CURLException, also for a reply that is not HTTP) or any
        // other failure before the reply was handled.
        DUREDEZO_LOG(LOG_LV_WARNG, "[Camera Registration] Request Failed. (%s)", cr_e.what());
        answer(500, FixedString::FromLimitedText(cr_e.what()));
    }
    if (!mv_answered.load()) {
        // The reply handler always answers; this keeps the poster from waiting for ever
        // should any path have missed it.
        answer(500, FixedString("No reply was handled."));
    }
}

// ---- registration ----

AplEvent_ReqSendCamReg::AplEvent_ReqSendCamReg(std::shared_ptr<CppUserContext> p_context,
                                               const FixedString& cr_tenant_id, const FixedString& cr_user_id,
                                               const FixedString& cr_password, const FixedString& cr_registration_code)
    : AplEvent_CamRegBase(AplEventKind_ReqSendCamReg, std::move(p_context)), mv_tenant_id(cr_tenant_id),
      mv_user_id(cr_user_id), mv_password(cr_password), mv_registration_code(cr_registration_code)
{
}

// Builds the same members in both forms. With v_masked set, the password and the registration code
// are replaced by the fixed mask, while the tenant, user and MAC address stay readable in the log.
FixedString AplEvent_ReqSendCamReg::BuildBody(const FixedString& cr_mac, bool v_masked) const
{
    JSONValue_Object v_body;
    setText(v_body, "tenant_id", mv_tenant_id);
    setText(v_body, "user_id", mv_user_id);
    setText(v_body, "user_password", v_masked ? FixedString(MASK) : mv_password);
    setText(v_body, "registration_code", v_masked ? FixedString(MASK) : mv_registration_code);
    setText(v_body, "mac_address", cr_mac);
    setText(v_body, "camera_type", FixedString("axisCamera"));
    return v_body.GetJSONExp();
}

void AplEvent_ReqSendCamReg::ProcEvent(MainEventThread& r_mother)
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] AplEvent_ReqSendCamReg::ProcEvent()");
    try {
        // Read once and used for both bodies, so the logged form shows the same address as the one
        // sent.
        const FixedString v_mac = r_mother.GetCameraMacAddress();
        sendRequest(r_mother, "Camera Reg (Vantrel)", CamRegPathCodeCheck, BuildBody(v_mac, false),
                    BuildBody(v_mac, true), &AplEvent_ReqSendCamReg::replyProcCameraReg);
    } catch (const std::exception& cr_e) {
        // sendRequest deals with its own exceptions; this catch is for what fails before it
        // starts, such as fetching the MAC address or building a body. Without the answer the
        // poster would keep waiting.
        DUREDEZO_LOG(LOG_LV_WARNG, "[Camera Registration] Request Failed. (%s)", cr_e.what());
        answer(500, FixedString::FromLimitedText(cr_e.what()));
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] AplEvent_ReqSendCamReg::ProcEvent()");
}

void AplEvent_ReqSendCamReg::replyProcCameraReg(const HttpResponse& cr_response, void* p_user_data)
{
    static_cast<AplEvent_ReqSendCamReg*>(p_user_data)->handleReply(cr_response);
}

// ---- refresh ----

AplEvent_ReqSendCamRegRefresh::AplEvent_ReqSendCamRegRefresh(std::shared_ptr<CppUserContext> p_context,
                                                             const FixedString& cr_tenant_id,
                                                             const FixedString& cr_camera_id,
                                                             const FixedString& cr_refresh_key,
                                                             const FixedString& cr_server_id)
    : AplEvent_CamRegBase(AplEventKind_ReqSendCamRegRefresh, std::move(p_context)), mv_tenant_id(cr_tenant_id),
      mv_camera_id(cr_camera_id), mv_refresh_key(cr_refresh_key), mv_server_id(cr_server_id)
{
}

// Unlike the registration body, the masked form runs the key through MaskKeyForLog instead of
// using the fixed mask.
FixedString AplEvent_ReqSendCamRegRefresh::BuildBody(const FixedString& cr_mac, bool v_masked) const
{
    JSONValue_Object v_body;
    setText(v_body, "tenant_id", mv_tenant_id);
    setText(v_body, "camera_id", mv_camera_id);
    setText(v_body, "mac_address", cr_mac);
    setText(v_body, "refresh_key", v_masked ? MaskKeyForLog(mv_refresh_key) : mv_refresh_key);
    // The member is left out, not sent empty: without a server ID the body has four members, with
    // one it has five.
    if (!mv_server_id.IsEmpty()) {
        setText(v_body, "server_id", mv_server_id);
    }
    return v_body.GetJSONExp();
}

void AplEvent_ReqSendCamRegRefresh::ProcEvent(MainEventThread& r_mother)
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] AplEvent_ReqSendCamRegRefresh::ProcEvent()");
    try {
        // Same course as the registration event: one MAC address for both bodies, and a failure
        // before sendRequest is answered below with 500.
        const FixedString v_mac = r_mother.GetCameraMacAddress();
        sendRequest(r_mother, "Camera Reg Refresh (Vantrel)", CamRegPathRefreshKey, BuildBody(v_mac, false),
                    BuildBody(v_mac, true), &AplEvent_ReqSendCamRegRefresh::replyProcCameraReg);
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[Camera Registration] Request Failed. (%s)", cr_e.what());
        answer(500, FixedString::FromLimitedText(cr_e.what()));
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] AplEvent_ReqSendCamRegRefresh::ProcEvent()");
}

void AplEvent_ReqSendCamRegRefresh::replyProcCameraReg(const HttpResponse& cr_response, void* p_user_data)
{
    // Turns the user data handed over by sendRequest back into the event whose exchange is
    // running.
    static_cast<AplEvent_ReqSendCamRegRefresh*>(p_user_data)->handleReply(cr_response);
}

} // namespace DURedEzo_RazirOvEVud
