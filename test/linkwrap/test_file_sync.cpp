// test_file_sync.cpp
// Which whole-file writes wait for the disk: the gateway status file is renamed into place
// without an fsync (the host takes it at once, several times a second at most), while the
// two settings files, which the next start must find, are still synced with their
// directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "DURedEzo_GwStatusFile.h"
#include "DURedEzo_SettingMng.h"
#include "SyscallFaults.h"
#include "support/FileText.h"
#include "support/SettingSupport.h"
#include "support/TempDir.h"

using namespace DURedEzo_Common;
using DURedEzo_RazirOvEVud::FixedString;
using DURedEzo_RazirOvEVud::RegistrationValues;
using DURedEzo_RazirOvEVud::SettingMng;

TEST(FileSyncTest, StatusFileIsRenamedWithoutSyncSettingsFilesAreSynced)
{
    testsupport::TempDir v_dir;
    std::filesystem::create_directories(v_dir.File("host"));
    std::filesystem::create_directories(v_dir.File("settings"));
    // As /proc/self/fd names them.
    const std::string v_status_dir = std::filesystem::canonical(v_dir.File("host")).string();
    const std::string v_settings_dir = std::filesystem::canonical(v_dir.File("settings")).string();
    settingtest::ScopedSettingsEnv v_env(v_settings_dir);

    linkwrap::CountFileSyncs v_syncs;
    GwStatus v_status(true);
    v_status.GetItem(GwStsName_ConnA)->SetString(FixedString("Connected"));
    v_status.SetRequest(GwStatus::ERequest_DynamicStateNotify);
    const std::string v_status_path = v_status_dir + "/gwstatus";
    ASSERT_TRUE(v_status.WriteToFile(FixedString(v_status_path.c_str())));
    EXPECT_EQ("ConnA=Connected\nConnR=\nLastTimeA=\nLastTimeR=\nREQUEST=DYNAMIC_STATE_NOTIFY\n",
              testsupport::ReadWholeFile(v_status_path))
        << "the whole file, renamed into place";
    const auto v_entries =
        std::distance(std::filesystem::directory_iterator(v_status_dir), std::filesystem::directory_iterator());
    EXPECT_EQ(1, v_entries) << "no temporary file is left beside it";
    EXPECT_EQ(0U, v_syncs.Below(v_status_dir)) << v_syncs.All();

    SettingMng v_settings;
    v_settings.UpdateRegistration([](RegistrationValues& r_values) { r_values.mv_camera_id = "cam-0001"; });
    ASSERT_TRUE(v_settings.SaveAppSettings());
    ASSERT_TRUE(v_settings.SaveRegInfo());
    // Each settings file: its temporary file and its directory.
    EXPECT_GE(v_syncs.Below(v_settings_dir), 4U) << v_syncs.All();
}
