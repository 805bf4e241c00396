// test_device_setting.cpp
// "desiredSetting" through the whole client in this process (SettingLab): the service
// sends the setting, the dispatcher answers "RECEIVED", the procedure prepares the
// encoder, the camera-mode updater writes it to the fake camera after its delay and
// answers; the recorder records the RTSP stream and the file sender delivers the segments.
// Also the same setting again (recording started before its "OK"; one "NG" when it cannot
// start), the setting report, the refused settings, a camera that refuses the write,
// "stop" (also without a camera driver), a connection lost during the delay and the PTZ
// attachment.
#include <gtest/gtest.h>

#include <chrono>

#include "DURedEzo_AplEventMediatorStart.h"
#include "DURedEzo_ErrorInfo.h"
#include "setting/SettingLab.h"
#include "support/LogCapture.h"

using namespace settinglab;
using testsupport::WaitUntil;

namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point v_start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - v_start).count();
}

std::string ResultBody(const std::string& cr_job, const std::string& cr_result, const std::string& cr_code = "",
                       const std::string& cr_message = "", const std::string& cr_method = "desiredSetting")
{
    std::string v_body = "{\"method\":\"reportResult\",\"job_id\":\"" + cr_job + "\",\"cause_method\":\"" + cr_method +
                         "\",\"result\":\"" + cr_result + "\"";
    if (!cr_code.empty()) {
        v_body += ",\"code\":\"" + cr_code + "\",\"message\":\"" + cr_message + "\"";
    }
    return v_body + "}";
}

// The index of the first captured log line that contains the text, or -1.
int LineIndex(const testsupport::LogCapture& cr_log, const std::string& cr_text)
{
    const std::vector<testsupport::CapturedLine> v_lines = cr_log.Lines();
    for (size_t v_i = 0; v_i < v_lines.size(); ++v_i) {
        if (v_lines[v_i].mv_line.find(cr_text) != std::string::npos) {
            return static_cast<int>(v_i);
        }
    }
    return -1;
}

// The index of the first report body that contains the text, or -1.
int IndexOf(const std::vector<std::string>& cr_bodies, const std::string& cr_text)
{
    for (size_t v_i = 0; v_i < cr_bodies.size(); ++v_i) {
        if (cr_bodies[v_i].find(cr_text) != std::string::npos) {
            return static_cast<int>(v_i);
        }
    }
    return -1;
}

// The camera actions that write or read an encoder or a profile (a refused setting makes
// none; the recording manager's stop may unsubscribe).
std::vector<std::string> EncoderActions(onviftest::FakeCamera& r_camera)
{
    std::vector<std::string> v_out;
    for (const std::string& cr_action : r_camera.Journal()) {
        if (cr_action != "Unsubscribe") {
            v_out.push_back(cr_action);
        }
    }
    return v_out;
}

const std::string AAC_64_96_160 =
    "{\"audio_encoder_options\":[{\"encoding\":\"G711\",\"bitrates\":[64],\"samplerates\":[8]},"
    "{\"encoding\":\"AAC\",\"bitrates\":[64,96,160],\"samplerates\":[16]}]}";

} // namespace

// An "h264" setting end to end; then the same setting again (answered at once, nothing
// written to the camera) and the report of the current setting.
TEST(DeviceSettingTest, H264SettingRecordsDeliversAndReports)
{
    SettingLab v_lab(40);
    ASSERT_TRUE(v_lab.Start());
    v_lab.Camera().Patch(AAC_64_96_160);
    testsupport::LogCapture v_log(6);

    const auto v_sent = Clock::now();
    v_lab.SendMethod(H264Setting("job-1"));
    ASSERT_TRUE(v_lab.WaitResult("job-1", "RECEIVED", 10000));
    const int64_t v_received_ms = MsSince(v_sent);
    ASSERT_TRUE(v_lab.WaitResult("job-1", "OK", 30000)) << ::testing::PrintToString(v_lab.Results("job-1"));
    EXPECT_GE(MsSince(v_sent) - v_received_ms, 1900) << "the updater waits 2 s before it writes";
    ASSERT_TRUE(v_lab.WaitBody("\"method\":\"reportSetting\""));
    EXPECT_EQ((std::vector<std::string>{ResultBody("job-1", "RECEIVED"), ResultBody("job-1", "OK")}), v_lab.Results("job-1"));
    const std::vector<std::string> v_reports = v_lab.Bodies("\"method\":\"reportSetting\"");
    ASSERT_EQ(1U, v_reports.size());
    EXPECT_EQ("{\"method\":\"reportSetting\",\"resolution\":1920,\"onvif_video_token\":\"venc-h264\",\"bitrate\":4096,"
              "\"i_frame\":1000}",
              v_reports[0]);
    const std::vector<std::string> v_all = v_lab.Bodies("");
    EXPECT_LT(IndexOf(v_all, "\"result\":\"OK\""), IndexOf(v_all, "reportSetting")) << "the answer, then the report";

    // The camera got GovLength = FrameRateLimit and the bitrate; AAC with 96 of 64/96/160.
    ASSERT_EQ(1U, v_lab.CameraRequests("SetVideoEncoderConfiguration"));
    const std::string v_set = v_lab.CameraRequestBody("SetVideoEncoderConfiguration", 0);
    EXPECT_NE(std::string::npos, v_set.find("GovLength>30<")) << v_set;
    EXPECT_NE(std::string::npos, v_set.find("BitrateLimit>4096<")) << v_set;
    ASSERT_EQ(1U, v_lab.CameraRequests("SetAudioEncoderConfiguration"));
    EXPECT_NE(std::string::npos, v_lab.CameraRequestBody("SetAudioEncoderConfiguration", 0).find("Bitrate>96<"));

    // Recording really restarted: segments move through the movie directory to the service.
    ASSERT_TRUE(WaitUntil([&] { return v_lab.Files("0101").size() >= 2; }, 30000))
        << ::testing::PrintToString(v_log.Matching("[ERROR]")) << ::testing::PrintToString(v_log.Matching("[WARNG]"))
        << ::testing::PrintToString(v_log.Matching("Record"));
    const std::vector<std::string> v_moves = v_log.Matching(" Move TS File (");
    ASSERT_FALSE(v_moves.empty());
    EXPECT_NE(std::string::npos, v_moves[0].find("/vantrel/Movie/")) << "moved into the movie directory: " << v_moves[0];
    EXPECT_FALSE(v_lab.Thread().GetDirectMethodState().IsSettingPending());

    // The same setting again: "OK" at once, no camera write, the recording goes on; the
    // recording has started again before the "OK" goes out.
    v_lab.Camera().Reset();
    const size_t v_files_before = v_lab.Files("0101").size();
    v_log.Clear();
    v_lab.SendMethod(H264Setting("job-2"));
    ASSERT_TRUE(v_lab.WaitResult("job-2", "RECEIVED", 10000));
    ASSERT_TRUE(v_lab.WaitResult("job-2", "OK", 5000));
    const int v_recording_started = LineIndex(v_log, "[Exit ] MainEventThread::StartRecordingMng()");
    const int v_ok_sent = LineIndex(v_log, "Response Body: \"" + ResultBody("job-2", "OK"));
    ASSERT_GE(v_ok_sent, 0);
    EXPECT_GE(v_recording_started, 0);
    EXPECT_LT(v_recording_started, v_ok_sent) << "recording runs, then the answer";
    EXPECT_EQ((std::vector<std::string>{ResultBody("job-2", "RECEIVED"), ResultBody("job-2", "OK")}),
              v_lab.Results("job-2"));
    EXPECT_EQ(0U, v_lab.CameraRequests("SetVideoEncoderConfiguration"));
    EXPECT_EQ(0U, v_lab.CameraRequests("GetVideoEncoderConfigurationOptions"));
    ASSERT_TRUE(WaitUntil([&] { return v_lab.Bodies("\"method\":\"reportSetting\"").size() == 2; }, 5000));
    EXPECT_EQ(v_reports[0], v_lab.Bodies("\"method\":\"reportSetting\"")[1]);
    EXPECT_TRUE(WaitUntil([&] { return v_lab.Files("0101").size() >= v_files_before + 2; }, 30000));

    // The report of the current setting: the frame-rate limit itself as "i_frame".
    v_lab.Camera().Reset();
    v_lab.SendMethod("{\"method\":\"requestReportSetting\",\"job_id\":\"job-3\"}");
    ASSERT_TRUE(v_lab.WaitBody(ResultBody("job-3", "OK", "", "", "requestReportSetting")));
    const std::vector<std::string> v_current = v_lab.Bodies("\"method\":\"reportSetting\"");
    ASSERT_EQ(3U, v_current.size());
    EXPECT_EQ("{\"method\":\"reportSetting\",\"resolution\":1920,\"bitrate\":4096,\"i_frame\":30}", v_current[2]);
    EXPECT_EQ(1U, v_lab.CameraRequests("GetVideoEncoderConfiguration"));
    v_lab.Camera().ExpectNoInvalidRequests();
}

// The same setting again when the recording cannot start (no ONVIF handler for a new
// recording manager): the one answer is "NG", never "OK" first; the setting has ended and
// the next method is admitted.
TEST(DeviceSettingTest, UnchangedSettingWhoseRecordingCannotStartIsAnsweredOnlyNg)
{
    SettingLab v_lab(47);
    ASSERT_TRUE(v_lab.Start());
    v_lab.SendMethod(H264Setting("job-1"));
    ASSERT_TRUE(v_lab.WaitResult("job-1", "OK", 30000)) << ::testing::PrintToString(v_lab.Results("job-1"));
    ASSERT_TRUE(WaitUntil([&] { return !v_lab.Thread().GetDirectMethodState().IsSettingPending(); }, 5000));
    // The camera side's handler is gone, and with it the recording manager.
    auto p_drop = std::make_shared<maineventtest::BlockingFuncEvent>([](MainEventThread& r_mother) {
        r_mother.StopRecordingMng();
        r_mother.SetRecordingMng(nullptr);
        r_mother.SetOnvifInst(nullptr);
    });
    v_lab.Thread().EnqueueRequest(p_drop);
    ASSERT_TRUE(p_drop->WaitProcDoneFor(30000));

    v_lab.SendMethod(H264Setting("job-2"));
    ASSERT_TRUE(v_lab.WaitResult("job-2", "NG", 10000)) << ::testing::PrintToString(v_lab.Results("job-2"));
    const std::vector<std::string> v_results = v_lab.Results("job-2");
    ASSERT_EQ(2U, v_results.size()) << ::testing::PrintToString(v_results);
    EXPECT_EQ(ResultBody("job-2", "RECEIVED"), v_results[0]);
    EXPECT_NE(std::string::npos, v_results[1].find("\"result\":\"NG\",\"code\":\"softError\"")) << v_results[1];
    EXPECT_FALSE(v_lab.Thread().GetDirectMethodState().IsSettingPending());
    v_lab.SendMethod("{\"method\":\"requestReportSetting\",\"job_id\":\"after\"}");
    EXPECT_TRUE(v_lab.WaitBody(ResultBody("after", "RECEIVED", "", "", "requestReportSetting")));
    EXPECT_EQ(2U, v_lab.Results("job-2").size()) << "no later answer";
}

// "stop" on a client whose camera side never started (no camera driver): no fault report
// is queued for the missing driver.
TEST(DeviceSettingTest, StopWithoutACameraDriverQueuesNoFault)
{
    maineventtest::EventThreadFixture v_events;
    MainEventThread& r_thread = v_events.Start();
    r_thread.SetEventProcedures(std::make_shared<StartProcedures>());
    testsupport::LogCapture v_log(6);
    FaultReportQueue::ClearForTest();
    r_thread.requestHandler(FixedString("desiredSetting"), FixedString("job-stop"), FixedString(), FixedString(),
                            FixedString("{\"method\":\"desiredSetting\",\"job_id\":\"job-stop\","
                                        "\"record_format\":\"stop\",\"log_level\":\"TRACE\"}"),
                            nullptr);
    EXPECT_EQ(1U, v_log.Count("the client waits for the host to stop it")) << "the stop ran";
    EXPECT_EQ(0U, FaultReportQueue::GetQueuedCount());
    EXPECT_FALSE(v_log.Contains("Assertion Failed")) << ::testing::PrintToString(v_log.Matching("Assertion"));
}

// Refused settings: the code and message of each check, nothing asked of the camera's
// encoders, and the next method admitted (the recording stays stopped).
TEST(DeviceSettingTest, RefusedSettingsTouchNoEncoder)
{
    SettingLab v_lab(41);
    ASSERT_TRUE(v_lab.Start());
    struct Case {
        const char* why;
        Payload payload;
        const char* code;
        const char* message;
    };
    const Case v_cases[] = {
        {"interval 59", JpegSetting("j", "snapJPEG", 59), "parameterError: snapshot_interval",
         "The Snapshot Interval [sec] should be in the range 60 - 3600."},
        {"interval 3601", JpegSetting("j", "snapJPEG", 3601), "parameterError: snapshot_interval",
         "The Snapshot Interval [sec] should be in the range 60 - 3600."},
        {"unknown H.264 token", H264Setting("j").Text("onvif_video_token", "venc-none"), "parameterError: onvif_video_token",
         "The Video Encoder Configuration Token (h264) is not found."},
        {"unknown JPEG token", JpegSetting("j").Text("onvif_video_token", "venc-none"), "parameterError: onvif_jpeg_token",
         "The Video Encoder Configuration (Jpeg) Token is not found."},
        {"bitrate 0", H264Setting("j", 0), "parameterError: bitrate", "The Bit Rate Limit is less than or equals to 0."},
        {"bitrate 2^32+4096", H264Setting("j", 4294971392LL), "parameterError: bitrate",
         "The Bit Rate Limit is greater than 2147483647."},
        {"resolution 2^32+1920", H264Setting("j", 4096, 4294969216LL), "parameterError: resolution",
         "The Resolution is out of the range of 32-bit integers."},
        {"schedule of the wrong length", H264Setting("j").Text("record_schedule", std::string(335, '1')),
         "parameterError: record_schedule", "The length of the Capture Schedule String must be 336."},
        {"wrong JSON type", H264Setting("j").Text("bitrate", "4096"), "parameterError: Unexpected JSON", "bitrate"},
        {"missing item", H264Setting("j").Remove("switch_event_sensor"), "parameterError: switch_event_sensor",
         "the index is out of range or the name does not exists."},
        {"record format in capitals", H264Setting("j").Text("record_format", "STOP"), "parameterError: record_format",
         "The Record Format must be \\\"snapJPEG\\\", \\\"stop\\\", \\\"onlySensor\\\" or \\\"h264\\\"."},
    };
    int v_index = 0;
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        const std::string v_job = "refused-" + std::to_string(v_index++);
        Payload v_payload = cr_case.payload;
        v_payload.Text("job_id", v_job);
        v_lab.Camera().Reset();
        v_lab.SendMethod(v_payload);
        ASSERT_TRUE(v_lab.WaitResult(v_job, "NG", 10000)) << ::testing::PrintToString(v_lab.Results(v_job));
        EXPECT_EQ((std::vector<std::string>{ResultBody(v_job, "RECEIVED"),
                                            ResultBody(v_job, "NG", cr_case.code, cr_case.message)}),
                  v_lab.Results(v_job));
        EXPECT_EQ(std::vector<std::string>{}, EncoderActions(v_lab.Camera()));
        EXPECT_FALSE(v_lab.Thread().GetDirectMethodState().IsSettingPending());
    }
    // Both stopped after a refused setting: no recording to report.
    v_lab.SendMethod("{\"method\":\"requestReportSetting\",\"job_id\":\"report\"}");
    EXPECT_TRUE(v_lab.WaitBody(ResultBody("report", "NG", "recordingStopped", "Camera app is stopping recording now.",
                                          "requestReportSetting")));
    EXPECT_TRUE(v_lab.Bodies("\"method\":\"reportSetting\"").empty());
    v_lab.Camera().ExpectNoInvalidRequests();
}

// The camera refuses the written configuration: "NG" with the step's text, no report, the
// recording stays stopped and the next method is admitted.
TEST(DeviceSettingTest, CameraThatRefusesTheWriteIsAnsweredNg)
{
    SettingLab v_lab(42);
    ASSERT_TRUE(v_lab.Start());
    v_lab.Camera().Control("{\"action\":\"SetVideoEncoderConfiguration\",\"status\":500,\"body\":\"refused\"}");
    v_lab.SendMethod(H264Setting("job-500"));
    ASSERT_TRUE(v_lab.WaitResult("job-500", "NG", 30000));
    EXPECT_EQ(ResultBody("job-500", "NG", "cameraControlError", "Setting Video Encoder Configuration has failed."),
              v_lab.Results("job-500").back());
    EXPECT_TRUE(v_lab.Bodies("\"method\":\"reportSetting\"").empty());
    ASSERT_TRUE(WaitUntil([&] { return !v_lab.Thread().GetDirectMethodState().IsSettingPending(); }, 5000));
    std::shared_ptr<IRecordingMng> p_manager = v_lab.Thread().GetRecordingMng();
    EXPECT_TRUE(!p_manager || !p_manager->IsRecording());
    v_lab.SendMethod("{\"method\":\"requestReportSetting\",\"job_id\":\"after\"}");
    EXPECT_TRUE(v_lab.WaitBody(ResultBody("after", "RECEIVED", "", "", "requestReportSetting")));
    EXPECT_TRUE(v_lab.WaitBody(ResultBody("after", "NG", "recordingStopped", "Camera app is stopping recording now.",
                                          "requestReportSetting")));
}

// "stop": the host is asked to unregister the camera, no answer follows "RECEIVED", the
// control channel closes at once and stays closed, and the event thread is not held by the
// stop of the channel (the method's own message thread waits for this very event).
TEST(DeviceSettingTest, StopReleasesTheCameraAndClosesTheChannel)
{
    SettingLab v_lab(43);
    ASSERT_TRUE(v_lab.Start());
    testsupport::LogCapture v_log(6);
    Payload v_stop;
    v_stop.Text("method", "desiredSetting").Text("job_id", "job-stop").Text("record_format", "stop").Text("log_level", "TRACE");
    const size_t v_upgrades = v_lab.Service().EventsWith({"\"ev\":\"upgrade\""}).size();
    v_lab.SendMethod(v_stop);
    ASSERT_TRUE(v_lab.Service().WaitFor({"\"ev\":\"disconnect\""}, 1, 5000))
        << ::testing::PrintToString(v_lab.Service().Events());
    // The event thread is free at once: the stop did not wait for the message thread.
    auto p_probe = std::make_shared<maineventtest::BlockingFuncEvent>([](MainEventThread&) {});
    v_lab.Thread().EnqueueRequest(p_probe);
    ASSERT_TRUE(p_probe->WaitProcDoneFor(30000));
    EXPECT_FALSE(v_log.Contains("message threads are still running after the stop"));

    // The host's status file: UNREGISTER with the text of the release.
    bool v_unregister = false;
    for (int v_seq = 1; v_seq < 30 && !v_unregister; ++v_seq) {
        const std::string v_taken = v_lab.mv_camera_lab.mv_events.WaitTaken(v_seq);
        if (v_taken.empty()) {
            break;
        }
        v_unregister = v_taken.find("REQUEST=UNREGISTER") != std::string::npos;
        if (v_unregister) {
            EXPECT_NE(std::string::npos, v_taken.find("LatestGWConnFailCodeAndReason=200:クラウド接続が解除されました。")) << v_taken;
        }
    }
    EXPECT_TRUE(v_unregister);
    EXPECT_EQ(1U, v_log.Count("the client waits for the host to stop it"));

    // Only "RECEIVED", and no new connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_EQ(std::vector<std::string>{ResultBody("job-stop", "RECEIVED")}, v_lab.Results("job-stop"));
    EXPECT_EQ(v_upgrades, v_lab.Service().EventsWith({"\"ev\":\"upgrade\""}).size()) << "the channel stays closed";
    EXPECT_EQ(VantrelServerCommDriver::ConnDisconnected, v_lab.mv_camera_lab.mp_driver->GetSessionState());

    // The dispatcher refuses every further method until the host stops the client.
    v_lab.Thread().requestHandler(FixedString("requestReportSetting"), FixedString("later"), FixedString(), FixedString(),
                                  FixedString("{\"method\":\"requestReportSetting\"}"), nullptr);
    EXPECT_TRUE(v_log.Contains("[ServerMethodCommDriver::requestHandler()] desiredSetting method is in progress"));
    EXPECT_TRUE(v_lab.Thread().GetDirectMethodState().IsSettingPending());
}

// The connection drops while the updater waits: its answer and report are queued and
// arrive after the reconnection.
TEST(DeviceSettingTest, AnswerOfASettingOutlivesALostConnection)
{
    SettingLab v_lab(44);
    ASSERT_TRUE(v_lab.Start());
    v_lab.SendMethod(H264Setting("job-drop"));
    ASSERT_TRUE(v_lab.WaitResult("job-drop", "RECEIVED", 10000));
    ASSERT_EQ("OK", v_lab.ServiceCommand("down"));
    const std::shared_ptr<VantrelServerCommDriver> p_driver = v_lab.mv_camera_lab.mp_driver;
    ASSERT_TRUE(WaitUntil([&] { return p_driver->GetQueuedCount() >= 2; }, 30000)) << "the answer and the report wait";
    const size_t v_upgrades = v_lab.Service().EventsWith({"\"ev\":\"upgrade\""}).size();
    ASSERT_EQ("OK", v_lab.ServiceCommand("up"));
    ASSERT_TRUE(v_lab.WaitResult("job-drop", "OK", 30000));
    ASSERT_TRUE(v_lab.WaitBody("\"method\":\"reportSetting\""));
    // Both came over the new connection.
    const std::vector<std::string> v_events = v_lab.Service().Events();
    int v_reconnect = -1;
    int v_answer = -1;
    size_t v_seen_upgrades = 0;
    const std::string v_ok_hex = testsupport::ToHex(ResultBody("job-drop", "OK"));
    for (size_t v_i = 0; v_i < v_events.size(); ++v_i) {
        if (v_events[v_i].find("\"ev\":\"upgrade\"") != std::string::npos && ++v_seen_upgrades == v_upgrades + 1) {
            v_reconnect = static_cast<int>(v_i);
        }
        if (v_answer < 0 && v_events[v_i].find(v_ok_hex) != std::string::npos) {
            v_answer = static_cast<int>(v_i);
        }
    }
    ASSERT_GE(v_reconnect, 0);
    EXPECT_GT(v_answer, v_reconnect);
    EXPECT_FALSE(v_lab.Thread().GetDirectMethodState().IsSettingPending());
}

// A PTZ configuration that cannot be attached to the H.264 profile: the setting goes on and
// the supervision loop is asked to attach it again (ten tries).
TEST(DeviceSettingTest, PtzAttachmentFailureLeavesRetriesForTheSupervision)
{
    SettingLab v_lab(45);
    ASSERT_TRUE(v_lab.Start());
    v_lab.Camera().Control("{\"action\":\"AddPTZConfiguration\",\"status\":500,\"body\":\"busy\",\"times\":1}");
    v_lab.SendMethod(H264Setting("job-ptz"));
    ASSERT_TRUE(v_lab.WaitResult("job-ptz", "OK", 30000));
    EXPECT_EQ(10, v_lab.Thread().GetPtzReassignRetries());
    EXPECT_EQ(1U, v_lab.CameraRequests("AddPTZConfiguration"));
}

// A fault report queued by a refused setting is sent only by the recording manager's cycle
// (every 30th cycle): while recording is stopped it waits; once a setting starts recording
// it goes out within 30 cycles.
TEST(DeviceSettingTest, FaultReportOfARefusedSettingWaitsForTheRecordingCycle)
{
    SettingLab v_lab(46);
    v_lab.UseRecordingCycle(50);
    ASSERT_TRUE(v_lab.Start());
    FaultReportQueue::ClearForTest();
    v_lab.SendMethod(JpegSetting("refused", "onlySensor").Remove("record_schedule"));
    ASSERT_TRUE(v_lab.WaitResult("refused", "NG", 10000));
    // 3 s: 60 cycles, had the manager run.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    EXPECT_TRUE(v_lab.Bodies("reportAbnormality").empty()) << "no cycle, no fault report";
    v_lab.SendMethod(JpegSetting("accepted", "onlySensor"));
    ASSERT_TRUE(v_lab.WaitResult("accepted", "OK", 30000));
    ASSERT_TRUE(v_lab.WaitBody("\"method\":\"reportAbnormality\"", 10000));
    const std::vector<std::string> v_faults = v_lab.Bodies("reportAbnormality");
    EXPECT_NE(std::string::npos, v_faults[0].find("\"code\":\"errorSoftException\"")) << v_faults[0];
    EXPECT_NE(std::string::npos, v_faults[0].find("the index is out of range or the name does not exists.")) << v_faults[0];
}
