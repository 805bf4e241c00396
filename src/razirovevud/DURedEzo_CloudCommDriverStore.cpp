// DURedEzo_CloudCommDriverStore.cpp
// FileServerCommDriver: the storage mode, the per-kind counts and limits, moving and
// deleting single data files, and the deletion of the oldest stored files or directories.
#include "DURedEzo_CloudCommDriver.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "DURedEzo_CloudCommDriverTree.h"
#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

namespace {

// Both sizes are fixed estimates, 400 KiB and 300 KiB. ComputeBackupLimits uses them in both
// directions, to turn counts into bytes and bytes into counts, so a change here moves every limit.
constexpr uint64_t BYTES_PER_PICTURE = 409600; // a counted snapshot, or an event shot with its record
constexpr uint64_t BYTES_PER_SEGMENT = 307200; // a counted segment with its side file

// Finds the part anywhere in the text, so a full file path matches as well as a bare kind path.
bool textContains(const IFixedString& cr_text, const char* cp_part)
{
    return std::strstr(cr_text.GetString(), cp_part) != nullptr;
}

// Takes the extension without its dot, unlike ChangeExtension, which is given ".dts" with one.
bool extensionIs(const FilePath& cr_file, const char* cp_extension)
{
    const StringAdaptor v_extension = cr_file.Extension();
    return v_extension.GetLength() == std::strlen(cp_extension) &&
           std::memcmp(v_extension.GetString(), cp_extension, v_extension.GetLength()) == 0;
}

} // namespace

// ---- mode and counts ----

bool FileServerCommDriver::isDirectoryOnSDCard(const IFixedString& cr_path)
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "target path %s, SD root %s", cr_path.GetString(), mv_sd_root.c_str());
    // The state alone decides; the path is just logged. While the state is 1, each path counts as
    // being on the card, and the counting and the file limit are switched off for all kinds
    // together.
    return mv_sd_card_state == 1;
}

// Adds v_delta to the count of the first kind whose path part occurs in cr_path, looking for
// event, movie and snapshot in that order. A path with none of them changes nothing. Data files
// and side files each count as one.
void FileServerCommDriver::CountDataFiles(const IFixedString& cr_path, int v_delta)
{
    const char* cp_name = nullptr;
    std::atomic<int32_t>* p_count = nullptr;
    if (textContains(cr_path, KIND_PATH_EVENT)) {
        cp_name = "EVENT";
        p_count = &mv_event_file_count;
    } else if (textContains(cr_path, KIND_PATH_MOVIE)) {
        cp_name = "h264";
        p_count = &mv_h264_file_count;
    } else if (textContains(cr_path, KIND_PATH_SNAP)) {
        cp_name = "JPEG";
        p_count = &mv_snap_file_count;
    } else {
        return;
    }
    // A plain atomic add could not keep the count between 0 and INT32_MAX. When another thread
    // changes the count in between, the exchange fails, loads the new value into v_old, and the
    // sum is made again. A count of 1 with a delta of -3 ends at 0.
    int32_t v_old = p_count->load();
    int32_t v_new = 0;
    do {
        // Added in 64 bits, because the 32-bit sum could overflow before it is limited.
        const int64_t v_sum = static_cast<int64_t>(v_old) + v_delta;
        v_new = v_sum < 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(v_sum, INT32_MAX));
    } while (!p_count->compare_exchange_weak(v_old, v_new));
    DUREDEZO_LOG(LOG_LV_DEBUG, "updated file count for %s: count:%d", cp_name, v_new);
}

// Tries a rename first and falls back to copy and delete, as is needed between two file systems,
// where a rename cannot work. Failures of either way come out as StoreFailure, with the error
// number when the copy could not write.
void FileServerCommDriver::moveDataFile(const FilePath& cr_source, const FilePath& cr_destination)
{
    const FixedString v_source = cr_source.ToString(true);
    const FixedString v_destination = cr_destination.ToString(true);
    // On one file system a rename moves the file whole and at once: no copy to undo, and
    // no moment with the file in both trees.
    if (std::rename(v_source.GetString(), v_destination.GetString()) != 0) {
        try {
            cr_source.Copy(cr_destination);
        } catch (const PathExceptionWriteFile& cr_e) {
            throw StoreFailure(cr_e.what(), cr_e.GetErrorNumber());
        } catch (const std::exception& cr_e) {
            throw StoreFailure(cr_e.what(), 0);
        }
        if (cr_source.Delete() != 0) {
            // Keeping both would send the file twice: the copy goes, the source stays.
            (void)cr_destination.Delete();
            DUREDEZO_LOG(LOG_LV_ERROR, "The source could not be deleted after its copy; the copy is deleted. (%s)",
                         v_source.GetString());
            throw StoreFailure("deleting the source has failed", 0);
        }
    }
    // Counted last, so a move that failed leaves the count as it was. The source is not
    // subtracted: files in the RAM data path were never counted.
    if (!isDirectoryOnSDCard(v_destination)) {
        CountDataFiles(v_destination, +1);
    }
}

// The count goes down only after the delete has worked; a failed delete throws and leaves it
// alone. This handles one file, so a data file with its side file takes two calls.
void FileServerCommDriver::deleteDataFile(const FilePath& cr_file)
{
    if (cr_file.Delete() != 0) {
        throw StoreFailure("deleting a data file has failed", 0);
    }
    const FixedString v_text = cr_file.ToString(true);
    if (!isDirectoryOnSDCard(v_text)) {
        CountDataFiles(v_text, -1);
    }
}

bool FileServerCommDriver::CheckDeleteForbidden(const IFixedString& cr_path)
{
    // Passed through FilePath, so that the list is searched with the text that ToString(true)
    // gives, in whatever form the caller wrote the path.
    const FixedString v_text = FilePath(cr_path).ToString(true);
    if (DeleteForbiddenList::Contains(v_text)) {
        DUREDEZO_LOG(LOG_LV_TRACE, "File is in Do Not Delete List: %s", v_text.GetString());
        return true;
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "File is not in Do Not Delete List: %s", v_text.GetString());
    return false;
}

// ---- free space and limits ----

void FileServerCommDriver::updateSDCardFull()
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] FileServerCommDriver::updateSDCardFull()");
    uint64_t v_available = 0;
    uint64_t v_total = 0;
    if (mv_sd_root.empty() || !DirPath(FixedString(mv_sd_root.c_str())).GetDiskFreeSpace(v_available, v_total)) {
        DUREDEZO_LOG(LOG_LV_ERROR, "Failed to obtain available disk space.");
        // Unknown space is treated as full, so a card that cannot be read is not taken for one
        // with room.
        mv_is_sd_card_full.store(true);
        return;
    }
    // Full means that less than a twentieth, 5 percent, is free. With a total of 32,000,000,000
    // bytes the flag is set below 1,600,000,000 and cleared at exactly that value.
    if (v_available < v_total / 20) {
        DUREDEZO_LOG(LOG_LV_WARNG, "SD card is almost full. (available space: %llu, total space: %llu)",
                     static_cast<unsigned long long>(v_available), static_cast<unsigned long long>(v_total));
        mv_is_sd_card_full.store(true);
        return;
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "SD card available space: %llu, total space: %llu",
                 static_cast<unsigned long long>(v_available), static_cast<unsigned long long>(v_total));
    mv_is_sd_card_full.store(false);
}

// Works out how many files of each kind may be stored if half of the disk is to stay free. Total
// 40,960,000, free 20,480,000, 20 event, 10 snapshot and 8 segment files: the stored files stand
// for 20 pictures and 4 segments, or 9,420,800 bytes, so 29,900,800 are available. Less half the
// total, 9,420,800 remain: the limits are event 46, h264 60, snap 23.
BackupLimits ComputeBackupLimits(uint64_t v_free, uint64_t v_total, int32_t v_event_count, int32_t v_snap_count,
                                 int32_t v_h264_count)
{
    BackupLimits v_limits;
    // Event shots and segments are stored as two files each, so their counts are halved. A
    // snapshot is a single file.
    const int64_t v_pictures = static_cast<int64_t>(v_event_count / 2) + v_snap_count;
    const int64_t v_segments = v_h264_count / 2;
    // What the stored files take up is added to the free space, since deleting them would give it
    // back. Without this the limits would sink with each file stored. Negative counts are raised
    // to 0 before the cast, which would turn them into huge numbers.
    v_limits.app_available = v_free + static_cast<uint64_t>(std::max<int64_t>(v_pictures, 0)) * BYTES_PER_PICTURE +
                             static_cast<uint64_t>(std::max<int64_t>(v_segments, 0)) * BYTES_PER_SEGMENT;
    // The sizes are estimates, so the sum can come out larger than the disk.
    const uint64_t v_usable = std::min(v_limits.app_available, v_total);
    // Tested before the subtraction, which is unsigned and would wrap. A total of 0 is what the
    // caller passes when the space could not be read.
    if (v_total == 0 || v_usable < v_total / 2) {
        v_limits.space = 0;
    } else {
        v_limits.space = v_usable - v_total / 2;
    }
    // Doubled after the division, so the limit is even and counts whole pairs of data file and
    // side file. Each limit is worked out as if its kind had the whole space to itself.
    v_limits.event = 2 * (v_limits.space / BYTES_PER_PICTURE);
    v_limits.h264 = 2 * (v_limits.space / BYTES_PER_SEGMENT);
    v_limits.snap = v_limits.space / BYTES_PER_PICTURE;
    return v_limits;
}

// With the bounds 50 and 200, the value 46 becomes 50, 120 stays and 300 becomes 200.
uint64_t ClampLimit(uint64_t v_value, uint64_t v_min, uint64_t v_max)
{
    if (v_value > v_max) {
        return v_max;
    }
    return v_value < v_min ? v_min : v_value;
}

// The upper bound counts as the default value. A line is written only when the limit leaves or
// regains it: with a bound of 200, the steps 200 to 150 and 120 to 200 are logged, while 150 to
// 120 is not.
void FileServerCommDriver::logLimitChange(const char* cp_kind, uint64_t v_old, uint64_t v_new, uint64_t v_max,
                                          bool v_dot) const
{
    if (v_old == v_max && v_new != v_max) {
        DUREDEZO_LOG(LOG_LV_WARNG, "%s File limit changed. default: %llu -> %llu", cp_kind,
                     static_cast<unsigned long long>(v_old), static_cast<unsigned long long>(v_new));
    } else if (v_old != v_max && v_new == v_max) {
        DUREDEZO_LOG(LOG_LV_WARNG, "%s File limit has been changed to default value: %llu%s", cp_kind,
                     static_cast<unsigned long long>(v_max), v_dot ? "." : "");
    }
}

// Reads the space of the RAM disk, computes the raw limits from it and the current counts, and
// stores each one clamped to the bounds of its kind. DeleteOldFilesIfNeeded compares against these
// stored limits.
void FileServerCommDriver::updateBackupFileCount()
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[updateBackupFileCount] updateBackupFileCount()");
    uint64_t v_free = 0;
    uint64_t v_total = 0;
    if (!DirPath(FixedString(mv_ram_data_path.c_str())).GetDiskFreeSpace(v_free, v_total)) {
        DUREDEZO_LOG(LOG_LV_ERROR, "Failed to obtain available disk space.");
        // With zeros the raw limits are all 0, so each kind falls back to its minimum.
        v_free = 0;
        v_total = 0;
    }
    const BackupLimits v_raw = ComputeBackupLimits(v_free, v_total, mv_event_file_count.load(),
                                                   mv_snap_file_count.load(), mv_h264_file_count.load());
    DUREDEZO_LOG(LOG_LV_DEBUG, "app_available_space: %llu, available_space %llu, total_space %llu",
                 static_cast<unsigned long long>(v_raw.app_available), static_cast<unsigned long long>(v_free),
                 static_cast<unsigned long long>(v_total));
    if (v_raw.space == 0) {
        DUREDEZO_LOG(LOG_LV_WARNG, "The total free space on the RAM disk is less than half full.");
    }
    struct Step {
        // A reference, because the new limit is written through it into the state that the other
        // methods read.
        KindState& r_kind;
        uint64_t v_raw;
        const char* cp_name;
        bool v_dot;
    };
    // Pairs the entries of mv_kinds with the raw limits by position: event, H.264, snapshot. If
    // the order of mv_kinds changes, this table must follow, or a kind gets the limit of another.
    const Step v_steps[] = {{mv_kinds[0], v_raw.event, "Event", false},
                            {mv_kinds[1], v_raw.h264, "H.264", true},
                            {mv_kinds[2], v_raw.snap, "Snapshot", true}};
    for (const Step& cr_step : v_steps) {
        const uint64_t v_new = ClampLimit(cr_step.v_raw, cr_step.r_kind.v_min, cr_step.r_kind.v_max);
        // Stores the new limit and fetches the old one in a single step, so the logged change is
        // the one that took place.
        const uint64_t v_old = cr_step.r_kind.r_limit.exchange(v_new);
        logLimitChange(cr_step.cp_name, v_old, v_new, cr_step.r_kind.v_max, cr_step.v_dot);
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "app_available_space: %llu, available_space %llu, total_space %llu",
                 static_cast<unsigned long long>(v_raw.space), static_cast<unsigned long long>(v_free),
                 static_cast<unsigned long long>(v_total));
    DUREDEZO_LOG(LOG_LV_DEBUG, "limit_count: event %llu, h264 %llu, snap %llu",
                 static_cast<unsigned long long>(mv_event_limit_count.load()),
                 static_cast<unsigned long long>(mv_h264_limit_count.load()),
                 static_cast<unsigned long long>(mv_snap_limit_count.load()));
    DUREDEZO_LOG(LOG_LV_DEBUG, "count: event %d, h264 %d, snap %d", mv_event_file_count.load(),
                 mv_h264_file_count.load(), mv_snap_file_count.load());
    DUREDEZO_LOG(LOG_LV_TRACE, "[EXIT][updateBackupFileCount] updateBackupFileCount()");
}

// ---- deletion of the oldest ----

bool FileServerCommDriver::deleteOldestStoredFile(const FilePath& cr_file, bool v_is_event, int64_t& r_deleted,
                                                  LostFileTally& r_lost)
{
    // Only the data file is looked up in the list; its side file shares its fate. The result false
    // means that nothing was deleted, and the caller goes on to the next file.
    if (CheckDeleteForbidden(cr_file.ToString(true))) {
        return false;
    }
    // Stays null for a snapshot, which has no side file. A segment has a ".dts" file and an event
    // shot a ".dat" file.
    const char* cp_side_extension = nullptr;
    if (extensionIs(cr_file, "ts")) {
        cp_side_extension = ".dts";
    } else if (extensionIs(cr_file, "jpg")) {
        cp_side_extension = v_is_event ? ".dat" : nullptr;
    } else {
        return false; // side files go with their data file; anything else stays
    }
    // Throws when the delete fails, so the number and the tally below take in just the files that
    // are gone.
    deleteDataFile(cr_file);
    ++r_deleted;
    r_lost.Add(cr_file);
    if (cp_side_extension != nullptr) {
        const FilePath v_side = cr_file.ChangeExtension(cp_side_extension);
        // A missing side file is passed over. One that is there adds to r_deleted as well, because
        // the counts and limits are in files, not pairs.
        if (v_side.Exists()) {
            deleteDataFile(v_side);
            ++r_deleted;
            r_lost.Add(v_side);
        }
    }
    return true;
}

// Makes room in one kind for v_move files that are about to arrive. It does nothing while storage
// is on the card, or for a path that is not exactly one of the kind paths.
void FileServerCommDriver::DeleteOldFilesIfNeeded(const IFixedString& cr_kind_path, int64_t v_move)
{
    if (isDirectoryOnSDCard(cr_kind_path)) {
        return;
    }
    KindState* p_kind = nullptr;
    if (!kindByPath(cr_kind_path, p_kind)) {
        return;
    }
    const int32_t v_count = p_kind->r_count.load();
    const uint64_t v_limit = p_kind->r_limit.load();
    // Worked out in signed numbers, since it is below zero while there is room. 98 stored files, 4
    // to come and a limit of 100 give 2 files to delete; 90 stored files give -6, and nothing is
    // done.
    const int64_t v_over = static_cast<int64_t>(v_count) - static_cast<int64_t>(v_limit) + v_move;
    DUREDEZO_LOG(LOG_LV_TRACE, "Over(%lld) = current(%d) + move(%lld) - limit(%llu)", static_cast<long long>(v_over),
                 v_count, static_cast<long long>(v_move), static_cast<unsigned long long>(v_limit));
    if (v_over <= 0) {
        return;
    }
    const bool v_is_event = std::strcmp(p_kind->cp_kind_path, KIND_PATH_EVENT) == 0;
    int64_t v_deleted = 0;
    // Its destructor writes the line, so the loss is reported on every way out, also when the walk
    // ends with an exception.
    LostFileTally v_lost("the stored-file limit");
    StorageTreeWalk v_walk;
    v_walk.on_files = [&](const FileList& cr_files) {
        for (const auto& cp_file : cr_files) {
            // The number is tested after a data file and its side file are both gone, so a pair is
            // not split for the sake of the limit. With 3 files over, two pairs go and 4 files are
            // deleted.
            if (deleteOldestStoredFile(*cp_file, v_is_event, v_deleted, v_lost) && v_deleted >= v_over) {
                DUREDEZO_LOG(LOG_LV_TRACE, "Finish Delete %ld files.", static_cast<long>(v_deleted));
                return false;
            }
        }
        return true;
    };
    try {
        (void)WalkStorageTree(DirPath(FixedString((mv_storage_data_path + p_kind->cp_kind_path).c_str())), v_walk);
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_WARNG, "Failed to delete files. (%s)", cr_e.what());
    }
}

// Goes down through date, half-hour and half-minute directories and deletes the half-minute ones
// whole until the wanted number is reached. Blank directories met on the way are removed too, but
// do not count.
void FileServerCommDriver::DeleteOldDirectories(const IFixedString& cr_target, uint64_t v_num_dirs_to_delete)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] FileServerCommDriver::DeleteOldDirectories(): num_dirs_to_delete:%llu, target: %s",
                 static_cast<unsigned long long>(v_num_dirs_to_delete), cr_target.GetString());
    const DirPath v_target(cr_target);
    const DirList v_dates = ListSortedSubDirs(v_target);
    uint64_t v_deleted = 0;
    LostFileTally v_lost("the free-space rule of the storage card");
    auto v_exit = [&] {
        DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] FileServerCommDriver::DeleteOldDirectories(): num_dirs_to_delete:%llu, target: %s",
                     static_cast<unsigned long long>(v_num_dirs_to_delete), cr_target.GetString());
    };
    if (v_dates.empty()) {
        DUREDEZO_LOG(LOG_LV_TRACE, "no sub directories found in %s", cr_target.GetString());
        return;
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "Found %ld subdirs in date-level dir: %s", static_cast<long>(v_dates.size()),
                 cr_target.GetString());
    // One half-minute directory: false once enough directories are gone.
    auto v_minute = [&](const DirPath& cr_dir) {
        // The names are collected before the deletion, because the tally and the count need them
        // afterwards.
        FileList v_files;
        cr_dir.ForEachFiles(v_files);
        const FixedString v_text = cr_dir.ToString(true);
        if (v_files.empty()) {
            DUREDEZO_LOG(LOG_LV_TRACE, "delete blank minutes-level dir: %s", v_text.GetString());
            (void)cr_dir.Delete();
            return true;
        }
        DUREDEZO_LOG(LOG_LV_TRACE, "delete directory and all its content: %s", v_text.GetString());
        // The tally and the count follow the deletion, so an exception thrown here leaves both
        // without these files.
        cr_dir.Delete_all();
        for (const auto& cp_file : v_files) {
            v_lost.Add(*cp_file);
        }
        if (!isDirectoryOnSDCard(v_text)) {
            CountDataFiles(v_text, -static_cast<int>(v_files.size()));
        }
        // Only directories that held files get here. The test comes after the deletion, so even a
        // wanted number of 0 removes the first one that is not blank.
        ++v_deleted;
        if (v_deleted < v_num_dirs_to_delete) {
            return true;
        }
        DUREDEZO_LOG(LOG_LV_TRACE, "Finish Delete %ld dirs.", static_cast<long>(v_deleted));
        return false;
    };
    // A date or half-hour directory; cp_level names it in the lines.
    auto v_level = [](const DirPath& cr_dir, const char* cp_blank, const char* cp_found, auto&& r_child) {
        // The list is taken before the children are visited. A directory whose last child goes in
        // this pass therefore stays, and a later pass finds it blank and deletes it.
        const DirList v_subs = ListSortedSubDirs(cr_dir);
        const FixedString v_text = cr_dir.ToString(true);
        if (v_subs.empty()) {
            DUREDEZO_LOG(LOG_LV_TRACE, "delete blank %s-level dir: %s", cp_blank, v_text.GetString());
            (void)cr_dir.Delete();
            return true;
        }
        DUREDEZO_LOG(LOG_LV_TRACE, "Found %ld subdirs in %s-level dir: %s", static_cast<long>(v_subs.size()), cp_found,
                     v_text.GetString());
        for (const auto& cp_sub : v_subs) {
            // A false from the half-minute step is handed up through both levels and ends the
            // outer loop as well.
            if (!r_child(*cp_sub)) {
                return false;
            }
        }
        return true;
    };
    for (const auto& cp_date : v_dates) {
        const bool v_go_on = v_level(*cp_date, "date", "hour", [&](const DirPath& cr_half_hour) {
            return v_level(cr_half_hour, "hour", "minutes", v_minute);
        });
        if (!v_go_on) {
            break;
        }
    }
    v_exit();
}

// ---- kinds ----

bool FileServerCommDriver::kindByPath(const IFixedString& cr_kind_path, KindState*& rp_state)
{
    // Compares the whole text, unlike CountDataFiles, which searches within it. A full file path
    // finds no kind here, and rp_state is then left untouched.
    for (KindState& r_kind : mv_kinds) {
        if (FixedString(cr_kind_path).Compare(r_kind.cp_kind_path) == 0) {
            rp_state = &r_kind;
            return true;
        }
    }
    return false;
}

// The form for the getters below: an unknown kind path gives null, which they turn into 0. The
// argument must not be null, since strcmp reads it.
const FileServerCommDriver::KindState* FileServerCommDriver::kindByPath(const char* cp_kind_path) const
{
    for (const KindState& cr_kind : mv_kinds) {
        if (std::strcmp(cp_kind_path, cr_kind.cp_kind_path) == 0) {
            return &cr_kind;
        }
    }
    return nullptr;
}

// Data files and side files both count, so 10 event shots with their records give 20.
int32_t FileServerCommDriver::GetFileCount(const char* cp_kind_path) const
{
    const KindState* cp_kind = kindByPath(cp_kind_path);
    return cp_kind == nullptr ? 0 : cp_kind->r_count.load();
}

// The limit last stored by updateBackupFileCount, or the starting value before its first run. A 0
// for an unknown kind looks the same as a real limit of 0.
uint64_t FileServerCommDriver::GetLimitCount(const char* cp_kind_path) const
{
    const KindState* cp_kind = kindByPath(cp_kind_path);
    return cp_kind == nullptr ? 0 : cp_kind->r_limit.load();
}

// The lower bound of the clamp, and so the limit in force when the disk has no space to give.
uint64_t FileServerCommDriver::GetMinCount(const char* cp_kind_path) const
{
    const KindState* cp_kind = kindByPath(cp_kind_path);
    return cp_kind == nullptr ? 0 : cp_kind->v_min;
}

// The upper bound of the clamp, which logLimitChange treats as the default limit.
uint64_t FileServerCommDriver::GetMaxCount(const char* cp_kind_path) const
{
    const KindState* cp_kind = kindByPath(cp_kind_path);
    return cp_kind == nullptr ? 0 : cp_kind->v_max;
}

} // namespace DURedEzo_RazirOvEVud
