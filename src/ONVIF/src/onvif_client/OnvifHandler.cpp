// OnvifHandler.cpp
#include "OnvifHandler.h"

#include "HttpSender.h"
#include "Log.h"
#include "OnvifCameraRegistry.h"

namespace ONVIFCommunicationLib {

// Gives callers a handler whose operations run one at a time against a single owned OnvifClient.
// Init claims the camera in the registry, initializes the client and, if that succeeds, opens the
// gate for the other operations. Most of them are a lambda handed to run, which logs the entry,
// takes the client's operation mutex, checks the gate, clears the SOAP messages and then calls the
// client. ParseNotifyData and the three getters at the end bypass run and so leave the SOAP
// messages as they are. The caller owns the returned object and ends it with DestroyOnvifHandler.
IOnvifHandler* CreateOnvifHandler()
{
    return new OnvifHandler();
}

// Deleting through the interface runs ~OnvifHandler, which also gives up the camera's registry
// entry. A null pointer does nothing; any other pointer is invalid afterwards.
void DestroyOnvifHandler(IOnvifHandler* p_handler)
{
    delete p_handler;
}

// Delegates to the constructor below, so both ways of building a handler share its setup and its
// log line. The client takes over the sender.
OnvifHandler::OnvifHandler() : OnvifHandler(std::make_unique<OnvifClient>(std::make_unique<HttpSender>())) {}

// p_client must not be null: the operations, the getters and the destructor use mp_client without
// a check.
OnvifHandler::OnvifHandler(std::unique_ptr<OnvifClient> p_client) : mp_client(std::move(p_client))
{
    Log(ONVIF_LOG_INFO) << "Enter OnvifHandler::OnvifHandler()";
}

// The body runs before the members are destroyed, so the client can still tell which camera to
// unregister. Without this step, a later handler for the same address and port would be refused by
// Init as already registered.
OnvifHandler::~OnvifHandler()
{
    Log(ONVIF_LOG_INFO) << "Enter: OnvifHandler::~OnvifHandler()";
    // Destructors are noexcept by default, so an exception that left this body would end the
    // process; it is logged instead.
    try {
        OnvifObjectInfo v_info;
        // Destruction waits here for a running operation, because GetObjectInfo takes the
        // operation mutex. The lock is released again before the registry call, so no other thread
        // may start a new call on this handler once destruction has begun.
        GetObjectInfo(v_info);
        UnregisterCamera(v_info);
    } catch (const std::exception& cr_e) {
        Log(ONVIF_LOG_ERROR) << std::string("The camera could not be unregistered: ") + cr_e.what();
    }
}

bool OnvifHandler::preProcess()
{
    Log(ONVIF_LOG_INFO) << "Enter: OnvifHandler::PreProcess()";
    if (!mv_initialized.load()) {
        // A refusal leaves its reason for GetLastErrMsg and keeps the SOAP messages of the
        // operation before it.
        mp_client->SetLastErrMsg("OnvifHandler hasn't initialized yet");
        return false;
    }
    // Cleared once at the start, not per exchange, so an operation that makes several exchanges
    // can leave all of them for GetLastSoapMsg.
    mp_client->ClearSoapMessages();
    return true;
}

// The template can be defined in this source file because the calls that instantiate it are here
// too. An exception from the operation isn't caught and reaches the caller of the public method.
template <class FN>
OnvifResult OnvifHandler::run(const char* cp_entry_line, FN&& r_operation)
{
    // Logged before the lock is taken, so the log shows when a call arrived, not when it got its
    // turn.
    Log(ONVIF_LOG_INFO) << cp_entry_line;
    MutexLocker v_lock(mp_client->GetOperationMutex());
    // The pre-check must run under the lock: it writes the error text or clears the SOAP messages,
    // and either would disturb an operation still running in another thread.
    if (!preProcess()) {
        return EFailure;
    }
    // The cast changes only the type and checks nothing, so the client's number has to be an
    // OnvifResult value already, such as -3 for EFailureAuth.
    return static_cast<OnvifResult>(r_operation(*mp_client));
}

// Takes the lock and clears the messages itself, since run would refuse every call made before
// initialization.
OnvifResult OnvifHandler::Init(const std::string& cr_address, int32_t v_port, const std::string& cr_user,
                               const std::string& cr_password, const std::string& cr_profile,
                               const std::string& cr_notify_address, int32_t v_notify_port)
{
    Log(ONVIF_LOG_INFO) << "Enter: OnvifHandler::Init()";
    MutexLocker v_lock(mp_client->GetOperationMutex());
    // A second Init after a successful one changes neither the registry nor the client's camera;
    // it only sets the error text.
    if (mv_initialized.load()) {
        mp_client->SetLastErrMsg("OnvifHandler has already initialized");
        return EFailure;
    }
    // The claim comes before the client's Init, so a handler for a camera that is already taken
    // fails without its client being started.
    if (!RegisterCamera(OnvifObjectInfo{cr_address, v_port})) {
        mp_client->SetLastErrMsg("The camera " + cr_address + ":" + std::to_string(v_port) + " has already registered");
        return EFailure;
    }
    mp_client->ClearSoapMessages();
    const int v_result =
        mp_client->Init(cr_address, v_port, cr_user, cr_password, cr_profile, cr_notify_address, v_notify_port);
    if (v_result == ESuccess) {
        // Set last and under the lock, so an operation that passes the pre-check finds a client
        // whose Init has finished. Any other result leaves the flag false and the operations
        // refused.
        mv_initialized.store(true);
    }
    return static_cast<OnvifResult>(v_result);
}

OnvifResult OnvifHandler::UpdateVideoProfiles(int32_t v_profile, std::string v_venc_token)
{
    // The lambda captures by reference, which works because run calls it before returning and
    // doesn't store it. The same goes for the forwarding methods below.
    return run("Enter: OnvifHandler::UpdateVideoProfiles()",
               [&](OnvifClient& r_client) { return r_client.UpdateVideoProfiles(v_profile, v_venc_token); });
}

// When the pre-check refuses, the client isn't called and r_info keeps its former content; the
// same holds for the output parameters of the other operations that go through run.
OnvifResult OnvifHandler::GetDevInfo(DeviceInfo& r_info)
{
    return run("Enter: OnvifHandler::GetDevInfo()", [&](OnvifClient& r_client) { return r_client.GetDevInfo(r_info); });
}

OnvifResult OnvifHandler::GetMacAddress(std::list<NetworkInterfaceInfoDt>& r_interfaces)
{
    return run("Enter OnvifHandler::GetMacAddress()",
               [&](OnvifClient& r_client) { return r_client.GetMacAddress(r_interfaces); });
}

OnvifResult OnvifHandler::GetVideoEncConfigList(std::list<VideoEncConfigSummary>& r_list, int32_t v_encoding)
{
    return run("Enter OnvifHandler::GetVideoEncConfigList()",
               [&](OnvifClient& r_client) { return r_client.GetVideoEncConfigList(r_list, v_encoding); });
}

OnvifResult OnvifHandler::GetAudioEncConfigList(std::list<AudioEncConfigSummary>& r_list, int32_t v_encoding)
{
    return run("Enter OnvifHandler::GetAudioEncConfigList()",
               [&](OnvifClient& r_client) { return r_client.GetAudioEncConfigList(r_list, v_encoding); });
}

// v_token is this call's own copy, so the caller's string may change while the call waits for the
// mutex.
OnvifResult OnvifHandler::GetVideoEncOptions(VideoEncoderConfigurationOptionsDt& r_options, int32_t v_profile,
                                             std::optional<std::string> v_token)
{
    return run("Enter OnvifHandler::GetVideoEncOptions()",
               [&](OnvifClient& r_client) { return r_client.GetVideoEncOptions(r_options, v_profile, v_token); });
}

OnvifResult OnvifHandler::GetVideoSrcConfOptions(VideoSourceConfigurationOptionsDt& r_options)
{
    return run("Enter OnvifHandler::GetVideoSrcConfOptions()",
               [&](OnvifClient& r_client) { return r_client.GetVideoSrcConfOptions(r_options); });
}

// The options are themselves optional, so a caller should test has_value() as well as the result
// code before reading them.
OnvifResult OnvifHandler::GetAudioEncOptions(std::optional<AudioEncoderConfigurationOptionsDt>& r_options, int32_t v_profile,
                                             std::optional<std::string> v_token)
{
    return run("Enter OnvifHandler::GetAudioEncOptions()",
               [&](OnvifClient& r_client) { return r_client.GetAudioEncOptions(r_options, v_profile, v_token); });
}

OnvifResult OnvifHandler::GetVideoEncConfig(std::optional<VideoEncoderConfigurationDt>& r_config, int32_t v_profile,
                                            std::optional<std::string> v_token)
{
    return run("Enter OnvifHandler::GetVideoEncConfig()",
               [&](OnvifClient& r_client) { return r_client.GetVideoEncConfig(r_config, v_profile, v_token); });
}

OnvifResult OnvifHandler::GetAudioEncConfig(std::optional<AudioEncoderConfigurationDt>& r_config, int32_t v_profile,
                                            std::optional<std::string> v_token)
{
    return run("Enter OnvifHandler::GetAudioEncConfig()",
               [&](OnvifClient& r_client) { return r_client.GetAudioEncConfig(r_config, v_profile, v_token); });
}

// cr_config is read through the reference once the mutex is held, perhaps after a long wait, so
// other threads must leave it unchanged until the call returns.
OnvifResult OnvifHandler::SetVideoEncConfig(const VideoEncoderConfigurationDt& cr_config, int32_t v_profile)
{
    return run("Enter OnvifHandler::SetVideoEncConfig()",
               [&](OnvifClient& r_client) { return r_client.SetVideoEncConfig(cr_config, v_profile); });
}

OnvifResult OnvifHandler::SetAudioEncConfig(const AudioEncoderConfigurationDt& cr_config, int32_t v_profile)
{
    return run("Enter OnvifHandler::SetAudioEncConfig()",
               [&](OnvifClient& r_client) { return r_client.SetAudioEncConfig(cr_config, v_profile); });
}

OnvifResult OnvifHandler::RemoveAudioEncConfig(int32_t v_profile)
{
    return run("Enter OnvifHandler::RemoveAudioEncConfig()",
               [&](OnvifClient& r_client) { return r_client.RemoveAudioEncConfig(v_profile); });
}

OnvifResult OnvifHandler::GetSnapshotUri(MediaUriDt& r_uri)
{
    return run("Enter OnvifHandler::GetSnapshotUri()", [&](OnvifClient& r_client) { return r_client.GetSnapshotUri(r_uri); });
}

OnvifResult OnvifHandler::GetStreamUri(MediaUriDt& r_uri, const std::string& cr_protocol)
{
    return run("Enter OnvifHandler::GetStreamUri()",
               [&](OnvifClient& r_client) { return r_client.GetStreamUri(r_uri, cr_protocol); });
}

OnvifResult OnvifHandler::GetPtzCapability(std::optional<PtzCapability>& r_capability)
{
    return run("Enter OnvifHandler::GetPtzCapability()",
               [&](OnvifClient& r_client) { return r_client.GetPtzCapability(r_capability); });
}

bool OnvifHandler::IsPtzSupported()
{
    bool v_supported = false;
    // The result of run is dropped, so false can mean either no PTZ support or a handler that
    // isn't initialized; in the second case the error text says so.
    run("Enter OnvifHandler::IsPtzSupported()", [&](OnvifClient& r_client) {
        v_supported = r_client.IsPtzSupported();
        // run needs a result code, while the real answer travels through the captured v_supported.
        return ESuccess;
    });
    return v_supported;
}

OnvifResult OnvifHandler::AssignPtzConf(int32_t v_profile)
{
    return run("Enter OnvifHandler::AssignPtzConf()",
               [&](OnvifClient& r_client) { return r_client.AssignPtzConf(v_profile); });
}

OnvifResult OnvifHandler::PtzGetRange(std::list<PtzRange>& r_ranges)
{
    return run("Enter OnvifHandler::PtzGetRange()", [&](OnvifClient& r_client) { return r_client.PtzGetRange(r_ranges); });
}

OnvifResult OnvifHandler::PtzGetHomePositionCapability(PtzNodeDt& r_node)
{
    return run("Enter OnvifHandler::PtzGetHomePositionCapability()",
               [&](OnvifClient& r_client) { return r_client.PtzGetHomePositionCapability(r_node); });
}

OnvifResult OnvifHandler::PtzGetPresets(std::list<PtzPreset>& r_presets)
{
    return run("Enter OnvifHandler::PtzGetPresets()", [&](OnvifClient& r_client) { return r_client.PtzGetPresets(r_presets); });
}

// The position is passed on in the camera's own coordinates, with no scaling or range check at
// this level.
OnvifResult OnvifHandler::PtzAbsoluteMove(const PtzPosition& cr_position)
{
    return run("Enter OnvifHandler::PtzAbsoluteMove()",
               [&](OnvifClient& r_client) { return r_client.PtzAbsoluteMove(cr_position); });
}

OnvifResult OnvifHandler::PtzGotoHomePosition()
{
    return run("Enter OnvifHandler::PtzGotoHomePosition()", [&](OnvifClient& r_client) { return r_client.PtzGotoHomePosition(); });
}

OnvifResult OnvifHandler::PtzGotoPreset(const std::string& cr_token)
{
    return run("Enter OnvifHandler::PtzGotoPreset()", [&](OnvifClient& r_client) { return r_client.PtzGotoPreset(cr_token); });
}

OnvifResult OnvifHandler::PtzGetPosition(PtzPosition& r_position)
{
    return run("Enter OnvifHandler::PtzGetPosition()",
               [&](OnvifClient& r_client) { return r_client.PtzGetPosition(r_position); });
}

OnvifResult OnvifHandler::GetEventProperties()
{
    return run("Enter OnvifHandler::GetEventProperties()", [&](OnvifClient& r_client) { return r_client.GetEventProperties(); });
}

// The duration goes to the client as given, in minutes; this layer sets no limits on it.
OnvifResult OnvifHandler::EventSubscribe(int32_t v_minutes)
{
    return run("Enter OnvifHandler::EventSubscribe()",
               [&](OnvifClient& r_client) { return r_client.EventSubscribe(v_minutes); });
}

OnvifResult OnvifHandler::EventRenew(int32_t v_minutes)
{
    return run("Enter OnvifHandler::EventRenew()", [&](OnvifClient& r_client) { return r_client.EventRenew(v_minutes); });
}

OnvifResult OnvifHandler::EventUnsubscribe()
{
    return run("Enter OnvifHandler::EventUnsubscribe()", [&](OnvifClient& r_client) { return r_client.EventUnsubscribe(); });
}

OnvifResult OnvifHandler::PtzSetHomePosition()
{
    return run("Enter OnvifHandler::PtzSetHomePosition()", [&](OnvifClient& r_client) { return r_client.PtzSetHomePosition(); });
}

// Both strings come in by value, so a token that the camera assigns to a new preset can't come
// back through them; PtzGetPresets is the call that lists tokens.
OnvifResult OnvifHandler::PtzSetPreset(std::optional<std::string> v_name, std::optional<std::string> v_token)
{
    return run("Enter OnvifHandler::PtzSetPreset()",
               [&](OnvifClient& r_client) { return r_client.PtzSetPreset(v_name, v_token); });
}

OnvifResult OnvifHandler::PtzRemovePreset(std::string v_token)
{
    return run("Enter OnvifHandler::PtzRemovePreset()",
               [&](OnvifClient& r_client) { return r_client.PtzRemovePreset(v_token); });
}

int32_t OnvifHandler::ParseNotifyData(const std::string& cr_text, EventMessage& r_message)
{
    Log(ONVIF_LOG_INFO) << "Enter OnvifHandler::ParseNotifyData()";
    // No lock and no pre-check: the parse reads nothing of the client, so the listener
    // never waits behind another thread's exchange, and the message list stays as it is.
    if (!mv_initialized.load()) {
        // This 0 marks a refusal and is not ESuccess. r_message stays untouched and no error text
        // is set.
        return 0;
    }
    return OnvifClient::ParseNotifyData(cr_text, r_message);
}

// Works without initialization, so the reason for a refused call can be read. The lock isn't held
// between an operation and this call, so with several threads the text may come from another
// thread's later operation.
void OnvifHandler::GetLastErrMsg(std::string& r_message)
{
    Log(ONVIF_LOG_INFO) << "Enter OnvifHandler::GetLastErrMsg()";
    MutexLocker v_lock(mp_client->GetOperationMutex());
    r_message = mp_client->GetLastErrMsg();
}

void OnvifHandler::GetLastSoapMsg(SoapMessageLog& r_messages)
{
    Log(ONVIF_LOG_INFO) << "Enter OnvifHandler::GetLastSoapMsg()";
    MutexLocker v_lock(mp_client->GetOperationMutex());
    mp_client->GetLastSoapMsg(r_messages);
}

// There is no initialization check, because the destructor calls this even for a handler whose
// Init never succeeded.
void OnvifHandler::GetObjectInfo(OnvifObjectInfo& r_info)
{
    Log(ONVIF_LOG_INFO) << "Enter OnvifHandler::GetObjectInfo()";
    MutexLocker v_lock(mp_client->GetOperationMutex());
    mp_client->GetObjectInfo(r_info);
}

} // namespace ONVIFCommunicationLib
