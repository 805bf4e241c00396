// DURedEzo_RecordingMngGuards.h
// Small pieces that the recording manager's capture files share: the scope guard of a
// data directory's in-use flag and the one report of a picture that could not be taken.
#pragma once

#include "DURedEzo_DirPathMng.h"

namespace DURedEzo_RazirOvEVud {

// Sets the directory's in-use flag for one scope; the caller holds the directory's mutex
// for a longer scope (declare this guard after the DirPathMngLock).
class DirInUseGuard
{
public:
    explicit DirInUseGuard(DirPathMng& r_mng) : mr_mng(r_mng) { mr_mng.mv_in_use = true; }
    ~DirInUseGuard() { mr_mng.mv_in_use = false; }
    DirInUseGuard(const DirInUseGuard&) = delete;
    DirInUseGuard& operator=(const DirInUseGuard&) = delete;

private:
    DirPathMng& mr_mng;
};

/// Logs "Failed to download JPEG file, ..." at level 2 and queues it as "errorSoftException".
void ReportDownloadFailedPicture();

} // namespace DURedEzo_RazirOvEVud
