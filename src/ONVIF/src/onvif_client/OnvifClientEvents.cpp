// OnvifClientEvents.cpp
// OnvifClient: the one event subscription that makes the camera post its notifications to
// the program's listener (Subscribe, Renew, Unsubscribe) and the event-properties query.
// Renew and Unsubscribe go to the subscription address, or for an "AXIS" camera to the
// events service with the SubscriptionId header (the exchange decides, from the members).
#include "OnvifClient.h"

#include <cstdio>

#include "OnvifAddress.h"
#include "OnvifClientLog.h"

namespace ONVIFCommunicationLib {

using namespace DURedEzo_RazirOvEVud;

namespace {

// An ONVIF duration of whole minutes: "PT%dM".
std::string Minutes(int v_minutes)
{
    char v_text[256];
    std::snprintf(v_text, sizeof(v_text), "PT%dM", v_minutes);
    return v_text;
}

} // namespace

int OnvifClient::GetEventProperties()
{
    // Only whether the answer's element can be read counts; its content is dropped.
    GetSnapshotUriResponseDt v_response;
    return OnvifRequestInvoke(SoapOperation::GetEventProperties, EmptyType{}, v_response);
}

int OnvifClient::EventSubscribe(int v_minutes)
{
    const char* cp_func = "EventSubscribe";
    ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, "[Enter] OnvifClient::EventSubscribe()");
    char v_consumer[256];
    std::snprintf(v_consumer, sizeof(v_consumer), "http://%s:%d/onvif/events", mv_notify_address.c_str(),
                  static_cast<int>(mv_notify_port));
    EventSubscribeRequestDt v_request;
    v_request.mv_ConsumerReference = ConsumerReferenceDt{v_consumer, std::nullopt};
    v_request.mv_InitialTerminationTime = Minutes(v_minutes);
    EventSubscribeResponseDt v_response;
    const int v_result = OnvifRequestInvoke(SoapOperation::Subscribe, v_request, v_response);
    if (v_result == ESuccess) {
        if (!mv_subscription_address.empty()) {
            const int v_old = EventUnsubscribe();
            ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, "%s",
                             v_old != ESuccess ? "Old subscription may be expired."
                                               : "Success to unsubscribe old subscription.");
        }
        const std::optional<CommonReference>& cr_reference = v_response.mv_SubscriptionReference;
        const std::string v_address = cr_reference.has_value() ? cr_reference->mv_Address : std::string();
        ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, "SubscriptionReference.Address : %s", v_address.c_str());
        // The address will carry the camera's credentials: it may lead only to the camera.
        mv_subscription_address =
            ConfineToCameraLogged(v_address, mv_camera_address, mv_camera_port, false, "subscription address");
        if (mv_manufacturer == "AXIS") {
            const bool v_has_id = cr_reference.has_value() && cr_reference->mv_ReferenceParameters.has_value();
            mv_subscription_id = v_has_id ? cr_reference->mv_ReferenceParameters->mv_SubscriptionId : std::string();
            ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, "SubscriptionReference.mv_SubscriptionId : %s",
                             mv_subscription_id.c_str());
        }
        ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, "CurrentTime : %s", v_response.mv_CurrentTime.value_or("").c_str());
        ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, "TerminationTime : %s", v_response.mv_TerminationTime.value_or("").c_str());
    }
    ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, "[Exit ] OnvifClient::EventSubscribe()");
    return v_result;
}

int OnvifClient::EventRenew(int v_minutes)
{
    const char* cp_func = "EventRenew";
    ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, "[Enter] OnvifClient::EventRenew()");
    EventRenewResponseDt v_response;
    const int v_result = OnvifRequestInvoke(SoapOperation::Renew, EventRenewRequestDt{Minutes(v_minutes)}, v_response);
    if (v_result == ESuccess) {
        ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, "CurrentTime : %s", v_response.mv_CurrentTime.value_or("").c_str());
        ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, "TerminationTime : %s", v_response.mv_TerminationTime.value_or("").c_str());
    }
    ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, "[Exit ] OnvifClient::EventRenew()");
    return v_result;
}

int OnvifClient::EventUnsubscribe()
{
    const char* cp_func = "EventUnsubscribe";
    ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, "[Enter] OnvifClient::EventUnsubscribe()");
    EmptyType v_response;
    const int v_result = OnvifRequestInvoke(SoapOperation::Unsubscribe, EmptyType{}, v_response);
    // Forgotten whatever the camera said: an expired subscription cannot be ended twice.
    mv_subscription_address.clear();
    mv_subscription_id.clear();
    ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, "[Exit ] OnvifClient::EventUnsubscribe()");
    return v_result;
}

} // namespace ONVIFCommunicationLib
