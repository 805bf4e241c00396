// Direct-method latency through the real control channel on loopback: the fake service
// (test/peers/fake_service.py) sends 1,000 "desiredPtz" methods, one after the other, to a
// driver owned by a MainEventThread whose PTZ procedure does nothing. Measured from the
// moment the send command is handed to the peer until the peer reports the client's
// "RECEIVED" frame, and its "OK" frame. The figures include the peer's control and event
// plumbing, so they are an upper bound of the client's own share. The method's thread
// ends the method only after it has sent "OK", so each method is sent once the dispatcher
// is idle again (that wait is not measured); a method that meets "processingError" all
// the same ends the run with an error.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "DURedEzo_AplEventMediator.h"
#include "DURedEzo_ServerCommDriver.h"
#include "support/FakeServiceClient.h"
#include "support/LoopbackBlock.h"
#include "support/TestCerts.h"

using namespace DURedEzo_RazirOvEVud;

namespace {

class OkProcedures : public EventProcedures
{
public:
    void OnPTZSetting(MainEventThread&, AplEvent_OnPTZSetting& r_event) override { r_event.SetResultOK(); }
};

// The JSON body of the peer's n-th frame event (0-based), or an empty text.
std::string FrameBody(const testsupport::FakeServiceClient& cr_peer, size_t v_index)
{
    const auto v_frames = cr_peer.EventsWith({"\"ev\":\"frame\"", "\"op\":2"});
    if (v_index >= v_frames.size()) {
        return std::string();
    }
    const std::vector<uint8_t> v_bytes = testsupport::FromHex(testsupport::EventField(v_frames[v_index], "hex"));
    return v_bytes.size() > 24 ? std::string(v_bytes.begin() + 24, v_bytes.end()) : std::string();
}

// Waits (bounded) until the dispatcher has ended the method in progress.
bool WaitIdle(MainEventThread& r_thread)
{
    const auto v_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!r_thread.GetDirectMethodState().GetProcessingMethod().IsEmpty()) {
        if (std::chrono::steady_clock::now() >= v_deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

// Waits (bounded) until the peer has reported v_count client frames; returns the time.
bool WaitFrames(const testsupport::FakeServiceClient& cr_peer, size_t v_count,
                std::chrono::steady_clock::time_point& r_when)
{
    const auto v_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (cr_peer.EventsWith({"\"ev\":\"frame\"", "\"op\":2"}).size() < v_count) {
        if (std::chrono::steady_clock::now() >= v_deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    r_when = std::chrono::steady_clock::now();
    return true;
}

double Percentile(std::vector<double> v_values, double v_fraction)
{
    std::sort(v_values.begin(), v_values.end());
    const size_t v_index = std::min(v_values.size() - 1, static_cast<size_t>(v_fraction * v_values.size()));
    return v_values[v_index];
}

void BM_DirectMethodLatency(benchmark::State& r_state)
{
    testsupport::TempDir v_dir;
    ::setenv("AXIS_CAM_APP_SETTINGS_DIR", v_dir.Path().c_str(), 1);
    ::setenv("VANTREL_GWSTATUS", v_dir.File("gwstatus").c_str(), 1);
    ::setenv("LOG_LEVEL", "0", 1);
    const std::string v_host = testsupport::LoopbackAddress(1);
    testsupport::TestCerts v_certs;
    testsupport::FakeServiceClient v_peer;
    if (!testsupport::MakeTestCerts(v_dir, {"IP:" + v_host}, v_certs) ||
        !v_peer.Start(v_host, v_certs.mv_server_cert, v_certs.mv_server_key)) {
        r_state.SkipWithError("the fake service did not start");
        return;
    }
    std::filesystem::create_directories(v_dir.File("app/data"));
    std::filesystem::copy_file(v_certs.mv_ca_cert, v_dir.File("app/data/cacert.pem"));

    MainEventThread v_thread;
    v_thread.StartThread(true);
    v_thread.SetApplicationDirectory(FixedString(v_dir.File("app").c_str()));
    v_thread.SetEventProcedures(std::make_shared<OkProcedures>());
    auto p_driver = VantrelServerCommDriver::Create(v_thread.GetServerCommSeams(),
                                                              FixedString((v_host + "/ws/camera").c_str()),
                                                              FixedString("key-123"), FixedString("cam-0001"));
    v_thread.SetVantrelServerCommDriver(p_driver);
    p_driver->StartThread(true);
    for (int v_i = 0; v_i < 500 && p_driver->GetSessionState() != VantrelServerCommDriver::ConnConnected; ++v_i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the post-connect steps

    const int v_methods = 1000;
    std::vector<double> v_received_us;
    std::vector<double> v_ok_us;
    std::string v_error;  // kept until the results are reported
    for (auto _ : r_state) {
        for (int v_i = 0; v_i < v_methods; ++v_i) {
            if (!WaitIdle(v_thread)) {
                r_state.SkipWithError("the dispatcher stayed busy");
                break;
            }
            v_peer.ClearEvents();
            const std::string v_hex = testsupport::MethodMessageHex("{\"method\":\"desiredPtz\",\"job_id\":\"j" + std::to_string(v_i) + "\"}");
            const auto v_start = std::chrono::steady_clock::now();
            v_peer.Command("send " + v_hex);
            std::chrono::steady_clock::time_point v_received;
            std::chrono::steady_clock::time_point v_ok;
            if (!WaitFrames(v_peer, 1, v_received) || !WaitFrames(v_peer, 2, v_ok)) {
                v_error = "no answer: " + FrameBody(v_peer, 0);
                r_state.SkipWithError(v_error.c_str());
                break;
            }
            if (FrameBody(v_peer, 0).find("\"result\":\"RECEIVED\"") == std::string::npos ||
                FrameBody(v_peer, 1).find("\"result\":\"OK\"") == std::string::npos) {
                v_error = "unexpected answers: " + FrameBody(v_peer, 0) + " " + FrameBody(v_peer, 1);
                r_state.SkipWithError(v_error.c_str());
                break;
            }
            v_received_us.push_back(std::chrono::duration<double, std::micro>(v_received - v_start).count());
            v_ok_us.push_back(std::chrono::duration<double, std::micro>(v_ok - v_start).count());
        }
    }
    if (!v_received_us.empty()) {
        r_state.counters["received_median_us"] = Percentile(v_received_us, 0.5);
        r_state.counters["received_p99_us"] = Percentile(v_received_us, 0.99);
        r_state.counters["ok_median_us"] = Percentile(v_ok_us, 0.5);
        r_state.counters["ok_p99_us"] = Percentile(v_ok_us, 0.99);
    }
    p_driver->StopThread();
    const std::shared_ptr<EndSignal> p_ended = p_driver->GetEndSignal();
    v_thread.SetVantrelServerCommDriver(nullptr);
    p_driver.reset();
    p_ended->WaitFor(std::chrono::seconds(10));
}

} // namespace

BENCHMARK(BM_DirectMethodLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
