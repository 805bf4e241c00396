// DURedEzo_CamInfo.cpp
// The camera information report (AplEvent_ReqSendCamInfo), the placeholder report and
// the re-sending of a report that did not reach the service.
#include "DURedEzo_CamInfo.h"

#include <cstdio>

#include "DURedEzo_AplEventMediator.h"
#include "DURedEzo_AplEventMediatorStart.h"
#include "DURedEzo_Exception.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_Time.h"
#include "DURedEzo_ServerCommDriver.h"

namespace DURedEzo_RazirOvEVud {

using namespace ONVIFCommunicationLib;

namespace {

// The longest device-setting wait that a complete report still lengthens (by 10 s).
constexpr int32_t SETTING_WAIT_GROW_UNTIL_SEC = 3599;
constexpr int32_t SETTING_WAIT_GROW_SEC = 10;

// A failed query ends the whole report. AplEvent_ReqSendCamInfo::ProcEvent calls this before it
// builds or sends anything, so the service does not get a report with half of the encoders.
void QueryEncoderList(IOnvifHandler& r_handler, std::list<VideoEncConfigSummary>& r_list, int32_t v_encoding,
                      const char* cp_call)
{
    if (r_handler.GetVideoEncConfigList(r_list, v_encoding) != ESuccess) {
        ThrowOnvifCallFailed(r_handler, cp_call);
    }
}

bool QueryAudio(IOnvifHandler& r_handler)
{
    std::list<AudioEncConfigSummary> v_audio;
    // Unlike the encoder lists, a failed audio query does not end the report; the camera is then
    // reported without audio, just as when its list is empty.
    return r_handler.GetAudioEncConfigList(v_audio, AudioEncodingAac) == ESuccess && !v_audio.empty();
}

// The service connection driver; ServerMethodException when there is none.
std::shared_ptr<VantrelServerCommDriver> RequireDriver(MainEventThread& r_mother)
{
    // The caller gets its own shared pointer, so the driver lives through the write even if the
    // event thread gives it up meanwhile.
    std::shared_ptr<VantrelServerCommDriver> p_driver = r_mother.GetVantrelServerCommDriver();
    if (!p_driver) {
        DUREDEZO_LOG(LOG_LV_ERROR, "VantrelServerCommDriver does not exist.");
        throw ServerMethodException("VantrelServerCommDriver does not exist.");
    }
    return p_driver;
}

// Returns the driver's result, where the callers take 0 as sent. A missing driver is not a return
// value but an exception from RequireDriver.
int WriteReport(MainEventThread& r_mother, const char* cp_method, const FixedString& cr_body)
{
    std::shared_ptr<VantrelServerCommDriver> p_driver = RequireDriver(r_mother);
    return p_driver->write(FixedString(cp_method), cr_body.GetString(), cr_body.GetLength());
}

// Polls the reply flag: true once the service's reply to "reportDevice" has arrived.
bool WaitReportReply(MainEventThread& r_mother)
{
    const DriverStartConfig v_config = GetDriverStartConfig();
    DirectMethodState& r_state = r_mother.GetDirectMethodState();
    // The flag is looked at before each sleep and once more after the last. With
    // report_reply_polls at 3 there are up to four looks and three sleeps; with 0 there is one
    // look and no wait.
    for (int32_t v_poll = 0;; ++v_poll) {
        if (r_state.IsReportDeviceReplied()) {
            return true;
        }
        if (v_poll >= v_config.report_reply_polls) {
            return false;
        }
        sleepMs(v_config.report_reply_poll_ms);
    }
}

// Steps 14 to 16: "reportDevice", the wait for the reply, "requestSetting".
void SendReportAndRequestSetting(MainEventThread& r_mother, const FixedString& cr_body)
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "Send Body: \"%s\"", cr_body.GetString());
    DirectMethodState& r_state = r_mother.GetDirectMethodState();
    // Must come before the write. A flag left from an earlier report would count as this one's
    // reply, and clearing it after the write could wipe out a quick reply.
    r_state.SetReportDeviceReplied(false);
    // Taken before the write so that a connection lost and made again during the wait is noticed,
    // although the session then looks connected.
    const uint64_t v_connection = r_mother.GetChannelConnectionCount();
    if (WriteReport(r_mother, "reportDevice", cr_body) != 0) {
        r_mother.ScheduleCamInfoResend();
        return;
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "Device Setting Report Succeed.");
    if (!WaitReportReply(r_mother)) {
        DUREDEZO_LOG(LOG_LV_ERROR, "Device Setting Report Timeout.");
        std::shared_ptr<VantrelServerCommDriver> p_driver = r_mother.GetVantrelServerCommDriver();
        // Any of the three signs is enough: another connection since the write, no driver, or a
        // session that is not connected. If the connection held throughout, the service simply did
        // not answer, and nothing is scheduled. The exception below is thrown in both cases.
        if (r_mother.GetChannelConnectionCount() != v_connection || !p_driver || p_driver->GetSessionState() != VantrelServerCommDriver::ConnConnected) {
            // The connection ended meanwhile: the reply may have been lost with it.
            r_mother.ScheduleCamInfoResend();
        }
        throw ServerMethodException("Server did not received reportDevice.");
    }
    r_state.SetReportDeviceReplied(false);
    JSONValue_Object v_request;
    v_request.SetValue("method", std::make_shared<JSONValue_String>("requestSetting"));
    const FixedString v_text = v_request.GetJSONExp();
    DUREDEZO_LOG(LOG_LV_DEBUG, "Send Body: \"%s\"", v_text.GetString());
    if (WriteReport(r_mother, "requestSetting", v_text) != 0) {
        // The resend repeats the whole report, not just this request, because the new event runs
        // ProcEvent from its start.
        r_mother.ScheduleCamInfoResend();
        return;
    }
    // Set only once the request was written; after a failed write no device setting is to be
    // expected.
    r_mother.SetSettingRequested(true);
    r_mother.SetWaitingDeviceSetting(true);
    const int32_t v_wait = r_mother.GetDeviceSettingWaitLimit();
    // A limit of 3590 grows to 3600 and then stays, while 3599 still grows to 3609. Each completed
    // report adds one step.
    if (v_wait <= SETTING_WAIT_GROW_UNTIL_SEC) {
        r_mother.SetDeviceSettingWaitLimit(v_wait + SETTING_WAIT_GROW_SEC);
    }
}

void PostCamInfo(MainEventThread& r_mother, const char* cp_why)
{
    DUREDEZO_LOG(LOG_LV_WARNG, "The camera information is sent again (%s).", cp_why);
    // The report is queued, not sent here, so the callers return without waiting for the camera
    // queries or the reply.
    r_mother.EnqueueRequest(std::make_shared<AplEvent_ReqSendCamInfo>());
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enqueue] MainEventThread(AplEvent_ReqSendCamInfo)");
}

} // namespace

CamInfoIdentity ReadCamInfoIdentity(ITelkCamDriver& r_driver)
{
    CamInfoIdentity v_identity;
    v_identity.mv_app_version = r_driver.GetApplicationVersion();
    v_identity.mv_protocol = r_driver.GetProtocol();
    v_identity.mv_ip_address = r_driver.GetIPAddress();
    v_identity.mv_port = r_driver.GetPortNumber();
    v_identity.mv_mac = r_driver.GetMacAddress();
    v_identity.mv_firmware = r_driver.GetFirmwareVersion();
    v_identity.mv_company = r_driver.GetDeviceCompany();
    v_identity.mv_number = r_driver.GetDeviceNumber();
    return v_identity;
}

void AplEvent_ReqSendCamInfo::ProcEvent(MainEventThread& r_mother)
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] AplEvent_ReqSendCamInfo::ProcEvent(MainEventThread& r_mother)");
    std::shared_ptr<ITelkCamDriver> p_driver = r_mother.GetTelkCamDriver();
    const std::shared_ptr<IOnvifHandler> p_handler = r_mother.GetOnvifInst();
    IOnvifHandler& r_handler = *p_handler;
    const CamInfoPtz v_ptz = QueryCamInfoPtz(r_mother, r_handler, *p_driver);
    CamInfoEncoders v_encoders;
    QueryEncoderList(r_handler, v_encoders.mv_jpeg, VideoEncodingJpeg, "GetVideoEncConfigList( jpeg )");
    QueryEncoderList(r_handler, v_encoders.mv_h264, VideoEncodingH264, "GetVideoEncConfigList( h264 )");
    const bool v_audio = QueryAudio(r_handler);
    const char* cp_log_level = LogLevelName(r_mother.GetSettingMng().GetAppSetting()->mv_log_level.load());
    // The camera queries stay outside this block so that their OnvifCheckFailed reaches the event
    // loop with its own type. Whatever standard exception comes from building or sending becomes a
    // ServerMethodException here.
    try {
        const CamInfoIdentity v_identity = ReadCamInfoIdentity(*p_driver);
        const FixedString v_body = BuildReportDeviceBody(v_identity, v_ptz, v_audio, cp_log_level, v_encoders);
        SendReportAndRequestSetting(r_mother, v_body);
    } catch (const std::exception& cr_e) {
        char v_text[256];
        // A long reason is cut to fit the buffer, and the text stays terminated.
        std::snprintf(v_text, sizeof(v_text), "[Camera Information] Unexpexted Error. (%s)", cr_e.what());
        throw ServerMethodException(v_text);
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] AplEvent_ReqSendCamInfo::ProcEvent(MainEventThread& r_mother)");
}

// Exceptions end here in the log, including the one for a missing driver, so the caller learns of
// no failure. The placeholder does not wait for the reply, asks for no setting and is not
// scheduled again when the write fails.
void MainEventThread::SendInvalidCameraInfo()
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] MainEventThread::SendInvalidCameraInfo()");
    try {
        const CamInfoIdentity v_identity = ReadCamInfoIdentity(*GetTelkCamDriver());
        const FixedString v_body = BuildPlaceholderReportBody(v_identity, mv_settings.GetRegistration().mv_camera_mac);
        DUREDEZO_LOG(LOG_LV_TRACE, "Send Body: \"%s\"", v_body.GetString());
        GetDirectMethodState().SetReportDeviceReplied(false);
        (void)WriteReport(*this, "reportDevice", v_body);
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "Unexpected Error. (%s)", cr_e.what());
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] MainEventThread::SendInvalidCameraInfo()");
}

void MainEventThread::ScheduleCamInfoResend()
{
    // Set first, then look at the channel: a connection whose post-connect steps run after
    // this look finds the flag; one that was made before it is seen connected here. Of the
    // two, only the one that clears the flag posts.
    mv_caminfo_resend.store(true);
    DUREDEZO_LOG(LOG_LV_WARNG, "The camera information did not reach the service; it is sent again after the next connection.");
    std::shared_ptr<VantrelServerCommDriver> p_driver = GetVantrelServerCommDriver();
    // The order of the tests matters: the exchange comes last, so without a connected channel the
    // flag stays set and OnChannelConnected can find it.
    if (p_driver && p_driver->GetSessionState() == VantrelServerCommDriver::ConnConnected && mv_caminfo_resend.exchange(false)) {
        PostCamInfo(*this, "the control channel is connected");
    }
}

void MainEventThread::OnChannelConnected()
{
    // Counted on each connection, whether or not a resend is pending, since
    // SendReportAndRequestSetting compares the count to see whether its connection was replaced.
    mv_channel_connections.fetch_add(1);
    if (mv_caminfo_resend.exchange(false)) {
        PostCamInfo(*this, "the control channel is connected again");
    }
}

} // namespace DURedEzo_RazirOvEVud
