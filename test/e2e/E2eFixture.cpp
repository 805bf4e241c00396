// E2eFixture.cpp
#include "e2e/E2eFixture.h"

#include <chrono>

#include "support/FakeServiceClient.h"
#include "support/TmpfsMount.h"
#include "support/Wait.h"

namespace e2etest {

namespace {

// The storage tests mount tmpfs; the namespace is entered while the program has one thread.
const bool sv_private_mounts = testsupport::EnterPrivateMountNamespace();

std::string AllWeek()
{
    return std::string(336, '1');
}

} // namespace

double SteadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool PrivateMounts()
{
    return sv_private_mounts;
}

std::string H264Setting(const std::string& cr_job, int v_bitrate_kbit)
{
    return "{\"method\":\"desiredSetting\",\"job_id\":\"" + cr_job +
           "\",\"record_format\":\"h264\",\"record_schedule\":\"" + AllWeek() +
           "\",\"resolution\":1920,\"switch_event_sensor\":false,\"onvif_video_token\":\"venc-h264\",\"bitrate\":" +
           std::to_string(v_bitrate_kbit) + ",\"audio\":true,\"complied_onvif\":false,\"log_level\":\"TRACE\"}";
}

std::string JpegSetting(const std::string& cr_job, const std::string& cr_format)
{
    return "{\"method\":\"desiredSetting\",\"job_id\":\"" + cr_job + "\",\"record_format\":\"" + cr_format +
           "\",\"record_schedule\":\"" + AllWeek() +
           "\",\"resolution\":1280,\"switch_event_sensor\":false,\"snapshot_interval\":60,"
           "\"onvif_video_token\":\"venc-jpeg\",\"log_level\":\"TRACE\"}";
}

std::string ResultPrefix(const std::string& cr_job)
{
    return "{\"method\":\"reportResult\",\"job_id\":\"" + cr_job + "\"";
}

::testing::AssertionResult E2eTest::StartClient(testsupport::WholeClientOptions v_options)
{
    if (!mv_syslog.Ok()) {
        return ::testing::AssertionFailure() << "no syslog socket: " << mv_syslog.Reason();
    }
    v_options.mv_rtsp_server = RTSP_SERVER_PATH;
    if (!mv_client.Start(v_options)) {
        return ::testing::AssertionFailure() << mv_client.Error();
    }
    return ::testing::AssertionSuccess();
}

void E2eTest::TearDown()
{
    mv_client.Stop();
    if (mv_syslog.Ok() && !mv_syslog.Lines().empty()) {
        ExpectNoSecretLogged();
    }
}

std::vector<ReceivedFile> E2eTest::Files() const
{
    return testsupport::ReceivedFiles(mv_client.Service().Events());
}

std::vector<SentAck> E2eTest::Acks() const
{
    return testsupport::SentAcks(mv_client.Service().Events());
}

std::vector<std::string> E2eTest::Bodies(const std::string& cr_text) const
{
    return testsupport::ReportBodiesWith(mv_client.Service(), cr_text);
}

int E2eTest::BodyIndex(const std::string& cr_text, size_t v_from) const
{
    return testsupport::ReportIndex(mv_client.Service().Events(), cr_text, v_from);
}

double E2eTest::BodyTime(const std::string& cr_text, size_t v_from) const
{
    return testsupport::ReportTime(mv_client.Service().Events(), cr_text, v_from);
}

bool E2eTest::WaitBody(const std::string& cr_text, int v_timeout_ms) const
{
    return testsupport::WaitUntil([&] { return !Bodies(cr_text).empty(); }, v_timeout_ms, 50);
}

bool E2eTest::WaitResult(const std::string& cr_job, const std::string& cr_method, const std::string& cr_result,
                         int v_timeout_ms) const
{
    return WaitBody(ResultPrefix(cr_job) + ",\"cause_method\":\"" + cr_method + "\",\"result\":\"" + cr_result + "\"",
                    v_timeout_ms);
}

void E2eTest::SendMethod(const std::string& cr_body)
{
    ASSERT_EQ("OK", mv_client.Service().Command("send " + testsupport::MethodMessageHex(cr_body)));
}

int E2eTest::EventIndex(const std::string& cr_text, size_t v_from) const
{
    const std::vector<std::string> v_events = mv_client.Service().Events();
    for (size_t v_i = v_from; v_i < v_events.size(); ++v_i) {
        if (v_events[v_i].find(cr_text) != std::string::npos) {
            return static_cast<int>(v_i);
        }
    }
    return -1;
}

int E2eTest::WaitNewLine(const std::string& cr_text, int v_timeout_ms)
{
    const int v_from = static_cast<int>(mv_syslog.Lines().size());
    int v_found = -1;
    testsupport::WaitUntil([&] { return (v_found = mv_syslog.Find(cr_text, v_from)) >= 0; }, v_timeout_ms, 5);
    return v_found;
}

std::vector<std::string> E2eTest::Secrets() const
{
    const testsupport::Environment& cr_env = mv_client.Env();
    std::vector<std::string> v_secrets{cr_env.at("VANTREL_CAMERA_USER_PASSWORD"), cr_env.at("VANTREL_TENANT_PASSWORD"),
                                       cr_env.at("VANTREL_TENANT_REGCODE")};
    // The keys the registration API hands out and the refresh key of the registration
    // file: a log line may show their first four characters, nothing more.
    for (const std::string v_key : {"wskey-0123456789", "rfk-0123456789"}) {
        v_secrets.push_back(v_key);
        v_secrets.push_back(v_key.substr(4));
    }
    return v_secrets;
}

void E2eTest::ExpectNoSecretLogged() const
{
    const std::vector<std::string> v_secrets = Secrets();
    size_t v_reported = 0;
    for (const std::string& cr_line : mv_syslog.Lines()) {
        for (const std::string& cr_secret : v_secrets) {
            if (cr_line.find(cr_secret) != std::string::npos && v_reported++ < 10) {
                ADD_FAILURE() << "a secret (" << cr_secret.substr(0, 3) << "...) in the log: " << cr_line;
            }
        }
    }
}

} // namespace e2etest
