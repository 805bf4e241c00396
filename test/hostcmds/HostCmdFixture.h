// HostCmdFixture.h
// The host commands in one process against real peers on loopback: a real event thread
// with the product's procedures, the fake service sending direct methods over its TLS
// WebSocket channel, the fake host acting on the status file (restart file, log files),
// and an HTTPS server of the test CA (image downloads, a storage sink for uploads).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "DURedEzo_AplEventMediatorStart.h"
#include "DURedEzo_HostCommands.h"
#include "support/MainEventFixture.h"
#include "support/ServerCommFixture.h"
#include "support/HttpPeer.h"

namespace hostcmdtest {

using namespace DURedEzo_RazirOvEVud;

// The product's host commands; the setting report and the PTZ report are stubs that
// answer "OK" (so that a test sees whether another method is admitted and run).
class TestProcedures : public StartProcedures
{
public:
    void OnGetSetting(MainEventThread&, AplEvent_OnGetSetting& r_event) override
    {
        ++mv_setting_reports;
        r_event.SetResultOK();
    }
    void OnPTZGetting(MainEventThread&, AplEvent_OnPTZGetting& r_event) override { r_event.SetResultOK(); }

    std::atomic<int> mv_setting_reports{0};
};

// Options of the fake host (test/peers/fake_host.py).
struct HostBehaviour {
    std::string restart_after = "never"; // seconds until it creates the restart file
    std::string log_after = "0";         // seconds until it writes the log and the ready file
    bool log_ready_only = false;         // the ready file without the log
};

// The SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string Sha256Hex(const std::string& cr_bytes);
// A text of v_size pseudo-random bytes (a fixed sequence), NUL bytes included.
std::string SampleBytes(size_t v_size);
// Every ASCII letter of the text in upper case.
std::string UpperCase(std::string v_text);

class HostCmdFixture
{
public:
    // v_address: this fixture's address of the loopback block (one per test).
    explicit HostCmdFixture(unsigned v_address);
    ~HostCmdFixture();

    // Settings, host, service, HTTPS server and channel; waits until the channel is
    // connected and its steps after the connection have run.
    bool Start(const HostBehaviour& cr_host = HostBehaviour(), const std::vector<std::string>& cr_http_args = {});

    // Sends one direct method over the channel.
    void Send(const std::string& cr_body);
    // The start of a "reportResult" body: {"method":"reportResult","job_id":..,"cause_method":..,"result":..
    static std::string Result(const std::string& cr_job, const std::string& cr_method, const std::string& cr_result);
    bool WaitReport(const std::string& cr_text, int v_timeout_ms = 15000) const
    {
        return mv_service.WaitReportBody(cr_text, v_timeout_ms);
    }
    size_t CountReports(const std::string& cr_text) const;
    std::string AllReports() const;
    // The status requests the host took, in order (the whole text of each file).
    std::vector<std::string> HostFiles() const;
    // Those of them that contain the text.
    std::vector<std::string> HostFilesWith(const std::string& cr_text) const;
    // Waits (bounded) until the host has taken v_count files that contain the text.
    bool WaitHostFilesWith(const std::string& cr_text, size_t v_count, int v_timeout_ms = 10000) const;
    // The restart result as the next start reads it from the settings file.
    RestartResult StoredRestartResult() const;

    MainEventThread& Thread() { return *mv_events.mp_thread; }
    // "https://127.0.0.1:<port><path>" of the HTTPS server.
    std::string HttpsAddress(const std::string& cr_path) const { return "https://" + mv_http.Address(cr_path); }

    maineventtest::EventThreadFixture mv_events;
    servercommtest::ServiceFixture mv_service;
    testsupport::HttpPeer mv_http;
    std::shared_ptr<TestProcedures> mp_procedures = std::make_shared<TestProcedures>();
    std::shared_ptr<VantrelServerCommDriver> mp_driver;
    // Files of the host's side and of the client's data, under the event fixture's directory.
    std::string mv_restart_file;
    std::string mv_log_file;
    std::string mv_ready_file;
    std::string mv_request_file;
    std::string mv_log_source; // the bytes the host writes as its log
    std::string mv_ram_dir;
    std::string mv_storage_dir;
    std::string mv_record_dir; // what the HTTPS server's /upload/ received
};

} // namespace hostcmdtest
