// Reply parser: status line, header block, interim replies, body; and the small text
// helpers of the HTTP client (server address, end point, URL encoding, debug masking).
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "DURedEzo_cURL.h"
#include "DURedEzo_cURLDebug.h"
#include "DURedEzo_cURLEndPoint.h"
#include "DURedEzo_cURLResponse.h"
#include "support/HttpPeer.h"
#include "support/LogCapture.h"

using namespace DURedEzo_RazirOvEVud;

namespace {

std::string Text(const StringAdaptor& cr_view)
{
    return std::string(cr_view.GetString(), cr_view.GetLength());
}

std::string Header(const HttpResponse& cr_response, const char* cp_name)
{
    StringAdaptor v_value;
    return cr_response.FindHeader(cp_name, v_value) ? Text(v_value) : std::string("<none>");
}

FixedString Bytes(const std::string& cr_bytes)
{
    return FixedString(cr_bytes.data(), static_cast<uint32_t>(cr_bytes.size()));
}

struct StatusCase {
    const char* mp_line;
    const char* mp_error; // "" for success
    const char* mp_code;
    const char* mp_reason;
    const char* mp_comment;
};

const StatusCase sv_status_cases[] = {
    {"HTTP/1.1 200 OK", "", "200", "OK", "plain"},
    {"HTTP/1.1 404 Not Found Here", "", "404", "Not Found Here", "reason of several words keeps its blanks"},
    {"HTTP/1.1 204", "", "204", "", "no reason"},
    {"HTTP/1.1 204 ", "", "204", "", "blank after the code, empty reason"},
    {"http/1.0 200 OK", "", "200", "OK", "version in lower case"},
    {"HTTP/1.10 200 OK", "Invalid expression for HTTP Version.", "", "", "two minor digits"},
    {"HTTP/2 200 OK", "Invalid expression for HTTP Version.", "", "", "no minor digit"},
    {"HTTP/1.1 20 OK", "Invalid expression for Response Code.", "", "", "two-digit code"},
    {"HTTP/1.1 2000 OK", "Invalid expression for Response Code.", "", "", "four-digit code"},
    {"HTTP/1.1 2x0 OK", "Invalid expression for Response Code.", "", "", "letter in the code"},
    {"HTTP/1.1  200 OK", "Invalid expression for Response Code.", "", "", "two blanks give an empty code"},
    {"HTTP/1.1 20", "Invalid expression for Response Code.", "", "", "code at the end of the line"},
    {"HTTP/1.1", "There is no HTTP Response Code.", "", "", "no blank"},
    {"", "There is no HTTP Response Code.", "", "", "empty line"},
};

TEST(HttpResponseStatusLine, TableOfLines)
{
    for (const StatusCase& cr_case : sv_status_cases) {
        SCOPED_TRACE(cr_case.mp_comment);
        StringAdaptor v_version;
        StringAdaptor v_code;
        StringAdaptor v_reason;
        const FixedString v_error = ParseStatusLine(v_version, v_code, v_reason, StringAdaptor(cr_case.mp_line, 0));
        EXPECT_STREQ(cr_case.mp_error, v_error.GetString());
        if (*cr_case.mp_error == '\0') {
            EXPECT_EQ(cr_case.mp_code, Text(v_code));
            EXPECT_EQ(cr_case.mp_reason, Text(v_reason));
        }
    }
}

struct HeaderCase {
    const char* mp_line;
    const char* mp_result;
    const char* mp_name;
    const char* mp_value;
};

TEST(HttpResponseHeaderLine, TableOfLines)
{
    const HeaderCase v_cases[] = {
        {"Content-Type: text/xml", "", "Content-Type", "text/xml"},
        {"X:    leading blanks", "", "X", "leading blanks"},
        {"X: trailing  ", "", "X", "trailing  "},
        {"X:", "", "X", ""},
        {"X:   ", "", "X", ""},
        {"Name : v", "", "Name ", "v"},
        {": v", "", "", "v"},
        {"a: b: c", "", "a", "b: c"},
        {"", "(blank)", "", ""},
        {"no colon here", "The header line does not have ':'. (\"no colon here\")", "", ""},
    };
    for (const HeaderCase& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.mp_line);
        StringAdaptor v_name;
        StringAdaptor v_value;
        const FixedString v_result = SplitHeaderLine(v_name, v_value, StringAdaptor(cr_case.mp_line, 0));
        EXPECT_STREQ(cr_case.mp_result, v_result.GetString());
        EXPECT_EQ(cr_case.mp_name, Text(v_name));
        EXPECT_EQ(cr_case.mp_value, Text(v_value));
    }
    // The message holds at most 255 characters.
    StringAdaptor v_name;
    StringAdaptor v_value;
    const std::string v_long(1000, 'x');
    EXPECT_EQ(255U, SplitHeaderLine(v_name, v_value, StringAdaptor(v_long.c_str(), 0)).GetLength());
}

TEST(HttpResponseParse, SimpleReplyWithXmlBody)
{
    const HttpResponse v_response(Bytes("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n<a>x</a>"));
    EXPECT_EQ("HTTP/1.1", Text(v_response.GetVersion()));
    EXPECT_EQ(200, v_response.GetResponseCode());
    EXPECT_EQ("OK", Text(v_response.GetReasonPhrase()));
    ASSERT_EQ(1U, v_response.GetHeaders().size());
    EXPECT_EQ("text/xml", Header(v_response, "Content-Type"));
    EXPECT_EQ("<a>x</a>", Text(v_response.GetBody()));
}

TEST(HttpResponseParse, InterimAndChallengeRepliesLeaveOnlyTheFinalOne)
{
    const std::string v_final = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{}";
    const std::string v_inputs[] = {
        "HTTP/1.1 100 Continue\r\n\r\n" + v_final,
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\"\r\nContent-Length: 0\r\n\r\n" + v_final,
        "HTTP/1.1 100 Continue\n\nHTTP/1.1 401 No\nX-Old: 1\n\n" + v_final,
    };
    for (const std::string& cr_input : v_inputs) {
        SCOPED_TRACE(cr_input);
        const HttpResponse v_response(Bytes(cr_input));
        EXPECT_EQ(200, v_response.GetResponseCode());
        EXPECT_EQ("OK", Text(v_response.GetReasonPhrase()));
        EXPECT_EQ(1U, v_response.GetHeaders().size());
        EXPECT_EQ("<none>", Header(v_response, "WWW-Authenticate"));
        EXPECT_EQ("{}", Text(v_response.GetBody()));
    }
}

TEST(HttpResponseParse, BodyIsTakenWholeAndUnchanged)
{
    const std::string v_body("line1\r\n\r\nKey: value\n\rHTTP/1.1 nope\r\nend\0tail", 43);
    const HttpResponse v_response(Bytes("HTTP/1.0 500 Internal\r\nA: 1\r\n\r\n" + v_body));
    EXPECT_EQ(500, v_response.GetResponseCode());
    EXPECT_EQ(v_body, Text(v_response.GetBody()));
}

TEST(HttpResponseParse, EmptyBodyCases)
{
    const char* const v_inputs[] = {"HTTP/1.1 204 No Content\r\nA: 1\r\n\r\n", "HTTP/1.1 204 No Content\r\nA: 1\r\n",
                                    "HTTP/1.1 204 No Content"};
    for (const char* cp_input : v_inputs) {
        SCOPED_TRACE(cp_input);
        const HttpResponse v_response{FixedString(cp_input)};
        EXPECT_EQ(204, v_response.GetResponseCode());
        EXPECT_EQ(0U, v_response.GetBody().GetLength());
    }
}

TEST(HttpResponseParse, HeaderNamesIgnoreCaseAndTheLastFieldWins)
{
    const HttpResponse v_response(
        FixedString("HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nset-cookie: b=2\r\nX-Value:  v \r\n\r\n"));
    EXPECT_EQ(2U, v_response.GetHeaders().size());
    EXPECT_EQ("b=2", Header(v_response, "SET-COOKIE"));
    EXPECT_EQ("b=2", Header(v_response, "set-cookie"));
    EXPECT_EQ("v ", Header(v_response, "x-value"));
}

TEST(HttpResponseParse, MalformedRepliesThrowCodeZeroAfterTheirLogLine)
{
    struct Case {
        const char* mp_input;
        const char* mp_log;
    } v_cases[] = {
        {"HTTP/1.1 20 OK\r\n\r\n",
         "failed in analyzing the Status Line of the HTTP Response. (Invalid expression for Response Code.)"},
        {"garbage",
         "failed in analyzing the Status Line of the HTTP Response. (There is no HTTP Response Code.)"},
        {"HTTP/1.1 200 OK\r\nBroken header\r\n\r\n",
         "failed in analyzing the Header Line of the HTTP Response. (The header line does not have ':'. (\"Broken "
         "header\"))"},
        {"HTTP/1.1 200 OK\r\n folded: x\r\n\tcontinued\r\n\r\n",
         "failed in analyzing the Header Line of the HTTP Response."},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.mp_input);
        testsupport::LogCapture v_log(6);
        try {
            const HttpResponse v_response{FixedString(cr_case.mp_input)};
            ADD_FAILURE() << "no exception";
        } catch (const CURLException& cr_e) {
            EXPECT_EQ(0, cr_e.GetCode());
            EXPECT_STREQ("fail in cURL operation. Returned Code = 0", cr_e.what());
        }
        EXPECT_TRUE(v_log.Contains(cr_case.mp_log)) << v_log.All();
    }
}

TEST(HttpResponseParse, EmptyDataIsAnAssertionFailure)
{
    testsupport::LogCapture v_log(6);
    EXPECT_THROW(HttpResponse{FixedString()}, AssertFailedException);
}

TEST(HttpClientText, CreateServerAddress)
{
    struct Case {
        const char* mp_server;
        uint16_t mv_port;
        const char* mp_path;
        const char* mp_expected;
    } v_cases[] = {
        {"example.test", 443, "api/v1/camera/codecheck", "example.test:443/api/v1/camera/codecheck"},
        {"example.test/", 443, "/api", "example.test:443/api"},
        {"example.test//", 8080, "//api", "example.test/:8080//api"},
        {"example.test", 80, "", "example.test:80/"},
    };
    for (const auto& cr_case : v_cases) {
        EXPECT_STREQ(cr_case.mp_expected,
                     CreateServerAddress(FixedString(cr_case.mp_server), cr_case.mv_port, FixedString(cr_case.mp_path))
                         .GetString());
    }
    testsupport::LogCapture v_log(6);
    EXPECT_THROW(CreateServerAddress(FixedString(), 443, FixedString("x")), AssertFailedException);
}

TEST(HttpClientText, EndPointForms)
{
    const IPEndPoint v_v4(FixedString("192.0.2.1"), 8080, 0);
    const IPEndPoint v_v6(FixedString("2001:db8::1"), 80, IPEndPoint::KIND_IPV6_LITERAL);
    EXPECT_STREQ("192.0.2.1", v_v4.GetHostForUrl().GetString());
    EXPECT_STREQ("[2001:db8::1]", v_v6.GetHostForUrl().GetString());
    EXPECT_STREQ("2001:db8::1:80", v_v6.ToString().GetString());
    EXPECT_STREQ("192.0.2.1:8080", v_v4.ToString().GetString());
    EXPECT_GT(0, IPEndPoint(FixedString("192.0.2.1"), 80, 0).Compare(v_v4));
    EXPECT_EQ(0, IPEndPoint(v_v4).Compare(v_v4));
}

TEST(HttpClientText, UrlEncodeAndDecode)
{
    testsupport::EnsureCurlGlobalInit();
    EasyCURL v_curl(FixedString("enc"));
    EXPECT_STREQ("", v_curl.URLEncode(FixedString()).GetString());
    EXPECT_STREQ("AZaz09-._~", v_curl.URLEncode(FixedString("AZaz09-._~")).GetString());
    EXPECT_STREQ("a%20b%26c%2F%3D", v_curl.URLEncode(FixedString("a b&c/=")).GetString());
    const FixedString v_decoded = v_curl.URLDecode(FixedString("a%00b%20"));
    EXPECT_EQ(std::string("a\0b ", 4), std::string(v_decoded.GetString(), v_decoded.GetLength()));
}

TEST(HttpClientText, DefaultCaFileIsBesideTheExecutable)
{
    char v_exe[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", v_exe, sizeof(v_exe) - 1), 0);
    std::string v_expected(v_exe);
    v_expected.resize(v_expected.rfind('/') + 1);
    EXPECT_EQ(v_expected + "data/cacert.pem", DefaultCAFilePath().GetString());
}

TEST(HttpClientText, DebugLinesHideCredentials)
{
    struct Case {
        const char* mp_line;
        const char* mp_expected;
    } v_cases[] = {
        {"Authorization: Basic Y2FtdXNlcjpjYW1wYXNz", "Authorization: ***"},
        {"authorization: Digest username=\"u\", response=\"abc\"", "authorization: ***"},
        {"Proxy-Authorization: Basic eA==", "Proxy-Authorization: ***"},
        {"Cookie: session=secret", "Cookie: ***"},
        {"Set-Cookie: session=secret; Path=/", "Set-Cookie: ***"},
        {"GET /upload?sig=abc&x=1 HTTP/1.1", "GET /upload?*** HTTP/1.1"},
        {"PUT /c/log.txt?sv=1&sig=abc HTTP/1.1", "PUT /c/log.txt?*** HTTP/1.1"},
        {"Location: https://other.example.net/image.bin?sig=abc", "Location: https://other.example.net/image.bin?***"},
        {"Issue another request to this URL: 'https://a.example.net/x?sig=abc'",
         "Issue another request to this URL: 'https://a.example.net/x?***"},
        {"GET /upload?x=\"abc HTTP/1.1", "GET /upload?*** HTTP/1.1"},
        {"POST /onvif/device_service HTTP/1.1", "POST /onvif/device_service HTTP/1.1"},
        {"Content-Type: text/xml", "Content-Type: text/xml"},
        {"Server auth using Basic with user 'TOKEN'", "Server auth using Basic with user '***'"},
        {"Proxy auth using Digest with user 'a'b c'", "Proxy auth using Digest with user '***'"},
        {"Issue another request to this URL: 'https://TOKEN@a.example.net/x?sig=abc'",
         "Issue another request to this URL: 'https://***@a.example.net/x?***"},
        {"Location: https://u:pw@other.example.net/image.bin", "Location: https://***@other.example.net/image.bin"},
        {"Uses proxy env variable https_proxy == 'http://u:pw@proxy:3128'",
         "Uses proxy env variable https_proxy == 'http://***@proxy:3128'"},
    };
    for (const auto& cr_case : v_cases) {
        EXPECT_EQ(cr_case.mp_expected, MaskCurlDebugLine(cr_case.mp_line));
    }
}

// libcurl may hand a long request over in pieces that end inside a line. Wherever the
// block is cut into three pieces, no part of the query or of the masked field reaches a
// line, and a line that no cut falls into is shown as usual.
TEST(HttpClientText, DebugPiecesOfOneLineAreMaskedToItsEnd)
{
    const std::string v_block = "PUT /c/log.bin?pad=qq&sig=SeCrEt1 HTTP/1.1\r\nHost: s.example\r\n"
                                "Authorization: Basic SeCrEt2\r\nx-ms-blob-type: BlockBlob\r\n\r\n";
    const size_t v_host_begin = v_block.find("Host:");
    const size_t v_host_end = v_block.find("\r\n", v_host_begin);
    for (size_t v_first = 1; v_first < v_block.size(); ++v_first) {
        for (size_t v_second = v_first; v_second < v_block.size(); ++v_second) {
            SCOPED_TRACE("cut at " + std::to_string(v_first) + " and " + std::to_string(v_second));
            testsupport::LogCapture v_log(8888);
            CurlDebugData v_debug("T");
            const size_t v_cuts[] = {0, v_first, v_second, v_block.size()};
            for (size_t v_i = 0; v_i + 1 < 4; ++v_i) {
                std::string v_piece = v_block.substr(v_cuts[v_i], v_cuts[v_i + 1] - v_cuts[v_i]);
                CurlDebugToLog(nullptr, CURLINFO_HEADER_OUT, &v_piece[0], v_piece.size(), &v_debug);
            }
            const std::string v_all = v_log.All();
            ASSERT_EQ(std::string::npos, v_all.find("SeCrEt")) << v_all;
            const auto cuts_into = [&](size_t v_cut) { return v_cut > v_host_begin && v_cut < v_host_end; };
            if (!cuts_into(v_first) && !cuts_into(v_second)) {
                ASSERT_TRUE(v_log.Contains("[cURL](T) > Host: s.example")) << v_all;
            }
        }
    }
    // Each kind has its own open line: a cut request does not mask the reply's lines.
    testsupport::LogCapture v_log(8888);
    CurlDebugData v_debug("T");
    std::string v_out = "GET /a?sig=SeCrEt3";
    std::string v_in = "HTTP/1.1 200 OK\r\n";
    CurlDebugToLog(nullptr, CURLINFO_HEADER_OUT, &v_out[0], v_out.size(), &v_debug);
    CurlDebugToLog(nullptr, CURLINFO_HEADER_IN, &v_in[0], v_in.size(), &v_debug);
    EXPECT_TRUE(v_log.Contains("[cURL](T) < HTTP/1.1 200 OK")) << v_log.All();
    EXPECT_EQ(std::string::npos, v_log.All().find("SeCrEt")) << v_log.All();
}

} // namespace
