// ClientLab.cpp
#include "support/ClientLab.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "DURedEzo_Log.h"
#include "DURedEzo_SettingMng.h"
#include "support/FileText.h"
#include "support/LoopbackBlock.h"
#include "support/ProjectPaths.h"

namespace fs = std::filesystem;

namespace testsupport {

// Builds a complete client setup from loopback peers and a temporary directory, then reads back
// what the peers recorded. Setup fills mv_env first, makes the directories, the certificates and
// the client's link, and starts the peers last because they are given those paths. ChildEnv and
// StartClient work from the same mv_env and directory, so Setup has to succeed before them.
// RequestBody and RequestTime take apart single lines of the log that RegistrationPeer::Requests
// returns. The two lab addresses differ only in the index given to LoopbackAddress.
std::string LabServiceAddress()
{
    return LoopbackAddress(2);
}

std::string LabRegistrationAddress()
{
    return LoopbackAddress(3);
}

// Only names the paths under cr_dir and creates none of them. The subdirectories must agree with
// the list in Setup, which also reads VANTREL_GWSTATUS back from this map so that the host watcher
// and the client use one status file.
Environment ClientEnvironment(const std::string& cr_dir)
{
    return {
        {"LOG_LEVEL", "6"},
        {"VANTREL_CAMERA_NAME", "lab-camera"},
        {"VANTREL_CAMERA_USER_ID", "root"},
        {"VANTREL_CAMERA_USER_PASSWORD", "camera-secret-pw"},
        {"VANTREL_CAMERA_PROTOCOL", "http"},
        {"VANTREL_CAMERA_PORTNUM", "8080"},
        {"VANTREL_CAMERA_IPADDRESS", "127.0.0.1"},
        {"VANTREL_IOTHUB_SERVER", LabRegistrationAddress()},
        {"VANTREL_IOTHUB_PORT", "443"},
        {"VANTREL_TENANT_ID_DOMAIN", "tenant-1"},
        {"VANTREL_TENANT_ID", "tenant-1"},
        {"VANTREL_TENANT_USER_ID", "user-1"},
        {"VANTREL_TENANT_PASSWORD", "tenant-secret-pw"},
        {"VANTREL_TENANT_REGCODE", "REGCODE-SECRET-1"},
        {"VANTREL_GWBOX_NAME", "gwbox"},
        {"VANTREL_GWBOX_RESTART_PATH", cr_dir + "/host/restart"},
        {"VANTREL_GWBOX_IPADDRESS", "127.0.0.1"},
        {"VANTREL_IPRO_ALARM_PORT", std::to_string(WildcardListenerPort())},
        {"VANTREL_DATA_PATH", cr_dir + "/storage"},
        {"VANTREL_DATA_RAM_PATH", cr_dir + "/ram"},
        {"VANTREL_GWSTATUS", cr_dir + "/host/gwstatus.txt"},
        {"AXIS_CAM_APP_SETTINGS_DIR", cr_dir + "/settings"},
    };
}

void ApplyEnvironment(const Environment& cr_env)
{
    // The last argument makes setenv overwrite, so a value already present in this process cannot
    // win over the map.
    for (const auto& cr_pair : cr_env) {
        ::setenv(cr_pair.first.c_str(), cr_pair.second.c_str(), 1);
    }
}

// Removes the names outright: a value that a variable had before ApplyEnvironment is not brought
// back.
void ClearEnvironment(const Environment& cr_env)
{
    for (const auto& cr_pair : cr_env) {
        ::unsetenv(cr_pair.first.c_str());
    }
}

void SeedRegistration(const Environment& cr_env)
{
    using namespace DURedEzo_RazirOvEVud;
    // Taken before any settings code runs, because cr_env carries a LOG_LEVEL, and stored back at
    // the end so the caller's threshold survives.
    const int32_t v_saved = LogThreshold.load();
    ApplyEnvironment(cr_env);
    {
        // The inner scope makes the settings object live entirely while the variables are set:
        // built after ApplyEnvironment, destroyed before ClearEnvironment.
        SettingMng v_settings;
        v_settings.UpdateRegistration([](RegistrationValues& r_values) {
            r_values.mv_camera_id = FixedString("cam-0001");
            r_values.mv_camera_mac = FixedString("00:11:22:33:44:55");
            r_values.mv_refresh_key = FixedString("rfk-0123456789");
            r_values.mv_server_id = FixedString("srv-01");
        });
        v_settings.SaveRegInfo();
    }
    ClearEnvironment(cr_env);
    LogThreshold.store(v_saved);
}

bool RegistrationPeer::Start(const std::string& cr_host, const std::string& cr_cert, const std::string& cr_key,
                             const std::string& cr_log, const std::string& cr_endpoint)
{
    // Both are kept for later calls: Command needs the host together with the peer's port, and
    // Requests reads the log path again each time, so its list can grow while the peer runs.
    mv_host = cr_host;
    mv_log = cr_log;
    return mv_peer.StartPython("fake_registration.py", {"--host", cr_host, "--cert", cr_cert, "--key", cr_key, "--log",
                                                         cr_log, "--endpoint", cr_endpoint});
}

std::vector<std::string> RegistrationPeer::Requests() const
{
    std::vector<std::string> v_lines;
    std::istringstream v_in(ReadWholeFile(mv_log));
    std::string v_line;
    while (std::getline(v_in, v_line)) {
        if (!v_line.empty()) {
            v_lines.push_back(v_line);
        }
    }
    return v_lines;
}

// Searches the text instead of parsing JSON, so the key must appear exactly as written, with no
// space after the colon. A missing key and an empty body both give an empty string.
std::string RequestBody(const std::string& cr_line)
{
    const std::string v_key = "\"body\":\"";
    size_t v_at = cr_line.find(v_key);
    if (v_at == std::string::npos) {
        return std::string();
    }
    v_at += v_key.size();
    std::string v_out;
    for (size_t v_i = v_at; v_i < cr_line.size(); ++v_i) {
        // Takes the character after a backslash as it is, so an escaped quote does not reach the
        // end check below: a\"b becomes a"b. An escape such as \n would come out as the letter n.
        if (cr_line[v_i] == '\\' && v_i + 1 < cr_line.size()) {
            v_out += cr_line[++v_i];
            continue;
        }
        if (cr_line[v_i] == '"') {
            break;
        }
        v_out += cr_line[v_i];
    }
    return v_out;
}

// The offset 4 is the length of the key with its colon; strtod then stops at the first character
// that is not part of the number, so "t":12.5, gives 12.5. A line without the key gives 0.0.
double RequestTime(const std::string& cr_line)
{
    const size_t v_at = cr_line.find("\"t\":");
    return v_at == std::string::npos ? 0.0 : std::strtod(cr_line.c_str() + v_at + 4, nullptr);
}

bool ClientLab::Fail(const std::string& cr_what)
{
    mv_error = cr_what;
    return false;
}

bool ClientLab::Setup(bool v_with_service, const std::vector<std::string>& cr_service_args)
{
    const std::string v_service = LabServiceAddress();
    const std::string v_registration = LabRegistrationAddress();
    mv_env = ClientEnvironment(mv_dir.Path());
    for (const char* cp_sub : {"/bin/data", "/settings", "/host", "/hostlog", "/storage", "/ram"}) {
        fs::create_directories(mv_dir.Path() + cp_sub);
    }
    // One server certificate names both addresses, since the registration API and the service are
    // started with the same certificate and key.
    if (!MakeTestCerts(mv_dir, {"IP:" + v_service, "IP:" + v_registration}, mv_certs)) {
        return Fail("the test certificates could not be made");
    }
    fs::copy_file(mv_certs.mv_ca_cert, mv_dir.Path() + "/bin/data/cacert.pem");
    // A client that is not built does not fail Setup, so tests that need only the peers can still
    // run.
    if (fs::exists(ClientBinary())) {
        // A second name for the program (the client finds its data/ beside the name it was
        // started by); a copy only across file systems: the sanitizer build is 140 MB, and
        // several labs at once would copy it each.
        std::error_code v_error;
        fs::create_hard_link(ClientBinary(), mv_dir.Path() + "/bin/vantrel_client", v_error);
        if (v_error) {
            fs::copy_file(ClientBinary(), mv_dir.Path() + "/bin/vantrel_client");
        }
    }
    if (!mv_host.StartPython("fake_host.py",
                             {"--watch", mv_env["VANTREL_GWSTATUS"], "--log-dir", mv_dir.Path() + "/hostlog"})) {
        return Fail("fake_host.py did not start");
    }
    // The endpoint handed out is the service's address even when v_with_service is false; this lab
    // then starts no peer there.
    if (!mv_registration.Start(v_registration, mv_certs.mv_server_cert, mv_certs.mv_server_key,
                               mv_dir.Path() + "/registration.log", v_service + "/ws")) {
        return Fail("fake_registration.py did not start on " + v_registration);
    }
    if (v_with_service && !mv_service.Start(v_service, mv_certs.mv_server_cert, mv_certs.mv_server_key, cr_service_args)) {
        return Fail("fake_service.py did not start on " + v_service);
    }
    return true;
}

Environment ClientLab::ChildEnv() const
{
    Environment v_env = mv_env;
    v_env["ASAN_OPTIONS"] = "detect_leaks=0";
    return v_env;
}

// True means only that the fork worked. If the program cannot be executed, the child exits with
// 127, which shows up through WaitEnd.
bool ClientLab::StartClient(ChildProcess& r_client) const
{
    return r_client.Start({mv_dir.Path() + "/bin/vantrel_client"}, ChildEnv(), mv_dir.File("stderr.txt"));
}

std::vector<std::string> ClientLab::HostRequests() const
{
    std::vector<std::string> v_out;
    // Files are numbered from 0001 without gaps; the first missing number ends the list.
    for (int v_i = 1;; ++v_i) {
        char v_name[32];
        std::snprintf(v_name, sizeof(v_name), "/hostlog/%04d.txt", v_i);
        if (!fs::exists(mv_dir.Path() + v_name)) {
            break;
        }
        std::istringstream v_in(ReadWholeFile(mv_dir.Path() + v_name));
        std::string v_entry;
        std::string v_line;
        while (std::getline(v_in, v_line)) {
            if (v_line.rfind("REQUEST=", 0) == 0) {
                // Put in front, so the request leads the entry wherever its line stands in the
                // file: GW_STATUS=3 followed by REQUEST=restart still gives "restart/3".
                v_entry = v_line.substr(8) + v_entry;
            } else if (v_line.rfind("GW_STATUS=", 0) == 0) {
                v_entry += "/" + v_line.substr(10);
            } else if (v_line.rfind("LatestGWConnFailCodeAndReason=", 0) == 0 && v_line.size() > 30) {
                v_entry += "/" + v_line.substr(30, 3);
            }
        }
        v_out.push_back(v_entry);
    }
    return v_out;
}

} // namespace testsupport
