// DURedEzo_HTTPCommToCam.h
// The camera HTTP worker: every HTTP request to the camera is an HttpCommReq queued on the
// one process-wide HttpCommToCameraThread, which sends them one at a time in arrival
// order with the camera credentials, limits each to the time left until its deadline and
// its reply to the request's reply limit, fails expired ones with "Timed Out" (never
// sending them), and answers each request's callback exactly once with the parsed reply
// or an error text. When the worker stops,
// the running exchange is aborted and every request still queued is answered "Stopped".
//
// How to queue a request:
//   auto p_req = std::make_shared<HttpCommReq>("name", 5, &MyHandler, p_ctx, false, true,
//                                             "192.0.2.1/onvif/device_service", nullptr,
//                                             &headers, body.c_str(), nullptr, nullptr, 0);
//   HttpCommToCameraThread::GetInstance()->EnqueueRequest(p_req);
// MyHandler(error, reply, context) runs on the worker thread (or, for a request found
// expired while queuing, on the queuing thread); error is empty exactly when reply is set.
// For a blocking call see DURedEzo_HTTPCommToCamSync.h.
//
// Lock order (DURedEzo_Mutex.h): the worker comes after the ONVIF operation mutex and
// before the data directory mutexes; a reply callback takes no lock above it.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "DURedEzo_Limits.h"
#include "DURedEzo_Mutex.h"
#include "DURedEzo_Semaphore.h"
#include "DURedEzo_String.h"
#include "DURedEzo_Thread.h"
#include "DURedEzo_UserContext.h"
#include "DURedEzo_cURL.h"

namespace DURedEzo_RazirOvEVud {

class HttpCommReq;

// Reply callback: (error text, reply or null, the request's user context). The error text
// is empty when a reply is given. The reply lives only during the call.
using HttpRespHandler = void (*)(const FixedString& cr_error, const HttpResponse* cp_response,
                                 std::shared_ptr<CppUserContext>& r_user_context);

// The error texts a callback can receive besides a transfer's own message.
extern const FixedString HttpCommErrorTimedOut; // "Timed Out"
extern const FixedString HttpCommErrorStopped;  // "Stopped"

// One request to the camera. Owned by std::shared_ptr (queue, worker and exchange context
// hold it); never copied.
class HttpCommReq
{
public:
    // v_timeout_sec: the deadline is now + this; 0 or less means already expired (the
    // request is answered "Timed Out" and never sent). The scheme written in cr_url is
    // dropped: v_https decides it. Maps and texts may be null. Caller header fields replace
    // the default empty "Accept" (no Accept header on the wire), names without regard to case.
    HttpCommReq(const FixedString& cr_name, int32_t v_timeout_sec, HttpRespHandler p_handler,
                const std::shared_ptr<CppUserContext>& cr_user_context, bool v_https, bool v_post,
                const std::string& cr_url, const std::map<std::string, std::string>* cp_query,
                const std::map<std::string, std::string>* cp_headers, const char* cp_body,
                const char* cp_cookie_file, const char* cp_proxy_host, uint16_t v_proxy_port);
    ~HttpCommReq() = default;
    HttpCommReq(const HttpCommReq&) = delete;
    HttpCommReq& operator=(const HttpCommReq&) = delete;

    const FixedString& GetName() const { return mv_name; }
    // True when the deadline lies before the given monotonic time (ms).
    bool IsTimedOut(int64_t v_now_ms) const;
    bool IsTimedOut() const;
    // Milliseconds left until the deadline (0 when expired).
    int64_t GetRemainingMilliSeconds(int64_t v_now_ms) const;
    // Whole seconds left until the deadline (0 when less than one second is left).
    uint32_t GetRemainingSeconds() const;
    int64_t GetDeadlineMs() const { return mv_deadline_ms; }

    // The most bytes the reply may have (default Limits::MAX_HTTP_REPLY_BYTES); a longer
    // reply ends the exchange with CURLE_FILESIZE_EXCEEDED. Set it before queuing.
    void SetMaxReplyBytes(size_t v_bytes) { mv_max_reply_bytes = v_bytes; }
    size_t GetMaxReplyBytes() const { return mv_max_reply_bytes; }

    void NotifyCompletion() { mv_completion.SetSignalOn(); }
    // Bounded wait for NotifyCompletion; true when it came.
    bool WaitCompletion(int64_t v_timeout_ms) { return mv_completion.WaitSignalFor(v_timeout_ms); }

    // Call the callback (exceptions pass to the caller).
    void CallResponseHandler(const HttpResponse* cp_response);
    void CallErrorHandler(const FixedString& cr_error);

    // Request data (read by the worker).
    bool IsHttps() const { return mv_https; }
    bool IsPost() const { return mv_post; }
    const FixedString& GetAddress() const { return mv_address; }
    const HttpParamMap& GetQuery() const { return mv_query; }
    const HttpHeaderFieldMap& GetHeaders() const { return mv_headers; }
    const FixedString& GetBody() const { return mv_body; }
    const FixedString& GetCookieFile() const { return mv_cookie_file; }
    const IPEndPoint* GetProxy() const { return mp_proxy.get(); }
    std::shared_ptr<CppUserContext>& GetUserContext() { return mp_user_context; }

private:
    BinSemaphore mv_completion; // set when the callbacks of a sent request have returned
    FixedString mv_name;
    int64_t mv_deadline_ms;     // monotonic; INT64_MIN when expired from the start
    HttpRespHandler mp_handler;
    std::shared_ptr<CppUserContext> mp_user_context;
    bool mv_https;
    bool mv_post;
    FixedString mv_address;     // URL without scheme
    HttpParamMap mv_query;
    HttpHeaderFieldMap mv_headers; // always holds "Accept"
    FixedString mv_body;
    FixedString mv_cookie_file;
    std::shared_ptr<IPEndPoint> mp_proxy; // null for none
    size_t mv_max_reply_bytes = Limits::MAX_HTTP_REPLY_BYTES;
};

class HttpCommToCameraThread : public ResidentThreadBase<std::shared_ptr<HttpCommReq>>
{
public:
    // The process-wide worker, created (not started) on the first call.
    static std::shared_ptr<HttpCommToCameraThread> GetInstance();
    // Takes and releases the instance mutex.
    static void WaitInstanceLock();

    // Workers of their own (tests). The process uses GetInstance.
    HttpCommToCameraThread();
    ~HttpCommToCameraThread() override;

    // Camera user and password for basic/digest authentication of every later request.
    void SetCredentials(const FixedString& cr_user, const FixedString& cr_password);

    // Asks the thread to stop, aborts the running exchange, and waits at most v_timeout_ms
    // for the thread to end. Every request still queued is answered "Stopped". True when
    // no thread runs any more.
    bool StopWorker(int64_t v_timeout_ms);

protected:
    void PushRequest(std::list<std::shared_ptr<HttpCommReq>>& r_queue,
                     const std::shared_ptr<HttpCommReq>& cr_request) override;
    void onClearLeavingRequests(std::list<std::shared_ptr<HttpCommReq>>& r_queue) override;
    void threadProc() override;

private:
    void processRequest(const std::shared_ptr<HttpCommReq>& cr_request);
    void sendRequest(const std::shared_ptr<HttpCommReq>& cr_request);
    void abortRunningTransfer();

    FixedString mv_user;           // guarded by mv_credentials_mutex
    FixedString mv_password;       // guarded by mv_credentials_mutex
    Mutex mv_credentials_mutex;
    Mutex mv_transfer_mutex;       // guards mp_running_client
    EasyCURL* mp_running_client = nullptr; // the exchange in progress (borrowed), else null
};

// The reply function the worker hands to EasyCURL; the user data is the exchange context
// (a std::shared_ptr<CppUserContext>* holding CppUserContext_SingleData<std::shared_ptr<HttpCommReq>>).
void httpRespHandlerForCurl(const HttpResponse& cr_response, void* p_user_context);

} // namespace DURedEzo_RazirOvEVud
