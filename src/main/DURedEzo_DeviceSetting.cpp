// DURedEzo_DeviceSetting.cpp
#include "DURedEzo_DeviceSetting.h"

#include <exception>
#include <memory>

#include "DURedEzo_AplEvent.h"
#include "DURedEzo_AplEventMediator.h"
#include "DURedEzo_AplEventMediatorStart.h"
#include "DURedEzo_CameraModeUpdater.h"
#include "DURedEzo_DeviceSettingRequest.h"
#include "DURedEzo_EncoderPreparation.h"
#include "DURedEzo_FaultReport.h"
#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

using DURedEzo_Common::GwStatus;

namespace {

const char* const UNREGISTERED_TEXT = "200:クラウド接続が解除されました。";

// The camera driver's alarm destination; nothing when there is no camera driver (the
// camera side never started). The driver is looked up, not required: a required one that
// is missing would queue a fault report for what is no fault.
void SetAlarmDestination(MainEventThread& r_mother, bool v_on)
{
    const std::shared_ptr<ITelkCamDriver> p_driver = r_mother.GetTelkCamDriverIfAny();
    if (!p_driver) {
        DUREDEZO_LOG(LOG_LV_TRACE, "[AplEvent_OnDeviceSetting] There is no camera driver to tell the alarm destination.");
        return;
    }
    p_driver->SetAlarmNotificationDestination(v_on);
}

void ApplyLogLevel(MainEventThread& r_mother, const FixedString& cr_name)
{
    const uint16_t v_level = LogLevelFromName(cr_name);
    r_mother.GetSettingMng().GetAppSetting()->mv_log_level.store(v_level);
    LogThreshold.store(v_level);
    DUREDEZO_LOG(LOG_LV_FATAL, "Log Level is set to %s", cr_name.GetString());
    if (!r_mother.GetSettingMng().SaveAppSettings()) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[AplEvent_OnDeviceSetting] The settings file could not be saved.");
    }
}

// Step 8: the new schedule replaces the old one as a whole; a reader that holds the old
// one keeps it. False (the event refused) for a malformed schedule.
bool ApplySchedule(MainEventThread& r_mother, AplEvent_OnDeviceSetting& r_event, const FixedString& cr_schedule)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "Set Schedule.");
    try {
        r_mother.GetSettingMng().GetCameraSetting()->SetCaptureSchedule(std::make_shared<const CaptureSchedule>(cr_schedule));
    } catch (const SettingException& cr_e) {
        r_event.SetResult(METHOD_STATUS_PARAMETER_ERROR, FixedString("parameterError: record_schedule"),
                          FixedString::FromLimitedText(cr_e.what()));
        return false;
    }
    return true;
}

} // namespace

void StoreRecordingValues(MainEventThread& r_mother, const DeviceSettingRequest& cr_request)
{
    // The recording manager is stopped and the updater idle, but a manager's cycle left to
    // end at its stop bound may still read them: each field is stored whole (atomic).
    CameraSetting* p_camera = r_mother.GetSettingMng().GetCameraSetting();
    p_camera->mv_snapshot_interval = static_cast<uint16_t>(cr_request.mv_snapshot_interval & 0xFFFF);
    p_camera->mv_record_format = cr_request.Format();
    p_camera->mv_switch_event_sensor = cr_request.mv_switch_event_sensor;
    p_camera->mv_audio = cr_request.mv_audio;
}

namespace {

// "stop": the camera is released from the service; the host is asked to unregister it.
void RunStopPath(MainEventThread& r_mother)
{
    SetAlarmDestination(r_mother, false);
    r_mother.DeleteH264Movie();
    r_mother.StopCamDriver();
    // The control channel stops on the event thread's next turn, not here: this method's
    // message thread waits for this event, and a stop of the channel waits (bounded) for
    // its message threads. Once this event has ended, that thread ends at once.
    r_mother.EnqueueRequest(std::make_shared<AplEvent_StopServerCommDriver>());
    r_mother.StatusNotice(GwStatus::ERequest_Unregister, [&r_mother](GwStatus& r_status) {
        MainEventThread::SetStatusText(r_status, DURedEzo_Common::GwStsName_LatestGWConnFailCodeAndReason,
                                       FixedString(UNREGISTERED_TEXT));
        DUREDEZO_LOG(LOG_LV_TRACE, "gw_status_sender->EnqueueRequest(%d) :ERequest_Unregister",
                     static_cast<int>(r_mother.GetStatusWriter().GetWaitingCount()));
    });
    DUREDEZO_LOG(LOG_LV_WARNG, "[AplEvent_OnDeviceSetting] The service has released the camera (\"stop\"): the "
                               "connection is closed and the client waits for the host to stop it; every direct "
                               "method is refused until then.");
}

void RunFailureTail(MainEventThread& r_mother, const DeviceSettingRun& cr_run)
{
    cr_run.mr_event.SetResult(METHOD_STATUS_PARAMETER_ERROR, cr_run.mv_code, cr_run.mv_message);
    SetAlarmDestination(r_mother, false);
    r_mother.DeleteH264Movie();
    r_mother.StopRecordingMng();
}

void RunSetting(MainEventThread& r_mother, AplEvent_OnDeviceSetting& r_event)
{
    r_mother.SetWaitingDeviceSetting(false);
    (void)CameraModeUpdaterOf(r_mother); // made and started once, then kept
    r_mother.StopRecordingMng();
    r_mother.StopDataUploader();
    r_mother.ClearSnapshotTime();

    DeviceSettingRequest v_request;
    ReadDeviceSettingRequest(r_event, v_request);
    LogDeviceSettingRequest(v_request);
    if (!v_request.mv_required_read) {
        return;
    }
    if (v_request.mv_log_level_read) {
        ApplyLogLevel(r_mother, v_request.mv_log_level);
    }
    const ERecordFormat v_format = v_request.Format();
    if (v_format != ERecordFormat_Stop && !ApplySchedule(r_mother, r_event, v_request.mv_record_schedule)) {
        return;
    }
    if (!CheckDeviceSettingValues(v_request, r_event)) {
        return;
    }
    r_event.SetResultOK();
    StoreRecordingValues(r_mother, v_request);

    DeviceSettingRun v_run(r_event, v_request);
    // The dispatcher waits for this event with the setting pending: its admission is the
    // one this run answers.
    v_run.mv_admission = r_mother.GetDirectMethodState().GetPendingSetting();
    v_run.mv_alarm_destination = v_request.mv_switch_event_sensor && v_format != ERecordFormat_Stop;
    if (v_format == ERecordFormat_H264) {
        RunH264Path(r_mother, v_run);
    } else if (v_format == ERecordFormat_Stop) {
        RunStopPath(r_mother);
    } else {
        RunJpegPath(r_mother, v_run);
    }
    if (v_run.Failed()) {
        RunFailureTail(r_mother, v_run);
    }
}

} // namespace

void RunDeviceSetting(MainEventThread& r_mother, AplEvent_OnDeviceSetting& r_event)
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] AplEvent_OnDeviceSetting::procImpl(MainEventThread& r_mother)");
    try {
        RunSetting(r_mother, r_event);
    } catch (const ExceptionJsonValueBadType& cr_e) {
        r_event.SetResult(METHOD_STATUS_PARAMETER_ERROR, MethodCodeUnexpectedJson, FixedString::FromLimitedText(cr_e.what()));
    } catch (const std::exception& cr_e) {
        // Memory exhaustion is reported as "errorMemResource", anything else as
        // "errorSoftException"; both are answered "unknownError" with the text.
        DUREDEZO_REPORT_EXCEPTION("AplEvent_OnDeviceSetting::procImpl", cr_e, {FaultText::CauseFirst128});
        r_event.SetResult(METHOD_STATUS_PARAMETER_ERROR, MethodCodeUnknownError, FixedString::FromLimitedText(cr_e.what()));
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] AplEvent_OnDeviceSetting::procImpl(MainEventThread& r_mother)");
}

void StartProcedures::OnDeviceSetting(MainEventThread& r_mother, AplEvent_OnDeviceSetting& r_event)
{
    RunDeviceSetting(r_mother, r_event);
}

} // namespace DURedEzo_RazirOvEVud
