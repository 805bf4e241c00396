// test_onvif_notify.cpp
// Parsing received notifications (written from the WS-BaseNotification and ONVIF schemas)
// into EventMessage records.
#include "OnvifClient.h"

#include <optional>

#include <gtest/gtest.h>

#include "support/OnvifTestSupport.h"
#include "support/LogCapture.h"

using namespace ONVIFCommunicationLib;

namespace {

std::string Notify(const std::string& cr_messages)
{
    // Declares the namespace prefixes for everything placed inside, so the texts of Message() and
    // Items() can be parsed only within this envelope. An empty argument gives a Notify element
    // with no messages.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:wsa=\"http://www.w3.org/2005/08/addressing\" "
           "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
           "xmlns:tns1=\"http://www.onvif.org/ver10/topics\" xmlns:tnsaxis=\"http://www.axis.com/2009/event/topics\">"
           "<s:Header><wsa:Action>http://docs.oasis-open.org/wsn/bw-2/NotificationConsumer/Notify</wsa:Action></s:Header>"
           "<s:Body><wsnt:Notify>" +
           cr_messages + "</wsnt:Notify></s:Body></s:Envelope>";
}

std::string Message(const std::string& cr_topic, const std::string& cr_attributes, const std::string& cr_parts)
{
    std::string v_topic;
    // An empty topic leaves out the whole element instead of writing an empty one; the test for a
    // missing topic depends on this.
    if (!cr_topic.empty()) {
        v_topic = "<wsnt:Topic Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet\">" + cr_topic + "</wsnt:Topic>";
    }
    return "<wsnt:NotificationMessage>" + v_topic + "<wsnt:Message><tt:Message " + cr_attributes + ">" + cr_parts +
           "</tt:Message></wsnt:Message></wsnt:NotificationMessage>";
}

std::string Items(const std::string& cr_part, std::initializer_list<std::pair<const char*, const char*>> v_items)
{
    std::string v_text = "<tt:" + cr_part + ">";
    for (const auto& cr_item : v_items) {
        // Names and values go in unescaped, so a fixture must not use characters that have a
        // meaning in XML, such as & or a quotation mark.
        v_text += std::string("<tt:SimpleItem Name=\"") + cr_item.first + "\" Value=\"" + cr_item.second + "\"/>";
    }
    return v_text + "</tt:" + cr_part + ">";
}

const std::string UTC = "UtcTime=\"2024-05-01T12:00:30Z\"";

struct Fixture {
    const char* mp_what;
    std::string mv_text;
    int mv_result;
    // What the message adds, without the entry that ParseTable puts into the record beforehand.
    // The initialisers run topic, time, operation, source, data, key.
    EventMessage mv_expected;
    // Each line has to occur in the log, but others may occur too, so this is a selection and not
    // the full output.
    std::vector<const char*> mv_lines; // log lines the parse writes
};

std::vector<Fixture> Fixtures()
{
    // The result is 0 only for text that isn't XML or has no Notify element; a Notify without
    // messages counts as parsed and returns 1. With two messages only the last is read: the Data
    // of the Relay message stands alone, with no entry from the DigitalInput message before it.
    return {
        {"Source only",
         Notify(Message("tns1:VideoSource/MotionAlarm", UTC + " PropertyOperation=\"Changed\"",
                        Items("Source", {{"VideoSourceConfigurationToken", "vsrc-1"}, {"Window", "1"}}))),
         1,
         {"tns1:VideoSource/MotionAlarm", "2024-05-01T12:00:30Z", "Changed", {{"VideoSourceConfigurationToken", "vsrc-1"}, {"Window", "1"}}, {}, {}},
         {" No Data", " No Key", " Source name: Window , value: 1"}},
        {"Data and Key",
         Notify(Message("tnsaxis:Storage/Alert", UTC, Items("Key", {{"disk_id", "SD_DISK"}}) + Items("Data", {{"alert", "1"}}))),
         1,
         {"tnsaxis:Storage/Alert", "2024-05-01T12:00:30Z", "", {}, {{"alert", "1"}}, {{"disk_id", "SD_DISK"}}},
         {" No Source", " Key name: disk_id , value: SD_DISK"}},
        {"several messages: the last one",
         Notify(Message("tns1:Device/Trigger/DigitalInput", UTC, Items("Data", {{"LogicalState", "true"}})) +
                Message("tns1:Device/Trigger/Relay", UTC, Items("Data", {{"LogicalState", "false"}}))),
         1,
         {"tns1:Device/Trigger/Relay", "2024-05-01T12:00:30Z", "", {}, {{"LogicalState", "false"}}, {}},
         {"Notify holds 2 NotificationMessage elements: the last one is read, 1 dropped"}},
        {"no message at all", Notify(""), 1, {}, {"[Exit ] OnvifClient::ParseNotifyData()"}},
        {"not XML", "POST /onvif/events HTTP/1.1", 0, {}, {"Could not parse response"}},
        {"XML, but no Notify", "<a><b/></a>", 0, {}, {"Could not find Notify element"}},
    };
}

} // namespace

TEST(OnvifNotify, FixturesFollowTheSchemas)
{
    if (!onviftest::RequireValidator()) {
        GTEST_SKIP() << "ONVIF schema validator absent";
    }
    std::vector<std::string> v_texts;
    // The envelope of an empty Notify contains "NotificationConsumer" in its action address, so
    // the filter has to look for the element name NotificationMessage.
    for (const Fixture& cr_fixture : Fixtures()) {
        // The empty Notify and the texts that are not notifications are deliberately off.
        if (cr_fixture.mv_text.find("NotificationMessage") != std::string::npos) {
            v_texts.push_back(cr_fixture.mv_text);
        }
    }
    // The message without a topic is checked too: the schema accepts it, so the exception test at
    // the end of the file works on a valid notification.
    v_texts.push_back(Notify(Message("", UTC, "")));
    const onviftest::ValidationResult v_result = onviftest::ValidateMessages(v_texts, false);
    EXPECT_EQ(0, v_result.mv_exit_code) << v_result.mv_output;
}

TEST(OnvifNotify, ParseTable)
{
    for (const Fixture& cr_fixture : Fixtures()) {
        SCOPED_TRACE(cr_fixture.mp_what);
        testsupport::LogCapture v_log(6);
        EventMessage v_message;
        v_message.mv_Source = {{"earlier", "entry"}}; // appended to, never emptied
        // For the texts that fail, the expected record is empty apart from the earlier entry, so a
        // failed parse must leave the rest of the caller's record unfilled.
        EXPECT_EQ(cr_fixture.mv_result, OnvifClient::ParseNotifyData(cr_fixture.mv_text, v_message));
        EventMessage v_expected = cr_fixture.mv_expected;
        // The earlier entry goes to the front, since the parser appends behind what is already
        // there. In the first fixture Source ends with three entries: the earlier one, the token
        // and Window.
        v_expected.mv_Source.insert(v_expected.mv_Source.begin(), {"earlier", "entry"});
        EXPECT_EQ(v_expected.mv_Topic, v_message.mv_Topic);
        EXPECT_EQ(v_expected.mv_UtcTime, v_message.mv_UtcTime);
        EXPECT_EQ(v_expected.mv_PropertyOperation, v_message.mv_PropertyOperation);
        EXPECT_EQ(v_expected.mv_Source, v_message.mv_Source);
        EXPECT_EQ(v_expected.mv_Data, v_message.mv_Data);
        EXPECT_EQ(v_expected.mv_Key, v_message.mv_Key);
        for (const char* cp_line : cr_fixture.mv_lines) {
            EXPECT_TRUE(v_log.Contains(cp_line)) << cp_line << "\n" << v_log.All();
        }
    }
}

TEST(OnvifNotify, MessageWithoutTopicIsRefusedByException)
{
    EventMessage v_message;
    // A missing topic is reported neither by the result 0 nor by an empty topic but by an
    // exception, so a caller that feeds in received text has to catch it.
    EXPECT_THROW(OnvifClient::ParseNotifyData(Notify(Message("", UTC, "")), v_message), std::bad_optional_access);
}
