// OnvifClient.cpp
#include "OnvifClient.h"

#include <algorithm>
#include <stdexcept>

#include "OnvifClientLog.h"
#include "SoapFault.h"

namespace ONVIFCommunicationLib {

// A const pointer at namespace scope is local to its source file by default; the extern
// declaration in the header is what makes these two visible to other sources.
const char* const GENERIC_PAN_TILT_SPACE = "http://www.onvif.org/ver10/tptz/PanTiltSpaces/PositionGenericSpace";
const char* const GENERIC_ZOOM_SPACE = "http://www.onvif.org/ver10/tptz/ZoomSpaces/PositionGenericSpace";

namespace {

using DURedEzo_RazirOvEVud::LOG_LV_TRACE;

#define EXCHANGE_LOG(level, ...) ONVIF_CLIENT_LOG((level), "OnvifRequestInvoke", __VA_ARGS__)

} // namespace

OnvifClient::OnvifClient(std::unique_ptr<IHttpSender> p_sender) : mp_http_sender(std::move(p_sender)) {}

OnvifClient::~OnvifClient() = default;

void OnvifClient::AddSoapMessage(const std::string& cr_request, const std::string& cr_response)
{
    // A pair over the byte cap alone keeps the first bytes of its texts (the request first).
    const size_t v_request_bytes = std::min(cr_request.size(), SOAP_MESSAGES_MAX_BYTES);
    // The response gets what the request left of the cap. With a cap of 100, a request of 70 and a
    // response of 50 are kept as 70 and 30 bytes. The request is already limited to the cap, so
    // the subtraction cannot wrap below zero.
    const size_t v_response_bytes = std::min(cr_response.size(), SOAP_MESSAGES_MAX_BYTES - v_request_bytes);
    MutexLocker v_lock(mv_state_mutex);
    mv_soap_messages.emplace_back(cr_request.substr(0, v_request_bytes), cr_response.substr(0, v_response_bytes));
    mv_soap_bytes += v_request_bytes + v_response_bytes;
    // The size check in the byte condition keeps the newest pair in the list; that pair alone
    // cannot exceed the cap, because its texts were cut above.
    while (mv_soap_messages.size() > SOAP_MESSAGES_MAX_PAIRS ||
           (mv_soap_bytes > SOAP_MESSAGES_MAX_BYTES && mv_soap_messages.size() > 1)) {
        // The sizes must be taken off before the pair is popped, so that the counter stays the
        // exact sum of the stored texts.
        mv_soap_bytes -= mv_soap_messages.front().first.size() + mv_soap_messages.front().second.size();
        mv_soap_messages.pop_front();
    }
}

void OnvifClient::ClearSoapMessages()
{
    MutexLocker v_lock(mv_state_mutex);
    mv_soap_messages.clear();
    mv_soap_bytes = 0;
}

void OnvifClient::GetLastSoapMsg(SoapMessageLog& r_messages) const
{
    MutexLocker v_lock(mv_state_mutex);
    // Copies under the lock, so the caller's list does not change when later exchanges add or drop
    // pairs.
    r_messages = mv_soap_messages;
}

void OnvifClient::SetLastErrMsg(const std::string& cr_text)
{
    MutexLocker v_lock(mv_state_mutex);
    mv_last_error = cr_text;
}

std::string OnvifClient::GetLastErrMsg() const
{
    MutexLocker v_lock(mv_state_mutex);
    return mv_last_error;
}

void OnvifClient::GetObjectInfo(OnvifObjectInfo& r_info) const
{
    r_info.mv_IpAddress = mv_camera_address;
    r_info.mv_Port = mv_camera_port;
}

void OnvifClient::SetManufacturer(const std::string& cr_manufacturer)
{
    MutexLocker v_lock(mv_operation_mutex);
    mv_manufacturer = cr_manufacturer;
}

void OnvifClient::SetCredentials(const std::string& cr_user, const std::string& cr_password)
{
    // User and password change under the lock that OnvifRequestInvoke holds while it reads them,
    // so no request is built from an old name and a new password.
    MutexLocker v_lock(mv_operation_mutex);
    mv_user = cr_user;
    mv_password = cr_password;
}

void OnvifClient::SetServiceAddress(int v_port_type, const std::string& cr_address)
{
    if (v_port_type < 0 || v_port_type >= PORT_TYPE_COUNT) {
        throw std::out_of_range("port type");
    }
    MutexLocker v_lock(mv_operation_mutex);
    mv_service_urls[v_port_type] = cr_address;
}

const std::string& OnvifClient::GetServiceAddress(int v_port_type) const
{
    if (v_port_type < 0 || v_port_type >= PORT_TYPE_COUNT) {
        throw std::out_of_range("port type");
    }
    // Returns a reference into the session data, so the caller must hold the operation mutex for
    // as long as it uses the result, not just for the call.
    return mv_service_urls[v_port_type];
}

void OnvifClient::SetSubscription(const std::string& cr_address, const std::string& cr_id)
{
    // Address and id are replaced together because either may identify the subscription:
    // targetAddress uses the address, while the request's envelope is given the id.
    MutexLocker v_lock(mv_operation_mutex);
    mv_subscription_address = cr_address;
    mv_subscription_id = cr_id;
}

std::string OnvifClient::targetAddress(int v_key, int v_port_type) const
{
    DUREDEZO_ASSERT(mv_operation_mutex.IsHeldByCurrentThread()); // reads the session data
    const bool v_subscription_action = v_key == static_cast<int>(SoapOperation::Renew) ||
                                       v_key == static_cast<int>(SoapOperation::Unsubscribe);
    // Other makers take Renew and Unsubscribe at the subscription manager's own address;
    // Axis finds the subscription by the SubscriptionId header at the events service.
    if (v_subscription_action && mv_manufacturer != "AXIS") {
        // Empty while there is no subscription; exchange then refuses to send. The maker is
        // compared exactly, so only the spelling "AXIS" takes the other path.
        return mv_subscription_address;
    }
    return GetServiceAddress(v_port_type);
}

int OnvifClient::exchange(int v_port_type, const std::string& cr_action, const std::string& cr_target,
                          const std::string& cr_request, std::string& r_response)
{
    DUREDEZO_ASSERT(mv_operation_mutex.IsHeldByCurrentThread()); // one exchange of an operation
    EXCHANGE_LOG(LOG_LV_TRACE, "mv_PortType : %d", v_port_type);
    EXCHANGE_LOG(LOG_LV_TRACE, "URL : %s", cr_target.c_str());
    // The check spares the work of making a masked copy of the request when trace lines are off.
    if (DURedEzo_RazirOvEVud::IsLogLevelEnabled(LOG_LV_TRACE)) {
        EXCHANGE_LOG(LOG_LV_TRACE, "Request : %s", SoapUtil::MaskUsernameToken(cr_request).c_str());
    }
    // This check and the next return before anything is sent, so they add no pair to the message
    // list and leave r_response as it was.
    if (!mp_http_sender) {
        SetLastErrMsg("HTTP Sender is not initialized");
        return EFailureNoRetry;
    }
    if (cr_target.empty()) {
        SetLastErrMsg("There is no address to send the " + cr_action + " request to");
        return EFailureNoRetry;
    }
    uint16_t v_status = 0;
    // Clearing first means that a sender that fails without writing a body leaves an empty
    // response, not text from before.
    r_response.clear();
    const bool v_answered = mp_http_sender->Send(v_status, r_response, mv_request_timeout_sec, false, cr_target, cr_request);
    // Recorded before the outcome is judged, so that failed exchanges appear in the list too, with
    // whatever body arrived.
    AddSoapMessage(cr_request, r_response);
    EXCHANGE_LOG(LOG_LV_TRACE, "Response: %s", r_response.c_str());
    if (!v_answered) {
        SetLastErrMsg("HTTP module error");
        return EFailureNoRetry;
    }
    // The body is passed along with the status because a 400 is judged by the fault it carries:
    // NotAuthorized gives EFailureAuth, another subcode EFailure.
    const int v_result = ResultForAnswer(v_status, r_response);
    EXCHANGE_LOG(LOG_LV_TRACE, "ResponseCode: %d,  status %d", static_cast<int>(v_status), v_result);
    if (v_result != ESuccess) {
        // The error text is the camera's answer as received, usually a SOAP fault in XML, not a
        // composed sentence as in the cases above.
        SetLastErrMsg(r_response);
    }
    return v_result;
}

} // namespace ONVIFCommunicationLib
