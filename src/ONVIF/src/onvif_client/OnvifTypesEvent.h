// OnvifTypesEvent.h
// Event service: the Subscribe and Renew answers and the content of a Notify message.
// Read only; every value stays the text the camera sent.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "OnvifXmlArchive.h"

namespace ONVIFCommunicationLib {

struct ReferenceParameters {
    std::string mv_SubscriptionId;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("SubscriptionId", mv_SubscriptionId);
    }
};

struct CommonReference {
    std::string mv_Address; // the subscription manager's address
    std::optional<ReferenceParameters> mv_ReferenceParameters;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Address", mv_Address) & Elem("ReferenceParameters", mv_ReferenceParameters);
    }
};

struct EventSubscribeResponseDt {
    std::optional<CommonReference> mv_SubscriptionReference;
    std::optional<std::string> mv_CurrentTime;
    std::optional<std::string> mv_TerminationTime;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("SubscriptionReference", mv_SubscriptionReference) & Elem("CurrentTime", mv_CurrentTime) &
            Elem("TerminationTime", mv_TerminationTime);
    }
};

struct EventRenewResponseDt {
    std::optional<std::string> mv_CurrentTime;
    std::optional<std::string> mv_TerminationTime;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("CurrentTime", mv_CurrentTime) & Elem("TerminationTime", mv_TerminationTime);
    }
};

struct EventSimpleItemAttributesDt {
    std::string mv_Name;
    std::string mv_Value;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Attr("Name", mv_Name) & Attr("Value", mv_Value);
    }
};

struct EventSimpleItemDt {
    std::optional<std::vector<EventSimpleItemAttributesDt>> mv_SimpleItem;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("SimpleItem", mv_SimpleItem);
    }
};

// The event itself: the inner "Message" element.
struct EventMessageContentDt {
    std::optional<std::string> mv_UtcTime;
    std::optional<std::string> mv_PropertyOperation;
    std::optional<EventSimpleItemDt> mv_Source;
    std::optional<EventSimpleItemDt> mv_Data;
    std::optional<EventSimpleItemDt> mv_Key;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Attr("UtcTime", mv_UtcTime) & Attr("PropertyOperation", mv_PropertyOperation) & Elem("Source", mv_Source) &
            Elem("Data", mv_Data) & Elem("Key", mv_Key);
    }
};

// The notification's outer "Message" element: only a box around the event.
struct EventMessageBoxDt {
    std::optional<EventMessageContentDt> mv_Message;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Message", mv_Message);
    }
};

struct EventNotificationMessageDt {
    std::optional<std::string> mv_Topic;
    std::optional<EventMessageBoxDt> mv_Message;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Topic", mv_Topic) & Elem("Message", mv_Message);
    }
};

// One notification per Notify: when several NotificationMessage elements come, the last
// one is read (the notification parser logs how many were dropped).
struct EventNotifyDt {
    std::optional<EventNotificationMessageDt> mv_NotificationMessage;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("NotificationMessage", mv_NotificationMessage);
    }
};

} // namespace ONVIFCommunicationLib
