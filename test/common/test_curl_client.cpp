// HTTP client against the real test peer on loopback: URL and query, bodies, status
// codes, TLS verification, time-outs, raw replies, and what reaches the log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <thread>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "DURedEzo_Limits.h"
#include "DURedEzo_cURL.h"
#include "DURedEzo_cURLMulti.h"
#include "DURedEzo_Time.h"
#include "support/CiSkip.h"
#include "support/HttpPeer.h"
#include "support/LogCapture.h"
#include "support/TestCerts.h"

using namespace DURedEzo_RazirOvEVud;
using testsupport::HttpPeer;

namespace {

// What the callback saw.
struct Reply {
    // Counts the callback runs, so that a test can tell a request without a reply (0) from an
    // empty reply that was delivered (1).
    int calls = 0;
    int64_t code = 0;
    std::string body;
    std::string content_type;
};

// Passed to the client as its callback, with the caller's Reply as the user pointer. Body and
// content type are copied into the Reply's own strings, so that they can be checked after the
// request has ended.
void Collect(const HttpResponse& cr_response, void* p_user)
{
    Reply* p_reply = static_cast<Reply*>(p_user);
    ++p_reply->calls;
    p_reply->code = cr_response.GetResponseCode();
    // Assigned with its length, so that zero bytes in a body do not cut it short.
    p_reply->body.assign(cr_response.GetBody().GetString(), cr_response.GetBody().GetLength());
    StringAdaptor v_type;
    if (cr_response.FindHeader("content-type", v_type)) {
        p_reply->content_type.assign(v_type.GetString(), v_type.GetLength());
    }
}

// One request with the usual defaults; returns the libcurl code of a thrown
// CURLException, or -1 when nothing was thrown.
struct Request {
    bool https = false;
    bool post = false;
    std::string address;
    HttpParamMap query;
    HttpHeaderFieldMap headers;
    std::string body;
    std::string ca_file;
    uint32_t timeout_sec = 5;
    bool verify = true;
    size_t max_reply_bytes = 0; // 0: the client's default
};

// The result has three kinds of value. -1 means no CURLException, which no libcurl code can be
// confused with because those start at 0. A positive value is a libcurl error. 0 is an exception
// thrown although libcurl itself was content, as when the reply parser refuses a header. An HTTP
// error status is none of these: it arrives through r_reply. p_what is written only when an
// exception was caught.
int Send(const Request& cr_request, Reply& r_reply, std::string* p_what = nullptr)
{
    EasyCURL v_curl(FixedString("test request"));
    v_curl.SetPeerVerification(cr_request.verify);
    if (cr_request.max_reply_bytes != 0) {
        v_curl.SetMaxReplyBytes(cr_request.max_reply_bytes);
    }
    try {
        // The body goes in with its size, since test bodies hold zero bytes; the address and the
        // CA file are plain C strings. An empty ca_file is passed on as an empty string, which the
        // TLS tests use to mean the system store.
        v_curl.SendGetPostRequest(&Collect, &r_reply, cr_request.https, cr_request.post,
                                  FixedString(cr_request.address.c_str()), nullptr, cr_request.query,
                                  cr_request.headers,
                                  FixedString(cr_request.body.data(), static_cast<uint32_t>(cr_request.body.size())),
                                  FixedString(), FixedString(cr_request.ca_file.c_str()), cr_request.timeout_sec);
    } catch (const CURLException& cr_e) {
        if (p_what != nullptr) {
            *p_what = cr_e.what();
        }
        return cr_e.GetCode();
    }
    return -1;
}

// More than loopback socket buffers hold between the peer's writes and the client's reads.
constexpr size_t SOCKET_SLACK_BYTES = 32 * 1024 * 1024;

// GoogleTest builds a new fixture object for each test, so every test has a peer of its own. A
// test may stop it or count its requests without disturbing the others.
class HttpClientTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so that no test talks to a peer that
    // did not start.
    void SetUp() override { ASSERT_TRUE(mv_peer.Start()); }
    HttpPeer mv_peer;
};

TEST_F(HttpClientTest, QueryIsEncodedInMapOrder)
{
    Request v_request;
    v_request.address = mv_peer.Address("/echo");
    v_request.query[FixedString("a b")] = FixedString("x&y");
    // Inserted second but expected first in the query: the order comes from the map, not from the
    // insertion.
    v_request.query[FixedString("0")] = FixedString("z");
    Reply v_reply;
    EXPECT_EQ(-1, Send(v_request, v_reply));
    ASSERT_EQ(1, v_reply.calls);
    EXPECT_EQ(200, v_reply.code);
    // The space becomes %20 and the ampersand inside the value %26; left as it is, the ampersand
    // would split "x&y" into a value and a further parameter.
    EXPECT_NE(std::string::npos, v_reply.body.find("\"query\":\"0=z&a%20b=x%26y\"")) << v_reply.body;
    EXPECT_NE(std::string::npos, v_reply.body.find("\"method\":\"GET\"")) << v_reply.body;
}

TEST_F(HttpClientTest, PostBodiesArriveByteExact)
{
    // The length must be given, or the string would end at the zero byte after "bin". It counts 3
    // letters, the bytes 00, 01 and ff, 4 bytes of line ends and 3 letters: 13. The blank line in
    // the middle looks like the end of a header block and must still travel as body.
    const std::string v_binary("bin\0\x01\xff\r\n\r\nend", 13);
    struct Case {
        std::string body;
        const char* hex;
    } v_cases[] = {
        {"<s:Envelope>x</s:Envelope>", "3c733a456e76656c6f70653e783c2f733a456e76656c6f70653e"},
        {v_binary, "62696e0001ff0d0a0d0a656e64"},
        {"", ""},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.hex);
        Request v_request;
        v_request.post = true;
        v_request.address = mv_peer.Address("/echo");
        v_request.body = cr_case.body;
        Reply v_reply;
        EXPECT_EQ(-1, Send(v_request, v_reply));
        EXPECT_NE(std::string::npos, v_reply.body.find("\"method\":\"POST\"")) << v_reply.body;
        // The closing quote belongs to the search text, so the whole body has to match, not just
        // its beginning. For the empty case this means that no body byte was sent.
        EXPECT_NE(std::string::npos, v_reply.body.find(std::string("\"body_hex\":\"") + cr_case.hex + "\""))
            << v_reply.body;
    }
}

TEST_F(HttpClientTest, EmptyPostNeverReadsStdin)
{
    // Put data on this process's stdin: a POST without a body must leave it unread.
    int v_pipe[2];
    // libcurl's default read callback takes the data of a POST from stdin when no body was set.
    // The pipe makes such a read visible, and keeps the test from waiting on a terminal.
    ASSERT_EQ(0, ::pipe(v_pipe));
    ASSERT_EQ(9, ::write(v_pipe[1], "FROMSTDIN", 9));
    // Keeps the real stdin so that it can be put back right after the request; the rest of the
    // test process needs it.
    const int v_saved_stdin = ::dup(STDIN_FILENO);
    ::dup2(v_pipe[0], STDIN_FILENO);
    Request v_request;
    v_request.post = true;
    v_request.address = mv_peer.Address("/echo");
    Reply v_reply;
    // The result is only stored here and checked further down, once stdin is restored and the pipe
    // is closed.
    const int v_result = Send(v_request, v_reply);
    ::dup2(v_saved_stdin, STDIN_FILENO);
    ::close(v_saved_stdin);
    ::close(v_pipe[1]);
    char v_left[16] = {};
    // The write end is already closed at this point. Had the request consumed the nine bytes, this
    // read would return 0 at once instead of blocking for more.
    const ssize_t v_read = ::read(v_pipe[0], v_left, sizeof(v_left));
    ::close(v_pipe[0]);
    EXPECT_EQ(-1, v_result);
    EXPECT_NE(std::string::npos, v_reply.body.find("\"body_hex\":\"\"")) << v_reply.body;
    // The empty body has to be announced as length 0, not just left out.
    EXPECT_NE(std::string::npos, v_reply.body.find("[\"Content-Length\",\"0\"]")) << v_reply.body;
    EXPECT_EQ(9, v_read);
}

TEST_F(HttpClientTest, ErrorStatusIsAReply)
{
    for (int v_status : {404, 500, 401}) {
        Request v_request;
        v_request.address = mv_peer.Address("/status/" + std::to_string(v_status));
        Reply v_reply;
        // -1 although the server reports an error: the status is handed to the callback together
        // with its body, and judging it is left to the caller.
        EXPECT_EQ(-1, Send(v_request, v_reply));
        EXPECT_EQ(1, v_reply.calls);
        EXPECT_EQ(v_status, v_reply.code);
        EXPECT_EQ("status " + std::to_string(v_status), v_reply.body);
    }
}

TEST_F(HttpClientTest, HeaderFieldsAndEmptyValueRemovesDefault)
{
    Request v_request;
    v_request.address = mv_peer.Address("/echo");
    // libcurl adds an Accept field by itself; an empty value in the map has to suppress it, not
    // send an empty field.
    v_request.headers[FixedString("Accept")] = FixedString();
    v_request.headers[FixedString("X-Test")] = FixedString("v1");
    v_request.headers[FixedString("x-test")] = FixedString("v2"); // same name: replaces
    Reply v_reply;
    EXPECT_EQ(-1, Send(v_request, v_reply));
    EXPECT_EQ(std::string::npos, v_reply.body.find("[\"Accept\"")) << v_reply.body;
    // The names differ only in case and count as one entry: the value set last is expected under
    // the spelling used first.
    EXPECT_NE(std::string::npos, v_reply.body.find("[\"X-Test\",\"v2\"]")) << v_reply.body;
}

TEST_F(HttpClientTest, RawRepliesParseOrFailWithTheParserLine)
{
    // A code of 0 does not mean success here: libcurl finished with CURLE_OK and the client's own
    // parser then threw. A positive code means that libcurl refused the reply itself, and -1 that
    // the callback got it. The first case puts an interim 100 block before the final one, so the
    // status and content type must come from the last header block.
    struct Case {
        std::string raw;
        int code;       // expected libcurl/parser code, -1 for success
        int64_t status; // expected status on success
        const char* log;
    } v_cases[] = {
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Type: text/final\r\nContent-Length: 2\r\n\r\nok", -1,
         200, ""},
        // libcurl itself refuses a two-digit code before the reply reaches the parser.
        {"HTTP/1.1 20 OK\r\nContent-Length: 2\r\n\r\nok", CURLE_UNSUPPORTED_PROTOCOL, 0,
         "[EasyCURL::SendGetPostRequest] cURL request failed. (test request)"},
        // libcurl lets these pass; the parser refuses them.
        {"HTTP/1.1  200 OK\r\nContent-Length: 2\r\n\r\nok", 0, 0,
         "failed in analyzing the Status Line of the HTTP Response. (Invalid expression for Response Code.)"},
        {"HTTP/1.1 200OK\r\nContent-Length: 2\r\n\r\nok", 0, 0,
         "failed in analyzing the Status Line of the HTTP Response. (Invalid expression for Response Code.)"},
        // A plain header line without a colon is refused by libcurl itself ...
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nNoColonHere\r\n\r\nok", CURLE_WEIRD_SERVER_REPLY, 0,
         "[EasyCURL::SendGetPostRequest] cURL request failed. (test request)"},
        // ... a folded one (no colon, leading blanks) passes libcurl and fails the parser.
        {"HTTP/1.1 200 OK\r\nX-A: 1\r\n  continued\r\nContent-Length: 2\r\n\r\nok", 0, 0,
         "failed in analyzing the Header Line of the HTTP Response. (The header line does not have ':'. (\"  "
         "continued\"))"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.raw);
        testsupport::LogCapture v_log(6);
        Request v_request;
        // The raw reply travels inside the URL path; the encoding keeps its line ends and blanks
        // from breaking the request line.
        v_request.address = mv_peer.Address("/raw/" + testsupport::Base64Url(cr_case.raw));
        Reply v_reply;
        const int v_result = Send(v_request, v_reply);
        EXPECT_EQ(cr_case.code, v_result) << v_log.All();
        if (cr_case.code == -1) {
            EXPECT_EQ(cr_case.status, v_reply.code);
            EXPECT_EQ("ok", v_reply.body);
            EXPECT_EQ("text/final", v_reply.content_type);
        } else {
            // A refused reply must not reach the callback, not even in part.
            EXPECT_EQ(0, v_reply.calls);
            EXPECT_TRUE(v_log.Contains(cr_case.log)) << v_log.All();
        }
    }
}

TEST_F(HttpClientTest, RefusedConnectionThrowsWithoutCallback)
{
    // Read while the peer still runs, because the address is put together by hand after the stop.
    // Nothing listens on that port then, so the connection is refused at once.
    const int v_port = mv_peer.Port();
    mv_peer.Process().Stop();
    testsupport::LogCapture v_log(6);
    Request v_request;
    v_request.address = "127.0.0.1:" + std::to_string(v_port) + "/echo";
    Reply v_reply;
    std::string v_what;
    EXPECT_EQ(CURLE_COULDNT_CONNECT, Send(v_request, v_reply, &v_what));
    // 7 is the number of CURLE_COULDNT_CONNECT; the text of the exception carries the same code as
    // GetCode().
    EXPECT_EQ("fail in cURL operation. Returned Code = 7", v_what);
    EXPECT_EQ(0, v_reply.calls);
    EXPECT_TRUE(v_log.Contains("[EasyCURL::SendGetPostRequest] cURL request failed. (test request)"));
}

TEST_F(HttpClientTest, SilentServerTimesOutWithCode28)
{
    Request v_request;
    v_request.address = mv_peer.Address("/silent");
    v_request.timeout_sec = 1;
    Reply v_reply;
    const int64_t v_start = MonotonicMilliSeconds();
    EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, Send(v_request, v_reply));
    const int64_t v_elapsed = MonotonicMilliSeconds() - v_start;
    // The lower bound shows that the request really waited for its one second, with 50 ms of
    // tolerance. The upper bound shows that this value was used and not the default of 5 seconds
    // in Request.
    EXPECT_GE(v_elapsed, 950);
    EXPECT_LT(v_elapsed, 2500);
}

TEST_F(HttpClientTest, ReplyOverTheLimitEndsTheTransfer)
{
    constexpr size_t LIMIT = 64 * 1024;
    // The limit has to hold on two paths: a length announced in the header can be refused before
    // the body, while a chunked body has no announced length and must be counted as it arrives.
    // With a limit of 65536 bytes, 1000 passes and 200000 fails on both.
    struct Case {
        const char* comment;
        std::string path;
        size_t limit; // 0: the default limit
        int expected; // -1: success
    } v_cases[] = {
        {"announced body below the limit", "/size/1000", LIMIT, -1},
        {"chunked body below the limit", "/stream/1000", LIMIT, -1},
        {"announced length over the limit: refused before the body", "/size/200000", LIMIT, CURLE_FILESIZE_EXCEEDED},
        {"chunked body over the limit: cut off while arriving", "/stream/200000", LIMIT, CURLE_FILESIZE_EXCEEDED},
        {"endless body", "/stream/endless", LIMIT, CURLE_FILESIZE_EXCEEDED},
        {"endless body under the default limit", "/stream/endless", 0, CURLE_FILESIZE_EXCEEDED},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.comment);
        testsupport::LogCapture v_log(2);
        Request v_request;
        v_request.address = mv_peer.Address(cr_case.path);
        v_request.max_reply_bytes = cr_case.limit;
        v_request.timeout_sec = 20; // an unbounded reply would run into this instead
        Reply v_reply;
        std::string v_what;
        // One peer serves all the cases and its counter keeps growing, so only the difference
        // belongs to this request.
        const long long v_streamed_before = mv_peer.StreamedBytes();
        EXPECT_EQ(cr_case.expected, Send(v_request, v_reply, &v_what)) << v_what;
        // The peer could not send much more than the limit: what the socket buffers hold.
        const size_t v_limit = cr_case.limit != 0 ? cr_case.limit : Limits::MAX_HTTP_REPLY_BYTES;
        // For the 64 KiB limit the bound is 65536 + 33554432 = 33619968 bytes. An endless stream
        // that was really read until the 20 second time-out should go far beyond it.
        EXPECT_LT(mv_peer.StreamedBytes() - v_streamed_before, static_cast<long long>(v_limit + SOCKET_SLACK_BYTES));
        if (cr_case.expected == -1) {
            EXPECT_EQ(1000U, v_reply.body.size());
            continue;
        }
        // 63 is the number of CURLE_FILESIZE_EXCEEDED, the same for an announced and for a counted
        // excess.
        EXPECT_EQ("fail in cURL operation. Returned Code = 63", v_what);
        EXPECT_EQ(0, v_reply.calls);
        EXPECT_TRUE(v_log.Contains("The reply is longer than the limit of " + std::to_string(v_limit) +
                                   " bytes; the transfer was ended. (test request)"))
            << v_log.All();
    }
}

TEST_F(HttpClientTest, AbortEndsARunningTransferAtOnce)
{
    EasyCURL v_curl(FixedString("abort"));
    Reply v_reply;
    // The pause lets the transfer get under way, so that the abort meets a request already waiting
    // for its reply. RequestAbort is called from a second thread because this one is blocked in
    // SendGetPostRequest.
    std::thread v_aborter([&v_curl] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        v_curl.RequestAbort();
    });
    const int64_t v_start = MonotonicMilliSeconds();
    int v_code = -1;
    try {
        v_curl.SendGetPostRequest(&Collect, &v_reply, false, false, FixedString(mv_peer.Address("/silent").c_str()),
                                  nullptr, HttpParamMap(), HttpHeaderFieldMap(), FixedString(), FixedString(),
                                  FixedString(), 10);
    } catch (const CURLException& cr_e) {
        v_code = cr_e.GetCode();
    }
    // The thread holds a reference to v_curl and has to end before that object goes out of scope;
    // a std::thread destroyed while joinable would also terminate the program.
    v_aborter.join();
    EXPECT_EQ(CURLE_ABORTED_BY_CALLBACK, v_code);
    // The request's own time-out is 10 seconds, so an end within 1.5 seconds can only come from
    // the abort made after 200 ms.
    EXPECT_LT(MonotonicMilliSeconds() - v_start, 1500);
}

class HttpsClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testsupport::MakeTestCerts(mv_dir, {"IP:127.0.0.1", "DNS:localhost"}, mv_certs));
        // A second CA that did not issue the peer's certificate. The "other-" prefix keeps its
        // files apart from the first set, as both lie in the same directory.
        ASSERT_TRUE(testsupport::MakeTestCerts(mv_dir, {"IP:127.0.0.1"}, mv_other_certs, 30, "other-"));
        ASSERT_TRUE(mv_peer.Start({"--tls-cert", mv_certs.mv_server_cert, "--tls-key", mv_certs.mv_server_key}));
    }
    testsupport::TempDir mv_dir;
    testsupport::TestCerts mv_certs;
    testsupport::TestCerts mv_other_certs;
    HttpPeer mv_peer;
};

TEST_F(HttpsClientTest, VerificationAgainstTheGivenCaOrTheSystemStore)
{
    // Each case changes only the trust given to the client; the server and its certificate stay
    // the same. The last two both come without a CA file, so verify alone makes the difference
    // between refusal and success.
    struct Case {
        const char* comment;
        std::string ca_file;
        bool verify;
        int expected; // -1: success
    } v_cases[] = {
        {"right CA", mv_certs.mv_ca_cert, true, -1},
        {"wrong CA", mv_other_certs.mv_ca_cert, true, CURLE_PEER_FAILED_VERIFICATION},
        {"no CA file: system store, which does not know the test CA", "", true, CURLE_PEER_FAILED_VERIFICATION},
        {"camera exception: verification off", "", false, -1},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.comment);
        Request v_request;
        v_request.https = true;
        v_request.address = mv_peer.Address("/echo");
        v_request.ca_file = cr_case.ca_file;
        v_request.verify = cr_case.verify;
        Reply v_reply;
        std::string v_what;
        EXPECT_EQ(cr_case.expected, Send(v_request, v_reply, &v_what));
        if (cr_case.expected == CURLE_PEER_FAILED_VERIFICATION) {
            // 60 is the number of CURLE_PEER_FAILED_VERIFICATION.
            EXPECT_EQ("fail in cURL operation. Returned Code = 60", v_what);
        } else {
            EXPECT_EQ(200, v_reply.code);
        }
    }
}

// The system trust store is replaced, in a private mount namespace of a child process, by
// a directory that trusts the test CA. With a CA file given, only that file may decide.
class SystemStoreTest : public HttpsClientTest
{
protected:
    void SetUp() override
    {
        HttpsClientTest::SetUp();
        // A CA with a name of its own: a CA file that names the server's issuer would be
        // searched first and hide the CA directory.
        ASSERT_TRUE(testsupport::MakeTestCerts(mv_dir, {"IP:127.0.0.1"}, mv_unrelated_certs, 30, "unrelated-",
                                               "UnrelatedTestCA"));
    }
    testsupport::TestCerts mv_unrelated_certs;

    // Results of the requests, run in the child; false when the child could not mount.
    bool RunWithTestCaAsSystemStore(const std::vector<std::string>& cr_ca_files, std::vector<int>& r_results)
    {
        const std::string v_store = mv_dir.File("store");
        std::filesystem::create_directories(v_store);
        std::filesystem::copy_file(mv_certs.mv_ca_cert, v_store + "/ca-certificates.crt");
        // The CA is stored twice, as a bundle file and under its hash name, so that it is found
        // whether the TLS library reads a bundle or searches the directory.
        std::filesystem::copy_file(mv_certs.mv_ca_cert, v_store + "/" + SubjectHashName(mv_certs.mv_ca_cert));
        int v_pipe[2];
        if (::pipe(v_pipe) != 0) {
            return false;
        }
        // The child alone gets the changed mounts, and they vanish with it; the parent keeps the
        // real trust store. The network is not separated, so the child still reaches the peer on
        // loopback.
        const pid_t v_child = ::fork();
        if (v_child == 0) {
            ::close(v_pipe[0]);
            // The order matters. The new namespace comes first, then all mounts are made private,
            // because a shared root would pass the bind mount on to the rest of the system. Only
            // then is the store laid over the certificate directory. Exit code 77 tells the parent
            // that one of these steps was refused.
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(v_store.c_str(), "/etc/ssl/certs", nullptr, MS_BIND, nullptr) != 0) {
                ::_exit(77);
            }
            std::string v_out;
            for (const std::string& cr_ca_file : cr_ca_files) {
                Request v_request;
                v_request.https = true;
                v_request.address = mv_peer.Address("/echo");
                v_request.ca_file = cr_ca_file;
                Reply v_reply;
                v_out += std::to_string(Send(v_request, v_reply)) + "\n";
            }
            // One code per line, for three cases for instance "-1", "60", "-1". The child leaves
            // with _exit so that it runs no destructors or exit handlers: the temporary directory
            // and the peer belong to the parent.
            const bool v_written = ::write(v_pipe[1], v_out.data(), v_out.size()) == static_cast<ssize_t>(v_out.size());
            ::_exit(v_written ? 0 : 1);
        }
        ::close(v_pipe[1]);
        std::string v_text;
        char v_buffer[256];
        ssize_t v_read;
        // Ends when the last write end is closed, which is why the parent closed its own copy
        // first. Reading comes before waitpid so that the child can never hang on a full pipe.
        while ((v_read = ::read(v_pipe[0], v_buffer, sizeof(v_buffer))) > 0) {
            v_text.append(v_buffer, static_cast<size_t>(v_read));
        }
        ::close(v_pipe[0]);
        int v_status = 0;
        ::waitpid(v_child, &v_status, 0);
        // Only a refused mount yields false, which lets the caller skip. Any other bad end of the
        // child is a test failure and still returns true, with whatever codes arrived.
        if (WIFEXITED(v_status) && WEXITSTATUS(v_status) == 77) {
            return false;
        }
        EXPECT_TRUE(WIFEXITED(v_status) && WEXITSTATUS(v_status) == 0) << "child status " << v_status;
        std::istringstream v_in(v_text);
        int v_code;
        while (v_in >> v_code) {
            r_results.push_back(v_code);
        }
        return true;
    }

    // "<subject hash>.0", the name OpenSSL looks a CA up by in a CA directory.
    static std::string SubjectHashName(const std::string& cr_pem)
    {
        FILE* p_file = std::fopen(cr_pem.c_str(), "r");
        X509* p_cert = p_file != nullptr ? PEM_read_X509(p_file, nullptr, nullptr, nullptr) : nullptr;
        if (p_file != nullptr) {
            std::fclose(p_file);
        }
        // Stays in place when the file cannot be opened or parsed: the copy in the store then has
        // a name that no lookup by hash finds.
        char v_name[32] = "unreadable";
        if (p_cert != nullptr) {
            // Padded to eight hex digits, since the lookup uses the full width: a hash of 0x1a2b3c
            // gives "001a2b3c.0". The suffix numbers CAs that share a hash, starting at 0.
            std::snprintf(v_name, sizeof(v_name), "%08lx.0", X509_subject_name_hash(p_cert));
            X509_free(p_cert);
        }
        return v_name;
    }
};

TEST_F(SystemStoreTest, GivenCaFileIsTheOnlyTrust)
{
    struct Case {
        const char* comment;
        std::string ca_file;
        int expected; // -1: success
    } v_cases[] = {
        {"no CA file: the system store, which now trusts the test CA", "", -1},
        {"an unrelated CA's file: the system store must not help", mv_unrelated_certs.mv_ca_cert,
         CURLE_PEER_FAILED_VERIFICATION},
        {"the right CA's file", mv_certs.mv_ca_cert, -1},
    };
    // Kept in the order of the cases, because the results come back as bare numbers and are
    // matched by index.
    std::vector<std::string> v_files;
    for (const Case& cr_case : v_cases) {
        v_files.push_back(cr_case.ca_file);
    }
    std::vector<int> v_results;
    if (!RunWithTestCaAsSystemStore(v_files, v_results)) {
        SKIP_OR_FAIL_IN_CI("mounting in a private namespace was refused (root is needed); the system-store check did not run");
    }
    // Fatal, because the loop below indexes both lists; a child that ended early delivers fewer
    // codes than there are cases.
    ASSERT_EQ(std::size(v_cases), v_results.size());
    for (size_t v_i = 0; v_i < v_results.size(); ++v_i) {
        SCOPED_TRACE(v_cases[v_i].comment);
        EXPECT_EQ(v_cases[v_i].expected, v_results[v_i]);
    }
}

TEST_F(HttpsClientTest, HostNameIsVerified)
{
    // The certificate names 127.0.0.1 and localhost; the same server under another
    // loopback name fails the host check even with the right CA.
    Reply v_reply;
    EasyCURL v_curl(FixedString("host check"));
    // The form is host:port:address. It answers the lookup of this name within libcurl, so the
    // test needs no DNS and still reaches the peer on loopback.
    const std::string v_resolve = "wrongname.test:" + std::to_string(mv_peer.Port()) + ":127.0.0.1";
    curl_slist* p_resolve = curl_slist_append(nullptr, v_resolve.c_str());
    // libcurl keeps the pointer and does not copy the list, so it has to live until the request is
    // over and is freed only after that.
    v_curl.SetOption(CURLOPT_RESOLVE, p_resolve);
    int v_code = -1;
    try {
        v_curl.SendGetPostRequest(&Collect, &v_reply, true, false,
                                  FixedString(("wrongname.test:" + std::to_string(mv_peer.Port()) + "/echo").c_str()),
                                  nullptr, HttpParamMap(), HttpHeaderFieldMap(), FixedString(), FixedString(),
                                  FixedString(mv_certs.mv_ca_cert.c_str()), 5);
    } catch (const CURLException& cr_e) {
        v_code = cr_e.GetCode();
    }
    curl_slist_free_all(p_resolve);
    // The CA is the right one, so the chain is accepted and only the name can fail; libcurl
    // reports both kinds of failure with this code.
    EXPECT_EQ(CURLE_PEER_FAILED_VERIFICATION, v_code);
    EXPECT_EQ(0, v_reply.calls);
}

} // namespace

namespace {

TEST_F(HttpClientTest, MultipartUploadOfAFile)
{
    testsupport::TempDir v_dir;
    const std::string v_file = v_dir.File("upload.bin");
    FILE* p_file = std::fopen(v_file.c_str(), "wb");
    ASSERT_NE(nullptr, p_file);
    std::fputs("file contents", p_file);
    std::fclose(p_file);
    // UploadFile reports by its return value, and a 500 counts as a failure here, whereas EasyCURL
    // hands such a status on as a reply. The log text of the first two cases shows that the upload
    // was attempted, that of the third that it stopped at the file.
    struct Case {
        const char* comment;
        std::string path;
        std::string file;
        bool expected;
        const char* log;
    } v_cases[] = {
        {"accepted", "/echo/upload", v_file, true, "[MultiCURL::UploadFile] Method: POST"},
        {"refused by the server", "/status/500", v_file, false, "[MultiCURL::UploadFile] Method: POST"},
        {"missing file", "/echo/upload", v_dir.File("missing.bin"), false, "Failed to read file data from \""},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.comment);
        testsupport::LogCapture v_log(6);
        MultiCURL v_multi(FixedString("upload"));
        HttpParamMap v_query{{FixedString("name"), FixedString("a b")}};
        EXPECT_EQ(cr_case.expected, v_multi.UploadFile(FixedString(mv_peer.Address(cr_case.path).c_str()),
                                                       FilePath(cr_case.file.c_str()), v_query, HttpHeaderFieldMap()));
        EXPECT_TRUE(v_log.Contains(cr_case.log)) << v_log.All();
    }
    // Three cases but two requests: the missing file must be noticed before anything is sent to
    // the server.
    EXPECT_EQ(2, mv_peer.RequestCount());
}

} // namespace
