// test_servercomm_stop.cpp
// The end of the control channel's driver: a stop waits for nothing, and the end signal
// that the owner waits for comes only once a post-connect helper inside a slow step of
// the owner is done with the owner; an owner that lets go while a helper step or the file
// sender still holds the driver is done at once, the driver ends after them (never freed
// under them), and its session is shut down on the driver's own thread, whichever thread
// ends it. (Run under ThreadSanitizer too.)
#include "DURedEzo_ServerCommDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "DURedEzo_CloudCommDriver.h"
#include "DURedEzo_Limits.h"
#include "support/FileText.h"
#include "support/LogCapture.h"
#include "support/ScopedTimeZone.h"
#include "support/ServerCommFixture.h"
#include "support/Wait.h"
#include "test_file_sender_fixture.h"

namespace servercommtest {
namespace {

using testsupport::WaitUntil;

// The first owner call of the post-connect steps (the stored restart answer) is slow: it
// waits until the driver is being stopped and then takes a while longer, and it hands
// back an answer, so that the helper goes on calling the owner after it (it clears the
// stored answer once it is written).
class SlowPostConnectOwner : public FakeOwner
{
public:
    RestartResultRecord GetRestartResult() override
    {
        mv_step_entered = true;
        {
            const std::shared_ptr<VantrelServerCommDriver> p_driver = mv_driver.lock();
            WaitUntil([&] { return !p_driver || p_driver->IsStopRequested(); }, 10000);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the step's own slowness
        RestartResultRecord v_record;
        v_record.restart_method = FixedString("desiredRestart");
        v_record.restart_jobid = FixedString("job-slow");
        v_record.restart_result = FixedString("OK");
        return v_record;
    }
    void ClearRestartResult() override
    {
        mv_stop_returned_before_clear = mv_stop_returned.load();
        mv_cleared_after_end = mp_end->WaitFor(std::chrono::milliseconds(0));
        FakeOwner::ClearRestartResult();
    }

    std::shared_ptr<EndSignal> mp_end;  // the driver's, set before it starts
    std::atomic<bool> mv_step_entered{false};
    std::atomic<bool> mv_stop_returned{false};
    std::atomic<bool> mv_stop_returned_before_clear{false};
    std::atomic<bool> mv_cleared_after_end{false};
};

// The owner stops the driver while its post-connect helper is inside a slow step of the
// owner, and lets go of it: the stop returns at once (it waits for no helper), and the end
// signal comes only once the helper has made its last call of the owner, so that an owner
// that waits for it may go.
TEST(ServerCommStopConcurrency, TheEndSignalComesAfterTheSlowPostConnectStepIsDoneWithTheOwner)
{
    ServiceFixture v_fx(testsupport::LoopbackAddress(16));
    ASSERT_TRUE(v_fx.StartPeer());
    auto p_owner = std::make_unique<SlowPostConnectOwner>();
    p_owner->mv_app_dir = v_fx.mv_owner.mv_app_dir;
    const ServerCommSeams v_seams{p_owner.get(), p_owner.get(), p_owner.get()};
    auto p_driver = VantrelServerCommDriver::Create(v_seams, FixedString((v_fx.mv_host + "/ws/camera").c_str()),
                                                    FixedString("key-123"), FixedString("cam-0001"), FastTimings());
    p_owner->mv_driver = p_driver;
    const std::shared_ptr<EndSignal> p_ended = p_driver->GetEndSignal();
    p_owner->mp_end = p_ended;
    ASSERT_TRUE(p_driver->StartThread(true));
    ASSERT_TRUE(WaitUntil([&] { return p_owner->mv_step_entered.load(); }, 10000)) << "no post-connect step ran";

    p_driver->StopThread();
    p_owner->mv_stop_returned = true;
    p_driver.reset();
    // The owner waits for the end signal before it goes.
    EXPECT_TRUE(p_ended->WaitFor(std::chrono::seconds(30))) << "the driver did not end";
    EXPECT_EQ(1, p_owner->mv_restart_cleared.load()) << "the helper did not finish its step with the owner";
    EXPECT_TRUE(p_owner->mv_stop_returned_before_clear.load()) << "the stop waited for the helper's step";
    EXPECT_FALSE(p_owner->mv_cleared_after_end.load()) << "a helper thread called the owner after the end signal";
    p_owner.reset();
}

// The kernel thread id as the log lines show it ("[TID:%08X]").
std::string TidTag(long v_tid)
{
    char v_text[32];
    std::snprintf(v_text, sizeof(v_text), "[TID:%08X]", static_cast<unsigned>(v_tid));
    return v_text;
}

const char* const DRIVER_THREAD_LINE = "[Enter] VantrelServerCommDriver::threadProc()";
const char* const SHUTDOWN_LINE = "[Enter] VantrelServerCommDriver::WsSession::Shutdown()";
const char* const DRIVER_END_LINE = "[Exit ] VantrelServerCommDriver::~VantrelServerCommDriver()";
const char* const OWNERS_GONE_LINE = "[Enter] VantrelServerCommDriver::OnOwnersGone()";

// The session of an ended driver was shut down once, on the driver's own thread (the one
// that ran the session's loop, as its last step).
void ExpectShutdownOnTheDriversThread(const testsupport::LogCapture& cr_log)
{
    const std::vector<std::string> v_driver = cr_log.ThreadTags(DRIVER_THREAD_LINE);
    const std::vector<std::string> v_shutdowns = cr_log.ThreadTags(SHUTDOWN_LINE);
    ASSERT_FALSE(v_driver.empty()) << "the driver's thread never ran";
    ASSERT_EQ(1U, v_shutdowns.size());
    EXPECT_EQ(v_driver.back(), v_shutdowns[0]) << "the session was shut down on another thread than the driver's";
}

// The owner stops the driver and lets go of it while the refusal thread is held inside its
// answering step. The owner's part waits for nothing; the step keeps the driver (nothing of
// it is freed under the step) and ends it as it returns, and the session is shut down on
// the driver's own thread, not on the owner's or the helper's.
TEST(ServerCommStopConcurrency, TheOwnersStopIsBoundedWhileTheRefusalThreadAnswersAndTheDriverEndsAfterIt)
{
    ServiceFixture v_fx(testsupport::LoopbackAddress(41));
    ASSERT_TRUE(v_fx.StartPeer());
    testsupport::LogCapture v_log(LOG_LV_TRACE);
    // The refusal thread is held at its first refusal line, inside its answering step.
    const std::shared_ptr<testsupport::LineHold> p_hold = v_log.HoldAt("[VantrelServerCommDriver] requestReportPtz is refused");
    v_fx.StartDriver();
    ASSERT_TRUE(v_fx.WaitConnected(15000));
    v_fx.mv_owner.mv_hold_methods = true;
    for (size_t v_i = 0; v_i < Limits::MAX_MESSAGE_THREADS; ++v_i) {
        ASSERT_EQ("OK", v_fx.mv_peer.Command("send " + MethodMessageHex(R"({"method":"desiredPtz","job_id":"held"})")));
    }
    ASSERT_TRUE(WaitUntil([&] { return v_fx.mv_owner.mv_in_handler.load() == static_cast<int>(Limits::MAX_MESSAGE_THREADS); }, 15000));
    ASSERT_EQ("OK", v_fx.mv_peer.Command("send " + MethodMessageHex(R"({"method":"requestReportPtz","job_id":"refused"})")));
    ASSERT_TRUE(p_hold->WaitHeld(std::chrono::seconds(15))) << "the refusal thread did not answer";
    v_fx.mv_owner.mv_hold_methods = false;  // the message threads finish their methods

    // The owner stops the driver and lets go of it on a thread of its own.
    std::shared_ptr<VantrelServerCommDriver> p_driver = std::move(v_fx.mp_driver);
    const std::shared_ptr<EndSignal> p_ended = p_driver->GetEndSignal();
    const auto v_start = std::chrono::steady_clock::now();
    std::thread v_owner([&p_driver] {
        p_driver->StopThread();
        p_driver.reset();
    });
    v_owner.join();
    const auto v_owner_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - v_start).count();
    std::printf("the owner's stop and release took %lld ms\n", static_cast<long long>(v_owner_ms));
    EXPECT_LT(v_owner_ms, Limits::CHANNEL_END_WAIT_MS) << "the owner's stop waited for the step";
    EXPECT_FALSE(p_ended->WaitFor(std::chrono::milliseconds(0))) << "the driver ended under the refusal thread's step";
    p_hold->Release();
    EXPECT_TRUE(p_ended->WaitFor(std::chrono::seconds(30))) << "the driver did not end after the step";
    ExpectShutdownOnTheDriversThread(v_log);
}

// The owner lets go of the driver (after its stop, or only letting go) while the file sender
// waits for a file's acknowledgement with the driver in hand (the service sends none).
// Whichever thread lets go last asks the driver to end, the owner's part is over at once,
// and the session is shut down on the driver's own thread, not on the owner's or the file
// sender's; when the driver was still running, its own thread ends it after that.
TEST(ServerCommStopConcurrency, TheOwnerLetsGoWhileTheFileSenderWaitsForAnAcknowledgement)
{
    struct Case {
        bool mv_stop;
        const char* cp_why;
    };
    const Case v_cases[] = {
        {true, "the owner stops the driver, then lets go"},
        {false, "the owner only lets go: the file sender's wait runs out"},
    };
    constexpr uint32_t ACK_TIMEOUT_SEC = 3;
    unsigned v_address = 50;
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        testsupport::ScopedTimeZone v_zone("Europe/Berlin");
        sendertest::SenderFixture v_fx(testsupport::LoopbackAddress(v_address++));
        const std::string v_base = v_fx.mv_dirs.RamKind(KIND_PATH_MOVIE) + "/" + sendertest::NameAt(1704161045006LL);
        std::filesystem::create_directories(v_fx.mv_dirs.RamKind(KIND_PATH_MOVIE));
        ASSERT_TRUE(testsupport::WriteWholeFile(v_base + ".ts", std::string(376, 'G')));
        ASSERT_TRUE(testsupport::WriteWholeFile(v_base + ".dts", std::string(32, '\x01')));
        v_fx.PutLatest(DirPathMngKeyMovie, v_base + ".ts", v_base + ".dts");
        testsupport::LogCapture v_log(LOG_LV_TRACE);
        v_fx.Connect();
        ASSERT_EQ("OK", v_fx.mv_service.mv_peer.Command("ack none"));
        FileSenderTimings v_timings;
        v_timings.ack_timeout_sec = ACK_TIMEOUT_SEC;
        FileServerCommDriver& r_sender = v_fx.Build(true, v_timings);
        ASSERT_TRUE(r_sender.StartThread(true));
        ASSERT_TRUE(WaitUntil([&] { return v_log.Count("wait for response.") > 0; }, 15000)) << "no file was sent";
        const std::string v_sender = v_log.ThreadTags("wait for response.").front();

        std::shared_ptr<VantrelServerCommDriver> p_driver = std::move(v_fx.mv_service.mp_driver);
        const std::shared_ptr<EndSignal> p_ended = p_driver->GetEndSignal();
        const auto v_start = std::chrono::steady_clock::now();
        std::promise<long> v_owner_tid;
        std::thread v_owner([&p_driver, &v_owner_tid, &cr_case] {
            v_owner_tid.set_value(static_cast<long>(::gettid()));
            if (cr_case.mv_stop) {
                p_driver->StopThread();
            }
            p_driver.reset();
        });
        const std::string v_owner_tag = TidTag(v_owner_tid.get_future().get());
        v_owner.join();
        const auto v_owner_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - v_start).count();
        EXPECT_LT(v_owner_ms, Limits::CHANNEL_END_WAIT_MS) << "the owner's part waited";
        ASSERT_TRUE(p_ended->WaitFor(std::chrono::seconds(ACK_TIMEOUT_SEC + 20))) << "the driver did not end";
        const std::vector<std::string> v_ends = v_log.ThreadTags(DRIVER_END_LINE);
        ASSERT_EQ(1U, v_ends.size());
        std::printf("%s: the owner's part %lld ms; the driver ended on the %s thread\n", cr_case.cp_why,
                    static_cast<long long>(v_owner_ms),
                    v_ends[0] == v_sender ? "file sender's" : (v_ends[0] == v_owner_tag ? "owner's" : "another"));
        if (!cr_case.mv_stop) {
            const std::vector<std::string> v_gone = v_log.ThreadTags(OWNERS_GONE_LINE);
            ASSERT_EQ(1U, v_gone.size());
            EXPECT_EQ(v_sender, v_gone[0]) << "the file sender held the driver last";
            EXPECT_EQ(v_log.ThreadTags(DRIVER_THREAD_LINE).back(), v_ends[0]) << "the running driver ended elsewhere";
        }
        ExpectShutdownOnTheDriversThread(v_log);
    }
}

} // namespace
} // namespace servercommtest
