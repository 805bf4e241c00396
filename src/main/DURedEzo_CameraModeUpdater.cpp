// DURedEzo_CameraModeUpdater.cpp
// The camera-mode updater's thread: one request at a time, each in its own try/catch, and
// the dispatcher's setting-in-progress state ended just before each answer, or after the
// request when none was sent.
#include "DURedEzo_CameraModeUpdater.h"

#include <chrono>
#include <exception>
#include <string>
#include <thread>

#include "DURedEzo_AplEventMediator.h"
#include "DURedEzo_AplEventMediatorStart.h"
#include "DURedEzo_EncoderPreparation.h"
#include "DURedEzo_FaultReport.h"
#include "DURedEzo_H264MovieCamera.h"
#include "DURedEzo_JSONLogText.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_ServerMethodDriver.h"
#include "DURedEzo_SettingReport.h"
#include "OnvifUserUtil.h"

namespace DURedEzo_RazirOvEVud {

using ONVIFCommunicationLib::ESuccess;
using ONVIFCommunicationLib::VideoEncodingH264;
using ONVIFCommunicationLib::VideoEncodingJpeg;
using Updater = AplEvent_OnDeviceSetting::CameraModeUpdater;

namespace {

// Guards CameraModeUpdaterHolder (the pointer): the event thread creates the updater, the
// event thread's destructor (any thread) releases it. A leaf: the updater is started and
// stopped outside it.
Mutex sv_holder_mutex{LockRank::Leaf, "the camera-mode updater's holder mutex"};

const FixedString METHOD_NAME("desiredSetting");
const char* const RECORDING_NOT_STARTED = "The recording has not started after the device setting.";
const FixedString CAMERA_CONTROL_ERROR("cameraControlError");
const FixedString SOFT_ERROR("softError");

// Ends the dispatcher's setting-in-progress state when one request is done, however it
// ended (a stop, an answer that could not be sent); an answer has ended it already.
class SettingEndGuard
{
public:
    SettingEndGuard(MainEventThread& r_mother, DirectMethodState::Admission v_admission)
        : mr_mother(r_mother), mv_admission(v_admission)
    {
    }
    ~SettingEndGuard()
    {
        mr_mother.GetDirectMethodState().CompleteSettingAnswer(mv_admission);
    }
    SettingEndGuard(const SettingEndGuard&) = delete;
    SettingEndGuard& operator=(const SettingEndGuard&) = delete;

private:
    MainEventThread& mr_mother; // borrowed for the request
    const DirectMethodState::Admission mv_admission;
};

// Stops an updater with a bound: a thread that has not ended by then is left to end by
// itself and co-owns its updater until it has. Once the thread has ended, the requests
// that came after its last look at the queue are ended here.
void StopUpdater(const std::shared_ptr<Updater>& cr_updater)
{
    const int64_t v_limit_ms = GetDriverStartConfig().mode_update_stop_wait_ms;
    if (cr_updater->StopThreadWithin(v_limit_ms, cr_updater)) {
        cr_updater->EndRequestsLeft();
        return;
    }
    DUREDEZO_LOG(LOG_LV_ERROR, "[AplEvent_OnDeviceSetting] The camera-mode updater has not ended within %lld ms; it is "
                               "left to end by itself.",
                 static_cast<long long>(v_limit_ms));
}

} // namespace

std::shared_ptr<Updater> CameraModeUpdaterOf(MainEventThread& r_mother)
{
    {
        MutexLocker v_lock(sv_holder_mutex);
        if (CameraModeUpdaterHolder && CameraModeUpdaterHolder->GetMother() == &r_mother) {
            return CameraModeUpdaterHolder;
        }
    }
    // Made and started outside the holder mutex (a leaf): the start takes the worker's
    // queue mutex and waits for its run token.
    auto p_updater = std::make_shared<Updater>(&r_mother);
    if (!p_updater->StartThread(true)) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[AplEvent_OnDeviceSetting] The camera-mode updater could not be started.");
        return nullptr;
    }
    std::shared_ptr<Updater> p_other;
    {
        MutexLocker v_lock(sv_holder_mutex);
        if (CameraModeUpdaterHolder && CameraModeUpdaterHolder->GetMother() == &r_mother) {
            p_other = std::move(p_updater); // one made meanwhile for the same owner stays
            p_updater = CameraModeUpdaterHolder;
        } else {
            p_other = std::move(CameraModeUpdaterHolder); // another event thread's: it has gone with it
            CameraModeUpdaterHolder = p_updater;
        }
    }
    if (p_other) {
        StopUpdater(p_other);
    }
    return p_updater;
}

void ReleaseCameraModeUpdater(MainEventThread& r_mother)
{
    std::shared_ptr<Updater> p_updater;
    {
        MutexLocker v_lock(sv_holder_mutex);
        if (!CameraModeUpdaterHolder || CameraModeUpdaterHolder->GetMother() != &r_mother) {
            return;
        }
        p_updater = std::move(CameraModeUpdaterHolder);
    }
    StopUpdater(p_updater); // outside the holder mutex: a request may take a while
}

// ---- the worker ----

Updater::CameraModeUpdater(MainEventThread* p_mother) : mp_mother(p_mother)
{
    DUREDEZO_ASSERT(p_mother != nullptr);
}

Updater::~CameraModeUpdater()
{
    try {
        StopThreadBase(); // the thread uses the members
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[AplEvent_OnDeviceSetting::CameraModeUpdater] %s", cr_e.what());
    }
}

void Updater::onClearLeavingRequests(std::list<Request>& r_queue)
{
    // Under the queue mutex, a leaf: the requests queued after the thread's last look are
    // only kept here, and the stopper ends them (EndRequestsLeft) once the thread has ended.
    mv_requests_left.splice(mv_requests_left.end(), r_queue);
}

void Updater::EndRequestsLeft()
{
    std::list<Request> v_left;
    {
        MutexLocker v_lock(mv_queue_mutex);
        v_left.swap(mv_request_queue);
        v_left.splice(v_left.end(), mv_requests_left);
    }
    dropRequests(v_left);
}

void Updater::dropRequests(std::list<Request>& r_queue)
{
    for (const Request& cr_request : r_queue) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[AplEvent_OnDeviceSetting::CameraModeUpdater] The device setting (job_id: %s) was "
                                   "dropped: the updater stops.",
                     cr_request ? MaskTextValueForLog(cr_request->mv_job_id).c_str() : "");
        mp_mother->GetDirectMethodState().CompleteSettingAnswer(cr_request ? cr_request->mv_admission
                                                                           : DirectMethodState::NO_ADMISSION);
    }
}

void Updater::threadProc()
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] AplEvent_OnDeviceSetting::CameraModeUpdater::threadProc()");
    for (;;) {
        Request p_request;
        if (!DequeueRequest(p_request)) {
            break;
        }
        DUREDEZO_LOG(LOG_LV_TRACE, "Mode Update Requested.");
        if (p_request) {
            handleRequest(*p_request);
        }
    }
    EndRequestsLeft(); // the requests still queued at the stop
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] AplEvent_OnDeviceSetting::CameraModeUpdater::threadProc()");
}

bool Updater::waitDelay(int32_t v_wait_usec)
{
    // The wait ends early at a stop (the queue semaphore wakes it). A request queued
    // meanwhile also wakes it: the semaphore is set again afterwards, so that the next
    // dequeue still finds that request.
    const int64_t v_deadline_ms = MonotonicMilliSeconds() + (v_wait_usec + 999) / 1000;
    bool v_woken = false;
    bool v_stopped = false;
    for (;;) {
        if (IsStopRequested()) {
            v_stopped = true;
            break;
        }
        const int64_t v_left_ms = v_deadline_ms - MonotonicMilliSeconds();
        if (v_left_ms <= 0) {
            break;
        }
        v_woken = mv_queue_semaphore.WaitSignalFor(v_left_ms) || v_woken;
    }
    if (v_woken) {
        mv_queue_semaphore.SetSignalOn();
    }
    return !v_stopped;
}

void Updater::handleRequest(const CameraModeUpdateInfo& cr_request)
{
    // Ends the admission when no answer has ended it (a stop, an answer that failed).
    SettingEndGuard v_guard(*mp_mother, cr_request.mv_admission);
    bool v_answered = false;
    try {
        if (!waitDelay(cr_request.mv_wait_usec)) {
            DUREDEZO_LOG(LOG_LV_WARNG, "[AplEvent_OnDeviceSetting::CameraModeUpdater] The device setting (job_id: %s) "
                                       "was not carried out: the updater stops.",
                         MaskTextValueForLog(cr_request.mv_job_id).c_str());
            return;
        }
        Outcome v_outcome;
        const std::shared_ptr<IH264Movie> p_movie = mp_mother->GetH264Movie();
        H264MovieCamera* p_camera_movie = dynamic_cast<H264MovieCamera*>(p_movie.get());
        DUREDEZO_ASSERT(p_camera_movie != nullptr);
        const std::shared_ptr<VideoEncConfig> p_config = cr_request.GetEncConfig();
        DUREDEZO_ASSERT(p_config != nullptr);
        (void)GetOptValue(p_config->mv_Encoding, "p_video_enc_config->mv_Encoding", "from GetEncoding");
        if (!cr_request.GetToken().IsEmpty()) {
            updateCamera(cr_request, *p_camera_movie, *p_config, v_outcome);
        }
        // "OK" means that the setting is applied and recorded: the report is built and the
        // recording started before the answer.
        std::shared_ptr<JSONValue_Object> p_report;
        if (!v_outcome.Failed()) {
            const bool v_movie = p_config->mv_Encoding && *p_config->mv_Encoding == "H264";
            p_report =
                BuildAppliedSettingReport(*p_config, p_camera_movie->GetPendingMovieSetting().mv_token, v_movie);
            if (!startRecording(cr_request, v_outcome)) {
                return; // a stop: the setting is not answered
            }
        }
        v_answered = true; // from here on the answer is the outcome's, also when sending it fails
        reportOutcome(cr_request, p_report.get(), v_outcome);
    } catch (const std::exception& cr_e) {
        DUREDEZO_REPORT_EXCEPTION("AplEvent_OnDeviceSetting::CameraModeUpdater::threadProc", cr_e);
        if (!v_answered) {
            try {
                answer(cr_request, ResultNG, MethodCodeUnknownError, FixedString::FromLimitedText(cr_e.what()));
            } catch (const std::exception& cr_send) {
                DUREDEZO_REPORT_EXCEPTION("AplEvent_OnDeviceSetting::CameraModeUpdater::threadProc", cr_send);
            }
        }
    }
}

void Updater::updateCamera(const CameraModeUpdateInfo& cr_request, H264MovieCamera& r_movie, VideoEncConfig& r_config,
                           Outcome& r_outcome)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "Start Video Setting.");
    DUREDEZO_LOG(LOG_LV_DEBUG, "onvif video token=%s", cr_request.GetToken().GetString());
    PendingMovieSetting v_pending;
    if (*r_config.mv_Encoding == "H264") {
        if (!applyH264(r_movie, r_config, r_outcome)) {
            return;
        }
        auto p_handler = mp_mother->GetOnvifInst();
        bool v_has_audio = SetUpAacAudio(r_movie, *p_handler);
        if (mp_mother->GetSettingMng().GetCameraSetting()->mv_audio) {
            DUREDEZO_LOG(LOG_LV_TRACE, "Audio On/Off on Portal= True, Audio available= %s", v_has_audio ? "True" : "False");
        } else {
            DUREDEZO_LOG(LOG_LV_TRACE, "Change Audio available from %s to False , because Portal setting is OFF.",
                         v_has_audio ? "True" : "False");
            v_has_audio = false;
        }
        v_pending.mv_has_audio = v_has_audio;
        v_pending.mv_bitrate = cr_request.GetBitrate();
        v_pending.mv_audio = cr_request.GetAudio() != 0;
    } else {
        applyJpeg(r_movie, r_config, r_outcome);
        if (r_outcome.Failed()) {
            return;
        }
    }
    try {
        v_pending.mv_config = r_config;
        v_pending.mv_resolution = cr_request.GetResolution();
        v_pending.mv_token = cr_request.GetToken();
        v_pending.mv_complied_onvif = cr_request.mv_complied_onvif;
        r_movie.SetPendingMovieSetting(v_pending);
    } catch (const std::exception& cr_e) {
        r_outcome.mv_code = CAMERA_CONTROL_ERROR;
        r_outcome.mv_message = UnexpectedExceptionText(cr_e.what());
    }
}

bool Updater::applyH264(H264MovieCamera& r_movie, VideoEncConfig& r_config, Outcome& r_outcome)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "Change the settings of H264 Profile");
    try {
        int32_t v_result = r_movie.DURedEzo_SetVideoEncConfig(r_config, VideoEncodingH264);
        if (v_result != ESuccess) {
            DUREDEZO_LOG(LOG_LV_ERROR, "SetVideoEncConfig() has failed. (%d)", static_cast<int>(v_result));
            DUREDEZO_LOG(LOG_LV_ERROR, "IOnvifHandler::SetVideoEncConfig() has failed[%s].", OnvifLastError(*mp_mother).c_str());
            r_outcome.mv_code = CAMERA_CONTROL_ERROR;
            r_outcome.mv_message = FixedString("Setting Video Encoder Configuration has failed.");
            return false;
        }
        DUREDEZO_LOG(LOG_LV_TRACE, "Success to change the settings of H264 Profile");
        std::optional<VideoEncConfig> v_read;
        v_result = r_movie.DURedEzo_GetVideoEncConfig(v_read, r_config.mv_Token, VideoEncodingH264);
        if (v_result != ESuccess) {
            DUREDEZO_LOG(LOG_LV_ERROR, "2nd call to GetVideoEncConfig() has failed. (%d)", static_cast<int>(v_result));
            DUREDEZO_LOG(LOG_LV_ERROR, "IOnvifHandler::GetVideoEncConfig() has failed[%s].", OnvifLastError(*mp_mother).c_str());
            r_outcome.mv_code = CAMERA_CONTROL_ERROR;
            r_outcome.mv_message = FixedString("Regetting Video Encoder Configuration has failed.");
            return false;
        }
        DUREDEZO_LOG(LOG_LV_TRACE, "Success to re-get the settings of H264 Profile");
        ONVIFCommunicationLib::RateControlDt* p_rate = nullptr;
        ONVIFCommunicationLib::H264Dt* p_h264 = nullptr;
        int32_t v_frame_rate = 0;
        CheckH264EncConfig(r_config, p_rate, p_h264, v_frame_rate, v_read, "from GetVideoEncConfig()");
        DUREDEZO_LOG(LOG_LV_TRACE, "Framerate of camera (%d) , desired framerate (%d). ",
                     static_cast<int>(p_h264->mv_GovLength.value_or(0)), static_cast<int>(v_frame_rate));
        if (p_h264->mv_GovLength != v_frame_rate) {
            DUREDEZO_LOG(LOG_LV_TRACE, "Framerate of camera (%d) is not same as desired (%d). ",
                         static_cast<int>(p_h264->mv_GovLength.value_or(0)), static_cast<int>(v_frame_rate));
            p_h264->mv_GovLength = v_frame_rate;
            v_result = r_movie.DURedEzo_SetVideoEncConfig(r_config, VideoEncodingH264);
            if (v_result != ESuccess) {
                DUREDEZO_LOG(LOG_LV_ERROR, "2nd call to SetVideoEncConfig() has failed. (%d)", static_cast<int>(v_result));
            }
            std::optional<VideoEncConfig> v_again;
            v_result = r_movie.DURedEzo_GetVideoEncConfig(v_again, r_config.mv_Token, VideoEncodingH264);
            if (v_result == ESuccess) {
                CheckH264EncConfig(r_config, p_rate, p_h264, v_frame_rate, v_again, "from GetVideoEncConfig()");
            } else {
                // Nothing was read: the corrected configuration stands as the one applied.
                DUREDEZO_LOG(LOG_LV_WARNG, "3rd call to GetVideoEncConfig() has failed. (%d) The corrected setting is kept.",
                             static_cast<int>(v_result));
            }
        }
        DUREDEZO_LOG(LOG_LV_TRACE, "Video Setting has finished.");
    } catch (const OnvifUtil::OnvifCheckFailed& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "%s", cr_e.what());
        DUREDEZO_LOG(LOG_LV_ERROR, "IOnvifHandler(Video) has failed[%s].", OnvifLastError(*mp_mother).c_str());
        r_outcome.mv_code = CAMERA_CONTROL_ERROR;
        r_outcome.mv_message = FixedString(cr_e.what());
        return false;
    }
    return true;
}

void Updater::applyJpeg(H264MovieCamera& r_movie, VideoEncConfig& r_config, Outcome& r_outcome)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "Change the settings of JPEG Profile");
    try {
        int32_t v_result = r_movie.DURedEzo_SetVideoEncConfig(r_config, VideoEncodingJpeg);
        if (v_result != ESuccess) {
            DUREDEZO_LOG(LOG_LV_ERROR, "SetVideoEncConfig(JPEG) has failed. (%d)", static_cast<int>(v_result));
            DUREDEZO_LOG(LOG_LV_ERROR, "IOnvifHandler::SetVideoEncConfig(JPEG) has failed[%s].",
                         OnvifLastError(*mp_mother).c_str());
            r_outcome.mv_code = CAMERA_CONTROL_ERROR;
            r_outcome.mv_message = FixedString("Setting Video Encoder Configuration(JPEG) has failed.");
            return;
        }
        std::optional<VideoEncConfig> v_read;
        v_result = r_movie.DURedEzo_GetVideoEncConfig(v_read, r_config.mv_Token, VideoEncodingJpeg);
        if (v_result != ESuccess) {
            DUREDEZO_LOG(LOG_LV_ERROR, "2nd call to GetVideoEncConfig(JPEG) has failed. (%d)", static_cast<int>(v_result));
            DUREDEZO_LOG(LOG_LV_ERROR, "IOnvifHandler::GetVideoEncConfig(JPEG) has failed[%s].",
                         OnvifLastError(*mp_mother).c_str());
            r_outcome.mv_code = CAMERA_CONTROL_ERROR;
            r_outcome.mv_message = FixedString("Regetting Video Encoder Configuration(JPEG) has failed.");
            return;
        }
        CheckJpegEncConfig(r_config, v_read, "from GetVideoEncConfig()");
        DUREDEZO_LOG(LOG_LV_TRACE, "Video Setting (JPEG) has finished.");
    } catch (const OnvifUtil::OnvifCheckFailed& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "%s", cr_e.what());
        DUREDEZO_LOG(LOG_LV_ERROR, "IOnvifHandler(Jpeg) has failed[%s].", OnvifLastError(*mp_mother).c_str());
        r_outcome.mv_code = CAMERA_CONTROL_ERROR;
        r_outcome.mv_message = FixedString(cr_e.what());
    }
}

void Updater::reportOutcome(const CameraModeUpdateInfo& cr_request, const JSONValue_Object* cp_report,
                            const Outcome& cr_outcome)
{
    if (cr_outcome.Failed()) {
        DUREDEZO_LOG(LOG_LV_TRACE, "An error occurred. (%s)", cr_outcome.mv_message.GetString());
        answer(cr_request, ResultNG, cr_outcome.mv_code, cr_outcome.mv_message);
        return;
    }
    answer(cr_request, ResultOK, FixedString(), FixedString());
    (void)WriteSettingReport(*mp_mother, *cp_report, "[ServerMethodCommDriver::desiredSetting] Response Body: ");
}

void Updater::answer(const CameraModeUpdateInfo& cr_request, const FixedString& cr_result, const FixedString& cr_code,
                     const FixedString& cr_message)
{
    // The admission ends just before the one answer: a method that the service sends the
    // moment it reads the answer is admitted.
    (void)mp_mother->GetDirectMethodState().CompleteSettingAnswer(cr_request.mv_admission);
    ServerMethodCommDriver::sendResult(*mp_mother, METHOD_NAME, cr_request.mv_job_id, cr_result, cr_code, cr_message);
}

bool Updater::startRecording(const CameraModeUpdateInfo& cr_request, Outcome& r_outcome)
{
    // The processing mutex is taken only by a try-lock that gives up at a stop: the owner
    // stops this thread while it may hold that mutex itself.
    Mutex& r_processing = mp_mother->GetProcessingMutex();
    const int64_t v_deadline_ms = MonotonicMilliSeconds() + Limits::CAMERA_MODE_UPDATE_LOCK_WAIT_MS;
    bool v_wait_logged = false;
    for (;;) {
        MutexLocker v_lock(r_processing, MutexLocker::TryLock{});
        if (v_lock.IsLocked()) {
            startRecordingLocked(cr_request, r_outcome);
            return true;
        }
        if (IsStopRequested()) {
            DUREDEZO_LOG(LOG_LV_WARNG, "[AplEvent_OnDeviceSetting::CameraModeUpdater] The recording was not started "
                                       "after the device setting (job_id: %s): the updater stops.",
                         MaskTextValueForLog(cr_request.mv_job_id).c_str());
            return false;
        }
        if (MonotonicMilliSeconds() >= v_deadline_ms) {
            DUREDEZO_LOG(LOG_LV_ERROR, "%s (job_id: %s) The event thread stayed busy.", RECORDING_NOT_STARTED,
                         MaskTextValueForLog(cr_request.mv_job_id).c_str());
            r_outcome.mv_code = SOFT_ERROR;
            r_outcome.mv_message = FixedString(RECORDING_NOT_STARTED);
            return true;
        }
        if (!v_wait_logged) {
            DUREDEZO_LOG(LOG_LV_TRACE, "[AplEvent_OnDeviceSetting::CameraModeUpdater] The event thread is busy: the "
                                       "device setting (job_id: %s) is answered once the recording has started.",
                         MaskTextValueForLog(cr_request.mv_job_id).c_str());
            v_wait_logged = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(Limits::RECORDING_OWNER_LOCK_POLL_MS));
    }
}

void Updater::startRecordingLocked(const CameraModeUpdateInfo& cr_request, Outcome& r_outcome)
{
    try {
        mp_mother->StartRecordingMng();
        const std::shared_ptr<IRecordingMng> p_manager = mp_mother->GetRecordingMng();
        if (p_manager && p_manager->IsRecording()) {
            return;
        }
        DUREDEZO_LOG(LOG_LV_ERROR, "%s (job_id: %s)", RECORDING_NOT_STARTED, MaskTextValueForLog(cr_request.mv_job_id).c_str());
        r_outcome.mv_message = FixedString(RECORDING_NOT_STARTED);
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "%s (job_id: %s) %s", RECORDING_NOT_STARTED, MaskTextValueForLog(cr_request.mv_job_id).c_str(),
                     cr_e.what());
        r_outcome.mv_message = UnexpectedExceptionText(cr_e.what());
    }
    r_outcome.mv_code = SOFT_ERROR;
}

} // namespace DURedEzo_RazirOvEVud
