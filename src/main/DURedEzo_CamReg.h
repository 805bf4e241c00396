// DURedEzo_CamReg.h
// Camera registration and key refresh: the two plain events that run the HTTPS exchanges
// with the service's registration API on the event thread, and the request context on
// which the posting thread waits for their outcome.
//
// Secrets (the tenant password, the registration code, the WebSocket and refresh keys)
// never reach a log line in clear: bodies are logged with those values masked, and reply
// bodies are not logged.
//
// Ownership: the poster owns the context (shared with the event) and the semaphore it
// points to; both live until the poster has read the result.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "DURedEzo_AplEvent.h"
#include "DURedEzo_Mutex.h"
#include "DURedEzo_Semaphore.h"
#include "DURedEzo_String.h"
#include "DURedEzo_UserContext.h"

namespace DURedEzo_RazirOvEVud {

class HttpResponse;

// Texts of LatestGWConnFailCodeAndReason.
extern const char* const CamRegFailText400;
extern const char* const CamRegFailText401;
extern const char* const CamRegFailText503;
extern const char* const CamRegFailText500;
extern const char* const CamRegRefreshFailText400;
extern const char* const CamRegRefreshUnregisteredText;

// The registration API paths.
extern const char* const CamRegPathCodeCheck;  // "api/v1/camera/codecheck"
extern const char* const CamRegPathRefreshKey; // "api/v1/camera/refresh_key"

class UserContext_MainEventThread : public CppUserContext
{
public:
    explicit UserContext_MainEventThread(MainEventThread* p_owner) : mp_owner(p_owner) {}
    MainEventThread* mp_owner; // borrowed; outlives the exchange
};

class UserContext_CameraReg : public UserContext_MainEventThread
{
public:
    UserContext_CameraReg(MainEventThread* p_owner, BinSemaphore* p_semaphore)
        : UserContext_MainEventThread(p_owner), mp_semaphore(p_semaphore)
    {
    }

    /// Stores a copy of the text and signals the poster. Thread: the event thread.
    void SetResultMessage(const FixedString& cr_message);
    /// Sets the status code (before SetResultMessage).
    void SetStatusCode(int32_t v_code) { mv_status_code.store(v_code); }

    /// Read by the poster after its semaphore was signalled.
    int32_t GetStatusCode() const { return mv_status_code.load(); }
    FixedString GetResultMessage() const;

    /// Empties the result before the next attempt with the same context (poster only).
    void ResetResult();

private:
    BinSemaphore* mp_semaphore;             // borrowed: the poster's
    mutable Mutex mv_result_mutex;          // guards mv_result_message
    FixedString mv_result_message;          // empty after success
    std::atomic<int32_t> mv_status_code{0}; // HTTP status, or 500 for a failed exchange
};

// Common part of the two exchanges.
class AplEvent_CamRegBase : public AplEvent
{
public:
    /// Releases a poster whose event will never run (status 500).
    void Abandon() override;

protected:
    AplEvent_CamRegBase(int32_t v_kind, std::shared_ptr<CppUserContext> p_context);
    UserContext_CameraReg& context() const;
    /// Sends the body by HTTPS POST to the path on the service's registration server and
    /// hands the reply to p_callback. Every way out answers the poster exactly once.
    void sendRequest(MainEventThread& r_mother, const char* cp_label, const char* cp_path, const FixedString& cr_body,
                     const FixedString& cr_masked_body, void (*p_callback)(const HttpResponse&, void*));
    /// Answers the poster (once per event).
    void answer(int32_t v_status, const FixedString& cr_message);

    std::shared_ptr<CppUserContext> mp_user_context;
    std::atomic<bool> mv_answered{false};

public:
    MainEventThread* mp_mother = nullptr; // set while ProcEvent runs (reply handlers use it)
};

// Kind 2: the first registration.
class AplEvent_ReqSendCamReg : public AplEvent_CamRegBase
{
public:
    AplEvent_ReqSendCamReg(std::shared_ptr<CppUserContext> p_context, const FixedString& cr_tenant_id,
                           const FixedString& cr_user_id, const FixedString& cr_password,
                           const FixedString& cr_registration_code);
    void ProcEvent(MainEventThread& r_mother) override;
    static void replyProcCameraReg(const HttpResponse& cr_response, void* p_user_data);

    /// The request body (members in their fixed order) and its form for the log.
    FixedString BuildBody(const FixedString& cr_mac, bool v_masked) const;

    FixedString mv_tenant_id;
    FixedString mv_user_id;
    FixedString mv_password;
    FixedString mv_registration_code;

private:
    void handleReply(const HttpResponse& cr_response);
};

// Kind 19: the refresh of the WebSocket endpoint and key.
class AplEvent_ReqSendCamRegRefresh : public AplEvent_CamRegBase
{
public:
    AplEvent_ReqSendCamRegRefresh(std::shared_ptr<CppUserContext> p_context, const FixedString& cr_tenant_id,
                                  const FixedString& cr_camera_id, const FixedString& cr_refresh_key,
                                  const FixedString& cr_server_id);
    void ProcEvent(MainEventThread& r_mother) override;
    static void replyProcCameraReg(const HttpResponse& cr_response, void* p_user_data);

    FixedString BuildBody(const FixedString& cr_mac, bool v_masked) const;

    FixedString mv_tenant_id;
    FixedString mv_camera_id;
    FixedString mv_refresh_key;
    FixedString mv_server_id;

private:
    void handleReply(const HttpResponse& cr_response);
};

// The connect and total time-out of one registration or refresh exchange, in seconds
// (30 in the product; tests shorten it). Process-wide. Thread: any.
void SetCamRegTimeoutSeconds(uint32_t v_seconds);
uint32_t GetCamRegTimeoutSeconds();

} // namespace DURedEzo_RazirOvEVud
