// DURedEzo_CamStart.cpp
// The camera start (MainEventThread::StartCamDriver): one attempt initialises the ONVIF
// handler, reads the MAC address and the device information, hands them to the camera
// driver, registers the event callback and the camera login. A failed attempt is retried
// after the retry wait (10 s), every 30th failure sends the placeholder report; the start
// gives up (status requests to the host) when the camera refuses the credentials, when
// the camera is not registered yet, or when the camera answered with a failure that must
// not be retried. A camera that gives no HTTP answer at all is unreachable and retried.
//
// Runs on the event thread with the processing mutex held for its whole run (waits
// included); the wait ends early when the process stops.
#include "DURedEzo_CamStart.h"

#include <algorithm>
#include <cstdio>
#include <list>
#include <mutex>
#include <new>

#include "DURedEzo_AplEventMediator.h"
#include "DURedEzo_AplEventMediatorStart.h"
#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_Exception.h"
#include "DURedEzo_FaultReport.h"
#include "DURedEzo_Limits.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_Time.h"
#include "OnvifUserUtil.h"
#include "SoapFault.h"

namespace DURedEzo_RazirOvEVud {

using DURedEzo_Common::GwStatus;
using ONVIFCommunicationLib::EFailureAuth;
using ONVIFCommunicationLib::EFailureNoRetry;
using ONVIFCommunicationLib::ESuccess;
using ONVIFCommunicationLib::IOnvifHandler;

namespace {

// Failed attempts after which the placeholder report is sent (and the count restarts).
constexpr int32_t PLACEHOLDER_EVERY_FAILURES = 30;
// The device-setting wait after a placeholder report.
constexpr int32_t PLACEHOLDER_SETTING_WAIT_SEC = 50;

const char* const REASON_AUTH = "401:ONVIFユーザー または ONVIFパスワードが正しくありません。";
const char* const REASON_CAMERA =
    "500:カメラの設定や状態に問題がある可能性があります。しばらくたってから再度お試しいただくか、カメラの再起動をお試しください。";

// What a failed attempt leads to.
enum class AttemptVerdict { Retry, GiveUpUnregister, GiveUpStopApp };

// The outcome of the attempt's InitOnvif, kept for the judgement of its failure.
struct InitOutcome {
    int32_t mv_result = ESuccess;
    bool mv_answered = true; // a failed InitOnvif came with an HTTP answer of the camera
};

FixedString FromStd(const std::string& cr_text)
{
    return FixedString(cr_text.c_str(), static_cast<uint32_t>(cr_text.size()));
}

std::string lastError(IOnvifHandler* p_handler)
{
    std::string v_text;
    p_handler->GetLastErrMsg(v_text);
    return v_text;
}

// Steps 3.1 to 3.8 of one attempt. r_init receives the outcome of InitOnvif before any
// later step can fail.
void camStartAttempt(MainEventThread& r_mother, ITelkCamDriver& r_driver, InitOutcome& r_init)
{
    std::string v_init_error;
    r_init.mv_result = r_mother.InitOnvif(&v_init_error);
    if (r_init.mv_result != ESuccess) {
        r_init.mv_answered = !IsNoAnswerError(v_init_error);
        throw OnvifUtil::OnvifCheckFailed(InitFailureText(v_init_error).c_str());
    }
    const std::shared_ptr<IOnvifHandler> p_owned_handler = r_mother.GetOnvifInst();
    IOnvifHandler* p_handler = p_owned_handler.get(); // co-owned above for this attempt
    const FixedString v_mac = GetMacAddressFromONVIF(p_handler, '-');
    r_mother.GetSettingMng().UpdateRegistration([&v_mac](RegistrationValues& r_values) { r_values.mv_camera_mac = v_mac; });

    ONVIFCommunicationLib::DeviceInfo v_device_info;
    if (p_handler->GetDevInfo(v_device_info) != ESuccess) {
        DUREDEZO_LOG(LOG_LV_ERROR, "IOnvifHandler::GetDevInfo() has failed[%s].", lastError(p_handler).c_str());
        throw OnvifUtil::OnvifCheckFailed("IOnvifHandler::GetDevInfo() has failed.");
    }
    const std::string& cr_maker =
        GetOptValue(v_device_info.mv_Manufacturer, "v_device_info.mv_Manufacturer", "Getting Manufacturer");
    const std::string& cr_model = GetOptValue(v_device_info.mv_Model, "v_device_info.mv_Model", "Getting Model");
    const std::string& cr_firmware =
        GetOptValue(v_device_info.mv_FirmwareVersion, "v_device_info.mv_FirmwareVersion", "Getting Firmware Version");
    (void)GetOptValue(v_device_info.mv_SerialNumber, "v_device_info.mv_SerialNumber", "Getting Serial Number");

    r_driver.SetDeviceInfo(v_mac, FromStd(cr_firmware), FromStd(cr_maker), FromStd(cr_model));
    r_driver.SetEventCallback(&MainEventThread::onEventNotification, &r_mother);
    const CameraSetting* cp_camera = r_mother.GetSettingMng().GetCameraSetting();
    r_driver.TryLoginInfo(cp_camera->mv_camera_user, cp_camera->mv_camera_pass, cp_camera->mv_camera_protocol,
                          cp_camera->mv_camera_port);
}

AttemptVerdict judgeFailure(MainEventThread& r_mother, const InitOutcome& cr_init)
{
    if (cr_init.mv_result == EFailureAuth || r_mother.GetSettingMng().CheckNeedRegCamera()) {
        return AttemptVerdict::GiveUpUnregister;
    }
    if (cr_init.mv_result == EFailureNoRetry) {
        if (cr_init.mv_answered) {
            return AttemptVerdict::GiveUpStopApp;
        }
        // A refused connection or a time-out is "no retry" to the library, but the camera
        // only is not reachable (yet): switched off, rebooting, cable out.
        DUREDEZO_LOG(LOG_LV_WARNG, "[MainEventThread::StartCamDriver] The camera gave no answer; it is tried again.");
    }
    return AttemptVerdict::Retry;
}

void giveUpUnregister(MainEventThread& r_mother, const std::exception& cr_e, const InitOutcome& cr_init)
{
    DUREDEZO_LOG(LOG_LV_ERROR, "ONVIF initialization has failed. (%s)", cr_e.what());
    const FixedString v_reason(cr_init.mv_result == EFailureAuth ? REASON_AUTH : REASON_CAMERA);
    r_mother.StatusNotice(GwStatus::ERequest_GwSts, [&v_reason](GwStatus& r_status) {
        MainEventThread::SetStatusState(r_status, GwStatus::EGwStaus_Disconnected);
        MainEventThread::SetStatusText(r_status, DURedEzo_Common::GwStsName_LatestGWConnFailCodeAndReason, v_reason);
    });
    r_mother.StatusNotice(GwStatus::ERequest_Unregister, [&r_mother, &v_reason](GwStatus& r_status) {
        MainEventThread::SetStatusText(r_status, DURedEzo_Common::GwStsName_LatestGWConnFailCodeAndReason, v_reason);
        DUREDEZO_LOG(LOG_LV_TRACE, "gw_status_sender->EnqueueRequest(%d) :ERequest_Unregister",
                     static_cast<int>(r_mother.GetStatusWriter().GetWaitingCount()));
    });
}

void giveUpStopApp(MainEventThread& r_mother, const std::exception& cr_e)
{
    DUREDEZO_LOG(LOG_LV_ERROR, "ONVIF initialization has failed (no retry error). (%s)", cr_e.what());
    r_mother.StatusNotice(GwStatus::ERequest_StopGwapp, [&r_mother](GwStatus&) {
        DUREDEZO_LOG(LOG_LV_TRACE, "gw_status_sender->EnqueueRequest(%d) :ERequest_StopGwapp",
                     static_cast<int>(r_mother.GetStatusWriter().GetWaitingCount()));
    });
}

// The wait between two attempts, in slices; false when the process stops meanwhile.
bool waitCamRetry(MainEventThread& r_mother, int64_t v_wait_ms)
{
    const int64_t v_deadline = MonotonicMilliSeconds() + v_wait_ms;
    for (;;) {
        if (r_mother.IsCamStartCancelled()) {
            return false;
        }
        const int64_t v_left = v_deadline - MonotonicMilliSeconds();
        if (v_left <= 0) {
            return true;
        }
        sleepMs(std::min<int64_t>(v_left, Limits::CAM_START_STOP_CHECK_MS));
    }
}

// One failed attempt: true to try again, false when the start gives up.
bool handleFailure(MainEventThread& r_mother, const std::exception& cr_e, const InitOutcome& cr_init)
{
    switch (judgeFailure(r_mother, cr_init)) {
    case AttemptVerdict::GiveUpUnregister:
        giveUpUnregister(r_mother, cr_e, cr_init);
        return false;
    case AttemptVerdict::GiveUpStopApp:
        giveUpStopApp(r_mother, cr_e);
        return false;
    case AttemptVerdict::Retry:
        break;
    }
    DUREDEZO_REPORT_EXCEPTION("starting Camera Driver", cr_e);
    return true;
}

// The attempt loop (step 3 to 5). True when an attempt succeeded.
bool runCamStart(MainEventThread& r_mother, ITelkCamDriver& r_driver)
{
    int32_t v_count = 0;
    for (;;) {
        InitOutcome v_init;
        try {
            camStartAttempt(r_mother, r_driver, v_init);
            return true;
        } catch (const std::bad_alloc& cr_e) {
            // Memory exhaustion waits and counts like any other failure: an attempt at
            // once would hold the processing mutex in a busy loop.
            DUREDEZO_REPORT_EXCEPTION("starting Camera Driver", cr_e);
        } catch (const std::exception& cr_e) {
            if (!handleFailure(r_mother, cr_e, v_init)) {
                return false;
            }
        }
        if (!waitCamRetry(r_mother, GetDriverStartConfig().cam_retry_wait_ms)) {
            DUREDEZO_LOG(LOG_LV_WARNG, "[MainEventThread::StartCamDriver] The process is stopping; the camera start ends.");
            return false;
        }
        ++v_count;
        if (v_count >= PLACEHOLDER_EVERY_FAILURES) {
            DUREDEZO_LOG(LOG_LV_ERROR, "Failed to retry StartCamDriver 30 times.");
            r_mother.SetWaitingDeviceSetting(false);
            r_mother.SetDeviceSettingWaitLimit(PLACEHOLDER_SETTING_WAIT_SEC);
            r_mother.SendInvalidCameraInfo();
            v_count = 0;
        }
        DUREDEZO_LOG(LOG_LV_TRACE, "[MainEventThread::StartCamDriver] Retry Count: %d", v_count);
    }
}

} // namespace

std::string InitFailureText(const std::string& cr_last_error)
{
    std::string v_text = "InitOnvif() has failed.";
    const std::string v_fault =
        ONVIFCommunicationLib::DescribeSoapFaultText(cr_last_error, Limits::SOAP_FAULT_SHOWN_BYTES);
    if (!v_fault.empty()) {
        v_text += " The camera answered with the fault " + v_fault + ".";
    }
    return v_text;
}

bool IsNoAnswerError(const std::string& cr_last_error)
{
    return cr_last_error == "HTTP module error" || cr_last_error == "HTTP Sender is not initialized";
}

FixedString FormatMacAddress(const std::string& cr_text, char v_separator)
{
    if (cr_text.empty()) {
        throw OnvifUtil::OnvifCheckFailed("IOnvifHandler::GetMacAddress() has failed. No MAC Address has been listed.");
    }
    std::string v_out;
    if (cr_text.size() == 12) {
        for (size_t v_i = 0; v_i < cr_text.size(); v_i += 2) {
            if (v_i > 0) {
                v_out.push_back(v_separator);
            }
            v_out.append(cr_text, v_i, 2);
        }
    } else if (cr_text.find_first_of(":-") != std::string::npos) {
        v_out = cr_text;
        std::replace_if(v_out.begin(), v_out.end(), [](char v_c) { return v_c == ':' || v_c == '-'; }, v_separator);
    } else {
        // Neither the bare form nor a separated one: sent as it is, the service would store
        // a malformed identity for the camera.
        char v_text[160];
        std::snprintf(v_text, sizeof(v_text), "IOnvifHandler::GetMacAddress() has failed. The MAC Address (%.64s) is malformed.",
                      cr_text.c_str());
        throw OnvifUtil::OnvifCheckFailed(v_text);
    }
    std::transform(v_out.begin(), v_out.end(), v_out.begin(),
                   [](char v_c) { return (v_c >= 'a' && v_c <= 'z') ? static_cast<char>(v_c - 'a' + 'A') : v_c; });
    return FromStd(v_out);
}

FixedString GetMacAddressFromONVIF(IOnvifHandler* p_handler, char v_separator)
{
    std::list<ONVIFCommunicationLib::NetworkInterfaceInfoDt> v_interfaces;
    if (p_handler->GetMacAddress(v_interfaces) != ESuccess) {
        DUREDEZO_LOG(LOG_LV_ERROR, "IOnvifHandler::GetMacAddress() has failed[%s].", lastError(p_handler).c_str());
        throw OnvifUtil::OnvifCheckFailed("IOnvifHandler::GetMacAddress() has failed.");
    }
    std::string v_text;
    if (!v_interfaces.empty()) {
        v_text = GetOptValue(v_interfaces.front().mv_HwAddress, "itr_mac_address->mv_HwAddress", "Getting MAC Address");
    }
    return FormatMacAddress(v_text, v_separator);
}

bool MainEventThread::StartCamDriver()
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] MainEventThread::StartCamDriver()");
    MutexLocker v_lock(mv_processing_mutex);
    bool v_result = false;
    const std::shared_ptr<ITelkCamDriver> p_driver = CreateTelkCamDriver();
    if (!p_driver) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[MainEventThread::StartCamDriver] There is no camera driver.");
    } else {
        v_result = runCamStart(*this, *p_driver);
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] MainEventThread::StartCamDriver(%s)", v_result ? "True" : "False");
    return v_result;
}

} // namespace DURedEzo_RazirOvEVud
