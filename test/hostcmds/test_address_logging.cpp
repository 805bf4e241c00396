// test_address_logging.cpp
// Addresses from the service in the log, at level 8888: the masking of the JSON text of
// received methods by its parsed values, and the log upload and upgrade addresses in every
// legal spelling, through the real channel, dispatcher, procedures and transfers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_JSONLogText.h"
#include "DURedEzo_ServerCommDriverWire.h"
#include "DURedEzo_ServerMethodDriver.h"
#include "hostcmds/HostCmdFixture.h"
#include "support/FakeServiceClient.h"
#include "support/FileText.h"
#include "support/LogCapture.h"

namespace {

using namespace hostcmdtest;
using testsupport::WaitUntil;

constexpr const char* SECRET = "AdDrSeCrEt";

std::string HexOf(const std::string& cr_text)
{
    return HexDump(reinterpret_cast<const uint8_t*>(cr_text.data()), cr_text.size());
}

// The smallest image an upgrade accepts.
constexpr size_t UPGRADE_IMAGE_BYTES = 6000000;

// Starts the fixture with its HTTPS server serving the image as the upgrade's download, and
// no settling pause before the upgrade hands the image over.
bool StartWithUpgradeImage(HostCmdFixture& r_fix, const std::string& cr_image)
{
    const std::string v_image_file = r_fix.mv_events.mv_dir.File("image.bin");
    if (!testsupport::WriteWholeFile(v_image_file, cr_image)) {
        return false;
    }
    std::filesystem::create_directories(r_fix.mv_ram_dir + "/app_image");
    if (!r_fix.Start(HostBehaviour(), {"--image-file", v_image_file})) {
        return false;
    }
    HostCommandTimings v_timings;
    v_timings.upgrade_settle_ms = 0;
    SetHostCommandTimings(v_timings);
    return true;
}

TEST(AddressLogTest, JsonTextIsMaskedByItsParsedValues)
{
    struct Case {
        std::string json;
        const char* shown; // null: only checked for the secret
        const char* why;
    } v_cases[] = {
        {R"({"url":"https:\/\/s.example\/c\/log.bin?sv=1&sig=AdDrSeCrEt"})", R"({"url":"https://s.example/c/log.bin"})",
         "a pre-signed address as the channel writes it"},
        {R"({"url":"https://s.example/c/log.bin\u003fsig=AdDrSeCrEt"})", R"({"url":"https://s.example/c/log.bin"})",
         "the question mark escaped"},
        {R"({"url":"https://s.example/c?a=\"AdDrSeCrEt"})", R"({"url":"https://s.example/c"})", "a quote in the query"},
        {R"({"url":"https://s.example/c?a=b AdDrSeCrEt"})", R"j({"url":"(address not shown)"})j",
         "a blank in the query: not an address"},
        {R"({"url":"https://user:AdDrSeCrEt@s.example/c"})", R"({"url":"https://s.example/c"})", "a password"},
        {R"({"url":"https://user:AdDrSeCrEt\u0040s.example/c"})", R"({"url":"https://s.example/c"})",
         "the at sign escaped"},
        {R"({"url":"https://us%40er:p%3AAdDrSeCrEt@s.example/c?sig%3DAdDrSeCrEt"})", R"({"url":"https://s.example/c"})",
         "percent-encoded user part and query"},
        {R"({"url":"https://s.example:99999/c?AdDrSeCrEt"})", R"j({"url":"(address not shown)"})j", "does not parse"},
        {R"({"a":[{"b":"https://s.example/x?AdDrSeCrEt"}],"n":1.5,"t":true,"z":null,"m":"text?AdDrSeCrEt"})",
         R"({"a":[{"b":"https://s.example/x"}],"n":1.5,"t":true,"z":null,"m":"text?***"})",
         "nested values; other types unchanged; a bare query cut"},
        {R"({"https://s.example/k?AdDrSeCrEt":1})", R"({"https://s.example/k":1})", "a member name"},
        {R"({"method":"desiredSetting","job_id":"j1"})", R"({"method":"desiredSetting","job_id":"j1"})",
         "nothing to mask"},
        {R"({"url":"https://s.example/c?AdDrSeCrEt")", nullptr, "cut short"},
        {R"({"url":"https://s.example/c?AdDrSeCrEt"} trailing AdDrSeCrEt)", nullptr, "text after the value"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        const std::string v_shown = MaskJsonTextForLog(cr_case.json.data(), cr_case.json.size());
        EXPECT_EQ(std::string::npos, v_shown.find(SECRET)) << v_shown;
        if (cr_case.shown != nullptr) {
            EXPECT_EQ(cr_case.shown, v_shown);
        }
    }
}

TEST(AddressLogTest, ReceivedMessageDumpShowsTheMaskedBody)
{
    const std::string v_body = R"({"method":"desiredUploadLog","url":"https://s.example/c\u003fsig=AdDrSeCrEt"})";
    const std::vector<uint8_t> v_message = testsupport::FromHex(testsupport::MethodMessageHex(v_body));
    const std::string v_shown = MaskReceivedMessageForLog(v_message.data(), v_message.size());
    ASSERT_GE(v_shown.size(), WS_METHOD_HEADER_SIZE);
    EXPECT_EQ(std::string(v_message.begin(), v_message.begin() + WS_METHOD_HEADER_SIZE),
              v_shown.substr(0, WS_METHOD_HEADER_SIZE));
    EXPECT_EQ(R"({"method":"desiredUploadLog","url":"https://s.example/c"})", v_shown.substr(WS_METHOD_HEADER_SIZE));
    const std::string v_other = std::string("\x00\x01\x7E\x7E", 4) + SECRET;
    EXPECT_EQ(std::string("\x00\x01\x7E\x7E", 4),
              MaskReceivedMessageForLog(reinterpret_cast<const uint8_t*>(v_other.data()), v_other.size()));
    // A report echoes the items of its method: its dump masks its body the same way.
    const std::string v_header(WS_REPORT_HEADER_SIZE, '\x07');
    const std::string v_report = v_header + R"({"method":"reportResult","job_id":"https:\/\/h\/j?sig=AdDrSeCrEt"})";
    EXPECT_EQ(v_header + R"({"method":"reportResult","job_id":"https://h/j"})",
              MaskSentReportForLog(reinterpret_cast<const uint8_t*>(v_report.data()), v_report.size()));
}

// Each spelling of a secret-carrying address in a log upload and in an upgrade, through
// the channel, the dispatcher, the procedure and the transfer: at 8888 no line carries
// the secret, as text or in the hex dump of the received data.
TEST(AddressLogTest, NoSpellingOfAnAddressCarriesItsSecretIntoTheLog)
{
    HostCmdFixture v_fix(25);
    const std::string v_image = SampleBytes(UPGRADE_IMAGE_BYTES);
    ASSERT_TRUE(StartWithUpgradeImage(v_fix, v_image));
    testsupport::LogCapture v_log(8888);

    const std::string v_sink = v_fix.HttpsAddress("/upload/201/c/log.bin");
    const std::string v_host_path = v_fix.mv_http.Address("/upload/201/c/log.bin");
    // The url items as they stand in the JSON text of the method.
    const std::string v_urls[] = {
        v_sink + "\\u003fsv=1&sig=" + SECRET,
        "https:\\/\\/" + v_host_path + "\\u003Fsig=" + SECRET,
        v_sink + "?sv=1&x=\\\"" + SECRET,
        v_sink + "?sv=1&x=a " + SECRET,
        "https://user:" + std::string(SECRET) + "@" + v_host_path,
        "https://user:" + std::string(SECRET) + "\\u0040" + v_host_path,
        "https://us%40er:p%3A" + std::string(SECRET) + "@" + v_host_path + "?sig%3D" + SECRET,
    };
    int v_job = 0;
    for (const std::string& cr_url : v_urls) {
        SCOPED_TRACE(cr_url);
        const std::string v_id = "g" + std::to_string(++v_job);
        v_fix.Send("{\"method\":\"desiredUploadLog\",\"job_id\":\"" + v_id + "\",\"url\":\"" + cr_url + "\"}");
        ASSERT_TRUE(WaitUntil(
            [&] {
                const std::string v_reports = v_fix.AllReports();
                return v_reports.find(HostCmdFixture::Result(v_id, "desiredUploadLog", "OK")) != std::string::npos ||
                       v_reports.find(HostCmdFixture::Result(v_id, "desiredUploadLog", "NG")) != std::string::npos;
            },
            60000))
            << v_fix.AllReports();
    }
    // An accepted upgrade address with its question mark escaped.
    v_fix.Send("{\"method\":\"desiredUpgradeVersion\",\"job_id\":\"u1\",\"application_version\":\"2.1.0-ze13\","
               "\"url\":\"" + v_fix.HttpsAddress("/image/app.bin") + "\\u003fsv=1&sig=" + SECRET + "\","
               "\"data_length\":6000000,\"checksum\":\"" + Sha256Hex(v_image) + "\"}");
    ASSERT_TRUE(v_fix.WaitHostFilesWith("REQUEST=UPDATE", 1, 60000)) << v_log.All().substr(0, 20000);
    ASSERT_TRUE(WaitUntil([&] {
        return v_log.Contains("[VersionUpgrade][Exit ] AplEvent_VersionUpgrade::thproc_download_update()");
    }));

    const std::string v_all = v_log.All();
    EXPECT_EQ(std::string::npos, v_all.find(SECRET));
    EXPECT_EQ(std::string::npos, v_all.find(HexOf(SECRET))) << "nor in the dump of the received data";
    EXPECT_NE(std::string::npos, v_all.find("[GetLog]  url : https://127.0.0.1/upload/201/c/log.bin"))
        << "the addresses are logged by scheme, host and path";
    EXPECT_NE(std::string::npos, v_all.find("[VersionUpgrade]  url : https://127.0.0.1/image/app.bin"));
    EXPECT_NE(std::string::npos, v_all.find("methodData: {\"method\":\"desiredUploadLog\""))
        << "the method data are logged, masked";
}

} // namespace

namespace {

// Roads of a secret into the log other than the address items of a procedure: libcurl's
// own lines (a request line so long that libcurl hands it over in pieces, the user part of
// an address) and the items of every method that the channel logs as it reads them. Each
// case carries its own secret, so a leak names its case.
TEST(AddressLogTest, LongQueriesUserPartsAndMethodItemsKeepTheirSecrets)
{
    struct Case {
        std::string secret;
        std::string body; // the method's JSON text; the secret stands in it once
        std::string job;
        std::string cause;  // the method answered, in its "reportResult"
        std::string result; // its result there
        const char* why;
    };
    HostCmdFixture v_fix(26);
    ASSERT_TRUE(v_fix.Start());
    testsupport::LogCapture v_log(8888);
    const std::string v_sink = v_fix.HttpsAddress("/upload/201/a.log");
    const std::string v_host_path = v_fix.mv_http.Address("/upload/201/a.log");
    const auto v_upload = [](const std::string& cr_job, const std::string& cr_url) {
        return "{\"method\":\"desiredUploadLog\",\"job_id\":\"" + cr_job + "\",\"url\":\"" + cr_url + "\"}";
    };
    const Case v_cases[] = {
        // The storage refuses so long a request line (414); it went out all the same.
        {"LqSeCrEt1", v_upload("q1", v_sink + "?pad=" + std::string(100000, 'q') + "&sig=LqSeCrEt1"), "q1",
         "desiredUploadLog", "NG", "a query longer than one piece of libcurl's debug output"},
        {"UpSeCrEt2", v_upload("u1", "https://UpSeCrEt2@" + v_host_path), "u1", "desiredUploadLog", "OK",
         "a user part without a password (libcurl names the user it authenticates)"},
        {"UpSeCrEt3", v_upload("u2", "https://UpSeCrEt3:@" + v_host_path), "u2", "desiredUploadLog", "OK",
         "a user part with an empty password"},
        {"TgSeCrEt4",
         R"({"method":"requestReportSetting","job_id":"t1","target":"https://h/a\u003fsig=TgSeCrEt4"})", "t1",
         "requestReportSetting", "OK", "a target with its question mark escaped"},
        {"TgSeCrEt5", R"({"method":"requestReportSetting","job_id":"t2","target":"https://TgSeCrEt5@h/a"})", "t2",
         "requestReportSetting", "OK", "a target with a user part"},
        {"CmSeCrEt6",
         R"({"method":"requestReportSetting","job_id":"t3","cause_method":"https:\/\/h\/a?sig=CmSeCrEt6"})", "t3",
         "requestReportSetting", "OK", "a cause_method that is an address"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        v_fix.Send(cr_case.body);
        ASSERT_TRUE(WaitUntil(
            [&] {
                const std::string v_reports = v_fix.AllReports();
                return v_reports.find(HostCmdFixture::Result(cr_case.job, cr_case.cause, "OK")) != std::string::npos ||
                       v_reports.find(HostCmdFixture::Result(cr_case.job, cr_case.cause, "NG")) != std::string::npos;
            },
            60000))
            << v_fix.AllReports();
        EXPECT_EQ(1U, v_fix.CountReports(HostCmdFixture::Result(cr_case.job, cr_case.cause, cr_case.result)))
            << v_fix.AllReports();
    }
    // A job id is shown by several lines (the items as they are read, the dispatcher's
    // entry, a refusal, the setting and restart lines): each masks it like the others.
    v_fix.Send(R"({"method":"requestReportSetting","job_id":"https://h/j?sig=JbSeCrEt7"})");
    ASSERT_TRUE(WaitUntil([&] { return v_fix.mp_procedures->mv_setting_reports.load() == 4; }, 15000));

    const std::string v_all = v_log.All();
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        const std::vector<std::string> v_leaks = v_log.Matching(cr_case.secret);
        EXPECT_TRUE(v_leaks.empty()) << v_leaks.size() << " lines, the first: " << v_leaks.front().substr(0, 300);
        EXPECT_EQ(std::string::npos, v_all.find(HexOf(cr_case.secret))) << "nor in the dump of the received data";
    }
    EXPECT_TRUE(v_log.Contains("  job_id: https://h/j")) << "the line that reads the job id";
    for (const std::string& cr_line : v_log.Matching("JbSeCrEt7")) {
        ADD_FAILURE() << cr_line.substr(0, 300);
    }
    EXPECT_EQ(std::string::npos, v_all.find(HexOf("JbSeCrEt7"))) << "nor in the dump of the received data";
    EXPECT_TRUE(v_log.Contains("[cURL](GetLog) > PUT /upload/201/a.log?***")) << "the request line keeps its path";
    EXPECT_TRUE(v_log.Contains("target: https://h/a")) << "an address item keeps its scheme, host and path";
}

} // namespace

namespace {

// Every text item of a method of every kind the service sends, "reply" included, may be an
// address with a secret in it, and so may the method's name, which then names no method of
// this client; no line and no dump shows the secret, at the level that writes every line
// and at the default one, while the answers and the fault report carry the texts as the
// service sent them. Each kind's items carry secrets of their own, so a leak names its
// kind and item.
TEST(AddressLogTest, EveryItemOfEveryMethodKindKeepsItsSecret)
{
    // The method names as they stand in the JSON text (and in the answers that echo them).
    const std::string v_kinds[] = {"desiredSetting",          "desiredPtz",           "requestReportPtz",
                                   "requestReportSetting",    "desiredUploadLog",     "desiredSavePtzPreset",
                                   "desiredDeletePtzPreset",  "requestReportPtzPresets", "desiredClickCentering",
                                   "https:\\/\\/h\\/method?sig=It9methodSeCrEt", "reply", "desiredUpgradeVersion",
                                   "desiredRestart"};
    const std::string v_unknown = v_kinds[9];
    const char* const v_items[] = {"job_id", "target", "cause_method"};
    const int32_t v_levels[] = {8888, 4};
    unsigned v_address = 27;
    for (const int32_t v_level : v_levels) {
        SCOPED_TRACE("LOG_LEVEL " + std::to_string(v_level));
        HostCmdFixture v_fix(v_address++);
        // An upgrade whose request fails its checks ends the process; this one is accepted
        // (and every method after it is refused, which is one more road for the items).
        const std::string v_image = SampleBytes(UPGRADE_IMAGE_BYTES);
        ASSERT_TRUE(StartWithUpgradeImage(v_fix, v_image));
        const std::string v_upgrade_items = ",\"application_version\":\"2.1.0-ze13\",\"url\":\"" +
                                            v_fix.HttpsAddress("/image/app.bin") + "\",\"data_length\":" +
                                            std::to_string(v_image.size()) + ",\"checksum\":\"" + Sha256Hex(v_image) +
                                            "\"";
        testsupport::LogCapture v_log(v_level);
        FaultReportQueue::ClearForTest();
        std::vector<std::string> v_secrets{"It9methodSeCrEt"};
        int v_kind_index = 0;
        for (const std::string& v_kind : v_kinds) {
            SCOPED_TRACE(v_kind);
            std::string v_body = "{\"method\":\"" + v_kind + "\"";
            std::string v_job_secret;
            for (const char* cp_item : v_items) {
                const std::string v_secret = "It" + std::to_string(v_kind_index) + cp_item + "SeCrEt";
                v_secrets.push_back(v_secret);
                if (std::string(cp_item) == "job_id") {
                    v_job_secret = v_secret;
                }
                v_body += std::string(",\"") + cp_item + "\":\"https:\\/\\/h\\/" + v_kind + "?sig=" + v_secret + "\"";
            }
            ++v_kind_index;
            v_fix.Send(v_body + (v_kind == "desiredUpgradeVersion" ? v_upgrade_items : "") + "}");
            if (v_kind == "reply") {
                // Not answered: the line that names its cause method is the sign it was read.
                ASSERT_TRUE(WaitUntil([&] { return v_log.Contains("Unknown cause method name. ("); }))
                    << v_log.All().substr(0, 8000);
                EXPECT_TRUE(v_log.Contains("Unknown cause method name. (https://h/reply)")) << "shown masked";
                continue;
            }
            // Each other method is answered (the upgrade "RECEIVED" until its transfer ends,
            // the restart refused after it); the answer echoes the job id, and the dump of
            // the answer masks it too.
            const auto v_answered = [&](const char* cp_result) {
                return v_fix.CountReports("sig=" + v_job_secret + "\",\"cause_method\":\"" + v_kind +
                                          "\",\"result\":\"" + cp_result + "\"") > 0;
            };
            const char* const cp_done = v_kind == "desiredUpgradeVersion" ? "RECEIVED" : "OK";
            ASSERT_TRUE(WaitUntil([&] { return v_answered(cp_done) || v_answered("NG"); }, 60000)) << v_fix.AllReports();
        }
        // The unknown method was answered NG "unknownMethod" and its fault report queued;
        // the recording manager's cycle would send the report: here the test does.
        EXPECT_EQ(1U, v_fix.CountReports("\",\"cause_method\":\"" + v_unknown +
                                         "\",\"result\":\"NG\",\"code\":\"unknownMethod\""))
            << "the answer names the method as it was sent";
        for (size_t v_sent = 0; FaultReportQueue::GetQueuedCount() > 0 && v_sent < 20; ++v_sent) {
            ServerMethodCommDriver::SendErrorInfo(v_fix.Thread());
        }
        EXPECT_TRUE(v_fix.WaitReport("\"code\":\"unknownMethod\",\"message\":\"" + v_unknown + "\""))
            << "the fault report names the method as it was sent";
        EXPECT_TRUE(v_log.Contains("Unknown method name. (https://h/method)")) << "shown masked";
        ASSERT_TRUE(v_fix.WaitHostFilesWith("REQUEST=UPDATE", 1, 60000)) << "the upgrade has ended its transfer";
        for (const std::string& cr_secret : v_secrets) {
            SCOPED_TRACE(cr_secret);
            const std::vector<std::string> v_leaks = v_log.Matching(cr_secret);
            EXPECT_TRUE(v_leaks.empty()) << v_leaks.size() << " lines, the first: " << v_leaks.front().substr(0, 300);
            EXPECT_EQ(std::string::npos, v_log.All().find(HexOf(cr_secret))) << "nor in a dump";
        }
    }
}

} // namespace
