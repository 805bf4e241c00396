// DURedEzo_CameraModeUpdater.h
// The camera-mode updater: the worker that finishes a "desiredSetting" after the
// device-setting procedure has accepted it and prepared the encoder configuration. On its
// own thread it waits (2 s), writes the video encoder configuration to the camera, reads
// it back and corrects the GOV length, chooses the AAC audio configuration in movie mode,
// records the applied setting in the H.264 recorder, starts the recording manager, ends
// the dispatcher's setting-in-progress state and answers the method with one answer ("OK",
// or "NG" when the camera update failed or the recording did not start), followed by
// "reportSetting" after "OK". The recording starts before the answer, so that "OK" means
// it runs; the setting-in-progress state ends just before the answer, so that a method the
// service sends the moment it reads the answer is admitted.
//
// One updater per event thread: the first device setting creates it
// (CameraModeUpdaterOf) and the event thread's destructor stops and releases it
// (ReleaseCameraModeUpdater), because a request in progress works on that event thread.
//
// Threads: requests are queued by the event thread and carried out one at a time on the
// updater's thread, while the event thread is free. The dispatcher's setting-in-progress
// state keeps every other direct method away meanwhile, so the recorder and its pending
// movie setting are the updater's alone; the recording manager is stopped during the
// update and started again after the pending setting has been stored. The updater takes
// the event thread's processing mutex (for the recording start) only by a try-lock that
// gives up at a stop, and its owner's stop waits for it with a bound.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <vector>

#include "DURedEzo_AplEventMethods.h"
#include "DURedEzo_H264EncCheck.h"
#include "DURedEzo_ServerMethodDispatchHost.h"
#include "DURedEzo_String.h"
#include "DURedEzo_Thread.h"
#include "IOnvifHandler.h"

namespace DURedEzo_RazirOvEVud {

class MainEventThread;
class H264MovieCamera;

// One request of the updater (polymorphic; only the movie kind is ever queued).
class AplEvent_OnDeviceSetting::CameraModeUpdateInfo
{
public:
    CameraModeUpdateInfo(const FixedString& cr_job_id, bool v_complied_onvif, int32_t v_wait_usec,
                         DirectMethodState::Admission v_admission)
        : mv_wait_usec(v_wait_usec), mv_job_id(cr_job_id), mv_complied_onvif(v_complied_onvif),
          mv_admission(v_admission)
    {
    }
    virtual ~CameraModeUpdateInfo() = default;
    CameraModeUpdateInfo(const CameraModeUpdateInfo&) = delete;
    CameraModeUpdateInfo& operator=(const CameraModeUpdateInfo&) = delete;

    virtual FixedString GetToken() const { return FixedString(); }
    virtual std::shared_ptr<VideoEncConfig> GetEncConfig() const { return nullptr; }
    virtual int32_t GetResolution() const { return 0; }
    virtual int32_t GetBitrate() const { return 0; }
    virtual int32_t GetAudio() const { return 0; }

    const int32_t mv_wait_usec;      // delay before the request is carried out
    const FixedString mv_job_id;     // the job id of the method's answer
    const bool mv_complied_onvif;
    // The admission of the method, completed (CompleteSettingAnswer) just before the answer,
    // or at the request's end when none is sent.
    const DirectMethodState::Admission mv_admission;
};

class AplEvent_OnDeviceSetting::CameraModeUpdateInfo_Movie : public AplEvent_OnDeviceSetting::CameraModeUpdateInfo
{
public:
    /// p_enc_config: the prepared configuration; the updater changes it further (it is the
    /// updater's alone once queued).
    CameraModeUpdateInfo_Movie(const FixedString& cr_job_id, const FixedString& cr_token,
                               std::shared_ptr<VideoEncConfig> p_enc_config, int32_t v_resolution, int32_t v_bitrate,
                               bool v_audio, bool v_complied_onvif, int32_t v_wait_usec,
                               DirectMethodState::Admission v_admission)
        : CameraModeUpdateInfo(cr_job_id, v_complied_onvif, v_wait_usec, v_admission), mv_token(cr_token),
          mp_enc_config(std::move(p_enc_config)), mv_resolution(v_resolution), mv_bitrate(v_bitrate),
          mv_audio(v_audio ? 1 : 0)
    {
    }

    FixedString GetToken() const override { return mv_token; }
    std::shared_ptr<VideoEncConfig> GetEncConfig() const override { return mp_enc_config; }
    int32_t GetResolution() const override { return mv_resolution; }
    int32_t GetBitrate() const override { return mv_bitrate; }
    int32_t GetAudio() const override { return mv_audio; }

private:
    const FixedString mv_token;                     // JPEG or H.264 encoder configuration token
    const std::shared_ptr<VideoEncConfig> mp_enc_config;
    const int32_t mv_resolution;                    // requested longer edge
    const int32_t mv_bitrate;                       // requested bitrate; 0 in the JPEG modes
    const int32_t mv_audio;                         // the service's audio switch; 0 in the JPEG modes
};

class AplEvent_OnDeviceSetting::CameraModeUpdater
    : public ResidentThreadBase<std::shared_ptr<AplEvent_OnDeviceSetting::CameraModeUpdateInfo>>
{
public:
    using Request = std::shared_ptr<CameraModeUpdateInfo>;

    /// p_mother is borrowed: it stops and releases the updater before it goes.
    explicit CameraModeUpdater(MainEventThread* p_mother);
    ~CameraModeUpdater() override;

    MainEventThread* GetMother() const { return mp_mother; }

    /// Ends the requests that were still queued at the stop (their setting-in-progress
    /// state is ended). Thread: the updater's at its end, or the stopper's once the thread
    /// has ended.
    void EndRequestsLeft();

protected:
    void onClearLeavingRequests(std::list<Request>& r_queue) override;
    void threadProc() override;

private:
    // The outcome of one request: empty code and message on success.
    struct Outcome {
        FixedString mv_code;
        FixedString mv_message;
        bool Failed() const { return !mv_message.IsEmpty(); }
    };

    void handleRequest(const CameraModeUpdateInfo& cr_request);
    // Waits the request's delay; false when a stop came meanwhile.
    bool waitDelay(int32_t v_wait_usec);
    void updateCamera(const CameraModeUpdateInfo& cr_request, H264MovieCamera& r_movie, VideoEncConfig& r_config,
                      Outcome& r_outcome);
    bool applyH264(H264MovieCamera& r_movie, VideoEncConfig& r_config, Outcome& r_outcome);
    void applyJpeg(H264MovieCamera& r_movie, VideoEncConfig& r_config, Outcome& r_outcome);
    // The one answer of the outcome; after "OK" the report cp_report (not null then).
    void reportOutcome(const CameraModeUpdateInfo& cr_request, const JSONValue_Object* cp_report,
                       const Outcome& cr_outcome);
    // Ends the request's admission, then sends its answer.
    void answer(const CameraModeUpdateInfo& cr_request, const FixedString& cr_result, const FixedString& cr_code,
                const FixedString& cr_message);
    // Starts the recording manager before the answer "OK". A recording that does not start
    // (also an event thread that stays busy for CAMERA_MODE_UPDATE_LOCK_WAIT_MS) fills
    // r_outcome. False when it gave up at a stop.
    bool startRecording(const CameraModeUpdateInfo& cr_request, Outcome& r_outcome);
    void startRecordingLocked(const CameraModeUpdateInfo& cr_request, Outcome& r_outcome);
    void dropRequests(std::list<Request>& r_queue);

    MainEventThread* const mp_mother; // borrowed: the owner
    std::list<Request> mv_requests_left; // guarded by mv_queue_mutex: queued after the thread's last look
};

/// The audio steps of movie mode: the first AAC configuration of the camera gets the
/// bitrate of ChooseAacBitrate and is written and read back. True when the camera took
/// AAC. No failure of these steps fails the setting; they are logged. Thread: the updater.
bool SetUpAacAudio(H264MovieCamera& r_movie, ONVIFCommunicationLib::IOnvifHandler& r_handler);

/// The AAC bitrate of a bitrate list: 128 when listed, else the largest value below 128,
/// else the smallest value; none for an empty list.
std::optional<int32_t> ChooseAacBitrate(std::vector<int32_t> v_bitrates);

/// The event thread's updater, created and started on first use (with r_mother as its
/// owner). Thread: the event thread. Null when its thread cannot be started.
std::shared_ptr<AplEvent_OnDeviceSetting::CameraModeUpdater> CameraModeUpdaterOf(MainEventThread& r_mother);

/// Stops the updater owned by r_mother (a request in progress is finished, its recording
/// start and so its answer given up; queued ones are dropped and their setting-in-progress
/// state ended) and releases it. The wait for its thread is bounded
/// (mode_update_stop_wait_ms); a thread that has not ended by then ends by itself.
/// Thread: any but the updater's. Does nothing when r_mother owns none.
void ReleaseCameraModeUpdater(MainEventThread& r_mother);

} // namespace DURedEzo_RazirOvEVud
