// DURedEzo_CloudCommDriverTree.cpp
#include "DURedEzo_CloudCommDriverTree.h"

#include <algorithm>

#include "DURedEzo_DataFileName.h"
#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

namespace {

DirList listLogged(const DirPath& cr_dir)
{
    DirList v_dirs = ListSortedSubDirs(cr_dir);
    DUREDEZO_LOG(LOG_LV_TRACE, " Found %ld dirs in %s", static_cast<long>(v_dirs.size()),
                 cr_dir.ToString(true).GetString());
    return v_dirs;
}

// One half-minute directory; false when the walk must stop.
bool walkMinuteDir(const DirPath& cr_dir, const StorageTreeWalk& cr_walk)
{
    // Files are sorted by the capture time in their names, so on_files gets the oldest first.
    const FileList v_files = ListSortedFiles(cr_dir);
    DUREDEZO_LOG(cr_walk.files_log_level, " Found %ld files in %s",
                 static_cast<long>(v_files.size()), cr_dir.ToString(true).GetString());
    if (v_files.empty()) {
        // An unset hook counts as consent: the empty directory is kept only when a hook is set and
        // returns false.
        if (!cr_walk.delete_empty_minute_dir || cr_walk.delete_empty_minute_dir(cr_dir)) {
            (void)cr_dir.Delete();
        }
        return true;
    }
    return cr_walk.on_files(v_files);
}

// One date or half-hour directory: its sub-directories, or itself deleted when it has none.
template <typename CHILD_FUNC>
bool walkLevel(const DirPath& cr_dir, CHILD_FUNC&& r_child)
{
    // The listing is a snapshot taken before any child is visited, so deleting a child does not
    // disturb the loop. A directory whose last child goes during this walk is not checked again;
    // only a later walk finds it empty and deletes it.
    const DirList v_subs = listLogged(cr_dir);
    if (v_subs.empty()) {
        (void)cr_dir.Delete();
        return true;
    }
    for (const auto& cp_sub : v_subs) {
        // A false from a child ends this level at once, leaving its later siblings unlisted and
        // undeleted.
        if (!r_child(*cp_sub)) {
            return false;
        }
    }
    return true;
}

} // namespace

DirList ListSortedSubDirs(const DirPath& cr_dir)
{
    DirList v_dirs;
    cr_dir.ForEachSubDirs(v_dirs);
    std::sort(v_dirs.begin(), v_dirs.end(), LessByNameT<DirPath>);
    return v_dirs;
}

FileList ListSortedFiles(const DirPath& cr_dir)
{
    FileList v_files;
    cr_dir.ForEachFiles(v_files);
    std::sort(v_files.begin(), v_files.end(), LessByCaptureTimeT<FilePath>);
    return v_files;
}

// The root is listed here rather than through walkLevel, so it stays in place even when it is
// empty, and the result is then true.
bool WalkStorageTree(const DirPath& cr_root, const StorageTreeWalk& cr_walk)
{
    for (const auto& cp_date : listLogged(cr_root)) {
        // The nested calls descend from date to half-hour to half-minute; a false from on_files
        // passes up through both walkLevel calls.
        const bool v_go_on = walkLevel(*cp_date, [&cr_walk](const DirPath& cr_half_hour) {
            return walkLevel(cr_half_hour,
                             [&cr_walk](const DirPath& cr_minute) { return walkMinuteDir(cr_minute, cr_walk); });
        });
        if (!v_go_on) {
            return false;
        }
    }
    return true;
}

} // namespace DURedEzo_RazirOvEVud
