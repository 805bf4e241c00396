// ServerCommFixture.h
// A fake event thread for the control channel's seams, and a fixture that runs the fake
// service on an address of this process's loopback block with a fresh test CA and a
// driver against it.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "DURedEzo_ServerCommDriver.h"
#include "DURedEzo_ServerCommSeams.h"
#include "DURedEzo_ServerMethodDriver.h"
#include "support/FakeServiceClient.h"
#include "support/LoopbackBlock.h"
#include "support/TestCerts.h"

namespace servercommtest {

using namespace DURedEzo_RazirOvEVud;

struct ReceivedMethod {
    std::string mv_method, mv_job_id, mv_target, mv_cause, mv_data;
};

class FakeOwner : public IServerCommOwner, public IWebSocketInfoRenewal, public IMethodRequestHandler
{
public:
    void UpdateHeartbeat() override { ++mv_heartbeats; }
    void UpdateDynamicStatus(const StatusItemList& cr_items) override
    {
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        for (const auto& cr_item : cr_items) {
            mv_status.emplace_back(cr_item.first.GetString(), cr_item.second.GetString());
        }
    }
    FixedString GetCameraMacAddress() override { return FixedString("AC:CC:8E:01:02:03"); }
    FixedString GetApplicationDirectory() override { return FixedString(mv_app_dir.c_str()); }
    RestartResultRecord GetRestartResult() override
    {
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        return mv_restart;
    }
    void ClearRestartResult() override
    {
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        mv_restart = RestartResultRecord();
        ++mv_restart_cleared;
    }
    FixedString GetSoftwareVersion() override { return FixedString("1.2.3"); }
    bool IsSettingRequested() override { return mv_setting_requested.load(); }
    bool VantrelServerCommDriverExists() override { return !mv_driver.expired(); }
    std::shared_ptr<VantrelServerCommDriver> GetVantrelServerCommDriver() override { return mv_driver.lock(); }

    void RenewWebSocketInfo(VantrelServerCommDriver&) override { ++mv_renewals; }
    // The last of the post-connect steps (their helper lets go of the driver right after).
    void OnChannelConnected() override { ++mv_channel_connected; }

    void requestHandler(const FixedString& cr_method, const FixedString& cr_job_id, const FixedString& cr_target,
                        const FixedString& cr_cause_method, const FixedString& cr_method_data,
                        const std::shared_ptr<const JSONValue_Object>& cp_body) override
    {
        mv_bodies_with_tree += cp_body ? 1 : 0;
        {
            std::lock_guard<std::mutex> v_lock(mv_mutex);
            mv_methods.push_back({cr_method.GetString(), cr_job_id.GetString(), cr_target.GetString(),
                                  cr_cause_method.GetString(), cr_method_data.GetString()});
            mv_handler_threads.insert(static_cast<long>(::gettid()));
            mv_kept_bytes += cr_method.GetLength() + cr_job_id.GetLength() + cr_target.GetLength() +
                             cr_cause_method.GetLength() + cr_method_data.GetLength();
        }
        if (mv_answer_methods.load()) {
            // Like an admitted method: "RECEIVED" at once, "OK" once it is done.
            ServerMethodCommDriver::sendResult(*this, cr_method, cr_job_id, FixedString("RECEIVED"), FixedString(),
                                               FixedString());
        }
        // Like a method in progress: the message thread stays here while the hold lasts.
        const int v_in = ++mv_in_handler;
        int v_max = mv_max_in_handler.load();
        while (v_in > v_max && !mv_max_in_handler.compare_exchange_weak(v_max, v_in)) {
        }
        const auto v_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(mv_hold_limit_ms.load());
        const bool v_held = mv_hold_prefix.empty() || std::string(cr_job_id.GetString()).rfind(mv_hold_prefix, 0) == 0;
        while (v_held && mv_hold_methods.load() && std::chrono::steady_clock::now() < v_deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (mv_method_ms.load() > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(mv_method_ms.load()));
        }
        --mv_in_handler;
        ++mv_methods_done;
        if (mv_answer_methods.load()) {
            ServerMethodCommDriver::sendResult(*this, cr_method, cr_job_id, FixedString("OK"), FixedString(),
                                               FixedString());
        }
    }

    std::vector<std::pair<std::string, std::string>> Status()
    {
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        return mv_status;
    }
    std::vector<ReceivedMethod> Methods()
    {
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        return mv_methods;
    }
    // The threads (kernel ids) that have run requestHandler so far.
    std::set<long> HandlerThreads()
    {
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        return mv_handler_threads;
    }
    void SetRestart(const RestartResultRecord& cr_record)
    {
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        mv_restart = cr_record;
    }

    std::string mv_app_dir;
    std::weak_ptr<VantrelServerCommDriver> mv_driver;
    std::atomic<int> mv_heartbeats{0};
    std::atomic<int> mv_renewals{0};
    std::atomic<int> mv_channel_connected{0};
    std::atomic<int> mv_restart_cleared{0};
    std::atomic<bool> mv_setting_requested{false};
    std::atomic<bool> mv_hold_methods{false};  // requestHandler waits while set (mv_hold_limit_ms at most)
    std::atomic<int> mv_hold_limit_ms{20000};
    std::string mv_hold_prefix;  // set before the driver starts: only job ids that begin with it are held
    std::atomic<bool> mv_answer_methods{false};  // requestHandler answers "RECEIVED", then "OK"
    std::atomic<int> mv_method_ms{0};  // time each method takes in requestHandler
    std::atomic<int> mv_in_handler{0};
    std::atomic<int> mv_methods_done{0};  // methods that have left requestHandler (their work done)
    std::atomic<int> mv_max_in_handler{0};
    std::atomic<size_t> mv_kept_bytes{0};  // the texts of the methods kept in Methods()
    std::atomic<int> mv_bodies_with_tree{0};  // methods handed on with their parsed body

private:
    std::mutex mv_mutex;  // guards the members below
    std::vector<std::pair<std::string, std::string>> mv_status;
    std::vector<ReceivedMethod> mv_methods;
    std::set<long> mv_handler_threads;
    RestartResultRecord mv_restart;
};

inline ServerCommTimings FastTimings()
{
    ServerCommTimings v_timings;
    v_timings.ping_interval = std::chrono::milliseconds(30000);
    v_timings.write_timeout = std::chrono::milliseconds(5000);
    v_timings.renewal_retry = std::chrono::milliseconds(500);
    return v_timings;
}

// The peer and the driver of one test. Host: a loopback address of this test program.
class ServiceFixture
{
public:
    explicit ServiceFixture(std::string v_host = testsupport::LoopbackAddress(1)) : mv_host(std::move(v_host)) {}
    ~ServiceFixture() { StopDriver(); }

    // Makes the certificates and the application directory; starts the peer.
    bool StartPeer(const std::vector<std::string>& cr_extra = {})
    {
        if (!testsupport::MakeTestCerts(mv_dir, {"IP:" + mv_host}, mv_certs)) {
            return false;
        }
        mv_owner.mv_app_dir = mv_dir.File("app");
        std::filesystem::create_directories(mv_dir.File("app/data"));
        std::filesystem::copy_file(mv_certs.mv_ca_cert, mv_dir.File("app/data/cacert.pem"),
                                   std::filesystem::copy_options::overwrite_existing);
        return mv_peer.Start(mv_host, mv_certs.mv_server_cert, mv_certs.mv_server_key, cr_extra);
    }

    void StartDriver(const ServerCommTimings& cr_timings = FastTimings(), const std::string& cr_unique = "cam-0001")
    {
        ServerCommSeams v_seams{&mv_owner, &mv_owner, &mv_owner};
        mp_driver = VantrelServerCommDriver::Create(v_seams, FixedString((mv_host + "/ws/camera").c_str()),
                                                              FixedString("key-123"), FixedString(cr_unique.c_str()),
                                                              cr_timings);
        mv_owner.mv_driver = mp_driver;
        ASSERT_TRUE(mp_driver->StartThread(true));
    }

    void StopDriver()
    {
        if (mp_driver) {
            mp_driver->StopThread();
            const std::shared_ptr<EndSignal> p_ended = mp_driver->GetEndSignal();
            std::weak_ptr<VantrelServerCommDriver> v_weak = mp_driver;
            mp_driver.reset();
            // A helper step may still hold the driver for a moment, and end it on its thread;
            // the owner must outlive that end.
            if (!p_ended->WaitFor(std::chrono::seconds(30))) {
                ADD_FAILURE() << "the driver outlived its owner by 30 s (use count " << v_weak.use_count() << ")";
                std::abort();
            }
        }
    }

    bool WaitConnected(int v_timeout_ms = 10000)
    {
        const auto v_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(v_timeout_ms);
        while (std::chrono::steady_clock::now() < v_deadline) {
            if (mp_driver && mp_driver->GetSessionState() == 2) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Stops the peer's listener and connections, and waits (bounded) until the driver has
    // seen its connection end.
    bool TakePeerDown()
    {
        if (mv_peer.Command("down") != "OK") {
            return false;
        }
        for (int v_i = 0; v_i < 500 && mp_driver->GetSessionState() == 2; ++v_i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return mp_driver->GetSessionState() != 2;
    }

    // Binary frames the peer received whose bytes 2..3 are 02 01 (reports), as bytes.
    std::vector<std::vector<uint8_t>> Reports() const
    {
        std::vector<std::vector<uint8_t>> v_reports;
        for (const std::string& cr_line : mv_peer.EventsWith({"\"ev\":\"frame\"", "\"op\":2"})) {
            // Reports only are decoded: the kind (bytes 2..3) is read from the hex text.
            const std::string v_hex = testsupport::EventField(cr_line, "hex");
            if (v_hex.size() >= 2 * testsupport::REPORT_HEADER_BYTES && v_hex.compare(4, 4, "0201") == 0) {
                v_reports.push_back(testsupport::FromHex(v_hex));
            }
        }
        return v_reports;
    }
    // The JSON bodies of those reports.
    std::vector<std::string> ReportBodies() const
    {
        std::vector<std::string> v_bodies;
        for (const auto& cr_bytes : Reports()) {
            v_bodies.emplace_back(cr_bytes.begin() + 24, cr_bytes.end());
        }
        return v_bodies;
    }
    bool WaitReportBody(const std::string& cr_text, int v_timeout_ms = 10000) const
    {
        const auto v_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(v_timeout_ms);
        for (;;) {
            if (!testsupport::ReportBodiesWith(mv_peer, cr_text).empty()) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= v_deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::string mv_host;
    testsupport::TempDir mv_dir;
    testsupport::TestCerts mv_certs;
    testsupport::FakeServiceClient mv_peer;
    FakeOwner mv_owner;
    std::shared_ptr<VantrelServerCommDriver> mp_driver;
};

using testsupport::MethodMessageHex;

} // namespace servercommtest
