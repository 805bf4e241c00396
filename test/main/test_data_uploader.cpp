// test_data_uploader.cpp
// StartDataUploader builds this program's file sender through its factory, keeps it across
// later starts of the same mode, replaces it by one of the other mode when the mode
// changes, and StopDataUploader stops its thread.
#include "DURedEzo_AplEventMediatorStart.h"

#include <gtest/gtest.h>

#include "DURedEzo_CloudCommDriver.h"
#include "support/MainEventFixture.h"

using namespace DURedEzo_RazirOvEVud;
using namespace maineventtest;

TEST(DataUploaderTest, StartBuildsTheFileSenderOnceAndStopEndsItsThread)
{
    EventThreadFixture v_fix;
    settingtest::ScopedSettingsEnv::Set("VANTREL_DATA_PATH", v_fix.mv_dir.File("data").c_str());
    settingtest::ScopedSettingsEnv::Set("VANTREL_DATA_RAM_PATH", v_fix.mv_dir.File("ram").c_str());
    MainEventThread& r_thread = v_fix.Start();
    testsupport::LogCapture v_log(6);

    EXPECT_FALSE(r_thread.StartDataUploader(true)) << "without a WebSocket endpoint nothing is built";
    EXPECT_FALSE(r_thread.FileServerCommDriverExists());

    r_thread.GetSettingMng().UpdateRegistration(
        [](RegistrationValues& r_values) { r_values.mv_ws_endpoint = FixedString("127.0.0.1/ws/camera"); });
    ASSERT_TRUE(r_thread.StartDataUploader(true));
    std::shared_ptr<IFileServerCommDriver> p_uploader = r_thread.GetDataUploader();
    auto p_sender = std::dynamic_pointer_cast<FileServerCommDriver>(p_uploader);
    ASSERT_TRUE(p_sender) << "the real file sender";
    EXPECT_TRUE(p_sender->IsThreadRunning());
    EXPECT_TRUE(p_sender->IsH264Mode());
    EXPECT_EQ(v_fix.mv_dir.File("data"), p_sender->GetStorageDataPath());
    EXPECT_FALSE(v_log.Contains("is not built into this program"));

    r_thread.StopDataUploader();
    EXPECT_FALSE(p_sender->IsThreadRunning());
    ASSERT_TRUE(r_thread.StartDataUploader(true));
    EXPECT_EQ(p_uploader, r_thread.GetDataUploader()) << "the same mode keeps the sender";
    EXPECT_TRUE(p_sender->IsThreadRunning());
    r_thread.StopDataUploader();

    // A setting of the other mode: the sender delivers (and the recording manager records)
    // in the mode of the setting in force.
    ASSERT_TRUE(r_thread.StartDataUploader(false));
    std::shared_ptr<IFileServerCommDriver> p_jpeg = r_thread.GetDataUploader();
    EXPECT_NE(p_uploader, p_jpeg);
    EXPECT_FALSE(p_jpeg->IsH264Mode());
    EXPECT_TRUE(p_jpeg->IsThreadRunning());
    EXPECT_FALSE(p_sender->IsThreadRunning()) << "the replaced sender stays stopped";
    EXPECT_TRUE(v_log.Contains("The file sender changes to JPEG mode."));
    r_thread.StopDataUploader();
    ASSERT_TRUE(r_thread.StartDataUploader(true));
    EXPECT_TRUE(r_thread.GetDataUploader()->IsH264Mode());
    r_thread.StopDataUploader();
}
