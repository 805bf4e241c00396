// DURedEzo_H264MovieCamera.cpp
#include "DURedEzo_H264MovieCamera.h"

#include "DURedEzo_AplEventMediator.h"
#include "DURedEzo_Customize.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_SettingMngEnv.h"

namespace DURedEzo_RazirOvEVud {

namespace {

// The recorder's view of the event thread. The settings are read without a lock (they
// change only while the recorder is stopped); the file sender through the holder. The
// event thread is observed: a playlist cycle that a stop left to end by itself may outlive
// it, and then gets empty values.
class EventThreadMovieHost : public IH264MovieHost
{
public:
    explicit EventThreadMovieHost(std::weak_ptr<MainEventThread> p_mother) : mp_mother(std::move(p_mother)) {}

    void GetCameraCredentials(FixedString& r_user, FixedString& r_password) override
    {
        r_user = FixedString();
        r_password = FixedString();
        if (const std::shared_ptr<MainEventThread> p_mother = mp_mother.lock()) {
            CameraSetting* p_camera = p_mother->GetSettingMng().GetCameraSetting();
            r_user = p_camera->mv_camera_user;
            r_password = p_camera->mv_camera_pass;
        }
    }
    FixedString GetCameraAddress() override
    {
        const std::shared_ptr<MainEventThread> p_mother = mp_mother.lock();
        return p_mother ? p_mother->GetSettingMng().GetCameraSetting()->mv_onvif_host : FixedString();
    }
    int32_t GetStreamUri(const char* cp_protocol, FixedString& r_uri) override
    {
        r_uri = FixedString();
        // The event thread's handler of this moment (a camera start may have replaced the
        // one that was current when the recorder was made), co-owned for the call.
        std::shared_ptr<ONVIFCommunicationLib::IOnvifHandler> p_handler;
        if (const std::shared_ptr<MainEventThread> p_mother = mp_mother.lock()) {
            p_handler = p_mother->FindOnvifInst();
        }
        if (!p_handler) {
            DUREDEZO_LOG(LOG_LV_ERROR, "[H264Movie] There is no ONVIF handler to ask for the stream address (%s).",
                         cp_protocol);
            return ONVIFCommunicationLib::EFailureNoRetry;
        }
        ONVIFCommunicationLib::MediaUriDt v_uri;
        const int32_t v_result = p_handler->GetStreamUri(v_uri, cp_protocol);
        if (v_result != ONVIFCommunicationLib::ESuccess) {
            return v_result;
        }
        if (!v_uri.mv_Uri || v_uri.mv_Uri->empty()) {
            DUREDEZO_LOG(LOG_LV_ERROR, "[H264Movie] The camera named no stream address (%s).", cp_protocol);
            return ONVIFCommunicationLib::EFailure;
        }
        r_uri = FixedString(v_uri.mv_Uri->c_str());
        return ONVIFCommunicationLib::ESuccess;
    }
    FixedString GetRamDataPath() override
    {
        const std::shared_ptr<MainEventThread> p_mother = mp_mother.lock();
        return p_mother ? p_mother->GetSettingMng().GetAppSetting()->mv_ram_data_path : FixedString();
    }
    FixedString GetApplicationDirectory() override
    {
        const std::shared_ptr<MainEventThread> p_mother = mp_mother.lock();
        return p_mother ? p_mother->GetApplicationDirectory() : FixedString(".");
    }
    FixedString GetCustomizeValue(const char* cp_key) override
    {
        return Customize::GetCustomizeValue(FixedString(cp_key));
    }
    bool GetEnvInteger(const char* cp_name, int64_t& r_value) override
    {
        return DURedEzo_RazirOvEVud::GetEnvInteger(cp_name, r_value);
    }
    std::shared_ptr<IFileServerCommDriver> GetDataUploader() override
    {
        const std::shared_ptr<MainEventThread> p_mother = mp_mother.lock();
        if (!p_mother || !p_mother->FileServerCommDriverExists()) {
            return nullptr;
        }
        try {
            return p_mother->GetDataUploader();
        } catch (const AssertFailedException&) { // released between the two calls
            return nullptr;
        }
    }

private:
    const std::weak_ptr<MainEventThread> mp_mother; // observer: owns the recorder
};

std::weak_ptr<MainEventThread> observedEventThread(MainEventThread& r_mother)
{
    std::weak_ptr<MainEventThread> p_mother = r_mother.weak_from_this();
    DUREDEZO_ASSERT(!p_mother.expired()); // the event thread is held by std::shared_ptr
    return p_mother;
}

} // namespace

H264MovieCamera::H264MovieCamera(MainEventThread& r_mother,
                                 std::shared_ptr<ONVIFCommunicationLib::IOnvifHandler> /*p_onvifhandler: the current one is asked*/,
                                 const H264MovieTimings& cr_timings)
    : H264Movie(std::make_shared<EventThreadMovieHost>(observedEventThread(r_mother)), cr_timings),
      mp_mother(r_mother.weak_from_this())
{
}

PendingMovieSetting H264MovieCamera::GetPendingMovieSetting() const
{
    std::lock_guard<std::mutex> v_lock(mv_pending_mutex);
    return mv_pending_movie_setting;
}

void H264MovieCamera::SetPendingMovieSetting(const PendingMovieSetting& cr_setting)
{
    std::lock_guard<std::mutex> v_lock(mv_pending_mutex);
    mv_pending_movie_setting = cr_setting;
}

std::shared_ptr<IH264Movie> CreateH264MovieOfEventThread(MainEventThread& r_mother,
                                                         std::shared_ptr<ONVIFCommunicationLib::IOnvifHandler> p_onvifhandler)
{
    return std::make_shared<H264MovieCamera>(r_mother, std::move(p_onvifhandler));
}

} // namespace DURedEzo_RazirOvEVud
