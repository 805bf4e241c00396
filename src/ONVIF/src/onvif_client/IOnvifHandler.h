// IOnvifHandler.h
// The application's only door into the ONVIF library: one handler per camera, made by
// CreateOnvifHandler, initialised once with Init, destroyed by DestroyOnvifHandler.
// Every operation but Init, ParseNotifyData and the three accessors answers EFailure
// ("OnvifHandler hasn't initialized yet") until Init has succeeded.
//
// Threads: one handler is shared by several threads (event thread, camera-mode updater,
// recorder, recording cycle, supervision loop, notification listener). Each operation
// holds the handler's operation lock for its whole length, so operations never overlap;
// ParseNotifyData alone takes no lock and touches no handler state, so a notification is
// parsed at once even while another thread waits for the camera (up to 30 s per exchange).
//
// Ownership: the caller of CreateOnvifHandler owns the handler.
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <string>

#include "OnvifHandlerTypes.h"

namespace ONVIFCommunicationLib {

class IOnvifHandler
{
public:
    virtual ~IOnvifHandler() = default;

    /// Claims the camera (address and port) in the process-wide registry, discovers its
    /// services and makes the client's two media profiles (cr_profile: at most 7
    /// characters). Blocks: for the camera's exchanges.
    virtual OnvifResult Init(const std::string& cr_address, int32_t v_port, const std::string& cr_user,
                             const std::string& cr_password, const std::string& cr_profile,
                             const std::string& cr_notify_address, int32_t v_notify_port) = 0;
    /// Rebuilds profile v_profile (0 JPEG, 1 H264) around the video encoder configuration.
    virtual OnvifResult UpdateVideoProfiles(int32_t v_profile, std::string v_venc_token) = 0;
    /// Maker, model, firmware and serial number; EFailure when the camera names no maker.
    virtual OnvifResult GetDevInfo(DeviceInfo& r_info) = 0;
    /// Appends the name and hardware address of each network interface.
    virtual OnvifResult GetMacAddress(std::list<NetworkInterfaceInfoDt>& r_interfaces) = 0;
    /// The camera's video encoder configurations of one encoding (1 H264, else JPEG), from
    /// the profiles read at Init; sends nothing.
    virtual OnvifResult GetVideoEncConfigList(std::list<VideoEncConfigSummary>& r_list, int32_t v_encoding) = 0;
    /// Appends the camera's audio encoder configurations of one encoding (3: all).
    virtual OnvifResult GetAudioEncConfigList(std::list<AudioEncConfigSummary>& r_list, int32_t v_encoding) = 0;

    // Encoder options and configurations of a profile (0 JPEG, 1 H264, 2 none: only the
    // token given counts; set and remove then do nothing).
    virtual OnvifResult GetVideoEncOptions(VideoEncoderConfigurationOptionsDt& r_options, int32_t v_profile,
                                           std::optional<std::string> v_token) = 0;
    virtual OnvifResult GetVideoSrcConfOptions(VideoSourceConfigurationOptionsDt& r_options) = 0;
    virtual OnvifResult GetAudioEncOptions(std::optional<AudioEncoderConfigurationOptionsDt>& r_options, int32_t v_profile,
                                           std::optional<std::string> v_token) = 0;
    virtual OnvifResult GetVideoEncConfig(std::optional<VideoEncoderConfigurationDt>& r_config, int32_t v_profile,
                                          std::optional<std::string> v_token) = 0;
    virtual OnvifResult GetAudioEncConfig(std::optional<AudioEncoderConfigurationDt>& r_config, int32_t v_profile,
                                          std::optional<std::string> v_token) = 0;
    virtual OnvifResult SetVideoEncConfig(const VideoEncoderConfigurationDt& cr_config, int32_t v_profile) = 0;
    virtual OnvifResult SetAudioEncConfig(const AudioEncoderConfigurationDt& cr_config, int32_t v_profile) = 0;
    virtual OnvifResult RemoveAudioEncConfig(int32_t v_profile) = 0;
    /// The snapshot address of the camera profile chosen by UpdateVideoProfiles.
    virtual OnvifResult GetSnapshotUri(MediaUriDt& r_uri) = 0;
    /// The stream address of the H264 profile for the transport protocol.
    virtual OnvifResult GetStreamUri(MediaUriDt& r_uri, const std::string& cr_protocol) = 0;
    /// The default position spaces; absent (and ESuccess) on a camera without PTZ.
    virtual OnvifResult GetPtzCapability(std::optional<PtzCapability>& r_capability) = 0;
    /// The PTZ flag; false when not initialised.
    virtual bool IsPtzSupported() = 0;
    /// Chooses the camera's PTZ configuration and attaches it to profile v_profile (0 or 1).
    virtual OnvifResult AssignPtzConf(int32_t v_profile) = 0;

    // The PTZ head in the camera's own coordinates (-1 "PTZ not supported" without PTZ).
    virtual OnvifResult PtzGetRange(std::list<PtzRange>& r_ranges) = 0;
    virtual OnvifResult PtzGetHomePositionCapability(PtzNodeDt& r_node) = 0;
    virtual OnvifResult PtzGetPresets(std::list<PtzPreset>& r_presets) = 0;
    /// A missing axis of a pan/tilt pair keeps the head's current value.
    virtual OnvifResult PtzAbsoluteMove(const PtzPosition& cr_position) = 0;
    virtual OnvifResult PtzGotoHomePosition() = 0;
    virtual OnvifResult PtzGotoPreset(const std::string& cr_token) = 0;
    virtual OnvifResult PtzGetPosition(PtzPosition& r_position) = 0;

    // The one event subscription (termination times in minutes).
    virtual OnvifResult GetEventProperties() = 0;
    virtual OnvifResult EventSubscribe(int32_t v_minutes) = 0;
    virtual OnvifResult EventRenew(int32_t v_minutes) = 0;
    virtual OnvifResult EventUnsubscribe() = 0;

    virtual OnvifResult PtzSetHomePosition() = 0;
    virtual OnvifResult PtzSetPreset(std::optional<std::string> v_name, std::optional<std::string> v_token) = 0;
    virtual OnvifResult PtzRemovePreset(std::string v_token) = 0;
    /// Parses one received notification; 1 when parsed, 0 when not (also when the handler
    /// is not initialised). Sends nothing, takes no lock.
    virtual int32_t ParseNotifyData(const std::string& cr_text, EventMessage& r_message) = 0;
    /// The reason of the most recent failure (never cleared).
    virtual void GetLastErrMsg(std::string& r_message) = 0;
    /// The exchanges of the most recent operation.
    virtual void GetLastSoapMsg(SoapMessageLog& r_messages) = 0;
    /// The camera address and port given to Init (empty and 0 before).
    virtual void GetObjectInfo(OnvifObjectInfo& r_info) = 0;
};

/// A new, uninitialised handler with its own client and HTTP sender (through the
/// process-wide camera HTTP worker). Throws std::bad_alloc.
IOnvifHandler* CreateOnvifHandler();
/// Destroys the handler and frees its camera registry entry; null does nothing.
void DestroyOnvifHandler(IOnvifHandler* p_handler);

} // namespace ONVIFCommunicationLib
