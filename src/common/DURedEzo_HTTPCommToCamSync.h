// DURedEzo_HTTPCommToCamSync.h
// Blocking HTTP requests to the camera through the camera HTTP worker: the caller waits
// until the worker has answered its request (bounded: the request's deadline plus a grace
// period), then gets the status code, header fields and body of the reply.
//
//   int16_t v_code = 0; HttpHeaderMap v_headers; std::string v_body;
//   std::map<std::string, std::string> v_req_headers{{"Content-Type", "application/soap+xml; charset=utf-8"}};
//   bool v_ok = SendHttpRequestToCamera(&v_code, &v_headers, &v_body, 10, false, true,
//                                       "192.0.2.1:80/onvif/device_service", nullptr, &v_req_headers,
//                                       v_soap.c_str(), nullptr, nullptr, 0);
// v_ok is true when a reply of any status arrived; then the three outputs are replaced.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "DURedEzo_HTTPCommToCam.h"
#include "DURedEzo_Limits.h"
#include "DURedEzo_Semaphore.h"
#include "DURedEzo_UserContext.h"
#include "DURedEzo_cURLResponse.h"

namespace DURedEzo_RazirOvEVud {

// How long a caller waits beyond its request's deadline for the worker's answer.
constexpr int64_t SYNC_HTTP_WAIT_GRACE_MS = Limits::HTTP_SYNC_WAIT_GRACE_MS;

// The answer carried from the worker back to the waiting caller.
struct SyncHttpCommInfo {
    bool mv_success = false;
    int16_t mv_response_code = 0;
    HttpHeaderMap mv_headers;
    std::string mv_body;
    BinSemaphore mv_completion; // set by the reply callback when the fields above are final
};

/// A cap on the time-out of the synchronous camera requests of one thread: while one
/// lives, every request that its thread sends through SendHttpRequestToCamera(Via) is given
/// at most v_limit_sec (a shorter time-out of the request's own stays; 0 or less sets no
/// cap; nested caps keep the shortest). A worker that is being stopped uses it for the
/// requests it still makes, so that its stop does not wait out a hanging camera.
class CameraRequestTimeLimit
{
public:
    explicit CameraRequestTimeLimit(int32_t v_limit_sec);
    ~CameraRequestTimeLimit();
    CameraRequestTimeLimit(const CameraRequestTimeLimit&) = delete;
    CameraRequestTimeLimit& operator=(const CameraRequestTimeLimit&) = delete;

    /// The time-out that a request of v_timeout_sec gets on the calling thread now.
    static int32_t Apply(int32_t v_timeout_sec);

private:
    int32_t mv_previous_sec; // the cap this one replaced (0: none)
};

// Sends through the process-wide worker (HttpCommToCameraThread::GetInstance). True when
// the exchange completed with a reply of any status code; false on failure, expiry, stop
// or when the worker did not answer in time; the outputs are written only on true (each
// may be null). The time-out is capped by the thread's CameraRequestTimeLimit. Throws only
// when the request cannot be built (memory).
bool SendHttpRequestToCamera(int16_t* p_response_code, HttpHeaderMap* p_response_headers,
                             std::string* p_response_body, int32_t v_timeout_sec, bool v_https, bool v_post,
                             const std::string& cr_url, const std::map<std::string, std::string>* cp_query,
                             const std::map<std::string, std::string>* cp_headers, const char* cp_body,
                             const char* cp_cookie_file, const char* cp_proxy_host, uint16_t v_proxy_port);

// The same through a given worker.
bool SendHttpRequestToCameraVia(HttpCommToCameraThread& r_worker, int16_t* p_response_code,
                                HttpHeaderMap* p_response_headers, std::string* p_response_body,
                                int32_t v_timeout_sec, bool v_https, bool v_post, const std::string& cr_url,
                                const std::map<std::string, std::string>* cp_query,
                                const std::map<std::string, std::string>* cp_headers, const char* cp_body,
                                const char* cp_cookie_file, const char* cp_proxy_host, uint16_t v_proxy_port);

// The reply callback of every such request.
void httpRespHandler_SyncHttpComm(const FixedString& cr_error, const HttpResponse* cp_response,
                                  std::shared_ptr<CppUserContext>& r_user_context);

} // namespace DURedEzo_RazirOvEVud
