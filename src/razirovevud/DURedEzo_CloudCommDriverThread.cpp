// DURedEzo_CloudCommDriverThread.cpp
// FileServerCommDriver::threadProc: while the control channel is connected, one sending
// turn per request, and one of its own (a gap after the last) while files still wait: the
// latest live pairs first, then the stored backlog and the files left in RAM oldest first,
// at most the upload maximum and no new send once the time budget is spent; acknowledged
// files are deleted, and a turn cut short moves what is left in RAM into storage.
#include "DURedEzo_CloudCommDriver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_Limits.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_ServerCommDriver.h"

namespace DURedEzo_RazirOvEVud {

namespace {

bool extensionIs(const FilePath& cr_file, const char* cp_extension)
{
    const StringAdaptor v_extension = cr_file.Extension();
    return v_extension.GetLength() == std::strlen(cp_extension) &&
           std::memcmp(v_extension.GetString(), cp_extension, v_extension.GetLength()) == 0;
}

bool textContains(const FixedString& cr_text, const char* cp_part)
{
    return std::strstr(cr_text.GetString(), cp_part) != nullptr;
}

bool listHolds(const FileList& cr_list, const FilePath& cr_file)
{
    return std::any_of(cr_list.begin(), cr_list.end(),
                       [&cr_file](const std::shared_ptr<FilePath>& cp_entry) { return cp_entry->Compare(cr_file) == 0; });
}

} // namespace

bool FileServerCommDriver::isChannelConnected() const
{
    std::shared_ptr<VantrelServerCommDriver> p_driver = mp_owner == nullptr ? nullptr : mp_owner->GetVantrelServerCommDriver();
    return p_driver && p_driver->GetSessionState() == VantrelServerCommDriver::ConnConnected;
}

bool FileServerCommDriver::waitRequest(int64_t v_wait_ms)
{
    (void)mv_queue_semaphore.WaitSignalFor(v_wait_ms);
    MutexLocker v_lock(mv_queue_mutex);
    if (mv_stop_request || mv_request_queue.empty()) {
        return false;
    }
    mv_request_queue.pop_front();
    if (!mv_request_queue.empty()) {
        mv_queue_semaphore.SetSignalOn();
    }
    return true;
}

void FileServerCommDriver::threadProc()
{
    DUREDEZO_LOG(LOG_LV_TRACE, "Data DirPath (RAM): %s", mv_ram_data_path.c_str());
    DUREDEZO_LOG(LOG_LV_TRACE, "Data DirPath (Storage): %s", mv_storage_data_path.c_str());
    initFileCounts();
    const int64_t v_poll_ms = static_cast<int64_t>(mv_timings.not_connected_poll.count());
    // Every start takes a turn as soon as the channel is up: files stored or left in RAM
    // while no thread ran (or by a thread stopped before its next turn, whose requests
    // were cleared with it) wait for no recorder's announcement. A turn that finds
    // nothing sends nothing and plans no further turn.
    mv_backlog_due_ms = MonotonicMilliSeconds();
    while (!IsStopRequested()) {
        try {
            if (!isChannelConnected()) {
                DUREDEZO_LOG(LOG_LV_TRACE, "[FileServerCommDriver::threadProc()] Not connected to the File Server.");
                // Woken early by a stop; a request that arrives meanwhile stays queued.
                (void)mv_queue_semaphore.WaitSignalFor(v_poll_ms);
                continue;
            }
            // A recorder's request is served at once; while stored files remain, the next
            // turn also starts by itself, one gap after the last one ended.
            int64_t v_wait_ms = v_poll_ms;
            if (mv_backlog_due_ms >= 0) {
                v_wait_ms = std::min(v_poll_ms, std::max<int64_t>(0, mv_backlog_due_ms - MonotonicMilliSeconds()));
            }
            if (waitRequest(v_wait_ms)) {
                runTurn();
            } else if (mv_backlog_due_ms >= 0 && MonotonicMilliSeconds() >= mv_backlog_due_ms) {
                DUREDEZO_LOG(LOG_LV_TRACE, "Files wait in storage: the next turn starts by itself.");
                runTurn();
            }
        } catch (const std::exception& cr_e) {
            DUREDEZO_LOG(LOG_LV_ERROR, "[FileServerCommDriver::threadProc()] An unexpected error occrred. (%s)", cr_e.what());
            endTurn(true);
        }
    }
}

FileList FileServerCommDriver::collectCandidates(FileList& r_latest, bool& r_more_left)
{
    DUREDEZO_LOG(LOG_LV_TRACE, " file list up start.");
    std::shared_ptr<DirPathMng> v_managers[2];
    {
        MutexLocker v_lock(DirPathMngMapMutex);
        v_managers[0] = GetDirPathMng(mv_is_h264_mode ? DirPathMngKeyMovie : DirPathMngKeySnap);
        v_managers[1] = GetDirPathMng(DirPathMngKeyEvent);
    }
    FileList v_files;
    FileList v_unlisted;
    for (const auto& cp_manager : v_managers) {
        CollectStoredFiles(v_files, mv_upload_max_count, r_latest, v_unlisted, cp_manager.get());
    }
    std::sort(v_files.begin(), v_files.end(), LessByCaptureTimeT<FilePath>);
    v_files.insert(v_files.begin(), v_unlisted.begin(), v_unlisted.end());
    r_more_left = v_files.size() > mv_upload_max_count;
    if (r_more_left) {
        for (size_t v_i = mv_upload_max_count; v_i < v_files.size(); ++v_i) {
            DeleteForbiddenList::Unregister(v_files[v_i]->ToString(true));
            if (listHolds(r_latest, *v_files[v_i])) {
                mv_turn_cut = true; // a live file left out: the backup after the turn stores it
            }
        }
        v_files.resize(static_cast<size_t>(mv_upload_max_count));
    }
    for (const auto& cp_file : v_files) {
        DeleteForbiddenList::Register(cp_file->ToString(true));
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, " %d files have been registered to the Delete Forbidden List.",
                 static_cast<int>(v_files.size()));
    for (size_t v_i = 0; v_i < v_files.size(); ++v_i) {
        DUREDEZO_LOG(LOG_LV_DEBUG, " [%d] %s", static_cast<int>(v_i), v_files[v_i]->ToString(true).GetString());
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, " file list up end.");
    return v_files;
}

void FileServerCommDriver::runTurn()
{
    mv_turn_cut = false;
    bool v_more_left = false; // the collection left files for a later turn
    int64_t v_gap_ms = static_cast<int64_t>(mv_timings.backlog_turn_gap.count());
    try {
        FileList v_latest;
        const FileList v_files = collectCandidates(v_latest, v_more_left);
        const int64_t v_start_ms = MonotonicMilliSeconds();
        int64_t v_last_end_ms = v_start_ms;
        for (size_t v_i = 0; v_i < v_files.size(); ++v_i) {
            DUREDEZO_LOG(LOG_LV_TRACE, " target(%u): %s", static_cast<unsigned>(v_i),
                         v_files[v_i]->ToString(true).GetString());
            const int v_result = sendCandidate(*v_files[v_i], v_latest);
            const int64_t v_now_ms = MonotonicMilliSeconds();
            const int64_t v_send_ms = v_now_ms - v_last_end_ms;
            const int64_t v_total_ms = v_now_ms - v_start_ms;
            DUREDEZO_LOG(LOG_LV_TRACE, "Send Time: %lld ms , Total Time: %lld ms", static_cast<long long>(v_send_ms),
                         static_cast<long long>(v_total_ms));
            v_last_end_ms = v_now_ms;
            if (v_result == SendFileTimedOut || v_result == SendFileNotSent) {
                DUREDEZO_LOG(LOG_LV_ERROR, "[FileServerCommDriver::threadProc()] Maybe, the WebSocket has been disconnected.");
                mv_turn_cut = true;
                break;
            }
            if (v_send_ms + v_total_ms > static_cast<int64_t>(mv_timings.turn_budget.count()) &&
                v_i + 1 < v_files.size()) {
                DUREDEZO_LOG(LOG_LV_TRACE, "Skip remaining files. Total Send Time will be %lld ms",
                             static_cast<long long>(v_send_ms + v_total_ms));
                mv_turn_cut = true;
                break;
            }
        }
    } catch (const std::exception& cr_e) {
        char v_message[256];
        std::snprintf(v_message, sizeof(v_message),
                      "An unexpected error occurred in sending a file to the File Server. (%s)", cr_e.what());
        DUREDEZO_LOG(LOG_LV_ERROR, "%s", v_message);
        FaultReportQueue::SetErrorInfo(errorSoftException, FixedString(v_message));
        mv_turn_cut = true;
        // A turn that fails this way may fail again the same way: its files are offered
        // again no sooner than a recorder's next announcement would offer them.
        v_gap_ms = std::max(v_gap_ms, static_cast<int64_t>(mv_timings.not_connected_poll.count()));
    }
    endTurn(mv_turn_cut);
    // Files left by the collection, or by a turn cut short, are still waiting (in storage
    // now, after the backup of a cut turn): the next turn follows by itself, at a bounded
    // pace, so that a backlog drains also when no recording announces a new file.
    mv_backlog_due_ms = (v_more_left || mv_turn_cut) ? MonotonicMilliSeconds() + v_gap_ms : -1;
}

int FileServerCommDriver::sendCandidate(const FilePath& cr_file, const FileList& cr_latest)
{
    const FixedString v_text = cr_file.ToString(true);
    std::shared_ptr<DirPathMng> p_manager = FindDirPathMngForFile(v_text);
    const bool v_event = extensionIs(cr_file, "jpg") && textContains(cr_file.GetParentDirectory().ToString(true), "EventShots");
    std::unique_ptr<FilePath> p_side;
    if (v_event) {
        p_side = std::make_unique<FilePath>(cr_file.ChangeExtension(".dat"));
    } else if (extensionIs(cr_file, "ts")) {
        p_side = std::make_unique<FilePath>(cr_file.ChangeExtension(".dts"));
    } else if (!extensionIs(cr_file, "jpg")) {
        handleLoneSideFile(cr_file, p_manager.get());
        return SendFileSkipped;
    }
    DUREDEZO_LOG(LOG_LV_TRACE, " data file: %s", p_side ? p_side->ToString(true).GetString() : "");
    const bool v_is_live = listHolds(cr_latest, cr_file);
    const int v_result = sendFile(cr_file, p_side.get(), v_is_live);
    if (v_result != SendFileOK) {
        return v_result;
    }
    std::unique_ptr<DirPathMngLock> p_lock;
    if (p_manager) {
        p_lock = std::make_unique<DirPathMngLock>(*p_manager, "FileServerCommDriver::threadProc", 2);
    }
    for (const FilePath* cp_file : {static_cast<const FilePath*>(p_side.get()), &cr_file}) {
        if (cp_file != nullptr) {
            deleteTurnFile(*cp_file);
        }
    }
    return v_result;
}

void FileServerCommDriver::handleLoneSideFile(const FilePath& cr_file, DirPathMng* p_manager)
{
    if (!cr_file.Exists() || cr_file.ChangeExtension(".ts").Exists() || cr_file.ChangeExtension(".jpg").Exists()) {
        return; // it travels with its data file
    }
    std::unique_ptr<DirPathMngLock> p_lock;
    if (p_manager != nullptr) {
        p_lock = std::make_unique<DirPathMngLock>(*p_manager, "FileServerCommDriver::threadProc", 3);
    }
    const FixedString v_text = cr_file.ToString(true);
    const std::string v_path(v_text.GetString(), v_text.GetLength());
    if (v_path.size() > mv_storage_data_path.size() && IsPathUnderRoot(v_path, mv_storage_data_path)) {
        DUREDEZO_LOG(LOG_LV_WARNG, "Not exist pair file in Storage. : %s", v_text.GetString());
        deleteDataFile(cr_file);
    } else {
        DUREDEZO_LOG(LOG_LV_WARNG, "Not exist pair file in RAM Disk :  %s", v_text.GetString());
        (void)cr_file.Delete();
    }
}

void FileServerCommDriver::endTurn(bool v_cut)
{
    if (DeleteForbiddenList::Clear()) {
        DUREDEZO_LOG(LOG_LV_TRACE, "[FileServerCommDriver::threadProc()] Delete Forbidden File List has been cleared.");
    }
    if (v_cut) {
        backupDataFile();
    }
    // One large file must not pin its buffer for the life of the process.
    if (mv_payload_buf.capacity() > Limits::FILE_MESSAGE_BUFFER_KEEP_BYTES) {
        std::vector<uint8_t>().swap(mv_payload_buf);
    }
}

} // namespace DURedEzo_RazirOvEVud
