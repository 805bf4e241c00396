// DURedEzo_GetLog.cpp
// "desiredUploadLog" on the event thread: the address is checked, a ready file and a log
// file left from an earlier request are deleted, and the host is asked for its log (a
// request file for i-PRO, the GET_LOG status request for Axis). The wait for the log and
// its upload are left to the dispatcher's thread (DURedEzo_GetLog.h).
#include "DURedEzo_HostCommands.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "DURedEzo_AplEventMediator.h"
#include "DURedEzo_GetLog.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_PayloadReader.h"
#include "DURedEzo_SettingMngEnv.h"
#include "DURedEzo_UrlText.h"

namespace DURedEzo_RazirOvEVud {

namespace {

using DURedEzo_Common::GwStatus;

constexpr const char* EXIT_LINE = "[Exit ] AplEvent_OnGetLog::procImpl(MainEventThread& r_mother)";

struct HostLogPaths {
    FixedString mv_request; // VANTREL_GWBOX_GET_LOG
    FixedString mv_log;     // VANTREL_GWBOX_LOG_PATH
    FixedString mv_ready;   // VANTREL_GWBOX_READY_LOG
    bool AnyEmpty() const { return mv_request.IsEmpty() || mv_log.IsEmpty() || mv_ready.IsEmpty(); }
};

HostLogPaths readHostLogPaths()
{
    HostLogPaths v_paths;
    GetEnvString("VANTREL_GWBOX_GET_LOG", v_paths.mv_request);
    GetEnvString("VANTREL_GWBOX_LOG_PATH", v_paths.mv_log);
    GetEnvString("VANTREL_GWBOX_READY_LOG", v_paths.mv_ready);
    return v_paths;
}

// The address; false (the event refused) when it is missing, empty or not https.
bool readUrl(AplEvent_OnGetLog& r_event, FixedString& r_url)
{
    bool v_read = true;
    FixedString v_lookup_text;
    GetJsonValueFromDeviceMethodCBPayload(v_read, r_url, r_event.GetPayload(), FixedString("url"),
                                          FixedString("getLog"),
                                          [&v_lookup_text](const FixedString&, const FixedString& cr_text) {
                                              v_lookup_text = cr_text;
                                          });
    if (!v_read || r_url.IsEmpty()) {
        DUREDEZO_LOG(LOG_LV_ERROR, "getLog: url is not specified.");
        r_event.SetResult(METHOD_STATUS_PARAMETER_ERROR, FixedString("parameterError: url"),
                          v_lookup_text.IsEmpty() ? FixedString("URL is not specified.") : v_lookup_text);
        return false;
    }
    // The log goes to the service's storage only: no other scheme (file://, http://)
    // may take it anywhere else.
    if (!HasHttpsScheme(r_url.GetString(), r_url.GetLength())) {
        DUREDEZO_LOG(LOG_LV_ERROR, "getLog: url is not an https address.");
        r_event.SetResult(METHOD_STATUS_PARAMETER_ERROR, FixedString("parameterError: url"),
                          FixedString("Invalid expression as url."));
        return false;
    }
    return true;
}

// A ready file of an earlier request that timed out would make its old log look like this
// request's.
void deleteLeftovers(const HostLogPaths& cr_paths)
{
    (void)FilePath(cr_paths.mv_ready).Delete();
    (void)FilePath(cr_paths.mv_log).Delete();
}

bool writeRequestFile(MainEventThread& r_mother, const HostLogPaths& cr_paths)
{
    const SystemTime v_now;
    char v_line[128];
    std::snprintf(v_line, sizeof(v_line), "%02u/%02u/%02u %02u:%02u:%02u.%03u%03u Request Log Command via [%s]",
                  v_now.GetYear(), v_now.GetMonth(), v_now.GetDay(), v_now.GetHour(), v_now.GetMinute(),
                  v_now.GetSecond(), v_now.GetMilliSecond(), v_now.GetMicroSecond(),
                  r_mother.GetSettingMng().GetCameraSetting()->mv_camera_name.GetString());
    try {
        FilePath::NewFileWriter v_writer{FilePath(cr_paths.mv_request)};
        v_writer.Write(v_line, static_cast<uint32_t>(std::strlen(v_line)));
        v_writer.Close();
    } catch (const std::exception&) {
        DUREDEZO_LOG(LOG_LV_ERROR, "Failed to write log request file(%s)", cr_paths.mv_request.GetString());
        return false;
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "Success to write log request file(%s)", cr_paths.mv_request.GetString());
    return true;
}

void requestGetLog(MainEventThread& r_mother, const HostLogPaths& cr_paths)
{
    GwStatus v_request(false);
    v_request.SetRequest(GwStatus::ERequest_GetLog);
    v_request.GetItem(DURedEzo_Common::GwStsName_LogFilePath) =
        std::make_shared<GwStatus::GwStsItem_String>(DURedEzo_Common::GwStsName_LogFilePath, cr_paths.mv_log);
    v_request.GetItem(DURedEzo_Common::GwStsName_LogFileReadyTrig) =
        std::make_shared<GwStatus::GwStsItem_String>(DURedEzo_Common::GwStsName_LogFileReadyTrig, cr_paths.mv_ready);
    MutexLocker v_lock(r_mother.GetStatusMutex());
    DUREDEZO_LOG(LOG_LV_TRACE, "gw_status_sender->EnqueueRequest(%d) :ERequest_GetLog",
                 static_cast<int>(r_mother.GetStatusWriter().GetWaitingCount()));
    r_mother.GetStatusWriter().EnqueueRequest(v_request);
}

// Asks the host by the camera category; false (the event refused) when it cannot.
bool askHost(MainEventThread& r_mother, AplEvent_OnGetLog& r_event, const HostLogPaths& cr_paths)
{
    switch (r_mother.GetCameraCategory()) {
    case CAMERA_CATEGORY_IPRO:
        if (cr_paths.AnyEmpty()) {
            DUREDEZO_LOG(LOG_LV_ERROR, "gwboxNotSupported(Path of getLog file is not difined. FW of GWBOX may be old.)");
            r_event.SetResult(METHOD_STATUS_FAILURE, FixedString("notSupported"),
                              FixedString("Path of getLog file is not difined. FW of GWBOX may be old."));
            return false;
        }
        deleteLeftovers(cr_paths);
        if (!writeRequestFile(r_mother, cr_paths)) {
            r_event.SetResult(METHOD_STATUS_FAILURE, FixedString("errorOther"),
                              FixedString("Cannot write to log request file."));
            return false;
        }
        return true;
    case CAMERA_CATEGORY_AXIS:
        if (cr_paths.AnyEmpty()) {
            DUREDEZO_LOG(LOG_LV_ERROR,
                         "NotSupported(The Save Log Path or the Ready Notify File Path are not defined.)");
            r_event.SetResult(METHOD_STATUS_FAILURE, FixedString("notSupported"),
                              FixedString("The Save Log Path or the Ready Notify File Path are not defined."));
            return false;
        }
        deleteLeftovers(cr_paths);
        requestGetLog(r_mother, cr_paths);
        return true;
    default:
        // No request; a host that writes the two files unasked still gets its log uploaded.
        DUREDEZO_LOG(LOG_LV_ERROR, "[AplEvent_OnGetLog::procImpl] Get Log Not Supported.");
        deleteLeftovers(cr_paths);
        return true;
    }
}

} // namespace

void RunGetLog(MainEventThread& r_mother, AplEvent_OnGetLog& r_event)
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] AplEvent_OnGetLog::procImpl(MainEventThread& r_mother)");
    FixedString v_url;
    if (!readUrl(r_event, v_url)) {
        DUREDEZO_LOG(LOG_LV_DEBUG, "%s", EXIT_LINE);
        return;
    }
    const std::string v_url_text(v_url.GetString(), v_url.GetLength());
    DUREDEZO_LOG(LOG_LV_DEBUG, "[GetLog]  url : %s", AddressForLog(v_url_text).c_str());
    const HostLogPaths v_paths = readHostLogPaths();
    if (!askHost(r_mother, r_event, v_paths)) {
        DUREDEZO_LOG(LOG_LV_DEBUG, "%s", EXIT_LINE);
        return;
    }
    const HostCommandTimings v_timings = GetHostCommandTimings();
    LogUploadJob v_job;
    v_job.mv_url = v_url_text;
    v_job.mv_log_file = FilePath(v_paths.mv_log);
    v_job.mv_ready_file = FilePath(v_paths.mv_ready);
    const FixedString v_app_dir = r_mother.GetApplicationDirectory();
    const std::string v_ca_file = std::string(v_app_dir.GetString(), v_app_dir.GetLength()) + "/data/cacert.pem";
    v_job.mv_ca_file = FixedString(v_ca_file.c_str(), static_cast<uint32_t>(v_ca_file.size()));
    v_job.mv_ready_polls = v_timings.log_ready_polls;
    v_job.mv_ready_poll_ms = v_timings.log_ready_poll_ms;
    v_job.mv_timeout_ms = v_timings.log_upload_timeout_ms;
    r_event.SetRestOffEventThread([v_job](AplEventDirectMethod& r_method) {
        // Runs on a helper of the control channel: its stop ends the wait and the transfer.
        if (WaitAndUploadLog(v_job, r_method, HelperThreadGate::OfThisThread())) {
            r_method.SetResultOK();
        }
    });
    DUREDEZO_LOG(LOG_LV_DEBUG, "%s", EXIT_LINE);
}

} // namespace DURedEzo_RazirOvEVud
