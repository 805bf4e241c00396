// OnvifTypesMedia.h
// Media service: profiles, video and audio source configurations, stream and snapshot
// addresses. Read only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OnvifTypesEncoder.h"
#include "OnvifTypesPtz.h"
#include "OnvifXmlArchive.h"

namespace ONVIFCommunicationLib {

// Receives media profiles, source configurations and media addresses from the camera. A profile
// ties the parts together: it has its own token and up to five optional configurations, each with
// a token that later requests can refer to. The encoder and PTZ parts come from the other type
// headers, so a change there also changes how profiles are read. List answers hold one vector
// entry per repeated element.
struct VideoSourceConfigurationDt {
    std::string mv_Token;
    std::optional<std::string> mv_Encoding;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Attr("token", mv_Token) & Elem("Encoding", mv_Encoding);
    }
};

// Same members as the video source configuration; the separate type keeps a video token's record
// from being stored as an audio one.
struct AudioSourceConfigurationDt {
    std::string mv_Token;
    std::optional<std::string> mv_Encoding;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Attr("token", mv_Token) & Elem("Encoding", mv_Encoding);
    }
};

struct GetVideoSourceConfigurationsResponseDt {
    std::vector<VideoSourceConfigurationDt> mv_Configurations;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Configurations", mv_Configurations);
    }
};

// Also the reading of the two GetCompatible...Configurations answers.
struct GetAudioSourceConfigurationsResponseDt {
    std::vector<AudioSourceConfigurationDt> mv_Configurations;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Configurations", mv_Configurations);
    }
};

// Every member is optional, so test mv_Uri before using it. The two flags tell when the address
// stops being valid, after a connection or after a reboot, and so whether it may be kept or has to
// be asked for again.
struct MediaUriDt {
    std::optional<std::string> mv_Uri;
    std::optional<bool> mv_InvalidAfterConnect;
    std::optional<bool> mv_InvalidAfterReboot;
    // Duration text on the wire, a number here, hence DurationElem: "PT30S" corresponds to 30.
    std::optional<int32_t> mv_Timeout; // seconds
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Uri", mv_Uri) & Elem("InvalidAfterConnect", mv_InvalidAfterConnect) &
            Elem("InvalidAfterReboot", mv_InvalidAfterReboot) & DurationElem("Timeout", mv_Timeout);
    }
};

// Also the reading of the GetEventProperties answer, of which only the success counts.
struct GetSnapshotUriResponseDt {
    // Not optional itself, so a missing address shows only as an unset mv_Uri inside it.
    MediaUriDt mv_MediaUri;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("MediaUri", mv_MediaUri);
    }
};

struct GetStreamUriResponseDt {
    MediaUriDt mv_MediaUri;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("MediaUri", mv_MediaUri);
    }
};

// An unset configuration means that the profile has none of that kind attached. Each set one
// carries its own token, distinct from the profile's: profile requests take mv_Token,
// configuration requests take the token inside the configuration. ProfileMap stores this struct in
// its entries, so new members are kept there as well.
struct ProfileDt {
    std::string mv_Token;
    std::string mv_Name;
    std::optional<VideoSourceConfigurationDt> mv_VideoSourceConfiguration;
    std::optional<AudioSourceConfigurationDt> mv_AudioSourceConfiguration;
    std::optional<VideoEncoderConfigurationDt> mv_VideoEncoderConfiguration;
    std::optional<AudioEncoderConfigurationDt> mv_AudioEncoderConfiguration;
    std::optional<PtzConfigurationDt> mv_PTZConfiguration;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Attr("token", mv_Token) & Elem("Name", mv_Name) &
            Elem("VideoSourceConfiguration", mv_VideoSourceConfiguration) &
            Elem("AudioSourceConfiguration", mv_AudioSourceConfiguration) &
            Elem("VideoEncoderConfiguration", mv_VideoEncoderConfiguration) &
            Elem("AudioEncoderConfiguration", mv_AudioEncoderConfiguration) & Elem("PTZConfiguration", mv_PTZConfiguration);
    }
};

// The new profile comes in a singular Profile element. Take the token from here, since the request
// may have left it to the camera.
struct CreateProfileResponseDt {
    ProfileDt mv_Profile;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Profile", mv_Profile);
    }
};

// One Profiles element per profile; the vector can be empty. ProfileMap::MarkFound takes a list of
// this type.
struct GetProfilesResponseDt {
    std::vector<ProfileDt> mv_Profiles;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Profiles", mv_Profiles);
    }
};

} // namespace ONVIFCommunicationLib
