// Settings files and the status channel: load and save of "reginfo.dat" and
// "appsettings.dat", and one status record written by the writer thread and taken by the
// stand-in host (test/peers/fake_host.py, which polls every 5 ms). They run at start and
// on rare events; a few milliseconds each is plenty.
// Run from the source root (scripts/bench does) or set VANTREL_SOURCE_DIR.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "DURedEzo_GwStatusFileWriteMng.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_SettingMng.h"

using namespace DURedEzo_RazirOvEVud;

namespace {

std::string MakeTempDir()
{
    char v_template[] = "/tmp/vantrel-bench-XXXXXX";
    const char* cp_dir = ::mkdtemp(v_template);
    return cp_dir != nullptr ? cp_dir : "/tmp";
}

SettingMng& Settings()
{
    static const std::string sv_dir = MakeTempDir();
    ::setenv("AXIS_CAM_APP_SETTINGS_DIR", sv_dir.c_str(), 1);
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

// The stand-in host as a child process; "TAKEN <n>" lines arrive on a pipe.
class Host
{
public:
    bool Start(const std::string& cr_watch, const std::string& cr_log_dir)
    {
        const char* cp_root = std::getenv("VANTREL_SOURCE_DIR");
        const std::string v_script = std::string(cp_root != nullptr ? cp_root : ".") + "/test/peers/fake_host.py";
        int v_pipe[2];
        if (::pipe(v_pipe) != 0) {
            return false;
        }
        mv_pid = ::fork();
        if (mv_pid == 0) {
            ::dup2(v_pipe[1], STDOUT_FILENO);
            ::close(v_pipe[0]);
            ::execl("/usr/bin/python3", "python3", v_script.c_str(), "--watch", cr_watch.c_str(), "--log-dir",
                    cr_log_dir.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(v_pipe[1]);
        mp_out = ::fdopen(v_pipe[0], "r");
        std::string v_line;
        return mp_out != nullptr && ReadLine(v_line) && v_line.rfind("READY", 0) == 0;
    }
    bool ReadLine(std::string& r_line)
    {
        char v_buffer[128];
        if (std::fgets(v_buffer, sizeof(v_buffer), mp_out) == nullptr) {
            return false;
        }
        r_line = v_buffer;
        return true;
    }
    ~Host()
    {
        if (mv_pid > 0) {
            ::kill(mv_pid, SIGTERM);
            ::waitpid(mv_pid, nullptr, 0);
        }
        if (mp_out != nullptr) {
            std::fclose(mp_out);
        }
    }

private:
    pid_t mv_pid = -1;
    FILE* mp_out = nullptr;
};

void BM_StatusRecordTakenByHost(benchmark::State& r_state)
{
    LogThreshold.store(0);
    const std::string v_dir = MakeTempDir();
    const std::string v_watch = v_dir + "/gwstatus";
    Host v_host;
    if (!v_host.Start(v_watch, v_dir + "/taken")) {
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
        if (!v_host.ReadLine(v_line)) {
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
