// test_device_setting_concurrency.cpp
// Twenty device settings in a row while the recording manager's cycle runs: the event
// thread stops the manager (and the recorder) while the cycle runs, the camera-mode
// updater starts it again; no setting sits out a fixed wait (beside the camera's own time:
// its ONVIF answers and the end of the recorder's RTSP session), and recording goes on
// afterwards. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "DURedEzo_JSON.h"
#include "setting/SettingLab.h"

using namespace settinglab;
using testsupport::WaitUntil;

namespace {

// The camera's own time for the requests in its journal (the sum of their "ms").
int64_t CameraTimeMs(onviftest::FakeCamera& r_camera)
{
    const std::shared_ptr<JSONValueBase> p_root = JSONValueBase::Parse(FixedString(r_camera.Requests().c_str()));
    const auto p_list = std::dynamic_pointer_cast<JSONValue_Array>(p_root);
    double v_total = 0.0;
    for (uint32_t v_i = 0; p_list && v_i < p_list->GetCount(); ++v_i) {
        const auto p_entry = std::dynamic_pointer_cast<JSONValue_Object>(p_list->GetValue(v_i));
        try {
            v_total += std::dynamic_pointer_cast<JSONValue_Number>(p_entry->GetValue("ms"))->GetValue();
        } catch (const std::exception&) {
            // a request still being answered has no "ms" yet
        }
    }
    return static_cast<int64_t>(v_total);
}

// The product's recorder that adds the time of each of its stops (the RTSP session's end
// with the camera, and GStreamer's own teardown, which ThreadSanitizer slows down most).
class TimedMovie : public H264MovieCamera
{
public:
    TimedMovie(MainEventThread& r_mother, OnvifHandlerPtr p_handler,
               std::shared_ptr<std::atomic<int64_t>> p_stop_ms)
        : H264MovieCamera(r_mother, std::move(p_handler)), mp_stop_ms(std::move(p_stop_ms))
    {
    }
    void StopH264Record() override
    {
        const auto v_start = std::chrono::steady_clock::now();
        H264MovieCamera::StopH264Record();
        *mp_stop_ms += testsupport::ElapsedMs(v_start);
    }

private:
    const std::shared_ptr<std::atomic<int64_t>> mp_stop_ms;
};

} // namespace

TEST(DeviceSettingConcurrency, TwentySettingsInARowWhileRecording)
{
    SettingLab v_lab(70);
    auto p_stop_ms = std::make_shared<std::atomic<int64_t>>(0);
    DriverFactories v_factories = GetDriverFactories();
    v_factories.create_h264 = [p_stop_ms](MainEventThread& r_mother, OnvifHandlerPtr p_handler) {
        return std::make_shared<TimedMovie>(r_mother, std::move(p_handler), p_stop_ms);
    };
    SetDriverFactories(v_factories);
    ASSERT_TRUE(v_lab.Start());
    v_lab.ShortenUpdateDelay(200000);

    long long v_bitrate = 2000;
    std::vector<int64_t> v_own_ms;
    for (int v_round = 0; v_round < 20; ++v_round) {
        SCOPED_TRACE(v_round);
        // Every third setting repeats the one before: it is answered at once.
        if (v_round % 3 != 2) {
            v_bitrate = 2000 + v_round;
        }
        const std::string v_job = "row-" + std::to_string(v_round);
        v_lab.Camera().Reset();
        v_lab.SendMethod(H264Setting(v_job, v_bitrate));
        ASSERT_TRUE(v_lab.WaitResult(v_job, "RECEIVED", 30000));
        const auto v_received = std::chrono::steady_clock::now();
        ASSERT_TRUE(v_lab.WaitResult(v_job, "OK", 120000)) << ::testing::PrintToString(v_lab.Results(v_job));
        // The time of the client's own steps: beside the camera's and the recorder's stop.
        v_own_ms.push_back(testsupport::ElapsedMs(v_received) - CameraTimeMs(v_lab.Camera()) - p_stop_ms->exchange(0));
        ASSERT_TRUE(WaitUntil([&] { return !v_lab.Thread().GetDirectMethodState().IsSettingPending(); }, 10000));
        ASSERT_TRUE(WaitUntil([&] { return v_lab.Thread().GetRecordingMng() && v_lab.Thread().GetRecordingMng()->IsRecording(); },
                              10000))
            << "the updater started the recording again";
    }
    // A setting never sits out a fixed wait of 5 s. The median of the rounds: a loaded
    // machine may slow a few of them down, a fixed wait would slow down every changed one
    // (two of every three).
    std::sort(v_own_ms.begin(), v_own_ms.end());
    EXPECT_LT(v_own_ms[v_own_ms.size() / 2], 5000) << ::testing::PrintToString(v_own_ms);
    const size_t v_files = v_lab.Files("0101").size();
    EXPECT_TRUE(WaitUntil([&] { return v_lab.Files("0101").size() >= v_files + 2; }, 60000)) << "recording goes on";
}
