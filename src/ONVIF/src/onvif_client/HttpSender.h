// HttpSender.h
// The ONVIF client's transport: one SOAP request posted to the camera and its answer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace DURedEzo_RazirOvEVud {
class HttpCommToCameraThread;
}

namespace ONVIFCommunicationLib {

class IHttpSender
{
public:
    virtual ~IHttpSender() = default;
    // Posts the request text to the address and waits (bounded by the time-out). True when
    // the camera answered with any status (status and body filled in); false when no
    // answer came (r_response stays as it was).
    virtual bool Send(uint16_t& r_status, std::string& r_response, int32_t v_timeout_sec, bool v_https,
                      const std::string& cr_url, const std::string& cr_request) = 0;
};

// Posts through the camera HTTP worker with the single header
// "Content-Type: application/soap+xml; charset=utf-8"; response headers are dropped.
class HttpSender : public IHttpSender
{
public:
    // The process-wide camera HTTP worker.
    HttpSender() = default;
    // A worker of its own (tests); shared with whoever started it.
    explicit HttpSender(std::shared_ptr<DURedEzo_RazirOvEVud::HttpCommToCameraThread> p_worker)
        : mp_worker(std::move(p_worker))
    {
    }

    bool Send(uint16_t& r_status, std::string& r_response, int32_t v_timeout_sec, bool v_https,
              const std::string& cr_url, const std::string& cr_request) override;

private:
    std::shared_ptr<DURedEzo_RazirOvEVud::HttpCommToCameraThread> mp_worker; // null: the process-wide one
};

} // namespace ONVIFCommunicationLib
