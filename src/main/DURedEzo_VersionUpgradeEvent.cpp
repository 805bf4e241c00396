// DURedEzo_VersionUpgradeEvent.cpp
// AplEvent_VersionUpgrade: stopping the recording side, the download thread, the checks
// of the downloaded image and the hand-over to the host.
#include "DURedEzo_VersionUpgrade.h"

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <strings.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "DURedEzo_AplEventMediator.h"
#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_FaultReport.h"
#include "DURedEzo_HostCommands.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_SignalStack.h"

namespace DURedEzo_RazirOvEVud {

namespace {

using DURedEzo_Common::GwStatus;

// Queues the text for the fault report under the version upgrade error. Callers in this section
// pass short fixed texts; sizes and checksums go to the log, and the sizes also to the result
// message.
void reportUpgradeFault(const char* cp_text)
{
    FaultReportQueue::SetErrorInfoText(errorVersionUpgrade.GetString(), cp_text);
}

// The result that stands until the download thread stores another one.
void storeInterimResult(MainEventThread& r_mother, const FixedString& cr_version)
{
    SettingMng& r_settings = r_mother.GetSettingMng();
    // The version recorded is the one being installed, not the one running, so that a process that
    // dies during the download leaves a failure that names the attempted upgrade.
    r_settings.UpdateRestartResult([&](RestartResult& r_result) {
        r_result.mv_result = ResultNG;
        r_result.mv_code = FixedString("otherError");
        r_result.mv_msg = FixedString("Something went wrong during download.");
        r_result.mv_appver = cr_version;
    });
    (void)r_settings.SaveAppSettings();
}

// The image is with the host: the next start reports "OK", or a mismatch when another
// version runs then (the service connection compares the stored version with its own).
void storeHandedOver(MainEventThread& r_mother, const FixedString& cr_version)
{
    SettingMng& r_settings = r_mother.GetSettingMng();
    // The interim failure still stands at this point, so all four fields are rewritten: leaving
    // out mv_code or mv_msg would pair ResultOK with "otherError" and its message.
    r_settings.UpdateRestartResult([&](RestartResult& r_result) {
        r_result.mv_result = ResultOK;
        r_result.mv_code = FixedString();
        r_result.mv_msg = FixedString();
        r_result.mv_appver = cr_version;
    });
    // A failed save does not stop the hand-over. The caller goes on to queue the request, and this
    // log line is the only trace.
    if (!r_settings.SaveAppSettings()) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[VersionUpgrade] The result could not be stored in the settings file.");
    }
}

void requestUpdate(MainEventThread& r_mother, const FilePath& cr_file, const FixedString& cr_version)
{
    // The request carries two named items, the full path of the image and its version. It is built
    // as a local object, before any lock is taken.
    GwStatus v_request(false);
    v_request.SetRequest(GwStatus::ERequest_Update);
    v_request.GetItem(DURedEzo_Common::GwStsName_AppImageFilePath) = std::make_shared<GwStatus::GwStsItem_String>(
        DURedEzo_Common::GwStsName_AppImageFilePath, cr_file.ToString(false));
    v_request.GetItem(DURedEzo_Common::GwStsName_AppVersion) =
        std::make_shared<GwStatus::GwStsItem_String>(DURedEzo_Common::GwStsName_AppVersion, cr_version);
    // The lock covers both the waiting count in the log line and the enqueue, so the logged number
    // is the queue length just before this request joins it.
    MutexLocker v_lock(r_mother.GetStatusMutex());
    DUREDEZO_LOG(LOG_LV_TRACE, "gw_status_sender->EnqueueRequest(%d) :ERequest_Update",
                 static_cast<int>(r_mother.GetStatusWriter().GetWaitingCount()));
    r_mother.GetStatusWriter().EnqueueRequest(v_request);
}

// The checks after the download; false with the code and message of the failure.
bool checkImage(const AplEvent_VersionUpgrade::DownloadUpdateThreadParam& cr_param, const std::string& cr_sha256,
                FixedString& r_code, FixedString& r_message)
{
    struct stat v_stat {};
    const FixedString v_path = cr_param.mv_download_file.ToString(false);
    // The size is compared before the checksum, so that a file cut short is reported as a size
    // failure and not as a puzzling checksum mismatch. Both failures give the code
    // "invalidModule"; only the message tells them apart.
    if (::stat(v_path.GetString(), &v_stat) == 0) {
        if (static_cast<int64_t>(v_stat.st_size) != cr_param.mv_length) {
            DUREDEZO_LOG(LOG_LV_ERROR, "[VersionUpgrade] Download failure. Invalid file size.");
            reportUpgradeFault("Download failure. Invalid file size.");
            r_code = FixedString("invalidModule");
            r_message = FixedString("Download failure. Invalid file size.");
            return false;
        }
        DUREDEZO_LOG(LOG_LV_DEBUG, "[VersionUpgrade] Downloaded file size OK.");
    }
    // The digest is hexadecimal text, so case is ignored: "AB12" and "ab12" match. It was worked
    // out by DownloadExtFile, and the file is not read again here.
    if (::strcasecmp(cr_param.mv_checksum.GetString(), cr_sha256.c_str()) != 0) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[VersionUpgrade] Download failure. Invalid file checksum.");
        DUREDEZO_LOG(LOG_LV_ERROR, "[VersionUpgrade]    expected: %s", cr_param.mv_checksum.GetString());
        DUREDEZO_LOG(LOG_LV_ERROR, "[VersionUpgrade]    calc    : %s", cr_sha256.c_str());
        reportUpgradeFault("Download failure. Invalid file checksum.");
        r_code = FixedString("invalidModule");
        r_message = FixedString("Download failure. Invalid file checksum.");
        return false;
    }
    return true;
}

// Room on the RAM disk for the image and the margin; false with the failure.
bool checkSpace(const AplEvent_VersionUpgrade::DownloadUpdateThreadParam& cr_param, FixedString& r_code,
                FixedString& r_message)
{
    // Free space is measured after the caller has removed the recordings and any leftover image,
    // so the room they took already counts as free.
    const int64_t v_free = AplEvent_VersionUpgrade::GetDiskFreeSize(DirPath(cr_param.mv_ram_path));
    // The length is the service's: a value near the 64-bit limit must not wrap around.
    const int64_t v_required = cr_param.mv_length > std::numeric_limits<int64_t>::max() - Limits::UPGRADE_RAM_MARGIN_BYTES
                                   ? std::numeric_limits<int64_t>::max()
                                   : cr_param.mv_length + Limits::UPGRADE_RAM_MARGIN_BYTES;
    DUREDEZO_LOG(LOG_LV_DEBUG, "[VersionUpgrade] Required RAM size: %" PRId64 " = %" PRId64 " + 2,000,000", v_required,
                 cr_param.mv_length);
    // The comparison is strict. With the margin of 2,000,000 bytes given in the log text, an image
    // of 10,000,000 bytes needs more than 12,000,000 free. A requirement capped at the int64_t
    // maximum is refused on any disk, since no value exceeds it.
    if (v_free > v_required) {
        return true;
    }
    DUREDEZO_LOG(LOG_LV_ERROR,
                 "[VersionUpgrade] Download failure. Not enough space on disk. (Required RAM size: %" PRId64
                 " , MAX size: %" PRId64 ")",
                 v_required, v_free);
    reportUpgradeFault("Download failure. Not enough space on disk.");
    // The fixed text and two numbers of at most 20 characters each fit well within 256 bytes, and
    // snprintf would cut a longer text rather than overrun. This message with the numbers is for
    // the stored result; the fault report above gets the short one.
    char v_text[256];
    std::snprintf(v_text, sizeof(v_text),
                  "Download failure. Not enough space on disk. (Required RAM size: %" PRId64 ",  Free size: %" PRId64 ")",
                  v_required, v_free);
    r_code = FixedString("notEnoughMemory");
    r_message = FixedString(v_text);
    return false;
}

// An image left by a download that was cut short (the process killed) takes room on the
// RAM disk that the space check would count against this download: it goes first. The
// link itself is removed, never what a link at the path names.
void removeLeftoverImage(const FilePath& cr_file)
{
    const FixedString v_path = cr_file.ToString(false);
    // A relative path would be resolved against the working directory and could hit an unrelated
    // file, so only an absolute path goes on to unlink.
    if (cr_file.IsEmpty() || cr_file.IsRelative()) {
        return;
    }
    // No leftover (ENOENT) is the normal case and passes silently. Other failures are only a
    // warning, because checkSpace runs next and decides whether the room is enough.
    if (::unlink(v_path.GetString()) == 0) {
        DUREDEZO_LOG(LOG_LV_INFO, "[VersionUpgrade] A download file left from before was removed. (%s)",
                     v_path.GetString());
    } else if (errno != ENOENT) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[VersionUpgrade] A download file left from before could not be removed. (%s: %s)",
                     v_path.GetString(), std::strerror(errno));
    }
}

// How the download thread's work ended.
enum class UpgradeEnd { HandedOver, Failed, OwnerGone };

// Download, checks and hand-over; Failed with the failure in r_code and r_message. The
// owner is held only while a step calls it; OwnerGone when it has gone.
UpgradeEnd downloadAndHandOver(const AplEvent_VersionUpgrade::DownloadUpdateThreadParam& cr_param, FixedString& r_code,
                               FixedString& r_message)
{
    {
        // The inner block limits how long the owner is held. Without it this shared pointer would
        // live through the whole download and keep a stopped client alive.
        const std::shared_ptr<MainEventThread> p_owner = cr_param.mp_owner.lock();
        if (!p_owner) {
            return UpgradeEnd::OwnerGone;
        }
        AplEvent_VersionUpgrade::RemoveAllTsFiles(cr_param.mv_ram_path, p_owner.get());
    }
    removeLeftoverImage(cr_param.mv_download_file);
    if (!checkSpace(cr_param, r_code, r_message)) {
        return UpgradeEnd::Failed;
    }
    // This text stands for a download that fails without giving its own reason; DownloadExtFile
    // receives r_message and can put a more exact one there.
    r_message = FixedString("Download failure. (Unknown reason)");
    std::string v_sha256;
    // The stop test passed to the download asks only whether this observer has expired. It never
    // locks it, so polling cannot prolong the owner's life, and the download can end early once
    // the client has gone.
    const std::weak_ptr<MainEventThread> p_observed = cr_param.mp_owner;
    if (!AplEvent_VersionUpgrade::DownloadExtFile(cr_param.mv_url, cr_param.mv_download_file, cr_param.mv_ca_file,
                                                  static_cast<uint64_t>(cr_param.mv_length), cr_param.mv_timeout_ms,
                                                  r_message, v_sha256, [&p_observed] { return p_observed.expired(); })) {
        r_code = FixedString("failDownload");
        return UpgradeEnd::Failed;
    }
    if (!checkImage(cr_param, v_sha256, r_code, r_message)) {
        return UpgradeEnd::Failed;
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[VersionUpgrade] Downloaded file checksum OK.");
    DUREDEZO_LOG(LOG_LV_DEBUG, "[VersionUpgrade] Call update CGI to update own.");
    // The owner is locked afresh, since it may have gone during the download. From here it is held
    // to the end of the function, as both remaining steps use its settings and status queue.
    const std::shared_ptr<MainEventThread> p_owner = cr_param.mp_owner.lock();
    if (!p_owner) {
        return UpgradeEnd::OwnerGone;
    }
    // The result is stored before the request is queued. Once the host has the request it may
    // replace this process at any moment, and the next start would then find the interim failure
    // in place of the OK.
    storeHandedOver(*p_owner, cr_param.mv_version);
    requestUpdate(*p_owner, cr_param.mv_download_file, cr_param.mv_version);
    return UpgradeEnd::HandedOver;
}

} // namespace

// The image always gets the same name, "downloaded.dat", in the given directory. A later upgrade
// to that directory therefore meets the file of an interrupted one, which is why the thread
// removes a leftover first.
AplEvent_VersionUpgrade::AplEvent_VersionUpgrade(const FixedString& cr_url, int64_t v_length,
                                                 const FixedString& cr_checksum, const FixedString& cr_version,
                                                 const DirPath& cr_download_dir)
    : AplEvent(AplEventKind_VersionUpgrade),
      mv_url(cr_url),
      mv_length(v_length),
      mv_checksum(cr_checksum),
      mv_download_file(cr_download_dir + FilePath("./downloaded.dat")),
      mv_version(cr_version)
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[VersionUpgrade][Enter] AplEvent_VersionUpgrade::AplEvent_VersionUpgrade()");
    DUREDEZO_LOG(LOG_LV_DEBUG, "[VersionUpgrade] Download file : %s", mv_download_file.ToString(false).GetString());
    DUREDEZO_LOG(LOG_LV_DEBUG, "[VersionUpgrade][Exit ] AplEvent_VersionUpgrade::AplEvent_VersionUpgrade()");
}

// Runs the preparation on the calling thread and returns while the download is still going on; the
// outcome is dealt with on the download thread, not reported back here. Nothing in this method
// restarts recording or uploading.
void AplEvent_VersionUpgrade::ProcEvent(MainEventThread& r_mother)
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[VersionUpgrade][Enter] AplEvent_VersionUpgrade::ProcEvent()");
    DUREDEZO_LOG(LOG_LV_DEBUG, "[VersionUpgrade] Stop recording and uploading.");
    // Recording and uploading stop before the movie is deleted, so that neither is still working
    // with the data being removed.
    r_mother.StopRecordingMng();
    r_mother.StopDataUploader();
    r_mother.DeleteH264Movie();
    r_mother.ClearSnapshotTime();
    // One snapshot of the timings serves both the settling pause here and the download time-out
    // passed to the thread below.
    const HostCommandTimings v_timings = GetHostCommandTimings();
    std::this_thread::sleep_for(std::chrono::milliseconds(v_timings.upgrade_settle_ms));

    // The camera's password is not needed for the download and is not carried along;
    // only its presence is checked.
    const FixedString v_camera_id = r_mother.GetSettingMng().GetRegistration().mv_camera_id;
    if (v_camera_id.IsEmpty() || r_mother.GetSettingMng().GetCameraSetting()->mv_camera_pass.IsEmpty()) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[VersionUpgrade] Upgrade failure. Can not access camera. Invalid ID or Password.");
        reportUpgradeFault("Upgrade failure. Can not access camera. Invalid ID or Password.");
    }
    // This has to come before the thread starts. Stored later, the interim failure could overwrite
    // a result the thread had already written.
    storeInterimResult(r_mother, mv_version);

    // The thread gets its own copy of every value it needs and captures nothing of this event, so
    // the event may be destroyed while the download runs.
    auto p_param = std::make_shared<DownloadUpdateThreadParam>();
    p_param->mv_url = mv_url;
    p_param->mv_download_file = mv_download_file;
    p_param->mv_length = mv_length;
    p_param->mv_checksum = mv_checksum;
    // Only an observer is handed over. A shared pointer in the parameters would keep the client
    // alive for as long as the thread runs.
    p_param->mp_owner = r_mother.weak_from_this();
    p_param->mv_version = mv_version;
    p_param->mv_ram_path = r_mother.GetSettingMng().GetAppSetting()->mv_ram_data_path;
    const FixedString v_app_dir = r_mother.GetApplicationDirectory();
    // The certificate file is looked up below the application directory: "/opt/app" gives
    // "/opt/app/data/cacert.pem".
    const std::string v_ca_file = std::string(v_app_dir.GetString(), v_app_dir.GetLength()) + "/data/cacert.pem";
    p_param->mv_ca_file = FixedString(v_ca_file.c_str(), static_cast<uint32_t>(v_ca_file.size()));
    p_param->mv_timeout_ms = v_timings.upgrade_timeout_ms;

    DUREDEZO_LOG(LOG_LV_DEBUG,
                 "[VersionUpgrade] Create and call AplEvent_VersionUpgrade::thproc_download_update() thread.");
    try {
        // Nobody joins this thread. The lambda's copy of p_param keeps the parameters alive until
        // it ends, whatever happens to the local pointer here.
        StartPlainThread([p_param] { (void)thproc_download_update(p_param); }).detach();
    } catch (const std::system_error& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[VersionUpgrade] Download failure. Can not create thread.");
        DUREDEZO_LOG(LOG_LV_TRACE, "[VersionUpgrade] %s", cr_e.what());
        reportUpgradeFault("Download failure. Can not create download thread.");
        p_param.reset();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        // The client is already half stopped and cannot carry on, so the process ends here.
        // abort() runs no destructors or exit handlers; the interim failure saved above is what
        // the next start finds.
        std::abort();
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[VersionUpgrade][Exit ] AplEvent_VersionUpgrade::ProcEvent()");
}

// Body of the detached thread. It turns the three endings of downloadAndHandOver into actions:
// after a hand-over the image is left alone, after a failure it is deleted and the process is
// ended, and without an owner it is deleted and the thread just returns.
int AplEvent_VersionUpgrade::thproc_download_update(std::shared_ptr<DownloadUpdateThreadParam> p_param)
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[VersionUpgrade][Enter] AplEvent_VersionUpgrade::thproc_download_update()");
    FixedString v_code;
    FixedString v_message;
    // Failed is the starting value because an exception skips the assignment below, and the code
    // after the catch must then treat the run as a failure.
    UpgradeEnd v_end = UpgradeEnd::Failed;
    try {
        v_end = downloadAndHandOver(*p_param, v_code, v_message);
    } catch (const std::exception& cr_e) {
        // An exception leaving a thread function would terminate the process before the clean-up.
        // The code and message are overwritten because the interrupted step may have left them
        // empty or half filled.
        DUREDEZO_REPORT_EXCEPTION("AplEvent_VersionUpgrade::thproc_download_update", cr_e);
        v_code = FixedString("otherError");
        v_message = FixedString("Something went wrong during download.");
    }
    // This return comes before the deletion below on purpose: the host has only been given the
    // path and still needs the file.
    if (v_end == UpgradeEnd::HandedOver) {
        DUREDEZO_LOG(LOG_LV_DEBUG, "[VersionUpgrade][Exit ] AplEvent_VersionUpgrade::thproc_download_update()");
        return 0;
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[VersionUpgrade] Remove downloaded file because version upgrade was failed.");
    (void)p_param->mv_download_file.Delete();
    // Held from here on: the end of the process below never returns.
    const std::shared_ptr<MainEventThread> p_owner = p_param->mp_owner.lock();
    // Both tests are needed. The owner may have been found missing during the work, or it may have
    // gone after a step had already returned Failed.
    if (v_end == UpgradeEnd::OwnerGone || !p_owner) {
        // The client is stopping: no result is stored and the process is left to its stop.
        DUREDEZO_LOG(LOG_LV_WARNG, "[VersionUpgrade] The client has stopped; the upgrade is abandoned.");
        DUREDEZO_LOG(LOG_LV_DEBUG, "[VersionUpgrade][Exit ] AplEvent_VersionUpgrade::thproc_download_update()");
        return 0;
    }
    DUREDEZO_LOG(LOG_LV_ERROR, "[VersionUpgrade] failed : %s, %s", v_code.GetString(), v_message.GetString());
    // p_owner is still held here, so the reference passed stays valid throughout the call. As the
    // call does not come back, no return value follows.
    EndProcessAfterUpgradeFailure(*p_owner, v_code, v_message, p_param->mv_version);
}

} // namespace DURedEzo_RazirOvEVud
