// test_camera_mode_updater.cpp
// The camera-mode updater against the fake camera: the GOV length the camera kept, the
// read-back after the correction that fails, the AAC choice and the service's audio
// switch, an updater request that fails by an exception; the updater's holder, the
// requests left at a stop, a stop while the updater waits for the event thread, the bound
// of a stop of a held updater, a recording that does not start (answered "NG"), and a
// method sent the moment a setting is answered "OK".
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include "DURedEzo_CameraModeUpdater.h"
#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_Semaphore.h"
#include "setting/SettingLab.h"
#include "support/LogCapture.h"
#include "support/MainEventFixture.h"

using namespace settinglab;
using testsupport::WaitUntil;

namespace {

// The default encoders with the H.264 one keeping its GOV length (32) on its next write.
const std::string GOV_KEPT_ONCE =
    "{\"video_encoders\":["
    "{\"token\":\"venc-h264\",\"name\":\"h264\",\"encoding\":\"H264\",\"width\":1920,\"height\":1080,\"quality\":70,"
    "\"fps\":30,\"interval\":1,\"bitrate\":4096,\"gov\":32,\"profile\":\"Main\",\"timeout\":60,\"gov_ignored_sets\":1},"
    "{\"token\":\"venc-jpeg\",\"name\":\"jpeg\",\"encoding\":\"JPEG\",\"width\":1280,\"height\":720,\"quality\":60,"
    "\"fps\":1,\"interval\":1,\"bitrate\":1024,\"timeout\":60},"
    "{\"token\":\"venc-h264-2\",\"name\":\"h264 second\",\"encoding\":\"H264\",\"width\":640,\"height\":360,"
    "\"quality\":50,\"fps\":15,\"interval\":1,\"bitrate\":512,\"gov\":16,\"profile\":\"Baseline\",\"timeout\":60}]}";

std::string AacOptions(const std::string& cr_bitrates)
{
    return "{\"audio_encoder_options\":[{\"encoding\":\"G711\",\"bitrates\":[64],\"samplerates\":[8]},"
           "{\"encoding\":\"AAC\",\"bitrates\":[" + cr_bitrates + "],\"samplerates\":[16]}]}";
}

using Updater = AplEvent_OnDeviceSetting::CameraModeUpdater;

// A request without a camera token that waits v_wait_usec first.
std::shared_ptr<AplEvent_OnDeviceSetting::CameraModeUpdateInfo> WaitingRequest(
    const char* cp_job, int32_t v_wait_usec,
    DirectMethodState::Admission v_admission = DirectMethodState::NO_ADMISSION)
{
    return std::make_shared<AplEvent_OnDeviceSetting::CameraModeUpdateInfo_Movie>(
        FixedString(cp_job), FixedString(), nullptr, 0, 0, false, false, v_wait_usec, v_admission);
}

// A recording manager whose recording never starts.
class NeverRecordingMng : public IRecordingMng
{
public:
    void StartRecording() override { ++mv_starts; }
    bool StopRecording() override { return true; }
    bool IsRecording() const override { return false; }

    std::atomic<int> mv_starts{0};
};

// Takes every queued fault report out and returns their codes, oldest first.
std::vector<std::string> TakeFaultCodes()
{
    std::vector<std::string> v_codes;
    ErrorInfo v_info;
    while (FaultReportQueue::PeekOldest(v_info)) {
        v_codes.emplace_back(v_info.mp_items->at(FixedString("code")).GetString());
        FaultReportQueue::RemoveOldest();
    }
    return v_codes;
}

// An updater to which one more request comes after its thread's last look at the queue
// (queued by the thread itself, just as its procedure returns).
class LateQueueUpdater : public Updater
{
public:
    LateQueueUpdater(MainEventThread* p_mother, Request p_late) : Updater(p_mother), mp_late(std::move(p_late)) {}

protected:
    void threadProc() override
    {
        Updater::threadProc();
        EnqueueRequest(mp_late);
    }

private:
    const Request mp_late;
};

// An updater whose thread is held, before it looks at its queue, in a step that does not
// look at the stop (as a camera that does not answer holds a request's call).
class HeldUpdater : public Updater
{
public:
    HeldUpdater(MainEventThread* p_mother, BinSemaphore& r_entered, BinSemaphore& r_release)
        : Updater(p_mother), mr_entered(r_entered), mr_release(r_release)
    {
    }

protected:
    void threadProc() override
    {
        mr_entered.SetSignalOn();
        (void)mr_release.WaitSignalFor(120000);
        Updater::threadProc();
    }

private:
    BinSemaphore& mr_entered;
    BinSemaphore& mr_release;
};

// Lets a waiting event go when the test ends, however it ends.
struct LetGo {
    BinSemaphore& r_release;
    ~LetGo() { r_release.SetSignalOn(); }
};

// Holds the event thread with one running event until the condition holds (looked at
// every 5 ms), or at most a minute; the event's end is awaited when this goes.
class HeldEventThread
{
public:
    HeldEventThread(MainEventThread& r_thread, std::function<bool()> v_until)
        : mp_event(std::make_shared<maineventtest::BlockingFuncEvent>([this, v_until](MainEventThread&) {
              (void)WaitUntil([&] { return mv_stop.load() || v_until(); }, 60000);
          }))
    {
        r_thread.EnqueueRequest(mp_event);
    }
    ~HeldEventThread()
    {
        mv_stop.store(true);
        (void)mp_event->WaitProcDoneFor(60000);
    }
    HeldEventThread(const HeldEventThread&) = delete;
    HeldEventThread& operator=(const HeldEventThread&) = delete;

private:
    std::atomic<bool> mv_stop{false};
    const std::shared_ptr<maineventtest::BlockingFuncEvent> mp_event;
};

// The answers of a job other than "RECEIVED", in arrival order.
std::vector<std::string> FinalAnswers(const std::vector<std::string>& cr_results)
{
    std::vector<std::string> v_finals;
    for (const std::string& cr_body : cr_results) {
        if (cr_body.find("\"result\":\"RECEIVED\"") == std::string::npos) {
            v_finals.push_back(cr_body);
        }
    }
    return v_finals;
}

PendingMovieSetting Applied(SettingLab& r_lab)
{
    std::shared_ptr<IH264Movie> p_movie = r_lab.Recorder();
    auto* p_camera_movie = dynamic_cast<H264MovieCamera*>(p_movie.get());
    EXPECT_NE(nullptr, p_camera_movie);
    return p_camera_movie != nullptr ? p_camera_movie->GetPendingMovieSetting() : PendingMovieSetting();
}

} // namespace

// The camera keeps its GOV length on the first write: the updater writes the frame-rate
// limit again. When the read-back after that correction fails, the corrected setting
// stands (it is what the camera was sent and accepted) and the setting succeeds.
TEST(CameraModeUpdaterTest, GovLengthTheCameraKeptIsWrittenAgain)
{
    SettingLab v_lab(50);
    ASSERT_TRUE(v_lab.Start());
    testsupport::LogCapture v_log(6);
    struct Case {
        const char* why;
        bool last_read_fails;
    };
    const Case v_cases[] = {{"the read-back succeeds", false}, {"the last read-back fails", true}};
    int v_round = 0;
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        v_lab.Camera().Reset();
        v_lab.Camera().Patch(GOV_KEPT_ONCE);
        if (cr_case.last_read_fails) {
            // Reads: the procedure's, the updater's read-back, then the one after the correction.
            v_lab.Camera().Control("{\"action\":\"GetVideoEncoderConfiguration\",\"after\":2,\"times\":1,\"status\":500,"
                                   "\"body\":\"busy\"}");
        }
        const std::string v_job = "gov-" + std::to_string(v_round);
        // A different bitrate each round: the setting changes, so it is written.
        v_lab.SendMethod(H264Setting(v_job, 4000 + v_round++));
        ASSERT_TRUE(v_lab.WaitResult(v_job, "OK", 30000)) << ::testing::PrintToString(v_lab.Results(v_job));
        ASSERT_EQ(2U, v_lab.CameraRequests("SetVideoEncoderConfiguration"));
        EXPECT_NE(std::string::npos, v_lab.CameraRequestBody("SetVideoEncoderConfiguration", 1).find("GovLength>30<"));
        EXPECT_EQ(3U, v_lab.CameraRequests("GetVideoEncoderConfiguration"));
        EXPECT_TRUE(v_log.Contains("Framerate of camera (32) is not same as desired (30). "));
        ASSERT_TRUE(WaitUntil([&] { return v_lab.Bodies("\"method\":\"reportSetting\"").size() == static_cast<size_t>(v_round); }));
        EXPECT_EQ(1000, NumberMember(v_lab.Bodies("\"method\":\"reportSetting\"").back(), "i_frame"));
        const PendingMovieSetting v_applied = Applied(v_lab);
        ASSERT_TRUE(v_applied.mv_config.mv_H264.has_value());
        EXPECT_EQ(30, v_applied.mv_config.mv_H264->mv_GovLength.value_or(-1));
        v_log.Clear();
    }
    v_lab.Camera().ExpectNoInvalidRequests();
}

// The AAC configuration and the service's audio switch: 96 of 64/96/160; the switch off
// records without audio although the camera took AAC; an empty bitrate list (a camera
// that offers AAC without a rate) writes no audio configuration and records without audio.
TEST(CameraModeUpdaterTest, AudioChoiceAndTheServiceSwitch)
{
    SettingLab v_lab(51);
    ASSERT_TRUE(v_lab.Start());
    testsupport::LogCapture v_log(6);
    struct Case {
        const char* why;
        std::string bitrates;
        bool audio_switch;
        int written_bitrate; // -1: no audio configuration written
        bool has_audio;
    };
    const Case v_cases[] = {
        {"64, 96, 160 with audio on", "64,96,160", true, 96, true},
        {"audio off on the portal", "32,128,256", false, 128, false},
        {"an empty bitrate list", "", true, -1, false},
    };
    int v_round = 0;
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        v_lab.Camera().Reset();
        v_lab.Camera().Patch(AacOptions(cr_case.bitrates));
        const std::string v_job = "audio-" + std::to_string(v_round);
        v_lab.SendMethod(H264Setting(v_job, 3000 + v_round++).Set("audio", cr_case.audio_switch ? "true" : "false"));
        ASSERT_TRUE(v_lab.WaitResult(v_job, "OK", 30000));
        if (cr_case.written_bitrate < 0) {
            EXPECT_EQ(0U, v_lab.CameraRequests("SetAudioEncoderConfiguration"));
            const std::vector<std::string> v_lines = v_log.Matching("The camera offers AAC without a bitrate");
            ASSERT_EQ(1U, v_lines.size());
            EXPECT_NE(std::string::npos, v_lines[0].find("[WARNG]")) << "a level-3 line: " << v_lines[0];
        } else {
            ASSERT_EQ(1U, v_lab.CameraRequests("SetAudioEncoderConfiguration"));
            EXPECT_NE(std::string::npos, v_lab.CameraRequestBody("SetAudioEncoderConfiguration", 0)
                                             .find("Bitrate>" + std::to_string(cr_case.written_bitrate) + "<"));
        }
        const PendingMovieSetting v_applied = Applied(v_lab);
        EXPECT_EQ(cr_case.has_audio, v_applied.mv_has_audio);
        EXPECT_EQ(cr_case.audio_switch, v_applied.mv_audio);
        v_log.Clear();
    }
    v_lab.Camera().ExpectNoInvalidRequests();
}

// A request that fails by an exception (here: the recorder was dropped while the updater
// waited) is answered "NG" with the exception's text, the updater goes on, and the
// dispatcher admits the next method.
TEST(CameraModeUpdaterTest, ExceptionInARequestIsAnsweredAndTheDispatcherFreed)
{
    SettingLab v_lab(52);
    testsupport::LogCapture v_log(6);
    ASSERT_TRUE(v_lab.Start());
    v_lab.ShortenUpdateDelay(1000000);
    v_lab.SendMethod(H264Setting("job-gone"));
    // Once the procedure has queued the request, the recorder goes while the updater waits.
    ASSERT_TRUE(WaitUntil([&] { return v_log.Contains("[Enqueue] CameraModeUpdater(CameraModeUpdateInfo_Movie)"); }, 30000));
    auto p_drop = std::make_shared<maineventtest::BlockingFuncEvent>([](MainEventThread& r_mother) {
        r_mother.DeleteH264Movie();
    });
    v_lab.Thread().EnqueueRequest(p_drop);
    ASSERT_TRUE(p_drop->WaitProcDoneFor(30000));
    ASSERT_TRUE(v_lab.WaitResult("job-gone", "NG", 30000)) << ::testing::PrintToString(v_lab.Results("job-gone"))
                                                            << ::testing::PrintToString(v_log.Matching("CameraModeUpdater"));
    const std::string v_answer = v_lab.Results("job-gone").back();
    EXPECT_NE(std::string::npos, v_answer.find("\"code\":\"unknownError\"")) << v_answer;
    EXPECT_NE(std::string::npos, v_answer.find("p_camera_movie != nullptr")) << v_answer;
    ASSERT_TRUE(WaitUntil([&] { return !v_lab.Thread().GetDirectMethodState().IsSettingPending(); }, 5000));

    // The updater still works: the next setting is carried out.
    v_lab.SendMethod(H264Setting("job-next"));
    EXPECT_TRUE(v_lab.WaitResult("job-next", "OK", 30000)) << ::testing::PrintToString(v_lab.Results("job-next"));
}

// The updater of an event thread is made and started on first use (outside the holder's
// lock, a leaf) and then kept; another event thread's first use replaces it and stops the
// old one; a release by an event thread that owns none changes nothing.
TEST(CameraModeUpdaterTest, OneUpdaterPerEventThread)
{
    maineventtest::EventThreadFixture v_fixture;
    MainEventThread& r_first = v_fixture.Build();
    auto p_second = std::make_shared<MainEventThread>(maineventtest::TEST_STATUS_POLL_MS);
    const std::shared_ptr<Updater> p_updater = CameraModeUpdaterOf(r_first);
    ASSERT_NE(nullptr, p_updater);
    EXPECT_TRUE(p_updater->IsThreadRunning());
    EXPECT_EQ(p_updater, CameraModeUpdaterOf(r_first)) << "kept";
    const std::shared_ptr<Updater> p_other = CameraModeUpdaterOf(*p_second);
    ASSERT_NE(nullptr, p_other);
    EXPECT_NE(p_updater, p_other);
    EXPECT_FALSE(p_updater->IsThreadRunning()) << "the replaced one is stopped";
    ReleaseCameraModeUpdater(r_first);
    EXPECT_TRUE(p_other->IsThreadRunning()) << "released by an event thread that does not own it";
    ReleaseCameraModeUpdater(*p_second);
    EXPECT_FALSE(p_other->IsThreadRunning());
}

// A stop while one request waits its delay and two more are queued: the waiting one is
// not carried out, the queued ones are dropped, and each ends its setting-in-progress
// state outside the worker's queue lock (a leaf). One that comes after the thread's last
// look is kept and ended by the stopper once the thread has ended.
TEST(CameraModeUpdaterTest, RequestsLeftAtAStopEndTheirSettingState)
{
    maineventtest::EventThreadFixture v_fixture;
    MainEventThread& r_mother = v_fixture.Build();
    testsupport::LogCapture v_log(6);
    auto p_updater = std::make_shared<LateQueueUpdater>(&r_mother, WaitingRequest("job-late", 0));
    ASSERT_TRUE(p_updater->StartThread(true));
    FixedString v_in_progress;
    const DirectMethodState::Admission v_admission =
        r_mother.GetDirectMethodState().TryAdmit(FixedString("desiredSetting"), v_in_progress);
    ASSERT_NE(DirectMethodState::NO_ADMISSION, v_admission);
    r_mother.GetDirectMethodState().SetSettingPending(v_admission);
    p_updater->EnqueueRequest(WaitingRequest("job-waiting", 600000000, v_admission));
    ASSERT_TRUE(WaitUntil([&] { return v_log.Contains("Mode Update Requested."); }, 10000));
    p_updater->EnqueueRequest(WaitingRequest("job-queued-1", 0));
    p_updater->EnqueueRequest(WaitingRequest("job-queued-2", 0));
    p_updater->StopThreadBase();
    EXPECT_TRUE(v_log.Contains("The device setting (job_id: job-waiting) was not carried out: the updater stops."));
    EXPECT_TRUE(v_log.Contains("The device setting (job_id: job-queued-1) was dropped: the updater stops."));
    EXPECT_TRUE(v_log.Contains("The device setting (job_id: job-queued-2) was dropped: the updater stops."));
    EXPECT_FALSE(r_mother.GetDirectMethodState().IsSettingPending());
    p_updater->EndRequestsLeft();
    EXPECT_TRUE(v_log.Contains("The device setting (job_id: job-late) was dropped: the updater stops."));
}

// The owner stops the updater while the updater waits for the event thread's processing
// mutex (to start the recording) and an event holds that mutex: the stop returns without
// the event's end, and the recording start, and with it the answer, is given up.
TEST(CameraModeUpdaterTest, StopReturnsWhileTheUpdaterWaitsForTheEventThread)
{
    BinSemaphore v_entered;
    BinSemaphore v_release;
    SettingLab v_lab(53);
    LetGo v_let_go{v_release};
    ASSERT_TRUE(v_lab.Start());
    testsupport::LogCapture v_log(6);
    v_lab.ShortenUpdateDelay(100000);
    v_lab.SendMethod(H264Setting("job-busy"));
    ASSERT_TRUE(WaitUntil([&] { return v_log.Contains("[Enqueue] CameraModeUpdater(CameraModeUpdateInfo_Movie)"); }, 30000));
    v_lab.Thread().EnqueueRequest(std::make_shared<maineventtest::FuncEvent>([&](MainEventThread&) {
        v_entered.SetSignalOn();
        v_release.WaitSignalFor(120000);
    }));
    ASSERT_TRUE(v_entered.WaitSignalFor(30000));
    ASSERT_TRUE(WaitUntil([&] { return v_log.Contains("device setting (job_id: job-busy) is answered once the recording"); },
                          30000));
    const std::shared_ptr<Updater> p_updater = CameraModeUpdaterOf(v_lab.Thread());
    ASSERT_NE(nullptr, p_updater);

    std::atomic<bool> v_stopped{false};
    std::thread v_stopper([&] {
        ReleaseCameraModeUpdater(v_lab.Thread());
        v_stopped.store(true);
    });
    const bool v_in_time = WaitUntil([&] { return v_stopped.load(); }, 20000);
    v_release.SetSignalOn();
    v_stopper.join();
    EXPECT_TRUE(v_in_time) << "the stop waited for the event thread";
    ASSERT_TRUE(WaitUntil([&] { return !p_updater->IsThreadRunning(); }, 30000));
    EXPECT_TRUE(v_log.Contains("The recording was not started after the device setting (job_id: job-busy): the updater "
                               "stops."))
        << ::testing::PrintToString(v_log.Matching("CameraModeUpdater"));
    EXPECT_FALSE(v_lab.Thread().GetDirectMethodState().IsSettingPending());
    EXPECT_TRUE(FinalAnswers(v_lab.Results("job-busy")).empty()) << ::testing::PrintToString(v_lab.Results("job-busy"));
    EXPECT_TRUE(v_lab.Bodies("\"method\":\"reportSetting\"").empty());
}

// The owner's stop of an updater whose thread is held in a step: the stop returns after
// its bound, and the thread, left to end by itself, ends once let go.
TEST(CameraModeUpdaterTest, StopOfAHeldUpdaterReturnsAfterItsBound)
{
    BinSemaphore v_entered;
    BinSemaphore v_release;
    maineventtest::EventThreadFixture v_fixture;
    MainEventThread& r_mother = v_fixture.Build();
    LetGo v_let_go{v_release};
    testsupport::LogCapture v_log(6);
    auto p_updater = std::make_shared<HeldUpdater>(&r_mother, v_entered, v_release);
    ASSERT_TRUE(p_updater->StartThread(true));
    ASSERT_TRUE(v_entered.WaitSignalFor(30000));
    CameraModeUpdaterHolder = p_updater; // the owner's updater

    std::atomic<bool> v_stopped{false};
    std::thread v_stopper([&] {
        ReleaseCameraModeUpdater(r_mother);
        v_stopped.store(true);
    });
    const bool v_in_time = WaitUntil([&] { return v_stopped.load(); }, 20000);
    const bool v_still_held = p_updater->IsThreadRunning();
    v_release.SetSignalOn();
    v_stopper.join();
    EXPECT_TRUE(v_in_time) << "the stop waited for the held thread";
    EXPECT_TRUE(v_still_held);
    EXPECT_TRUE(v_log.Contains("The camera-mode updater has not ended within"));
    EXPECT_TRUE(WaitUntil([&] { return !p_updater->IsThreadRunning(); }, 30000));
    EXPECT_EQ(nullptr, CameraModeUpdaterHolder);
}

// The recording starts before the answer: one that does not start is answered "NG"
// ("softError"), with no "reportSetting" and no fault report besides; one that starts is
// answered "OK" and reported. One answer per job.
TEST(CameraModeUpdaterTest, RecordingThatDoesNotStartIsAnsweredNG)
{
    SettingLab v_lab(54);
    ASSERT_TRUE(v_lab.Start());
    v_lab.ShortenUpdateDelay(100000);
    struct Case {
        const char* why;
        bool never_records;
        const char* answer; // the final answer's result, code and message
    };
    const Case v_cases[] = {
        {"the lab's recording manager", false, "\"result\":\"OK\"}"},
        {"a recording that never starts", true,
         "\"result\":\"NG\",\"code\":\"softError\",\"message\":\"The recording has not started after the device "
         "setting.\"}"},
    };
    int v_round = 0;
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        auto p_never = std::make_shared<NeverRecordingMng>();
        if (cr_case.never_records) {
            auto p_swap = std::make_shared<maineventtest::BlockingFuncEvent>([p_never](MainEventThread& r_mother) {
                r_mother.StopRecordingMng();
                r_mother.SetRecordingMng(p_never);
            });
            v_lab.Thread().EnqueueRequest(p_swap);
            ASSERT_TRUE(p_swap->WaitProcDoneFor(30000));
        }
        FaultReportQueue::ClearForTest();
        const size_t v_reports = v_lab.Bodies("\"method\":\"reportSetting\"").size();
        const std::string v_job = "record-" + std::to_string(v_round);
        v_lab.SendMethod(H264Setting(v_job, 3500 + v_round++));
        ASSERT_TRUE(WaitUntil([&] { return !FinalAnswers(v_lab.Results(v_job)).empty(); }, 30000));
        ASSERT_TRUE(WaitUntil([&] { return !v_lab.Thread().GetDirectMethodState().IsSettingPending(); }, 30000));
        const std::vector<std::string> v_finals = FinalAnswers(v_lab.Results(v_job));
        ASSERT_EQ(1U, v_finals.size()) << ::testing::PrintToString(v_finals);
        EXPECT_NE(std::string::npos, v_finals[0].find(cr_case.answer)) << v_finals[0];
        const std::vector<std::string> v_codes = TakeFaultCodes();
        EXPECT_EQ(0, std::count(v_codes.begin(), v_codes.end(), "errorRecordNG")) << ::testing::PrintToString(v_codes);
        if (cr_case.never_records) {
            EXPECT_EQ(1, p_never->mv_starts.load());
            EXPECT_EQ(v_reports, v_lab.Bodies("\"method\":\"reportSetting\"").size()) << "no report after \"NG\"";
        } else {
            std::shared_ptr<IRecordingMng> p_manager = v_lab.Thread().GetRecordingMng();
            ASSERT_NE(nullptr, p_manager);
            EXPECT_TRUE(p_manager->IsRecording());
            EXPECT_TRUE(WaitUntil([&] { return v_lab.Bodies("\"method\":\"reportSetting\"").size() == v_reports + 1; }));
        }
    }
}

// A camera-changing setting is answered once the recording runs, and its admission ends
// just before that answer: a method that the service sends the moment it reads "OK" is
// admitted, and finds the recording running (its setting report needs it). Also when the
// event thread is busy as the updater comes to start the recording: the answer then waits
// for the event thread. The event that holds it lets go once the updater waits for it, or
// once the method sent on "OK" has had an answer (an "OK" sent before the recording start).
TEST(CameraModeUpdaterTest, MethodSentOnTheSettingsOkIsAdmitted)
{
    SettingLab v_lab(55);
    ASSERT_TRUE(v_lab.Start());
    testsupport::LogCapture v_log(6);
    v_lab.ShortenUpdateDelay(300000);
    constexpr int SETTINGS = 6;
    struct Case {
        const char* why;
        bool busy;
    };
    const Case v_cases[] = {{"an idle event thread", false}, {"an event thread busy at the recording start", true}};
    int v_round = 0;
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        int v_refused = 0;
        for (int v_setting = 0; v_setting < SETTINGS; ++v_setting, ++v_round) {
            const std::string v_job = "change-" + std::to_string(v_round);
            const std::string v_probe = "probe-" + std::to_string(v_round);
            SCOPED_TRACE(v_job);
            const std::string v_method = "{\"method\":\"requestReportSetting\",\"job_id\":\"" + v_probe + "\"}";
            ASSERT_EQ("OK", v_lab.ServiceCommand("on_ok " + v_job + " " + testsupport::MethodMessageHex(v_method)));
            const size_t v_queued = v_log.Count("[Enqueue] CameraModeUpdater(CameraModeUpdateInfo_Movie)");
            // A different bitrate each round: the camera is changed every time.
            v_lab.SendMethod(H264Setting(v_job, 2500 + v_round));
            const std::string v_waits = "device setting (job_id: " + v_job + ") is answered once the recording";
            std::unique_ptr<HeldEventThread> p_held;
            if (cr_case.busy) {
                // Held from the request's queueing on: the updater waits its delay first.
                ASSERT_TRUE(WaitUntil([&] { return v_log.Count("[Enqueue] CameraModeUpdater(CameraModeUpdateInfo_Movie)") > v_queued; },
                                      30000));
                p_held = std::make_unique<HeldEventThread>(
                    v_lab.Thread(), [&] { return v_log.Contains(v_waits) || !v_lab.Results(v_probe).empty(); });
            }
            ASSERT_TRUE(WaitUntil([&] { return !FinalAnswers(v_lab.Results(v_job)).empty(); }, 120000));
            ASSERT_NE(std::string::npos, FinalAnswers(v_lab.Results(v_job)).front().find("\"result\":\"OK\""))
                << ::testing::PrintToString(v_lab.Results(v_job));
            ASSERT_TRUE(WaitUntil([&] { return !FinalAnswers(v_lab.Results(v_probe)).empty(); }, 30000));
            p_held.reset();
            // The next setting comes once this one has ended.
            ASSERT_TRUE(WaitUntil([&] { return !v_lab.Thread().GetDirectMethodState().IsSettingPending(); }, 120000));
            const std::string v_answer = FinalAnswers(v_lab.Results(v_probe)).front();
            v_refused += v_answer.find("\"code\":\"processingError\"") != std::string::npos ? 1 : 0;
            EXPECT_NE(std::string::npos, v_answer.find("\"result\":\"OK\"")) << v_answer;
            EXPECT_EQ(1U, FinalAnswers(v_lab.Results(v_job)).size()) << ::testing::PrintToString(v_lab.Results(v_job));
            if (cr_case.busy) {
                EXPECT_TRUE(v_log.Contains(v_waits)) << "the updater found the event thread busy";
            }
        }
        std::printf("[ measure  ] %s: methods refused on a setting's \"OK\": %d of %d\n", cr_case.why, v_refused,
                    SETTINGS);
        EXPECT_EQ(0, v_refused);
    }
}
