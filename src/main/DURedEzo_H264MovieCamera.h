// DURedEzo_H264MovieCamera.h
// The H.264 recorder of the event thread: the recorder of src/common over the event
// thread's settings, file sender and ONVIF handler, and the movie setting last applied to
// the camera (PendingMovieSetting), which the camera-mode updater writes and the
// recording manager starts the recording with.
//
// Threads: as H264Movie. The pending movie setting is written by the camera-mode updater
// and read by the device-setting procedure, the setting report and the click centering
// (event thread) and by the recording manager: it is reached only through its accessors,
// which copy it whole under its own mutex (a leaf lock: nothing is called while it is held).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "DURedEzo_H264EncCheck.h"
#include "DURedEzo_H264Movie.h"
#include "IOnvifHandler.h"

namespace DURedEzo_RazirOvEVud {

class MainEventThread;

class H264MovieCamera : public H264Movie
{
public:
    /// r_mother must be held by std::shared_ptr: the recorder observes it through a weak
    /// pointer (it owns the recorder; a playlist cycle left to end by a stop may outlive
    /// it). p_onvifhandler is not kept: every call asks the event thread for its current
    /// handler (a camera start may have replaced it).
    H264MovieCamera(MainEventThread& r_mother, std::shared_ptr<ONVIFCommunicationLib::IOnvifHandler> p_onvifhandler,
                    const H264MovieTimings& cr_timings = H264MovieTimings());

    using H264Movie::StartH264Record;
    /// Starts the recording with the pending setting's configuration and audio flag.
    void StartH264Record(const PendingMovieSetting& cr_setting) { StartH264Record(ToRecordSetting(cr_setting)); }

    /// A copy of the movie setting last applied to the camera. Thread: any.
    PendingMovieSetting GetPendingMovieSetting() const;
    /// Replaces the movie setting last applied to the camera. Thread: any.
    void SetPendingMovieSetting(const PendingMovieSetting& cr_setting);

    // ---- encoder configuration (DURedEzo_H264EncWrappers.cpp) ----
    // Logged wrappers of the event thread's current ONVIF handler (profile 0 JPEG, 1 H.264):
    // each logs its entry and exit at level 6, dumps what it read or writes, and returns
    // the handler's result unchanged; without a handler it returns EFailureNoRetry (-1)
    // and leaves its output untouched. Thread: the event thread or the camera-mode updater.
    int32_t DURedEzo_GetVideoEncOptions(ONVIFCommunicationLib::VideoEncoderConfigurationOptionsDt& r_options,
                                        std::optional<std::string> v_config_token, int32_t v_profile);
    int32_t DURedEzo_GetAudioEncOptions(std::optional<ONVIFCommunicationLib::AudioEncoderConfigurationOptionsDt>& r_options,
                                        std::optional<std::string> v_config_token, int32_t v_profile);
    int32_t DURedEzo_GetVideoEncConfig(std::optional<VideoEncConfig>& r_config, std::optional<std::string> v_config_token,
                                       int32_t v_profile);
    int32_t DURedEzo_GetAudioEncConfig(std::optional<ONVIFCommunicationLib::AudioEncoderConfigurationDt>& r_config,
                                       std::optional<std::string> v_config_token, int32_t v_profile);
    int32_t DURedEzo_SetVideoEncConfig(const VideoEncConfig& cr_config, int32_t v_profile);
    int32_t DURedEzo_SetAudioEncConfig(const ONVIFCommunicationLib::AudioEncoderConfigurationDt& cr_config,
                                       int32_t v_profile);
    /// The protocol asked for is cp_urlfmt when given, else "RTSP".
    int32_t DURedEzo_GetStreamUri(ONVIFCommunicationLib::MediaUriDt& r_uri, const char* cp_urlfmt);

    // ---- the level-6 dumps of the encoder records (DURedEzo_H264EncDump.cpp) ----
    static void outputLog_Struct(const IFixedString& cr_prefix, const ONVIFCommunicationLib::VideoEncoderConfigurationDt& cr_config);
    static void outputLog_Struct(const IFixedString& cr_prefix, const ONVIFCommunicationLib::AudioEncoderConfigurationDt& cr_config);
    static void outputLog_Struct(const IFixedString& cr_prefix, const ONVIFCommunicationLib::RateControlDt& cr_rate);
    static void outputLog_Struct(const IFixedString& cr_prefix, const ONVIFCommunicationLib::H264Dt& cr_h264);
    static void outputLog_Struct(const IFixedString& cr_prefix, const ONVIFCommunicationLib::MultiCastDt& cr_multicast);
    static void outputLog_Struct(const IFixedString& cr_prefix, const ONVIFCommunicationLib::IPAddressDt& cr_address);
    static void outputLog_Struct(const IFixedString& cr_prefix, const ONVIFCommunicationLib::MediaUriDt& cr_uri);
    static void outputLogVideoOptions(const ONVIFCommunicationLib::VideoEncoderConfigurationOptionsDt& cr_options);
    static void outputLogAudioOptions(const std::optional<ONVIFCommunicationLib::AudioEncoderConfigurationOptionsDt>& cr_options);

private:
    mutable std::mutex mv_pending_mutex;          // guards mv_pending_movie_setting (leaf lock)
    PendingMovieSetting mv_pending_movie_setting; // guarded by mv_pending_mutex

    /// The event thread's current ONVIF handler, co-owned for the call; empty (after a
    /// level-2 line) when none.
    std::shared_ptr<ONVIFCommunicationLib::IOnvifHandler> currentHandler(const char* cp_operation);

    const std::weak_ptr<MainEventThread> mp_mother; // observer: owns the recorder
};

/// The recorder factory of the start procedure.
std::shared_ptr<IH264Movie> CreateH264MovieOfEventThread(
    MainEventThread& r_mother, std::shared_ptr<ONVIFCommunicationLib::IOnvifHandler> p_onvifhandler);

} // namespace DURedEzo_RazirOvEVud
