// test_onvif_handler_concurrency.cpp
// One handler shared by four threads while notifications are parsed: operations never
// overlap on the camera, and a notification is parsed while another thread waits for the
// camera. The test takes no lock of its own.
#include "OnvifHandler.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "support/OnvifTestSupport.h"

using namespace ONVIFCommunicationLib;

namespace {

// Has one Data item and no Source, which is what the count of mv_Data in the first test relies on.
const char* const NOTIFY =
    "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" xmlns:tt=\"http://www.onvif.org/ver10/schema\"><s:Body>"
    "<wsnt:Notify><wsnt:NotificationMessage><wsnt:Topic Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/"
    "ConcreteSet\">tns1:Device/Trigger/DigitalInput</wsnt:Topic><wsnt:Message><tt:Message UtcTime=\"2024-05-01T12:00:30Z\">"
    "<tt:Data><tt:SimpleItem Name=\"LogicalState\" Value=\"true\"/></tt:Data></tt:Message></wsnt:Message>"
    "</wsnt:NotificationMessage></wsnt:Notify></s:Body></s:Envelope>";

// Adds nothing to the base; it gives these tests a suite name of their own.
class OnvifHandlerConcurrency : public onviftest::CameraSuite
{
};

// Each operation's requests follow one another in the camera's journal: a request that
// opens a multi-request step is followed by the step's next request.
void ExpectContiguousOperations(const std::vector<std::string>& cr_journal)
{
    // A pair is the request that opens a step and the one that must come right after it. With two
    // operations mixed, GetConfigurations could be followed by a CreateProfile of another thread,
    // which fails the comparison.
    const std::pair<const char*, const char*> v_steps[] = {
        {"CreateProfile", "AddVideoEncoderConfiguration"},
        {"GetConfigurations", "AddPTZConfiguration"},
        {"GetProfiles", "DeleteProfile"},
    };
    for (size_t v_index = 0; v_index < cr_journal.size(); ++v_index) {
        for (const auto& cr_step : v_steps) {
            if (cr_journal[v_index] == cr_step.first) {
                // Protects the access to the next element when an opening request is the last one
                // in the journal. ASSERT needs a function that returns void, and it leaves this
                // helper, not the test that called it.
                ASSERT_LT(v_index + 1, cr_journal.size());
                EXPECT_EQ(cr_step.second, cr_journal[v_index + 1]) << "request " << v_index << " interleaved";
            }
        }
    }
}

} // namespace

TEST_F(OnvifHandlerConcurrency, FourThreadsWhileNotificationsAreParsed)
{
    std::unique_ptr<OnvifHandler> p_handler = Peer().NewHandler();
    ASSERT_EQ(ESuccess, Peer().Init(*p_handler));
    Camera().Reset();
    constexpr int UPDATES = 4;
    constexpr int TURNS = 10;
    // Counted up by the workers and by the parsing loop at the same time, hence atomic.
    std::atomic<int> v_failures{0};
    // Must equal the number of threads started below. Each one counts it down once at its end; a
    // higher number would keep the parsing loop running forever.
    std::atomic<int> v_running{4};
    auto fail_unless = [&](bool v_ok) {
        if (!v_ok) {
            ++v_failures;
        }
    };
    std::vector<std::thread> v_threads;
    v_threads.emplace_back([&] {
        for (int v_turn = 0; v_turn < UPDATES; ++v_turn) {
            // Turns 0 and 2 choose venc-h264-2, turns 1 and 3 venc-h264, so updates without and
            // with a PTZ assignment both take part.
            const int v_result = p_handler->UpdateVideoProfiles(1, v_turn % 2 == 0 ? "venc-h264-2" : "venc-h264");
            fail_unless(v_result == ESuccess);
        }
        --v_running;
    });
    v_threads.emplace_back([&] {
        for (int v_turn = 0; v_turn < TURNS; ++v_turn) {
            // Works on the profile that the first thread keeps deleting and creating. Getting in
            // between those two requests could hit a profile that is gone, so success on every
            // turn is itself a check of the locking.
            fail_unless(p_handler->AssignPtzConf(1) == ESuccess);
        }
        --v_running;
    });
    v_threads.emplace_back([&] {
        for (int v_turn = 0; v_turn < TURNS; ++v_turn) {
            // A new list per turn, because the call appends to what it is given; with a shared
            // list the size would be 2 on the second turn.
            std::list<AudioEncConfigSummary> v_list;
            fail_unless(p_handler->GetAudioEncConfigList(v_list, AudioEncodingAac) == ESuccess && v_list.size() == 1);
        }
        --v_running;
    });
    v_threads.emplace_back([&] {
        // Ten times the turns of the others, as these calls are answered from the handler's own
        // state and send nothing.
        for (int v_turn = 0; v_turn < TURNS * 10; ++v_turn) {
            std::list<VideoEncConfigSummary> v_list;
            fail_unless(p_handler->GetVideoEncConfigList(v_list, VideoEncodingH264) == ESuccess && v_list.size() == 2);
            // The result is not checked, since it depends on which update the first thread has
            // just finished; the call is there to run alongside the others.
            p_handler->IsPtzSupported();
            OnvifObjectInfo v_info;
            p_handler->GetObjectInfo(v_info);
            fail_unless(v_info.mv_Port == Camera().Port());
            SoapMessageLog v_messages;
            p_handler->GetLastSoapMsg(v_messages);
            std::string v_error;
            p_handler->GetLastErrMsg(v_error);
        }
        --v_running;
    });
    // A plain int is enough: just the main thread touches it.
    int v_parsed = 0;
    while (v_running.load() > 0) {
        EventMessage v_message;
        fail_unless(p_handler->ParseNotifyData(NOTIFY, v_message) == 1 &&
                    v_message.mv_Topic == "tns1:Device/Trigger/DigitalInput" && v_message.mv_Data.size() == 1);
        ++v_parsed;
    }
    // Joined before the failures and the journal are read, so both are final, and before the
    // variables the threads refer to go out of scope.
    for (std::thread& r_thread : v_threads) {
        r_thread.join();
    }
    EXPECT_EQ(0, v_failures.load());
    // Shows that the loop ran at all; otherwise the test could pass without a parse beside the
    // operations.
    EXPECT_GT(v_parsed, 0);
    const std::vector<std::string> v_journal = Camera().Journal();
    ExpectContiguousOperations(v_journal);
    // One request per call: each turn asks the camera again, and no call was lost or sent twice.
    EXPECT_EQ(static_cast<size_t>(TURNS), std::count(v_journal.begin(), v_journal.end(), "GetAudioEncoderConfigurations"));
}

TEST_F(OnvifHandlerConcurrency, ParseWhileAnotherThreadWaitsForTheCamera)
{
    std::unique_ptr<OnvifHandler> p_handler = Peer().NewHandler();
    ASSERT_EQ(ESuccess, Peer().Init(*p_handler));
    Camera().Reset();
    // Holds back one answer, which keeps the operation below open long enough to parse beside it.
    Camera().Control(R"({"action": "GetAudioEncoderConfigurations", "delay": 2, "times": 1})");
    std::atomic<bool> v_done{false};
    std::thread v_slow([&] {
        std::list<AudioEncConfigSummary> v_list;
        EXPECT_EQ(ESuccess, p_handler->GetAudioEncConfigList(v_list, AudioEncodingAac));
        v_done.store(true);
    });
    // The camera has the request (and holds its answer back): the operation is running.
    for (int v_wait = 0; v_wait < 200 && Camera().Journal().empty(); ++v_wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(std::vector<std::string>{"GetAudioEncoderConfigurations"}, Camera().Journal());
    EventMessage v_message;
    EXPECT_EQ(1, p_handler->ParseNotifyData(NOTIFY, v_message));
    // If the parse waited for the lock that the running operation holds, it would return after the
    // exchange and the flag would probably be set. The check has to come before the join, after
    // which the flag is true in either case.
    EXPECT_FALSE(v_done.load()) << "the parse returned only after the slow exchange";
    v_slow.join();
    EXPECT_EQ("tns1:Device/Trigger/DigitalInput", v_message.mv_Topic);
}
