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
// device setting changes them only while the manager is stopped, and the values that a
// cycle left to end at its stop bound may still read then (snapshot interval, event-sensor
// switch) are atomic fields; the schedule is replaced as a whole. The ONVIF handler is the
// event thread's current one, co-owned for each call; the handler serves one operation at
// a time by itself. The event thread is observed: a cycle that a stop left to end by
// itself may outlive it, and then gets empty values and failed operations.
class EventThreadRecordingHost : public IRecordingMngHost
{
public:
    explicit EventThreadRecordingHost(std::weak_ptr<MainEventThread> p_mother) : mp_mother(std::move(p_mother)) {}

    void GetCameraCredentials(FixedString& r_user, FixedString& r_password) override
    {
        r_user = FixedString();
        r_password = FixedString();
        if (const std::shared_ptr<MainEventThread> p_mother = mp_mother.lock()) {
            const CameraSetting* p_camera = p_mother->GetSettingMng().GetCameraSetting();
            r_user = p_camera->mv_camera_user;
            r_password = p_camera->mv_camera_pass;
        }
    }
    FixedString GetCameraAddress() override
    {
        return fromCameraSetting([](const CameraSetting& cr_camera) { return cr_camera.mv_onvif_host; });
    }
    FixedString GetCameraMacAddress() override
    {
        const std::shared_ptr<MainEventThread> p_mother = mp_mother.lock();
        return p_mother ? p_mother->GetCameraMacAddress() : FixedString();
    }
    bool IsEventSensorOn() override
    {
        const std::shared_ptr<MainEventThread> p_mother = mp_mother.lock();
        return p_mother && p_mother->GetSettingMng().GetCameraSetting()->mv_switch_event_sensor;
    }
    uint32_t GetSnapshotIntervalSec() override
    {
        const std::shared_ptr<MainEventThread> p_mother = mp_mother.lock();
        return p_mother ? p_mother->GetSettingMng().GetCameraSetting()->mv_snapshot_interval.load() : 0u;
    }
    bool GetNextCaptureTime(const SystemTime& cr_time, std::shared_ptr<SystemTime>& r_next) override
    {
        r_next.reset();
        const std::shared_ptr<MainEventThread> p_mother = mp_mother.lock();
        if (!p_mother) {
            return false;
        }
        const std::shared_ptr<const CaptureSchedule> p_schedule =
            p_mother->GetSettingMng().GetCameraSetting()->GetCaptureSchedule();
        if (!p_schedule) {
            return false;
        }
        r_next = p_schedule->GetNextCaptureTime(cr_time);
        return true;
    }
    FixedString GetStorageDataPath() override
    {
        const std::shared_ptr<MainEventThread> p_mother = mp_mother.lock();
        return p_mother ? p_mother->GetSettingMng().GetAppSetting()->mv_storage_data_path : FixedString();
    }
    FixedString GetRamDataPath() override
    {
        const std::shared_ptr<MainEventThread> p_mother = mp_mother.lock();
        return p_mother ? p_mother->GetSettingMng().GetAppSetting()->mv_ram_data_path : FixedString();
    }
    bool IsAxisCamera() override
    {
        const std::shared_ptr<MainEventThread> p_mother = mp_mother.lock();
        return p_mother && p_mother->GetCamDriverCategory() == CAMERA_CATEGORY_AXIS;
    }

    int32_t GetSnapshotUri(FixedString& r_uri) override
    {
        r_uri = FixedString();
        const std::shared_ptr<IOnvifHandler> p_handler = handler("GetSnapshotUri");
        if (!p_handler) {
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
        const std::shared_ptr<IOnvifHandler> p_handler = handler("EventSubscribe");
        return p_handler ? p_handler->EventSubscribe(v_minutes) : ONVIFCommunicationLib::EFailureNoRetry;
    }
    int32_t EventRenew(int32_t v_minutes) override
    {
        const std::shared_ptr<IOnvifHandler> p_handler = handler("EventRenew");
        return p_handler ? p_handler->EventRenew(v_minutes) : ONVIFCommunicationLib::EFailureNoRetry;
    }
    int32_t EventUnsubscribe() override
    {
        const std::shared_ptr<IOnvifHandler> p_handler = handler("EventUnsubscribe");
        return p_handler ? p_handler->EventUnsubscribe() : ONVIFCommunicationLib::EFailureNoRetry;
    }

    std::shared_ptr<IH264Movie> GetH264Movie() override
    {
        const std::shared_ptr<MainEventThread> p_mother = mp_mother.lock();
        return p_mother ? p_mother->GetH264Movie() : nullptr;
    }
    void StartH264Record(IH264Movie& r_movie) override
    {
        H264MovieCamera* p_camera_movie = dynamic_cast<H264MovieCamera*>(&r_movie);
        if (p_camera_movie == nullptr) {
            DUREDEZO_LOG(LOG_LV_ERROR, "[RecordingMng] The recorder holds no movie setting; it is not started.");
            return;
        }
        p_camera_movie->StartH264Record(p_camera_movie->GetPendingMovieSetting());
    }

    void SendErrorInfo() override
    {
        if (const std::shared_ptr<MainEventThread> p_mother = mp_mother.lock()) {
            ServerMethodCommDriver::SendErrorInfo(*p_mother);
        }
    }

private:
    template <class FUNC>
    FixedString fromCameraSetting(FUNC v_read)
    {
        const std::shared_ptr<MainEventThread> p_mother = mp_mother.lock();
        return p_mother ? v_read(*p_mother->GetSettingMng().GetCameraSetting()) : FixedString();
    }

    // The current handler, co-owned for the call (the event thread itself is let go
    // before the camera is asked); empty (after a level-2 line) when there is none.
    std::shared_ptr<IOnvifHandler> handler(const char* cp_operation)
    {
        const std::shared_ptr<MainEventThread> p_mother = mp_mother.lock();
        std::shared_ptr<IOnvifHandler> p_handler = p_mother ? p_mother->FindOnvifInst() : nullptr;
        if (!p_handler) {
            DUREDEZO_LOG(LOG_LV_ERROR, "[RecordingMng] There is no ONVIF handler for %s.", cp_operation);
        }
        return p_handler;
    }

    const std::weak_ptr<MainEventThread> mp_mother; // observer: owns the manager
};

} // namespace

std::shared_ptr<IRecordingMngHost> CreateRecordingHostOfEventThread(MainEventThread& r_mother)
{
    const std::weak_ptr<MainEventThread> p_mother = r_mother.weak_from_this();
    DUREDEZO_ASSERT(!p_mother.expired()); // the event thread is held by std::shared_ptr
    return std::make_shared<EventThreadRecordingHost>(p_mother);
}

std::shared_ptr<IRecordingMng> CreateRecordingMngOfEventThread(
    MainEventThread& r_mother, std::shared_ptr<IOnvifHandler> /*p_onvifhandler: the current one is asked*/,
    const RecordingMngTimings& cr_timings)
{
    return CreateRecordingMng(r_mother.weak_from_this(), CreateRecordingHostOfEventThread(r_mother), cr_timings);
}

} // namespace DURedEzo_RazirOvEVud
