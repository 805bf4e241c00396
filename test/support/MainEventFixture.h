// MainEventFixture.h
// An event thread under test: a complete settings environment in a temporary directory,
// the status file watched by the stand-in host (test/peers/fake_host.py), small test
// events and fake drivers.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DURedEzo_AplEventMediator.h"
#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_ServerCommDriver.h"
#include "support/SettingSupport.h"
#include "support/FileText.h"
#include "support/LogCapture.h"
#include "support/PeerProcess.h"
#include "support/TempDir.h"
#include "support/Wait.h"

namespace maineventtest {

using namespace DURedEzo_RazirOvEVud;

constexpr int64_t TEST_STATUS_POLL_MS = 10;

using testsupport::ReadWholeFile;
using testsupport::WaitUntil;

// A plain event that runs a function on the event thread.
class FuncEvent : public AplEvent
{
public:
    explicit FuncEvent(std::function<void(MainEventThread&)> v_func, int32_t v_kind = AplEventKind_ReqSendCamInfo)
        : AplEvent(v_kind), mv_func(std::move(v_func))
    {
    }
    void ProcEvent(MainEventThread& r_mother) override { mv_func(r_mother); }

private:
    std::function<void(MainEventThread&)> mv_func;
};

// A blocking event that runs a function on the event thread.
class BlockingFuncEvent : public AplEventBlockProcBase
{
public:
    explicit BlockingFuncEvent(std::function<void(MainEventThread&)> v_func, int32_t v_kind = AplEventKind_End)
        : AplEventBlockProcBase(v_kind), mv_func(std::move(v_func))
    {
    }

protected:
    void procImpl(MainEventThread& r_mother) override { mv_func(r_mother); }

private:
    std::function<void(MainEventThread&)> mv_func;
};

// The settings environment, the host and the event thread of one test.
class EventThreadFixture
{
public:
    EventThreadFixture() : mv_env(mv_dir.Path())
    {
        settingtest::ScopedSettingsEnv::Set("VANTREL_GWSTATUS", mv_status_path.c_str());
        settingtest::ScopedSettingsEnv::Set("VANTREL_OSSLICENSE", "oss-license-text");
        // The settings set the log threshold from here; the tests capture up to level 6.
        settingtest::ScopedSettingsEnv::Set("LOG_LEVEL", "6");
        FaultReportQueue::ClearForTest();
    }
    ~EventThreadFixture() { mp_thread.reset(); }

    bool StartHost(const char* cp_mode = "delete")
    {
        return mv_host.StartPython("fake_host.py",
                                   {"--watch", mv_status_path, "--log-dir", mv_log_dir, "--mode", cp_mode});
    }
    // Builds the event thread (its thread not started).
    MainEventThread& Build()
    {
        mp_thread = std::make_shared<MainEventThread>(TEST_STATUS_POLL_MS);
        return *mp_thread;
    }
    MainEventThread& Start()
    {
        if (!mp_thread) {
            Build();
        }
        EXPECT_TRUE(mp_thread->StartThread(true));
        return *mp_thread;
    }
    // Waits (bounded) for the host's "TAKEN <n>" line and returns the file it took.
    std::string WaitTaken(int v_seq)
    {
        std::string v_line;
        while (mv_host.ReadLine(v_line, 5000)) {
            if (v_line == "TAKEN " + std::to_string(v_seq)) {
                char v_name[16];
                std::snprintf(v_name, sizeof(v_name), "/%04d.txt", v_seq);
                return ReadWholeFile(mv_log_dir + v_name);
            }
        }
        return std::string();
    }

    testsupport::TempDir mv_dir;
    settingtest::ScopedSettingsEnv mv_env;
    std::string mv_status_path = mv_dir.File("gwstatus");
    std::string mv_log_dir = mv_dir.File("taken");
    testsupport::PeerProcess mv_host;
    std::shared_ptr<MainEventThread> mp_thread; // shared: the recording side observes it
};

// Stops the control channel driver that the event thread holds (when there is one),
// empties the holder and waits (bounded) until the driver has ended, on whichever thread
// let go of it last.
inline void StopHeldServerCommDriver(MainEventThread& r_thread)
{
    std::shared_ptr<VantrelServerCommDriver> p_driver = r_thread.GetVantrelServerCommDriver();
    if (!p_driver) {
        return;
    }
    p_driver->StopThread();
    const std::shared_ptr<EndSignal> p_ended = p_driver->GetEndSignal();
    r_thread.SetVantrelServerCommDriver(nullptr);
    p_driver.reset();
    p_ended->WaitFor(std::chrono::seconds(10));
}

} // namespace maineventtest
