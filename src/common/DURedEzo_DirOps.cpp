// DURedEzo_DirOps.cpp
// Directory creation and removal, and the listing walks of one directory.
#include "DURedEzo_FilePath.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

namespace {

// Creates and removes single directories and walks their entries through readdir. The two vector
// listings share listEntries and differ only in the EntryKind they pass, while the two
// ForEachSubDirOrFile overloads hand entries to a callback with the caller's context. Streams are
// owned by DirStreamPtr, so an early return or an exception still closes them. Entry types come
// from stat, which follows links; only the recursive walk also asks lstat, to decide whether to
// descend. That walk's return value doubles as the emptiness test for the directory above it.
struct DirCloser {
    void operator()(DIR* p_dir) const { closedir(p_dir); }
};
using DirStreamPtr = std::unique_ptr<DIR, DirCloser>;

bool isDotOrDotDot(const char* cp_name)
{
    return std::strcmp(cp_name, ".") == 0 || std::strcmp(cp_name, "..") == 0;
}

FixedString toFixed(const std::string& cr_text)
{
    return cr_text.empty() ? FixedString() : FixedString(cr_text.data(), static_cast<uint32_t>(cr_text.size()));
}

// Which entries a listing keeps, and the names its log lines use.
struct EntryKind {
    const char* mp_func;   // the public operation, named in every line
    const char* mp_one;    // "file" or "dir"
    const char* mp_many;   // "files" or "dirs"
    bool mv_directories;   // keep directories (true) or everything else (false)
};

// Lists the entries of one directory, in directory-stream order, that are of the kind
// asked (followed through links by stat, as the listings have always done).
template <typename PATH>
void listEntries(const DirPath& cr_dir, const EntryKind& cr_kind, std::vector<std::shared_ptr<PATH>>& r_out)
{
    // This form ends in '/', so an entry path is made by plain appending: "/a/b/" and "c.ts" give
    // "/a/b/c.ts".
    const FixedString v_text = cr_dir.ToString(true);
    DUREDEZO_LOG_AS(LOG_LV_TRACE, cr_kind.mp_func, "[DirPath::%s] Listup %s in %s", cr_kind.mp_func,
                    cr_kind.mp_many, v_text.GetString());
    DirStreamPtr v_dir(opendir(cr_dir.ToString(false).GetString()));
    if (!v_dir) {
        DUREDEZO_LOG_AS(LOG_LV_WARNG, cr_kind.mp_func,
                        "[DirPath::%s] Opening a directory stream of this directory has been failed.", cr_kind.mp_func);
        return;
    }
    try {
        while (const dirent* cp_entry = readdir(v_dir.get())) {
            if (isDotOrDotDot(cp_entry->d_name)) {
                continue;
            }
            const std::string v_entry = std::string(v_text.GetString()) + cp_entry->d_name;
            DUREDEZO_LOG_AS(LOG_LV_TRACE, cr_kind.mp_func, " %s = %s", cr_kind.mp_one, cp_entry->d_name);
            struct stat v_stat {};
            // An entry that stat cannot reach, such as a dangling link or a file deleted since
            // readdir returned it, is left out of both kinds of listing.
            if (stat(v_entry.c_str(), &v_stat) != 0 || S_ISDIR(v_stat.st_mode) != cr_kind.mv_directories) {
                continue;
            }
            // Entries are appended and the vector is never cleared, so a caller that wants only
            // this directory must pass an empty one. After an exception, the entries added so far
            // stay in it.
            r_out.push_back(std::make_shared<PATH>(toFixed(v_entry)));
        }
        v_dir.reset();
    } catch (const std::exception& cr_e) {
        v_dir.reset();
        DUREDEZO_LOG_AS(LOG_LV_WARNG, cr_kind.mp_func, "[DirPath::%s] Exception occurred: %s", cr_kind.mp_func,
                        cr_e.what());
    }
    DUREDEZO_LOG_AS(LOG_LV_TRACE, cr_kind.mp_func, "[DirPath::%s] %u %s in %s", cr_kind.mp_func,
                    static_cast<unsigned>(r_out.size()), cr_kind.mp_many, v_text.GetString());
}

} // namespace

int DirPath::CreateDirectory() const
{
    if (IsRelative()) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[DirPath::CreateDirectory()] Forbidden creating a directory which path is relative.");
        return -1;
    }
    // Ends the recursion through the parents: for "/a/b" the calls go to "/a" and then to "/", and
    // the directories are made on the way back, outermost first.
    if (mv_layers.size() <= 1) {
        return 0; // the root
    }
    (void)GetParentDirectory().CreateDirectory();
    // The result of creating the parents is ignored, since a parent that is still missing makes
    // the mkdir below fail and report its own errno.
    if (Exists()) {
        return 0;
    }
    if (mkdir(ToString(false).GetString(), 0777) != 0) {
        // Saved at once, because Exists() and the logging may make calls that overwrite errno.
        const int v_errno = errno;
        if (v_errno == EEXIST && Exists()) {
            return 0; // made by another thread or process meanwhile
        }
        DUREDEZO_LOG(LOG_LV_WARNG, "[DirPath::CreateDirectory()] Creating a directory has been failed. (errno: %d)", v_errno);
        return -1;
    }
    return 0;
}

int DirPath::Delete() const
{
    if (IsRelative()) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[DirPath::Delete()] Forbidden deleting a file which path is relative.");
        return -1;
    }
    const FixedString v_text = ToString(true);
    // A directory that is already gone counts as deleted, so repeating the call gives 0 again.
    if (!Exists()) {
        DUREDEZO_LOG(LOG_LV_TRACE, "[DirPath::Delete] Directory is not exist: %s", v_text.GetString());
        return 0;
    }
    // A directory that still has entries cannot be removed this way; the call then returns -1 and
    // leaves the contents untouched.
    if (std::remove(v_text.GetString()) != 0) {
        DUREDEZO_LOG(LOG_LV_TRACE, "[DirPath::Delete] Failed to remove %s", v_text.GetString());
        return -1;
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "[DirPath::Delete] Success to remove %s", v_text.GetString());
    return 0;
}

void DirPath::ForEachFiles(std::vector<std::shared_ptr<FilePath>>& r_files) const
{
    // With false, the listing keeps whatever is not a directory, so sockets, pipes and devices
    // appear among the files too.
    listEntries(*this, EntryKind{"ForEachFiles", "file", "files", false}, r_files);
}

void DirPath::ForEachSubDirs(std::vector<std::shared_ptr<DirPath>>& r_dirs) const
{
    listEntries(*this, EntryKind{"ForEachSubDirs", "dir", "dirs", true}, r_dirs);
}

int DirPath::ForEachSubDirOrFile(DirWalkProcFunc cp_proc_func, std::shared_ptr<CppUserContext>& r_context) const
{
    if (cp_proc_func == nullptr) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[DirPath::ForEachSubDirOrFile] cp_proc_func is nullptr.");
        return -1;
    }
    const FixedString v_text = ToString(true);
    DirStreamPtr v_dir(opendir(ToString(false).GetString()));
    if (!v_dir) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[DirPath::ForEachSubDirOrFile] Opening a directory stream of this directory has been failed.");
        return -1;
    }
    try {
        while (const dirent* cp_entry = readdir(v_dir.get())) {
            if (isDotOrDotDot(cp_entry->d_name)) {
                continue;
            }
            const std::string v_entry = std::string(v_text.GetString()) + cp_entry->d_name;
            DUREDEZO_LOG(LOG_LV_TRACE, "[DirPath::ForEachSubDirOrFile] file= %s", v_entry.c_str());
            struct stat v_stat {};
            if (stat(v_entry.c_str(), &v_stat) != 0) {
                continue;
            }
            bool v_go_on = true;
            // The callback gets a DirPath or a FilePath to match the entry, which lets it tell
            // them apart through IsDirectory(). The object is a temporary, so the callback must
            // copy what it wants to keep.
            if (S_ISDIR(v_stat.st_mode)) {
                v_go_on = cp_proc_func(DirPath(toFixed(v_entry)), r_context);
            } else {
                v_go_on = cp_proc_func(FilePath(toFixed(v_entry)), r_context);
            }
            if (!v_go_on) {
                // A stop asked for by the callback is not an error: the method returns 0, just as
                // after a full walk.
                break;
            }
        }
    } catch (const std::exception& cr_e) {
        v_dir.reset();
        DUREDEZO_LOG(LOG_LV_WARNG, "[DirPath::ForEachSubDirOrFile] Exception occurred: %s", cr_e.what());
        // Exceptions derived from std::exception that the callback throws also end here, so they
        // reach the caller only as -1.
        return -1;
    }
    return 0;
}

int DirPath::ForEachSubDirOrFile(DirWalkProcFunc cp_proc_func, std::shared_ptr<CppUserContext>& r_context,
                                 bool v_files, bool v_dirs, bool v_recursive, bool v_remove_empty) const
{
    if (cp_proc_func == nullptr) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[DirPath::ForEachSubDirOrFile] cp_proc_func is nullptr.");
        return -1;
    }
    const FixedString v_text = ToString(true);
    DirStreamPtr v_dir(opendir(ToString(false).GetString()));
    if (!v_dir) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[DirPath::ForEachSubDirOrFile] Opening a directory stream of this directory has been failed.");
        return -1;
    }
    // Counts the direct entries that remain, not the files of the whole tree. With v_remove_empty,
    // a directory holding an empty "x" and a "y" with one file gives 1: "x" is removed and
    // skipped, "y" is counted once.
    int v_count = 0;
    try {
        while (const dirent* cp_entry = readdir(v_dir.get())) {
            if (isDotOrDotDot(cp_entry->d_name)) {
                continue;
            }
            const std::string v_entry = std::string(v_text.GetString()) + cp_entry->d_name;
            struct stat v_stat {};
            if (stat(v_entry.c_str(), &v_stat) != 0) {
                continue;
            }
            if (!S_ISDIR(v_stat.st_mode)) {
                // Counted before the callback and whatever v_files says, so files the caller did
                // not ask for still keep their directory from being taken as empty.
                ++v_count;
                if (v_files && !cp_proc_func(FilePath(toFixed(v_entry)), r_context)) {
                    return v_count;
                }
                continue;
            }
            const DirPath v_sub(toFixed(v_entry));
            // A directory is reported before its contents, so the callback sees a parent ahead of
            // its children.
            if (v_dirs && !cp_proc_func(v_sub, r_context)) {
                // The current directory is not yet in v_count; adding it keeps the result above 0,
                // so a calling walk does not take this directory for an empty one.
                return v_count + 1;
            }
            // A symbolic link to a directory is never walked into: a link to an ancestor
            // would make the walk endless.
            struct stat v_link {};
            const bool v_is_link = lstat(v_entry.c_str(), &v_link) == 0 && S_ISLNK(v_link.st_mode);
            if (v_recursive && !v_is_link) {
                // This level's stream stays open during the recursion, so the walk uses one
                // descriptor for each level of depth.
                const int v_sub_count =
                    v_sub.ForEachSubDirOrFile(cp_proc_func, r_context, v_files, v_dirs, v_recursive, v_remove_empty);
                // A failed sub-walk returns -1, which is not 0, so a directory that could not be
                // read is never removed. Nested empty directories go from the inside out: once
                // "x/y" is removed, "x" also returns 0 and goes too.
                if (v_sub_count == 0 && v_remove_empty) {
                    const FixedString v_sub_text = v_sub.ToString(true);
                    if (std::remove(v_sub_text.GetString()) == 0) {
                        DUREDEZO_LOG(LOG_LV_TRACE, "Success to remove %s", v_sub_text.GetString());
                        // Skips the increment below, so a removed directory does not count against
                        // its parent being empty.
                        continue;
                    }
                    DUREDEZO_LOG(LOG_LV_TRACE, "Failed to remove %s", v_sub_text.GetString());
                }
            }
            // Reached by directories that stay: those with contents, links, those not walked into,
            // and those whose removal failed.
            ++v_count;
        }
    } catch (const std::exception& cr_e) {
        v_dir.reset();
        DUREDEZO_LOG(LOG_LV_WARNG, "[DirPath::ForEachSubDirOrFile] Exception occurred: %s", cr_e.what());
        return -1;
    }
    return v_count;
}

} // namespace DURedEzo_RazirOvEVud
