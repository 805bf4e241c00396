// The Axis topic handlers and the alarm record: each row a parsed notification in, the
// 532-byte record of MainEventThread::AxcamMakeEventMessage out (or no alarm).
#include "DURedEzo_AxisEventHandler.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "DURedEzo_EventScenario.h"
#include "support/MainEventFixture.h"
#include "support/LogCapture.h"

namespace {

using namespace DURedEzo_RazirOvEVud;
using ONVIFCommunicationLib::EventMessage;
using ONVIFCommunicationLib::NameValueList;

// Both prefixes end before the number, so a row appends the area or scenario number itself, and a
// row that uses the bare constant tests a topic without a number.
const std::string VMD = "tnsaxis:CameraApplicationPlatform/VMD/Camera1Profile";
const std::string OA = "tnsaxis:CameraApplicationPlatform/ObjectAnalytics/Device1Scenario";

// Builds the notification as if already parsed. Time and operation are the same for each row, so a
// difference in the outcome comes from the topic and the items alone.
EventMessage Message(const std::string& cr_topic, NameValueList v_source, NameValueList v_data)
{
    EventMessage v_message;
    v_message.mv_Topic = cr_topic;
    v_message.mv_UtcTime = "2024-05-06T07:08:09Z";
    v_message.mv_PropertyOperation = "Changed";
    v_message.mv_Source = std::move(v_source);
    v_message.mv_Data = std::move(v_data);
    return v_message;
}

// An event thread (not started) with the Axis event handler over a watcher whose table is
// set by the test (the watcher's path does not exist).
class AxisHandlerFixture
{
public:
    AxisHandlerFixture()
    {
        // The thread is built first because both setters need it. The handler gets a function that
        // asks the thread for its watcher, not the watcher itself. That function holds a plain
        // pointer to the thread, so the handler must not be called after the thread is gone.
        MainEventThread& r_thread = mv_events.Build();
        mp_watcher = std::make_shared<MainEventThread::FixedPathFileRecvMng>(
            FilePath(mv_events.mv_dir.File("no-scenario-file.json").c_str()));
        r_thread.SetScenarioFileWatcher(mp_watcher);
        r_thread.SetAxisEventHandler(std::make_shared<MainEventThread::AVozeOnvifEventHandler>(
            [p_thread = &r_thread]() { return p_thread->GetScenarioFileWatcher(); }));
    }
    MainEventThread& Thread() { return *mv_events.mp_thread; }

    maineventtest::EventThreadFixture mv_events;
    // Kept beside the thread so that a test can still fill the scenario table after the watcher
    // has been handed over.
    std::shared_ptr<MainEventThread::FixedPathFileRecvMng> mp_watcher;
};

TEST(AxisEventHandlerTest, EachTopicGivesItsAlarmRecord)
{
    // One row: the topic and items that go in, and the parts of the record that vary. When text is
    // null, kind, detail and padded are not looked at.
    struct Case {
        std::string topic;
        NameValueList source, data;
        const char* text; // nullptr: no alarm
        // kind is expected at byte 12 of the record and detail at byte 25.
        uint8_t kind, detail;
        // The text length rounded up to a multiple of 4: "TERMINAL ALARM 01ch" has 19 characters
        // and gives 20, while "CROSS LINE ALARM" has exactly 16 and stays 16, so no extra padding
        // is added.
        size_t padded; // P
        const char* why;
    };
    // Inputs 0 to 3 give channels 1 to 4, with the channel in the low digit of kind: input 3 gives
    // 0x24. For motion areas detail counts up from 0x40, so area 3 gives 0x42. The scenario rows
    // depend on the table set below the list. 4294967300 is 2^32 + 4: cut down to 32 bits it would
    // become scenario 4, which is in the table, and raise a false alarm.
    const Case v_cases[] = {
        {"tns1:Device/Trigger/DigitalInput", {{"InputToken", "0"}}, {{"LogicalState", "1"}}, "TERMINAL ALARM 01ch", 0x21,
         0x20, 20, "input 0 is channel 1"},
        {"tns1:Device/Trigger/DigitalInput", {{"port", "x"}, {"InputToken", "3"}}, {{"LogicalState", "1"}},
         "TERMINAL ALARM 04ch", 0x24, 0x20, 20, "input 3 is channel 4, found after another item"},
        {"tns1:Device/Trigger/DigitalInput", {{"InputToken", "5"}}, {{"LogicalState", "1"}}, "TERMINAL ALARM 01ch", 0x21,
         0x20, 20, "an input beyond 3 is channel 1"},
        {"tns1:Device/Trigger/DigitalInput", {{"InputToken", "12"}}, {{"LogicalState", "1"}}, nullptr, 0, 0, 0,
         "a two-character token is no input"},
        {"tns1:Device/Trigger/DigitalInput", {{"InputToken", "0"}}, {{"LogicalState", "0"}}, nullptr, 0, 0, 0,
         "an inactive input"},
        {"tns1:Device/Trigger/DigitalInput", {}, {{"LogicalState", "1"}}, nullptr, 0, 0, 0, "no input token"},
        {"tnsaxis:Storage/Disruption", {{"disk_id", "SD_DISK"}}, {{"disruption", "1"}}, "SD-MEMORY WRITE ERROR", 0x00,
         0xA5, 24, "the SD card"},
        {"tnsaxis:Storage/Disruption", {{"disk_id", "NetworkShare"}}, {{"disruption", "1"}}, nullptr, 0, 0, 0,
         "another disk"},
        {"tnsaxis:Storage/Disruption", {{"disk_id", "SD_DISK"}}, {}, nullptr, 0, 0, 0, "no disruption item"},
        {VMD + "3", {}, {{"active", "1"}}, "VMD ALARM AREA 03", 0x41, 0x42, 20, "area 3"},
        {VMD + "7", {}, {{"active", "1"}}, "VMD ALARM AREA 01", 0x41, 0x40, 20, "an area beyond 4 is area 1"},
        {VMD, {}, {{"active", "1"}}, "VMD ALARM AREA 01", 0x41, 0x40, 20, "no number: area 1, nothing thrown"},
        {VMD + "99999999999", {}, {{"active", "1"}}, "VMD ALARM AREA 01", 0x41, 0x40, 20,
         "a number beyond the int range: area 1, nothing thrown"},
        {VMD + "1", {}, {{"active", "0"}}, nullptr, 0, 0, 0, "motion ended"},
        {OA + "4", {}, {{"active", "1"}, {"classTypes", "human"}}, "INTRUDER ALARM HUMAN", 0x43, 0x32, 20,
         "a break-in scenario, a human"},
        {OA + "4", {}, {{"active", "1"}, {"classTypes", "car"}}, "INTRUDER ALARM VEHICLE", 0x43, 0x32, 24,
         "any other class is a vehicle"},
        {OA + "5", {}, {{"active", "1"}}, "CROSS LINE ALARM", 0x43, 0x38, 16, "a line scenario without a class"},
        {OA + "6", {}, {{"active", "1"}, {"classTypes", ""}}, "VLOITERING ALARM", 0x43, 0x33, 16,
         "a stay scenario with an empty class"},
        {OA + "9", {}, {{"active", "1"}, {"classTypes", "human"}}, nullptr, 0, 0, 0, "a scenario not in the table"},
        {OA + "4", {}, {{"active", "0"}, {"classTypes", "human"}}, nullptr, 0, 0, 0, "an inactive scenario"},
        {OA, {}, {{"active", "1"}}, nullptr, 0, 0, 0, "no scenario number: no alarm, nothing thrown"},
        {OA + "4294967300", {}, {{"active", "1"}}, nullptr, 0, 0, 0,
         "a scenario number beyond the int range: no alarm, nothing thrown"},
        {"tns1:VideoSource/tnsaxis:Tampering1", {{"channel", "1"}}, {{"tampering", "0"}}, "SCENE CHANGE ALARM", 0x83,
         0x36, 20, "tampering is an alarm whatever its items say"},
        {"tns1:AudioSource/tnsaxis:TriggerLevel", {{"channel", "1"}}, {{"triggered", "1"}}, "AUDIO ALARM", 0xC1, 0x37,
         12, "audio"},
        {"tns1:RuleEngine/CellMotionDetector/Motion", {}, {{"IsMotion", "true"}}, nullptr, 0, 0, 0, "no handler"},
        {"tns1:device/trigger/DigitalInput", {{"InputToken", "0"}}, {{"LogicalState", "1"}}, nullptr, 0, 0, 0,
         "topics are matched with their letter case"},
    };
    // One fixture serves all rows, so a row also shows that the rows before it left nothing behind
    // that changes its result.
    AxisHandlerFixture v_fix;
    // Pairs of scenario number and scenario type: 4 is the break-in scenario, 5 the line scenario
    // and 6 the stay scenario of the rows above. Number 9 is left out on purpose for the row that
    // expects no alarm.
    v_fix.mp_watcher->SetTable({{4, 2}, {5, 3}, {6, 1}});
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        // Declared outside the assertion because the macro runs its statement in a block of its
        // own, and the record is needed after it.
        std::shared_ptr<const CameraEventBytes> p_record;
        ASSERT_NO_THROW(p_record = v_fix.Thread().AxcamMakeEventMessage(Message(cr_case.topic, cr_case.source, cr_case.data)));
        if (cr_case.text == nullptr) {
            EXPECT_FALSE(p_record);
            continue;
        }
        // Fatal, unlike the check for rows without an alarm, because the next line dereferences
        // the pointer.
        ASSERT_TRUE(p_record);
        const CameraEventBytes& cr_bytes = *p_record;
        ASSERT_EQ(532U, cr_bytes.size());
        // Starts from zeros so that the one comparison below also proves that each byte not set
        // here is zero, including everything after the text.
        CameraEventBytes v_expected(532, 0);
        v_expected[12] = cr_case.kind;
        v_expected[13] = 0x01;
        v_expected[15] = 0x80;
        v_expected[21] = 0x01;
        // The length byte counts 8 more than the padded text: 20 gives 28. The largest row, 24,
        // gives 32, so the cast to one byte loses nothing here.
        v_expected[23] = static_cast<uint8_t>(cr_case.padded + 8);
        v_expected[24] = 0x01;
        v_expected[25] = cr_case.detail;
        const std::string v_text = cr_case.text;
        // The text starts at byte 28 and is copied without a terminator; the bytes behind it are
        // already zero. A padded text of 20 therefore ends at byte 47.
        std::copy(v_text.begin(), v_text.end(), v_expected.begin() + 28);
        EXPECT_EQ(v_expected, cr_bytes) << "header, extended area, text and zero padding";
        // These three checks test the row, not the handler: together they allow only the smallest
        // multiple of 4 that holds the text, so a mistyped padded value in a new row is caught.
        EXPECT_EQ(0U, cr_case.padded % 4);
        EXPECT_GE(cr_case.padded, v_text.size());
        EXPECT_LT(cr_case.padded, v_text.size() + 4);
    }
}

TEST(AxisEventHandlerTest, DispatchReturnsTheUsedLengthAndLogsTheItemsLookedAt)
{
    AxisHandlerFixture v_fix;
    v_fix.mp_watcher->SetTable({{4, 2}});
    MainEventThread::AVozeOnvifEventHandler& r_handler = *v_fix.Thread().GetAxisEventHandler();
    testsupport::LogCapture v_log(6);
    MainEventThread::AlarmData v_record;
    // The return value is the used part of the record, not its full 532 bytes: 28 bytes before the
    // text plus the 20 of the padded "INTRUDER ALARM HUMAN" make 48.
    EXPECT_EQ(48, handleAVozeOnvifEvent(r_handler, Message(OA + "4", {}, {{"active", "1"}, {"classTypes", "human"}}), v_record));
    // Neighbouring literals without a comma join into one, so the first entry is a single line
    // holding the full topic and then the topic without its number. The 4 in brackets is the
    // scenario number.
    for (const char* cp_line : {"HANDLE EVENT: " "tnsaxis:CameraApplicationPlatform/ObjectAnalytics/Device1Scenario4,   "
                                "tnsaxis:CameraApplicationPlatform/ObjectAnalytics/Device1Scenario",
                                "AXCAM EVENT [4] Data: active = 1. 1", "AXCAM EVENT [4] Data: classTypes = human.  HUMAN",
                                "INTRUDER ALARM HUMAN 20 / 48", "alaramdata 48"}) {
        EXPECT_TRUE(v_log.Contains(cp_line)) << cp_line << "\n" << v_log.All();
    }
    // An inactive scenario still reads (and logs) its class.
    v_log.Clear();
    // A fresh record, because the first one already holds an alarm and could not show that nothing
    // was written.
    MainEventThread::AlarmData v_other;
    EXPECT_EQ(0, handleAVozeOnvifEvent(r_handler, Message(OA + "4", {}, {{"active", "0"}, {"classTypes", "car"}}), v_other));
    EXPECT_TRUE(v_log.Contains("AXCAM EVENT [4] Data: classTypes = car.  VEHICLE")) << v_log.All();
    EXPECT_EQ(MainEventThread::AlarmData().mv_bytes, v_other.mv_bytes) << "no alarm leaves the record as it was";
}

// A topic is split into the key before its trailing digits and the digits themselves, so that one
// key can serve all areas or scenarios.
TEST(AxisEventHandlerTest, TopicKeyAndNumber)
{
    struct Case {
        const char* topic;
        const char* key;
        const char* number;
        // Empty when there are no digits or when the number does not fit into int32_t, so a caller
        // can tell both from a real 0.
        std::optional<int32_t> value;
    };
    // The edges: a topic of digits only has an empty key, 2147483647 is the largest value that
    // fits and one more gives no value, and "007" keeps its zeros as text but has the value 7.
    const Case v_cases[] = {
        {"tnsaxis:CameraApplicationPlatform/VMD/Camera1Profile2", "tnsaxis:CameraApplicationPlatform/VMD/Camera1Profile",
         "2", 2},
        {"tns1:VideoSource/tnsaxis:Tampering", "tns1:VideoSource/tnsaxis:Tampering", "", std::nullopt},
        {"12345", "", "12345", 12345},
        {"x2147483647", "x", "2147483647", 2147483647},
        {"x2147483648", "x", "2147483648", std::nullopt},
        {"x007", "x", "007", 7},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.topic);
        EXPECT_EQ(cr_case.key, AxisTopicKey(cr_case.topic));
        EXPECT_EQ(cr_case.number, AxisTopicNumber(cr_case.topic));
        EXPECT_EQ(cr_case.value, AxisTopicNumberValue(AxisTopicNumber(cr_case.topic)));
    }
}

TEST(AxisEventHandlerTest, WithoutAHandlerOrAWatcherThereIsNoAlarm)
{
    maineventtest::EventThreadFixture v_events;
    MainEventThread& r_thread = v_events.Build();
    // The same message is sent again once the handler is set. It carries no items, which the audio
    // topic does not need, so the handler is the only thing that changes between the two results.
    EXPECT_FALSE(r_thread.AxcamMakeEventMessage(Message("tns1:AudioSource/tnsaxis:TriggerLevel", {}, {})))
        << "no Axis event handler";
    r_thread.SetAxisEventHandler(std::make_shared<MainEventThread::AVozeOnvifEventHandler>(
        [p_thread = &r_thread]() { return p_thread->GetScenarioFileWatcher(); }));
    // No watcher has been set on this thread, so this also shows that topics without a scenario
    // number do not depend on one.
    EXPECT_TRUE(r_thread.AxcamMakeEventMessage(Message("tns1:AudioSource/tnsaxis:TriggerLevel", {}, {})));
    EXPECT_FALSE(r_thread.AxcamMakeEventMessage(Message(OA + "4", {}, {{"active", "1"}})))
        << "no watcher: no scenario is known";
}

} // namespace
