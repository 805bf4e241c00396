// DURedEzo_DirTree.cpp
// Whole-tree operations: removing a tree and counting its files. Both walk by directory
// descriptors (openat/fstatat/unlinkat with O_NOFOLLOW and AT_SYMLINK_NOFOLLOW), so a
// symbolic link inside the tree is an entry of its own and never leads out of it, even
// when an entry is swapped for a link while the walk runs.
#include "DURedEzo_FilePath.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "DURedEzo_Limits.h"
#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

namespace {

// Deepest level a tree walk descends to (one open descriptor per level).
constexpr int MAX_TREE_DEPTH = Limits::DIR_TREE_MAX_DEPTH;

struct DirCloser {
    void operator()(DIR* p_dir) const { closedir(p_dir); }
};
using DirStreamPtr = std::unique_ptr<DIR, DirCloser>;

constexpr int OPEN_DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool isDotOrDotDot(const char* cp_name)
{
    return std::strcmp(cp_name, ".") == 0 || std::strcmp(cp_name, "..") == 0;
}

// Opens a directory stream on a descriptor (taking it over); null when that fails.
DirStreamPtr streamOf(int v_fd)
{
    if (v_fd < 0) {
        return DirStreamPtr();
    }
    DIR* p_dir = fdopendir(v_fd);
    if (p_dir == nullptr) {
        close(v_fd);
    }
    return DirStreamPtr(p_dir);
}

// Removes everything inside the open directory; cr_text is its text without the
// trailing '/', for the log lines.
void emptyTree(DIR* p_dir, const std::string& cr_text, int v_depth)
{
    const int v_dir_fd = dirfd(p_dir);
    while (const dirent* cp_entry = readdir(p_dir)) {
        const char* cp_name = cp_entry->d_name;
        if (isDotOrDotDot(cp_name)) {
            continue;
        }
        const std::string v_entry = cr_text + "/" + cp_name;
        struct stat v_stat {};
        if (fstatat(v_dir_fd, cp_name, &v_stat, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (!S_ISDIR(v_stat.st_mode)) {
            if (unlinkat(v_dir_fd, cp_name, 0) == 0) {
                DUREDEZO_LOG(LOG_LV_TRACE, "[FilePath::Delete()] File Deleted. [%s](%lu bytes)", v_entry.c_str(),
                             static_cast<unsigned long>(v_stat.st_size));
            } else {
                DUREDEZO_LOG(LOG_LV_WARNG, "[FilePath::Delete()] Deleting a file has been failed. (%s)", v_entry.c_str());
            }
            continue;
        }
        DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] DirPath::Delete_all(%s)", v_entry.c_str());
        if (v_depth < MAX_TREE_DEPTH) {
            DirStreamPtr v_sub = streamOf(openat(v_dir_fd, cp_name, OPEN_DIR_FLAGS));
            if (v_sub) {
                emptyTree(v_sub.get(), v_entry, v_depth + 1);
            }
        }
        if (unlinkat(v_dir_fd, cp_name, AT_REMOVEDIR) == 0) {
            DUREDEZO_LOG(LOG_LV_TRACE, "[DirPath::Delete] Success to remove %s/", v_entry.c_str());
        } else {
            DUREDEZO_LOG(LOG_LV_TRACE, "[DirPath::Delete] Failed to remove %s/", v_entry.c_str());
        }
        DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] DirPath::Delete_all()");
    }
}

int32_t countTree(DIR* p_dir, const std::string& cr_text, int v_depth)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] DirPath::CountFiles(%s)", cr_text.c_str());
    int32_t v_count = 0;
    const int v_dir_fd = dirfd(p_dir);
    while (const dirent* cp_entry = readdir(p_dir)) {
        const char* cp_name = cp_entry->d_name;
        if (isDotOrDotDot(cp_name)) {
            continue;
        }
        struct stat v_stat {};
        if (fstatat(v_dir_fd, cp_name, &v_stat, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (!S_ISDIR(v_stat.st_mode)) {
            ++v_count;
            continue;
        }
        const std::string v_entry = cr_text + "/" + cp_name;
        DirStreamPtr v_sub;
        if (v_depth < MAX_TREE_DEPTH) {
            v_sub = streamOf(openat(v_dir_fd, cp_name, OPEN_DIR_FLAGS));
        }
        if (v_sub) {
            v_count += countTree(v_sub.get(), v_entry, v_depth + 1);
        } else {
            DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] DirPath::CountFiles(%s)", v_entry.c_str());
            DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] DirPath::CountFiles(): %d", 0);
        }
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] DirPath::CountFiles(): %d", v_count);
    return v_count;
}

} // namespace

void DirPath::Delete_all() const
{
    const FixedString v_text = ToString(false);
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] DirPath::Delete_all(%s)", v_text.GetString());
    if (mv_layers.size() <= 1 || IsRelative()) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[DirPath::Delete_all] Refused deleting an empty, relative or root path. (%s)",
                     v_text.GetString());
        return;
    }
    try {
        // O_NOFOLLOW: a tree whose own name is a symbolic link is not entered at all.
        DirStreamPtr v_dir = streamOf(open(v_text.GetString(), OPEN_DIR_FLAGS));
        if (v_dir) {
            emptyTree(v_dir.get(), std::string(v_text.GetString()), 1);
        }
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[DirPath::Delete_all] Exception occurred: %s", cr_e.what());
    }
    (void)Delete();
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] DirPath::Delete_all()");
}

int32_t DirPath::CountFiles() const
{
    const FixedString v_text = ToString(false);
    int32_t v_count = 0;
    try {
        // The directory itself may be reached through a link (a data path on another
        // disk); links inside it are not followed.
        DirStreamPtr v_dir(opendir(v_text.GetString()));
        if (v_dir) {
            return countTree(v_dir.get(), std::string(v_text.GetString()), 1);
        }
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[DirPath::CountFiles] Exception occurred: %s", cr_e.what());
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] DirPath::CountFiles(%s)", v_text.GetString());
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] DirPath::CountFiles(): %d", v_count);
    return v_count;
}

} // namespace DURedEzo_RazirOvEVud
