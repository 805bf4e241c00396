// OnvifRequestTypes.h
// The request values of the ONVIF operations: each member is one child element of the
// request's body element, written in the order of serialize (optional members only when
// present). Requests without parameters use EmptyType.
#pragma once

#include <optional>
#include <string>

#include "OnvifTypesCommon.h"
#include "OnvifTypesEncoder.h"
#include "OnvifTypesPtz.h"
#include "OnvifXmlArchive.h"

namespace ONVIFCommunicationLib {

// Lays out the parameters of the media, device, PTZ and event requests as plain structs, each of
// whose serialize chains its members into an archive under their XML names. A caller fills the
// struct and an archive walks the chain. Nested values, such as a stream setup or an encoder
// configuration, add their inner elements through a serialize of their own. The chain runs left to
// right, so moving a term moves its element in the message. The structs check nothing: a plain
// string starts empty and has to be filled by the caller, while an unset optional leaves its
// element out.
struct ProfileTokenRequestDt {
    std::string mv_ProfileToken;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("ProfileToken", mv_ProfileToken);
    }
};

// The two tokens are independent, so a request may carry both, one or neither. Positional
// initialisation follows the member order, not the order written: {"p", "c"} goes out as
// ConfigurationToken c, then ProfileToken p.
struct ConfigurationOptionsRequestDt {
    std::optional<std::string> mv_ProfileToken;
    std::optional<std::string> mv_ConfigurationToken;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        // The schema's order: ConfigurationToken, then ProfileToken.
        r_ar & Elem("ConfigurationToken", mv_ConfigurationToken) & Elem("ProfileToken", mv_ProfileToken);
    }
};

// With the token unset the body element has no child at all.
struct GetVideoEncoderConfigurationRequestDt {
    std::optional<std::string> mv_ConfigurationToken;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("ConfigurationToken", mv_ConfigurationToken);
    }
};

// Same single optional element as the video request, but a distinct type, so neither can be passed
// where the other is expected.
struct GetAudioEncoderConfigurationRequestDt {
    std::optional<std::string> mv_ConfigurationToken;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("ConfigurationToken", mv_ConfigurationToken);
    }
};

// The configuration type is the one the Get answers are read into, so a configuration read from
// the camera can be changed and sent back. Its token is written as an attribute of Configuration,
// and optionals left unset are not sent.
struct SetVideoEncoderConfigurationRequestDt {
    VideoEncoderConfigurationDt mv_Configuration;
    // A plain bool, so the element has no unset state: a caller that does not touch it sends true.
    bool mv_ForcePersistence = true;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Configuration", mv_Configuration) & Elem("ForcePersistence", mv_ForcePersistence);
    }
};

// Audio counterpart of the video request, with the same element names; only the type of the nested
// configuration differs.
struct SetAudioEncoderConfigurationRequestDt {
    AudioEncoderConfigurationDt mv_Configuration;
    bool mv_ForcePersistence = true;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Configuration", mv_Configuration) & Elem("ForcePersistence", mv_ForcePersistence);
    }
};

// Neither token tells which kind of configuration is being added; that has to come from the
// operation the request is sent with. Both are strings, so swapping them still compiles: the
// profile comes first.
struct AddConfigurationRequestDt {
    std::string mv_ProfileToken;
    std::string mv_ConfigurationToken;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("ProfileToken", mv_ProfileToken) & Elem("ConfigurationToken", mv_ConfigurationToken);
    }
};

// Writes the same two elements as AddConfigurationRequestDt, yet the types do not convert into
// each other. A change to one leaves the other as it was.
struct AddPtzConfigurationRequestDt {
    std::string mv_ProfileToken;
    std::string mv_ConfigurationToken;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("ProfileToken", mv_ProfileToken) & Elem("ConfigurationToken", mv_ConfigurationToken);
    }
};

struct CreateProfileRequestDt {
    std::string mv_Name;
    // Left unset, only the name is sent and the camera has to choose the token itself.
    std::optional<std::string> mv_Token;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Name", mv_Name) & Elem("Token", mv_Token);
    }
};

// The protocol has no default, unlike the stream type in the setup that holds this struct.
struct TransportDt {
    std::string mv_Protocol;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Protocol", mv_Protocol);
    }
};

struct StreamSetupDt {
    // The default leaves only the protocol and the profile token for the caller to set.
    std::string mv_Stream = "RTP-Unicast";
    TransportDt mv_Transport;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Stream", mv_Stream) & Elem("Transport", mv_Transport);
    }
};

// The setup goes before the profile token, unlike the PTZ requests, which start with the token.
// With protocol "RTSP" and token "p1" the elements are StreamSetup, holding Stream RTP-Unicast and
// Transport with Protocol RTSP, then ProfileToken p1.
struct GetStreamUriRequestDt {
    StreamSetupDt mv_StreamSetup;
    std::string mv_ProfileToken;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("StreamSetup", mv_StreamSetup) & Elem("ProfileToken", mv_ProfileToken);
    }
};

struct GetCapabilitiesRequestDt {
    // Asks for all service categories in one call, matching CapabilitiesDt, which has a record for
    // each of five services.
    std::string mv_Category = "All";
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Category", mv_Category);
    }
};

// The element is PTZConfigurationToken here but plain ConfigurationToken in the options request
// that follows, so the two structs cannot be merged.
struct PtzGetConfigurationRequestDt {
    std::string mv_PTZConfigurationToken;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("PTZConfigurationToken", mv_PTZConfigurationToken);
    }
};

struct PtzGetConfigurationOptionsRequestDt {
    std::string mv_ConfigurationToken;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("ConfigurationToken", mv_ConfigurationToken);
    }
};

struct PtzGetNodeRequestDt {
    std::string mv_NodeToken;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("NodeToken", mv_NodeToken);
    }
};

struct PtzAbsoluteMoveRequestDt {
    std::string mv_ProfileToken;
    PositionDt mv_Position; // written by SoapUtil::SerializePosition's rules
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("ProfileToken", mv_ProfileToken) & Elem("Position", mv_Position);
    }
};

// The preset is chosen by its token; its readable name appears only in the requests that set a
// preset.
struct PtzGotoPresetRequestDt {
    std::string mv_ProfileToken;
    std::string mv_PresetToken;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("ProfileToken", mv_ProfileToken) & Elem("PresetToken", mv_PresetToken);
    }
};

struct PtzSetHomePositionRequestDt {
    std::string mv_ProfileToken;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("ProfileToken", mv_ProfileToken);
    }
};

// Same elements as the goto request; the separate type keeps a move from being passed where a
// removal is expected.
struct PtzRemovePresetRequestDt {
    std::string mv_ProfileToken;
    std::string mv_PresetToken;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("ProfileToken", mv_ProfileToken) & Elem("PresetToken", mv_PresetToken);
    }
};

// The preset name element is named "PresetName " (one trailing blank): the writer copies the
// name into both tags, which stay well-formed tags of the element PresetName.
constexpr const char* PRESET_NAME_ELEMENT = "PresetName ";

// In ONVIF a set token redefines that existing preset, while an unset one makes the camera create
// a new preset.
struct SetPresetRequestDt {
    std::string mv_ProfileToken;
    std::optional<std::string> mv_PresetName;
    std::optional<std::string> mv_PresetToken;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("ProfileToken", mv_ProfileToken) & Elem(PRESET_NAME_ELEMENT, mv_PresetName) &
            Elem("PresetToken", mv_PresetToken);
    }
};

// Gives the same elements as SetPresetRequestDt with its token unset, but here the type itself
// rules out sending a token.
struct SetPresetWithoutTokenRequestDt {
    std::string mv_ProfileToken;
    std::optional<std::string> mv_PresetName;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("ProfileToken", mv_ProfileToken) & Elem(PRESET_NAME_ELEMENT, mv_PresetName);
    }
};

struct SubscribeReferenceParametersDt {
    std::string mv_SubscriptionId;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("SubscriptionId", mv_SubscriptionId);
    }
};

// The address is where the camera is to deliver its notifications. Without reference parameters it
// is sent alone.
struct ConsumerReferenceDt {
    std::string mv_Address;
    std::optional<SubscribeReferenceParametersDt> mv_ReferenceParameters;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Address", mv_Address) & Elem("ReferenceParameters", mv_ReferenceParameters);
    }
};

struct EventSubscribeRequestDt {
    std::optional<ConsumerReferenceDt> mv_ConsumerReference;
    // XML duration text counted in minutes, not seconds: 10 gives "PT10M".
    std::optional<std::string> mv_InitialTerminationTime; // "PT%dM"
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("ConsumerReference", mv_ConsumerReference) & Elem("InitialTerminationTime", mv_InitialTerminationTime);
    }
};

// Same duration text as in the subscription, but the element name has no "Initial" in front.
struct EventRenewRequestDt {
    std::optional<std::string> mv_TerminationTime; // "PT%dM"
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("TerminationTime", mv_TerminationTime);
    }
};

} // namespace ONVIFCommunicationLib
