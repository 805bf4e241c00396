// test_address_logging.cpp
// Addresses from the service in the log, at level 8888: the masking of the JSON text of
// received methods by its parsed values, and the log upload and upgrade addresses in every
// legal spelling, through the real channel, dispatcher, procedures and transfers.
#include <gtest/gtest.h>

#include <string>

#include "DURedEzo_JSONLogText.h"
#include "DURedEzo_ServerCommDriverWire.h"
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
}

// Each spelling of a secret-carrying address in a log upload and in an upgrade, through
// the channel, the dispatcher, the procedure and the transfer: at 8888 no line carries
// the secret, as text or in the hex dump of the received data.
TEST(AddressLogTest, NoSpellingOfAnAddressCarriesItsSecretIntoTheLog)
{
    HostCmdFixture v_fix(25);
    const std::string v_image = SampleBytes(6000000);
    const std::string v_image_file = v_fix.mv_events.mv_dir.File("image.bin");
    ASSERT_TRUE(testsupport::WriteWholeFile(v_image_file, v_image));
    std::filesystem::create_directories(v_fix.mv_ram_dir + "/app_image");
    ASSERT_TRUE(v_fix.Start(HostBehaviour(), {"--image-file", v_image_file}));
    HostCommandTimings v_timings;
    v_timings.upgrade_settle_ms = 0;
    SetHostCommandTimings(v_timings);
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
