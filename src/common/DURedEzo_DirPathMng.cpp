// DURedEzo_DirPathMng.cpp
#include "DURedEzo_DirPathMng.h"

#include <string>

#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

// Keeps one manager for each kind of recorded data in a global map and lists the files each one
// stores. RegisterDirPathMngs fills the map, and CopyDirPathMng and FindDirPathMngForFile hand out
// shared pointers copied under the map's mutex. The listings hold the manager's own mutex through
// DirPathMngLock and collect files by passing ListUpFileProc to the directory walk.
const FixedString DirPathMngKeyMovie{"Movie"};
const FixedString DirPathMngKeySnap{"Snap"};
const FixedString DirPathMngKeyEvent{"Event"};

DirPathMngMapType DirPathMngMap;
Mutex DirPathMngMapMutex{LockRank::DirectoryRegistry, "DirPathMngMapMutex"};

namespace {
using FileListContext = CppUserContext_SingleData<std::vector<std::shared_ptr<FilePath>>*>;

bool textContains(const IFixedString& cr_text, const char* cp_part)
{
    const std::string v_text(cr_text.GetString(), cr_text.GetLength());
    return v_text.find(cp_part) != std::string::npos;
}
} // namespace

DirPathMng::DirPathMng(const DirPath& cr_storage, const DirPath& cr_ram)
    : mv_storage_dir(cr_storage), mv_ram_dir(cr_ram)
{
}

bool DirPathMng::ListUpFileProc(const Path& cr_entry, std::shared_ptr<CppUserContext>& r_context)
{
    // The cast gives null both for an empty context and for one of another type, so a single test
    // below covers each case.
    auto* p_context = dynamic_cast<FileListContext*>(r_context.get());
    std::vector<std::shared_ptr<FilePath>>* p_dst_container = p_context == nullptr ? nullptr : p_context->mv_data;
    if (p_dst_container == nullptr) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[DirPathMng::ListUpFileProc] p_dst_container is nullptr.");
        return false;
    }
    if (!cr_entry.IsDirectory()) {
        // The walk passes a temporary object, so its text is copied into a new FilePath that can
        // outlive the callback.
        p_dst_container->push_back(std::make_shared<FilePath>(cr_entry.ToString(true)));
    }
    return true;
}

void DirPathMng::EnumFiles(std::vector<std::shared_ptr<FilePath>>* p_files)
{
    // The context holds only the bare pointer, so the vector stays the caller's. A null one is
    // noticed by ListUpFileProc at the first entry, which stops the walk.
    std::shared_ptr<CppUserContext> p_context = std::make_shared<FileListContext>(p_files);
    DirPathMngLock v_lock(*this, "DirPathMng::EnumFiles", 1);
    (void)mv_storage_dir.ForEachSubDirOrFile(&DirPathMng::ListUpFileProc, p_context);
}

void DirPathMng::EnumAllFiles(std::vector<std::shared_ptr<FilePath>>* p_files)
{
    std::shared_ptr<CppUserContext> p_context = std::make_shared<FileListContext>(p_files);
    // Held until the method returns, because the walk below also removes empty directories. Its
    // flags mean: report files, do not report directories, recurse, remove empty ones.
    DirPathMngLock v_lock(*this, "DirPathMng::EnumAllFiles", 1);
    (void)mv_storage_dir.ForEachSubDirOrFile(&DirPathMng::ListUpFileProc, p_context, true, false, true, true);
}

DirPathMngLock::DirPathMngLock(DirPathMng& r_mng, const char* cp_holder, unsigned v_site)
    : mr_mng(r_mng), mp_holder(cp_holder == nullptr ? "" : cp_holder), mv_site(v_site),
      mv_storage_text(r_mng.GetStorageDirPath().ToString(true))
{
    logLine("[MUTEX][WAIT ]");
    mr_mng.GetMutex().GetLock(); // throws (nothing held) when the lock fails
    logLine("[MUTEX][START]");
}

DirPathMngLock::~DirPathMngLock()
{
    // Logged while the mutex is still held, so this line comes before the START line of the next
    // holder.
    logLine("[MUTEX][END  ]");
    mr_mng.GetMutex().ReleaseLock();
}

void DirPathMngLock::logLine(const char* cp_tag) const
{
    DUREDEZO_LOG(LOG_LV_TRACE, "%s[%s][%u] Locking DirPathMng::Mutex for %s", cp_tag, mp_holder, mv_site,
                 mv_storage_text.GetString());
}

void RegisterDirPathMngs(const DirPath& cr_storage_data_path, const DirPath& cr_ram_data_path)
{
    struct Kind {
        const FixedString& cr_key;
        const char* cp_dir_name;
    };
    // FindDirPathMngForFile looks for "SnapShots" and "EventShots" in file texts, so a directory
    // renamed here must be renamed there too.
    const Kind v_kinds[] = {
        {DirPathMngKeyMovie, "Movie"},
        {DirPathMngKeySnap, "SnapShots"},
        {DirPathMngKeyEvent, "EventShots"},
    };
    const DirPath v_vantrel("./vantrel");
    // Held across the whole loop, so others that take this mutex see either the old set of
    // managers or the complete new one.
    MutexLocker v_lock(DirPathMngMapMutex);
    for (const Kind& cr_kind : v_kinds) {
        const DirPath v_name(cr_kind.cp_dir_name);
        DirPathMngMap[cr_kind.cr_key] = std::make_shared<DirPathMng>(cr_storage_data_path + v_vantrel + v_name,
                                                                     cr_ram_data_path + v_vantrel + v_name);
    }
}

std::shared_ptr<DirPathMng>& GetDirPathMng(const FixedString& cr_key)
{
    // The operator inserts a missing key, so even a lookup can change the map and needs the mutex.
    return DirPathMngMap[cr_key];
}

std::shared_ptr<DirPathMng> CopyDirPathMng(const FixedString& cr_key)
{
    MutexLocker v_lock(DirPathMngMapMutex);
    // The returned copy is made before v_lock is destroyed, so the entry cannot be replaced while
    // it is being copied.
    return GetDirPathMng(cr_key);
}

std::shared_ptr<DirPathMng> FindDirPathMngForFile(const IFixedString& cr_file_text)
{
    const FixedString* cp_key = &DirPathMngKeyMovie;
    // The whole path is searched, not just the last layer, and "EventShots" wins if both names
    // occur. A text with neither falls to the movie manager.
    if (textContains(cr_file_text, "EventShots")) {
        cp_key = &DirPathMngKeyEvent;
    } else if (textContains(cr_file_text, "SnapShots")) {
        cp_key = &DirPathMngKeySnap;
    }
    return CopyDirPathMng(*cp_key);
}

} // namespace DURedEzo_RazirOvEVud
