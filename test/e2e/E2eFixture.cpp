// E2eFixture.cpp
#include "e2e/E2eFixture.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <unistd.h>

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

// Texts of the lines that tell what became of recorded segments: the recorder's restarts,
// stops and starts, segments skipped, renamed or deleted, and the sender's deletions.
const char* const TELLING_TEXTS[] = {"will be restarted", "StopH264Record() because", "StartH264Record() because",
                                     "Skip TS file", "will be skipped", "has been corrected", "has been reset",
                                     "Delete TS file", "Deleting a TS file", "delete failured",
                                     "unfinished segment is deleted", "stayed busy through the stop",
                                     "Undelivered", "Move remained files", "deleted by other thread",
                                     "is still ending", "has not ended within", "refused the PLAYING"};
// At most this many lines are printed by one call (the kept log has them all).
constexpr size_t MAX_PRINTED_LINES = 400;

bool IsTelling(const std::string& cr_line)
{
    for (const char* cp_text : TELLING_TEXTS) {
        if (cr_line.find(cp_text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A syslog datagram without its line feed, cut to v_max characters.
std::string Shown(const std::string& cr_line, size_t v_max = 400)
{
    std::string v_line = cr_line.substr(0, v_max);
    while (!v_line.empty() && (v_line.back() == '\n' || v_line.back() == '\0')) {
        v_line.pop_back();
    }
    return v_line;
}

// The name the recorder gives the segment captured at v_ms (local time, as the client's).
std::string SegmentName(int64_t v_ms)
{
    const time_t v_seconds = static_cast<time_t>(v_ms / 1000);
    struct tm v_tm {};
    ::localtime_r(&v_seconds, &v_tm);
    char v_text[64];
    std::snprintf(v_text, sizeof(v_text), "%04d%02d%02d_%02d%02d%02d_%03d.ts", v_tm.tm_year + 1900, v_tm.tm_mon + 1,
                  v_tm.tm_mday, v_tm.tm_hour, v_tm.tm_min, v_tm.tm_sec, static_cast<int>(v_ms % 1000));
    return v_text;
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
    if (HasFailure()) {
        KeepWhatFailed();
    }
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

void E2eTest::PrintLinesBetweenSegments(int64_t v_before_ms, int64_t v_after_ms) const
{
    const std::vector<std::string> v_lines = mv_syslog.Lines();
    const std::string v_before = SegmentName(v_before_ms);
    const std::string v_after = SegmentName(v_after_ms);
    size_t v_from = 0;
    size_t v_to = v_lines.size();
    for (size_t v_i = 0; v_i < v_lines.size(); ++v_i) {
        if (v_lines[v_i].find("Move TS File") == std::string::npos) {
            continue;
        }
        if (v_lines[v_i].find(v_before) != std::string::npos) {
            v_from = v_i;
        } else if (v_lines[v_i].find(v_after) != std::string::npos) {
            v_to = v_i + 1;
            break;
        }
    }
    std::printf("The client's lines from the move of %s to the move of %s (lines %zu..%zu):\n", v_before.c_str(),
                v_after.c_str(), v_from, v_to);
    size_t v_printed = 0;
    for (size_t v_i = v_from; v_i < v_to && v_printed < MAX_PRINTED_LINES; ++v_i) {
        const std::string& cr_line = v_lines[v_i];
        if (IsTelling(cr_line) || cr_line.find("[WARNG]") != std::string::npos ||
            cr_line.find("[ERROR]") != std::string::npos || cr_line.find("[FATAL]") != std::string::npos ||
            cr_line.find("Move TS File") != std::string::npos || cr_line.find("H264Record()") != std::string::npos ||
            cr_line.find("First Key Frame") != std::string::npos) {
            std::printf("  %zu: %s\n", v_i, Shown(cr_line).c_str());
            ++v_printed;
        }
    }
}

void E2eTest::KeepWhatFailed() const
{
    const ::testing::TestInfo* p_info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string v_dir = std::filesystem::absolute("e2e-failed").string() + "/" +
                              (p_info != nullptr ? p_info->name() : "test") + "." + std::to_string(::getpid());
    std::error_code v_error;
    std::filesystem::create_directories(v_dir, v_error);
    const std::vector<std::string> v_lines = mv_syslog.Lines();
    {
        std::ofstream v_log(v_dir + "/syslog.txt", std::ios::binary);
        for (const std::string& cr_line : v_lines) {
            v_log << Shown(cr_line, cr_line.size()) << '\n';
        }
        std::ofstream v_events(v_dir + "/service-events.txt", std::ios::binary);
        for (const std::string& cr_event : mv_client.Service().Events()) {
            v_events << cr_event << '\n';
        }
    }
    std::filesystem::copy_file(mv_client.Dir() + "/stderr.txt", v_dir + "/client-stderr.txt",
                               std::filesystem::copy_options::overwrite_existing, v_error);
    std::printf("The client's log (%zu lines), its stderr and the service's events are kept in %s\n", v_lines.size(),
                v_dir.c_str());
    std::printf("The recorder's and the file sender's telling lines:\n");
    size_t v_printed = 0;
    for (size_t v_i = 0; v_i < v_lines.size() && v_printed < MAX_PRINTED_LINES; ++v_i) {
        if (IsTelling(v_lines[v_i])) {
            std::printf("  %zu: %s\n", v_i, Shown(v_lines[v_i]).c_str());
            ++v_printed;
        }
    }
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
