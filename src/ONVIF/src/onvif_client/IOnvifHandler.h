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
    /// The camera's video encoder configurations of one encoding (1 H264, else JPEG), from
    /// the profiles read at Init; sends nothing.
    virtual OnvifResult GetVideoEncConfigList(std::list<VideoEncConfigSummary>& r_list, int32_t v_encoding) = 0;
    /// Appends the camera's audio encoder configurations of one encoding (3: all).
    virtual OnvifResult GetAudioEncConfigList(std::list<AudioEncConfigSummary>& r_list, int32_t v_encoding) = 0;
    /// The PTZ flag; false when not initialised.
    virtual bool IsPtzSupported() = 0;
    /// Chooses the camera's PTZ configuration and attaches it to profile v_profile (0 or 1).
    virtual OnvifResult AssignPtzConf(int32_t v_profile) = 0;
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
