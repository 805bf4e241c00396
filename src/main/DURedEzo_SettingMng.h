// DURedEzo_SettingMng.h
// The client's configuration: the environment read once at start into AppSetting and
// CameraSetting, completed by the two encrypted settings files ("reginfo.dat",
// "appsettings.dat"), and the values learnt later (registration results, device setting,
// the pending result of a restart-causing job). SettingMng owns both objects.
//
// Concurrency: the environment values are written once, on the constructing thread,
// before any other thread reads them. The values learnt later that other threads read are
// reached only through SettingMng, under its fields mutex: the registration values
// (RegistrationValues) and the restart result, each read and written as a whole record.
// The log level and the event-sensor switch are atomic; the capture schedule is swapped
// atomically through Get/SetCaptureSchedule. The file saves are serialised by SettingMng's save mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "DURedEzo_Customize.h"
#include "DURedEzo_Mutex.h"
#include "DURedEzo_String.h"

namespace DURedEzo_RazirOvEVud {

class IPEndPoint;

// The result of a job that can only be reported after the client has restarted.
struct RestartResult {
    FixedString mv_method; // direct method that caused the restart
    FixedString mv_jobid;
    FixedString mv_result; // "OK" or "NG"
    FixedString mv_code;
    FixedString mv_msg;
    FixedString mv_appver; // application version expected after the restart
};

class AppSetting
{
public:
    AppSetting(); // reads the environment
    AppSetting(const AppSetting&) = delete;
    AppSetting& operator=(const AppSetting&) = delete;

    // "tenant@domain" in mv_input_tenant_id: mv_tenant_id = tenant and
    // mv_iot_hub_server = "device." + domain (a domain under 4 characters is logged and
    // ignored). Without an at sign both keep their environment values.
    void ParseTenantDomain();
    // Stores a copy of the endpoint (shared: readers may keep it).
    void SetIotHubEndPoint(const IPEndPoint& cr_endpoint);

    FixedString mv_iot_hub_server;
    uint16_t mv_iot_hub_port = 0;
    std::shared_ptr<const IPEndPoint> mp_iot_hub_endpoint;
    FixedString mv_input_tenant_id;
    FixedString mv_tenant_id;
    FixedString mv_tenant_user_id;
    FixedString mv_tenant_password;  // secret: never logged
    FixedString mv_tenant_regcoded;  // secret: never logged
    std::atomic<uint16_t> mv_log_level{0}; // written by the device setting, read by any save
    FixedString mv_gwbox_name;
    FixedString mv_gwbox_mac;
    FixedString mv_gwbox_ipaddr;
    uint16_t mv_gwbox_event_port = 0;
    FixedString mv_gwbox_restart_path;
    FixedString mv_gwbox_firmware_version;
    FixedString mv_storage_data_path;
    FixedString mv_ram_data_path;
    FixedString mv_gw_status_file_path;
    FixedString mv_oss_license;
    FixedString mv_event_scenario_file_path;
    FixedString mv_app_settings_dir;
    FixedString mv_sd_root;
    FixedString mv_vapix_user_name;
};

// Record format codes of the device setting.
enum ERecordFormat : int32_t {
    ERecordFormat_None = 0,       // no device setting yet
    ERecordFormat_SnapJPEG = 1,   // "snapJPEG"
    ERecordFormat_Stop = 2,       // "stop"
    ERecordFormat_OnlySensor = 3, // "onlySensor"
    ERecordFormat_H264 = 4,       // "h264"
};

class CameraSetting
{
public:
    CameraSetting(); // reads the environment
    CameraSetting(const CameraSetting&) = delete;
    CameraSetting& operator=(const CameraSetting&) = delete;

    // The installed schedule (null before the first device setting). A reader keeps the
    // object alive as long as it holds the pointer. Thread: any.
    std::shared_ptr<const CaptureSchedule> GetCaptureSchedule() const;
    // Installs a new schedule; the old one lives on while readers hold it. Thread: any.
    void SetCaptureSchedule(std::shared_ptr<const CaptureSchedule> p_schedule);

    // The recording values of the device setting: written on the event thread while the
    // recording manager is stopped, but a cycle that a stop left to end by itself may still
    // read them, so each is read and written whole.
    std::atomic<uint16_t> mv_snapshot_interval{0}; // seconds
    std::shared_ptr<const CaptureSchedule> mp_capture_schedule; // use the accessors across threads
    std::atomic<ERecordFormat> mv_record_format{ERecordFormat_None};
    std::atomic<bool> mv_switch_event_sensor{false}; // written by the device setting, read by the event intake
    FixedString mv_camera_name;
    FixedString mv_camera_user;
    FixedString mv_camera_pass; // secret: never logged
    FixedString mv_camera_protocol;
    uint16_t mv_camera_port = 0;
    FixedString mv_camera_ipaddr;
    FixedString mv_onvif_host;  // always "127.0.0.1"
    std::atomic<bool> mv_audio{false};
    bool mv_use_onvif = false;
};

// The camera's registration with the service: written by the registration check (from
// "reginfo.dat"), the registration and refresh replies and the camera start (MAC
// address); read by the reconnection, the registration events, the status notices and the
// file threads. Empty before they are known.
struct RegistrationValues {
    FixedString mv_camera_id;
    FixedString mv_camera_mac;
    FixedString mv_ws_endpoint;
    FixedString mv_ws_api_key;  // secret: never logged
    FixedString mv_refresh_key; // secret: logged as its first 4 characters and "***"
    FixedString mv_server_id;
};

// A key as the log shows it: its first 4 characters and "***"; only "***" for a key of 4
// characters or fewer, which would otherwise be shown whole.
FixedString MaskKeyForLog(const FixedString& cr_key);

// Key/value pairs of a decrypted settings file.
using SettingsTextMap = std::map<FixedString, FixedString>;

// Splits a settings text into pairs: lines ended by a line feed (a last line without one
// is ignored), each cut at its first colon; lines without a colon are skipped; a key seen
// again replaces the earlier value. Thread: any. Parses outside input (a file).
void ParseSettingsText(const FixedString& cr_text, SettingsTextMap& r_map);

class SettingMng
{
public:
    static constexpr const char* REG_INFO_FILE_NAME = "reginfo.dat";
    static constexpr const char* APP_SETTINGS_FILE_NAME = "appsettings.dat";

    // Reads the environment, loads "appsettings.dat" and sets the log threshold.
    // Thread: the constructing (main) thread, before other threads read the settings.
    SettingMng();
    SettingMng(const SettingMng&) = delete;
    SettingMng& operator=(const SettingMng&) = delete;

    // Owned by the manager, never null, valid as long as the manager lives.
    AppSetting* GetAppSetting() const { return mp_app_stg.get(); }
    CameraSetting* GetCameraSetting() const { return mp_camera_stg.get(); }

    // True when every mandatory setting is present; logs the first failed check.
    bool ValidateSettings() const;

    // The registration values as one record. Thread: any.
    RegistrationValues GetRegistration() const;
    // Changes the registration values as one step: cr_change gets the current record and
    // must not call back into the manager (it runs under the fields mutex). Thread: any.
    void UpdateRegistration(const std::function<void(RegistrationValues&)>& cr_change);
    // The pending result of a restart-causing job, as one record. Thread: any.
    RestartResult GetRestartResult() const;
    // Replaces it in memory; SaveAppSettings writes it to the file. Thread: any.
    void SetRestartResult(const RestartResult& cr_result);
    // Changes it as one step: cr_change gets the current record and must not call back
    // into the manager (it runs under the fields mutex). Thread: any.
    void UpdateRestartResult(const std::function<void(RestartResult&)>& cr_change);

    // Write the file from the current fields (temporary file, fsync, rename; mode 0600).
    // Thread: any; saves are serialised. True when the file was written.
    bool SaveRegInfo();
    bool SaveAppSettings();
    // Reads "appsettings.dat" into the log level and the restart result.
    bool LoadAppSettings();
    // Reads "reginfo.dat": true when the camera must be registered (sets or clears the
    // delete-storage flag; see CheckNeedDeleteStorage). Adopts the stored MAC address, and
    // when registered the camera ID, refresh key and server ID. The flag is set for an
    // absent or unreadable file and a changed tenant or registration code, never for a
    // file that is there but cannot be decrypted: a key or cipher error costs no data.
    bool CheckNeedRegCamera();
    bool CheckNeedDeleteStorage() const;
    // Empties the entered tenant ID, the tenant ID and the camera ID. Thread: the
    // constructing thread, before other threads read the settings (the tenant texts are
    // read without a lock); nothing in the client calls it.
    void ClearRegInfo();

private:
    FixedString formatRegInfo(const RegistrationValues& cr_reg, bool v_masked) const;
    FixedString formatAppSettings() const;
    bool saveFile(const char* cp_func, const char* cp_file_name, const FixedString& cr_text,
                  const FixedString& cr_log_text, const char* cp_log_key);
    enum class ReadResult {
        Read,          // read and decrypted
        Unreadable,    // absent, or the file could not be read
        Undecryptable, // damaged, another key, or a malformed key
        NoOutput,      // the cipher gave no output (memory exhausted)
    };
    ReadResult readFile(const char* cp_file_name, FixedString& r_text) const;

    std::shared_ptr<AppSetting> mp_app_stg;
    std::shared_ptr<CameraSetting> mp_camera_stg;
    std::atomic<bool> mv_need_delete_storage{false};
    // Lock order (DURedEzo_Mutex.h): the save mutex before the fields mutex (a save formats its text from a
    // copy taken under the fields mutex); nothing takes another lock under the fields mutex.
    Mutex mv_save_mutex{LockRank::SettingsSave, "the settings' save mutex"}; // serialises the saves of both settings files
    mutable Mutex mv_fields_mutex{LockRank::SettingsFields, "the settings' fields mutex"}; // guards mv_registration and mv_restart
    RegistrationValues mv_registration;
    RestartResult mv_restart;
};

} // namespace DURedEzo_RazirOvEVud
