// HttpSender.cpp
#include "HttpSender.h"

#include <map>

#include "DURedEzo_HTTPCommToCamSync.h"

namespace ONVIFCommunicationLib {

// Posts one SOAP request through the sender's own worker if it has one, otherwise through the
// process-wide path, with the same arguments either way. The result tells only whether an answer
// came, so callers must check r_status for an HTTP error.
bool HttpSender::Send(uint16_t& r_status, std::string& r_response, int32_t v_timeout_sec, bool v_https,
                      const std::string& cr_url, const std::string& cr_request)
{
    using namespace DURedEzo_RazirOvEVud;
    const std::map<std::string, std::string> v_headers{{"Content-Type", "application/soap+xml; charset=utf-8"}};
    int16_t v_code = 0;
    std::string v_body;
    const bool v_answered =
        mp_worker ? SendHttpRequestToCameraVia(*mp_worker, &v_code, nullptr, &v_body, v_timeout_sec, v_https, true, cr_url,
                                               nullptr, &v_headers, cr_request.c_str(), nullptr, nullptr, 0)
                  : SendHttpRequestToCamera(&v_code, nullptr, &v_body, v_timeout_sec, v_https, true, cr_url, nullptr,
                                            &v_headers, cr_request.c_str(), nullptr, nullptr, 0);
    // Status and body are collected in locals and handed over only here, so a failed call leaves
    // both outputs untouched.
    if (v_answered) {
        r_status = static_cast<uint16_t>(v_code);
        r_response.swap(v_body);
    }
    return v_answered;
}

} // namespace ONVIFCommunicationLib
