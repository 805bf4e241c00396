// RecordingMngFakes.h
// Stand-ins of what the recording manager needs, over plain values, and a fixture with a
// temporary data tree: the event thread's seam (FakeOwner), the application host
// (FakeRecordingHost) and a file sender that records its calls (RecordingUploader). All
// three write into one ordered call log, so tests can read the order of a cycle's calls;
// the file sender's "notify" closes every cycle that has no snapshot countdown.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_RecordingMng.h"
#include "support/LogCapture.h"
#include "support/RecorderFakes.h"
#include "support/TestCerts.h"

namespace rmtest {

using namespace DURedEzo_RazirOvEVud;

// The calls the manager made to its neighbours, in order. Thread: any.
class CallLog
{
public:
    void Add(const std::string& cr_call);
    std::vector<std::string> Calls() const;
    size_t Count(const std::string& cr_call) const;
    // The 1-based cycle of every call named cr_call: one more than the number of "notify"
    // calls before it (in cycles that notify once each).
    std::vector<size_t> CyclesOf(const std::string& cr_call) const;
    // The calls of cycle v_cycle (after the (v_cycle-1)th "notify", up to the v_cycle-th).
    std::vector<std::string> CallsOfCycle(size_t v_cycle) const;

private:
    mutable std::mutex mv_mutex; // guards mv_calls
    std::vector<std::string> mv_calls;
};

// The file sender: logs its calls, moves backed-up files into storage (FakeUploader) and,
// as the real one describes, answers a file that has gone with a PathException.
class RecordingUploader : public testsupport::FakeUploader
{
public:
    RecordingUploader(const std::string& cr_storage_dir, std::shared_ptr<CallLog> p_log, bool v_h264);
    void NotifyFileSend() override;
    bool IsH264Mode() const override { return mv_h264.load(); }
    bool isDirectoryOnSDCard(const IFixedString& cr_path) override;
    void updateSDCardFull() override { mp_log->Add("cardfull"); }
    void updateBackupFileCount() override { mp_log->Add("backupcount"); }
    void DeleteOldFilesIfNeeded(const IFixedString& cr_kind, int64_t v_move) override;
    bool BackupDataFile(const FilePath& cr_file) override;

    // Monotonic milliseconds of every notification.
    std::vector<int64_t> NotifyTimes();

    std::atomic<bool> mv_h264;
    std::atomic<bool> mv_on_card{false};
    std::atomic<int> mv_notify_work_ms{0}; // each notification takes this long

private:
    std::shared_ptr<CallLog> mp_log;
    std::mutex mv_times_mutex; // guards mv_notify_times
    std::vector<int64_t> mv_notify_times;
};

// The event thread's seam: a real processing mutex, the snapshot time under it.
class FakeOwner : public IRecordingOwner
{
public:
    explicit FakeOwner(std::shared_ptr<CallLog> p_log) : mp_log(std::move(p_log)) {}
    Mutex& GetProcessingMutex() override { return mv_processing_mutex; }
    void AppendCameraEvent(std::shared_ptr<const CameraEventBytes> p_event) override;
    CameraEventList TakeCameraEvents() override;
    std::shared_ptr<SystemTime> GetSnapshotTime() override;
    void SetSnapshotTime(const SystemTime& cr_time) override;
    void ClearSnapshotTime() override;
    void CheckAliveServerCommDriver() override;
    bool FileServerCommDriverExists() override;
    std::shared_ptr<IFileServerCommDriver> GetDataUploader() override;

    void SetUploader(std::shared_ptr<IFileServerCommDriver> p_uploader);
    void AddCameraEvent(const std::vector<uint8_t>& cr_bytes);
    size_t PendingCameraEvents();

    std::function<void()> mv_on_check_alive; // runs inside the liveness check; may throw

private:
    std::shared_ptr<CallLog> mp_log;
    Mutex mv_processing_mutex;
    std::mutex mv_events_mutex;                 // a leaf: guards mv_events
    CameraEventList mv_events;
    std::shared_ptr<SystemTime> mp_snapshot_time; // guarded by mv_processing_mutex
    std::mutex mv_holder_mutex;                 // guards mp_uploader
    std::shared_ptr<IFileServerCommDriver> mp_uploader;
};

// The application host over plain values; every field is set before the manager starts,
// except the ONVIF results (atomics).
class FakeRecordingHost : public IRecordingMngHost
{
public:
    explicit FakeRecordingHost(std::shared_ptr<CallLog> p_log) : mp_log(std::move(p_log)) {}

    void GetCameraCredentials(FixedString& r_user, FixedString& r_password) override;
    FixedString GetCameraAddress() override { return FixedString(mv_camera_host.c_str()); }
    FixedString GetCameraMacAddress() override { return FixedString(mv_mac.c_str()); }
    bool IsEventSensorOn() override { return mv_sensor_on; }
    uint32_t GetSnapshotIntervalSec() override { return mv_interval_sec; }
    bool GetNextCaptureTime(const SystemTime& cr_time, std::shared_ptr<SystemTime>& r_next) override;
    FixedString GetStorageDataPath() override { return FixedString(mv_storage_path.c_str()); }
    FixedString GetRamDataPath() override { return FixedString(mv_ram_path.c_str()); }
    bool IsAxisCamera() override
    {
        if (mv_on_axis_query) {
            mv_on_axis_query(); // may throw: a failure while the event shot's record is written
        }
        return mv_axis;
    }
    int32_t GetSnapshotUri(FixedString& r_uri) override;
    int32_t EventSubscribe(int32_t v_minutes) override;
    int32_t EventRenew(int32_t v_minutes) override;
    int32_t EventUnsubscribe() override;
    std::shared_ptr<IH264Movie> GetH264Movie() override { return mp_movie; }
    void StartH264Record(IH264Movie& r_movie) override;
    void SendErrorInfo() override;

    std::string mv_user = "camuser";
    std::string mv_password = "campass";
    std::string mv_camera_host = "127.0.0.1";
    std::string mv_mac = "00:11:22:33:44:50";
    bool mv_sensor_on = false;
    uint32_t mv_interval_sec = 60;
    // The schedule: empty means none set; the default puts every time in an enabled half hour.
    std::function<std::shared_ptr<SystemTime>(const SystemTime&)> mv_schedule =
        [](const SystemTime& cr_time) { return std::make_shared<SystemTime>(cr_time); };
    std::string mv_storage_path;
    std::string mv_ram_path;
    bool mv_axis = true;
    std::function<void()> mv_on_axis_query; // set before the manager starts
    std::string mv_snapshot_uri;
    std::atomic<int32_t> mv_snapshot_uri_result{0};
    std::atomic<int32_t> mv_subscribe_result{0};
    std::atomic<int> mv_subscribe_failures{0}; // the next this many subscribes fail (result 1)
    std::atomic<int32_t> mv_renew_result{0};
    std::atomic<int32_t> mv_unsubscribe_result{0};
    std::atomic<int> mv_snapshot_uri_calls{0};
    std::shared_ptr<IH264Movie> mp_movie;
    H264RecordSetting mv_record_setting;

private:
    std::shared_ptr<CallLog> mp_log;
};

// A temporary data tree with the three stand-ins; the manager is made by MakeManager.
struct ManagerFixture {
    explicit ManagerFixture(bool v_h264 = false);
    ~ManagerFixture();
    std::string StoragePath() const { return mv_tmp.Path() + "/storage"; }
    std::string RamPath() const { return mv_tmp.Path() + "/ram"; }
    std::string EventRamDir() const { return RamPath() + "/vantrel/EventShots"; }
    std::string SnapRamDir() const { return RamPath() + "/vantrel/SnapShots"; }
    std::string BackupDir() const { return StoragePath() + "/backup"; }
    // Builds the manager (registers the directories) with the given cycle length.
    RecordingMng& MakeManager(int64_t v_cycle_ms, const RecordingMngTimings& cr_base = RecordingMngTimings());

    testsupport::TempDir mv_tmp;
    std::shared_ptr<CallLog> mp_log;
    std::shared_ptr<RecordingUploader> mp_uploader;
    std::shared_ptr<FakeOwner> mp_owner;
    std::shared_ptr<FakeRecordingHost> mp_host;
    std::shared_ptr<RecordingMng> mp_manager;
};

// The loop count of every captured log line that contains cr_text: 1 until the manager's
// first "RecordingMng loop count= N" line, then N. The fake host writes a level-2 line
// "[FakeRecordingHost] <call>" for each ONVIF event call, so those are found at any level.
std::vector<size_t> LoopsOfLine(const testsupport::LogCapture& cr_log, const std::string& cr_text);

// A small picture: JPEG start and end markers around v_size - 4 bytes of a pattern.
std::string MakeJpegBytes(size_t v_size);
// An alarm record of an Axis camera (532 bytes of a pattern).
std::vector<uint8_t> AxisRecord(uint8_t v_seed);
// A notification text with its 16-bit big-endian length in front, followed by v_extra
// bytes that are not part of it.
std::vector<uint8_t> LengthPrefixedRecord(const std::string& cr_text, size_t v_extra);

} // namespace rmtest
