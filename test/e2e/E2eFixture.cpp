// E2eFixture.cpp
#include "e2e/E2eFixture.h"

#include <cstdlib>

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

unsigned HexKind(const std::string& cr_hex)
{
    return static_cast<unsigned>(std::strtoul(cr_hex.c_str(), nullptr, 16));
}

} // namespace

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

double NumberMember(const std::string& cr_line, const std::string& cr_name, double v_default)
{
    const std::string v_key = "\"" + cr_name + "\":";
    const size_t v_at = cr_line.find(v_key);
    if (v_at == std::string::npos) {
        return v_default;
    }
    return std::strtod(cr_line.c_str() + v_at + v_key.size(), nullptr);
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
    std::vector<ReceivedFile> v_files;
    const std::vector<std::string> v_events = mv_client.Service().Events();
    for (size_t v_i = 0; v_i < v_events.size(); ++v_i) {
        const std::string& cr_line = v_events[v_i];
        if (cr_line.find("\"ev\":\"file\"") == std::string::npos) {
            continue;
        }
        ReceivedFile v_file;
        v_file.mv_kind = HexKind(testsupport::EventField(cr_line, "kind"));
        v_file.mv_capture = static_cast<int64_t>(NumberMember(cr_line, "capture"));
        v_file.mv_t = NumberMember(cr_line, "t");
        v_file.mv_saved = testsupport::EventField(cr_line, "saved");
        v_file.mv_index = v_i;
        v_files.push_back(v_file);
    }
    return v_files;
}

std::vector<SentAck> E2eTest::Acks() const
{
    std::vector<SentAck> v_acks;
    const std::vector<std::string> v_events = mv_client.Service().Events();
    for (size_t v_i = 0; v_i < v_events.size(); ++v_i) {
        const std::string& cr_line = v_events[v_i];
        if (cr_line.find("\"ev\":\"ack\"") == std::string::npos) {
            continue;
        }
        // The acknowledgement: the message's first 4 bytes (kind in the last two), then
        // the capture time (8 bytes, big-endian).
        const std::string v_hex = testsupport::EventField(cr_line, "hex");
        if (v_hex.size() < 24) {
            continue;
        }
        SentAck v_ack;
        v_ack.mv_kind = HexKind(v_hex.substr(4, 4));
        v_ack.mv_capture = static_cast<int64_t>(std::strtoull(v_hex.substr(8, 16).c_str(), nullptr, 16));
        v_ack.mv_t = NumberMember(cr_line, "t");
        v_ack.mv_index = v_i;
        v_acks.push_back(v_ack);
    }
    return v_acks;
}

std::vector<std::string> E2eTest::Bodies(const std::string& cr_text) const
{
    return testsupport::ReportBodiesWith(mv_client.Service(), cr_text);
}

int E2eTest::BodyIndex(const std::string& cr_text, size_t v_from) const
{
    const std::vector<std::string> v_events = mv_client.Service().Events();
    for (size_t v_i = v_from; v_i < v_events.size(); ++v_i) {
        const std::string& cr_line = v_events[v_i];
        if (cr_line.find("\"ev\":\"frame\"") == std::string::npos) {
            continue;
        }
        const std::vector<uint8_t> v_bytes = testsupport::FromHex(testsupport::EventField(cr_line, "hex"));
        if (v_bytes.size() > 24 && std::string(v_bytes.begin() + 24, v_bytes.end()).find(cr_text) != std::string::npos) {
            return static_cast<int>(v_i);
        }
    }
    return -1;
}

double E2eTest::BodyTime(const std::string& cr_text, size_t v_from) const
{
    const int v_index = BodyIndex(cr_text, v_from);
    return v_index < 0 ? -1 : NumberMember(mv_client.Service().Events()[static_cast<size_t>(v_index)], "t");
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
