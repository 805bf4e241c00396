// OnvifClientSetup.cpp
// OnvifClient: Init and service discovery.
#include "OnvifClient.h"

#include "Log.h"
#include "OnvifAddress.h"
#include "OnvifClientLog.h"

namespace ONVIFCommunicationLib {

namespace {

// Prepares the client for one camera: it stores the connection data, asks the camera where its
// services are and then sets up the profiles. Init runs these steps in a fixed order and stops at
// the first failure. DiscoverServices fills mv_service_urls and gives mv_ptz_supported its first
// value, which the profile steps may change afterwards.
#define INIT_LOG(level, ...) ONVIF_CLIENT_LOG((level), "Init", __VA_ARGS__)

// What a failed profile step makes of Init: refused credentials stay EFailureAuth (cameras
// answer GetCapabilities without authentication, so a wrong password often shows only
// here), any other failure is EFailure.
int InitStepFailure(int v_step_result)
{
    return v_step_result == EFailureAuth ? EFailureAuth : EFailure;
}

} // namespace

int OnvifClient::Init(const std::string& cr_address, int32_t v_port, const std::string& cr_user,
                      const std::string& cr_password, const std::string& cr_profile,
                      const std::string& cr_notify_address, int32_t v_notify_port)
{
    using namespace DURedEzo_RazirOvEVud;
    INIT_LOG(LOG_LV_TRACE, "[Enter] OnvifClient::Init()");
    INIT_LOG(LOG_LV_TRACE, " Camera IP Address: %s", cr_address.c_str());
    INIT_LOG(LOG_LV_TRACE, " Camera Port: %d", static_cast<int>(v_port));
    INIT_LOG(LOG_LV_ALMAX, " Camera ID: %s", cr_user.c_str());
    // The password is never written out, at any level.
    INIT_LOG(LOG_LV_ALMAX, " Camera Password: %s", "***");
    INIT_LOG(LOG_LV_TRACE, " Profile name: %s", cr_profile.c_str());
    INIT_LOG(LOG_LV_TRACE, " Notify IP Address: %s", cr_notify_address.c_str());
    INIT_LOG(LOG_LV_TRACE, " Notify Port: %d", static_cast<int>(v_notify_port));

    // Stored before the first request, because the address and port are needed when
    // DiscoverServices confines the service URLs. The values stay in place even if Init fails
    // later.
    mv_user = cr_user;
    mv_password = cr_password;
    mv_camera_address = cr_address;
    mv_camera_port = v_port;
    mv_notify_address = cr_notify_address;
    mv_notify_port = v_notify_port;
    mv_manufacturer.clear();

    // A name of exactly MAX_PROFILE_NAME_LENGTH passes. size() counts bytes, so a two-byte UTF-8
    // character counts twice.
    if (cr_profile.size() > MAX_PROFILE_NAME_LENGTH) {
        SetLastErrMsg("The profile name " + cr_profile + " is too long. It should be less than " +
                      std::to_string(MAX_PROFILE_NAME_LENGTH) + " characters");
        return EFailure;
    }
    // GetCapabilities needs a URL before any is known, so the usual device path is assumed. Port
    // 8080 adds ":8080" after the address; port 0 adds nothing.
    mv_service_urls[PortDevice] =
        "http://" + cr_address + (v_port != 0 ? ":" + std::to_string(v_port) : std::string()) + "/onvif/device_service";

    // The result is passed on unchanged, whereas the profile steps go through InitStepFailure.
    const int v_discovered = DiscoverServices();
    if (v_discovered != ESuccess) {
        Log(ONVIF_LOG_ERROR) << "DiscoverServices failed";
        return v_discovered;
    }
    // The map gets its name before the deletion, since ClearExistedProfiles compares the camera's
    // list with it.
    mv_profile_map.ResetAndName(cr_profile);
    int v_step = ClearExistedProfiles();
    if (v_step != ESuccess) {
        Log(ONVIF_LOG_ERROR) << "ClearExistedProfiles failed";
        return InitStepFailure(v_step);
    }
    // The cache is filled between deletion and creation, so it describes the camera's own profiles
    // and not the ones CreateVideoProfiles is about to add.
    v_step = GetProfiles();
    if (v_step != ESuccess) {
        Log(ONVIF_LOG_ERROR) << "GetProfiles failed";
        return InitStepFailure(v_step);
    }
    v_step = CreateVideoProfiles();
    if (v_step != ESuccess) {
        Log(ONVIF_LOG_ERROR) << "CreateVideoProfiles failed";
        return InitStepFailure(v_step);
    }
    INIT_LOG(LOG_LV_TRACE, "[Exit ] OnvifClient::Init(ESuccess)");
    return ESuccess;
}

std::string OnvifClient::confineServiceAddress(const std::string& cr_xaddr, const char* cp_service) const
{
    return ConfineToCameraLogged(cr_xaddr, mv_camera_address, mv_camera_port, true, cp_service);
}

// Replaces the assumed device URL and sets the other service URLs from the camera's answer. On
// failure the URLs and the PTZ flag keep their values.
int OnvifClient::DiscoverServices()
{
    GetCapabilitiesResponseDt v_response;
    const int v_result = OnvifRequestInvoke(SoapOperation::GetCapabilities, GetCapabilitiesRequestDt{}, v_response);
    if (v_result != ESuccess) {
        return v_result;
    }
    const CapabilitiesDt& cr_capabilities = v_response.mv_Capabilities;
    // The camera's answer names where its services are; requests carry the camera's
    // credentials, so they go to the configured camera address whatever host it names.
    mv_service_urls[PortDevice] = confineServiceAddress(cr_capabilities.mv_Device.mv_XAddr, "device service");
    mv_service_urls[PortMedia] = confineServiceAddress(cr_capabilities.mv_Media.mv_XAddr, "media service");
    mv_service_urls[PortPtz] = confineServiceAddress(cr_capabilities.mv_PTZ.mv_XAddr, "PTZ service");
    mv_service_urls[PortEvents] = confineServiceAddress(cr_capabilities.mv_Events.mv_XAddr, "events service");
    // PTZ counts as supported when a PTZ service URL remains after confinement. This is only a
    // first estimate: createOneProfile clears the flag if the configuration cannot be assigned.
    mv_ptz_supported = !mv_service_urls[PortPtz].empty();
    return ESuccess;
}

// Reads the current flag without asking the camera; the answer can change after
// CreateVideoProfiles or UpdateVideoProfiles.
bool OnvifClient::IsPtzSupported()
{
    return mv_ptz_supported;
}

} // namespace ONVIFCommunicationLib
