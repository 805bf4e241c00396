// DURedEzo_CloudCommDriverLost.h
// Internal to the file sender: the recorded files that one deletion pass of the storage
// rules removes before they were delivered. Those files are lost to the service, so each
// pass that removes any says so in one line at level 3 (the default threshold shows it):
// how many files, of which kind, and the oldest and newest name. The detailed lines of
// the passes keep their own levels.
#pragma once

#include <cstdint>
#include <string>

#include "DURedEzo_FilePath.h"

namespace DURedEzo_RazirOvEVud {

class LostFileTally
{
public:
    /// cp_rule names the rule in the line ("the file limit", ...); borrowed, a literal.
    explicit LostFileTally(const char* cp_rule) : mp_rule(cp_rule) {}
    LostFileTally(const LostFileTally&) = delete;
    LostFileTally& operator=(const LostFileTally&) = delete;
    /// Writes the line of the pass, when it deleted anything.
    ~LostFileTally();

    /// One deleted file (the kind is read from the path of the first one).
    void Add(const Path& cr_file);
    int64_t Count() const { return mv_count; }

private:
    const char* mp_rule;
    int64_t mv_count = 0;
    std::string mv_kind;   // "Movie", "SnapShots", "EventShots" or "data"
    std::string mv_oldest; // file names; data file names sort in time order
    std::string mv_newest;
};

} // namespace DURedEzo_RazirOvEVud
