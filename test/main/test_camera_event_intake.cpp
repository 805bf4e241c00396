// The camera-event intake end to end: canned ONVIF notifications posted with curl to the
// real listener of the camera driver, turned by MainEventThread::onEventNotification into
// pending camera events (Axis alarm records or length-prefixed texts), with the gates of
// the switch, the schedule and the one-minute pause; the pending list's cap; the scenario
// file read while notifications come; the start procedure's Axis event handling.
#include "DURedEzo_CameraEventIntake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "DURedEzo_AplEventMediatorStart.h"
#include "DURedEzo_AxisEventHandler.h"
#include "DURedEzo_EventScenario.h"
#include "main/test_camera_event_support.h"
#include "support/OnvifTestSupport.h"
#include "support/LogCapture.h"
#include "support/Wait.h"

namespace cameraeventtest {
namespace {

using testsupport::WaitUntil;

// The scenario watcher is done with the file placed at the path: it is gone from the path,
// then from the watcher's own name (looked at in this order: one rename moves it from the
// first to the second).
bool ScenarioFileDone(const std::string& cr_path)
{
    return !std::filesystem::exists(cr_path) &&
           !std::filesystem::exists(cr_path + MainEventThread::FixedPathFileRecvMng::TAKEN_SUFFIX);
}

// The alarm texts of the taken events (each must be a whole 532-byte record).
std::vector<std::string> TakenTexts(IntakeLab& r_lab)
{
    std::vector<std::string> v_texts;
    for (const auto& cp_event : r_lab.Take()) {
        EXPECT_EQ(532U, cp_event->size());
        v_texts.push_back(AlarmText(*cp_event));
    }
    return v_texts;
}

TEST(CameraEventIntakeTest, CannedNotificationsAreValidOnvif)
{
    if (!onviftest::RequireValidator()) {
        return;
    }
    std::vector<std::string> v_messages;
    for (const char* cp_name : {"digital_input", "storage_disruption", "motion", "object_analytics", "tampering", "audio",
                                "live_stream", "cell_motion"}) {
        v_messages.push_back(Canned(cp_name));
    }
    const onviftest::ValidationResult v_result = onviftest::ValidateMessages(v_messages, false);
    EXPECT_EQ(0, v_result.mv_exit_code) << v_result.mv_output;
}

TEST(CameraEventIntakeTest, EachAxisTopicThroughTheListener)
{
    IntakeLab v_lab;
    ASSERT_TRUE(v_lab.StartDriver());
    v_lab.OpenPause();
    std::shared_ptr<MainEventThread::FixedPathFileRecvMng> p_watcher = v_lab.Thread().GetScenarioFileWatcher();
    ASSERT_TRUE(p_watcher);
    p_watcher->SetTable({{1, EVENT_SCENARIO_LINE_CROSS}});
    const struct {
        const char* name;
        const char* text;
    } v_cases[] = {
        {"digital_input", "TERMINAL ALARM 01ch"}, {"storage_disruption", "SD-MEMORY WRITE ERROR"},
        {"motion", "VMD ALARM AREA 01"},          {"object_analytics", "CROSS LINE ALARM HUMAN"},
        {"tampering", "SCENE CHANGE ALARM"},      {"audio", "AUDIO ALARM"},
    };
    for (const auto& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.name);
        ASSERT_EQ(200, v_lab.Post(Canned(cr_case.name)));
        EXPECT_EQ(std::vector<std::string>{cr_case.text}, TakenTexts(v_lab));
    }
}

TEST(CameraEventIntakeTest, GatesOfAnAxisCamera)
{
    IntakeLab v_lab;
    ASSERT_TRUE(v_lab.StartDriver());
    testsupport::LogCapture v_log(6);
    CameraEventGate& r_gate = v_lab.Thread().GetCameraEventGate();
    const std::string v_motion = Canned("motion");

    // Switch on, every half hour active: one 532-byte record.
    ASSERT_EQ(200, v_lab.Post(v_motion));
    CameraEventList v_taken = v_lab.Take();
    ASSERT_EQ(1U, v_taken.size());
    EXPECT_EQ(532U, v_taken[0]->size());
    EXPECT_EQ("VMD ALARM AREA 01", AlarmText(*v_taken[0]));
    EXPECT_EQ(1U, v_log.Count("[Exit ] MainEventThread::onEventNotification()"));

    // A second one within the minute adds nothing.
    ASSERT_EQ(200, v_lab.Post(v_motion));
    EXPECT_TRUE(v_lab.Take().empty());

    // The minute (shortened) has passed: notifications that give no alarm leave the gate
    // open, so the next alarm is taken at once.
    r_gate.SetPause(300);
    ASSERT_TRUE(WaitUntil([&] { return r_gate.IsOpen(MonotonicMilliSeconds()); }));
    v_log.Clear();
    ASSERT_EQ(200, v_lab.Post(Replaced(v_motion, "\"Changed\"", "\"Initialized\"")));
    EXPECT_EQ(0U, v_log.Count("[Exit ] MainEventThread::onEventNotification()")) << "an Initialized one returns at once";
    ASSERT_EQ(200, v_lab.Post(Canned("live_stream")));
    EXPECT_TRUE(v_log.Contains("[Event] skip VideoSource/LiveStreamAccessed event"));
    ASSERT_EQ(200, v_lab.Post(Replaced(v_motion, "Value=\"1\"", "Value=\"0\"")));
    ASSERT_EQ(200, v_lab.Post(Replaced(v_motion, "\"Changed\"", "\"Deleted\"")));
    EXPECT_EQ(std::vector<std::string>{"VMD ALARM AREA 01"}, TakenTexts(v_lab)) << "Deleted counts as Changed";

    // Switch off, or a closed half hour: nothing, also with the pause passed.
    r_gate.SetPause(0);
    v_lab.Seed(false, ScheduleText(false));
    ASSERT_EQ(200, v_lab.Post(v_motion));
    v_lab.Seed(true, ScheduleText(true));
    ASSERT_EQ(200, v_lab.Post(v_motion));
    EXPECT_TRUE(v_lab.Take().empty());
    v_lab.Seed(true, ScheduleText(false));
    ASSERT_EQ(200, v_lab.Post(v_motion));
    EXPECT_EQ(1U, v_lab.Take().size());
}

TEST(CameraEventIntakeTest, TheMinuteRunsOnTheMonotonicClock)
{
    // The gate decides by the monotonic times it is given; no wall-clock time enters it.
    struct Case {
        int64_t pause_ms, taken_at_ms, asked_at_ms;
        bool open;
        const char* why;
    };
    const Case v_cases[] = {
        {60000, 1000000, 1059999, false, "one millisecond before the minute"},
        {60000, 1000000, 1060000, true, "at the minute"},
        {60000, 1000000, 999000, false, "an earlier time (never on the monotonic clock) does not open it"},
        {0, 1000000, 1000000, true, "no pause"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        CameraEventGate v_gate;
        v_gate.SetPause(cr_case.pause_ms);
        EXPECT_TRUE(v_gate.IsOpen(cr_case.taken_at_ms)) << "nothing taken yet";
        ASSERT_TRUE(v_gate.Take(cr_case.taken_at_ms));
        EXPECT_EQ(cr_case.open, v_gate.IsOpen(cr_case.asked_at_ms));
        EXPECT_EQ(cr_case.open, v_gate.Take(cr_case.asked_at_ms));
    }
}

TEST(CameraEventIntakeTest, OtherCamerasQueueTheTextBehindItsLength)
{
    IntakeLab v_lab("i-PRO");
    ASSERT_TRUE(v_lab.StartDriver());
    v_lab.OpenPause();
    testsupport::LogCapture v_log(6);
    const std::string v_document = Canned("cell_motion");
    const std::string v_text = v_document.substr(v_document.find("<env:Envelope"));

    ASSERT_EQ(200, v_lab.Post(v_document));
    CameraEventList v_taken = v_lab.Take();
    ASSERT_EQ(1U, v_taken.size());
    CameraEventBytes v_expected{static_cast<uint8_t>(v_text.size() >> 8), static_cast<uint8_t>(v_text.size())};
    v_expected.insert(v_expected.end(), v_text.begin(), v_text.end());
    EXPECT_EQ(v_expected, *v_taken[0]);
    EXPECT_TRUE(v_log.Contains("[Event] Topic(\"tns1:RuleEngine/CellMotionDetector/Motion\") is \"Changed\"."));

    // Only "Changed" counts; the live stream is skipped.
    for (const char* cp_operation : {"\"Initialized\"", "\"Deleted\""}) {
        ASSERT_EQ(200, v_lab.Post(Replaced(v_document, "\"Changed\"", cp_operation)));
    }
    ASSERT_EQ(200, v_lab.Post(Canned("live_stream")));
    EXPECT_TRUE(v_lab.Take().empty());

    // 70,000 bytes of text: cut at 65,535 (not wrapped to 4,464), with a level-3 line.
    const std::string v_item = "<tt:SimpleItem Name=\"IsMotion\" Value=\"true\"/>";
    const std::string v_pad_head = "<tt:SimpleItem Name=\"Padding\" Value=\"";
    const std::string v_pad_tail = "\"/>";
    const size_t v_pad = 70000 - v_text.size() - v_pad_head.size() - v_pad_tail.size();
    const std::string v_long = Replaced(v_document, v_item, v_item + v_pad_head + std::string(v_pad, 'p') + v_pad_tail);
    ASSERT_EQ(70000U, v_long.substr(v_long.find("<env:Envelope")).size());
    v_log.Clear();
    ASSERT_EQ(200, v_lab.Post(v_long));
    v_taken = v_lab.Take();
    ASSERT_EQ(1U, v_taken.size());
    ASSERT_EQ(65537U, v_taken[0]->size());
    EXPECT_EQ(0xFF, (*v_taken[0])[0]);
    EXPECT_EQ(0xFF, (*v_taken[0])[1]);
    EXPECT_EQ(v_long.substr(v_long.find("<env:Envelope"), 65535), std::string(v_taken[0]->begin() + 2, v_taken[0]->end()));
    const std::vector<std::string> v_cut = v_log.Matching("The notification text of 70000 bytes is cut to its first 65535 bytes.");
    ASSERT_EQ(1U, v_cut.size()) << v_log.All();
    EXPECT_NE(std::string::npos, v_cut[0].find("[WARNG]"));
}

TEST(CameraEventIntakeTest, ThePendingListKeepsTheNewest64)
{
    IntakeLab v_lab;
    testsupport::LogCapture v_log(3);
    for (uint8_t v_i = 0; v_i < 70; ++v_i) {
        v_lab.Thread().AddCameraEvent(std::make_shared<const CameraEventBytes>(CameraEventBytes{v_i}));
    }
    const CameraEventList v_taken = v_lab.Take();
    ASSERT_EQ(64U, v_taken.size());
    for (size_t v_i = 0; v_i < v_taken.size(); ++v_i) {
        EXPECT_EQ(CameraEventBytes{static_cast<uint8_t>(v_i + 6)}, *v_taken[v_i]) << "the oldest six went, order kept";
    }
    EXPECT_EQ(6U, v_log.Count("64 pending camera events are at their limit; the oldest has been dropped."));
    // The seam's append is the same list with the same cap.
    for (uint8_t v_i = 0; v_i < 65; ++v_i) {
        v_lab.Thread().AppendCameraEvent(std::make_shared<const CameraEventBytes>(CameraEventBytes{v_i}));
    }
    EXPECT_EQ(64U, v_lab.Take().size());
}

TEST(CameraEventIntakeTest, ScenarioFileAndObjectAnalyticsEvents)
{
    IntakeLab v_lab;
    ASSERT_TRUE(v_lab.StartDriver());
    v_lab.OpenPause();
    testsupport::LogCapture v_log(6);
    const std::string v_path = v_lab.ScenarioPath();
    const auto place = [&v_path](const std::string& cr_text) {
        testsupport::WriteWholeFile(v_path + ".part", cr_text);
        std::filesystem::rename(v_path + ".part", v_path);
    };
    const std::string v_analytics = Canned("object_analytics"); // scenario 1, a human

    ASSERT_EQ(200, v_lab.Post(v_analytics));
    EXPECT_TRUE(v_lab.Take().empty()) << "no table yet: no scenario is known";

    place(R"({"data":{"scenarios":[{"id":1,"type":"fence"},{"id":2,"type":"motion","triggers":[{"conditions":)"
          R"([{"type":"individualTimeInArea"}]}]},{"id":3,"type":"motion","triggers":[]}]}})");
    ASSERT_TRUE(WaitUntil([&] { return ScenarioFileDone(v_path); }, 5000));
    for (const char* cp_line : {"[Event Scenario] Scenario No.: 1 => Alarm Kind: 'Line Cross'",
                                "[Event Scenario] Scenario No.: 2 => Alarm Kind: 'Remain in area'",
                                "[Event Scenario] Scenario No.: 3 => Alarm Kind: 'Break into area'"}) {
        EXPECT_TRUE(v_log.Contains(cp_line)) << cp_line;
    }
    ASSERT_EQ(200, v_lab.Post(v_analytics));
    EXPECT_EQ(std::vector<std::string>{"CROSS LINE ALARM HUMAN"}, TakenTexts(v_lab));

    // A malformed file is set aside; the table in force stays until the next good file.
    place(R"({"data":{"scenarios":[{"id":1,"type":"motion"}]}})");
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(v_path + ".bad"); }, 5000));
    ASSERT_EQ(200, v_lab.Post(v_analytics));
    EXPECT_EQ(std::vector<std::string>{"CROSS LINE ALARM HUMAN"}, TakenTexts(v_lab));
    place(R"({"data":{"scenarios":[{"id":1,"type":"motion","triggers":[]}]}})");
    ASSERT_TRUE(WaitUntil([&] { return ScenarioFileDone(v_path); }, 5000));
    ASSERT_EQ(200, v_lab.Post(v_analytics));
    EXPECT_EQ(std::vector<std::string>{"INTRUDER ALARM HUMAN"}, TakenTexts(v_lab));
}

// The start procedure with a camera start that only looks at what was built before it.
class LookingStart : public StartProcedures
{
public:
    std::atomic<bool> mv_built_before{false};

protected:
    bool StartCamDriver(MainEventThread& r_mother) override
    {
        mv_built_before = r_mother.GetScenarioFileWatcher() && r_mother.GetAxisEventHandler();
        return false;
    }
};

TEST(CameraEventIntakeTest, TheStartEventBuildsTheAxisEventHandlingAndItsWatcherEndsWithTheEventThread)
{
    maineventtest::EventThreadFixture v_fix;
    ASSERT_TRUE(v_fix.StartHost());
    const std::string v_path = v_fix.mv_dir.File("scenario.json");
    settingtest::ScopedSettingsEnv::Set("VANTREL_EVENT_SCENARIO_FILE_PATH", v_path.c_str());
    MainEventThread& r_thread = v_fix.Build();
    auto p_procedures = std::make_shared<LookingStart>();
    r_thread.SetEventProcedures(p_procedures);
    r_thread.StartThread(true);
    BinSemaphore v_starter;
    r_thread.EnqueueRequest(std::make_shared<AplEvent_Start>(&v_starter));
    ASSERT_TRUE(v_starter.WaitSignalFor(10000));
    EXPECT_TRUE(p_procedures->mv_built_before.load()) << "built before the camera start registers the callback";
    std::weak_ptr<MainEventThread::FixedPathFileRecvMng> v_watcher = r_thread.GetScenarioFileWatcher();
    ASSERT_FALSE(v_watcher.expired());
    testsupport::WriteWholeFile(v_path, R"({"data":{"scenarios":[{"id":5,"type":"fence"}]}})");
    ASSERT_TRUE(WaitUntil([&] { return ScenarioFileDone(v_path); }, 5000)) << "the watcher reads the file";
    EXPECT_EQ(std::optional<int32_t>(3), v_watcher.lock()->LookupScenario(5));

    r_thread.RequestStop();
    ASSERT_TRUE(r_thread.WaitThreadEndFor(5000));
    EXPECT_TRUE(v_watcher.expired()) << "the watcher ends with the event thread";
}

} // namespace
} // namespace cameraeventtest
