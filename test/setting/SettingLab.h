// SettingLab.h
// The device-setting tests' lab: the event thread with the product's procedures, the real
// camera driver and the library's ONVIF handler against the fake camera, the camera's RTSP
// stream (test/peers/rtsp_server.c), the fake service joined by a real control channel,
// and the product's recorder, recording manager and file sender over data directories of
// the test. The registration is seeded in memory (the service's address, so the file
// sender and the channel agree), and so are the encoder tokens that the camera information
// report would have listed. Settings are sent by the service ("desiredSetting" as a direct
// method) and answered through the whole dispatcher.
//
// Seeding a setting in other tests: build the lab, Start() it, SendMethod(H264Setting(...))
// and WaitResult(job, "OK"); the recorder then runs the setting and the recording manager
// records.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "DURedEzo_AplEventMediatorStart.h"
#include "DURedEzo_CameraModeUpdater.h"
#include "DURedEzo_H264EncTokens.h"
#include "DURedEzo_H264MovieCamera.h"
#include "DURedEzo_RecordingMngCamera.h"
#include "support/CameraTestSupport.h"
#include "support/LoopbackBlock.h"
#include "support/PeerProcess.h"
#include "support/Wait.h"

namespace settinglab {

using namespace DURedEzo_RazirOvEVud;

constexpr const char* H264_TOKEN = "venc-h264";
constexpr const char* JPEG_TOKEN = "venc-jpeg";
// The fake camera's default H.264 configuration: 1920x1080, FrameRateLimit 30.
constexpr int CAMERA_FRAME_RATE = 30;

// A JSON object built member by member (raw JSON values, kept in order).
class Payload
{
public:
    Payload& Set(const std::string& cr_key, const std::string& cr_raw)
    {
        for (auto& r_item : mv_items) {
            if (r_item.first == cr_key) {
                r_item.second = cr_raw;
                return *this;
            }
        }
        mv_items.emplace_back(cr_key, cr_raw);
        return *this;
    }
    Payload& Text(const std::string& cr_key, const std::string& cr_text) { return Set(cr_key, "\"" + cr_text + "\""); }
    Payload& Remove(const std::string& cr_key)
    {
        for (auto v_it = mv_items.begin(); v_it != mv_items.end(); ++v_it) {
            if (v_it->first == cr_key) {
                mv_items.erase(v_it);
                break;
            }
        }
        return *this;
    }
    std::string Json() const
    {
        std::string v_text = "{";
        for (const auto& cr_item : mv_items) {
            v_text += (v_text.size() > 1 ? "," : "") + ("\"" + cr_item.first + "\":" + cr_item.second);
        }
        return v_text + "}";
    }

private:
    std::vector<std::pair<std::string, std::string>> mv_items;
};

inline std::string AllWeek()
{
    return std::string(336, '1');
}

// A valid "h264" setting (audio on, log level TRACE so that the tests' log capture stays).
inline Payload H264Setting(const std::string& cr_job, long long v_bitrate = 4096, long long v_resolution = 1920)
{
    Payload v_payload;
    v_payload.Text("method", "desiredSetting").Text("job_id", cr_job).Text("record_format", "h264");
    v_payload.Text("record_schedule", AllWeek()).Set("resolution", std::to_string(v_resolution));
    v_payload.Set("switch_event_sensor", "false").Text("onvif_video_token", H264_TOKEN);
    v_payload.Set("bitrate", std::to_string(v_bitrate)).Set("audio", "true").Set("complied_onvif", "false");
    v_payload.Text("log_level", "TRACE");
    return v_payload;
}

// A valid JPEG setting ("snapJPEG" or "onlySensor") at the camera's JPEG resolution.
inline Payload JpegSetting(const std::string& cr_job, const std::string& cr_format = "snapJPEG", long long v_interval = 60)
{
    Payload v_payload;
    v_payload.Text("method", "desiredSetting").Text("job_id", cr_job).Text("record_format", cr_format);
    v_payload.Text("record_schedule", AllWeek()).Set("resolution", "1280").Set("switch_event_sensor", "false");
    v_payload.Set("snapshot_interval", std::to_string(v_interval)).Text("onvif_video_token", JPEG_TOKEN);
    v_payload.Text("log_level", "TRACE");
    return v_payload;
}

inline std::string ResultPrefix(const std::string& cr_job)
{
    return "{\"method\":\"reportResult\",\"job_id\":\"" + cr_job + "\"";
}

// Waits at its end (bounded) until no pipeline teardown runs on the recorder's helper
// threads: a stop waits for its teardown only so long and leaves the rest to a helper,
// and the test program must not end while one still runs (the pipeline's own threads
// would be left unjoined). Declared before the camera's stream, so that it waits after
// the stream has ended: a teardown that waits for the camera's answer then ends too.
class PipelineTeardownsEnd
{
public:
    PipelineTeardownsEnd() = default;
    PipelineTeardownsEnd(const PipelineTeardownsEnd&) = delete;
    PipelineTeardownsEnd& operator=(const PipelineTeardownsEnd&) = delete;
    ~PipelineTeardownsEnd();
};

class SettingLab
{
public:
    // v_host: this lab's loopback address (index in the program's block).
    explicit SettingLab(uint32_t v_host, const std::vector<std::string>& cr_camera_args = {})
        : mv_camera_lab(testsupport::LoopbackAddress(v_host), cr_camera_args)
    {
        const std::string v_dir = mv_camera_lab.mv_events.mv_dir.Path();
        std::filesystem::create_directories(v_dir + "/storage");
        std::filesystem::create_directories(v_dir + "/ram");
        settingtest::ScopedSettingsEnv::Set("VANTREL_DATA_PATH", (v_dir + "/storage").c_str());
        settingtest::ScopedSettingsEnv::Set("VANTREL_DATA_RAM_PATH", (v_dir + "/ram").c_str());
    }

    // Test-only intervals (restored when the lab goes): the camera-mode updater's wait,
    // and the recording manager's cycle (before Start).
    void ShortenUpdateDelay(int32_t v_usec)
    {
        DriverStartConfig v_config = GetDriverStartConfig();
        v_config.mode_update_delay_usec = v_usec;
        SetDriverStartConfig(v_config);
    }
    void UseRecordingCycle(int64_t v_cycle_ms)
    {
        DriverFactories v_factories = GetDriverFactories();
        RecordingMngTimings v_timings;
        v_timings.cycle_ms = v_cycle_ms;
        v_factories.create_recording = [v_timings](MainEventThread& r_mother, OnvifHandlerPtr p_handler) {
            return CreateRecordingMngOfEventThread(r_mother, std::move(p_handler), v_timings);
        };
        SetDriverFactories(v_factories);
    }

    // The stream, the peers, the event thread with the product's procedures, the channel
    // and the camera start. True when everything is up.
    bool Start(const std::vector<std::string>& cr_service_args = {})
    {
        if (!mv_stream.Start({RTSP_SERVER_PATH, "--port", "0", "--path", "/cam", "--seconds", "300", "--audio"})) {
            return false;
        }
        mv_camera_lab.mv_camera.Patch("{\"stream_uri\":\"rtsp://{host}:" + std::to_string(mv_stream.Port()) + "/cam\"}");
        if (!mv_camera_lab.Start(cr_service_args)) {
            return false;
        }
        MainEventThread& r_thread = Thread();
        r_thread.SetEventProcedures(std::make_shared<StartProcedures>());
        const std::string v_endpoint = mv_camera_lab.mv_service.mv_host + "/ws/camera";
        r_thread.GetSettingMng().UpdateRegistration([&v_endpoint](RegistrationValues& r_values) {
            r_values.mv_camera_id = FixedString("cam-0001");
            r_values.mv_ws_endpoint = FixedString(v_endpoint.c_str());
            r_values.mv_ws_api_key = FixedString("key-123");
        });
        KnownH264EncTokens.Set(FixedString(H264_TOKEN), FixedString("H264"));
        KnownJpegEncTokens.Set(FixedString(JPEG_TOKEN), FixedString("JPEG"));
        if (!cameratest::RunCamStart(r_thread)) {
            return false;
        }
        mv_camera_lab.mv_camera.Reset(); // the journal starts with the settings
        return true;
    }

    MainEventThread& Thread() { return mv_camera_lab.Thread(); }
    onviftest::FakeCamera& Camera() { return mv_camera_lab.mv_camera; }
    testsupport::FakeServiceClient& Service() { return mv_camera_lab.mv_service.mv_peer; }
    std::string ServiceCommand(const std::string& cr_command) { return mv_camera_lab.ServiceCommand(cr_command); }

    // The service sends one direct method.
    void SendMethod(const std::string& cr_body)
    {
        ASSERT_EQ("OK", ServiceCommand("send " + testsupport::MethodMessageHex(cr_body)));
    }
    void SendMethod(const Payload& cr_payload) { SendMethod(cr_payload.Json()); }

    // The report bodies that contain the text, in arrival order.
    std::vector<std::string> Bodies(const std::string& cr_text) const { return mv_camera_lab.Bodies(cr_text); }
    // The "reportResult" bodies of a job, in arrival order.
    std::vector<std::string> Results(const std::string& cr_job) const { return Bodies(ResultPrefix(cr_job)); }
    // Waits (bounded) for the job's answer with the result ("RECEIVED", "OK", "NG").
    bool WaitResult(const std::string& cr_job, const std::string& cr_result, int v_timeout_ms = 30000) const
    {
        return mv_camera_lab.WaitBody(ResultPrefix(cr_job) + ",\"cause_method\":\"desiredSetting\",\"result\":\"" +
                                          cr_result + "\"",
                                      v_timeout_ms);
    }
    bool WaitBody(const std::string& cr_text, int v_timeout_ms = 30000) const
    {
        return mv_camera_lab.WaitBody(cr_text, v_timeout_ms);
    }

    // The file messages the service received of a kind ("0101" live segments, "0001" live
    // snapshots; the stored ones carry 0x8000).
    std::vector<std::string> Files(const std::string& cr_kind) const
    {
        return mv_camera_lab.mv_service.mv_peer.EventsWith({"\"ev\":\"file\"", "\"kind\":\"" + cr_kind + "\""});
    }
    // The camera's journal entries of an action.
    size_t CameraRequests(const std::string& cr_action)
    {
        size_t v_count = 0;
        for (const std::string& cr_entry : Camera().Journal()) {
            v_count += cr_entry == cr_action ? 1 : 0;
        }
        return v_count;
    }
    // The body of the camera's n-th request of an action (0 first), empty when none.
    std::string CameraRequestBody(const std::string& cr_action, size_t v_index);

    // The recorder of the event thread, as the camera recorder (null when none).
    std::shared_ptr<IH264Movie> Recorder() { return Thread().GetH264Movie(); }

    PipelineTeardownsEnd mv_teardowns_end; // first: it waits after everything else has gone
    testsupport::PeerProcess mv_stream;    // it outlives the recorder
    cameratest::CameraLab mv_camera_lab;
};

// Waits until every event queued before this call has run.
inline void DrainEvents(MainEventThread& r_thread)
{
    auto p_event = std::make_shared<maineventtest::BlockingFuncEvent>([](MainEventThread&) {});
    r_thread.EnqueueRequest(p_event);
    EXPECT_TRUE(p_event->WaitProcDoneFor(30000));
}

// A number member of a JSON text ("name":123), or -1 when absent.
long long NumberMember(const std::string& cr_json, const std::string& cr_name);

} // namespace settinglab
