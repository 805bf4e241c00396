// DURedEzo_CloudCommDriverBackup.cpp
// FileServerCommDriver: moving live files into the storage tree, and the collection walk
// of one data directory for a sending turn.
#include "DURedEzo_CloudCommDriver.h"

#include <algorithm>
#include <cerrno>

#include "DURedEzo_CloudCommDriverTree.h"
#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

namespace {

FixedString toFixed(const std::string& cr_text)
{
    return cr_text.empty() ? FixedString() : FixedString(cr_text.data(), static_cast<uint32_t>(cr_text.size()));
}

// The rest of cr_text after the directory cr_prefix ("" when equal); false when cr_text
// does not lie at or below it.
bool restBelow(const std::string& cr_text, const std::string& cr_prefix, std::string& r_rest)
{
    if (!IsPathUnderRoot(cr_text, cr_prefix)) {
        return false;
    }
    r_rest = cr_prefix == "/" ? cr_text : cr_text.substr(cr_prefix.size());
    return true;
}

// "hh_0" or "hh_1" from two digits and the next two (the minute or the second).
std::string halfDirName(const std::string& cr_name, size_t v_pos)
{
    const int v_next = (cr_name[v_pos + 2] - '0') * 10 + (cr_name[v_pos + 3] - '0');
    return cr_name.substr(v_pos, 2) + (v_next <= 29 ? "_0" : "_1");
}

// The date, half-hour and half-minute directories of a data file name below cr_root.
std::string backupDirectoryOf(const std::string& cr_root, const std::string& cr_name)
{
    return cr_root + "/" + cr_name.substr(0, 8) + "/" + halfDirName(cr_name, 9) + "/" + halfDirName(cr_name, 11);
}

} // namespace

bool FileServerCommDriver::backupFile(const FilePath& cr_file, const std::string& cr_directory,
                                      const std::string& cr_name, int* p_errno)
{
    if (p_errno != nullptr) {
        *p_errno = 0;
    }
    const DirPath v_dir(toFixed(cr_directory));
    if (!v_dir.Exists() && v_dir.CreateDirectory() != 0) {
        const int v_errno = errno;
        DUREDEZO_LOG(LOG_LV_ERROR, "Backup failed. (mkdir) (%d)", v_errno);
        if (p_errno != nullptr) {
            *p_errno = v_errno;
        }
        return false;
    }
    const std::string v_destination = cr_directory + "/" + cr_name;
    DUREDEZO_LOG(LOG_LV_TRACE, " dest path: %s", v_destination.c_str());
    try {
        moveDataFile(cr_file, FilePath(toFixed(v_destination)));
        return true;
    } catch (const StoreFailure& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "Backup failed. (move file) (%s)", cr_e.what());
        if (p_errno != nullptr) {
            *p_errno = cr_e.GetErrorNumber();
        }
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "Backup failed. (move file) (%s)", cr_e.what());
    }
    return false;
}

bool FileServerCommDriver::BackupDataFile(const FilePath& cr_file)
{
    const FixedString v_file_text = cr_file.ToString(true);
    if (CheckDeleteForbidden(v_file_text)) {
        return false;
    }
    if (!cr_file.Exists()) {
        DUREDEZO_LOG(LOG_LV_TRACE, " File is not exsited: %s", v_file_text.GetString());
        return false;
    }
    DUREDEZO_LOG(LOG_LV_TRACE, " Move file: %s", v_file_text.GetString());
    const FixedString v_parent = cr_file.GetParentDirectory().ToString(false);
    std::string v_rest;
    if (!restBelow(std::string(v_parent.GetString(), v_parent.GetLength()), mv_ram_data_path, v_rest)) {
        DUREDEZO_LOG(LOG_LV_TRACE, "This file is saved in Storage. So moving files is not needed.");
        return true;
    }
    const std::string v_root = mv_storage_data_path == "/" ? v_rest : mv_storage_data_path + v_rest;
    DUREDEZO_LOG(LOG_LV_TRACE, " v_moveto_root_dir: %s", v_root.c_str());
    const FixedString& cr_name_text = cr_file.GetLowestLayer();
    if (!IsDataFileName(cr_name_text)) {
        // A name that gives no capture time has no place in the tree: set it aside, so
        // that it is neither moved nor met again by every later backup.
        DUREDEZO_LOG(LOG_LV_ERROR, "The name of a live file holds no capture time; the file is deleted. (%s)",
                     v_file_text.GetString());
        (void)cr_file.Delete();
        return false;
    }
    const std::string v_name(cr_name_text.GetString(), cr_name_text.GetLength());
    const std::string v_directory = backupDirectoryOf(v_root, v_name);
    DUREDEZO_LOG(LOG_LV_TRACE, " v_moveto_date_dir: %s", v_directory.c_str());
    if (!isDirectoryOnSDCard(toFixed(v_root))) {
        DUREDEZO_LOG(LOG_LV_TRACE, "backup destination is not SD card: %s", v_file_text.GetString());
        return backupFile(cr_file, v_directory, v_name);
    }
    return backupToCard(cr_file, v_root, v_directory, v_name);
}

bool FileServerCommDriver::backupToCard(const FilePath& cr_file, const std::string& cr_root,
                                        const std::string& cr_directory, const std::string& cr_name)
{
    const FixedString v_root = toFixed(cr_root);
    if (mv_is_sd_card_full.load()) {
        DUREDEZO_LOG(LOG_LV_TRACE, "SD card is full. Deleting old directories...");
        DeleteOldDirectories(v_root, 2);
        updateSDCardFull();
    }
    int v_errno = 0;
    if (backupFile(cr_file, cr_directory, cr_name, &v_errno)) {
        return true;
    }
    if (v_errno == ENOSPC) {
        DUREDEZO_LOG(LOG_LV_WARNG, "disk full. delete old directories and retry backup");
        DeleteOldDirectories(v_root, 2);
        DUREDEZO_LOG(LOG_LV_WARNG, "retry backup after some directories deleted");
        if (backupFile(cr_file, cr_directory, cr_name)) {
            return true;
        }
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "delete backup failed file: %s", cr_file.ToString(true).GetString());
    (void)cr_file.Delete();
    LostFileTally v_lost("a failed move to the storage card");
    v_lost.Add(cr_file);
    return false;
}

bool FileServerCommDriver::backupDataFile(const IFixedString& cr_kind_path, uint64_t v_limit, DirPathMng* p_manager)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "Start Backup: %s", cr_kind_path.GetString());
    const DirPath v_live(toFixed(mv_ram_data_path + cr_kind_path.GetString()));
    FileList v_files;
    v_live.ForEachFiles(v_files);
    DUREDEZO_LOG(LOG_LV_TRACE, " Found %llu files in %s", static_cast<unsigned long long>(v_files.size()),
                 v_live.ToString(true).GetString());
    if (v_limit < v_files.size()) {
        std::sort(v_files.begin(), v_files.end(), LessByCaptureTimeT<FilePath>);
        const size_t v_drop = v_files.size() - static_cast<size_t>(v_limit);
        LostFileTally v_lost("the file limit of the RAM directory");
        for (size_t v_i = 0; v_i < v_drop; ++v_i) {
            (void)v_files[v_i]->Delete();
            v_lost.Add(*v_files[v_i]);
        }
        v_files.erase(v_files.begin(), v_files.begin() + static_cast<std::ptrdiff_t>(v_drop));
        DUREDEZO_LOG(LOG_LV_TRACE, "Delete %d files, then remain %d move data.", static_cast<int>(v_drop),
                     static_cast<int>(v_files.size()));
    }
    DeleteOldFilesIfNeeded(cr_kind_path, static_cast<int64_t>(v_files.size()));
    for (const auto& cp_file : v_files) {
        const FixedString v_text = cp_file->ToString(true);
        if (p_manager != nullptr && (v_text == p_manager->mv_pending_data_file ||
                                     v_text == p_manager->mv_pending_side_file)) {
            DUREDEZO_LOG(LOG_LV_TRACE, " Skip latest file: %s", v_text.GetString());
            continue;
        }
        if (!BackupDataFile(*cp_file)) {
            DUREDEZO_LOG(LOG_LV_WARNG, "Can not move file: %s", v_text.GetString());
        }
    }
    return true;
}

void FileServerCommDriver::backupDataFile()
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] FileServerCommDriver::backupDataFile()");
    struct Pass {
        std::shared_ptr<DirPathMng> p_manager;
        const char* cp_kind;
        uint64_t v_limit;
        const char* cp_missing; // null: skipped without a line
    };
    Pass v_passes[] = {
        {nullptr, KIND_PATH_EVENT, mv_event_limit_count.load(),
         "EventShots directory is missing in ProcMngDirTable. Skipping EventShots backup."},
        {nullptr, KIND_PATH_MOVIE, mv_h264_limit_count.load(),
         "Movie directory is missing in ProcMngDirTable. Skipping movie backup."},
        {nullptr, KIND_PATH_SNAP, mv_snap_limit_count.load(), nullptr},
    };
    {
        MutexLocker v_lock(DirPathMngMapMutex);
        v_passes[0].p_manager = GetDirPathMng(DirPathMngKeyEvent);
        v_passes[1].p_manager = GetDirPathMng(DirPathMngKeyMovie);
        v_passes[2].p_manager = GetDirPathMng(DirPathMngKeySnap);
    }
    unsigned v_site = 0;
    for (const Pass& cr_pass : v_passes) {
        ++v_site;
        if (!cr_pass.p_manager) {
            if (cr_pass.cp_missing != nullptr) {
                DUREDEZO_LOG(LOG_LV_ERROR, "%s", cr_pass.cp_missing);
            }
            continue;
        }
        try {
            DirPathMngLock v_lock(*cr_pass.p_manager, "FileServerCommDriver::backupDataFile", v_site);
            (void)backupDataFile(FixedString(cr_pass.cp_kind), cr_pass.v_limit, cr_pass.p_manager.get());
        } catch (const std::exception& cr_e) {
            DUREDEZO_LOG(LOG_LV_ERROR, "Backup failed. (%s)", cr_e.what());
            break;
        }
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] FileServerCommDriver::backupDataFile()");
}

// ---- collection ----

namespace {

// Puts the path text in front of the latest list, and of the unlisted list when r_files
// does not hold it; registers it; empties the text.
void takeLatest(FixedString& r_text, const FileList& cr_files, FileList& r_latest, FileList& r_unlisted)
{
    if (r_text.IsEmpty()) {
        return;
    }
    auto p_file = std::make_shared<FilePath>(r_text);
    const FixedString v_text = p_file->ToString(true);
    r_latest.insert(r_latest.begin(), p_file);
    const bool v_listed = std::any_of(cr_files.begin(), cr_files.end(),
                                      [&v_text](const std::shared_ptr<FilePath>& cp_file) {
                                          return cp_file->ToString(true) == v_text;
                                      });
    if (!v_listed) {
        r_unlisted.insert(r_unlisted.begin(), p_file);
        DUREDEZO_LOG(LOG_LV_TRACE, " add to list : %s", v_text.GetString());
    }
    DeleteForbiddenList::Register(v_text);
    r_text = FixedString::Empty;
}

// The files left in the RAM directory besides its latest pair: a pair in flight when the
// process was killed, or one whose move into storage failed. Nothing else takes them any
// more (the recorder moves only the pair it replaces), so the turn delivers them as it
// delivers stored files: oldest first, not live, at most v_limit + 1 of them, each
// protected as it is taken. Producers write into the RAM directory only while they hold
// the manager's mutex, which the caller holds: every file seen here is whole.
void collectLeftLiveFiles(FileList& r_files, uint64_t v_limit, DirPathMng& r_manager)
{
    const DirPath& cr_ram = r_manager.GetRamDirPath();
    if (!cr_ram.Exists()) {
        return;
    }
    uint64_t v_taken = 0;
    for (const auto& cp_file : ListSortedFiles(cr_ram)) {
        const FixedString v_text = cp_file->ToString(true);
        if (!IsDataFileName(cp_file->GetLowestLayer()) || v_text == r_manager.mv_pending_data_file ||
            v_text == r_manager.mv_pending_side_file) {
            continue;
        }
        DUREDEZO_LOG(LOG_LV_DEBUG, " Left in the RAM directory, sent from there: %s", v_text.GetString());
        r_files.push_back(cp_file);
        DeleteForbiddenList::Register(v_text);
        if (++v_taken > v_limit) {
            return;
        }
    }
}

} // namespace

void CollectStoredFiles(FileList& r_files, uint64_t v_limit, FileList& r_latest, FileList& r_unlisted,
                        DirPathMng* p_manager)
{
    if (p_manager == nullptr) {
        return;
    }
    DirPathMngLock v_lock(*p_manager, "FileServerCommDriver::threadProc", 1);
    uint64_t v_taken = 0;
    StorageTreeWalk v_walk;
    v_walk.files_log_level = LOG_LV_DEBUG;
    v_walk.delete_empty_minute_dir = [p_manager](const DirPath&) {
        if (p_manager->mv_in_use) {
            DUREDEZO_LOG(LOG_LV_DEBUG, " Directory is empty, but locked to delete because jpeg will be created now.");
            return false;
        }
        return true;
    };
    v_walk.on_files = [&](const FileList& cr_files) {
        for (const auto& cp_file : cr_files) {
            r_files.push_back(cp_file);
            // Protected from here on: a deletion between this walk and the send would
            // otherwise make the file disappear under the sender.
            DeleteForbiddenList::Register(cp_file->ToString(true));
            if (++v_taken > v_limit) {
                return false;
            }
        }
        return true;
    };
    (void)WalkStorageTree(p_manager->GetStorageDirPath(), v_walk);
    collectLeftLiveFiles(r_files, v_limit, *p_manager);
    takeLatest(p_manager->mv_pending_data_file, r_files, r_latest, r_unlisted);
    takeLatest(p_manager->mv_pending_side_file, r_files, r_latest, r_unlisted);
}

} // namespace DURedEzo_RazirOvEVud
