// DURedEzo_HTTPCommToCamSync.cpp
#include "DURedEzo_HTTPCommToCamSync.h"

#include <cstring>

#include "DURedEzo_Log.h"
#include "DURedEzo_Time.h"

namespace DURedEzo_RazirOvEVud {

namespace {
using SyncContext = CppUserContext_SingleData<SyncHttpCommInfo>;
const FixedString sv_request_name{"Req. from Common API"};
// Each thread has its own copy, so a cap set on one thread leaves the requests of the others
// alone. It is read on the calling thread while the request is built, before the worker thread
// sees it.
thread_local int32_t tv_request_limit_sec = 0; // the cap of this thread's requests; 0: none
} // namespace

CameraRequestTimeLimit::CameraRequestTimeLimit(int32_t v_limit_sec) : mv_previous_sec(tv_request_limit_sec)
{
    // A cap can only tighten: under an outer cap of 3, a nested 10 leaves 3 in force and a nested
    // 2 takes over.
    if (v_limit_sec > 0 && (mv_previous_sec <= 0 || v_limit_sec < mv_previous_sec)) {
        tv_request_limit_sec = v_limit_sec;
    }
}

CameraRequestTimeLimit::~CameraRequestTimeLimit()
{
    // Puts back the value found at construction, so nested caps must end in reverse order and on
    // the thread that made them.
    tv_request_limit_sec = mv_previous_sec;
}

int32_t CameraRequestTimeLimit::Apply(int32_t v_timeout_sec)
{
    const int32_t v_limit = tv_request_limit_sec;
    // With a cap of 3, a time-out of 30 becomes 3 and one of 2 stays 2. Zero or a negative
    // time-out passes unchanged, so a request that is already expired remains so.
    return v_limit > 0 && v_timeout_sec > v_limit ? v_limit : v_timeout_sec;
}

bool SendHttpRequestToCamera(int16_t* p_response_code, HttpHeaderMap* p_response_headers,
                             std::string* p_response_body, int32_t v_timeout_sec, bool v_https, bool v_post,
                             const std::string& cr_url, const std::map<std::string, std::string>* cp_query,
                             const std::map<std::string, std::string>* cp_headers, const char* cp_body,
                             const char* cp_cookie_file, const char* cp_proxy_host, uint16_t v_proxy_port)
{
    // The local pointer holds the worker for the whole blocking call.
    std::shared_ptr<HttpCommToCameraThread> p_worker = HttpCommToCameraThread::GetInstance();
    return SendHttpRequestToCameraVia(*p_worker, p_response_code, p_response_headers, p_response_body, v_timeout_sec,
                                      v_https, v_post, cr_url, cp_query, cp_headers, cp_body, cp_cookie_file,
                                      cp_proxy_host, v_proxy_port);
}

bool SendHttpRequestToCameraVia(HttpCommToCameraThread& r_worker, int16_t* p_response_code,
                                HttpHeaderMap* p_response_headers, std::string* p_response_body,
                                int32_t v_timeout_sec, bool v_https, bool v_post, const std::string& cr_url,
                                const std::map<std::string, std::string>* cp_query,
                                const std::map<std::string, std::string>* cp_headers, const char* cp_body,
                                const char* cp_cookie_file, const char* cp_proxy_host, uint16_t v_proxy_port)
{
    DUREDEZO_LOG_AS(LOG_LV_TRACE, "SendHttpRequestToCamera", "[Enter] SendHttpRequestToCamera(HttpCommReq)");
    // Shared by this call and the request: the record lives until both let go.
    std::shared_ptr<SyncContext> p_sync = std::make_shared<SyncContext>();
    const std::shared_ptr<CppUserContext> p_context = p_sync;
    std::shared_ptr<HttpCommReq> p_request = std::make_shared<HttpCommReq>(
        sv_request_name, CameraRequestTimeLimit::Apply(v_timeout_sec), &httpRespHandler_SyncHttpComm, p_context, v_https, v_post, cr_url, cp_query,
        cp_headers, cp_body, cp_cookie_file, cp_proxy_host, v_proxy_port);
    // The worker answers by the deadline (its exchange is limited to it) or when it stops;
    // the grace covers the callbacks. Beyond that the caller gives up instead of hanging.
    const int64_t v_wait_ms =
        p_request->GetRemainingMilliSeconds(MonotonicMilliSeconds()) + SYNC_HTTP_WAIT_GRACE_MS;
    // The wait was worked out before this call, which may already answer an expired request on
    // this very thread. A time-out of 10 s gives a wait of about 15000 ms, an expired one 5000 ms.
    r_worker.EnqueueRequest(p_request);
    p_request.reset();
    DUREDEZO_LOG_AS(LOG_LV_TRACE, "SendHttpRequestToCamera", "[Enqueue] HttpCommToCameraThread(HttpCommReq)");

    SyncHttpCommInfo& r_info = p_sync->mv_data;
    // After giving up, the callback may still write into the record later. Shared ownership keeps
    // that memory valid, and this path reads none of the answer's fields.
    if (!r_info.mv_completion.WaitSignalFor(v_wait_ms)) {
        DUREDEZO_LOG_AS(LOG_LV_ERROR, "SendHttpRequestToCamera",
                        "[Common HTTP Comm. Module] [Sync HTTP Comm.] An error occurred. (%s)",
                        "No answer from the camera HTTP worker.");
        return false;
    }
    if (!r_info.mv_success) {
        return false;
    }
    if (p_response_code != nullptr) {
        *p_response_code = r_info.mv_response_code;
    }
    if (p_response_headers != nullptr) {
        // Swapping hands the data over without a copy; what the caller's map held before goes into
        // the record and is freed with it.
        p_response_headers->swap(r_info.mv_headers);
    }
    if (p_response_body != nullptr) {
        p_response_body->swap(r_info.mv_body);
    }
    return true;
}

void httpRespHandler_SyncHttpComm(const FixedString& cr_error, const HttpResponse* cp_response,
                                  std::shared_ptr<CppUserContext>& r_user_context)
{
    // This callback must be paired with a SyncContext: the reference cast throws std::bad_cast for
    // another context type, and no signal is given then.
    SyncContext& r_sync = dynamic_cast<SyncContext&>(*r_user_context);
    SyncHttpCommInfo& r_info = r_sync.mv_data;
    // The destructor signals after the last write to the record on both return paths, so the
    // waiting caller never reads fields that are still changing.
    struct SignalOnExit {
        BinSemaphore& mr_semaphore;
        ~SignalOnExit() { mr_semaphore.SetSignalOn(); }
    } v_signal{r_info.mv_completion};
    if (cp_response != nullptr) {
        r_info.mv_success = true;
        r_info.mv_response_code = static_cast<int16_t>(cp_response->GetResponseCode());
        r_info.mv_headers.clear();
        // Names and values are copied because the reply is gone once this callback returns, while
        // the caller reads them later.
        for (const auto& cr_field : cp_response->GetHeaders()) {
            std::string v_name(cr_field.first.GetString(), cr_field.first.GetLength());
            r_info.mv_headers[v_name] = std::string(cr_field.second.GetString(), cr_field.second.GetLength());
        }
        const StringAdaptor& cr_body = cp_response->GetBody();
        const char* cp_text = cr_body.GetString();
        // The body ends at its first NUL: 10 bytes with a NUL at index 4 give 4 characters. The
        // search is bounded by the length, so it needs no terminator.
        const void* cp_nul = std::memchr(cp_text, '\0', cr_body.GetLength());
        const size_t v_length =
            cp_nul == nullptr ? cr_body.GetLength() : static_cast<size_t>(static_cast<const char*>(cp_nul) - cp_text);
        r_info.mv_body.assign(cp_text, v_length);
        return;
    }
    // The error text goes to the log only; the caller just gets false.
    r_info.mv_success = false;
    DUREDEZO_LOG(LOG_LV_ERROR,
                 "[Common HTTP Comm. Module] [Sync HTTP Comm.] An error occurred. (%s)", cr_error.GetString());
}

} // namespace DURedEzo_RazirOvEVud
