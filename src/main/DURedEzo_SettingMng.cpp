// DURedEzo_SettingMng.cpp
// The settings read from the environment, the manager's construction and the validation.
#include "DURedEzo_SettingMng.h"

#include <cinttypes>
#include <string>

#include "DURedEzo_Log.h"
#include "DURedEzo_SettingMngCipher.h"
#include "DURedEzo_SettingMngEnv.h"
#include "DURedEzo_cURLEndPoint.h"

namespace DURedEzo_RazirOvEVud {

namespace {

// "device." and at least 4 characters of domain.
constexpr uint32_t MIN_DERIVED_SERVER_LENGTH = 11;

} // namespace

// Only collects the values; whether the mandatory ones are present is judged later by
// SettingMng::ValidateSettings.
AppSetting::AppSetting()
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] AppSetting::AppSetting()");
    GetEnvString("VANTREL_IOTHUB_SERVER", mv_iot_hub_server);
    mv_iot_hub_port = GetEnvUInt16("VANTREL_IOTHUB_PORT");
    GetEnvString("VANTREL_TENANT_ID_DOMAIN", mv_input_tenant_id);
    GetEnvString("VANTREL_TENANT_ID", mv_tenant_id);
    // Has to follow the reads of the server and of both tenant texts: it splits mv_input_tenant_id
    // and may overwrite the other two. If VANTREL_TENANT_ID were read after this call, it would
    // undo the split.
    ParseTenantDomain();
    GetEnvString("VANTREL_TENANT_USER_ID", mv_tenant_user_id);
    GetEnvString("VANTREL_TENANT_PASSWORD", mv_tenant_password);
    GetEnvString("VANTREL_TENANT_REGCODE", mv_tenant_regcoded);
    mv_log_level = GetEnvUInt16("LOG_LEVEL");
    mv_gwbox_ipaddr = GetGwboxIpAddress();
    mv_gwbox_event_port = GetEnvUInt16("VANTREL_IPRO_ALARM_PORT");
    GetEnvString("VANTREL_GWBOX_NAME", mv_gwbox_name);
    GetEnvString("VANTREL_GWBOX_MAC", mv_gwbox_mac);
    GetEnvString("VANTREL_GWBOX_RESTART_PATH", mv_gwbox_restart_path);
    GetEnvString("VANTREL_GWBOX_FIRMWARE_VERSION", mv_gwbox_firmware_version);
    GetEnvString("VANTREL_DATA_PATH", mv_storage_data_path);
    GetEnvString("VANTREL_DATA_RAM_PATH", mv_ram_data_path);
    GetEnvString("VANTREL_GWSTATUS", mv_gw_status_file_path);
    GetEnvString("VANTREL_OSSLICENSE", mv_oss_license);
    GetEnvString("VANTREL_EVENT_SCENARIO_FILE_PATH", mv_event_scenario_file_path);
    GetEnvString("AXIS_CAM_APP_SETTINGS_DIR", mv_app_settings_dir);
    GetEnvString("AXIS_CAM_SD_ROOT", mv_sd_root);
    GetEnvString("VAPIXUserName", mv_vapix_user_name);
    DUREDEZO_LOG(LOG_LV_INFO, "AXIS_CAM_APP_SETTINGS_DIR %s", mv_app_settings_dir.GetString());
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] AppSetting::AppSetting()");
}

// Cuts the entered text at its first at sign. "t1@abcd" gives the tenant "t1" and the server
// "device.abcd", which at 11 characters is just long enough.
void AppSetting::ParseTenantDomain()
{
    const char* cp_input = mv_input_tenant_id.GetString();
    const uint32_t v_length = mv_input_tenant_id.GetLength();
    uint32_t v_at = 0;
    while (v_at < v_length && cp_input[v_at] != '@') {
        ++v_at;
    }
    // The scan stops at the text's length, so reaching it means that there is no at sign, which
    // also covers an empty text.
    if (v_at == v_length) {
        return;
    }
    // An at sign in first place gives an empty tenant ID, which ValidateSettings later rejects.
    mv_tenant_id = v_at == 0 ? FixedString() : FixedString(cp_input, v_at);
    std::string v_domain = "device.";
    v_domain.append(cp_input + v_at + 1, v_length - v_at - 1);
    // The limit is compared with the whole derived name, prefix included. "t1@abc" gives 10
    // characters and keeps the server read from the environment, but the tenant ID has already
    // been replaced by then.
    if (v_domain.size() < MIN_DERIVED_SERVER_LENGTH) {
        DUREDEZO_LOG(LOG_LV_ERROR, "The domain part of the tenant ID is too short: %s",
                     cp_input);
        return;
    }
    mv_iot_hub_server = FixedString(v_domain.c_str(), static_cast<uint32_t>(v_domain.size()));
}

// The pointer is replaced by a plain assignment, not atomically as the capture schedule is, so
// this belongs in the start phase, before other threads read it.
void AppSetting::SetIotHubEndPoint(const IPEndPoint& cr_endpoint)
{
    mp_iot_hub_endpoint = std::make_shared<const IPEndPoint>(cr_endpoint);
}

CameraSetting::CameraSetting() : mv_onvif_host("127.0.0.1")
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] CameraSetting::CameraSetting()");
    GetEnvString("VANTREL_CAMERA_NAME", mv_camera_name);
    GetEnvString("VANTREL_CAMERA_USER_ID", mv_camera_user);
    GetEnvString("VANTREL_CAMERA_USER_PASSWORD", mv_camera_pass);
    GetEnvString("VANTREL_CAMERA_PROTOCOL", mv_camera_protocol);
    mv_camera_port = GetEnvUInt16("VANTREL_CAMERA_PORTNUM");
    GetEnvString("VANTREL_CAMERA_IPADDRESS", mv_camera_ipaddr);
    GetEnvBoolean("VANTREL_USE_ONVIF", mv_use_onvif);
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] CameraSetting::CameraSetting()");
}

std::shared_ptr<const CaptureSchedule> CameraSetting::GetCaptureSchedule() const
{
    // The atomic load takes the pointer and its reference count as one step. A plain copy could
    // race with SetCaptureSchedule and end up holding a released object.
    return std::atomic_load(&mp_capture_schedule);
}

void CameraSetting::SetCaptureSchedule(std::shared_ptr<const CaptureSchedule> p_schedule)
{
    // Must stay the atomic counterpart of the load in GetCaptureSchedule. The former schedule is
    // freed as soon as nobody holds it any more.
    std::atomic_store(&mp_capture_schedule, std::move(p_schedule));
}

// The steps build on each other: both setting objects must exist before the file is loaded into
// them, and the log threshold is set last, from the final level.
SettingMng::SettingMng()
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] SettingMng::SettingMng()");
    mp_app_stg = std::make_shared<AppSetting>();
    mp_camera_stg = std::make_shared<CameraSetting>();
    // The AppSetting constructor has already run ParseTenantDomain, so the endpoint gets the
    // server derived from the tenant's domain when there is one.
    mp_app_stg->SetIotHubEndPoint(IPEndPoint(mp_app_stg->mv_iot_hub_server, mp_app_stg->mv_iot_hub_port, 0));
    LoadAppSettings();
    // Comes after LoadAppSettings so that a level stored in the file takes precedence over
    // LOG_LEVEL. Messages logged before this line are still filtered by the earlier threshold.
    LogThreshold.store(static_cast<int32_t>(mp_app_stg->mv_log_level));
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] SettingMng::SettingMng()");
}

namespace {

// Logs a failed check with its expression text; returns whether the check failed.
bool debugCheck(bool v_failed, const char* cp_expression)
{
    if (v_failed) {
        // Logs the source text of the check and not the value tested, which keeps passwords and
        // the registration code out of the log.
        DUREDEZO_LOG(LOG_LV_ERROR, "[SettingMng::ValidateSettings()] Check Error: '%s' == true",
                     cp_expression);
    }
    return v_failed;
}

} // namespace

// The checks in their fixed order; the first that fails ends the validation.
#define DUREDEZO_SETTING_CHECK(expression)      \
    if (debugCheck((expression), #expression)) { \
        return false;                            \
    }

// The ports are unsigned, so their checks catch exactly the value 0. Optional settings, such as
// mv_gwbox_mac, mv_sd_root and mv_vapix_user_name, are not checked, so code using them must cope
// with an empty text. A new mandatory setting needs its own line here.
bool SettingMng::ValidateSettings() const
{
    DUREDEZO_SETTING_CHECK(this->mp_camera_stg->mv_camera_name.IsEmpty())
    DUREDEZO_SETTING_CHECK(this->mp_camera_stg->mv_camera_user.IsEmpty())
    DUREDEZO_SETTING_CHECK(this->mp_camera_stg->mv_camera_pass.IsEmpty())
    DUREDEZO_SETTING_CHECK(this->mp_camera_stg->mv_camera_protocol.IsEmpty())
    DUREDEZO_SETTING_CHECK(this->mp_camera_stg->mv_camera_port <= 0)
    DUREDEZO_SETTING_CHECK(this->mp_camera_stg->mv_camera_ipaddr.IsEmpty())
    DUREDEZO_SETTING_CHECK(this->mp_app_stg->mv_iot_hub_server.IsEmpty())
    DUREDEZO_SETTING_CHECK(this->mp_app_stg->mv_iot_hub_port <= 0)
    DUREDEZO_SETTING_CHECK(this->mp_app_stg->mv_input_tenant_id.IsEmpty())
    DUREDEZO_SETTING_CHECK(this->mp_app_stg->mv_tenant_id.IsEmpty())
    DUREDEZO_SETTING_CHECK(this->mp_app_stg->mv_tenant_user_id.IsEmpty())
    DUREDEZO_SETTING_CHECK(this->mp_app_stg->mv_tenant_password.IsEmpty())
    DUREDEZO_SETTING_CHECK(this->mp_app_stg->mv_tenant_regcoded.IsEmpty())
    DUREDEZO_SETTING_CHECK(this->mp_app_stg->mv_gwbox_name.IsEmpty())
    DUREDEZO_SETTING_CHECK(this->mp_app_stg->mv_gwbox_ipaddr.IsEmpty())
    DUREDEZO_SETTING_CHECK(this->mp_app_stg->mv_gwbox_event_port <= 0)
    // Without it a host that cannot restart could never say so, and a restart would be
    // stored as done.
    DUREDEZO_SETTING_CHECK(this->mp_app_stg->mv_gwbox_restart_path.IsEmpty())
    DUREDEZO_SETTING_CHECK(this->mp_app_stg->mv_storage_data_path.IsEmpty())
    DUREDEZO_SETTING_CHECK(this->mp_app_stg->mv_ram_data_path.IsEmpty())
    DUREDEZO_SETTING_CHECK(this->mp_app_stg->mv_gw_status_file_path.IsEmpty())
    DUREDEZO_SETTING_CHECK(this->mp_app_stg->mv_app_settings_dir.IsEmpty())
    // A malformed key would make both settings files look undecryptable at every start.
    DUREDEZO_SETTING_CHECK(!IsSettingsKeyValid())
    return true;
}

#undef DUREDEZO_SETTING_CHECK

// The flag starts as false and gets its meaning from CheckNeedRegCamera, so that call has to come
// first.
bool SettingMng::CheckNeedDeleteStorage() const
{
    const bool v_need = mv_need_delete_storage.load();
    DUREDEZO_LOG(LOG_LV_TRACE, "CheckNeedDeleteStorage()= %s", v_need ? "true" : "false");
    return v_need;
}

// Changes memory only and writes neither settings file. Afterwards ValidateSettings fails, because
// both tenant texts are empty.
void SettingMng::ClearRegInfo()
{
    mp_app_stg->mv_input_tenant_id = FixedString();
    mp_app_stg->mv_tenant_id = FixedString();
    // The camera ID goes through UpdateRegistration because the fields mutex guards it. The MAC
    // address, the keys and the other registration values are kept.
    UpdateRegistration([](RegistrationValues& r_values) { r_values.mv_camera_id = FixedString(); });
}

RegistrationValues SettingMng::GetRegistration() const
{
    MutexLocker v_lock(mv_fields_mutex);
    // The copy for the caller is made before the lock is released, so its values belong together
    // and can be used without the mutex.
    return mv_registration;
}

// Use this for a change that depends on current values: with GetRegistration and a separate write,
// another thread's update in between would be lost. There is no rollback, so what cr_change
// altered before throwing stays altered.
void SettingMng::UpdateRegistration(const std::function<void(RegistrationValues&)>& cr_change)
{
    MutexLocker v_lock(mv_fields_mutex);
    cr_change(mv_registration);
}

RestartResult SettingMng::GetRestartResult() const
{
    MutexLocker v_lock(mv_fields_mutex);
    return mv_restart;
}

// Replaces all fields, including those the caller left empty; to change only some of them, use
// UpdateRestartResult.
void SettingMng::SetRestartResult(const RestartResult& cr_result)
{
    MutexLocker v_lock(mv_fields_mutex);
    mv_restart = cr_result;
}

void SettingMng::UpdateRestartResult(const std::function<void(RestartResult&)>& cr_change)
{
    MutexLocker v_lock(mv_fields_mutex);
    cr_change(mv_restart);
}

} // namespace DURedEzo_RazirOvEVud
