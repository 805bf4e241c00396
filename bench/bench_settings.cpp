// Settings files and the status channel: load and save of "reginfo.dat" and
// "appsettings.dat", and one status record written by the writer thread and taken by the
// stand-in host (test/peers/fake_host.py, which polls every 5 ms). They run at start and
// on rare events; a few milliseconds each is plenty.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "DURedEzo_GwStatusFileWriteMng.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_SettingMng.h"
#include "support/PeerProcess.h"
#include "support/TempDir.h"

using namespace DURedEzo_RazirOvEVud;

namespace {

SettingMng& Settings()
{
    static const testsupport::TempDir sv_dir;
    ::setenv("AXIS_CAM_APP_SETTINGS_DIR", sv_dir.Path().c_str(), 1);
    ::setenv("VANTREL_TENANT_ID_DOMAIN", "tenant1", 1);
    ::setenv("VANTREL_TENANT_PASSWORD", "password", 1);
    static SettingMng sv_settings;
    LogThreshold.store(0);
    sv_settings.UpdateRegistration([](RegistrationValues& r_values) {
        r_values.mv_camera_id = "cam-0001";
        r_values.mv_refresh_key = "refresh-key";
    });
    return sv_settings;
}

void BM_SaveRegInfo(benchmark::State& r_state)
{
    SettingMng& r_settings = Settings();
    for (auto _ : r_state) {
        benchmark::DoNotOptimize(r_settings.SaveRegInfo());
    }
}
BENCHMARK(BM_SaveRegInfo)->Unit(benchmark::kMicrosecond);

void BM_LoadRegInfo(benchmark::State& r_state)
{
    SettingMng& r_settings = Settings();
    r_settings.SaveRegInfo();
    for (auto _ : r_state) {
        benchmark::DoNotOptimize(r_settings.CheckNeedRegCamera());
    }
}
BENCHMARK(BM_LoadRegInfo)->Unit(benchmark::kMicrosecond);

void BM_SaveAppSettings(benchmark::State& r_state)
{
    SettingMng& r_settings = Settings();
    for (auto _ : r_state) {
        benchmark::DoNotOptimize(r_settings.SaveAppSettings());
    }
}
BENCHMARK(BM_SaveAppSettings)->Unit(benchmark::kMicrosecond);

void BM_LoadAppSettings(benchmark::State& r_state)
{
    SettingMng& r_settings = Settings();
    r_settings.SaveAppSettings();
    for (auto _ : r_state) {
        benchmark::DoNotOptimize(r_settings.LoadAppSettings());
    }
    LogThreshold.store(0);
}
BENCHMARK(BM_LoadAppSettings)->Unit(benchmark::kMicrosecond);

void BM_StatusRecordTakenByHost(benchmark::State& r_state)
{
    LogThreshold.store(0);
    const testsupport::TempDir v_dir;
    const std::string v_watch = v_dir.File("gwstatus");
    testsupport::PeerProcess v_host; // "TAKEN <n>" lines arrive on its stdout
    if (!v_host.StartPython("fake_host.py", {"--watch", v_watch, "--log-dir", v_dir.File("taken")})) {
        r_state.SkipWithError("fake_host.py did not start");
        return;
    }
    DURedEzo_Common::GwStatusFileWriteMng v_writer(FixedString(v_watch.c_str()), 1);
    v_writer.StartThread(true);
    DURedEzo_Common::GwStatus v_record(true);
    v_record.SetRequest(DURedEzo_Common::GwStatus::ERequest_GwSts);
    std::string v_line;
    for (auto _ : r_state) {
        v_writer.EnqueueRequest(v_record);
        if (!v_host.ReadLine(v_line, 10000)) {
            r_state.SkipWithError("the host stopped");
            break;
        }
        r_state.PauseTiming();
        while (::access(v_watch.c_str(), F_OK) == 0) {
            ::usleep(500); // the host deletes it right after taking it
        }
        r_state.ResumeTiming();
    }
}
BENCHMARK(BM_StatusRecordTakenByHost)->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace

BENCHMARK_MAIN();
