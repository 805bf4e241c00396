// OnvifHandler.cpp
#include "OnvifHandler.h"

#include "HttpSender.h"
#include "Log.h"
#include "OnvifCameraRegistry.h"

namespace ONVIFCommunicationLib {

IOnvifHandler* CreateOnvifHandler()
{
    return new OnvifHandler();
}

void DestroyOnvifHandler(IOnvifHandler* p_handler)
{
    delete p_handler;
}

OnvifHandler::OnvifHandler() : OnvifHandler(std::make_unique<OnvifClient>(std::make_unique<HttpSender>())) {}

OnvifHandler::OnvifHandler(std::unique_ptr<OnvifClient> p_client) : mp_client(std::move(p_client))
{
    Log(ONVIF_LOG_INFO) << "Enter OnvifHandler::OnvifHandler()";
}

OnvifHandler::~OnvifHandler()
{
    Log(ONVIF_LOG_INFO) << "Enter: OnvifHandler::~OnvifHandler()";
    try {
        OnvifObjectInfo v_info;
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
        mp_client->SetLastErrMsg("OnvifHandler hasn't initialized yet");
        return false;
    }
    mp_client->ClearSoapMessages();
    return true;
}

template <class FN>
OnvifResult OnvifHandler::run(const char* cp_entry_line, FN&& r_operation)
{
    Log(ONVIF_LOG_INFO) << cp_entry_line;
    MutexLocker v_lock(mp_client->GetOperationMutex());
    if (!preProcess()) {
        return EFailure;
    }
    return static_cast<OnvifResult>(r_operation(*mp_client));
}

OnvifResult OnvifHandler::Init(const std::string& cr_address, int32_t v_port, const std::string& cr_user,
                               const std::string& cr_password, const std::string& cr_profile,
                               const std::string& cr_notify_address, int32_t v_notify_port)
{
    Log(ONVIF_LOG_INFO) << "Enter: OnvifHandler::Init()";
    MutexLocker v_lock(mp_client->GetOperationMutex());
    if (mv_initialized.load()) {
        mp_client->SetLastErrMsg("OnvifHandler has already initialized");
        return EFailure;
    }
    if (!RegisterCamera(OnvifObjectInfo{cr_address, v_port})) {
        mp_client->SetLastErrMsg("The camera " + cr_address + ":" + std::to_string(v_port) + " has already registered");
        return EFailure;
    }
    mp_client->ClearSoapMessages();
    const int v_result =
        mp_client->Init(cr_address, v_port, cr_user, cr_password, cr_profile, cr_notify_address, v_notify_port);
    if (v_result == ESuccess) {
        mv_initialized.store(true);
    }
    return static_cast<OnvifResult>(v_result);
}

OnvifResult OnvifHandler::UpdateVideoProfiles(int32_t v_profile, std::string v_venc_token)
{
    return run("Enter: OnvifHandler::UpdateVideoProfiles()",
               [&](OnvifClient& r_client) { return r_client.UpdateVideoProfiles(v_profile, v_venc_token); });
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

bool OnvifHandler::IsPtzSupported()
{
    bool v_supported = false;
    run("Enter OnvifHandler::IsPtzSupported()", [&](OnvifClient& r_client) {
        v_supported = r_client.IsPtzSupported();
        return ESuccess;
    });
    return v_supported;
}

OnvifResult OnvifHandler::AssignPtzConf(int32_t v_profile)
{
    return run("Enter OnvifHandler::AssignPtzConf()",
               [&](OnvifClient& r_client) { return r_client.AssignPtzConf(v_profile); });
}

int32_t OnvifHandler::ParseNotifyData(const std::string& cr_text, EventMessage& r_message)
{
    Log(ONVIF_LOG_INFO) << "Enter OnvifHandler::ParseNotifyData()";
    // No lock and no pre-check: the parse reads nothing of the client, so the listener
    // never waits behind another thread's exchange, and the message list stays as it is.
    if (!mv_initialized.load()) {
        return 0;
    }
    return OnvifClient::ParseNotifyData(cr_text, r_message);
}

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

void OnvifHandler::GetObjectInfo(OnvifObjectInfo& r_info)
{
    Log(ONVIF_LOG_INFO) << "Enter OnvifHandler::GetObjectInfo()";
    MutexLocker v_lock(mp_client->GetOperationMutex());
    mp_client->GetObjectInfo(r_info);
}

} // namespace ONVIFCommunicationLib
