// DURedEzo_VersionUpgrade.h
// The version upgrade in three steps: the direct method's procedure checks the request
// (RunVersionUpgradeCheck, DURedEzo_HostCommands.h) and queues AplEvent_VersionUpgrade; that
// event stops recording and uploading and starts the download thread; the thread
// downloads the image over https into "<RAM data path>/app_image/downloaded.dat", checks
// its size and SHA-256 and asks the host to install it (UPDATE). Every failure is stored
// as the job's result in the settings file, which is written and synced, and then the
// process ends with status 1 at once; the next start reports the stored result.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "DURedEzo_AplEvent.h"
#include "DURedEzo_FilePath.h"
#include "DURedEzo_String.h"

namespace DURedEzo_RazirOvEVud {

class MainEventThread;

// The items of a "desiredUpgradeVersion" payload.
struct UpgradeRequest {
    FixedString mv_version;  // "application_version"; empty when absent
    FixedString mv_url;      // "url"
    int64_t mv_length = 0;   // "data_length", fraction dropped
    FixedString mv_checksum; // "checksum": SHA-256 as 64 hexadecimal characters
};

// A failed check: the method's result code and message, and the code and message stored
// as the job's result.
struct UpgradeCheckFailure {
    FixedString mv_result_code;
    FixedString mv_result_message;
    FixedString mv_stored_code;
    FixedString mv_stored_message;
};

/// The checks of a complete request, in this order: the address (https, the allowed
/// characters, at most Limits::UPGRADE_MAX_URL_CHARS), the length (at least
/// Limits::UPGRADE_MIN_IMAGE_BYTES), the checksum (64 characters) and the version (empty or
/// at least 5 characters). False with the first failure. Thread: any.
bool CheckUpgradeRequest(const UpgradeRequest& cr_request, UpgradeCheckFailure& r_failure);

/// Stores the failure as the job's result (result "NG", the code and message, the
/// version; method and job id stay as the dispatcher stored them), writes and syncs the
/// settings file, and ends the process with status 1 without running destructors.
[[noreturn]] void EndProcessAfterUpgradeFailure(MainEventThread& r_mother, const FixedString& cr_code,
                                                const FixedString& cr_message, const FixedString& cr_version);

// Kind 21, plain: stops the recording side and starts the download thread.
class AplEvent_VersionUpgrade : public AplEvent
{
public:
    // What the download thread owns (shared, released when it ends).
    struct DownloadUpdateThreadParam {
        FixedString mv_url;
        FilePath mv_download_file;
        int64_t mv_length = 0;
        FixedString mv_checksum;
        // The event thread, observed: the download thread holds it only for each step that
        // calls it, and a download whose owner has gone is abandoned (see
        // thproc_download_update), so the thread never calls a destroyed owner.
        std::weak_ptr<MainEventThread> mp_owner;
        FixedString mv_version;
        FixedString mv_ram_path;             // the RAM data path
        FixedString mv_ca_file;              // "<application directory>/data/cacert.pem"
        uint32_t mv_timeout_ms = 0;          // the whole download
    };

    /// The download file is cr_download_dir + "downloaded.dat".
    AplEvent_VersionUpgrade(const FixedString& cr_url, int64_t v_length, const FixedString& cr_checksum,
                            const FixedString& cr_version, const DirPath& cr_download_dir);

    /// Thread: the event thread (processing mutex held).
    void ProcEvent(MainEventThread& r_mother) override;

    /// The download thread's body; ends the process after a failure. When the owner goes
    /// away meanwhile (the client stops), the download is ended within about a second and
    /// the thread ends without calling it. Returns 0.
    static int thproc_download_update(std::shared_ptr<DownloadUpdateThreadParam> p_param);

    /// Downloads cr_url into cr_file (a new file: whatever the path held is removed first
    /// and the file is created without following a link; its directory must exist),
    /// computing the SHA-256 of the bytes written as they pass (r_sha256: 64 lower-case hex
    /// digits). At most v_max_bytes are written: a longer body ends the transfer and leaves
    /// the size check to refuse the file. cr_stop (may be empty) is asked while the
    /// transfer runs (at least once a second); true ends it. False with the failure text in
    /// r_message (also logged and reported as "errorVersionUpgrade"). Thread: any.
    static bool DownloadExtFile(const FixedString& cr_url, const FilePath& cr_file, const FixedString& cr_ca_file,
                                uint64_t v_max_bytes, uint32_t v_timeout_ms, FixedString& r_message,
                                std::string& r_sha256, const std::function<bool()>& cr_stop = nullptr);

    /// Moves the files not yet delivered in "<RAM path>/vantrel" to the storage tree,
    /// then removes "<RAM path>/vantrel" and "<RAM path>/result". An empty or relative RAM
    /// path removes nothing. p_owner (borrowed, may be null) gives the file sender, whose
    /// store takes the files; without one they keep their place below the storage path.
    static void RemoveAllTsFiles(const FixedString& cr_ram_path, MainEventThread* p_owner);

    /// Free bytes of the file system holding the directory; -1 when it cannot be read.
    static int64_t GetDiskFreeSize(const DirPath& cr_dir);

    const FilePath& GetDownloadFile() const { return mv_download_file; }

private:
    FixedString mv_url;
    int64_t mv_length;
    FixedString mv_checksum;
    FilePath mv_download_file;
    FixedString mv_version;
};

} // namespace DURedEzo_RazirOvEVud
