// test_setting_mng_concurrency.cpp
// The settings that several threads share, used from several threads at once through the
// operations the client's threads call, without any lock of the test's own: the restart
// result (stored and cleared by the service connection, saved with the log level by the
// device setting) and the registration values (written by the registration replies, read
// by the reconnection, the camera-information and file threads).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "DURedEzo_AplEventMediator.h"
#include "DURedEzo_SettingMng.h"
#include "support/SettingSupport.h"
#include "support/TestCerts.h"

using namespace DURedEzo_RazirOvEVud;

namespace {

constexpr int ROUNDS = 300;

// A text that lives in a buffer of its own (never a shared literal).
FixedString RoundText(const char* cp_prefix, int v_round)
{
    const std::string v_text = std::string(cp_prefix) + std::to_string(v_round);
    return FixedString(v_text.c_str(), static_cast<uint32_t>(v_text.size()));
}

RestartResultRecord RoundRecord(int v_round)
{
    RestartResultRecord v_record;
    v_record.restart_method = RoundText("desiredRestart-", v_round);
    v_record.restart_jobid = RoundText("job-", v_round);
    v_record.restart_result = FixedString("OK");
    v_record.restart_msg = RoundText("restarted ", v_round);
    return v_record;
}

// The round number at the end of a text made by RoundText, or -1.
int RoundOf(const FixedString& cr_text, const char* cp_prefix)
{
    const std::string v_text(cr_text.GetString(), cr_text.GetLength());
    const std::string v_prefix(cp_prefix);
    if (v_text.compare(0, v_prefix.size(), v_prefix) != 0) {
        return -1;
    }
    return std::stoi(v_text.substr(v_prefix.size()));
}

// The settings of an event thread whose loop is not started, and the readers' tallies.
struct SharedSettings {
    testsupport::TempDir mv_dir;
    settingtest::ScopedSettingsEnv mv_env{mv_dir.Path()};
    std::unique_ptr<MainEventThread> mp_thread = std::make_unique<MainEventThread>(10);
    std::atomic<bool> mv_stop{false}; // the writer is done
    std::atomic<int> mv_torn{0};      // reads that mixed two records
};

} // namespace

// The service connection stores and clears the restart result and reads it back while the
// device setting saves the application settings file: every read sees one whole record,
// and the file left at the end holds what the settings hold.
TEST(SettingsConcurrency, RestartResultStoredReadAndSavedFromSeveralThreads)
{
    SharedSettings v_fx;
    SettingMng& r_settings = v_fx.mp_thread->GetSettingMng();

    std::thread v_storer([&] {
        for (int v_round = 0; v_round < ROUNDS; ++v_round) {
            if (v_round % 3 == 1) { // the last round (299) stores a record
                v_fx.mp_thread->ClearRestartResult();
            } else {
                v_fx.mp_thread->StoreRestartResult(RoundRecord(v_round));
            }
        }
    });
    std::thread v_reader([&] {
        while (!v_fx.mv_stop.load()) {
            const RestartResultRecord v_record = v_fx.mp_thread->GetRestartResult();
            if (v_record.restart_method.IsEmpty()) {
                v_fx.mv_torn += v_record.restart_jobid.IsEmpty() && v_record.restart_msg.IsEmpty() ? 0 : 1;
                continue;
            }
            const int v_round = RoundOf(v_record.restart_method, "desiredRestart-");
            const bool v_whole = v_round >= 0 && v_round == RoundOf(v_record.restart_jobid, "job-") &&
                                 v_round == RoundOf(v_record.restart_msg, "restarted ");
            v_fx.mv_torn += v_whole ? 0 : 1;
        }
    });
    std::thread v_level_saver([&] {
        while (!v_fx.mv_stop.load()) {
            r_settings.SaveAppSettings();
        }
    });
    v_storer.join();
    v_fx.mv_stop.store(true);
    v_reader.join();
    v_level_saver.join();
    EXPECT_EQ(0, v_fx.mv_torn.load()) << "a reader saw parts of two records";

    const RestartResultRecord v_last = v_fx.mp_thread->GetRestartResult();
    EXPECT_STREQ("job-299", v_last.restart_jobid.GetString());
    v_fx.mp_thread.reset();
    MainEventThread v_reloaded(10);
    const RestartResultRecord v_saved = v_reloaded.GetRestartResult();
    EXPECT_STREQ(v_last.restart_method.GetString(), v_saved.restart_method.GetString());
    EXPECT_STREQ(v_last.restart_jobid.GetString(), v_saved.restart_jobid.GetString());
    EXPECT_STREQ(v_last.restart_msg.GetString(), v_saved.restart_msg.GetString());
}

// The registration replies write the registration values while the reconnection reads the
// address and key, the registration events read the MAC address and the registration file
// is saved: every read sees the values of one reply.
TEST(SettingsConcurrency, RegistrationValuesWrittenWhileOtherThreadsReadAndSaveThem)
{
    SharedSettings v_fx;
    SettingMng& r_settings = v_fx.mp_thread->GetSettingMng();

    std::thread v_replies([&] {
        for (int v_round = 0; v_round < ROUNDS * 10; ++v_round) {
            r_settings.UpdateRegistration([v_round](RegistrationValues& r_values) {
                r_values.mv_camera_id = RoundText("cam-", v_round);
                r_values.mv_camera_mac = RoundText("mac-", v_round);
                r_values.mv_ws_endpoint = RoundText("127.0.0.2/ws/", v_round);
                r_values.mv_ws_api_key = RoundText("wskey-", v_round);
                r_values.mv_refresh_key = RoundText("rfk-", v_round);
                r_values.mv_server_id = RoundText("srv-", v_round);
            });
            if (v_round % 50 == 0) {
                r_settings.SaveRegInfo();
            }
        }
    });
    std::thread v_reconnect([&] {
        while (!v_fx.mv_stop.load()) {
            const RegistrationValues v_reg = r_settings.GetRegistration();
            if (v_reg.mv_camera_id.IsEmpty()) {
                continue;
            }
            const int v_round = RoundOf(v_reg.mv_camera_id, "cam-");
            const bool v_whole = v_round == RoundOf(v_reg.mv_ws_endpoint, "127.0.0.2/ws/") &&
                                 v_round == RoundOf(v_reg.mv_ws_api_key, "wskey-") &&
                                 v_round == RoundOf(v_reg.mv_refresh_key, "rfk-") &&
                                 v_round == RoundOf(v_reg.mv_server_id, "srv-");
            v_fx.mv_torn += v_whole ? 0 : 1;
        }
    });
    std::thread v_events([&] {
        while (!v_fx.mv_stop.load()) {
            const FixedString v_mac = v_fx.mp_thread->GetCameraMacAddress();
            v_fx.mv_torn += v_mac.IsEmpty() || RoundOf(v_mac, "mac-") >= 0 ? 0 : 1;
            r_settings.SaveRegInfo();
        }
    });
    v_replies.join();
    v_fx.mv_stop.store(true);
    v_reconnect.join();
    v_events.join();
    EXPECT_EQ(0, v_fx.mv_torn.load()) << "a reader saw values of two replies";
}
