// OnvifHandler.h
// The one implementation of IOnvifHandler: a facade over one owned OnvifClient that refuses
// every operation until Init has succeeded, claims its camera in the process-wide registry
// and holds the client's operation mutex for the whole of each operation (see
// IOnvifHandler.h for the threads that share a handler).
#pragma once

#include <atomic>
#include <memory>

#include "IOnvifHandler.h"
#include "OnvifClient.h"

namespace ONVIFCommunicationLib {

class OnvifHandler : public IOnvifHandler
{
public:
    /// A client that sends through the process-wide camera HTTP worker.
    OnvifHandler();
    /// A given client (tests give one whose sender uses a worker of their own).
    explicit OnvifHandler(std::unique_ptr<OnvifClient> p_client);
    /// Frees the camera's registry entry, then the client. Waits for a running operation.
    ~OnvifHandler() override;
    OnvifHandler(const OnvifHandler&) = delete;
    OnvifHandler& operator=(const OnvifHandler&) = delete;

    OnvifResult Init(const std::string& cr_address, int32_t v_port, const std::string& cr_user,
                     const std::string& cr_password, const std::string& cr_profile,
                     const std::string& cr_notify_address, int32_t v_notify_port) override;
    OnvifResult UpdateVideoProfiles(int32_t v_profile, std::string v_venc_token) override;
    OnvifResult GetDevInfo(DeviceInfo& r_info) override;
    OnvifResult GetMacAddress(std::list<NetworkInterfaceInfoDt>& r_interfaces) override;
    OnvifResult GetVideoEncConfigList(std::list<VideoEncConfigSummary>& r_list, int32_t v_encoding) override;
    OnvifResult GetAudioEncConfigList(std::list<AudioEncConfigSummary>& r_list, int32_t v_encoding) override;
    OnvifResult GetVideoEncOptions(VideoEncoderConfigurationOptionsDt& r_options, int32_t v_profile,
                                   std::optional<std::string> v_token) override;
    OnvifResult GetVideoSrcConfOptions(VideoSourceConfigurationOptionsDt& r_options) override;
    OnvifResult GetAudioEncOptions(std::optional<AudioEncoderConfigurationOptionsDt>& r_options, int32_t v_profile,
                                   std::optional<std::string> v_token) override;
    OnvifResult GetVideoEncConfig(std::optional<VideoEncoderConfigurationDt>& r_config, int32_t v_profile,
                                  std::optional<std::string> v_token) override;
    OnvifResult GetAudioEncConfig(std::optional<AudioEncoderConfigurationDt>& r_config, int32_t v_profile,
                                  std::optional<std::string> v_token) override;
    OnvifResult SetVideoEncConfig(const VideoEncoderConfigurationDt& cr_config, int32_t v_profile) override;
    OnvifResult SetAudioEncConfig(const AudioEncoderConfigurationDt& cr_config, int32_t v_profile) override;
    OnvifResult RemoveAudioEncConfig(int32_t v_profile) override;
    OnvifResult GetSnapshotUri(MediaUriDt& r_uri) override;
    OnvifResult GetStreamUri(MediaUriDt& r_uri, const std::string& cr_protocol) override;
    OnvifResult GetPtzCapability(std::optional<PtzCapability>& r_capability) override;
    bool IsPtzSupported() override;
    OnvifResult AssignPtzConf(int32_t v_profile) override;
    OnvifResult PtzGetRange(std::list<PtzRange>& r_ranges) override;
    OnvifResult PtzGetHomePositionCapability(PtzNodeDt& r_node) override;
    OnvifResult PtzGetPresets(std::list<PtzPreset>& r_presets) override;
    OnvifResult PtzAbsoluteMove(const PtzPosition& cr_position) override;
    OnvifResult PtzGotoHomePosition() override;
    OnvifResult PtzGotoPreset(const std::string& cr_token) override;
    OnvifResult PtzGetPosition(PtzPosition& r_position) override;
    OnvifResult GetEventProperties() override;
    OnvifResult EventSubscribe(int32_t v_minutes) override;
    OnvifResult EventRenew(int32_t v_minutes) override;
    OnvifResult EventUnsubscribe() override;
    OnvifResult PtzSetHomePosition() override;
    OnvifResult PtzSetPreset(std::optional<std::string> v_name, std::optional<std::string> v_token) override;
    OnvifResult PtzRemovePreset(std::string v_token) override;
    int32_t ParseNotifyData(const std::string& cr_text, EventMessage& r_message) override;
    void GetLastErrMsg(std::string& r_message) override;
    void GetLastSoapMsg(SoapMessageLog& r_messages) override;
    void GetObjectInfo(OnvifObjectInfo& r_info) override;

private:
    // Refuses ("OnvifHandler hasn't initialized yet") before Init has succeeded; otherwise
    // clears the SOAP message list. The caller holds the operation mutex.
    bool preProcess();
    // Writes the entry line, takes the operation mutex, runs the pre-check and then the
    // operation on the client; EFailure when the pre-check refuses.
    template <class FN>
    OnvifResult run(const char* cp_entry_line, FN&& r_operation);

    std::unique_ptr<OnvifClient> mp_client; // owned
    std::atomic<bool> mv_initialized{false}; // set once by a successful Init; read by ParseNotifyData without the lock
};

} // namespace ONVIFCommunicationLib
