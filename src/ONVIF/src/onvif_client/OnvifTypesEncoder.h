// OnvifTypesEncoder.h
// Media service: video and audio encoder configurations (read and written) and the
// options a camera offers for them (read only).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OnvifXmlArchive.h"

namespace ONVIFCommunicationLib {

// Models the encoder settings of a camera and the choices it offers for them. The two
// configuration structs serve both directions: the Get answers are read into them and the Set
// requests send them back, so a change to their serialize affects reading and writing alike. The
// option structs hold ranges and lists to choose settings from, but nothing here compares a
// setting with its range. Optional members keep "not given" apart from zero, which matters when a
// configuration is sent back.
struct VideoResolutionDt {
    int32_t mv_Width = 0;
    int32_t mv_Height = 0;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Width", mv_Width) & Elem("Height", mv_Height);
    }
};

// Each limit is optional on its own. An unset limit is left out when the configuration is written,
// which is not the same as sending 0.
struct RateControlDt {
    std::optional<int32_t> mv_FrameRateLimit;
    std::optional<int32_t> mv_EncodingInterval;
    std::optional<int32_t> mv_BitrateLimit;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("FrameRateLimit", mv_FrameRateLimit) & Elem("EncodingInterval", mv_EncodingInterval) &
            Elem("BitrateLimit", mv_BitrateLimit);
    }
};

struct H264Dt {
    // Distance between key frames, counted in frames: at 25 frames per second a value of 50 means
    // one key frame every two seconds.
    std::optional<int32_t> mv_GovLength;
    std::optional<std::string> mv_H264Profile;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("GovLength", mv_GovLength) & Elem("H264Profile", mv_H264Profile);
    }
};

// Type tells which of the two address members applies. Nothing ties them together here, so whoever
// changes Type has to set the matching address too.
struct IPAddressDt {
    std::optional<std::string> mv_Type;
    std::optional<std::string> mv_IPv4Address;
    std::optional<std::string> mv_IPv6Address;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Type", mv_Type) & Elem("IPv4Address", mv_IPv4Address) & Elem("IPv6Address", mv_IPv6Address);
    }
};

// Part of both the video and the audio configuration. The members holding it are spelled
// MultiCast, but the XML element is Multicast; the string is what has to match the camera.
struct MultiCastDt {
    std::optional<IPAddressDt> mv_Address;
    std::optional<int32_t> mv_Port;
    std::optional<int32_t> mv_TTL;
    std::optional<bool> mv_AutoStart;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Address", mv_Address) & Elem("Port", mv_Port) & Elem("TTL", mv_TTL) & Elem("AutoStart", mv_AutoStart);
    }
};

// Token and GuaranteedFrameRate are attributes of the configuration element, the rest are child
// elements. An attribute's place in the chain does not affect its meaning, but the child elements
// must keep their order. The token is the one member that is not optional, as it identifies the
// configuration to change.
struct VideoEncoderConfigurationDt {
    std::string mv_Token;
    std::optional<std::string> mv_Name;
    std::optional<int32_t> mv_UseCount;
    std::optional<bool> mv_GuaranteedFrameRate;
    std::optional<std::string> mv_Encoding;
    std::optional<VideoResolutionDt> mv_Resolution;
    std::optional<float> mv_Quality;
    std::optional<RateControlDt> mv_RateControl;
    std::optional<H264Dt> mv_H264;
    std::optional<MultiCastDt> mv_MultiCast;
    // Held as a number of seconds while ONVIF uses duration text, hence SessionTimeoutElem instead
    // of Elem. A timeout of "PT60S" corresponds to 60.
    std::optional<int32_t> mv_SessionTimeOut; // seconds
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Attr("token", mv_Token) & Elem("Name", mv_Name) & Elem("UseCount", mv_UseCount) &
            Attr("GuaranteedFrameRate", mv_GuaranteedFrameRate) & Elem("Encoding", mv_Encoding) &
            Elem("Resolution", mv_Resolution) & Elem("Quality", mv_Quality) & Elem("RateControl", mv_RateControl) &
            Elem("H264", mv_H264) & Elem("Multicast", mv_MultiCast) & SessionTimeoutElem("SessionTimeout", mv_SessionTimeOut);
    }
};

// Like the video configuration, but with bitrate and sample rate directly in it instead of in a
// rate control record. ONVIF counts them in kbit/s and kHz, so a sample rate of 8 means 8000 Hz.
struct AudioEncoderConfigurationDt {
    std::string mv_Token;
    std::optional<std::string> mv_Name;
    std::optional<int32_t> mv_UseCount;
    std::optional<std::string> mv_Encoding;
    std::optional<int32_t> mv_Bitrate;
    std::optional<int32_t> mv_SampleRate;
    std::optional<MultiCastDt> mv_MultiCast;
    std::optional<int32_t> mv_SessionTimeOut; // seconds
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Attr("token", mv_Token) & Elem("Name", mv_Name) & Elem("UseCount", mv_UseCount) &
            Elem("Encoding", mv_Encoding) & Elem("Bitrate", mv_Bitrate) & Elem("SampleRate", mv_SampleRate) &
            Elem("Multicast", mv_MultiCast) & SessionTimeoutElem("SessionTimeout", mv_SessionTimeOut);
    }
};

// One configuration in a singular Configuration element; the list answer below uses the plural
// name, repeated per entry. Mixing up the two names would leave the result unfilled.
struct GetVideoEncoderConfigurationResponseDt {
    VideoEncoderConfigurationDt mv_Configuration;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Configuration", mv_Configuration);
    }
};

// Each Configurations element is one whole configuration, not a wrapper around several.
struct GetVideoEncoderConfigurationsResponseDt {
    std::vector<VideoEncoderConfigurationDt> mv_Configurations;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Configurations", mv_Configurations);
    }
};

// The configuration is not optional, so an empty mv_Token is the hint that nothing was read into
// it.
struct GetAudioEncoderConfigurationResponseDt {
    AudioEncoderConfigurationDt mv_Configuration;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Configuration", mv_Configuration);
    }
};

struct GetAudioEncoderConfigurationsResponseDt {
    std::vector<AudioEncoderConfigurationDt> mv_Configurations;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Configurations", mv_Configurations);
    }
};

// Lowest and highest value offered, both included. Both start at 0, so an untouched range allows
// only 0; the optional around it tells whether the camera gave a range at all.
struct IntRangeDt {
    int32_t mv_Min = 0;
    int32_t mv_Max = 0;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Min", mv_Min) & Elem("Max", mv_Max);
    }
};

// Has no GOP length range, since each JPEG frame stands alone.
struct JpegOptionsDt {
    // Unset and empty both leave nothing to choose from, so check for both before taking an entry.
    std::optional<std::vector<VideoResolutionDt>> mv_ResolutionsAvailable;
    std::optional<IntRangeDt> mv_FrameRateRange;
    std::optional<IntRangeDt> mv_EncodingIntervalRange;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("ResolutionsAvailable", mv_ResolutionsAvailable) & Elem("FrameRateRange", mv_FrameRateRange) &
            Elem("EncodingIntervalRange", mv_EncodingIntervalRange);
    }
};

// Adds to the JPEG options the GOP length and the profiles. As the profile list is present after
// every read, has_value says nothing about what the camera offers; test whether the list is empty.
struct H264OptionsDt {
    std::optional<std::vector<VideoResolutionDt>> mv_ResolutionsAvailable;
    std::optional<IntRangeDt> mv_GovLengthRange;
    std::optional<IntRangeDt> mv_FrameRateRange;
    std::optional<IntRangeDt> mv_EncodingIntervalRange;
    std::optional<std::vector<std::string>> mv_H264ProfilesSupported; // present after every read
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("ResolutionsAvailable", mv_ResolutionsAvailable) & Elem("GovLengthRange", mv_GovLengthRange) &
            Elem("FrameRateRange", mv_FrameRateRange) & Elem("EncodingIntervalRange", mv_EncodingIntervalRange) &
            PresentList("H264ProfilesSupported", mv_H264ProfilesSupported);
    }
};

struct VideoEncoderConfigurationOptionsDt {
    std::optional<bool> mv_GuaranteedFrameRateSupported;
    // The limits are whole numbers although the configuration's quality is a float, so a quality
    // of 70.5 lies within a range of 0 to 100.
    std::optional<IntRangeDt> mv_QualityRange;
    // A codec's record is optional, so an unset one means the camera listed no options for that
    // codec.
    std::optional<JpegOptionsDt> mv_Jpeg;
    std::optional<H264OptionsDt> mv_H264;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Attr("GuaranteedFrameRateSupported", mv_GuaranteedFrameRateSupported) &
            Elem("QualityRange", mv_QualityRange) & Elem("JPEG", mv_Jpeg) & Elem("H264", mv_H264);
    }
};

// What the GetVideoSourceConfigurationOptions answer is read into: the encoder option
// members, not those of a source.
struct VideoSourceConfigurationOptionsDt {
    // Unlike the encoder options there is no GuaranteedFrameRateSupported here, so that attribute
    // is not picked up.
    std::optional<IntRangeDt> mv_QualityRange;
    std::optional<JpegOptionsDt> mv_Jpeg;
    std::optional<H264OptionsDt> mv_H264;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("QualityRange", mv_QualityRange) & Elem("JPEG", mv_Jpeg) & Elem("H264", mv_H264);
    }
};

struct GetVideoEncoderConfigurationOptionsResponseDt {
    VideoEncoderConfigurationOptionsDt mv_Options;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Options", mv_Options);
    }
};

// Uses the same Options element as the encoder answer but a different type inside, so the two
// answers cannot be swapped.
struct GetVideoSourceConfigurationOptionsResponseDt {
    VideoSourceConfigurationOptionsDt mv_Options;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Options", mv_Options);
    }
};

// One Items element per value: Items 64 followed by Items 128 gives {64, 128}.
struct BitrateListDt {
    std::vector<int32_t> mv_Items;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Items", mv_Items);
    }
};

// Same shape as the bitrate list, kept as a separate type so that rates and bitrates are not
// mixed.
struct SampleRateListDt {
    std::vector<int32_t> mv_Items;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Items", mv_Items);
    }
};

// Describes one encoding with the bitrates and sample rates that go with it. A camera offering two
// encodings sends two such entries, so pick the entry by encoding first and then a value from its
// lists.
struct AudioEncoderConfigurationOptionsDt {
    std::optional<std::string> mv_Encoding;
    std::optional<BitrateListDt> mv_BitrateList;       // present only with at least one item
    std::optional<SampleRateListDt> mv_SampleRateList; // present only with at least one item
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Encoding", mv_Encoding) & ItemsRecord("BitrateList", mv_BitrateList) &
            ItemsRecord("SampleRateList", mv_SampleRateList);
    }
};

// The answer's Options element holds the list, whose entries are again Options elements.
struct AudioEncoderConfigurationOptionListDt {
    std::vector<AudioEncoderConfigurationOptionsDt> mv_Option;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Options", mv_Option);
    }
};

// The outer Options element lands in mv_Options and each inner one becomes an entry of its
// mv_Option. Two encodings thus read as one outer Options holding two inner ones, reached through
// mv_Options.mv_Option[0] and [1].
struct GetAudioEncoderConfigurationOptionsResponseDt {
    AudioEncoderConfigurationOptionListDt mv_Options;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Options", mv_Options);
    }
};

} // namespace ONVIFCommunicationLib
