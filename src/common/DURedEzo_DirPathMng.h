// DURedEzo_DirPathMng.h
// The manager of one kind of recorded data (movie segments, snapshots, event shots): its
// storage and RAM directories, the mutex that every producer and the file sender hold
// while they touch files of that kind, and the pending file pair of the last producer.
// The three managers live in the process-wide DirPathMngMap, guarded by
// DirPathMngMapMutex.
//
// Lock order (DURedEzo_Mutex.h): DirPathMngMapMutex may be held while a manager's mutex is
// taken (the registration does so); a holder of a manager's mutex never takes
// DirPathMngMapMutex.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "DURedEzo_FilePath.h"
#include "DURedEzo_Mutex.h"
#include "DURedEzo_String.h"
#include "DURedEzo_UserContext.h"

namespace DURedEzo_RazirOvEVud {

class DirPathMng
{
public:
    // Copies both directories (storage first); pending texts empty, in-use flag false.
    DirPathMng(const DirPath& cr_storage, const DirPath& cr_ram);
    ~DirPathMng() = default;
    DirPathMng(const DirPathMng&) = delete;
    DirPathMng& operator=(const DirPathMng&) = delete;

    Mutex& GetMutex() { return mv_mutex; }
    const DirPath& GetStorageDirPath() const { return mv_storage_dir; }
    const DirPath& GetRamDirPath() const { return mv_ram_dir; }

    // Walk callback that appends every file entry to the vector held by the context
    // (a CppUserContext_SingleData<std::vector<std::shared_ptr<FilePath>>*>). False
    // (stop) when the context holds no vector.
    static bool ListUpFileProc(const Path& cr_entry, std::shared_ptr<CppUserContext>& r_context);
    // Under the mutex: the files of the storage directory (one level) appended to the vector.
    void EnumFiles(std::vector<std::shared_ptr<FilePath>>* p_files);
    // Under the mutex: every file of the storage tree appended; empty sub-directories
    // found on the way are removed.
    void EnumAllFiles(std::vector<std::shared_ptr<FilePath>>* p_files);

    // Guarded by mv_mutex (read and written directly by its holders):
    FixedString mv_pending_data_file; // last file a producer placed in the RAM directory
    FixedString mv_pending_side_file; // its side file (".dts", ".dat"); empty for snapshots
    bool mv_in_use = false;           // a picture producer is creating a file right now

private:
    Mutex mv_mutex{LockRank::DataDirectory, "a data directory's mutex"}; // guards the three fields above and the recorded files of both directories
    const DirPath mv_storage_dir;
    const DirPath mv_ram_dir;
};

// Holds a manager's mutex for one section and logs the three "[MUTEX]" lines:
// "[MUTEX][WAIT ][<holder>][<site>] Locking DirPathMng::Mutex for <storage dir/>" before
// locking, "[MUTEX][START]..." once locked and "[MUTEX][END  ]..." just before unlocking.
// The manager is borrowed: it must outlive the lock.
class DirPathMngLock
{
public:
    DirPathMngLock(DirPathMng& r_mng, const char* cp_holder, unsigned v_site);
    ~DirPathMngLock();
    DirPathMngLock(const DirPathMngLock&) = delete;
    DirPathMngLock& operator=(const DirPathMngLock&) = delete;

private:
    void logLine(const char* cp_tag) const;

    DirPathMng& mr_mng;
    const char* mp_holder; // borrowed: a string literal of the caller
    unsigned mv_site;
    FixedString mv_storage_text;
};

using DirPathMngMapType = std::map<FixedString, std::shared_ptr<DirPathMng>>;

// Keys of the map.
extern const FixedString DirPathMngKeyMovie; // "Movie"
extern const FixedString DirPathMngKeySnap;  // "Snap"
extern const FixedString DirPathMngKeyEvent; // "Event"

extern DirPathMngMapType DirPathMngMap; // guarded by DirPathMngMapMutex
extern Mutex DirPathMngMapMutex;

// Under DirPathMngMapMutex: stores new managers for "Movie", "Snap" and "Event" (in this
// order) with the directories <data>/vantrel/Movie, .../SnapShots, .../EventShots of the
// storage and RAM data paths, replacing any that were there. Holders of an old manager
// keep it alive through their own shared pointer.
void RegisterDirPathMngs(const DirPath& cr_storage_data_path, const DirPath& cr_ram_data_path);
// The entry of a key, inserted empty when missing; every user treats an empty entry as a
// missing directory. The caller holds DirPathMngMapMutex and copies the pointer before it
// releases the mutex (entries are never removed, so the copy stays valid).
std::shared_ptr<DirPathMng>& GetDirPathMng(const FixedString& cr_key);
// Under DirPathMngMapMutex: a copy of the entry of a key (GetDirPathMng); null when empty.
std::shared_ptr<DirPathMng> CopyDirPathMng(const FixedString& cr_key);
// Under DirPathMngMapMutex: the manager of a file ("Event" when its text contains
// "EventShots", "Snap" when it contains "SnapShots", otherwise "Movie"); null when none
// is registered.
std::shared_ptr<DirPathMng> FindDirPathMngForFile(const IFixedString& cr_file_text);

} // namespace DURedEzo_RazirOvEVud
