// DURedEzo_HTTPCommToCam.cpp
#include "DURedEzo_HTTPCommToCam.h"

#include <cstdio>
#include <exception>
#include <new>

#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_FaultReport.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_Time.h"

namespace DURedEzo_RazirOvEVud {

// Runs HTTP requests one after another on a process-wide worker thread and hands each outcome to
// the callback stored in the request. HttpCommReq carries the address, headers, deadline and
// callback; GetInstance gives the worker, which takes requests from its queues in threadProc and
// sends them through processRequest and sendRequest. A reply comes back inside the transfer
// through httpRespHandlerForCurl, while timeouts, stops and transfer errors go through
// DeliverError. Stopping needs an order: the stop flag is set first, then the running transfer is
// aborted, then the thread's end is awaited.
const FixedString HttpCommErrorTimedOut{"Timed Out"};
const FixedString HttpCommErrorStopped{"Stopped"};

namespace {

using ExchangeContext = CppUserContext_SingleData<std::shared_ptr<HttpCommReq>>;

const FixedString sv_unknown_error{"[Common HTTP Comm. Module] An unexpected error occurred. (Unknown Error)"};

// The process-wide worker and the mutex of its creation. Built on first use; the pointer
// is released at process exit, which stops the worker's thread.
Mutex& InstanceMutex()
{
    static Mutex sv_instance_mutex;
    return sv_instance_mutex;
}

std::shared_ptr<HttpCommToCameraThread>& InstanceHolder()
{
    static std::shared_ptr<HttpCommToCameraThread> sp_instance; // guarded by InstanceMutex()
    return sp_instance;
}

// Calls the callback with an error text; an exception of the callback is logged and
// goes no further (it must not end the worker nor leave a queue half changed).
void DeliverError(HttpCommReq& r_request, const FixedString& cr_error) noexcept
{
    try {
        r_request.CallErrorHandler(cr_error);
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[Common HTTP Comm. Module] An unexpected error occurred. (%s)", cr_e.what());
    } catch (...) {
        DUREDEZO_REPORT_UNKNOWN_EXCEPTION("DeliverError", {sv_unknown_error.GetString(), false});
    }
}

std::string CopyText(const std::string& cr_text)
{
    // A text stops at its first NUL, as a NUL-terminated text would.
    return std::string(cr_text.c_str());
}

} // namespace

// ---- HttpCommReq -------------------------------------------------------------------

HttpCommReq::HttpCommReq(const FixedString& cr_name, int32_t v_timeout_sec, HttpRespHandler p_handler,
                         const std::shared_ptr<CppUserContext>& cr_user_context, bool v_https, bool v_post,
                         const std::string& cr_url, const std::map<std::string, std::string>* cp_query,
                         const std::map<std::string, std::string>* cp_headers, const char* cp_body,
                         const char* cp_cookie_file, const char* cp_proxy_host, uint16_t v_proxy_port)
    : mv_name(cr_name),
      mv_deadline_ms(v_timeout_sec > 0 ? MonotonicMilliSeconds() + static_cast<int64_t>(v_timeout_sec) * 1000
                                       : INT64_MIN),
      mp_handler(p_handler),
      mp_user_context(cr_user_context),
      mv_https(v_https),
      mv_post(v_post),
      mv_body(cp_body),
      mv_cookie_file(cp_cookie_file)
{
    const std::string v_url = CopyText(cr_url);
    const size_t v_scheme_end = v_url.find("://");
    const std::string v_address = v_scheme_end == std::string::npos ? v_url : v_url.substr(v_scheme_end + 3);
    mv_address = FixedString(v_address.c_str());
    if (cp_query != nullptr) {
        for (const auto& cr_param : *cp_query) {
            mv_query[FixedString(cr_param.first.c_str())] = FixedString(cr_param.second.c_str());
        }
    }
    mv_headers[FixedString("Accept")] = FixedString();
    if (cp_headers != nullptr) {
        for (const auto& cr_field : *cp_headers) {
            // Assigning through the case-insensitive map replaces "Accept" for "accept" too;
            // the caller's spelling of the name is kept.
            const FixedString v_name(cr_field.first.c_str());
            // Assigning to a key that compares equal would keep the spelling already stored, so
            // the old entry has to go first: without the erase, a caller's "accept" would stay
            // "Accept".
            mv_headers.erase(v_name);
            mv_headers[v_name] = FixedString(cr_field.second.c_str());
        }
    }
    if (cp_proxy_host != nullptr) {
        mp_proxy = std::make_shared<IPEndPoint>(FixedString(cp_proxy_host), v_proxy_port, 0);
    }
}

// The deadline itself still counts as in time: a request built at 1000 ms with 5 s has its
// deadline at 6000, so it is not expired at 6000 but is at 6001. A timeout of zero or less does
// not mean unlimited: its deadline is INT64_MIN, which makes the request expired from the start.
bool HttpCommReq::IsTimedOut(int64_t v_now_ms) const
{
    return mv_deadline_ms < v_now_ms;
}

bool HttpCommReq::IsTimedOut() const
{
    return IsTimedOut(MonotonicMilliSeconds());
}

// The comparison comes before the subtraction so that a deadline of INT64_MIN gives 0 instead of
// overflowing. At exactly the deadline this is 0 although IsTimedOut still says false, so a caller
// that needs time left must test for 0 itself, as sendRequest does.
int64_t HttpCommReq::GetRemainingMilliSeconds(int64_t v_now_ms) const
{
    return mv_deadline_ms > v_now_ms ? mv_deadline_ms - v_now_ms : 0;
}

// Rounds down to whole seconds: 1999 ms gives 1 and 999 ms gives 0, so 0 here does not prove that
// the request has expired.
uint32_t HttpCommReq::GetRemainingSeconds() const
{
    const int64_t v_seconds = GetRemainingMilliSeconds(MonotonicMilliSeconds()) / 1000;
    return v_seconds > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v_seconds);
}

// The callback tells the outcomes apart by its arguments: a reply comes with an empty error text
// and a response, an error from CallErrorHandler with a text and a null response.
void HttpCommReq::CallResponseHandler(const HttpResponse* cp_response)
{
    mp_handler(FixedString(), cp_response, mp_user_context);
}

void HttpCommReq::CallErrorHandler(const FixedString& cr_error)
{
    mp_handler(cr_error, nullptr, mp_user_context);
}

// ---- HttpCommToCameraThread --------------------------------------------------------

std::shared_ptr<HttpCommToCameraThread> HttpCommToCameraThread::GetInstance()
{
    // Taking the lock first also constructs the mutex before the holder. Function statics are
    // destroyed in reverse order of construction, so the mutex outlives the instance at process
    // exit.
    MutexLocker v_lock(InstanceMutex());
    std::shared_ptr<HttpCommToCameraThread>& rp_instance = InstanceHolder();
    if (!rp_instance) {
        rp_instance = std::make_shared<HttpCommToCameraThread>();
    }
    return rp_instance;
}

// Takes the creation mutex and lets it go at once: on return, a GetInstance call that held it on
// another thread has finished with it.
void HttpCommToCameraThread::WaitInstanceLock()
{
    MutexLocker v_lock(InstanceMutex());
}

HttpCommToCameraThread::HttpCommToCameraThread() = default;

HttpCommToCameraThread::~HttpCommToCameraThread()
{
    // The worker uses this object's mutexes and credentials, so its thread has to be stopped
    // before the members are destroyed. If stopping throws, the process ends, since going on would
    // destroy them under a thread that may still run.
    try {
        RequestStop();
        abortRunningTransfer();
        StopThreadBase();
    } catch (...) {
        std::terminate();
    }
}

void HttpCommToCameraThread::SetCredentials(const FixedString& cr_user, const FixedString& cr_password)
{
    MutexLocker v_lock(mv_credentials_mutex);
    mv_user = cr_user;
    mv_password = cr_password;
}

// The flag must be set before the abort. A transfer registered already is then aborted through its
// pointer, and one that registers later sees the flag in sendRequest; in the opposite order, a
// transfer starting between the two steps would be missed. The result is that of the wait, which
// v_timeout_ms bounds.
bool HttpCommToCameraThread::StopWorker(int64_t v_timeout_ms)
{
    RequestStop();
    abortRunningTransfer();
    return WaitThreadEndFor(v_timeout_ms);
}

// The pointer leads to a client on sendRequest's stack. Holding the mutex during the call keeps
// that client alive, because sendRequest must take the same mutex to clear the pointer before the
// client is destroyed. A null pointer means that no transfer is registered.
void HttpCommToCameraThread::abortRunningTransfer()
{
    MutexLocker v_lock(mv_transfer_mutex);
    if (mp_running_client != nullptr) {
        mp_running_client->RequestAbort();
    }
}

// Queues a request and uses the occasion to answer the expired ones in the same queue, on the
// calling thread. The new request goes in before the sweep, so it can be answered as timed out at
// once. With deadlines 4000 and 9000 waiting and 8000 pushed at 5000, the first is unlinked and
// answered and the other two stay. Requests that expire with no further push are caught by
// processRequest.
void HttpCommToCameraThread::PushRequest(std::list<std::shared_ptr<HttpCommReq>>& r_queue,
                                         const std::shared_ptr<HttpCommReq>& cr_request)
{
    if (!cr_request) {
        return;
    }
    if (mv_stop_request) {
        // A stopped worker takes nothing new: nobody would ever answer it.
        DeliverError(*cr_request, HttpCommErrorStopped);
        return;
    }
    std::list<std::shared_ptr<HttpCommReq>> v_failed;
    r_queue.push_back(cr_request);
    // Unlink every expired request first, then answer them: a throwing callback cannot
    // leave the queue half changed.
    for (auto v_it = r_queue.begin(); v_it != r_queue.end();) {
        if ((*v_it)->IsTimedOut(MonotonicMilliSeconds())) {
            v_failed.push_back(*v_it);
            v_it = r_queue.erase(v_it);
        } else {
            ++v_it;
        }
    }
    for (const std::shared_ptr<HttpCommReq>& cr_failed : v_failed) {
        DeliverError(*cr_failed, HttpCommErrorTimedOut);
    }
}

void HttpCommToCameraThread::onClearLeavingRequests(std::list<std::shared_ptr<HttpCommReq>>& r_queue)
{
    std::list<std::shared_ptr<HttpCommReq>> v_left;
    // The queue is emptied before the first callback runs, so a callback finds none of these
    // requests in it. They are answered as stopped even when their deadline has passed.
    v_left.swap(r_queue);
    for (const std::shared_ptr<HttpCommReq>& cr_request : v_left) {
        if (cr_request) {
            DeliverError(*cr_request, HttpCommErrorStopped);
        }
    }
}

void HttpCommToCameraThread::threadProc()
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[HttpCommToCameraThread::threadProc] Enter");
    for (;;) {
        // Declared inside the loop so that the worker drops its reference to a finished request
        // before it waits for the next one.
        std::shared_ptr<HttpCommReq> p_request;
        if (!DequeueRequest(p_request)) {
            break;
        }
        // Catching per request keeps the loop going: one that fails is reported, and the next is
        // still taken.
        try {
            processRequest(p_request);
        } catch (const std::exception& cr_e) {
            DUREDEZO_REPORT_EXCEPTION("HttpCommToCameraThread::threadProc", cr_e);
        } catch (...) {
            DUREDEZO_REPORT_UNKNOWN_EXCEPTION("HttpCommToCameraThread::threadProc", {sv_unknown_error.GetString(), true});
        }
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "[HttpCommToCameraThread::threadProc] Exit");
}

void HttpCommToCameraThread::processRequest(const std::shared_ptr<HttpCommReq>& cr_request)
{
    if (!cr_request) {
        return;
    }
    // Checked again here because the request may have waited behind long transfers since it was
    // queued.
    if (cr_request->IsTimedOut(MonotonicMilliSeconds())) {
        DeliverError(*cr_request, HttpCommErrorTimedOut);
        return;
    }
    try {
        sendRequest(cr_request);
    } catch (const CURLException& cr_e) {
        // An abort is told as a stop only while a stop is requested; with any other code, or
        // without that request, the caller gets the error's own text.
        const bool v_stopped = cr_e.GetCode() == CURLE_ABORTED_BY_CALLBACK && IsStopRequested();
        DeliverError(*cr_request, v_stopped ? HttpCommErrorStopped : FixedString(cr_e.what()));
    } catch (const std::exception& cr_e) {
        DeliverError(*cr_request, FixedString(cr_e.what()));
    }
}

void HttpCommToCameraThread::sendRequest(const std::shared_ptr<HttpCommReq>& cr_request)
{
    EasyCURL v_client(FixedString(static_cast<const IFixedString&>(cr_request->GetName())));
    // Requests of this worker go to the camera's own address, whose certificate is
    // normally self-signed: HTTPS to it is not verified.
    v_client.SetPeerVerification(false);
    v_client.SetMaxReplyBytes(cr_request->GetMaxReplyBytes());
    // The address of this pointer is what the response handler receives as void*, so its type must
    // stay exactly shared_ptr<CppUserContext>, to which the handler casts it back. It lives on
    // this stack until the call has returned.
    std::shared_ptr<CppUserContext> p_exchange = std::make_shared<ExchangeContext>(cr_request);
    {
        // Both values are read under one lock, so a request cannot pair a new user with an old
        // password. The lock is released before the transfer, so SetCredentials does not wait for
        // the network.
        MutexLocker v_lock(mv_credentials_mutex);
        v_client.SetOption(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
        v_client.SetOption(CURLOPT_USERNAME, mv_user.GetString());
        v_client.SetOption(CURLOPT_PASSWORD, mv_password.GetString());
    }
    // Less than a second left still gets a limit (in milliseconds); nothing left: expired.
    const int64_t v_remaining_ms = cr_request->GetRemainingMilliSeconds(MonotonicMilliSeconds());
    if (v_remaining_ms <= 0) {
        DeliverError(*cr_request, HttpCommErrorTimedOut);
        return;
    }
    // Limits the wait to what 32 bits hold: 5,000,000 s left would be 5,000,000,000 ms and becomes
    // 4,294,967,295.
    const uint32_t v_timeout_ms = v_remaining_ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v_remaining_ms);
    {
        // The stop check and the registration share one lock with abortRunningTransfer, which
        // leaves no gap in which a stop goes unnoticed by both sides.
        MutexLocker v_lock(mv_transfer_mutex);
        if (IsStopRequested()) {
            v_client.RequestAbort();
        }
        mp_running_client = &v_client;
    }
    // Clears the pointer on every way out, exceptions included. Being declared after v_client, it
    // is destroyed before it, so the pointer never outlives the client.
    struct RunningClientReset {
        HttpCommToCameraThread* mp_owner;
        ~RunningClientReset()
        {
            MutexLocker v_lock(mp_owner->mv_transfer_mutex);
            mp_owner->mp_running_client = nullptr;
        }
    } v_reset{this};
    v_client.SendGetPostRequestMs(&httpRespHandlerForCurl, &p_exchange, cr_request->IsHttps(), cr_request->IsPost(),
                                  cr_request->GetAddress(), cr_request->GetProxy(), cr_request->GetQuery(),
                                  cr_request->GetHeaders(), cr_request->GetBody(), cr_request->GetCookieFile(),
                                  FixedString(), v_timeout_ms);
    // httpRespHandlerForCurl ran inside the call and set the completion signal last.
    cr_request->WaitCompletion(0);
}

// Runs on the worker's thread inside SendGetPostRequestMs and passes the reply to the request's
// callback. If the callback throws on the reply, it is called a second time with the error text,
// so it has to cope with two calls for one request. If that call throws too, the exception is only
// reported.
void httpRespHandlerForCurl(const HttpResponse& cr_response, void* p_user_context)
{
    std::shared_ptr<CppUserContext>* pp_context = static_cast<std::shared_ptr<CppUserContext>*>(p_user_context);
    ExchangeContext& r_exchange = dynamic_cast<ExchangeContext&>(**pp_context);
    std::shared_ptr<HttpCommReq> p_request = r_exchange.mv_data;
    try {
        FixedString v_error;
        try {
            p_request->CallResponseHandler(&cr_response);
        } catch (const std::exception& cr_e) {
            char v_text[512];
            // A longer text is cut to 511 characters and the closing NUL.
            std::snprintf(v_text, sizeof(v_text), "[Common HTTP Comm. Module] An unexpected error occurred. (%s)",
                          cr_e.what());
            v_error = FixedString(v_text);
        } catch (...) {
            v_error = sv_unknown_error;
        }
        if (!v_error.IsEmpty()) {
            p_request->CallErrorHandler(v_error);
        }
    } catch (const std::bad_alloc& cr_e) {
        DUREDEZO_REPORT_EXCEPTION("httpRespHandlerForCurl", cr_e);
    } catch (...) {
        DUREDEZO_REPORT_UNKNOWN_EXCEPTION("httpRespHandlerForCurl", {sv_unknown_error.GetString(), false});
    }
    // Reached after a failed callback too, since the exceptions above are caught; sendRequest
    // waits for this signal once the transfer returns.
    p_request->NotifyCompletion();
}

} // namespace DURedEzo_RazirOvEVud
