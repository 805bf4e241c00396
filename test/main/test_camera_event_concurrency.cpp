// The camera-event intake against the stop of the camera driver: the event thread stops
// the driver (and with it the listener, whose stop waits for a running event callback)
// while it holds its processing mutex, and the callback appends pending camera events all
// the while. And against the ONVIF handler dropped and set again while notifications are
// read. The tests take no lock of the intake itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "main/test_camera_event_support.h"
#include "support/CamDriverFake.h"
#include "support/LogCapture.h"

namespace cameraeventtest {
namespace {

using Clock = std::chrono::steady_clock;

// Posts the notification over raw connections until told to stop (or the bound is
// reached); counts the requests that were answered.
void PostLoop(uint16_t v_port, const std::string& cr_body, const std::atomic<bool>& cr_done, std::atomic<int>& r_answered)
{
    const std::string v_request = "POST /onvif/events HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                  "Content-Type: application/soap+xml; charset=utf-8\r\nContent-Length: " +
                                  std::to_string(cr_body.size()) + "\r\n\r\n" + cr_body;
    const auto v_deadline = Clock::now() + std::chrono::seconds(180);
    for (int v_i = 0; v_i < 200000 && !cr_done.load() && Clock::now() < v_deadline; ++v_i) {
        const int v_fd = camdrivertest::ConnectLoopback(v_port);
        if (v_fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the listener restarts
            continue;
        }
        (void)::send(v_fd, v_request.data(), v_request.size(), MSG_NOSIGNAL);
        if (camdrivertest::ReadUntilClosed(v_fd, 2000).find("200 OK") != std::string::npos) {
            ++r_answered;
        }
        ::close(v_fd);
    }
}

TEST(CameraEventIntakeConcurrency, StoppingTheCameraDriverNeverWaitsForTheIntake)
{
    // The listener's own stop bound is raised to 10 s: a callback that waited for a lock
    // the stopping event thread holds would hold every stop that long.
    IntakeLab v_lab("Axis", 10000);
    v_lab.OpenPause(); // every notification reaches the append
    MainEventThread& r_thread = v_lab.mv_events.Start();
    ASSERT_TRUE(v_lab.StartDriver());
    testsupport::LogCapture v_log(3);

    std::atomic<bool> v_done{false};
    std::atomic<int> v_answered{0};
    const std::string v_body = Canned("motion");
    std::vector<std::thread> v_posters;
    for (int v_i = 0; v_i < 2; ++v_i) {
        v_posters.emplace_back(PostLoop, v_lab.mv_port, std::cref(v_body), std::cref(v_done), std::ref(v_answered));
    }

    int64_t v_longest_stop_ms = 0;
    size_t v_taken = 0;
    for (int v_round = 0; v_round < 100; ++v_round) {
        SCOPED_TRACE(v_round);
        const int v_answered_before = v_answered.load();
        ASSERT_TRUE(testsupport::WaitUntil([&] { return v_answered.load() > v_answered_before; }, 10000))
            << "notifications arrive before the stop";
        auto p_stop_ms = std::make_shared<std::atomic<int64_t>>(-1);
        auto p_started = std::make_shared<std::atomic<bool>>(false);
        // One round on the event thread, which holds its processing mutex while it runs.
        auto p_round = std::make_shared<maineventtest::BlockingFuncEvent>([&v_lab, p_stop_ms, p_started](MainEventThread& r_mother) {
            const auto v_start = Clock::now();
            r_mother.StopCamDriver();
            p_stop_ms->store(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - v_start).count());
            p_started->store(v_lab.StartDriver());
        });
        r_thread.EnqueueRequest(p_round);
        ASSERT_TRUE(p_round->WaitProcDoneFor(60000)) << "the round did not end";
        EXPECT_GE(p_stop_ms->load(), 0);
        EXPECT_LT(p_stop_ms->load(), 2000) << "the stop of the camera driver";
        ASSERT_TRUE(p_started->load());
        v_longest_stop_ms = std::max(v_longest_stop_ms, p_stop_ms->load());
        v_taken += r_thread.TakeCameraEvents().size();
    }
    v_done = true;
    for (std::thread& r_poster : v_posters) {
        r_poster.join();
    }
    EXPECT_GT(v_taken, 0U) << "the intake appended while the rounds ran";
    EXPECT_FALSE(v_log.Contains("The listener thread did not end within")) << v_log.All();
    RecordProperty("longest_stop_ms", static_cast<int>(v_longest_stop_ms));
}

// A camera driver of another maker whose listener's last text is one notification.
class OneTextDriver : public camdrivertest::NullCamDriver
{
public:
    explicit OneTextDriver(std::string v_text) : mv_text(std::move(v_text)) {}
    std::string GetEventXml() override { return mv_text; }
    int32_t GetCameraCategory() const override { return CAMERA_CATEGORY_OTHER; }

private:
    const std::string mv_text;
};

// The ONVIF handler goes and comes back all the while the callback reads notifications (as
// when the camera side stops and starts again): each notification finds a handler and is
// read with it, or finds none and is skipped. None queues a fault report or throws.
TEST(CameraEventIntakeConcurrency, AHandlerDroppedWhileNotificationsAreReadQueuesNoFault)
{
    constexpr int MAX_CALLS = 200000;
    constexpr int MIN_CALLS = 2000;
    IntakeLab v_lab("Other");
    v_lab.OpenPause();
    MainEventThread& r_thread = v_lab.Thread();
    r_thread.SetTelkCamDriver(std::make_shared<OneTextDriver>(Canned("motion")));
    testsupport::LogCapture v_log(2); // the skipped notifications' warnings are not kept
    FaultReportQueue::ClearForTest();
    const std::shared_ptr<MainEventThread::IOnvifHandler> p_handler = std::make_shared<ParsingOnvif>();

    std::atomic<bool> v_stop{false};
    std::atomic<int> v_drops{0};
    std::thread v_toggler([&] {
        while (!v_stop.load()) {
            r_thread.SetOnvifInst(nullptr);
            r_thread.SetOnvifInst(p_handler);
            ++v_drops;
        }
    });
    int v_calls = 0;
    int v_thrown = 0;
    size_t v_taken = 0;
    const auto v_begin = Clock::now();
    for (; v_calls < MAX_CALLS && (v_calls < MIN_CALLS || Clock::now() - v_begin < std::chrono::seconds(5)); ++v_calls) {
        try {
            MainEventThread::onEventNotification(&r_thread);
        } catch (const std::exception&) {
            ++v_thrown;
        }
        if (v_thrown > 0 || FaultReportQueue::GetQueuedCount() > 0) {
            break; // the fault is shown; no need to go on
        }
        v_taken += r_thread.TakeCameraEvents().size();
    }
    v_stop = true;
    v_toggler.join();
    r_thread.SetTelkCamDriver(nullptr);
    std::printf("%d notifications, %d handler drops\n", v_calls, v_drops.load());
    EXPECT_EQ(0, v_thrown) << "after " << v_calls << " notifications";
    EXPECT_EQ(0U, FaultReportQueue::GetQueuedCount()) << "after " << v_calls << " notifications";
    EXPECT_GT(v_taken, 0U) << "notifications that found the handler were read and taken";
    EXPECT_GT(v_drops.load(), 0);
}

} // namespace
} // namespace cameraeventtest
