// test_onvif_envelope.cpp
// The SOAP envelope and its WS-Security UsernameToken.
#include "SoapUtil.h"

#include <cctype>
#include <set>

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/sha.h>
#include <gtest/gtest.h>

#include "support/OnvifTestSupport.h"

using namespace ONVIFCommunicationLib;

namespace {

// LoggedRequestHidesTheUsernameToken searches for this user name as plain text and
// DigestMatchesAnIndependentComputation repeats this password, so a change here has to be made in
// those tests too.
const OnvifCredentials CREDENTIALS{"admin", "camera-pass"};

// Builds a request with an empty body element and returns its text. A failed build is recorded
// without ending the test, so the caller goes on with whatever v_text holds. The fixed service
// address comes back in the wsa:To check of the addressing test.
std::string BuildRequest(const std::string& cr_manufacturer, const std::string& cr_action, int v_namespace_id,
                         const std::string& cr_subscription_id = "")
{
    std::string v_text;
    EXPECT_TRUE(SoapUtil::GetRequestPayload(EnvelopeContext{cr_manufacturer, cr_subscription_id, "http://192.0.2.1/onvif/services"}, cr_action,
                                            v_namespace_id, EmptyType{}, CREDENTIALS, v_text));
    return v_text;
}

std::string Between(const std::string& cr_text, const std::string& cr_open, const std::string& cr_close)
{
    // The marker returned for a missing opening text makes a comparison fail with a readable value
    // instead of throwing. For "<a>xy<" with "<a>" and "<", v_start is 0, v_begin is 3 and the
    // result is "xy".
    const size_t v_start = cr_text.find(cr_open);
    if (v_start == std::string::npos) {
        return "<missing>";
    }
    const size_t v_begin = v_start + cr_open.size();
    // With no closing text, find gives npos and the count becomes huge; substr then cuts it at the
    // end of the text, so the whole remainder is returned.
    return cr_text.substr(v_begin, cr_text.find(cr_close, v_begin) - v_begin);
}

// The text between cr_open (first found at or after v_from) and the next '<', replaced.
std::string ReplaceContent(std::string v_text, const std::string& cr_open, const std::string& cr_with, size_t v_from = 0)
{
    // The text is a copy, so the caller's string stays as it was. When the opening text is not
    // found it comes back unchanged, and the golden comparison then shows the real value in place
    // of the marker.
    const size_t v_start = v_text.find(cr_open, v_from);
    if (v_start == std::string::npos) {
        return v_text;
    }
    const size_t v_begin = v_start + cr_open.size();
    return v_text.replace(v_begin, v_text.find('<', v_begin) - v_begin, cr_with);
}

// Pattern letters: 'd' a digit, 'a' a letter or digit; every other character stands for itself.
bool MatchesPattern(const std::string& cr_text, const std::string& cr_pattern)
{
    // Equal lengths are what make indexing the pattern with the text's index valid below.
    if (cr_text.size() != cr_pattern.size()) {
        return false;
    }
    for (size_t v_index = 0; v_index < cr_text.size(); ++v_index) {
        // The character functions are undefined for negative values, which a plain char above 127
        // can have.
        const unsigned char v_char = static_cast<unsigned char>(cr_text[v_index]);
        const char v_want = cr_pattern[v_index];
        // The bound of 128 keeps letters of the current locale out, so 'a' accepts ASCII letters
        // only. A pattern cannot ask for a literal 'd' or 'a', while a character such as '4' or
        // 'T' has to match exactly.
        const bool v_ok = v_want == 'd'   ? std::isdigit(v_char) != 0
                          : v_want == 'a' ? (std::isdigit(v_char) != 0 || (v_char < 128 && std::isalpha(v_char) != 0))
                                          : cr_text[v_index] == v_want;
        if (!v_ok) {
            return false;
        }
    }
    return true;
}

// Independent digest: SHA-1 over the decoded nonce, the Created text and the password.
std::string ReferenceDigest(const std::string& cr_nonce, const std::string& cr_created, const std::string& cr_password)
{
    std::string v_raw;
    // The source pumps its whole input in the constructor and owns the filters chained to it, so
    // v_raw is complete after this statement and the new objects need no delete.
    CryptoPP::StringSource(cr_nonce, true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(v_raw)));
    const std::string v_input = v_raw + cr_created + cr_password;
    std::string v_digest;
    CryptoPP::SHA1 v_sha;
    CryptoPP::StringSource(v_input, true, new CryptoPP::HashFilter(v_sha, new CryptoPP::StringSink(v_digest)));
    std::string v_text;
    // The last argument turns line breaks off; with them the encoder would add a line feed and the
    // text could not equal the one in the envelope.
    CryptoPP::StringSource(v_digest, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(v_text), false));
    return v_text;
}

} // namespace

TEST(OnvifEnvelope, GoldenGetProfilesRequest)
{
    // Digest, nonce and creation time differ from one request to the next, so fixed markers
    // replace them before the whole text is compared.
    std::string v_text = BuildRequest("", "GetProfiles", NsTrt);
    v_text = ReplaceContent(v_text, "#PasswordDigest\">", "DIGEST");
    v_text = ReplaceContent(v_text, "<wsse:Nonce>", "NONCE");
    // The same namespace ending also closes the wsse:Security start tag earlier in the text.
    // Starting at the wsu:Created element keeps the marker from landing between the Security and
    // UsernameToken tags.
    v_text = ReplaceContent(v_text, "-utility-1.0.xsd\">", "CREATED", v_text.find("<wsu:Created"));
    const std::string v_golden =
        "<?xml version=\"1.0\"?>\n"
        "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">"
        "<soap:Header>"
        "<wsse:Security xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\" "
        "xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">"
        "<wsse:UsernameToken xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\">"
        "<wsse:Username>admin</wsse:Username>"
        "<wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">"
        "DIGEST</wsse:Password>"
        "<wsse:Nonce>NONCE</wsse:Nonce>"
        "<wsu:Created xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">"
        "CREATED</wsu:Created>"
        "</wsse:UsernameToken></wsse:Security></soap:Header>"
        "<soap:Body><trt:GetProfiles xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\"></trt:GetProfiles></soap:Body>"
        "</soap:Envelope>";
    EXPECT_EQ(v_golden, v_text);
}

TEST(OnvifEnvelope, DigestMatchesAnIndependentComputation)
{
    const std::string v_text = BuildRequest("", "GetProfiles", NsTrt);
    const std::string v_nonce = Between(v_text, "<wsse:Nonce>", "<");
    // The first match of this opening is the end of the Envelope start tag, so the piece still
    // holds the header's markup. The next line keeps what follows its last '>', which is the time
    // itself.
    const std::string v_created = Between(v_text, "\">", "</wsu:Created>");
    const std::string v_created_text = v_created.substr(v_created.rfind('>') + 1);
    const std::string v_digest = Between(v_text, "#PasswordDigest\">", "<");
    EXPECT_TRUE(MatchesPattern(v_created_text, "dddd-dd-ddTdd:dd:ddZ")) << v_created_text;
    // A SHA-1 digest has 20 bytes, and Base64 writes them as seven groups of four characters,
    // padding included.
    EXPECT_EQ(28U, v_digest.size());
    EXPECT_EQ(ReferenceDigest(v_nonce, v_created_text, "camera-pass"), v_digest);
    // The second search starts one past the first line feed, so it catches a line break that
    // Base64 encoding might have put into the digest or nonce.
    EXPECT_EQ(std::string::npos, v_text.find('\n', v_text.find('\n') + 1)) << "only the line feed after the declaration";
}

TEST(OnvifEnvelope, KnownDigestVector)
{
    // Fixed inputs: the digest must not depend on anything but them.
    EXPECT_EQ(ReferenceDigest("LKcI3S/PgrHPNiW2alOIhk==", "2010-09-16T07:50:45Z", "userpassword"),
              SoapUtil::MakeWssePasswordDigest("LKcI3S/PgrHPNiW2alOIhk==", "2010-09-16T07:50:45Z", "userpassword"));
    // The literal guards against ReferenceDigest and the library sharing one mistake, which the
    // comparison above would not notice.
    EXPECT_EQ("tuOSpGlFlIXsozq4HFNeeGeFLEI=",
              SoapUtil::MakeWssePasswordDigest("LKcI3S/PgrHPNiW2alOIhk==", "2010-09-16T07:50:45Z", "userpassword"));
}

TEST(OnvifEnvelope, NoncesAreFreshAndAlphanumeric)
{
    // A set drops duplicates, so a repeated nonce shows up as a size below 50 at the end.
    std::set<std::string> v_seen;
    for (int v_index = 0; v_index < 50; ++v_index) {
        const std::string v_nonce = SoapUtil::MakeWsseNonce();
        // The string of 24 'a' is the pattern, not a sample nonce. 24 letters or digits are also
        // valid Base64 without padding and decode to 18 bytes, which is what the digest is
        // computed over.
        EXPECT_TRUE(MatchesPattern(v_nonce, std::string(24, 'a'))) << v_nonce;
        v_seen.insert(v_nonce);
    }
    EXPECT_EQ(50U, v_seen.size());
    // The loop tested the generator alone; these two requests show that the envelope takes a new
    // nonce each time it is built.
    const std::string v_first = Between(BuildRequest("", "GetProfiles", NsTrt), "<wsse:Nonce>", "<");
    const std::string v_second = Between(BuildRequest("", "GetProfiles", NsTrt), "<wsse:Nonce>", "<");
    EXPECT_NE(v_first, v_second);
}

TEST(OnvifEnvelope, AxisSubscriptionHeaderOnlyForRenewAndUnsubscribe)
{
    struct Case {
        const char* mp_manufacturer;
        const char* mp_action;
        bool mv_header;
        const char* mp_why;
    };
    // The first two rows are the positive ones. The others change the maker text or the action,
    // which shows that the maker is compared exactly, with case and trailing blank, and that both
    // conditions must hold.
    const Case v_cases[] = {
        {"AXIS", "Renew", true, "Axis renew"},
        {"AXIS", "Unsubscribe", true, "Axis unsubscribe"},
        {"Axis", "Renew", false, "maker text compared with case"},
        {"axis", "Unsubscribe", false, "lower case"},
        {"AXIS ", "Renew", false, "trailing blank"},
        {"AXIS", "Subscribe", false, "not a subscription-manager action"},
        {"AXIS", "GetProfiles", false, "media action"},
        {"", "Renew", false, "unknown maker"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.mp_why);
        const std::string v_text = BuildRequest(cr_case.mp_manufacturer, cr_case.mp_action, NsWsnt, "sub-17");
        // The neighbouring end tags are part of the expected text, so the element's place is
        // checked too: directly after Security and last in the header.
        const std::string v_header =
            "</wsse:Security><dom0:SubscriptionId xmlns:dom0=\"http://www.axis.com/2009/event\">sub-17"
            "</dom0:SubscriptionId></soap:Header>";
        EXPECT_EQ(cr_case.mv_header, v_text.find(v_header) != std::string::npos) << v_text;
        // Searching for the bare name makes the negative rows strict: the identifier must not turn
        // up under another prefix or in another place either.
        EXPECT_EQ(cr_case.mv_header, v_text.find("SubscriptionId") != std::string::npos);
    }
    // No stored identifier: the element is still there, with start and end tag.
    const std::string v_empty = BuildRequest("AXIS", "Renew", NsWsnt, "");
    EXPECT_NE(std::string::npos,
              v_empty.find("<dom0:SubscriptionId xmlns:dom0=\"http://www.axis.com/2009/event\"></dom0:SubscriptionId>"));
}

TEST(OnvifEnvelope, LoggedRequestHidesTheUsernameToken)
{
    const std::string v_text = BuildRequest("", "GetProfiles", NsTrt);
    const std::string v_masked = SoapUtil::MaskUsernameToken(v_text);
    EXPECT_EQ("***", Between(v_masked, "<wsse:Username>", "<"));
    EXPECT_EQ("***", Between(v_masked, "<wsse:Nonce>", "<"));
    EXPECT_EQ("***", Between(v_masked, "#PasswordDigest\">", "<"));
    // The whole text is searched, so the name may not survive outside the token either. The check
    // after it makes sure that masking left the body readable.
    EXPECT_EQ(std::string::npos, v_masked.find("admin"));
    EXPECT_NE(std::string::npos, v_masked.find("<trt:GetProfiles"));
}

TEST(OnvifEnvelope, RequestElementIsNotChangedByTheEnvelope)
{
    zeep::xml::element v_request("GetStatus");
    v_request.emplace_back("ProfileToken").set_content("p1");
    MoveToServiceNamespace(v_request, NsTptz, true);
    // Copied after the namespace change, so the comparison below covers only what EnvelopeToText
    // does to the element it is given.
    const zeep::xml::element v_before = v_request;
    SoapUtil::EnvelopeToText(EnvelopeContext{}, "GetStatus", v_request, CREDENTIALS);
    EXPECT_TRUE(v_before == v_request);
}

TEST(OnvifEnvelope, UserNameWithMarkupIsEscaped)
{
    std::string v_text;
    // Reading the text makes no sense after a failed build, so this one ends the test. The user
    // name holds four characters that XML escapes: less-than, greater-than, ampersand and double
    // quote.
    ASSERT_TRUE(SoapUtil::GetRequestPayload(EnvelopeContext{}, "GetProfiles", NsTrt, EmptyType{},
                                            OnvifCredentials{"a<b>&\"c", "pw"}, v_text));
    EXPECT_NE(std::string::npos, v_text.find("<wsse:Username>a&lt;b&gt;&amp;&quot;c</wsse:Username>"));
}

TEST(OnvifEnvelope, EventRequestsCarryTheAddressingHeaders)
{
    struct Case {
        const char* mp_action;
        const char* mp_uri; // empty: no addressing headers
    };
    const Case v_cases[] = {
        {"Subscribe", "http://docs.oasis-open.org/wsn/bw-2/NotificationProducer/SubscribeRequest"},
        {"Renew", "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/RenewRequest"},
        {"Unsubscribe", "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/UnsubscribeRequest"},
        {"GetEventProperties", ""},
        {"GetProfiles", ""},
    };
    // The common end of the start tags, closing bracket included, so that Between begins right at
    // the element's content.
    const std::string v_wsa = " xmlns:wsa=\"http://www.w3.org/2005/08/addressing\">";
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.mp_action);
        const std::string v_text = BuildRequest("", cr_case.mp_action, NsWsnt);
        if (std::string(cr_case.mp_uri).empty()) {
            // The namespace address contains this word, so its absence rules out every wsa element
            // at once.
            EXPECT_EQ(std::string::npos, v_text.find("addressing")) << v_text;
            continue;
        }
        EXPECT_EQ(cr_case.mp_uri, Between(v_text, "<wsa:Action" + v_wsa, "<"));
        EXPECT_EQ("http://192.0.2.1/onvif/services", Between(v_text, "<wsa:To" + v_wsa, "<"));
        // The expected text runs into the Security start tag, which also fixes the order: ReplyTo
        // comes directly before the token.
        EXPECT_NE(std::string::npos, v_text.find("<wsa:ReplyTo" + v_wsa + "<wsa:Address>http://www.w3.org/2005/08/addressing/"
                                                                         "anonymous</wsa:Address></wsa:ReplyTo><wsse:Security"));
        const std::string v_id = Between(v_text, "<wsa:MessageID" + v_wsa, "<");
        // The prefix has nine characters, and so has the marker Between returns for a missing
        // element. The substr(9) below therefore yields an empty text and a failed check, not an
        // exception.
        EXPECT_EQ("urn:uuid:", v_id.substr(0, 9));
        // The '4' is the version digit of a random UUID and must match literally; the 'a' places
        // accept a letter or digit, not just hexadecimal ones.
        EXPECT_TRUE(MatchesPattern(v_id.substr(9), "aaaaaaaa-aaaa-4aaa-aaaa-aaaaaaaaaaaa")) << v_id;
        EXPECT_NE(v_id, Between(BuildRequest("", cr_case.mp_action, NsWsnt), "<wsa:MessageID" + v_wsa, "<")) << "fresh";
    }
}
