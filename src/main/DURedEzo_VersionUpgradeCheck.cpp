// DURedEzo_VersionUpgradeCheck.cpp
// "desiredUpgradeVersion" on the event thread: the payload is read and checked; an
// accepted request queues AplEvent_VersionUpgrade, a refused one is stored as the job's
// result and ends the process (the next start reports it).
#include "DURedEzo_HostCommands.h"

#include <cinttypes>
#include <cstdio>
#include <new>
#include <unistd.h>

#include "DURedEzo_AplEventMediator.h"
#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_PayloadReader.h"
#include "DURedEzo_UrlText.h"
#include "DURedEzo_VersionUpgrade.h"

namespace DURedEzo_RazirOvEVud {

namespace {

constexpr int64_t MIN_VERSION_CHARS = 5;
constexpr uint32_t CHECKSUM_CHARS = 64;

// A missing item: logged and reported; a required one refuses the method with
// "parameterError: <item>". (A missing version only leaves the version empty: a request
// that is refused later is refused for its own reason.)
struct UpgradeItemMissing {
    void operator()(const FixedString& cr_name, const FixedString& cr_text) const
    {
        char v_line[256];
        std::snprintf(v_line, sizeof(v_line), "[versionUpgrade] An error occurred. (%s)", cr_text.GetString());
        DUREDEZO_LOG(LOG_LV_ERROR, "%s", v_line);
        FaultReportQueue::SetErrorInfo(errorSoftException, FixedString(v_line));
        if (!mv_required) {
            return;
        }
        char v_code[256];
        std::snprintf(v_code, sizeof(v_code), "parameterError: %s", cr_name.GetString());
        mr_event.SetResult(METHOD_STATUS_PARAMETER_ERROR, FixedString(v_code), cr_text);
    }
    AplEventDirectMethod& mr_event; // borrowed for the read
    bool mv_required;
};

// Reads the four items; false when a required one is missing (the event then carries
// the failure). An item of another JSON type throws ExceptionJsonValueBadType, which the
// dispatcher answers "parameterError: Unexpected JSON".
bool readRequest(AplEvent_OnVersionUpgrade& r_event, UpgradeRequest& r_request)
{
    const JSONValue_Object& cr_payload = r_event.GetPayload();
    const FixedString v_tag("versionUpgrade");
    const UpgradeItemMissing v_missing{r_event, true};
    bool v_version_read = true; // optional: its absence does not end the reading
    GetJsonValueFromDeviceMethodCBPayload(v_version_read, r_request.mv_version, cr_payload,
                                          FixedString("application_version"), v_tag, UpgradeItemMissing{r_event, false});
    bool v_read = true;
    GetJsonValueFromDeviceMethodCBPayload(v_read, r_request.mv_url, cr_payload, FixedString("url"), v_tag, v_missing);
    GetJsonValueFromDeviceMethodCBPayload(v_read, r_request.mv_length, cr_payload, FixedString("data_length"), v_tag,
                                          v_missing);
    GetJsonValueFromDeviceMethodCBPayload(v_read, r_request.mv_checksum, cr_payload, FixedString("checksum"), v_tag,
                                          v_missing);
    return v_read;
}

void setCheckFailure(UpgradeCheckFailure& r_failure, const char* cp_item, const char* cp_message)
{
    char v_code[64];
    std::snprintf(v_code, sizeof(v_code), "parameterError: %s", cp_item);
    r_failure.mv_result_code = FixedString(v_code);
    r_failure.mv_result_message = FixedString(cp_message);
    r_failure.mv_stored_code = FixedString("parameterError");
    r_failure.mv_stored_message = FixedString(cp_message);
}

void queueUpgrade(MainEventThread& r_mother, const UpgradeRequest& cr_request)
{
    const DirPath v_download_dir =
        DirPath(r_mother.GetSettingMng().GetAppSetting()->mv_ram_data_path) + DirPath(FixedString("./app_image"));
    r_mother.EnqueueRequest(std::make_shared<AplEvent_VersionUpgrade>(
        cr_request.mv_url, cr_request.mv_length, cr_request.mv_checksum, cr_request.mv_version, v_download_dir));
    DUREDEZO_LOG(LOG_LV_DEBUG, "[VersionUpgrade] Added AplEvent_VersionUpgrade to queue");
}

} // namespace

bool CheckUpgradeRequest(const UpgradeRequest& cr_request, UpgradeCheckFailure& r_failure)
{
    if (!IsAcceptedImageUrl(cr_request.mv_url.GetString(), cr_request.mv_url.GetLength(),
                            Limits::UPGRADE_MAX_URL_CHARS)) {
        setCheckFailure(r_failure, "url", "Invalid expression as url.");
        return false;
    }
    if (cr_request.mv_length < Limits::UPGRADE_MIN_IMAGE_BYTES) {
        setCheckFailure(r_failure, "length", "Invalid file size.");
        return false;
    }
    if (cr_request.mv_checksum.GetLength() != CHECKSUM_CHARS) {
        setCheckFailure(r_failure, "checksum", "Invalid checksum.");
        return false;
    }
    const int64_t v_version_chars = cr_request.mv_version.GetLength();
    if (v_version_chars > 0 && v_version_chars < MIN_VERSION_CHARS) {
        setCheckFailure(r_failure, "application_version", "Invalid application_version.");
        return false;
    }
    return true;
}

void EndProcessAfterUpgradeFailure(MainEventThread& r_mother, const FixedString& cr_code, const FixedString& cr_message,
                                   const FixedString& cr_version)
{
    SettingMng& r_settings = r_mother.GetSettingMng();
    r_settings.UpdateRestartResult([&](RestartResult& r_result) {
        r_result.mv_result = ResultNG;
        r_result.mv_code = cr_code;
        r_result.mv_msg = cr_message;
        r_result.mv_appver = cr_version;
    });
    // The save writes a temporary file, syncs it and renames it into place: the result is
    // on the disk before the process ends.
    if (!r_settings.SaveAppSettings()) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[VersionUpgrade] The result could not be stored in the settings file.");
    }
    // Other threads still run: no destructor, no exit handler may run under them.
    ::_exit(1);
}

void RunVersionUpgradeCheck(MainEventThread& r_mother, AplEvent_OnVersionUpgrade& r_event)
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[VersionUpgrade][Enter] AplEvent_OnVersionUpgrade::procImpl(MainEventThread& r_mother)");
    UpgradeRequest v_request;
    FixedString v_stored_code;
    FixedString v_stored_message;
    bool v_complete = false;
    try {
        v_complete = readRequest(r_event, v_request);
        if (!v_complete) {
            // The result the next start reports says which item was missing.
            v_stored_code = r_event.GetResultCode();
            v_stored_message = r_event.GetResultMessage();
        }
    } catch (const std::bad_alloc&) {
        r_event.SetResult(METHOD_STATUS_PARAMETER_ERROR, FixedString("parameterError: *"),
                          FixedString("Invalid parameter."));
        v_stored_code = FixedString("parameterError");
        v_stored_message = FixedString("parameterError: Invalid parameter.");
    }
    // The checks come first: only an accepted address is logged, and then only its scheme,
    // host and path (a pre-signed address carries credentials in its query).
    UpgradeCheckFailure v_failure;
    const bool v_accepted = v_complete && CheckUpgradeRequest(v_request, v_failure);
    const std::string v_url(v_request.mv_url.GetString(), v_request.mv_url.GetLength());
    DUREDEZO_LOG(LOG_LV_DEBUG, "[VersionUpgrade]  url : %s", v_accepted ? AddressForLog(v_url).c_str() : ADDRESS_NOT_SHOWN);
    DUREDEZO_LOG(LOG_LV_DEBUG, "[VersionUpgrade]  length : %" PRId64, v_request.mv_length);
    DUREDEZO_LOG(LOG_LV_DEBUG, "[VersionUpgrade]  checksum : %s", v_request.mv_checksum.GetString());
    DUREDEZO_LOG(LOG_LV_DEBUG, "[VersionUpgrade]  app ver : %s", v_request.mv_version.GetString());

    if (v_complete) {
        if (v_accepted) {
            queueUpgrade(r_mother, v_request);
            r_event.SetResultOK();
        } else {
            r_event.SetResult(METHOD_STATUS_PARAMETER_ERROR, v_failure.mv_result_code, v_failure.mv_result_message);
            v_stored_code = v_failure.mv_stored_code;
            v_stored_message = v_failure.mv_stored_message;
        }
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[VersionUpgrade] Parameter check: %s, %s", r_event.GetResultCode().GetString(),
                 r_event.GetResultMessage().GetString());
    if (r_event.GetResultCode().IsEmpty() && r_event.GetResultMessage().IsEmpty()) {
        DUREDEZO_LOG(LOG_LV_DEBUG,
                     "[VersionUpgrade][Exit ] AplEvent_OnVersionUpgrade::procImpl(MainEventThread& r_mother)");
        return;
    }
    DUREDEZO_LOG(LOG_LV_ERROR, "[VersionUpgrade] failed : %s, %s", r_event.GetResultCode().GetString(),
                 r_event.GetResultMessage().GetString());
    EndProcessAfterUpgradeFailure(r_mother, v_stored_code, v_stored_message, v_request.mv_version);
}

} // namespace DURedEzo_RazirOvEVud
