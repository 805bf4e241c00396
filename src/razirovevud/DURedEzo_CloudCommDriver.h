// DURedEzo_CloudCommDriver.h
// FileServerCommDriver: the file sender and the data file store it keeps.
//
// The recorder writes each finished file (movie segment with its ".dts" side file,
// snapshot, event shot with its ".dat" alarm record) into the live directory of its kind
// under the RAM data path. Older live files move into the storage tree under the storage
// data path: <kind dir>/<YYYYMMDD>/<hh_0|hh_1>/<mm_0|mm_1>/<file>. The store keeps that
// tree within bounds in one of two modes, decided once at construction from the storage
// data path:
//   card mode     the storage data path lies on the storage card (AXIS_CAM_SD_ROOT):
//                 nothing is counted; the oldest half-minute directories are deleted when
//                 less than 5 % of the card is free;
//   counted mode  every file moved into or deleted from the storage tree is counted per
//                 kind; the oldest stored files beyond the per-kind limit are deleted, and
//                 the limits follow the free space of the RAM disk.
// The files of a running sending turn are protected from every deletion by the
// process-wide DeleteForbiddenList.
//
// Locks, in this order: DirPathMngMapMutex (only to read the registry, released first),
// a DirPathMng mutex, then the DeleteForbiddenList mutex; never the reverse. The counts,
// limits and the card-full flag are atomics (read and changed by the recorder's threads
// and the sender thread); the paths and the mode are fixed at construction.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "DURedEzo_CloudCommDriverLost.h"
#include "DURedEzo_DataFileName.h"
#include "DURedEzo_DirPathMng.h"
#include "DURedEzo_FilePath.h"
#include "DURedEzo_Limits.h"
#include "DURedEzo_RecordingIf.h"
#include "DURedEzo_ServerCommSeams.h"
#include "DURedEzo_String.h"
#include "DURedEzo_Thread.h"

namespace DURedEzo_RazirOvEVud {

using FileList = std::vector<std::shared_ptr<FilePath>>;

// Intervals of the sender thread. The defaults are the product's values; tests shorten them.
struct FileSenderTimings {
    uint32_t ack_timeout_sec = Limits::FILE_ACK_TIMEOUT_SEC;                              // wait for one acknowledgement
    std::chrono::milliseconds turn_budget{Limits::FILE_SEND_TURN_BUDGET_MS};              // no new send once spent
    std::chrono::milliseconds not_connected_poll{Limits::FILE_SEND_NOT_CONNECTED_POLL_MS}; // look at the channel again
    std::chrono::milliseconds backlog_turn_gap{Limits::FILE_SEND_BACKLOG_TURN_GAP_MS};    // between turns of its own
};

// What the file sender takes from the settings and the built-in values when it is built.
struct FileSenderConfig {
    FixedString storage_data_path;      // VANTREL_DATA_PATH
    FixedString ram_data_path;          // VANTREL_DATA_RAM_PATH
    FixedString sd_root;                // AXIS_CAM_SD_ROOT; empty: no storage card
    uint64_t ts_file_limit_cnt = 130;   // Customize "TSFileLimitCnt" (segment pairs)
    uint64_t jpg_snap_limit_cnt = 100;  // Customize "JPGSnapLimitCnt"
    uint64_t jpg_event_limit_cnt = 10;  // Customize "JPGEventLimitCnt" (event shots)
    uint64_t upload_file_max_cnt = 10;  // Customize "UploadFileMaxCnt"
    // The camera is not Axis: an event shot's side data is the notification text behind its
    // 16-bit length, which may be shorter than the 20 record bytes of the short form.
    bool text_event_records = false;
    FileSenderTimings timings;
};

// The limits that the RAM disk's space gives, before they are clamped to their bounds.
struct BackupLimits {
    uint64_t app_available = 0; // free bytes plus the bytes the counted files are taken to use
    uint64_t space = 0;         // what of it lies above half of the disk
    uint64_t event = 0;
    uint64_t h264 = 0;
    uint64_t snap = 0;
};
/// The computation of updateBackupFileCount for v_free of v_total bytes with the counts.
BackupLimits ComputeBackupLimits(uint64_t v_free, uint64_t v_total, int32_t v_event_count, int32_t v_snap_count,
                                 int32_t v_h264_count);
/// v_value clamped: above v_max gives v_max, else below v_min gives v_min.
uint64_t ClampLimit(uint64_t v_value, uint64_t v_min, uint64_t v_max);

/// A path text with repeated '/' collapsed and trailing '/' dropped ("/" stays "/").
std::string NormalizePathText(const std::string& cr_text);
/// The path lies at or below the root: equal, or the root followed by "/". False for an
/// empty root. Both are compared in their normal form.
bool IsPathUnderRoot(const std::string& cr_path, const std::string& cr_root);

// The files of the running sending turn ("Do Not Delete List"): full path texts in their
// normal form (FilePath::ToString). Process-wide; its mutex is taken after a DirPathMng
// mutex, never before, and is never held during a move or a delete.
class DeleteForbiddenList
{
public:
    static void Register(const IFixedString& cr_path);
    static void Unregister(const IFixedString& cr_path);
    /// Empties the list; true when it held entries.
    static bool Clear();
    static bool Contains(const IFixedString& cr_path);
    static size_t Size();
};

// A failed move or delete in the store. The text is that of the failure it replaces;
// GetErrorNumber gives the system error (ENOSPC for a full device), 0 when none is known.
class StoreFailure : public std::runtime_error
{
public:
    StoreFailure(const char* cp_text, int v_errno) : std::runtime_error(cp_text), mv_errno(v_errno) {}
    int GetErrorNumber() const noexcept { return mv_errno; }

private:
    int mv_errno;
};

/// Appends a 16-bit or 32-bit value, most significant byte first.
void AppendBE16(std::vector<uint8_t>& r_buffer, uint16_t v_value);
void AppendBE32(std::vector<uint8_t>& r_buffer, uint32_t v_value);
/// Appends, for each byte of [cp_first, cp_last), the prefix, two hex digits and the suffix.
void AppendHexText(std::vector<char>& r_out, const uint8_t* cp_first, const uint8_t* cp_last, bool v_upper,
                   const FixedString& cr_prefix, const FixedString& cr_suffix);

class FileServerCommDriver : public ResidentThreadBase<int>, public IFileServerCommDriver
{
public:
    // Results of sendFile.
    enum SendFileResultCode {
        SendFileOK = 0,       // sent and acknowledged (the caller deletes the files)
        SendFileTimedOut = 1, // no acknowledgement in time, or a failure while building or sending
        SendFileBadFile = 2,  // the file or its side file failed a check: both deleted
        SendFileNotSent = 3,  // no channel, not connected, not written, a mismatching acknowledgement,
                              // or the connection ended before the acknowledgement came
        SendFileSkipped = 4,  // the file is gone (or a side file met alone): nothing sent, nothing reported
    };

    /// p_owner is borrowed (the event thread) and must outlive the sender. Reads the limits
    /// (built-in values, then VANTREL_*_MAX/_MIN), decides the storage mode and queues the
    /// first request, so that the first turn sends the files left from earlier runs.
    FileServerCommDriver(IServerCommOwner* p_owner, const FixedString& cr_unique_key, bool v_h264,
                         const FileSenderConfig& cr_config);
    /// Stops the thread (waiting for it without bound: it uses this object).
    ~FileServerCommDriver() override;

    // ---- IFileServerCommDriver ----
    bool StartThread(bool v_reset_stop) override { return ResidentThreadBase<int>::StartThread(v_reset_stop); }
    /// Sets the stop flag, wakes the thread, and waits until it has ended, at most the
    /// acknowledgement time-out plus 1 s (a longer wait is logged and given up).
    void StopThread() override;
    bool IsThreadRunning() override { return ResidentThreadBase<int>::IsThreadRunning(); }
    void NotifyFileSend() override;
    bool IsH264Mode() const override { return mv_is_h264_mode; }

    // ---- storage modes, counts and deletion (DURedEzo_CloudCommDriverStore.cpp) ----
    /// The decided mode (the path is only logged). Thread: any.
    bool isDirectoryOnSDCard(const IFixedString& cr_path) override;
    /// Adds v_delta to the count of the kind named in the path (never below 0).
    void CountDataFiles(const IFixedString& cr_path, int v_delta);
    /// Moves a file (a rename on one file system, else copy and delete), then counts it
    /// when the store is counted. Throws std::exception on failure; the source then stays
    /// and no copy is left. Throws StoreFailure.
    void moveDataFile(const FilePath& cr_source, const FilePath& cr_destination);
    /// Deletes a stored file and counts it (a missing file counts as deleted). Throws on failure.
    void deleteDataFile(const FilePath& cr_file);
    void updateSDCardFull() override;
    void updateBackupFileCount() override;
    void DeleteOldFilesIfNeeded(const IFixedString& cr_kind_path, int64_t v_move) override;
    /// Removes the oldest half-minute directories that hold files (at least one).
    void DeleteOldDirectories(const IFixedString& cr_target, uint64_t v_num_dirs_to_delete);
    /// The file is in the DeleteForbiddenList (logged at level 6).
    static bool CheckDeleteForbidden(const IFixedString& cr_path);

    // ---- backup (DURedEzo_CloudCommDriverBackup.cpp) ----
    /// Creates the directory and moves the file into it; false (logged) when not moved,
    /// with the system error of the failure in *p_errno when given.
    bool backupFile(const FilePath& cr_file, const std::string& cr_directory, const std::string& cr_name,
                    int* p_errno = nullptr);
    bool BackupDataFile(const FilePath& cr_file) override;
    /// One live directory: the oldest files beyond v_limit are deleted, room is made in
    /// the storage tree, and every file but the manager's latest pair is moved. The caller
    /// holds the manager's mutex. Always true.
    bool backupDataFile(const IFixedString& cr_kind_path, uint64_t v_limit, DirPathMng* p_manager);
    /// After a cut sending turn: the three live directories, each under its manager's mutex.
    void backupDataFile();

    /// Sets the start counts from the storage tree (0 each in card mode). Thread: the
    /// sender thread at its start (tests call it directly).
    void initFileCounts();

    // ---- file messages (DURedEzo_CloudCommDriverSend.cpp) ----
    /// Builds the file message of one data file (cp_dat_path: its side file, or null for a
    /// snapshot), sends it and waits for its acknowledgement. Returns a SendFileResultCode;
    /// every result but OK and Skipped queues one "errorFileServerDisconnect" report.
    /// Thread: the sender thread only (it owns the message buffer). Blocks: the channel's
    /// write time-out plus the acknowledgement time-out. Throws only when deleting a bad
    /// file fails.
    int sendFile(const FilePath& cr_file_path, const FilePath* cp_dat_path, bool v_is_live);

    // ---- read-outs (logs, tests) ----
    size_t GetPayloadCapacity() const { return mv_payload_buf.capacity(); }
    const std::string& GetStorageDataPath() const { return mv_storage_data_path; }
    const std::string& GetRamDataPath() const { return mv_ram_data_path; }
    int32_t GetSdCardState() const { return mv_sd_card_state; }
    bool IsSdCardFull() const { return mv_is_sd_card_full.load(); }
    int32_t GetFileCount(const char* cp_kind_path) const;
    uint64_t GetLimitCount(const char* cp_kind_path) const;
    uint64_t GetMinCount(const char* cp_kind_path) const;
    uint64_t GetMaxCount(const char* cp_kind_path) const;
    uint64_t GetUploadMaxCount() const { return mv_upload_max_count; }
    const FileSenderTimings& GetTimings() const { return mv_timings; }

protected:
    /// Nothing to release: the requests are plain integers.
    void onClearLeavingRequests(std::list<int>& r_queue) override;
    void threadProc() override;

private:
    // The count, limit and bounds of one kind.
    struct KindState {
        const char* cp_kind_path;
        std::atomic<int32_t>& r_count;
        std::atomic<uint64_t>& r_limit;
        uint64_t v_min;
        uint64_t v_max;
    };
    // The kind whose path equals the text exactly; false for none.
    bool kindByPath(const IFixedString& cr_kind_path, KindState*& rp_state);
    const KindState* kindByPath(const char* cp_kind_path) const;
    void readLimits(const FileSenderConfig& cr_config);
    bool deleteOldestStoredFile(const FilePath& cr_file, bool v_is_event, int64_t& r_deleted, LostFileTally& r_lost);
    bool backupToCard(const FilePath& cr_file, const std::string& cr_root, const std::string& cr_directory,
                      const std::string& cr_name);
    void logLimitChange(const char* cp_kind, uint64_t v_old, uint64_t v_new, uint64_t v_max, bool v_dot) const;

    // sending (sender thread only)
    void appendHeader(uint16_t v_kind, uint64_t v_capture_ms);
    void appendSegmentPart(const FilePath& cr_side);
    void appendAlarmPart(const FilePath& cr_record_file);
    void appendPicture(const FilePath& cr_file);
    void logMessageHead(size_t v_head_bytes, bool v_segment) const;
    int transmit(FixedString& r_endpoint);
    int buildAndSend(const FilePath& cr_file_path, const FilePath* cp_dat_path, bool v_is_live, uint64_t& r_capture_ms,
                     FixedString& r_endpoint);
    void deleteBadFile(const FilePath& cr_file_path, const FilePath* cp_dat_path);
    // Deletes a file of the turn (sent, or bad): counted when it lies in the storage tree,
    // not when it lies in a RAM directory (live, or left there). Throws as deleteDataFile.
    void deleteTurnFile(const FilePath& cr_file);
    void reportFailure(int v_result, uint64_t v_capture_ms, const FixedString& cr_endpoint);

    // the thread (sender thread only)
    bool isChannelConnected() const;
    bool waitRequest(int64_t v_wait_ms);
    FileList collectCandidates(FileList& r_latest, bool& r_more_left);
    void runTurn();
    int sendCandidate(const FilePath& cr_file, const FileList& cr_latest);
    void handleLoneSideFile(const FilePath& cr_file, DirPathMng* p_manager);
    void endTurn(bool v_cut);

    IServerCommOwner* const mp_owner;      // borrowed: the event thread
    const FixedString mv_unique_key;       // bytes 4-19 of every file message
    const bool mv_is_h264_mode;
    std::vector<uint8_t> mv_payload_buf;   // the file message; sender thread only
    const std::string mv_storage_data_path; // normal form (NormalizePathText)
    const std::string mv_ram_data_path;     // normal form
    const std::string mv_sd_root;           // normal form; empty: no card
    const FileSenderTimings mv_timings;
    const bool mv_text_event_records;       // the camera is not Axis (FileSenderConfig)

    std::atomic<int32_t> mv_h264_file_count{0};
    std::atomic<int32_t> mv_snap_file_count{0};
    std::atomic<int32_t> mv_event_file_count{0};
    std::atomic<uint64_t> mv_h264_limit_count{0};
    std::atomic<uint64_t> mv_snap_limit_count{0};
    std::atomic<uint64_t> mv_event_limit_count{0};
    int32_t mv_sd_card_state = -1;             // 0 counted, 1 card; set once by the constructor
    std::atomic<bool> mv_is_sd_card_full{false};
    uint64_t mv_upload_max_count = 10;         // files of one turn; set by the constructor
    bool mv_turn_cut = false;                  // the running turn ends cut; sender thread only
    int64_t mv_backlog_due_ms = -1;            // monotonic time of the next turn of its own; -1: none; sender thread only

    // Indexed by kind (event, movie, snapshot); the bounds are set by the constructor only.
    KindState mv_kinds[3] = {
        {KIND_PATH_EVENT, mv_event_file_count, mv_event_limit_count, 0, 0},
        {KIND_PATH_MOVIE, mv_h264_file_count, mv_h264_limit_count, 0, 0},
        {KIND_PATH_SNAP, mv_snap_file_count, mv_snap_limit_count, 0, 0},
    };
};

/// The collection walk of one data directory for a sending turn (the sender thread): the
/// stored files oldest first appended to r_files until one more than v_limit were added
/// (each registered in the DeleteForbiddenList as it is taken, so that no deletion
/// removes it before the turn); then the files left in the RAM directory besides the
/// latest pair, oldest first, at most v_limit + 1 (a pair in flight when the process
/// was killed, or one whose move into storage failed: they are sent from there, not
/// live); then the manager's latest pair (side file first) put in front of r_latest, and
/// of r_unlisted when not among r_files, registered too, and emptied. Holds the
/// manager's mutex for the whole walk. A null manager adds nothing.
void CollectStoredFiles(FileList& r_files, uint64_t v_limit, FileList& r_latest, FileList& r_unlisted,
                        DirPathMng* p_manager);

} // namespace DURedEzo_RazirOvEVud
