// RecordingMngFakes.cpp
#include "support/RecordingMngFakes.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_Log.h"

namespace rmtest {

// ---- CallLog ----

void CallLog::Add(const std::string& cr_call)
{
    // Calls arrive from whichever thread runs the faked method, so the list changes only under
    // this lock.
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    mv_calls.push_back(cr_call);
}

std::vector<std::string> CallLog::Calls() const
{
    // The copy is made under the lock, so Count, CyclesOf and CallsOfCycle walk a fixed snapshot
    // while other threads keep adding. They must not hold the mutex themselves, since it is not
    // recursive.
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    return mv_calls;
}

size_t CallLog::Count(const std::string& cr_call) const
{
    size_t v_count = 0;
    for (const std::string& cr_entry : Calls()) {
        v_count += cr_entry == cr_call ? 1 : 0;
    }
    return v_count;
}

// Cycles count from 1 and a "notify" entry closes one. For the log alive, notify, alive, alive,
// notify, asking for "alive" gives 1, 2, 2: a cycle is repeated for each match in it.
std::vector<size_t> CallLog::CyclesOf(const std::string& cr_call) const
{
    std::vector<size_t> v_cycles;
    size_t v_cycle = 1;
    for (const std::string& cr_entry : Calls()) {
        // The match comes before the step to the next cycle, so "notify" itself belongs to the
        // cycle that it closes.
        if (cr_entry == cr_call) {
            v_cycles.push_back(v_cycle);
        }
        if (cr_entry == "notify") {
            ++v_cycle;
        }
    }
    return v_cycles;
}

// Uses the same cycle borders as CyclesOf, with the closing "notify" included. A cycle still
// running gives the entries so far; 0 or a cycle not yet reached gives an empty list.
std::vector<std::string> CallLog::CallsOfCycle(size_t v_cycle) const
{
    std::vector<std::string> v_calls;
    size_t v_current = 1;
    for (const std::string& cr_entry : Calls()) {
        if (v_current == v_cycle) {
            v_calls.push_back(cr_entry);
        }
        if (cr_entry == "notify") {
            ++v_current;
        }
    }
    return v_calls;
}

// ---- RecordingUploader ----

RecordingUploader::RecordingUploader(const std::string& cr_storage_dir, std::shared_ptr<CallLog> p_log, bool v_h264)
    : FakeUploader(cr_storage_dir), mv_h264(v_h264), mp_log(std::move(p_log))
{
}

void RecordingUploader::NotifyFileSend()
{
    {
        // The inner scope releases the lock before the log entry and the sleep below, so
        // NotifyTimes does not wait for a slow notification.
        std::lock_guard<std::mutex> v_lock(mv_times_mutex);
        mv_notify_times.push_back(MonotonicMilliSeconds());
    }
    mp_log->Add("notify");
    FakeUploader::NotifyFileSend();
    // Holds the calling thread for the set time after the base class has done its part, which
    // makes the notification itself slow; zero or less adds no delay.
    const int v_work_ms = mv_notify_work_ms.load();
    if (v_work_ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(v_work_ms));
    }
}

bool RecordingUploader::isDirectoryOnSDCard(const IFixedString& cr_path)
{
    // The path only goes into the log; the answer is the mv_on_card switch whatever the path is.
    mp_log->Add(std::string("sdcard:") + cr_path.GetString());
    return mv_on_card.load();
}

void RecordingUploader::DeleteOldFilesIfNeeded(const IFixedString& cr_kind, int64_t v_move)
{
    mp_log->Add(std::string("deleteold:") + cr_kind.GetString() + ":" + std::to_string(v_move));
    FakeUploader::DeleteOldFilesIfNeeded(cr_kind, v_move);
}

bool RecordingUploader::BackupDataFile(const FilePath& cr_file)
{
    const std::string v_path = cr_file.ToString(true).GetString();
    // Logged before the existence check, so an attempt on a missing file is counted too. Only the
    // file name is kept, which spares tests the temporary directory.
    mp_log->Add("backup:" + std::filesystem::path(v_path).filename().string());
    std::error_code v_error;
    // With the error code overload a failed check gives false instead of a filesystem exception,
    // so it ends in the same PathException as a missing file.
    if (!std::filesystem::exists(v_path, v_error)) {
        throw PathException("Moving a file that does not exist");
    }
    return FakeUploader::BackupDataFile(cr_file);
}

std::vector<int64_t> RecordingUploader::NotifyTimes()
{
    std::lock_guard<std::mutex> v_lock(mv_times_mutex);
    return mv_notify_times;
}

// ---- FakeOwner ----

std::shared_ptr<SystemTime> FakeOwner::GetSnapshotTime()
{
    MutexLocker v_lock(mv_processing_mutex);
    // Hands out a copy, so a caller cannot change the stored time outside the lock; null when no
    // time is set.
    return mp_snapshot_time ? std::make_shared<SystemTime>(*mp_snapshot_time) : nullptr;
}

void FakeOwner::SetSnapshotTime(const SystemTime& cr_time)
{
    MutexLocker v_lock(mv_processing_mutex);
    mp_snapshot_time = std::make_shared<SystemTime>(cr_time);
    // Logged while the processing mutex is held, so the order of "setsnapshot" and "clearsnapshot"
    // entries is the order in which the time really changed.
    mp_log->Add("setsnapshot");
}

void FakeOwner::ClearSnapshotTime()
{
    MutexLocker v_lock(mv_processing_mutex);
    mp_snapshot_time.reset();
    mp_log->Add("clearsnapshot");
}

void FakeOwner::CheckAliveServerCommDriver()
{
    mp_log->Add("alive");
    // The hook runs on the caller's thread after the entry is logged, so anything it logs follows
    // "alive".
    if (mv_on_check_alive) {
        mv_on_check_alive();
    }
}

bool FakeOwner::FileServerCommDriverExists()
{
    std::lock_guard<std::mutex> v_lock(mv_holder_mutex);
    return mp_uploader != nullptr;
}

std::shared_ptr<IFileServerCommDriver> FakeOwner::GetDataUploader()
{
    std::lock_guard<std::mutex> v_lock(mv_holder_mutex);
    DUREDEZO_ASSERT(mp_uploader != nullptr);
    // The caller gets its own share, so the uploader stays alive even if SetUploader replaces it
    // meanwhile.
    return mp_uploader;
}

void FakeOwner::SetUploader(std::shared_ptr<IFileServerCommDriver> p_uploader)
{
    std::lock_guard<std::mutex> v_lock(mv_holder_mutex);
    mp_uploader = std::move(p_uploader);
}

// ---- FakeRecordingHost ----

void FakeRecordingHost::GetCameraCredentials(FixedString& r_user, FixedString& r_password)
{
    r_user = FixedString(mv_user.c_str());
    r_password = FixedString(mv_password.c_str());
}

bool FakeRecordingHost::GetNextCaptureTime(const SystemTime& cr_time, std::shared_ptr<SystemTime>& r_next)
{
    // Without a schedule the result is cleared and the call reports false; with one it reports
    // true whatever the schedule gives.
    if (!mv_schedule) {
        r_next.reset();
        return false;
    }
    r_next = mv_schedule(cr_time);
    return true;
}

int32_t FakeRecordingHost::GetSnapshotUri(FixedString& r_uri)
{
    ++mv_snapshot_uri_calls;
    // The URI is filled in even when the result code set by the test reports a failure.
    r_uri = FixedString(mv_snapshot_uri.c_str());
    return mv_snapshot_uri_result.load();
}

int32_t FakeRecordingHost::EventSubscribe(int32_t v_minutes)
{
    mp_log->Add("subscribe");
    DUREDEZO_LOG(LOG_LV_ERROR, "[FakeRecordingHost] subscribe");
    // The term is an entry of its own, so Count("subscribe") matches whatever the minutes are.
    mp_log->Add("term:" + std::to_string(v_minutes));
    // fetch_sub returns the value before the step: set to 2, the first two calls return 1 and the
    // third sees 0 and goes on to the configured result.
    if (mv_subscribe_failures.fetch_sub(1) > 0) {
        return 1;
    }
    // Undoes the step below zero, so the counter does not drift further down with each later call.
    mv_subscribe_failures.store(0);
    return mv_subscribe_result.load();
}

int32_t FakeRecordingHost::EventRenew(int32_t v_minutes)
{
    mp_log->Add("renew");
    DUREDEZO_LOG(LOG_LV_ERROR, "[FakeRecordingHost] renew");
    mp_log->Add("term:" + std::to_string(v_minutes));
    return mv_renew_result.load();
}

int32_t FakeRecordingHost::EventUnsubscribe()
{
    mp_log->Add("unsubscribe");
    DUREDEZO_LOG(LOG_LV_ERROR, "[FakeRecordingHost] unsubscribe");
    return mv_unsubscribe_result.load();
}

void FakeRecordingHost::StartH264Record(IH264Movie& r_movie)
{
    mp_log->Add("startrecord");
    r_movie.StartH264Record(mv_record_setting);
}

CameraEventList FakeOwner::TakeCameraEvents()
{
    std::lock_guard<std::mutex> v_lock(mv_events_mutex);
    CameraEventList v_taken;
    // The swap empties the queue in the same locked step, so an event goes to one taker only and
    // keeps its order.
    v_taken.swap(mv_events);
    return v_taken;
}

void FakeRecordingHost::SendErrorInfo()
{
    mp_log->Add("senderror");
}

void FakeOwner::AppendCameraEvent(std::shared_ptr<const CameraEventBytes> p_event)
{
    std::lock_guard<std::mutex> v_lock(mv_events_mutex);
    mv_events.push_back(std::move(p_event));
}

void FakeOwner::AddCameraEvent(const std::vector<uint8_t>& cr_bytes)
{
    AppendCameraEvent(std::make_shared<const CameraEventBytes>(cr_bytes));
}

size_t FakeOwner::PendingCameraEvents()
{
    std::lock_guard<std::mutex> v_lock(mv_events_mutex);
    return mv_events.size();
}

// ---- ManagerFixture ----

ManagerFixture::ManagerFixture(bool v_h264)
    : mp_log(std::make_shared<CallLog>()),
      mp_uploader(std::make_shared<RecordingUploader>(mv_tmp.Path() + "/storage/backup", mp_log, v_h264)),
      mp_owner(std::make_shared<FakeOwner>(mp_log)),
      mp_host(std::make_shared<FakeRecordingHost>(mp_log))
{
    mp_owner->SetUploader(mp_uploader);
    mp_host->mv_storage_path = StoragePath();
    mp_host->mv_ram_path = RamPath();
    FaultReportQueue::ClearForTest();
}

ManagerFixture::~ManagerFixture()
{
    mp_manager.reset(); // stops the cycle before the stand-ins go
}

// Only the cycle time of the base timings is replaced. The reference is borrowed from mp_manager,
// so do not use it after another MakeManager call or the end of the fixture.
RecordingMng& ManagerFixture::MakeManager(int64_t v_cycle_ms, const RecordingMngTimings& cr_base)
{
    RecordingMngTimings v_timings = cr_base;
    v_timings.cycle_ms = v_cycle_ms;
    mp_manager = CreateRecordingMng(mp_owner, mp_host, v_timings);
    return *mp_manager;
}

std::vector<size_t> LoopsOfLine(const testsupport::LogCapture& cr_log, const std::string& cr_text)
{
    static const std::string LOOP_TEXT = "RecordingMng loop count= ";
    std::vector<size_t> v_loops;
    size_t v_loop = 1;
    for (const testsupport::CapturedLine& cr_line : cr_log.Lines()) {
        // Tested before the loop number is updated, so a count line counts to the loop before it.
        // The lines "A", "RecordingMng loop count= 2", "A" give 1, 2 for "A".
        if (cr_line.mv_line.find(cr_text) != std::string::npos) {
            v_loops.push_back(v_loop);
        }
        const size_t v_at = cr_line.mv_line.find(LOOP_TEXT);
        if (v_at != std::string::npos) {
            v_loop = std::stoul(cr_line.mv_line.substr(v_at + LOOP_TEXT.size()));
        }
    }
    return v_loops;
}

std::string MakeJpegBytes(size_t v_size)
{
    std::string v_bytes = "\xFF\xD8";
    // Adding 4 to the index instead of subtracting it from v_size avoids an unsigned wrap for
    // small sizes. A size of 10 gives 6 fill bytes between the two markers; below 4 the result is
    // still the 4 marker bytes.
    for (size_t v_index = 0; v_index + 4 < v_size; ++v_index) {
        v_bytes.push_back(static_cast<char>((v_index * 7 + 3) & 0xFF));
    }
    v_bytes += "\xFF\xD9";
    return v_bytes;
}

std::vector<uint8_t> AxisRecord(uint8_t v_seed)
{
    std::vector<uint8_t> v_record(532);
    for (size_t v_index = 0; v_index < v_record.size(); ++v_index) {
        // The cast wraps at 256, so seed 250 runs 250 to 255 and then on from 0. Records of
        // different seeds differ in every byte.
        v_record[v_index] = static_cast<uint8_t>(v_seed + v_index);
    }
    return v_record;
}

std::vector<uint8_t> LengthPrefixedRecord(const std::string& cr_text, size_t v_extra)
{
    std::vector<uint8_t> v_record;
    // The length goes first, high byte before low: 300 characters give 0x01 0x2C. Two bytes hold
    // at most 65535, so keep the text within that.
    v_record.push_back(static_cast<uint8_t>(cr_text.size() >> 8));
    v_record.push_back(static_cast<uint8_t>(cr_text.size() & 0xFF));
    v_record.insert(v_record.end(), cr_text.begin(), cr_text.end());
    // The extra bytes lie behind the text and are not part of the length in the prefix.
    v_record.insert(v_record.end(), v_extra, 0xEE);
    return v_record;
}

} // namespace rmtest
