// RecorderFakes.h
// Stand-ins of what the H.264 recorder needs of the application, over plain values: the
// host (camera settings, stream address, directories, built-in values, environment) and a
// file sender that records what it is asked. Used by the recorder tests and benchmark.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DURedEzo_H264MovieHost.h"

namespace testsupport {

using DURedEzo_RazirOvEVud::FilePath;
using DURedEzo_RazirOvEVud::FixedString;
using DURedEzo_RazirOvEVud::IFileServerCommDriver;
using DURedEzo_RazirOvEVud::IFixedString;
using DURedEzo_RazirOvEVud::IH264MovieHost;

// The file sender: counts notifications, records backups (and moves the file into the
// storage directory as the real one does), may be told to throw.
class FakeUploader : public IFileServerCommDriver
{
public:
    explicit FakeUploader(std::string v_storage_dir) : mv_storage_dir(std::move(v_storage_dir)) {}
    bool StartThread(bool) override { return true; }
    void StopThread() override {}
    bool IsThreadRunning() override { return true; }
    void NotifyFileSend() override { ++mv_notifies; }
    bool IsH264Mode() const override { return true; }
    bool isDirectoryOnSDCard(const IFixedString&) override { return false; }
    void updateSDCardFull() override {}
    void updateBackupFileCount() override {}
    void DeleteOldFilesIfNeeded(const IFixedString& cr_kind, int64_t v_move) override;
    bool BackupDataFile(const FilePath& cr_file) override;

    std::vector<std::string> Backups();

    std::atomic<int> mv_notifies{0};
    std::function<void()> mv_on_delete_old; // runs inside DeleteOldFilesIfNeeded; may throw
    bool mv_move_on_backup = true;          // false: only record (the files stay live)

private:
    const std::string mv_storage_dir;
    std::mutex mv_mutex; // guards mv_backups
    std::vector<std::string> mv_backups;
};

// The host over plain values. Every field is set before the recorder starts.
class FakeHost : public IH264MovieHost
{
public:
    void GetCameraCredentials(FixedString& r_user, FixedString& r_password) override;
    FixedString GetCameraAddress() override { return FixedString(mv_camera_host.c_str()); }
    int32_t GetStreamUri(const char* cp_protocol, FixedString& r_uri) override;
    FixedString GetRamDataPath() override { return FixedString(mv_ram_path.c_str()); }
    FixedString GetApplicationDirectory() override { return FixedString(mv_app_dir.c_str()); }
    FixedString GetCustomizeValue(const char* cp_key) override;
    bool GetEnvInteger(const char* cp_name, int64_t& r_value) override;
    std::shared_ptr<IFileServerCommDriver> GetDataUploader() override { return mp_uploader; }

    std::string mv_user = "admin";
    std::string mv_password = "secret";
    std::string mv_camera_host = "127.0.0.1";
    std::string mv_uri = "rtsp://127.0.0.1:1/none"; // nothing listens: the pipeline writes nothing
    int32_t mv_uri_result = 0;
    std::string mv_ram_path;
    std::string mv_app_dir = "/nonexistent-app-dir";
    std::map<std::string, std::string> mv_customize = {{"GSTFrzJudgeSec", "5"}, {"SoftVer", "9.9.9-test"}};
    std::map<std::string, int64_t> mv_env;
    std::shared_ptr<IFileServerCommDriver> mp_uploader;

    std::mutex mv_mutex;                       // guards the two below
    std::vector<std::string> mv_protocols;     // protocols asked for
    std::vector<std::thread::id> mv_env_readers; // threads that read the environment
};

} // namespace testsupport
