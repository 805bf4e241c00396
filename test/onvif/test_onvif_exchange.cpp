// test_onvif_exchange.cpp
// The SOAP exchange against the fake camera over loopback, through the camera HTTP worker.
#include "OnvifClient.h"

#include <atomic>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "DURedEzo_HTTPCommToCam.h"
#include "support/OnvifTestSupport.h"
#include "support/FileText.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace ONVIFCommunicationLib;

namespace {

// One fake camera with its HTTP worker serves the whole suite, while each test gets a new client,
// so last error, message list and subscription do not carry over. A test steers the camera through
// Control rules, and after it the camera reports requests it found invalid.
class OnvifExchange : public ::testing::Test
{
protected:
    // Created once for the suite instead of once per test; TearDownTestSuite deletes it.
    static void SetUpTestSuite() { sp_peer = new onviftest::CameraPeer; }
    static void TearDownTestSuite()
    {
        delete sp_peer;
        sp_peer = nullptr;
    }
    void SetUp() override
    {
        // A failed assertion here skips the test body, so no test uses the client that was not
        // created.
        ASSERT_TRUE(sp_peer->IsReady()) << "fake camera or HTTP worker did not start";
        sp_peer->Camera().Reset();
        mp_client = sp_peer->NewClient();
    }
    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, hence the second question before the camera is
        // used.
        if (sp_peer->IsReady()) {
            sp_peer->Camera().ExpectNoInvalidRequests();
        }
    }
    onviftest::FakeCamera& Camera() { return sp_peer->Camera(); }

    static onviftest::CameraPeer* sp_peer;
    std::unique_ptr<OnvifClient> mp_client;
};
onviftest::CameraPeer* OnvifExchange::sp_peer = nullptr;

// Counts exchanges, as one entry of the list is a request together with its response.
size_t HistorySize(const OnvifClient& cr_client)
{
    SoapMessageLog v_log;
    cr_client.GetLastSoapMsg(v_log);
    return v_log.size();
}

} // namespace

TEST_F(OnvifExchange, ReadsTheRepliesOfTheCamera)
{
    GetProfilesResponseDt v_profiles;
    ASSERT_EQ(ESuccess, mp_client->OnvifRequestInvoke(SoapOperation::GetProfiles, EmptyType{}, v_profiles));
    // Ends the test on another count, since the lines below index the second profile.
    ASSERT_EQ(3U, v_profiles.mv_Profiles.size());
    EXPECT_EQ("profile_1_jpeg", v_profiles.mv_Profiles[1].mv_Token);
    EXPECT_EQ(std::optional<std::string>("JPEG"), v_profiles.mv_Profiles[1].mv_VideoEncoderConfiguration->mv_Encoding);

    GetCapabilitiesResponseDt v_capabilities;
    ASSERT_EQ(ESuccess,
              mp_client->OnvifRequestInvoke(SoapOperation::GetCapabilities, GetCapabilitiesRequestDt{}, v_capabilities));
    EXPECT_EQ(Camera().BaseUrl() + "/onvif/services", v_capabilities.mv_Capabilities.mv_PTZ.mv_XAddr);

    SetPresetResponseDt v_preset;
    ASSERT_EQ(ESuccess, mp_client->OnvifRequestInvoke(SoapOperation::SetPreset,
                                                      SetPresetWithoutTokenRequestDt{"profile_1_h264", std::string("gate")}, v_preset));
    EXPECT_EQ("2", v_preset.mv_PresetToken);
    // Three operations, three entries: the list grows until it is cleared and does not start anew
    // with each request.
    EXPECT_EQ(3U, HistorySize(*mp_client));
    EXPECT_EQ("", mp_client->GetLastErrMsg());
}

TEST_F(OnvifExchange, StatusToResultTable)
{
    struct Case {
        int mv_status;
        int mv_result;
    };
    // Statuses 408, 500 and 503 give the plain failure, the other ones outside the 400, 401 and
    // 403 group the one without retry, and that includes 201 and 204. The 400 here has a plain
    // text as body; with a SOAP fault the subcode decides, as
    // FaultsOfTheCameraAreToldApartByTheirSubcode shows.
    const Case v_cases[] = {
        {400, EFailureAuth}, {401, EFailureAuth},   {403, EFailureAuth},     {408, EFailure},
        {500, EFailure},     {503, EFailure},       {201, EFailureNoRetry},  {204, EFailureNoRetry},
        {302, EFailureNoRetry}, {402, EFailureNoRetry}, {404, EFailureNoRetry}, {502, EFailureNoRetry},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.mv_status);
        // A 204 answer has no body, so its expected error text is empty.
        const std::string v_body = cr_case.mv_status == 204 ? "" : "fault " + std::to_string(cr_case.mv_status);
        // The rule counts for one request, so it is used up before the next row sets its own.
        Camera().Control("{\"action\": \"GetDeviceInformation\", \"status\": " + std::to_string(cr_case.mv_status) +
                         ", \"body\": \"" + v_body + "\", \"times\": 1}");
        GetDeviceInformationResponseDt v_info;
        EXPECT_EQ(cr_case.mv_result, mp_client->OnvifRequestInvoke(SoapOperation::GetDeviceInformation, EmptyType{}, v_info));
        EXPECT_EQ(v_body, mp_client->GetLastErrMsg()) << "the answer's body is the reason";
        EXPECT_FALSE(v_info.mv_Manufacturer.has_value()) << "a failed reply is not read";
    }
}

TEST_F(OnvifExchange, SoapFaultWithServerErrorBecomesTheLastError)
{
    // XML attributes are in single quotes here because the text is put unescaped into a
    // double-quoted JSON string.
    const std::string v_fault = "<env:Envelope xmlns:env='http://www.w3.org/2003/05/soap-envelope'><env:Body><env:Fault>"
                                "<env:Code><env:Value>env:Receiver</env:Value></env:Code><env:Reason>"
                                "<env:Text xml:lang='en'>busy</env:Text></env:Reason></env:Fault></env:Body></env:Envelope>";
    Camera().Control("{\"action\": \"GetStatus\", \"status\": 500, \"body\": \"" + v_fault + "\"}");
    GetStatusResponseDt v_status;
    EXPECT_EQ(EFailure, mp_client->OnvifRequestInvoke(SoapOperation::GetStatus, ProfileTokenRequestDt{"profile_1_h264"}, v_status));
    EXPECT_EQ(v_fault, mp_client->GetLastErrMsg());
}

TEST_F(OnvifExchange, UnreadableRepliesWithStatus200)
{
    struct Case {
        const char* mp_why;
        std::string mv_body;
        const char* mp_line;
    };
    // Status 200 alone is no success: the reply must parse and hold the response element of the
    // operation. The third row is well-formed XML and so gets a different log line from the first
    // two.
    const Case v_cases[] = {
        {"not XML", "this is not xml", "Could not parse response"},
        {"empty body", "", "Could not parse response"},
        {"a SOAP fault instead of the response element",
         "<env:Envelope xmlns:env='http://www.w3.org/2003/05/soap-envelope'><env:Body><env:Fault/></env:Body>"
         "</env:Envelope>",
         "Could not find GetStatusResponse element"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.mp_why);
        // A new capture for each row, because the first two expect the same line and the second
        // must not pass on the line of the first.
        testsupport::LogCapture v_log(6);
        Camera().Control("{\"action\": \"GetStatus\", \"status\": 200, \"body\": \"" + cr_case.mv_body + "\", \"times\": 1}");
        GetStatusResponseDt v_status;
        EXPECT_EQ(EFailureNoRetry,
                  mp_client->OnvifRequestInvoke(SoapOperation::GetStatus, ProfileTokenRequestDt{"profile_1_h264"}, v_status));
        // The body becomes the last error even with status 200, so an empty reply leaves an empty
        // text.
        EXPECT_EQ(cr_case.mv_body, mp_client->GetLastErrMsg());
        EXPECT_TRUE(v_log.Contains(cr_case.mp_line)) << v_log.All();
    }
}

TEST_F(OnvifExchange, DroppedConnectionAndTimeOut)
{
    Camera().Control("{\"action\": \"GetPresets\", \"close\": true, \"times\": 1}");
    GetPresetsResponseDt v_presets;
    EXPECT_EQ(EFailureNoRetry, mp_client->OnvifRequestInvoke(SoapOperation::GetPresets, ProfileTokenRequestDt{"profile_1_h264"}, v_presets));
    // No HTTP answer came, so there is no body to quote and a fixed text stands in for it.
    EXPECT_EQ("HTTP module error", mp_client->GetLastErrMsg());
    SoapMessageLog v_history;
    mp_client->GetLastSoapMsg(v_history);
    ASSERT_EQ(1U, v_history.size());
    // The request is kept with an empty response, so a failed exchange can still be seen in the
    // list.
    EXPECT_NE(std::string::npos, v_history.front().first.find("GetPresets"));
    EXPECT_EQ("", v_history.front().second);

    // The limit of one second lies below the camera's delay of three, so the client gives up
    // first.
    mp_client->SetRequestTimeoutForTest(1);
    Camera().Control("{\"action\": \"GetPresets\", \"delay\": 3, \"times\": 1}");
    // Both failures set the same text; without clearing it, the check below would pass on the
    // value left by the dropped connection.
    mp_client->SetLastErrMsg("");
    EXPECT_EQ(EFailureNoRetry, mp_client->OnvifRequestInvoke(SoapOperation::GetPresets, ProfileTokenRequestDt{"profile_1_h264"}, v_presets));
    EXPECT_EQ("HTTP module error", mp_client->GetLastErrMsg());
    EXPECT_EQ(2U, HistorySize(*mp_client));
}

TEST_F(OnvifExchange, WrongPasswordIsRefusedByTheCamera)
{
    // A client of its own with another password; the fixture's client keeps the right one.
    std::unique_ptr<OnvifClient> p_client = sp_peer->NewClient("not-the-password");
    GetDeviceInformationResponseDt v_info;
    EXPECT_EQ(EFailureAuth, p_client->OnvifRequestInvoke(SoapOperation::GetDeviceInformation, EmptyType{}, v_info));
    EXPECT_NE(std::string::npos, p_client->GetLastErrMsg().find("ter:NotAuthorized"));
    // The camera validates with the right password, so this request's digest is an
    // expected mismatch there: forget it before the suite's validity check.
    Camera().Reset();
}

// The camera's faults as real ONVIF servers send them: every Sender fault with HTTP 400,
// refused credentials told apart from a refused request by the subcode.
TEST_F(OnvifExchange, FaultsOfTheCameraAreToldApartByTheirSubcode)
{
    struct Case {
        const char* mp_rule;
        int mv_result;
        const char* mp_subcode; // in the last-error text (the camera's answer)
    };
    // A slash in the rule separates nested subcodes, and the inner one has to appear in the error
    // text. The first three rows share the operation and name no status, so the difference between
    // their results comes from the subcode alone. The last row sets 500 and gives the plain
    // failure as well.
    const Case v_cases[] = {
        {R"({"action": "GetProfiles", "fault": "ter:NotAuthorized", "times": 1})", EFailureAuth, "ter:NotAuthorized"},
        {R"({"action": "GetProfiles", "fault": "ter:InvalidArgVal", "times": 1})", EFailure, "ter:InvalidArgVal"},
        {R"({"action": "GetProfiles", "fault": "ter:InvalidArgVal/ter:NoProfile", "times": 1})", EFailure, "ter:NoProfile"},
        {R"({"action": "GetProfiles", "fault": "ter:Action/ter:MaxNVTProfiles", "status": 500, "times": 1})", EFailure,
         "ter:MaxNVTProfiles"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.mp_rule);
        Camera().Control(cr_case.mp_rule);
        GetProfilesResponseDt v_profiles;
        EXPECT_EQ(cr_case.mv_result, mp_client->OnvifRequestInvoke(SoapOperation::GetProfiles, EmptyType{}, v_profiles));
        EXPECT_NE(std::string::npos, mp_client->GetLastErrMsg().find(cr_case.mp_subcode)) << mp_client->GetLastErrMsg();
    }
}

namespace {

// Answers every request at once with a reply of the given size (no camera needed).
class PaddedSender : public IHttpSender
{
public:
    explicit PaddedSender(size_t v_bytes) : mv_bytes(v_bytes) {}
    // Returning true with status 500 means that an answer came but reports an error, so the
    // exchange is stored and the call yields EFailure. The arguments for address and request are
    // ignored and nothing goes over the network.
    bool Send(uint16_t& r_status, std::string& r_response, int32_t, bool, const std::string&, const std::string&) override
    {
        r_status = 500;
        // The running number at the front identifies a reply later, and it survives when the end
        // of a long reply is cut off.
        r_response = "reply " + std::to_string(mv_count++) + " ";
        r_response.resize(mv_bytes, 'x');
        return true;
    }

private:
    size_t mv_bytes;
    int mv_count = 0;
};

// Adds requests and responses together, because the byte bound covers both.
size_t HistoryBytes(const SoapMessageLog& cr_history)
{
    size_t v_bytes = 0;
    for (const auto& cr_pair : cr_history) {
        v_bytes += cr_pair.first.size() + cr_pair.second.size();
    }
    return v_bytes;
}

} // namespace

// The message list of one operation keeps the newest exchanges within its bounds, oldest
// dropped first: replies just under the reply limit must not pile up during Init.
TEST(OnvifExchangeHistory, KeepsTheNewestPairsWithinItsBounds)
{
    struct Case {
        const char* mp_why;
        size_t mv_reply_bytes;
        int mv_exchanges;
        size_t mv_kept; // pairs
    };
    // In the second row each reply has 307200 bytes: three make 921600 and fit, while a fourth
    // would bring 1228800 and exceed the cap, so 3 pairs remain of 20. In the third row a single
    // reply is over the cap, so the newest pair is kept alone and shortened.
    const Case v_cases[] = {
        {"small replies: the pair count bounds", 1000, 20, SOAP_MESSAGES_MAX_PAIRS},
        {"large replies: the byte cap bounds", 300 * 1024, 20, 3},
        {"one reply over the cap keeps its first bytes", 8 * 1024 * 1024 - 1, 3, 1},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.mp_why);
        OnvifClient v_client(std::make_unique<PaddedSender>(cr_case.mv_reply_bytes));
        // The operation belongs to the device service, so its address must be set before the call,
        // although PaddedSender does not connect to it.
        v_client.SetServiceAddress(PortDevice, "http://127.0.0.1:1/onvif/device_service");
        for (int v_index = 0; v_index < cr_case.mv_exchanges; ++v_index) {
            GetDeviceInformationResponseDt v_info;
            EXPECT_EQ(EFailure, v_client.OnvifRequestInvoke(SoapOperation::GetDeviceInformation, EmptyType{}, v_info));
        }
        SoapMessageLog v_history;
        v_client.GetLastSoapMsg(v_history);
        EXPECT_EQ(cr_case.mv_kept, v_history.size());
        EXPECT_LE(HistoryBytes(v_history), SOAP_MESSAGES_MAX_BYTES);
        // In exchange order, ending with the newest.
        int v_expected = cr_case.mv_exchanges - static_cast<int>(v_history.size());
        for (const auto& cr_pair : v_history) {
            // A search backwards from position 0 can match only at the start, so this tests for a
            // prefix. The blank after the number keeps 1 from matching 17.
            EXPECT_EQ(0U, cr_pair.second.rfind("reply " + std::to_string(v_expected++) + " ", 0));
            EXPECT_NE(std::string::npos, cr_pair.first.find("GetDeviceInformation"));
        }
        // Clearing has to reset the byte count as well as the list. After the large rows a count
        // left over would push out the first of the two short pairs.
        v_client.ClearSoapMessages();
        v_client.AddSoapMessage("request 1", "response 1");
        v_client.AddSoapMessage("request 2", "response 2");
        v_client.GetLastSoapMsg(v_history);
        EXPECT_EQ(2U, v_history.size()) << "a cleared list counts from nothing again";
    }
}

TEST_F(OnvifExchange, HistoryAndLastErrorRules)
{
    // A client without a sender refuses the call before a request is stored, so its message list
    // stays empty.
    OnvifClient v_no_sender(nullptr);
    EmptyType v_empty;
    EXPECT_EQ(EFailureNoRetry, v_no_sender.OnvifRequestInvoke(SoapOperation::GetProfiles, EmptyType{}, v_empty));
    EXPECT_EQ("HTTP Sender is not initialized", v_no_sender.GetLastErrMsg());
    EXPECT_EQ(0U, HistorySize(v_no_sender));

    Camera().Control("{\"action\": \"GotoPreset\", \"status\": 503, \"body\": \"later\", \"times\": 1}");
    EXPECT_EQ(EFailure, mp_client->OnvifRequestInvoke(SoapOperation::GotoPreset, PtzGotoPresetRequestDt{"profile_1_h264", "1"}, v_empty));
    // The rule was good for one request, so the repeated call gets the camera's normal answer.
    // Success does not clear the last error; a caller has to look at the result before reading the
    // text.
    EXPECT_EQ(ESuccess, mp_client->OnvifRequestInvoke(SoapOperation::GotoPreset, PtzGotoPresetRequestDt{"profile_1_h264", "1"}, v_empty));
    EXPECT_EQ("later", mp_client->GetLastErrMsg()) << "a success keeps the earlier reason";
    EXPECT_EQ(2U, HistorySize(*mp_client));
    mp_client->ClearSoapMessages();
    EXPECT_EQ(0U, HistorySize(*mp_client));
}

namespace {

// A request whose writer fails part-way (as an exhausted allocation would).
struct FailingRequest {
    std::string mv_ProfileToken = "profile_1_h264";
    // One element is written before the exception, so the request is left half built. The client
    // has to catch the exception and drop that part instead of sending it.
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("ProfileToken", mv_ProfileToken);
        throw std::runtime_error("writer failed");
    }
};

} // namespace

TEST_F(OnvifExchange, RequestWhoseWriterFailedIsNotSent)
{
    testsupport::LogCapture v_log(6);
    GetStatusResponseDt v_status;
    EXPECT_EQ(EFailureNoRetry, mp_client->OnvifRequestInvoke(SoapOperation::GetStatus, FailingRequest{}, v_status));
    EXPECT_EQ("Could not serialize the GetStatus request", mp_client->GetLastErrMsg());
    EXPECT_TRUE(v_log.Contains("Could not serialize"));
    EXPECT_TRUE(v_log.Contains("writer failed"));
    // Nothing is stored for a request that was not built, unlike one that was sent and got no
    // answer. The camera's empty list of requests confirms that nothing arrived.
    EXPECT_EQ(0U, HistorySize(*mp_client));
    EXPECT_EQ("[]", Camera().Requests());
}

TEST_F(OnvifExchange, RenewAndUnsubscribeAddresses)
{
    struct Case {
        const char* mp_manufacturer;
        SoapOperation mv_operation;
        bool mv_axis; // events service with the SubscriptionId header, else the subscription address
    };
    const Case v_cases[] = {
        {"AXIS", SoapOperation::Renew, true},
        {"AXIS", SoapOperation::Unsubscribe, true},
        {"Axis", SoapOperation::Renew, false},
        {"", SoapOperation::Unsubscribe, false},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(std::string(cr_case.mp_manufacturer) + " " + std::to_string(static_cast<int>(cr_case.mv_operation)));
        // A subscription of the camera (it answers a SubscriptionId, as an "AXIS" camera does).
        EventSubscribeRequestDt v_subscribe;
        v_subscribe.mv_ConsumerReference = ConsumerReferenceDt{"http://127.0.0.1:1/onvif/events", std::nullopt};
        v_subscribe.mv_InitialTerminationTime = "PT1M";
        EventSubscribeResponseDt v_subscription;
        ASSERT_EQ(ESuccess, mp_client->OnvifRequestInvoke(SoapOperation::Subscribe, v_subscribe, v_subscription));
        const std::string v_address = v_subscription.mv_SubscriptionReference->mv_Address;
        // Address and identifier are both set, so the maker text alone decides which of them the
        // next request uses.
        mp_client->SetSubscription(v_address, v_subscription.mv_SubscriptionReference->mv_ReferenceParameters->mv_SubscriptionId);
        // Removes the Subscribe from the journal, so that exactly one line is expected below. The
        // camera still knows the subscription afterwards, as the successful Renew or Unsubscribe
        // shows.
        Camera().Reset();
        testsupport::LogCapture v_log(6);
        // Set after the Subscribe, whose form does not matter here; it takes effect with the
        // request that follows.
        mp_client->SetManufacturer(cr_case.mp_manufacturer);
        EventRenewResponseDt v_renew;
        EmptyType v_empty;
        // The two operations take different request and reply types, hence two calls for one
        // result.
        const int v_result = cr_case.mv_operation == SoapOperation::Renew
                                 ? mp_client->OnvifRequestInvoke(cr_case.mv_operation, EventRenewRequestDt{std::string("PT60M")}, v_renew)
                                 : mp_client->OnvifRequestInvoke(cr_case.mv_operation, EmptyType{}, v_empty);
        EXPECT_EQ(ESuccess, v_result) << mp_client->GetLastErrMsg();
        const std::string v_target = cr_case.mv_axis ? Camera().BaseUrl() + "/onvif/services" : v_address;
        const std::vector<std::string> v_journal = Camera().JournalWithPaths();
        ASSERT_EQ(1U, v_journal.size());
        // A journal line is the action, a blank and the path, so the part after the first blank is
        // put behind the base address to compare full addresses.
        EXPECT_EQ(v_target, Camera().BaseUrl() + v_journal[0].substr(v_journal[0].find(' ') + 1));
        EXPECT_EQ(cr_case.mv_axis, Camera().Requests().find("dom0:SubscriptionId") != std::string::npos);
        EXPECT_TRUE(v_log.Contains("URL : " + v_target)) << "the address used";
    }
}

TEST_F(OnvifExchange, LoggedRequestCarriesNoCredentials)
{
    // The same checks run under two log thresholds, so neither level may let a credential through.
    for (const int32_t v_threshold : {6, 8888}) {
        SCOPED_TRACE(v_threshold);
        // The list would otherwise still hold the first pass's request at its front, and the
        // second pass would look for the wrong nonce and digest.
        mp_client->ClearSoapMessages();
        testsupport::LogCapture v_log(v_threshold);
        GetDeviceInformationResponseDt v_info;
        ASSERT_EQ(ESuccess, mp_client->OnvifRequestInvoke(SoapOperation::GetDeviceInformation, EmptyType{}, v_info));
        EXPECT_TRUE(v_log.Contains("mv_PortType : 0"));
        EXPECT_TRUE(v_log.Contains("ResponseCode: 200,  status 0"));
        const std::vector<std::string> v_request = v_log.Matching("Request : ");
        ASSERT_EQ(1U, v_request.size());
        EXPECT_NE(std::string::npos, v_request[0].find("<wsse:Username>***</wsse:Username>"));
        // The name is searched for as element content, between the brackets, so the same word
        // elsewhere in the log does not count.
        EXPECT_EQ(std::string::npos, v_log.All().find(">admin<"));
        EXPECT_EQ(std::string::npos, v_log.All().find("camera-pass"));
        SoapMessageLog v_history;
        mp_client->GetLastSoapMsg(v_history);
        // The message list keeps the request as it was sent, unmasked, which is where the real
        // nonce and digest for the search below come from.
        const std::string& cr_sent = v_history.front().first;
        // The trailing blank in the second tag is needed because that element has a Type
        // attribute. The value then starts after the next '>' in either case.
        for (const char* cp_tag : {"<wsse:Nonce>", "<wsse:Password "}) {
            const size_t v_start = cr_sent.find('>', cr_sent.find(cp_tag)) + 1;
            const std::string v_value = cr_sent.substr(v_start, cr_sent.find('<', v_start) - v_start);
            // The nonce has 24 characters and the digest 28. An empty value would be found in any
            // text and a very short one by chance, so the length is checked before the search.
            ASSERT_GE(v_value.size(), 20U);
            EXPECT_EQ(std::string::npos, v_log.All().find(v_value)) << cp_tag << " is not logged";
        }
    }
}

TEST_F(OnvifExchange, DoctypeReplyWithExternalEntityIsRefused)
{
    // The file really exists with known content, so a parser that loaded the external entity would
    // bring a text into the result that can be searched for.
    testsupport::TempDir v_dir;
    const std::string v_secret_file = v_dir.File("secret.txt");
    const std::string v_secret = "TOP-SECRET-CONTENT-73519";
    testsupport::WriteWholeFile(v_secret_file, v_secret);
    const std::string v_reply =
        "<?xml version='1.0'?><!DOCTYPE env:Envelope [<!ENTITY xxe SYSTEM 'file://" + v_secret_file + "'>]>"
        "<env:Envelope xmlns:env='http://www.w3.org/2003/05/soap-envelope' "
        "xmlns:tds='http://www.onvif.org/ver10/device/wsdl'><env:Body><tds:GetDeviceInformationResponse>"
        "<tds:Manufacturer>&xxe;</tds:Manufacturer></tds:GetDeviceInformationResponse></env:Body></env:Envelope>";
    Camera().Control("{\"action\": \"GetDeviceInformation\", \"status\": 200, \"body\": \"" + v_reply + "\"}");
    testsupport::LogCapture v_log(6);
    GetDeviceInformationResponseDt v_info;
    // The reply would otherwise be a valid answer to this operation, so the refusal comes from its
    // document type declaration.
    EXPECT_EQ(EFailureNoRetry, mp_client->OnvifRequestInvoke(SoapOperation::GetDeviceInformation, EmptyType{}, v_info));
    EXPECT_FALSE(v_info.mv_Manufacturer.has_value());
    EXPECT_TRUE(v_log.Contains("Could not parse response"));
    // The file's content must not appear in the log, the last error or the message list. The raw
    // reply may be kept in them, since it holds the entity's name and not its content.
    EXPECT_EQ(std::string::npos, v_log.All().find(v_secret));
    EXPECT_EQ(std::string::npos, mp_client->GetLastErrMsg().find(v_secret));
    SoapMessageLog v_history;
    mp_client->GetLastSoapMsg(v_history);
    EXPECT_EQ(std::string::npos, v_history.front().second.find(v_secret));
}
