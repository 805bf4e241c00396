// DURedEzo_RecordingMngCamera.cpp
#include "DURedEzo_RecordingMngCamera.h"

#include "DURedEzo_AplEventMediator.h"
#include "DURedEzo_Customize.h"
#include "DURedEzo_H264MovieCamera.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_RecordingMng.h"
#include "DURedEzo_ServerMethodDriver.h"

namespace DURedEzo_RazirOvEVud {

namespace {

using ONVIFCommunicationLib::IOnvifHandler;

// The manager's view of the event thread. The settings are read without a lock: the
// device setting changes them only while the manager is stopped. The ONVIF handler is the
// event thread's current one; the handler serves one operation at a time by itself.
class EventThreadRecordingHost : public IRecordingMngHost
{
public:
    explicit EventThreadRecordingHost(MainEventThread& r_mother) : mr_mother(r_mother) {}

    void GetCameraCredentials(FixedString& r_user, FixedString& r_password) override
    {
        const CameraSetting* p_camera = cameraSetting();
        r_user = p_camera->mv_camera_user;
        r_password = p_camera->mv_camera_pass;
    }
    FixedString GetCameraAddress() override { return cameraSetting()->mv_onvif_host; }
    FixedString GetCameraMacAddress() override { return mr_mother.GetCameraMacAddress(); }
    bool IsEventSensorOn() override { return cameraSetting()->mv_switch_event_sensor; }
    uint32_t GetSnapshotIntervalSec() override { return cameraSetting()->mv_snapshot_interval; }
    bool GetNextCaptureTime(const SystemTime& cr_time, std::shared_ptr<SystemTime>& r_next) override
    {
        const std::shared_ptr<const CaptureSchedule> p_schedule = cameraSetting()->GetCaptureSchedule();
        r_next.reset();
        if (!p_schedule) {
            return false;
        }
        r_next = p_schedule->GetNextCaptureTime(cr_time);
        return true;
    }
    FixedString GetStorageDataPath() override { return mr_mother.GetSettingMng().GetAppSetting()->mv_storage_data_path; }
    FixedString GetRamDataPath() override { return mr_mother.GetSettingMng().GetAppSetting()->mv_ram_data_path; }
    bool IsAxisCamera() override { return mr_mother.GetCameraCategory() == CAMERA_CATEGORY_AXIS; }

    int32_t GetSnapshotUri(FixedString& r_uri) override
    {
        r_uri = FixedString();
        IOnvifHandler* p_handler = handler("GetSnapshotUri");
        if (p_handler == nullptr) {
            return ONVIFCommunicationLib::EFailureNoRetry;
        }
        ONVIFCommunicationLib::MediaUriDt v_uri;
        const int32_t v_result = p_handler->GetSnapshotUri(v_uri);
        if (v_result == ONVIFCommunicationLib::ESuccess && v_uri.mv_Uri) {
            r_uri = FixedString(v_uri.mv_Uri->c_str());
        }
        return v_result;
    }
    int32_t EventSubscribe(int32_t v_minutes) override
    {
        IOnvifHandler* p_handler = handler("EventSubscribe");
        return p_handler == nullptr ? ONVIFCommunicationLib::EFailureNoRetry : p_handler->EventSubscribe(v_minutes);
    }
    int32_t EventRenew(int32_t v_minutes) override
    {
        IOnvifHandler* p_handler = handler("EventRenew");
        return p_handler == nullptr ? ONVIFCommunicationLib::EFailureNoRetry : p_handler->EventRenew(v_minutes);
    }
    int32_t EventUnsubscribe() override
    {
        IOnvifHandler* p_handler = handler("EventUnsubscribe");
        return p_handler == nullptr ? ONVIFCommunicationLib::EFailureNoRetry : p_handler->EventUnsubscribe();
    }

    std::shared_ptr<IH264Movie> GetH264Movie() override { return mr_mother.GetH264Movie(); }
    void StartH264Record(IH264Movie& r_movie) override
    {
        H264MovieCamera* p_camera_movie = dynamic_cast<H264MovieCamera*>(&r_movie);
        if (p_camera_movie == nullptr) {
            DUREDEZO_LOG(LOG_LV_ERROR, "[RecordingMng] The recorder holds no movie setting; it is not started.");
            return;
        }
        p_camera_movie->StartH264Record(p_camera_movie->GetPendingMovieSetting());
    }

    void SendErrorInfo() override { ServerMethodCommDriver::SendErrorInfo(mr_mother); }

private:
    const CameraSetting* cameraSetting() { return mr_mother.GetSettingMng().GetCameraSetting(); }

    // The current handler; null (after a level-2 line) when there is none.
    IOnvifHandler* handler(const char* cp_operation)
    {
        if (mr_mother.IsOnvifInstNull()) {
            DUREDEZO_LOG(LOG_LV_ERROR, "[RecordingMng] There is no ONVIF handler for %s.", cp_operation);
            return nullptr;
        }
        try {
            return mr_mother.GetOnvifInst();
        } catch (const AssertFailedException&) { // released between the two calls
            return nullptr;
        }
    }

    MainEventThread& mr_mother; // borrowed: owns the manager
};

} // namespace

std::shared_ptr<IRecordingMng> CreateRecordingMngOfEventThread(MainEventThread& r_mother,
                                                               IOnvifHandler* /*p_onvifhandler: the current one is asked*/,
                                                               const RecordingMngTimings& cr_timings)
{
    return CreateRecordingMng(r_mother, std::make_shared<EventThreadRecordingHost>(r_mother), cr_timings);
}

} // namespace DURedEzo_RazirOvEVud
