// OnvifClient.h
// The camera's ONVIF session behind one handler: credentials and addresses, the service
// addresses found by discovery, the client's media profiles on the camera, the subscription
// data, the HTTP sender, the last-error text and the SOAP message list; and the one
// exchange through which every ONVIF operation goes (OnvifRequestInvoke).
//
// Threads: the operations (Init, the profile steps, the lists) expect their caller to hold
// the operation mutex for the whole operation, as the handler does; the session data below
// is guarded by it. The exchange takes it as well (recursively), and ParseNotifyData reads
// no client state at all. The last-error text and the message list have a mutex of their
// own. Lock order (DURedEzo_Mutex.h): the operation mutex before the state mutex.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DURedEzo_Limits.h"
#include "DURedEzo_Mutex.h"
#include "HttpSender.h"
#include "OnvifConstants.h"
#include "OnvifHandlerTypes.h"
#include "OnvifProfileMap.h"
#include "SoapUtil.h"

namespace ONVIFCommunicationLib {

using DURedEzo_RazirOvEVud::Mutex;
using DURedEzo_RazirOvEVud::MutexLocker;

constexpr int32_t SOAP_REQUEST_TIMEOUT_SEC = DURedEzo_RazirOvEVud::Limits::SOAP_REQUEST_TIMEOUT_SEC;
constexpr size_t MAX_PROFILE_NAME_LENGTH = 7;
constexpr size_t SOAP_MESSAGES_MAX_PAIRS = DURedEzo_RazirOvEVud::Limits::SOAP_MESSAGES_MAX_PAIRS;
constexpr size_t SOAP_MESSAGES_MAX_BYTES = DURedEzo_RazirOvEVud::Limits::SOAP_MESSAGES_MAX_BYTES;

// The two generic position spaces of the ONVIF PTZ service.
extern const char* const GENERIC_PAN_TILT_SPACE;
extern const char* const GENERIC_ZOOM_SPACE;

class OnvifClient
{
public:
    // Takes ownership of the sender; a null sender makes every exchange fail with
    // "HTTP Sender is not initialized".
    explicit OnvifClient(std::unique_ptr<IHttpSender> p_sender);
    virtual ~OnvifClient();
    OnvifClient(const OnvifClient&) = delete;
    OnvifClient& operator=(const OnvifClient&) = delete;

    // ---- set-up and discovery (thread: under the operation mutex) ----

    /// Stores the arguments, checks the profile name, discovers the services, deletes the
    /// client's earlier profiles, caches the camera's profiles and creates the client's.
    /// A step that the camera refused for the credentials makes the result EFailureAuth;
    /// any other failed profile step makes it EFailure.
    virtual int Init(const std::string& cr_address, int32_t v_port, const std::string& cr_user,
                     const std::string& cr_password, const std::string& cr_profile,
                     const std::string& cr_notify_address, int32_t v_notify_port);
    /// Rebuilds profile v_key around the video encoder configuration cr_token.
    virtual int UpdateVideoProfiles(int v_key, const std::string& cr_token);
    /// GetCapabilities: the four service addresses (confined to the camera) and the PTZ flag.
    virtual int DiscoverServices();

    // ---- media profiles ----
    virtual int GetProfiles(std::vector<ProfileDt>& r_profiles);
    virtual int GetProfiles();
    virtual int GetCompatibleAudioEncoderConfigurations(const std::string& cr_profile_token, std::string& r_token);
    virtual int GetCompatibleAudioSourceConfigurations(const std::string& cr_profile_token, std::string& r_token);
    virtual int CreateProfile(const std::string& cr_name, const std::string& cr_token, ProfileDt& r_profile);
    virtual int DeleteProfile(const std::string& cr_profile_token);
    virtual int AddVideoEncoderConfig(int v_key, const std::string& cr_token);
    virtual int AddVideoEncoderConfiguration(const std::string& cr_profile_token, const std::string& cr_token);
    virtual int AddAacAudioEncoderConfig(int v_key);
    virtual int AddAudioEncoderConfig(int v_key, const std::string& cr_token);
    virtual int AddAudioEncoderConfiguration(const std::string& cr_profile_token, const std::string& cr_token);
    virtual int AddFirstAudioSource(int v_key);
    virtual int AddFirstVideoSource(int v_key);
    virtual int AddAudioSourceConfig(int v_key, const std::string& cr_token);
    virtual int AddVideoSourceConfig(int v_key, const std::string& cr_token);
    virtual int AddAudioSourceConfiguration(const std::string& cr_profile_token, const std::string& cr_token);
    virtual int AddVideoSourceConfiguration(const std::string& cr_profile_token, const std::string& cr_token);
    virtual int AssignPtzConf(int v_key);
    virtual int AddPtzConfig(int v_key, const std::string& cr_token);
    virtual int AddPtzConfig(const std::string& cr_profile_token, const std::string& cr_token);
    virtual bool IsPtzSupported();
    virtual int ClearExistedProfiles();
    virtual int CreateVideoProfiles();
    virtual int SelectVideoEncoderConfigurations(std::map<int, std::string>& r_selection);

    int GetVideoEncConfigList(std::list<VideoEncConfigSummary>& r_list, int v_encoding);
    int GetAudioEncConfigList(std::list<AudioEncConfigSummary>& r_list, int v_encoding);

    // ---- device and media (a profile selector of 2 means no profile) ----
    int GetDevInfo(DeviceInfo& r_info);
    int GetMacAddress(std::list<NetworkInterfaceInfoDt>& r_interfaces);
    int GetVideoEncOptions(VideoEncoderConfigurationOptionsDt& r_options, int v_profile,
                           const std::optional<std::string>& cr_token);
    int GetVideoSrcConfOptions(VideoSourceConfigurationOptionsDt& r_options);
    int GetAudioEncOptions(std::optional<AudioEncoderConfigurationOptionsDt>& r_options, int v_profile,
                           const std::optional<std::string>& cr_token);
    int GetVideoEncConfig(std::optional<VideoEncoderConfigurationDt>& r_config, int v_profile,
                          const std::optional<std::string>& cr_token);
    int GetAudioEncConfig(std::optional<AudioEncoderConfigurationDt>& r_config, int v_profile,
                          const std::optional<std::string>& cr_token);
    int SetVideoEncConfig(const VideoEncoderConfigurationDt& cr_config, int v_profile);
    int SetAudioEncConfig(const AudioEncoderConfigurationDt& cr_config, int v_profile);
    int RemoveAudioEncConfig(int v_profile);
    int GetSnapshotUri(MediaUriDt& r_uri);
    int GetStreamUri(MediaUriDt& r_uri, const std::string& cr_protocol);

    // ---- events ----
    int GetEventProperties();
    int EventSubscribe(int v_minutes);
    int EventRenew(int v_minutes);
    int EventUnsubscribe();

    // ---- PTZ (the H264 profile, entry 1; -1 "PTZ not supported" without the PTZ flag) ----
    int GetPtzCapability(std::optional<PtzCapability>& r_capability);
    int PtzGetRange(std::list<PtzRange>& r_ranges);
    int PtzGetHomePositionCapability(PtzNodeDt& r_node);
    int PtzGetPresets(std::list<PtzPreset>& r_presets);
    int PtzAbsoluteMove(const PtzPosition& cr_position);
    int PtzGotoHomePosition();
    int PtzGotoPreset(const std::string& cr_token);
    int PtzGetPosition(PtzPosition& r_position);
    int PtzSetHomePosition();
    int PtzSetPreset(const std::optional<std::string>& cr_name, const std::optional<std::string>& cr_token);
    int PtzRemovePreset(const std::string& cr_token);

    // ---- notifications (no exchange, no client state: any thread, no lock) ----

    /// 1 when the text was parsed as a Notify message, 0 when not.
    static int ParseNotifyData(const std::string& cr_text, EventMessage& r_message);

    // ---- the exchange ----

    /// One whole exchange: looks the operation up, builds the request (body in its service
    /// namespace, envelope with a fresh UsernameToken), posts it to the service address
    /// (Renew and Unsubscribe: the subscription address unless the maker is "AXIS"),
    /// records the {request, response} pair, maps the HTTP status and on 200 reads the
    /// response element (action + "Response") into r_response.
    /// Returns ESuccess, EFailure (408/500/503, or a 400 fault that names another subcode
    /// than NotAuthorized), EFailureAuth (401/403, a NotAuthorized fault, a 400 without a
    /// fault naming a subcode) or EFailureNoRetry (any other status, no answer, no sender,
    /// unreadable reply, a request that could not be written); see ResultForAnswer. The
    /// failure's reason becomes the last-error text.
    /// Thread: any; holds the operation mutex. Blocks: up to the request time-out (30 s).
    /// Throws: std::out_of_range for a key outside the operation table; errors of the XML
    /// writer and exhausted memory pass through.
    template <class REQ, class RESP>
    int OnvifRequestInvoke(int v_key, const REQ& cr_request, RESP& r_response);
    template <class REQ, class RESP>
    int OnvifRequestInvoke(SoapOperation v_key, const REQ& cr_request, RESP& r_response)
    {
        return OnvifRequestInvoke(static_cast<int>(v_key), cr_request, r_response);
    }

    // The lock a whole operation holds (recursive for its owner).
    Mutex& GetOperationMutex() { return mv_operation_mutex; }

    // ---- accessors (thread: any) ----
    // Appends the pair to the SOAP message list; the oldest pairs go when the list would
    // hold more than SOAP_MESSAGES_MAX_PAIRS pairs or SOAP_MESSAGES_MAX_BYTES bytes.
    void AddSoapMessage(const std::string& cr_request, const std::string& cr_response);
    void ClearSoapMessages();
    void GetLastSoapMsg(SoapMessageLog& r_messages) const;
    void SetLastErrMsg(const std::string& cr_text);
    std::string GetLastErrMsg() const;
    void GetObjectInfo(OnvifObjectInfo& r_info) const;

    // Session data. Thread: under the operation mutex.
    void SetCredentials(const std::string& cr_user, const std::string& cr_password);
    void SetServiceAddress(int v_port_type, const std::string& cr_address); // std::out_of_range beyond 0..3
    const std::string& GetServiceAddress(int v_port_type) const;
    void SetManufacturer(const std::string& cr_manufacturer);
    const std::string& GetManufacturer() const { return mv_manufacturer; }
    void SetSubscription(const std::string& cr_address, const std::string& cr_id);
    const std::string& GetSubscriptionAddress() const { return mv_subscription_address; }
    const std::string& GetSubscriptionId() const { return mv_subscription_id; }
    const ProfileMap& GetProfileMap() const { return mv_profile_map; }
    const std::vector<CachedProfile>& GetProfileCache() const { return mv_profile_cache; }

    // Test seam: the time-out handed to the sender (30 s in the product).
    void SetRequestTimeoutForTest(int32_t v_seconds) { mv_request_timeout_sec = v_seconds; }

private:
    // The address an operation is posted to. The caller holds the operation mutex.
    std::string targetAddress(int v_key, int v_port_type) const;
    // Logs the request, sends it, records the pair, maps the status; on anything but
    // ESuccess the last-error text is set. r_response receives the answer's body. An empty
    // target (a service the camera did not name, a Renew or Unsubscribe without a
    // subscription) sends nothing. The caller holds the operation mutex.
    int exchange(int v_port_type, const std::string& cr_action, const std::string& cr_target,
                 const std::string& cr_request, std::string& r_response);
    // A service address of the camera's answer, confined to the camera's address and port.
    std::string confineServiceAddress(const std::string& cr_xaddr, const char* cp_service) const;
    // The cached profile that UpdateVideoProfiles(v_key, cr_token) rebuilds around, or null.
    const CachedProfile* findCachedProfile(int v_key, const std::string& cr_token) const;
    // The step that makes one profile of CreateVideoProfiles; its result.
    int createOneProfile(int v_key, const std::string& cr_venc_token);
    // UpdateVideoProfiles' attaching of the tokens taken from a cached profile.
    int attachCachedConfigs(int v_key, const std::string& cr_token);
    // Caches one returned profile (GetProfiles, caching form).
    void cacheProfile(const ProfileDt& cr_profile);
    // The two GetCompatibleAudio...Configurations requests: the first AAC encoder, or the
    // first source, of the profile.
    int getCompatibleAudio(bool v_encoder, const std::string& cr_profile_token, std::string& r_token);
    // One Add...Configuration request (profile token, configuration token).
    int sendAddConfiguration(SoapOperation v_operation, const std::string& cr_profile_token, const std::string& cr_token);
    // Records the token in entry v_key when the add succeeded; v_result unchanged.
    int recordAdded(int v_key, ProfileConfigKind v_kind, const std::string& cr_token, int v_result);
    // The i-PRO rewrite of the JPEG profile's snapshot address.
    void rewriteIproSnapshotUri(MediaUriDt& r_uri) const;
    // False (last error "PTZ not supported") without the PTZ flag.
    bool checkPtz();
    // The PTZ configuration of the H264 profile (GetConfiguration).
    int getPtzConfiguration(PtzConfigurationDt& r_config);
    // Completes a pan/tilt pair from the head's current position (GetStatus).
    int completePanTilt(PtzVectorDt& r_position);

    Mutex mv_operation_mutex{DURedEzo_RazirOvEVud::LockRank::OnvifOperation, "the ONVIF operation mutex"}; // held by each whole operation; guards the session data below

    std::string mv_user;                          // guarded by mv_operation_mutex
    std::string mv_password;                      // guarded by mv_operation_mutex; never logged
    std::string mv_camera_address;                // guarded by mv_operation_mutex
    int32_t mv_camera_port = 0;                   // guarded by mv_operation_mutex
    std::string mv_notify_address;                // guarded by mv_operation_mutex
    int32_t mv_notify_port = 0;                   // guarded by mv_operation_mutex
    std::string mv_manufacturer;                  // guarded by mv_operation_mutex
    std::string mv_service_urls[PORT_TYPE_COUNT]; // guarded by mv_operation_mutex
    ProfileMap mv_profile_map;                    // guarded by mv_operation_mutex
    bool mv_ptz_supported = false;                // guarded by mv_operation_mutex
    std::unique_ptr<IHttpSender> mp_http_sender;  // owned; null when none was given
    std::vector<CachedProfile> mv_profile_cache;  // guarded by mv_operation_mutex; filled once by Init
    std::string mv_current_profile_token;         // guarded by mv_operation_mutex
    std::string mv_current_venc_token;            // guarded by mv_operation_mutex
    int32_t mv_current_profile_index = -1;        // guarded by mv_operation_mutex; -1: no profile chosen
    std::string mv_subscription_address;          // guarded by mv_operation_mutex
    std::string mv_subscription_id;               // guarded by mv_operation_mutex
    int32_t mv_request_timeout_sec = SOAP_REQUEST_TIMEOUT_SEC;

    mutable Mutex mv_state_mutex{DURedEzo_RazirOvEVud::LockRank::Leaf, "the ONVIF client's state mutex"}; // guards the three below
    std::string mv_last_error;        // replaced on each failure, never cleared
    // The newest exchanges of the current operation (emptied at its start), within
    // SOAP_MESSAGES_MAX_PAIRS and SOAP_MESSAGES_MAX_BYTES: the oldest go first.
    SoapMessageLog mv_soap_messages;
    size_t mv_soap_bytes = 0;         // the texts' bytes in mv_soap_messages
};

template <class REQ, class RESP>
int OnvifClient::OnvifRequestInvoke(int v_key, const REQ& cr_request, RESP& r_response)
{
    MutexLocker v_lock(mv_operation_mutex);
    const SoapOperationRecord v_operation = LookupSoapOperation(v_key);
    const std::string v_target = targetAddress(v_key, v_operation.mv_PortType);
    const int v_namespace_id = RequestNamespaceId(v_key);
    const EnvelopeContext v_context{mv_manufacturer, mv_subscription_id, v_target};
    const OnvifCredentials v_credentials{mv_user, mv_password};
    std::string v_request;
    if (!SoapUtil::GetRequestPayload(v_context, v_operation.mv_ActionName, v_namespace_id, cr_request, v_credentials,
                                     v_request)) {
        SetLastErrMsg("Could not serialize the " + v_operation.mv_ActionName + " request");
        return EFailureNoRetry;
    }
    std::string v_response;
    const int v_result = exchange(v_operation.mv_PortType, v_operation.mv_ActionName, v_target, v_request, v_response);
    if (v_result != ESuccess) {
        return v_result;
    }
    if (!SoapUtil::ParseResponsePayload(v_operation.mv_ActionName + "Response", v_response, r_response)) {
        SetLastErrMsg(v_response);
        return EFailureNoRetry;
    }
    return ESuccess;
}

} // namespace ONVIFCommunicationLib
