// OnvifClient.h
// The camera's ONVIF session: credentials, service addresses, subscription data, the HTTP
// sender, the last-error text and the SOAP message history, and the one exchange through
// which every ONVIF operation goes (OnvifRequestInvoke).
//
// Threads: one client is used by several threads (event thread, camera-mode updater,
// recorder, recording cycle, listener). Each whole operation holds the client's operation
// mutex (recursive: an operation takes it and then runs several exchanges, each of which
// takes it again), so exchanges never overlap. The last-error text and the history have a
// mutex of their own so that reading them never waits for a running exchange.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>

#include "DURedEzo_Limits.h"
#include "DURedEzo_Mutex.h"
#include "HttpSender.h"
#include "IOnvifHandler.h" // OnvifResult
#include "OnvifConstants.h"
#include "SoapUtil.h"

namespace ONVIFCommunicationLib {

using DURedEzo_RazirOvEVud::Mutex;
using DURedEzo_RazirOvEVud::MutexLocker;

// {request text, response text} of each exchange of the current operation.
using SoapMessageLog = std::list<std::pair<std::string, std::string>>;

constexpr int32_t SOAP_REQUEST_TIMEOUT_SEC = DURedEzo_RazirOvEVud::Limits::SOAP_REQUEST_TIMEOUT_SEC;

class OnvifClient
{
public:
    // Takes ownership of the sender; a null sender makes every exchange fail with
    // "HTTP Sender is not initialized".
    explicit OnvifClient(std::unique_ptr<IHttpSender> p_sender);
    virtual ~OnvifClient();
    OnvifClient(const OnvifClient&) = delete;
    OnvifClient& operator=(const OnvifClient&) = delete;

    /// One whole exchange: looks the operation up, builds the request (body in its service
    /// namespace, envelope with a fresh UsernameToken), posts it to the service address
    /// (Renew and Unsubscribe: the subscription address unless the maker is "AXIS"),
    /// records the {request, response} pair, maps the HTTP status and on 200 reads the
    /// response element (action + "Response") into r_response.
    /// Returns ESuccess, EFailure (408/500/503), EFailureAuth (400/401/403) or
    /// EFailureNoRetry (any other status, no answer, no sender, unreadable reply, a request
    /// that could not be written). The failure's reason becomes the last-error text.
    /// Thread: any; holds the operation mutex. Blocks: up to the request time-out (30 s).
    /// Throws: std::out_of_range for a key outside the operation table; errors of the XML
    /// writer and exhausted memory pass through.
    template <class REQ, class RESP>
    int OnvifRequestInvoke(int v_key, const REQ& cr_request, RESP& r_response);
    template <class REQ, class RESP>
    int OnvifRequestInvoke(SoapOperation v_key, const REQ& cr_request, RESP& r_response)
    {
        return OnvifRequestInvoke(static_cast<int>(v_key), cr_request, r_response);
    }

    // The lock a whole operation holds (recursive for its owner).
    Mutex& GetOperationMutex() { return mv_operation_mutex; }

    // Thread: any.
    void AddSoapMessage(const std::string& cr_request, const std::string& cr_response);
    void ClearSoapMessages();
    void GetLastSoapMsg(SoapMessageLog& r_messages) const;
    void SetLastErrMsg(const std::string& cr_text);
    std::string GetLastErrMsg() const;

    // Session data. Thread: under the operation mutex (the client's operations).
    void SetCredentials(const std::string& cr_user, const std::string& cr_password);
    void SetServiceAddress(int v_port_type, const std::string& cr_address); // std::out_of_range beyond 0..3
    const std::string& GetServiceAddress(int v_port_type) const;
    void SetManufacturer(const std::string& cr_manufacturer)
    {
        MutexLocker v_lock(mv_operation_mutex);
        mv_manufacturer = cr_manufacturer;
    }
    const std::string& GetManufacturer() const { return mv_manufacturer; }
    void SetSubscription(const std::string& cr_address, const std::string& cr_id);
    const std::string& GetSubscriptionAddress() const { return mv_subscription_address; }
    const std::string& GetSubscriptionId() const { return mv_subscription_id; }

    // Test seam: the time-out handed to the sender (30 s in the product).
    void SetRequestTimeoutForTest(int32_t v_seconds) { mv_request_timeout_sec = v_seconds; }

private:
    // The address an operation is posted to. The caller holds the operation mutex.
    std::string targetAddress(int v_key, int v_port_type) const;
    // Logs the request, sends it, records the pair, maps the status; on anything but
    // ESuccess the last-error text is set. r_response receives the answer's body. The
    // caller holds the operation mutex.
    int exchange(int v_port_type, const std::string& cr_target, const std::string& cr_request, std::string& r_response);

    Mutex mv_operation_mutex; // held by each whole operation; guards the session data below

    std::string mv_user;                          // guarded by mv_operation_mutex
    std::string mv_password;                      // guarded by mv_operation_mutex
    std::string mv_manufacturer;                  // guarded by mv_operation_mutex
    std::string mv_service_urls[PORT_TYPE_COUNT]; // guarded by mv_operation_mutex
    std::string mv_subscription_address;          // guarded by mv_operation_mutex
    std::string mv_subscription_id;               // guarded by mv_operation_mutex
    std::unique_ptr<IHttpSender> mp_http_sender;  // owned; null when none was given
    int32_t mv_request_timeout_sec = SOAP_REQUEST_TIMEOUT_SEC;

    mutable Mutex mv_state_mutex;     // guards the two below
    std::string mv_last_error;        // replaced on each failure, never cleared
    SoapMessageLog mv_soap_messages;  // no bound: emptied at the start of every operation
};

template <class REQ, class RESP>
int OnvifClient::OnvifRequestInvoke(int v_key, const REQ& cr_request, RESP& r_response)
{
    MutexLocker v_lock(mv_operation_mutex);
    const SoapOperationRecord v_operation = LookupSoapOperation(v_key);
    const std::string v_target = targetAddress(v_key, v_operation.mv_PortType);
    const int v_namespace_id = RequestNamespaceId(v_key);
    const EnvelopeContext v_context{mv_manufacturer, mv_subscription_id};
    const OnvifCredentials v_credentials{mv_user, mv_password};
    std::string v_request;
    if (!SoapUtil::GetRequestPayload(v_context, v_operation.mv_ActionName, v_namespace_id, cr_request, v_credentials,
                                     v_request)) {
        SetLastErrMsg("Could not serialize the " + v_operation.mv_ActionName + " request");
        return EFailureNoRetry;
    }
    std::string v_response;
    const int v_result = exchange(v_operation.mv_PortType, v_target, v_request, v_response);
    if (v_result != ESuccess) {
        return v_result;
    }
    if (!SoapUtil::ParseResponsePayload(v_operation.mv_ActionName + "Response", v_response, r_response)) {
        SetLastErrMsg(v_response);
        return EFailureNoRetry;
    }
    return ESuccess;
}

} // namespace ONVIFCommunicationLib
