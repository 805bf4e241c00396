// OnvifClientNotify.cpp
// OnvifClient::ParseNotifyData: one received notification into an EventMessage. No
// exchange and no client state, so the listener's thread never waits for the client.
#include "OnvifClient.h"

#include "OnvifClientLog.h"

namespace ONVIFCommunicationLib {

using namespace DURedEzo_RazirOvEVud;

namespace {

// Shared by the helpers so that their log lines also appear under the public method's name.
constexpr const char* NOTIFY_FUNC = "ParseNotifyData";

// Appends the SimpleItem pairs of one part (Source, Data or Key), or logs its absence.
void TakeItems(const std::optional<EventSimpleItemDt>& cr_part, const char* cp_absent, const char* cp_part_name,
               NameValueList& r_items)
{
    // Only a wholly absent part is logged. A part that is present but has no SimpleItem adds
    // nothing and is passed over silently.
    if (!cr_part.has_value()) {
        ONVIF_CLIENT_LOG(LOG_LV_TRACE, NOTIFY_FUNC, "%s", cp_absent);
        return;
    }
    if (!cr_part->mv_SimpleItem.has_value()) {
        return;
    }
    // Pairs are appended in the order received, and repeated names are kept as separate entries.
    for (const EventSimpleItemAttributesDt& cr_item : *cr_part->mv_SimpleItem) {
        r_items.emplace_back(cr_item.mv_Name, cr_item.mv_Value);
        ONVIF_CLIENT_LOG(LOG_LV_TRACE, NOTIFY_FUNC, " %s name: %s , value: %s", cp_part_name, cr_item.mv_Name.c_str(),
                         cr_item.mv_Value.c_str());
    }
}

// Absent fields leave r_message as it was, and the item lists grow, so the caller should pass a
// fresh EventMessage for each notification.
void TakeMessage(const EventMessageContentDt& cr_content, EventMessage& r_message)
{
    if (cr_content.mv_UtcTime.has_value()) {
        r_message.mv_UtcTime = *cr_content.mv_UtcTime;
        ONVIF_CLIENT_LOG(LOG_LV_TRACE, NOTIFY_FUNC, " mv_UtcTime : %s", r_message.mv_UtcTime.c_str());
    }
    if (cr_content.mv_PropertyOperation.has_value()) {
        r_message.mv_PropertyOperation = *cr_content.mv_PropertyOperation;
        ONVIF_CLIENT_LOG(LOG_LV_TRACE, NOTIFY_FUNC, " mv_PropertyOperation : %s", r_message.mv_PropertyOperation.c_str());
    }
    TakeItems(cr_content.mv_Source, " No Source", "Source", r_message.mv_Source);
    TakeItems(cr_content.mv_Data, " No Data", "Data", r_message.mv_Data);
    TakeItems(cr_content.mv_Key, " No Key", "Key", r_message.mv_Key);
}

} // namespace

// Returns 1 when the text could be read as a Notify payload and 0 when it could not. These are not
// the ESuccess style of codes used by the request methods.
int OnvifClient::ParseNotifyData(const std::string& cr_text, EventMessage& r_message)
{
    ONVIF_CLIENT_LOG(LOG_LV_TRACE, NOTIFY_FUNC, "[Enter] OnvifClient::ParseNotifyData()");
    ONVIF_CLIENT_LOG(LOG_LV_TRACE, NOTIFY_FUNC, " SOAP Message : %s", cr_text.c_str());
    EventNotifyDt v_notify;
    if (!SoapUtil::ParseResponsePayload("Notify", cr_text, v_notify)) {
        return 0;
    }
    // A Notify without a notification message still returns 1 with r_message unchanged, so 1 alone
    // does not prove that a topic was received.
    if (v_notify.mv_NotificationMessage.has_value()) {
        const EventNotificationMessageDt& cr_notification = *v_notify.mv_NotificationMessage;
        r_message.mv_Topic = cr_notification.mv_Topic.value(); // no Topic: bad_optional_access
        ONVIF_CLIENT_LOG(LOG_LV_TRACE, NOTIFY_FUNC, " mv_Topic : %s", r_message.mv_Topic.c_str());
        // The content sits two levels down, a Message inside the notification's Message. If either
        // is missing, the event is reported with its topic only.
        if (cr_notification.mv_Message.has_value() && cr_notification.mv_Message->mv_Message.has_value()) {
            TakeMessage(*cr_notification.mv_Message->mv_Message, r_message);
        }
    }
    ONVIF_CLIENT_LOG(LOG_LV_TRACE, NOTIFY_FUNC, "[Exit ] OnvifClient::ParseNotifyData()");
    return 1;
}

} // namespace ONVIFCommunicationLib
