// test_setting_files.cpp
// The encrypted settings files against the openssl command, and the registration check.
#include "DURedEzo_SettingMng.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_SettingMngCipher.h"
#include "support/SettingSupport.h"
#include "support/FileText.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace DURedEzo_RazirOvEVud;
using settingtest::ScopedSettingsEnv;

using testsupport::ReadWholeFile;
using testsupport::WriteWholeFile;

namespace {

// This must equal the key the manager uses when a test does not change VANTREL_SETTINGS_KEY,
// otherwise the openssl comparisons below fail. 32 hexadecimal digits make the 16 bytes that
// AES-128 needs.
constexpr const char* BUILTIN_KEY = "5b3e7a41c69d02f4e8b17c53a90d6f21";
constexpr const char* OTHER_KEY = "00112233445566778899aabbccddeeff";

// Runs `openssl enc` (decrypt or encrypt) on files; true when it succeeded.
bool OpensslEnc(bool v_decrypt, const char* cp_key, const std::string& cr_in, const std::string& cr_out)
{
    // With -K the key is used as given, so openssl adds no salt header and derives nothing from a
    // password, and ECB needs no IV. The file is then just the padded blocks, comparable with what
    // the manager writes. Error output is dropped because some tests expect the command to fail.
    const std::string v_command = std::string("openssl enc ") + (v_decrypt ? "-d " : "") + "-aes-128-ecb -K " + cp_key +
                                  " -in '" + cr_in + "' -out '" + cr_out + "' 2>/dev/null";
    return std::system(v_command.c_str()) == 0;
}

// A manager over a fresh settings directory, with the registration results filled in.
struct SettingsFixture {
    // The directory must be declared before mv_env, because members are initialized in this order
    // and mv_env takes its path. Destruction runs the other way round, so the environment scope
    // ends while the directory still exists.
    testsupport::TempDir mv_dir;
    ScopedSettingsEnv mv_env{mv_dir.Path()};

    std::string File(const char* cp_name) const { return mv_dir.File(cp_name); }

    // This only changes the values in memory. A test that needs them in the file has to call
    // SaveRegInfo() afterwards.
    static void FillRegistration(SettingMng& r_settings)
    {
        r_settings.UpdateRegistration([](RegistrationValues& r_values) {
            r_values.mv_camera_mac = "00:40:8c:12:34:56";
            r_values.mv_camera_id = "cam-0001";
            r_values.mv_refresh_key = "RefreshKey-Secret-9876";
            r_values.mv_server_id = "srv-7";
        });
    }
};

} // namespace

// PKCS#7 always adds 1 to 16 bytes of padding: 15 bytes grow by 1 to 16, 16 bytes grow by 16 to
// 32, and empty text becomes one block of 16.
TEST(SettingFileTest, CipherLengthsFollowPkcs7)
{
    struct Case { const char* text; size_t bytes; const char* why; };
    const Case v_cases[] = {
        {"123456789012345", 16, "15 bytes: one block"},
        {"1234567890123456", 32, "16 bytes: a whole block of padding"},
        {"", 16, "empty text: one block of padding"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        std::vector<uint8_t> v_data;
        ASSERT_TRUE(Encrypt(v_data, FixedString(cr_case.text)));
        EXPECT_EQ(cr_case.bytes, v_data.size());
        // The initial "x" makes the empty text case meaningful, since Decrypt() has to replace it
        // with an empty string.
        FixedString v_back("x");
        ASSERT_TRUE(Decrypt(v_back, v_data));
        EXPECT_STREQ(cr_case.text, v_back.GetString());
    }
}

TEST(SettingFileTest, OurFileDecryptsWithOpenssl)
{
    SettingsFixture v_fix;
    SettingMng v_settings;
    SettingsFixture::FillRegistration(v_settings);
    ASSERT_TRUE(v_settings.SaveRegInfo());
    ASSERT_TRUE(OpensslEnc(true, BUILTIN_KEY, v_fix.File("reginfo.dat"), v_fix.File("plain.txt")));
    // The whole text is compared, so the order of the keys, their names and the final line feed
    // are all part of the file format. The MAC address keeps its colons unescaped.
    EXPECT_EQ(std::string("tid:tenant1\nuid:user1\npwd:") + settingtest::TENANT_PASSWORD + "\nrcd:" + settingtest::REGCODE +
                  "\ncmc:00:40:8c:12:34:56\ncid:cam-0001\nrfk:RefreshKey-Secret-9876\nsid:srv-7\n",
              ReadWholeFile(v_fix.File("plain.txt")));

    v_settings.GetAppSetting()->mv_log_level = 5;
    RestartResult v_restart;
    v_restart.mv_method = "desiredRestart";
    v_restart.mv_msg = "done: ok";
    v_settings.SetRestartResult(v_restart);
    ASSERT_TRUE(v_settings.SaveAppSettings());
    ASSERT_TRUE(OpensslEnc(true, BUILTIN_KEY, v_fix.File("appsettings.dat"), v_fix.File("plain2.txt")));
    // Fields without a value are still written, with their key and nothing after the colon.
    EXPECT_EQ("logl:5\nrestart_method:desiredRestart\nrestart_jobid:\nrestart_result:\nrestart_code:\n"
              "restart_msg:done: ok\nrestart_appver:\n",
              ReadWholeFile(v_fix.File("plain2.txt")));

    struct stat v_stat {};
    ASSERT_EQ(0, ::stat(v_fix.File("reginfo.dat").c_str(), &v_stat));
    // The mask 0777 removes the file type bits from st_mode, leaving only the permissions.
    EXPECT_EQ(0600U, v_stat.st_mode & 0777U) << "settings files are readable by their owner only";
    ASSERT_EQ(0, ::stat(v_fix.File("appsettings.dat").c_str(), &v_stat));
    EXPECT_EQ(0600U, v_stat.st_mode & 0777U);
}

TEST(SettingFileTest, OpensslFileLoads)
{
    SettingsFixture v_fix;
    // The text leaves some keys out, has them in another order than the manager writes them, and
    // contains a line without a colon. None of this may stop the remaining lines from loading.
    WriteWholeFile(v_fix.File("plain.txt"), "logl:6\nrestart_method:desiredUpgradeVersion\nrestart_msg:a:b:c\nignored line\n"
                                       "restart_jobid:job-1\nrestart_code:trailing-without-line-feed");
    // The file has to be in place before the manager is built, because the constructor loads it.
    ASSERT_TRUE(OpensslEnc(false, BUILTIN_KEY, v_fix.File("plain.txt"), v_fix.File("appsettings.dat")));
    const int32_t v_saved = LogThreshold.load();
    SettingMng v_settings;
    EXPECT_EQ(6, LogThreshold.load()) << "the file's level becomes the threshold";
    LogThreshold.store(v_saved);
    EXPECT_EQ(6, v_settings.GetAppSetting()->mv_log_level);
    const RestartResult v_restart = v_settings.GetRestartResult();
    EXPECT_STREQ("desiredUpgradeVersion", v_restart.mv_method.GetString());
    EXPECT_STREQ("a:b:c", v_restart.mv_msg.GetString()) << "colons after the first belong to the value";
    EXPECT_STREQ("job-1", v_restart.mv_jobid.GetString());
    EXPECT_STREQ("", v_restart.mv_code.GetString()) << "a last line without a line feed is ignored";
}

TEST(SettingFileTest, CustomKeyFromTheEnvironment)
{
    SettingsFixture v_fix;
    ScopedSettingsEnv::Set("VANTREL_SETTINGS_KEY", OTHER_KEY);
    SettingMng v_settings;
    ASSERT_TRUE(v_settings.SaveAppSettings());
    EXPECT_TRUE(OpensslEnc(true, OTHER_KEY, v_fix.File("appsettings.dat"), v_fix.File("plain.txt")));
    // The wrong key garbles the last block, so openssl finds invalid padding and returns an error.
    // The same text and key always give the same blocks in ECB mode, so the result does not vary
    // between runs.
    EXPECT_FALSE(OpensslEnc(true, BUILTIN_KEY, v_fix.File("appsettings.dat"), v_fix.File("plain.txt")));

    testsupport::LogCapture v_log(6);
    // The same manager is used on purpose: its save now fails, which shows that the key is taken
    // from the environment at each save and not kept from construction.
    ScopedSettingsEnv::Set("VANTREL_SETTINGS_KEY", "not-a-key");
    EXPECT_FALSE(v_settings.SaveAppSettings());
    EXPECT_TRUE(v_log.Contains("VANTREL_SETTINGS_KEY must be 32 hexadecimal digits.")) << v_log.All();
    EXPECT_TRUE(OpensslEnc(true, OTHER_KEY, v_fix.File("appsettings.dat"), v_fix.File("plain.txt")))
        << "a failed save leaves the previous file";
}

TEST(SettingFileTest, RegistrationCheck)
{
    struct Case {
        const char* why;
        const char* env_name;   // changed after the save, or null
        const char* env_value;
        bool need_reg;
        bool delete_storage;
        const char* line;       // expected log line, or null
    };
    // A changed tenant or registration code asks for both a new registration and cleared storage.
    // A changed password asks only for the registration, so the recorded data stays.
    const Case v_cases[] = {
        {"unchanged settings: registered", nullptr, nullptr, false, false, nullptr},
        {"changed tenant", "VANTREL_TENANT_ID_DOMAIN", "tenant2", true, true, "Tenant ID was changed."},
        {"changed registration code", "VANTREL_TENANT_REGCODE", "other-code", true, true, "Tenant ID was changed."},
        {"changed password", "VANTREL_TENANT_PASSWORD", "new-password", true, false,
         "Reg Camera Info is changed or this camera was not registerd yet."},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        SettingsFixture v_fix;
        {
            // The first manager lives only in this block, so the saved file is all that carries
            // over to the second one.
            SettingMng v_first;
            SettingsFixture::FillRegistration(v_first);
            ASSERT_TRUE(v_first.SaveRegInfo());
        }
        // The change comes after the save and before the second manager, so the file holds the old
        // value and the environment the new one.
        if (cr_case.env_name != nullptr) {
            ScopedSettingsEnv::Set(cr_case.env_name, cr_case.env_value);
        }
        testsupport::LogCapture v_log(6);
        SettingMng v_second;
        LogThreshold.store(6);
        EXPECT_EQ(cr_case.need_reg, v_second.CheckNeedRegCamera());
        EXPECT_EQ(cr_case.delete_storage, v_second.CheckNeedDeleteStorage());
        const RegistrationValues v_reg = v_second.GetRegistration();
        EXPECT_STREQ("00:40:8c:12:34:56", v_reg.mv_camera_mac.GetString())
            << "the stored MAC address is adopted in every case";
        // The other registration values are compared only when the registration still holds. For
        // the changed rows this test makes no statement about them.
        if (!cr_case.need_reg) {
            EXPECT_STREQ("cam-0001", v_reg.mv_camera_id.GetString());
            EXPECT_STREQ("RefreshKey-Secret-9876", v_reg.mv_refresh_key.GetString());
            EXPECT_STREQ("srv-7", v_reg.mv_server_id.GetString());
        }
        if (cr_case.line != nullptr) {
            EXPECT_TRUE(v_log.Contains(cr_case.line)) << v_log.All();
        }
    }
}

// An absent file means a first registration with fresh storage; a file that is there but
// cannot be decrypted (damaged, another key, a malformed key) means a new registration
// that keeps the recorded data.
TEST(SettingFileTest, UnreadableRegistrationFiles)
{
    enum Kind { NoFile, TwentyBytes, OtherKey, MalformedKey };
    struct Case { const char* why; Kind kind; bool delete_storage; const char* line; };
    // The expected line tells which step rejected the file: the size test (20 % 16 leaves 4), the
    // padding check at the end of decryption, or the parsing of the key.
    const Case v_cases[] = {
        {"no file", NoFile, true, "Cannot read the data file.("},
        {"20 bytes: not whole blocks", TwentyBytes, false, "(cr_enc_data.size() % cv_block_unit) == 0U"},
        {"encrypted with another key", OtherKey, false, "EVP_DecryptFinal_ex() failed."},
        {"a malformed key in the environment", MalformedKey, false, "VANTREL_SETTINGS_KEY must be 32 hexadecimal digits."},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        SettingsFixture v_fix;
        if (cr_case.kind == TwentyBytes) {
            WriteWholeFile(v_fix.File("reginfo.dat"), std::string(20, 'x'));
        } else if (cr_case.kind == OtherKey) {
            WriteWholeFile(v_fix.File("plain.txt"), "tid:tenant1\nuid:user1\n");
            ASSERT_TRUE(OpensslEnc(false, OTHER_KEY, v_fix.File("plain.txt"), v_fix.File("reginfo.dat")));
        } else if (cr_case.kind == MalformedKey) {
            // The file is saved correctly first and only then is the key spoiled, so the malformed
            // key is the sole reason for the failure.
            SettingMng v_first;
            SettingsFixture::FillRegistration(v_first);
            ASSERT_TRUE(v_first.SaveRegInfo());
            ScopedSettingsEnv::Set("VANTREL_SETTINGS_KEY", "not-a-key");
        }
        // The fault queue is shared by the whole process. Emptying it first makes sure that the
        // report found below comes from this row.
        FaultReportQueue::ClearForTest();
        testsupport::LogCapture v_log(6);
        SettingMng v_settings;
        LogThreshold.store(6);
        EXPECT_TRUE(v_settings.CheckNeedRegCamera());
        EXPECT_EQ(cr_case.delete_storage, v_settings.CheckNeedDeleteStorage());
        EXPECT_TRUE(v_log.Contains(cr_case.line)) << v_log.All();
        // A missing file is a normal first start, so the decryption messages and the fault report
        // are expected only for a file that exists but cannot be read.
        if (cr_case.kind != NoFile) {
            EXPECT_TRUE(v_log.Contains("[Decrypt] Error: \"")) << v_log.All();
            EXPECT_TRUE(v_log.Contains("Cannot decrypt data in this file.(")) << v_log.All();
            ErrorInfo v_info;
            ASSERT_TRUE(FaultReportQueue::PeekOldest(v_info));
            EXPECT_STREQ("errorSoftException", (*v_info.mp_items)[FixedString("code")].GetString());
        }
        FaultReportQueue::ClearForTest();
    }
}

TEST(SettingFileTest, LineBreaksInValuesAddNoLines)
{
    SettingsFixture v_fix;
    ScopedSettingsEnv::Set("LOG_LEVEL", "4");
    {
        SettingMng v_settings;
        RestartResult v_restart;
        // Written as it stands, this message would add a second "logl" line to the file. 8888 fits
        // into uint16_t, so the range check on loading would not have stopped it.
        v_restart.mv_msg = "failed\nlogl:8888";
        v_restart.mv_code = "x\r\nrestart_method:forged";
        v_settings.SetRestartResult(v_restart);
        ASSERT_TRUE(v_settings.SaveAppSettings());
    }
    const int32_t v_saved = LogThreshold.load();
    SettingMng v_reloaded;
    LogThreshold.store(v_saved);
    EXPECT_EQ(4, v_reloaded.GetAppSetting()->mv_log_level) << "the message did not change the log level";
    const RestartResult v_restart = v_reloaded.GetRestartResult();
    EXPECT_STREQ("failed logl:8888", v_restart.mv_msg.GetString());
    // Carriage return and line feed are each replaced by one space, hence the two spaces after
    // "x".
    EXPECT_STREQ("x  restart_method:forged", v_restart.mv_code.GetString());
    EXPECT_STREQ("", v_restart.mv_method.GetString());
}

TEST(SettingFileTest, OversizedLogLevelIsIgnored)
{
    SettingsFixture v_fix;
    ScopedSettingsEnv::Set("LOG_LEVEL", "3");
    // 70000 is above the uint16_t maximum of 65535. Cut to 16 bits it would become 4464, so the
    // value 3 below shows that it was neither cut nor taken over.
    WriteWholeFile(v_fix.File("plain.txt"), "logl:70000\n");
    ASSERT_TRUE(OpensslEnc(false, BUILTIN_KEY, v_fix.File("plain.txt"), v_fix.File("appsettings.dat")));
    testsupport::LogCapture v_log(6);
    SettingMng v_settings;
    LogThreshold.store(6);
    EXPECT_EQ(3, v_settings.GetAppSetting()->mv_log_level) << "70000 does not fit; the level in force stays";
    EXPECT_TRUE(v_log.Contains("The log level in the file does not fit: 70000")) << v_log.All();
}

TEST(SettingFileTest, NoSecretInTheLog)
{
    SettingsFixture v_fix;
    ScopedSettingsEnv::Set("VANTREL_SETTINGS_KEY", OTHER_KEY);
    testsupport::LogCapture v_log(LOG_LV_ALMAX);
    {
        SettingMng v_settings;
        LogThreshold.store(LOG_LV_ALMAX);
        SettingsFixture::FillRegistration(v_settings);
        // FillRegistration() does not set this key, so it is added here to have every secret of
        // the list below in the settings.
        v_settings.UpdateRegistration([](RegistrationValues& r_values) { r_values.mv_ws_api_key = "WsApiKey-Secret-5555"; });
        // The stored job id is the service's text: an address with credentials in its query.
        RestartResult v_restart;
        v_restart.mv_method = "desiredUpgradeVersion";
        v_restart.mv_jobid = "https://h/j?sig=JobId-Secret-4444";
        v_settings.SetRestartResult(v_restart);
        ASSERT_TRUE(v_settings.SaveRegInfo());
        ASSERT_TRUE(v_settings.SaveAppSettings());
        EXPECT_TRUE(v_settings.ValidateSettings());
    }
    SettingMng v_reloaded;
    LogThreshold.store(LOG_LV_ALMAX);
    // The result false shows that the saved registration was read back and matched, so the log
    // really covers a complete load.
    EXPECT_FALSE(v_reloaded.CheckNeedRegCamera());
    const std::string v_all = v_log.All();
    // The searches for secrets would also succeed on an empty log. These lines prove first that
    // the settings were logged at all.
    EXPECT_NE(std::string::npos, v_all.find("RegInfo=")) << "the load and save lines are there";
    EXPECT_NE(std::string::npos, v_all.find("Refresh Key=Refr***"));
    // The address is cut at the question mark, so the credentials in the query disappear. The log
    // shows line feeds as a backslash and an n, which is why the searched text ends that way.
    EXPECT_EQ(2U, v_log.Count("restart_jobid:https://h/j\\n")) << "the save and the load show the job id masked";
    // Only the log output is masked. The file and the settings keep the full job id.
    EXPECT_STREQ("https://h/j?sig=JobId-Secret-4444", v_reloaded.GetRestartResult().mv_jobid.GetString());
    // A new secret setting has to be added to this list and given a recognizable value above, or
    // its appearance in the log goes unnoticed.
    for (const char* cp_secret : {settingtest::TENANT_PASSWORD, settingtest::REGCODE, settingtest::CAMERA_PASSWORD,
                                  "RefreshKey-Secret-9876", "WsApiKey-Secret-5555", "JobId-Secret-4444", OTHER_KEY}) {
        EXPECT_EQ(std::string::npos, v_all.find(cp_secret)) << cp_secret;
    }
}

TEST(SettingFileTest, KeysInTheLogShowAtMostTheirFirstFourCharacters)
{
    struct Case { const char* key; const char* shown; };
    // Five characters are the shortest key that shows a prefix. Shorter keys and the empty one all
    // give the same "***", so the log does not reveal their length either.
    const Case v_cases[] = {
        {"RefreshKey-Secret-9876", "Refr***"},
        {"abcde", "abcd***"},
        {"abcd", "***"}, // four characters would be the whole key
        {"ab", "***"},
        {"", "***"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.key);
        EXPECT_STREQ(cr_case.shown, MaskKeyForLog(FixedString(cr_case.key)).GetString());
    }
}
