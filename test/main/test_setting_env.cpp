// test_setting_env.cpp
// The environment as the settings read it: one row per configuration.
#include "DURedEzo_SettingMng.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "DURedEzo_Log.h"
#include "DURedEzo_SettingMngEnv.h"
#include "DURedEzo_cURLEndPoint.h"
#include "support/SettingSupport.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace DURedEzo_RazirOvEVud;
using settingtest::ScopedSettingsEnv;

namespace {

// Each failed check logs a line with this prefix, whatever its expression. Counting the prefix
// alone therefore gives the number of failed checks, and valid rows expect 0.
constexpr const char* CHECK_PREFIX = "[SettingMng::ValidateSettings()] Check Error: '";

// A row lists the expected value of every setting below, not just the one its change aims at, so a
// change that spills over into another setting fails too. The rows are filled by position, so a
// new field has to be added to each row at the same place.
struct EnvCase {
    const char* why;
    // The changes are applied in order on top of the baseline environment, and an empty list tests
    // that baseline. An empty string is not the same as null: it sets the variable to an empty
    // value, as the restart path row does.
    std::vector<std::pair<const char*, const char*>> changes; // null value: unset
    const char* tenant_id;
    const char* server;
    uint16_t log_level;
    bool use_onvif;
    uint16_t camera_port;
    const char* gwbox_ipaddr;
    bool valid;
    // The text must match the condition in ValidateSettings() character for character, including
    // "this->", so renaming a field there means editing the rows here.
    const char* failed_check; // expression text of the one check logged, or null
    const char* extra_line;   // a further line that must be logged, or null
};

std::string CheckLine(const char* cp_expression)
{
    // The closing quote and "== true" tie the match to the end of the expression, so a longer
    // condition that merely starts with the same text is not counted.
    return std::string(CHECK_PREFIX) + cp_expression + "' == true";
}

} // namespace

TEST(SettingEnvTest, EnvironmentTable)
{
    const EnvCase v_cases[] = {
        {"valid configuration", {}, "tenant1", "service.example.net", 0, false, 80, "192.168.10.2", true, nullptr,
         nullptr},
        {"tenant ID with a domain names tenant and server",
         {{"VANTREL_TENANT_ID_DOMAIN", "abc@example.com"}, {"VANTREL_TENANT_ID", "other"}},
         "abc", "device.example.com", 0, false, 80, "192.168.10.2", true, nullptr, nullptr},
        {"a domain under 4 characters keeps the server",
         {{"VANTREL_TENANT_ID_DOMAIN", "abc@a.b"}},
         "abc", "service.example.net", 0, false, 80, "192.168.10.2", true, nullptr,
         "The domain part of the tenant ID is too short: abc@a.b"},
        {"a leading at sign empties the tenant ID",
         {{"VANTREL_TENANT_ID_DOMAIN", "@example.com"}},
         "", "device.example.com", 0, false, 80, "192.168.10.2", false, "this->mp_app_stg->mv_tenant_id.IsEmpty()",
         nullptr},
        {"no at sign keeps both environment values",
         {{"VANTREL_TENANT_ID_DOMAIN", "plain"}, {"VANTREL_TENANT_ID", "t-env"}},
         "t-env", "service.example.net", 0, false, 80, "192.168.10.2", true, nullptr, nullptr},
        {"LOG_LEVEL 5", {{"LOG_LEVEL", "5"}}, "tenant1", "service.example.net", 5, false, 80, "192.168.10.2", true,
         nullptr, nullptr},
        {"LOG_LEVEL DEBUG is no number", {{"LOG_LEVEL", "DEBUG"}}, "tenant1", "service.example.net", 0, false, 80,
         "192.168.10.2", true, nullptr, nullptr},
        {"USE_ONVIF TRUE", {{"VANTREL_USE_ONVIF", "TRUE"}}, "tenant1", "service.example.net", 0, true, 80,
         "192.168.10.2", true, nullptr, nullptr},
        {"USE_ONVIF 1 is false", {{"VANTREL_USE_ONVIF", "1"}}, "tenant1", "service.example.net", 0, false, 80,
         "192.168.10.2", true, nullptr, nullptr},
        {"camera port 65536 does not fit: check 5",
         {{"VANTREL_CAMERA_PORTNUM", "65536"}},
         "tenant1", "service.example.net", 0, false, 0, "192.168.10.2", false,
         "this->mp_camera_stg->mv_camera_port <= 0", nullptr},
        {"negative server port does not fit: check 8",
         {{"VANTREL_IOTHUB_PORT", "-1"}},
         "tenant1", "service.example.net", 0, false, 80, "192.168.10.2", false,
         "this->mp_app_stg->mv_iot_hub_port <= 0", nullptr},
        {"gateway address with a part above 255: check 15",
         {{"VANTREL_GWBOX_IPADDRESS", "192.168.10.256"}},
         "tenant1", "service.example.net", 0, false, 80, "", false, "this->mp_app_stg->mv_gwbox_ipaddr.IsEmpty()",
         nullptr},
        {"an empty restart path: check 17 (a host's failed restart could not be told)",
         {{"VANTREL_GWBOX_RESTART_PATH", ""}},
         "tenant1", "service.example.net", 0, false, 80, "192.168.10.2", false,
         "this->mp_app_stg->mv_gwbox_restart_path.IsEmpty()", nullptr},
        {"a settings key of another installation is valid",
         {{"VANTREL_SETTINGS_KEY", "00112233445566778899AABBCCDDEEFF"}},
         "tenant1", "service.example.net", 0, false, 80, "192.168.10.2", true, nullptr, nullptr},
        {"a settings key that is not 32 digits: the key check",
         {{"VANTREL_SETTINGS_KEY", "0011223344"}},
         "tenant1", "service.example.net", 0, false, 80, "192.168.10.2", false, "!IsSettingsKeyValid()", nullptr},
        {"a settings key with a digit that is not hexadecimal: the key check",
         {{"VANTREL_SETTINGS_KEY", "00112233445566778899aabbccddeefg"}},
         "tenant1", "service.example.net", 0, false, 80, "192.168.10.2", false, "!IsSettingsKeyValid()", nullptr},
        {"two missing variables: only the first check is logged",
         {{"VANTREL_CAMERA_NAME", nullptr}, {"VANTREL_TENANT_PASSWORD", nullptr}},
         "tenant1", "service.example.net", 0, false, 80, "192.168.10.2", false,
         "this->mp_camera_stg->mv_camera_name.IsEmpty()", nullptr},
    };
    for (const EnvCase& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        // A fresh directory for each row keeps settings files of one row from being loaded in the
        // next.
        testsupport::TempDir v_dir;
        // This sets up the complete valid configuration, so it has to come before the row's own
        // changes, which override single variables of it.
        ScopedSettingsEnv v_env(v_dir.Path());
        for (const auto& cr_change : cr_case.changes) {
            ScopedSettingsEnv::Set(cr_change.first, cr_change.second);
        }
        // The capture starts before the manager exists, so that lines logged during construction
        // are caught as well.
        testsupport::LogCapture v_log(6);
        SettingMng v_settings;
        // This has to stand between the constructor and ValidateSettings(). Most rows leave
        // LOG_LEVEL unset, which makes the threshold 0, and then the check lines counted below
        // would never be logged.
        LogThreshold.store(6); // the manager set it from the log level; keep capturing
        const AppSetting& cr_app = *v_settings.GetAppSetting();
        const CameraSetting& cr_cam = *v_settings.GetCameraSetting();
        EXPECT_STREQ(cr_case.tenant_id, cr_app.mv_tenant_id.GetString());
        EXPECT_STREQ(cr_case.server, cr_app.mv_iot_hub_server.GetString());
        // The next line dereferences the endpoint, so a null pointer has to end the test here. The
        // remaining rows are then not run.
        ASSERT_TRUE(cr_app.mp_iot_hub_endpoint != nullptr);
        EXPECT_STREQ(cr_case.server, cr_app.mp_iot_hub_endpoint->GetHost().GetString());
        EXPECT_EQ(cr_case.log_level, cr_app.mv_log_level);
        EXPECT_EQ(cr_case.use_onvif, cr_cam.mv_use_onvif);
        // 65536 is one more than uint16_t can hold. The port becomes 0 instead of a cut-off value,
        // and the "<= 0" check then reports it.
        EXPECT_EQ(cr_case.camera_port, cr_cam.mv_camera_port);
        EXPECT_STREQ(cr_case.gwbox_ipaddr, cr_app.mv_gwbox_ipaddr.GetString());
        EXPECT_STREQ("127.0.0.1", cr_cam.mv_onvif_host.GetString());
        EXPECT_EQ(cr_case.valid, v_settings.ValidateSettings());
        if (cr_case.failed_check == nullptr) {
            EXPECT_EQ(0U, v_log.Count(CHECK_PREFIX));
        } else {
            // The first count proves that validation logged a single failed check, the second that
            // it was the expected one. In the last row both the camera name and the password are
            // missing, yet the count is 1 because only the first failure is logged.
            EXPECT_EQ(1U, v_log.Count(CHECK_PREFIX)) << v_log.All();
            EXPECT_EQ(1U, v_log.Count(CheckLine(cr_case.failed_check))) << v_log.All();
            EXPECT_EQ(1U, v_log.Count("debugCheck")) << v_log.All();
        }
        if (cr_case.extra_line != nullptr) {
            EXPECT_EQ(1U, v_log.Count(cr_case.extra_line)) << v_log.All();
        }
    }
}

TEST(SettingEnvTest, ThresholdFollowsTheLogLevel)
{
    testsupport::TempDir v_dir;
    ScopedSettingsEnv v_env(v_dir.Path());
    // Building a manager overwrites the process-wide threshold, so the old value is taken first
    // and put back at the end for the tests that follow.
    const int32_t v_saved = LogThreshold.load();
    ScopedSettingsEnv::Set("LOG_LEVEL", "5");
    { SettingMng v_settings; EXPECT_EQ(5, LogThreshold.load()); }
    // The level is read when a manager is built, so the changed variable needs a second manager to
    // show its effect.
    ScopedSettingsEnv::Set("LOG_LEVEL", nullptr);
    { SettingMng v_settings; EXPECT_EQ(0, LogThreshold.load()) << "unset LOG_LEVEL: no line at all"; }
    LogThreshold.store(v_saved);
}

TEST(SettingEnvTest, ReadersAndTheirLogLines)
{
    testsupport::LogCapture v_log(6);
    ::setenv("VANTREL_TEST_NUMBER", "42abc", 1);
    ::setenv("VANTREL_TEST_PASSWORD", "hidden-value", 1);
    ::setenv("VANTREL_TEST_HEX", "0aFfz1", 1);
    ::unsetenv("VANTREL_TEST_UNSET");

    int64_t v_number = -1;
    EXPECT_TRUE(GetEnvInteger("VANTREL_TEST_NUMBER", v_number));
    EXPECT_EQ(42, v_number) << "leading digits, no end check";
    // v_number still holds 42 from the read above, so the 0 below proves that a failed read resets
    // the output.
    EXPECT_FALSE(GetEnvInteger("VANTREL_TEST_UNSET", v_number));
    EXPECT_EQ(0, v_number);
    EXPECT_TRUE(v_log.Contains("VANTREL_TEST_NUMBER=42abc"));
    EXPECT_TRUE(v_log.Contains("VANTREL_TEST_UNSET=NULL"));

    FixedString v_text("x");
    EXPECT_TRUE(GetEnvString("VANTREL_TEST_PASSWORD", v_text));
    EXPECT_STREQ("hidden-value", v_text.GetString());
    // The number above was logged in clear, but this value is replaced by asterisks in the log
    // while the caller still gets the real text.
    EXPECT_TRUE(v_log.Contains("VANTREL_TEST_PASSWORD=***"));
    EXPECT_FALSE(v_log.Contains("hidden-value"));

    // The pointer overload hands back a heap copy that the caller owns and releases with
    // std::free().
    char* p_copy = nullptr;
    EXPECT_TRUE(GetEnvString("VANTREL_TEST_NUMBER", p_copy));
    ASSERT_NE(nullptr, p_copy);
    EXPECT_STREQ("42abc", p_copy);
    std::free(p_copy);
    // p_copy still holds the freed address here, so the null check below shows that a failed read
    // overwrites the pointer.
    EXPECT_FALSE(GetEnvString("VANTREL_TEST_UNSET", p_copy));
    EXPECT_EQ(nullptr, p_copy);

    // The nines mark bytes that were not written. "0aFfz1" splits into 0a, Ff and z1: the first
    // two are stored in either letter case, z1 is skipped, and the call still returns true.
    uint8_t v_bytes[4] = {9, 9, 9, 9};
    EXPECT_TRUE(GetEnvBinary("VANTREL_TEST_HEX", v_bytes, 4));
    EXPECT_EQ(0x0a, v_bytes[0]);
    EXPECT_EQ(0xff, v_bytes[1]);
    EXPECT_EQ(9, v_bytes[2]) << "a pair that is not hexadecimal leaves its byte";
    int32_t v_size = 0;
    EXPECT_TRUE(GetEnvBinarySize("VANTREL_TEST_HEX", v_size));
    // The size is the number of digit pairs, 6 / 2 = 3, and the pair z1 counts although it cannot
    // be converted.
    EXPECT_EQ(3, v_size);

    const uint8_t v_data[] = {0x01, 0xab};
    EXPECT_TRUE(SetEnvBinary("VANTREL_TEST_HEX", v_data, 2));
    EXPECT_STREQ("01ab", std::getenv("VANTREL_TEST_HEX"));
    EXPECT_TRUE(SetEnvBoolean("VANTREL_TEST_HEX", true));
    EXPECT_STREQ("True", std::getenv("VANTREL_TEST_HEX"));
    EXPECT_TRUE(SetEnvInteger("VANTREL_TEST_HEX", -7));
    EXPECT_STREQ("-7", std::getenv("VANTREL_TEST_HEX"));
    // The variable now holds "-7". The return value only tells that the variable is set. The flag
    // starts as true, so false proves it was written.
    bool v_flag = true;
    EXPECT_TRUE(GetEnvBoolean("VANTREL_TEST_HEX", v_flag));
    EXPECT_FALSE(v_flag);
    ::unsetenv("VANTREL_TEST_NUMBER");
    ::unsetenv("VANTREL_TEST_PASSWORD");
    ::unsetenv("VANTREL_TEST_HEX");
}
