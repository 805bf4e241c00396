// SettingSupport.h
// A fixture environment for the settings tests: clears every variable the settings read,
// sets a complete, valid configuration, and restores the process environment afterwards.
#pragma once

#include <cstdlib>
#include <map>
#include <string>
#include <vector>


namespace settingtest {

// Every variable the settings module reads (and the cipher's key).
inline const std::vector<std::string>& AllSettingVariables()
{
    // This list decides what is saved, cleared and restored. A variable set by the fixture but
    // absent here would keep its test value after the fixture ends, so a new setting has to be
    // added here as well.
    static const std::vector<std::string> sv_names = {
        "VANTREL_IOTHUB_SERVER", "VANTREL_IOTHUB_PORT", "VANTREL_TENANT_ID_DOMAIN", "VANTREL_TENANT_ID",
        "VANTREL_TENANT_USER_ID", "VANTREL_TENANT_PASSWORD", "VANTREL_TENANT_REGCODE", "LOG_LEVEL",
        "VANTREL_GWBOX_IPADDRESS", "VANTREL_IPRO_ALARM_PORT", "VANTREL_GWBOX_NAME", "VANTREL_GWBOX_MAC",
        "VANTREL_GWBOX_RESTART_PATH", "VANTREL_GWBOX_FIRMWARE_VERSION", "VANTREL_DATA_PATH", "VANTREL_DATA_RAM_PATH",
        "VANTREL_GWSTATUS", "VANTREL_OSSLICENSE", "VANTREL_EVENT_SCENARIO_FILE_PATH", "AXIS_CAM_APP_SETTINGS_DIR",
        "AXIS_CAM_SD_ROOT", "VAPIXUserName", "VANTREL_CAMERA_NAME", "VANTREL_CAMERA_USER_ID",
        "VANTREL_CAMERA_USER_PASSWORD", "VANTREL_CAMERA_PROTOCOL", "VANTREL_CAMERA_PORTNUM",
        "VANTREL_CAMERA_IPADDRESS", "VANTREL_USE_ONVIF", "VANTREL_SETTINGS_KEY"};
    return sv_names;
}

// Secret values of the valid configuration (none of them may reach a log line).
constexpr const char* TENANT_PASSWORD = "Tenant-Pa55word-Secret";
constexpr const char* REGCODE = "RegCode-0042-Secret";
constexpr const char* CAMERA_PASSWORD = "Camera-Pa55-Secret";

// The constructor saves and clears the listed variables, then sets the valid values; the
// destructor clears them again and puts the saved ones back. The environment belongs to the whole
// process, so nested instances must end in reverse order, and no other thread should use the
// environment while one is being made or destroyed.
class ScopedSettingsEnv
{
public:
    // Sets a complete configuration with the settings files in cr_settings_dir.
    explicit ScopedSettingsEnv(const std::string& cr_settings_dir)
    {
        for (const std::string& cr_name : AllSettingVariables()) {
            const char* cp_value = std::getenv(cr_name.c_str());
            // A variable that was unset gets no entry, so the destructor leaves it unset; one that
            // was empty is saved and comes back empty. The value is copied before unsetenv, after
            // which the pointer may no longer be valid.
            if (cp_value != nullptr) {
                mv_saved[cr_name] = cp_value;
            }
            ::unsetenv(cr_name.c_str());
        }
        // Listed variables without a value here, such as LOG_LEVEL and VANTREL_USE_ONVIF, stay
        // unset, so a test sees their absence whatever the calling shell had set.
        const std::map<std::string, std::string> v_valid = {
            {"VANTREL_IOTHUB_SERVER", "service.example.net"},
            {"VANTREL_IOTHUB_PORT", "443"},
            {"VANTREL_TENANT_ID_DOMAIN", "tenant1"},
            {"VANTREL_TENANT_ID", "tenant1"},
            {"VANTREL_TENANT_USER_ID", "user1"},
            {"VANTREL_TENANT_PASSWORD", TENANT_PASSWORD},
            {"VANTREL_TENANT_REGCODE", REGCODE},
            {"VANTREL_GWBOX_IPADDRESS", "192.168.10.2"},
            {"VANTREL_IPRO_ALARM_PORT", "8090"},
            {"VANTREL_GWBOX_NAME", "gwbox-1"},
            {"VANTREL_GWBOX_RESTART_PATH", "/tmp/vantrel-restart"},
            {"VANTREL_DATA_PATH", "/tmp/vantrel-data"},
            {"VANTREL_DATA_RAM_PATH", "/tmp/vantrel-ram"},
            {"VANTREL_GWSTATUS", "/tmp/vantrel-gwstatus"},
            {"AXIS_CAM_APP_SETTINGS_DIR", cr_settings_dir},
            {"VANTREL_CAMERA_NAME", "camera-1"},
            {"VANTREL_CAMERA_USER_ID", "admin"},
            {"VANTREL_CAMERA_USER_PASSWORD", CAMERA_PASSWORD},
            {"VANTREL_CAMERA_PROTOCOL", "http"},
            {"VANTREL_CAMERA_PORTNUM", "80"},
            {"VANTREL_CAMERA_IPADDRESS", "192.168.10.3"},
        };
        for (const auto& cr_pair : v_valid) {
            ::setenv(cr_pair.first.c_str(), cr_pair.second.c_str(), 1);
        }
    }
    ~ScopedSettingsEnv()
    {
        // Clearing comes first because mv_saved holds only variables that existed before;
        // restoring alone would leave behind those that the constructor or Set added.
        for (const std::string& cr_name : AllSettingVariables()) {
            ::unsetenv(cr_name.c_str());
        }
        for (const auto& cr_pair : mv_saved) {
            ::setenv(cr_pair.first.c_str(), cr_pair.second.c_str(), 1);
        }
    }
    // A copy would restore the environment a second time, at the end of its own lifetime.
    ScopedSettingsEnv(const ScopedSettingsEnv&) = delete;
    ScopedSettingsEnv& operator=(const ScopedSettingsEnv&) = delete;

    // A null value unsets the variable.
    static void Set(const char* cp_name, const char* cp_value)
    {
        // The destructor undoes this change only for names in AllSettingVariables; another name
        // keeps its value after the test.
        if (cp_value == nullptr) {
            ::unsetenv(cp_name);
        } else {
            ::setenv(cp_name, cp_value, 1);
        }
    }

private:
    std::map<std::string, std::string> mv_saved;
};

} // namespace settingtest
