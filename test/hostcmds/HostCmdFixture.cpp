// HostCmdFixture.cpp
#include "hostcmds/HostCmdFixture.h"

#include <cstdio>
#include <filesystem>

#include <openssl/evp.h>

#include "support/FileText.h"
#include "support/TestCerts.h"

namespace hostcmdtest {

namespace {

// The host's log variables are not among the settings (read at each request), so the
// settings fixture does not restore them.
const char* const sc_log_variables[] = {"VANTREL_GWBOX_GET_LOG", "VANTREL_GWBOX_LOG_PATH", "VANTREL_GWBOX_READY_LOG"};

} // namespace

std::string Sha256Hex(const std::string& cr_bytes)
{
    unsigned char v_digest[EVP_MAX_MD_SIZE];
    unsigned int v_length = 0;
    EVP_Digest(cr_bytes.data(), cr_bytes.size(), v_digest, &v_length, EVP_sha256(), nullptr);
    std::string v_hex;
    char v_pair[3];
    for (unsigned int v_i = 0; v_i < v_length; ++v_i) {
        std::snprintf(v_pair, sizeof(v_pair), "%02x", v_digest[v_i]);
        v_hex += v_pair;
    }
    return v_hex;
}

std::string SampleBytes(size_t v_size)
{
    std::string v_bytes(v_size, '\0');
    uint32_t v_state = 0x12345678U;
    for (size_t v_i = 0; v_i < v_size; ++v_i) {
        v_state = v_state * 1664525U + 1013904223U;
        v_bytes[v_i] = static_cast<char>(v_state >> 24);
    }
    return v_bytes;
}

std::string UpperCase(std::string v_text)
{
    for (char& r_char : v_text) {
        if (r_char >= 'a' && r_char <= 'z') {
            r_char = static_cast<char>(r_char - 'a' + 'A');
        }
    }
    return v_text;
}

HostCmdFixture::HostCmdFixture(unsigned v_address) : mv_service(testsupport::LoopbackAddress(v_address))
{
    const testsupport::TempDir& cr_dir = mv_events.mv_dir;
    mv_restart_file = cr_dir.File("host-restart");
    mv_log_file = cr_dir.File("host-log.bin");
    mv_ready_file = cr_dir.File("host-log.ready");
    mv_request_file = cr_dir.File("host-getlog");
    mv_log_source = cr_dir.File("log-source.bin");
    mv_ram_dir = cr_dir.File("ram");
    mv_storage_dir = cr_dir.File("storage");
    mv_record_dir = cr_dir.File("uploads");
    for (const std::string& cr_sub : {mv_ram_dir, mv_storage_dir, mv_record_dir}) {
        std::filesystem::create_directories(cr_sub);
    }
    testsupport::WriteWholeFile(mv_log_source, SampleBytes(200000));
    using settingtest::ScopedSettingsEnv;
    // Every line is written at 8888: the tests look for secrets in all of them.
    ScopedSettingsEnv::Set("LOG_LEVEL", "8888");
    ScopedSettingsEnv::Set("VANTREL_GWBOX_RESTART_PATH", mv_restart_file.c_str());
    ScopedSettingsEnv::Set("VANTREL_DATA_RAM_PATH", mv_ram_dir.c_str());
    ScopedSettingsEnv::Set("VANTREL_DATA_PATH", mv_storage_dir.c_str());
    ScopedSettingsEnv::Set("VANTREL_GWBOX_GET_LOG", mv_request_file.c_str());
    ScopedSettingsEnv::Set("VANTREL_GWBOX_LOG_PATH", mv_log_file.c_str());
    ScopedSettingsEnv::Set("VANTREL_GWBOX_READY_LOG", mv_ready_file.c_str());
}

HostCmdFixture::~HostCmdFixture()
{
    mp_driver.reset();
    if (mv_events.mp_thread) {
        maineventtest::StopHeldServerCommDriver(*mv_events.mp_thread);
    }
    for (const char* cp_name : sc_log_variables) {
        ::unsetenv(cp_name);
    }
    SetHostCommandTimings(HostCommandTimings());
}

bool HostCmdFixture::Start(const HostBehaviour& cr_host, const std::vector<std::string>& cr_http_args)
{
    std::vector<std::string> v_host_args{"--watch",       mv_events.mv_status_path, "--log-dir",     mv_events.mv_log_dir,
                                         "--restart-file", mv_restart_file,          "--restart-after", cr_host.restart_after,
                                         "--log-source",  mv_log_source,            "--log-after",     cr_host.log_after};
    if (cr_host.log_ready_only) {
        v_host_args.push_back("--log-ready-only");
    }
    if (!mv_events.mv_host.StartPython("fake_host.py", v_host_args) || !mv_service.StartPeer()) {
        return false;
    }
    testsupport::TestCerts v_http_certs;
    if (!testsupport::MakeDatedServerCert(mv_service.mv_dir, "", {"IP:127.0.0.1"}, "20200101000000Z",
                                          "20991231235959Z", "http", v_http_certs)) {
        return false;
    }
    std::vector<std::string> v_http_args{"--tls-cert", v_http_certs.mv_server_cert, "--tls-key",
                                         v_http_certs.mv_server_key, "--record-dir", mv_record_dir};
    v_http_args.insert(v_http_args.end(), cr_http_args.begin(), cr_http_args.end());
    if (!mv_http.Start(v_http_args)) {
        return false;
    }
    MainEventThread& r_thread = mv_events.Start();
    r_thread.SetApplicationDirectory(FixedString(mv_service.mv_owner.mv_app_dir.c_str()));
    r_thread.SetEventProcedures(mp_procedures);
    mp_driver = VantrelServerCommDriver::Create(
        r_thread.GetServerCommSeams(), FixedString((mv_service.mv_host + "/ws/camera").c_str()), FixedString("key-123"),
        FixedString("cam-0001"), servercommtest::FastTimings());
    r_thread.SetVantrelServerCommDriver(mp_driver);
    if (!mp_driver->StartThread(true)) {
        return false;
    }
    // The steps after a connection (a stored restart result is answered and cleared there)
    // end with the connection being counted.
    return testsupport::WaitUntil([&] { return r_thread.GetChannelConnectionCount() >= 1; }, 15000);
}

void HostCmdFixture::Send(const std::string& cr_body)
{
    EXPECT_EQ("OK", mv_service.mv_peer.Command("send " + servercommtest::MethodMessageHex(cr_body)));
}

std::string HostCmdFixture::Result(const std::string& cr_job, const std::string& cr_method, const std::string& cr_result)
{
    return "{\"method\":\"reportResult\",\"job_id\":\"" + cr_job + "\",\"cause_method\":\"" + cr_method +
           "\",\"result\":\"" + cr_result + "\"";
}

size_t HostCmdFixture::CountReports(const std::string& cr_text) const
{
    size_t v_count = 0;
    for (const std::string& cr_body : mv_service.ReportBodies()) {
        v_count += cr_body.find(cr_text) != std::string::npos ? 1 : 0;
    }
    return v_count;
}

std::string HostCmdFixture::AllReports() const
{
    std::string v_all;
    for (const std::string& cr_body : mv_service.ReportBodies()) {
        v_all += cr_body + "\n";
    }
    return v_all;
}

std::vector<std::string> HostCmdFixture::HostFiles() const
{
    std::vector<std::string> v_files;
    for (int v_seq = 1;; ++v_seq) {
        char v_name[16];
        std::snprintf(v_name, sizeof(v_name), "/%04d.txt", v_seq);
        const std::string v_path = mv_events.mv_log_dir + v_name;
        if (!std::filesystem::exists(v_path)) {
            return v_files;
        }
        v_files.push_back(testsupport::ReadWholeFile(v_path));
    }
}

std::vector<std::string> HostCmdFixture::HostFilesWith(const std::string& cr_text) const
{
    std::vector<std::string> v_files;
    for (const std::string& cr_file : HostFiles()) {
        if (cr_file.find(cr_text) != std::string::npos) {
            v_files.push_back(cr_file);
        }
    }
    return v_files;
}

bool HostCmdFixture::WaitHostFilesWith(const std::string& cr_text, size_t v_count, int v_timeout_ms) const
{
    return testsupport::WaitUntil([&] { return HostFilesWith(cr_text).size() >= v_count; }, v_timeout_ms);
}

RestartResult HostCmdFixture::StoredRestartResult() const
{
    SettingMng v_reloaded;
    return v_reloaded.GetRestartResult();
}

} // namespace hostcmdtest
