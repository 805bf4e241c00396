// DURedEzo_CloudCommDriverTree.h
// Internal to the file sender: walks of one kind's storage tree, oldest first. Each level
// (date, half-hour, half-minute directories) is listed on its own and sorted by name, and
// a walk stops as soon as its caller has what it needs, so a walk never lists more of the
// tree than its quota takes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DURedEzo_FilePath.h"

namespace DURedEzo_RazirOvEVud {

using DirList = std::vector<std::shared_ptr<DirPath>>;
using FileList = std::vector<std::shared_ptr<FilePath>>;

// The sub-directories of a directory, sorted by name.
DirList ListSortedSubDirs(const DirPath& cr_dir);
// The regular files of a directory, sorted by the capture time in their names.
FileList ListSortedFiles(const DirPath& cr_dir);

struct StorageTreeWalk {
    // Level of the " Found %ld files in %s" line.
    int32_t files_log_level = 6;
    // For an empty half-minute directory: true to delete it.
    std::function<bool(const DirPath&)> delete_empty_minute_dir;
    // For a half-minute directory with files (sorted oldest first): false stops the walk.
    std::function<bool(const FileList&)> on_files;
};

/// Walks the tree below cr_root oldest first, logging " Found %ld dirs in %s" for every
/// listing; an empty date or half-hour directory is deleted, an empty half-minute
/// directory when the hook says so. Returns false when on_files stopped the walk.
bool WalkStorageTree(const DirPath& cr_root, const StorageTreeWalk& cr_walk);

} // namespace DURedEzo_RazirOvEVud
