// DURedEzo_TelkAppMain.h
// The body of main: preparing the process, building the application object, waiting for
// its start-up flag, and the supervision loop (one pass every 10 seconds: re-send the
// registration and camera information when no device setting came, retry the PTZ
// configuration assignment, count the passes).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "DURedEzo_FilePath.h"
#include "DURedEzo_Limits.h"
#include "DURedEzo_TelkApp.h"

namespace DURedEzo_RazirOvEVud {

// One pass of the supervision loop, without its sleep. Thread: main.
class Supervisor
{
public:
    static constexpr int32_t PASS_SECONDS = 10;
    // v_ptz_wait_ms bounds the wait for one PTZ assignment on the event thread.
    explicit Supervisor(TelkAppRazirOvEVud& r_app, int64_t v_ptz_wait_ms = Limits::SUPERVISION_PTZ_WAIT_MS);

    void RunOnePass();

    uint64_t GetPassCount() const { return mv_pass_count; }
    int32_t GetWaitedSeconds() const { return mv_waited_seconds; }

private:
    void checkDeviceSettingWait(MainEventThread& r_thread);
    void retryPtzAssignment(MainEventThread& r_thread);

    TelkAppRazirOvEVud& mr_app;
    const int64_t mv_ptz_wait_ms;
    uint64_t mv_pass_count = 0;
    int32_t mv_waited_seconds = 0;
};

// What a test may change of the process run. The defaults are the product's.
struct ClientMainOptions {
    TelkAppOptions app;
    int64_t pass_interval_ms = Limits::SUPERVISION_PASS_MS;
    int64_t startup_poll_ms = Limits::STARTUP_POLL_MS;
    // The executable's path; null: /proc/self/exe.
    std::shared_ptr<FilePath> app_path;
    // Called before each supervision pass; the loop ends when it gives false. Null: the
    // loop runs while the event-loop flag is set (for ever).
    std::function<bool()> keep_running;
};

// main's work; returns 0 only when the supervision loop ends.
int ClientMain(const ClientMainOptions& cr_options);

} // namespace DURedEzo_RazirOvEVud
