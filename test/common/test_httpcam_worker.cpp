// Camera HTTP worker against the real test peer: request forms, authentication, TLS to
// the camera, deadlines, callback failures, stopping, and credentials in the log.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "DURedEzo_HTTPCommToCam.h"
#include "DURedEzo_HTTPCommToCamSync.h"
#include "DURedEzo_Limits.h"
#include "DURedEzo_Time.h"
#include "support/ChildProcess.h"
#include "support/FileText.h"
#include "support/HttpPeer.h"
#include "support/LogCapture.h"
#include "support/ProjectPaths.h"
#include "support/TempDir.h"
#include "support/TestCerts.h"
#include "support/Wait.h"
#include "test_httpcam_support.h"

using namespace DURedEzo_RazirOvEVud;
using namespace httpcamtest;
using testsupport::HttpPeer;

namespace {

// Drives the camera HTTP worker against a local test peer and checks what each request's callback
// is given. A test fills a RequestSpec, binds it to an Outcome through MakeRequest, queues it and
// then waits on that Outcome, where the callback records its calls. The counters of the peer add
// what really reached the wire. The fixture starts the peer before the worker, because requests
// need a live address, and stops the worker after each test. Tests about stopping, process exit
// and TLS build their own worker or peer, since the fixture's lifetime does not suit them.
class HttpWorkerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp makes gtest skip the test body, so no request is sent to a peer
        // that did not start.
        ASSERT_TRUE(mv_peer.Start());
        mp_worker = std::make_shared<HttpCommToCameraThread>();
        ASSERT_TRUE(mp_worker->StartThread(true));
    }
    // An exchange that a test left hanging shows up here, as a worker that does not end within 5
    // seconds.
    void TearDown() override { EXPECT_TRUE(mp_worker->StopWorker(5000)); }

    // Sends one request and waits for its first callback.
    Outcome::Call Exchange(const RequestSpec& cr_spec, int v_wait_ms = 10000)
    {
        // Shared rather than a plain local, so that the record can outlive this function if the
        // wait below gives up before the callback has run.
        std::shared_ptr<Outcome> p_outcome = std::make_shared<Outcome>();
        mp_worker->EnqueueRequest(MakeRequest(p_outcome, cr_spec));
        // EXPECT and not ASSERT, because a fatal assertion can only return from a void function
        // and this one returns a value.
        EXPECT_TRUE(p_outcome->WaitCalls(1, v_wait_ms));
        std::vector<Outcome::Call> v_calls = p_outcome->Calls();
        EXPECT_EQ(1U, v_calls.size());
        // After a wait that timed out the list may be empty, and front() on an empty vector is
        // undefined. A default Call lets the caller's own checks fail instead.
        return v_calls.empty() ? Outcome::Call() : v_calls.front();
    }

    // Declared before the worker, so it is destroyed after the fixture has dropped its reference
    // to the worker.
    HttpPeer mv_peer;
    std::shared_ptr<HttpCommToCameraThread> mp_worker;
};

TEST_F(HttpWorkerTest, RequestFormsOnTheWire)
{
    const std::map<std::string, std::string> v_query{{"a b", "x&y"}};
    const std::map<std::string, std::string> v_accept{{"accept", "text/xml"}};
    struct Case {
        const char* comment;
        std::string url;
        // Null for a request without a query. For the first row the pair "a b" and "x&y" must
        // arrive as a%20b=x%26y: the space and the ampersand are escaped, the equals sign that
        // joins name and value is not.
        const std::map<std::string, std::string>* query;
        const std::map<std::string, std::string>* headers;
        const char* expect_in_echo;
        // The search is case-sensitive. A default header added by libcurl would be echoed as
        // "Accept" with a capital, while the caller's own "accept" of the third row does not match
        // and may be present.
        const char* expect_absent;
    } v_cases[] = {
        {"query is encoded", mv_peer.Address("/echo"), &v_query, nullptr, "\"query\":\"a%20b=x%26y\"", "[\"Accept\""},
        {"scheme in the URL is dropped", "https://" + mv_peer.Address("/echo/s"), nullptr, nullptr,
         "\"path\":\"/echo/s\"", "[\"Accept\""},
        {"caller's accept replaces the empty default", mv_peer.Address("/echo"), nullptr, &v_accept,
         "[\"accept\",\"text/xml\"]", "[\"Accept\""},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.comment);
        RequestSpec v_spec;
        v_spec.url = cr_case.url;
        v_spec.query = cr_case.query;
        v_spec.headers = cr_case.headers;
        const Outcome::Call v_call = Exchange(v_spec);
        EXPECT_EQ("", v_call.error);
        // This also proves that the https prefix of the second row had no effect: the fixture's
        // peer was started without a certificate, so a TLS handshake with it could not have led to
        // a 200.
        EXPECT_EQ(200, v_call.code);
        EXPECT_NE(std::string::npos, v_call.body.find(cr_case.expect_in_echo)) << v_call.body;
        EXPECT_EQ(std::string::npos, v_call.body.find(cr_case.expect_absent)) << v_call.body;
    }
}

TEST_F(HttpWorkerTest, PostBodyAndErrorStatus)
{
    RequestSpec v_spec;
    v_spec.post = true;
    v_spec.url = mv_peer.Address("/echo");
    // CR, LF and tab are in the body to show that it is sent byte for byte. In the expected hex
    // they are the 0d0a09 between 3e, the closing bracket of the tag, and 78, the letter x.
    v_spec.body = "<Envelope>\r\n\tx</Envelope>";
    Outcome::Call v_call = Exchange(v_spec);
    EXPECT_NE(std::string::npos, v_call.body.find("\"body_hex\":\"3c456e76656c6f70653e0d0a09783c2f456e76656c6f70653e\""))
        << v_call.body;

    RequestSpec v_missing;
    v_missing.url = mv_peer.Address("/status/404");
    v_call = Exchange(v_missing);
    // An HTTP error status is still a reply: the error text stays empty and the code and body are
    // delivered. The error text is for exchanges that failed as such.
    EXPECT_EQ("", v_call.error);
    EXPECT_TRUE(v_call.has_reply);
    EXPECT_EQ(404, v_call.code);
    EXPECT_EQ("status 404", v_call.body);
}

TEST_F(HttpWorkerTest, BasicAndDigestAuthentication)
{
    struct Case {
        const char* path;
        const char* password;
        int64_t code;
    } v_cases[] = {
        {"/digest/x", "campass", 200},
        {"/digest/x", "wrong", 401},
        {"/basic/x", "campass", 200},
        {"/basic/x", "wrong", 401},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(std::string(cr_case.path) + " " + cr_case.password);
        // Credentials belong to the worker, not to the request, so they are set anew before each
        // one. Right and wrong passwords alternate, so a login kept from the previous row would
        // turn an expected 401 into a 200.
        mp_worker->SetCredentials(FixedString("camuser"), FixedString(cr_case.password));
        RequestSpec v_spec;
        v_spec.url = mv_peer.Address(cr_case.path);
        const Outcome::Call v_call = Exchange(v_spec);
        EXPECT_EQ("", v_call.error);
        EXPECT_EQ(cr_case.code, v_call.code);
        if (cr_case.code == 200) {
            // Only the final reply's fields: the challenge's are gone.
            EXPECT_EQ(0U, v_call.headers.count("WWW-Authenticate"));
            // at() throws if the header is missing, which gtest reports as a failure of this test.
            EXPECT_EQ("application/json", v_call.headers.at("Content-Type"));
            EXPECT_EQ('{', v_call.body.front());
        }
    }
}

TEST_F(HttpWorkerTest, ZeroOrNegativeTimeOutFailsAtOnceWithoutConnection)
{
    // Zero and the first value below it, the edge at which a request has no time left even before
    // it is queued.
    for (int32_t v_timeout : {0, -1}) {
        std::shared_ptr<Outcome> p_outcome = std::make_shared<Outcome>();
        RequestSpec v_spec;
        v_spec.timeout_sec = v_timeout;
        v_spec.url = mv_peer.Address("/echo");
        mp_worker->EnqueueRequest(MakeRequest(p_outcome, v_spec));
        // Answered inside EnqueueRequest, on this thread.
        const std::vector<Outcome::Call> v_calls = p_outcome->Calls();
        // Read without waiting on purpose. A request handed over to the worker thread would most
        // likely have no call recorded yet.
        ASSERT_EQ(1U, v_calls.size());
        EXPECT_EQ("Timed Out", v_calls[0].error);
        EXPECT_FALSE(v_calls[0].has_reply);
        EXPECT_EQ(CurrentKernelThreadId(), v_calls[0].thread);
    }
    EXPECT_EQ(1, mv_peer.ConnectionCount()); // the counter query itself
    EXPECT_EQ(0, mv_peer.RequestCount());
}

TEST_F(HttpWorkerTest, SilentCameraTimesOutAndTheNextExpiredRequestIsNeverSent)
{
    std::shared_ptr<Outcome> p_slow = std::make_shared<Outcome>();
    std::shared_ptr<Outcome> p_next = std::make_shared<Outcome>();
    RequestSpec v_slow;
    v_slow.timeout_sec = 2;
    v_slow.url = mv_peer.Address("/silent");
    // The worker is busy with the silent request for 2 seconds, so this one's single second runs
    // out while it is still queued. It must then be answered without being sent, which only works
    // if its time counts from queueing.
    RequestSpec v_next;
    v_next.timeout_sec = 1;
    v_next.url = mv_peer.Address("/echo/next");
    const int64_t v_start = MonotonicMilliSeconds();
    mp_worker->EnqueueRequest(MakeRequest(p_slow, v_slow));
    mp_worker->EnqueueRequest(MakeRequest(p_next, v_next));
    ASSERT_TRUE(p_slow->WaitCalls(1, 6000));
    const int64_t v_elapsed = MonotonicMilliSeconds() - v_start;
    ASSERT_TRUE(p_next->WaitCalls(1, 2000));
    // Code 28 is libcurl's CURLE_OPERATION_TIMEDOUT.
    EXPECT_EQ("fail in cURL operation. Returned Code = 28", p_slow->Calls()[0].error);
    // 50 ms under the 2 seconds allow for rounding in the timers. The upper bound leaves 1.5
    // seconds for a slow machine.
    EXPECT_GE(v_elapsed, 1950);
    EXPECT_LE(v_elapsed, 3500);
    EXPECT_EQ("Timed Out", p_next->Calls()[0].error);
    EXPECT_EQ(1, mv_peer.RequestCount()); // only the silent one reached the peer
}

TEST_F(HttpWorkerTest, ReplyOverTheRequestLimitIsAnErrorAndTheWorkerGoesOn)
{
    struct Case {
        const char* comment;
        std::string path;
        size_t limit; // 0: the request's default
        // Code 63 is libcurl's CURLE_FILESIZE_EXCEEDED. The second and third rows ask for the same
        // 2000 bytes: over a limit of 1024 they are an error, under the default limit they are a
        // reply.
        const char* error; // "" for a reply
    } v_cases[] = {
        {"endless body under the default limit", "/stream/endless", 0, "fail in cURL operation. Returned Code = 63"},
        {"a request's own smaller limit", "/size/2000", 1024, "fail in cURL operation. Returned Code = 63"},
        {"the next request is served as usual", "/size/2000", 0, ""},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.comment);
        RequestSpec v_spec;
        v_spec.url = mv_peer.Address(cr_case.path);
        v_spec.timeout_sec = 20; // an unbounded reply would run into this instead
        std::shared_ptr<Outcome> p_outcome = std::make_shared<Outcome>();
        std::shared_ptr<HttpCommReq> p_request = MakeRequest(p_outcome, v_spec);
        if (cr_case.limit != 0) {
            p_request->SetMaxReplyBytes(cr_case.limit);
        }
        // The peer is shared by all rows, so only the difference to this earlier reading belongs
        // to the current request.
        const long long v_streamed_before = mv_peer.StreamedBytes();
        mp_worker->EnqueueRequest(p_request);
        // Longer than the 20 seconds of the request itself, so that a request that did time out
        // would still be recorded and show its error.
        ASSERT_TRUE(p_outcome->WaitCalls(1, 25000));
        // The peer could not send much more than the limit: what the socket buffers hold.
        const size_t v_limit = cr_case.limit != 0 ? cr_case.limit : Limits::MAX_HTTP_REPLY_BYTES;
        // 32 MiB are allowed on top of the limit for data sent but not read. With the limit of
        // 1024 the bound is 33555456 bytes.
        EXPECT_LT(mv_peer.StreamedBytes() - v_streamed_before, static_cast<long long>(v_limit + 32 * 1024 * 1024));
        const std::vector<Outcome::Call> v_calls = p_outcome->Calls();
        ASSERT_EQ(1U, v_calls.size());
        EXPECT_EQ(cr_case.error, v_calls[0].error);
        // True on both sides for the row with an empty error text and false on both for the
        // others, so a call never carries both an error and a reply.
        EXPECT_EQ(cr_case.error[0] == '\0', v_calls[0].has_reply);
        if (v_calls[0].has_reply) {
            EXPECT_EQ(2000U, v_calls[0].body.size());
        }
    }
}

TEST_F(HttpWorkerTest, ThrowingSuccessCallbackIsCalledAgainWithTheError)
{
    std::shared_ptr<Outcome> p_outcome = std::make_shared<Outcome>();
    p_outcome->throw_on_success = "boom";
    RequestSpec v_spec;
    v_spec.url = mv_peer.Address("/echo");
    mp_worker->EnqueueRequest(MakeRequest(p_outcome, v_spec));
    // Two calls for one request: the first with the reply, during which the callback throws, and
    // the second with the error made from that exception. The exception's own text ends up in the
    // parentheses.
    ASSERT_TRUE(p_outcome->WaitCalls(2, 10000));
    const std::vector<Outcome::Call> v_calls = p_outcome->Calls();
    EXPECT_TRUE(v_calls[0].has_reply);
    EXPECT_FALSE(v_calls[1].has_reply);
    EXPECT_EQ("[Common HTTP Comm. Module] An unexpected error occurred. (boom)", v_calls[1].error);

    // The worker goes on with the next request.
    RequestSpec v_next;
    v_next.url = mv_peer.Address("/status/204");
    EXPECT_EQ(204, Exchange(v_next).code);
}

TEST_F(HttpWorkerTest, CredentialsNeverReachTheLogOrStderr)
{
    // Basic authentication sends user and password in this form, so a search for the plain
    // password alone would miss a leaked header.
    const std::string v_secret_b64 = "Y2MrhPDblyzvDV9dYCQv"; // base64 of camuser:campass
    char v_path[] = "/tmp/httpcam_stderr_XXXXXX";
    const int v_file = ::mkstemp(v_path);
    ASSERT_GE(v_file, 0);
    ::fflush(stderr);
    // Keeps the real stderr open under another number, to be put back once the exchange is over.
    const int v_saved = ::dup(STDERR_FILENO);
    ::dup2(v_file, STDERR_FILENO);
    std::string v_log_text;
    {
        // Threshold 5 lets debug lines through, so the verbose output of the transfer is captured.
        testsupport::LogCapture v_log(5);
        mp_worker->SetCredentials(FixedString("camuser"), FixedString("campass"));
        RequestSpec v_spec;
        v_spec.url = mv_peer.Address("/basic/x");
        EXPECT_EQ(200, Exchange(v_spec).code);
        // Copied while the capture still exists; the checks run after stderr has been restored, so
        // their own messages do not land in the file.
        v_log_text = v_log.All();
    }
    ::fflush(stderr);
    ::dup2(v_saved, STDERR_FILENO);
    ::close(v_saved);
    std::string v_stderr;
    char v_buffer[4096];
    ::lseek(v_file, 0, SEEK_SET);
    // The duplicated descriptor shares its file offset with v_file, so after the writing it stands
    // at the end. Without the rewind to the start this loop would read nothing and the checks on
    // v_stderr would pass for no reason.
    for (ssize_t v_n; (v_n = ::read(v_file, v_buffer, sizeof(v_buffer))) > 0;) {
        v_stderr.append(v_buffer, static_cast<size_t>(v_n));
    }
    ::close(v_file);
    ::unlink(v_path);
    // The verbose output is there, with the header masked.
    EXPECT_NE(std::string::npos, v_log_text.find("Authorization: ***")) << v_log_text;
    // The search for the masked header above gives this one its meaning: it shows that the header
    // was logged at all.
    EXPECT_EQ(std::string::npos, v_log_text.find(v_secret_b64));
    EXPECT_EQ(std::string::npos, v_log_text.find("campass"));
    EXPECT_EQ(std::string::npos, v_stderr.find(v_secret_b64));
    // Stricter than for the log: on stderr not even the header's name may appear, masked or not.
    EXPECT_EQ(std::string::npos, v_stderr.find("Authorization"));
}

TEST(HttpWorkerStop, QueuedRequestsAreAnsweredStopped)
{
    HttpPeer v_peer;
    ASSERT_TRUE(v_peer.Start());
    HttpCommToCameraThread v_worker;
    std::shared_ptr<Outcome> p_outcomes[2] = {std::make_shared<Outcome>(), std::make_shared<Outcome>()};
    RequestSpec v_spec;
    v_spec.url = v_peer.Address("/echo");
    ASSERT_TRUE(v_worker.StartThread(true));
    // The lambda is called on the spot. It copies v_spec and changes only the address, which keeps
    // v_spec usable for the other requests.
    v_worker.EnqueueRequest(MakeRequest(p_outcomes[0], [&] {
        RequestSpec v_silent = v_spec;
        v_silent.url = v_peer.Address("/silent");
        return v_silent;
    }()));
    v_worker.EnqueueRequest(MakeRequest(p_outcomes[1], v_spec));
    // Without this wait the stop could come before the first request was taken up, and the case of
    // an exchange broken off in the middle would not be tested.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return v_peer.RequestCount() >= 1; })); // the silent exchange is running
    const int64_t v_start = MonotonicMilliSeconds();
    EXPECT_TRUE(v_worker.StopWorker(2000));
    // Half of the time granted to StopWorker: the running exchange must be broken off, not waited
    // for.
    EXPECT_LT(MonotonicMilliSeconds() - v_start, 1000);
    for (const std::shared_ptr<Outcome>& cr_outcome : p_outcomes) {
        ASSERT_TRUE(cr_outcome->WaitCalls(1, 1000));
        EXPECT_EQ("Stopped", cr_outcome->Calls()[0].error);
    }
    // A stopped worker answers new requests at once.
    std::shared_ptr<Outcome> p_late = std::make_shared<Outcome>();
    v_worker.EnqueueRequest(MakeRequest(p_late, v_spec));
    // No wait here: the answer has to be recorded by the time EnqueueRequest returns. ASSERT,
    // because the next line reads the first element.
    ASSERT_EQ(1U, p_late->Calls().size());
    EXPECT_EQ("Stopped", p_late->Calls()[0].error);
}

// Runs only as a child of the test below (this program started again with a mode): one
// request through the process-wide worker, to a closed port, and the end of the process
// with the worker still running, as the client ends.
TEST(HttpWorkerAtExitChild, Run)
{
    const char* cp_mode = std::getenv("VANTREL_TEST_CHILD");
    // The null test must come first, since building a std::string from a null pointer is
    // undefined.
    if (cp_mode == nullptr || std::string(cp_mode) != "process_wide_worker") {
        GTEST_SKIP() << "runs only as a child process of HttpWorkerAtExit";
    }
    std::shared_ptr<HttpCommToCameraThread> p_worker = HttpCommToCameraThread::GetInstance();
    ASSERT_TRUE(p_worker->StartThread(true));
    int16_t v_code = 0;
    std::string v_body;
    EXPECT_FALSE(SendHttpRequestToCamera(&v_code, nullptr, &v_body, 2, false, false, "127.0.0.1:9/", nullptr,
                                         nullptr, nullptr, nullptr, nullptr, 0));
}

// The process-wide worker ends at exit without leaving memory behind: libcurl and OpenSSL
// are initialised before the worker exists (as the application object does first thing),
// so OpenSSL's clean-up at exit runs after the worker's thread has ended. The leak check at
// exit (AddressSanitizer builds) is what would see the worker's lost per-thread state.
TEST(HttpWorkerAtExit, ProcessWideWorkerLeavesNothingBehind)
{
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs the leak check at exit of an AddressSanitizer build";
#endif
    testsupport::TempDir v_dir;
    // The first entry makes the child run its test instead of skipping it, the second switches on
    // the leak check at its exit.
    const testsupport::Environment v_env{{"VANTREL_TEST_CHILD", "process_wide_worker"},
                                         {"ASAN_OPTIONS", "detect_leaks=1:halt_on_error=1"}};
    testsupport::ChildProcess v_child;
    // The filter limits the child to the one test meant for it. Its stderr goes to a file because
    // the sanitizer writes its report there.
    ASSERT_TRUE(v_child.Start({testsupport::SelfExecutable(), "--gtest_filter=HttpWorkerAtExitChild.Run"}, v_env,
                              v_dir.File("stderr.txt")));
    int v_status = 0;
    ASSERT_TRUE(v_child.WaitEnd(30000, v_status));
    const std::string v_stderr = testsupport::ReadWholeFile(v_dir.File("stderr.txt"));
    // WEXITSTATUS has a meaning only after a normal exit, hence WIFEXITED first. A child killed by
    // a signal fails here too.
    EXPECT_TRUE(WIFEXITED(v_status) && WEXITSTATUS(v_status) == 0) << v_stderr;
    EXPECT_EQ(std::string::npos, v_stderr.find("LeakSanitizer")) << v_stderr;
}

class HttpWorkerTlsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The certificate files must exist before the peer starts, because its command line names
        // them.
        ASSERT_TRUE(testsupport::MakeTestCerts(mv_dir, {"IP:127.0.0.1"}, mv_certs));
        ASSERT_TRUE(mv_peer.Start({"--tls-cert", mv_certs.mv_server_cert, "--tls-key", mv_certs.mv_server_key}));
        ASSERT_TRUE(mv_worker.StartThread(true));
    }
    testsupport::TempDir mv_dir;
    testsupport::TestCerts mv_certs;
    HttpPeer mv_peer;
    // Declared last and so destroyed first, while the peer and the directory with its certificates
    // still exist.
    HttpCommToCameraThread mv_worker;
};

TEST_F(HttpWorkerTlsTest, CameraHttpsIsNotVerified)
{
    std::shared_ptr<Outcome> p_outcome = std::make_shared<Outcome>();
    RequestSpec v_spec;
    v_spec.https = true;
    // The peer was started with a certificate and the worker was never given anything from
    // mv_certs. A 200 therefore shows both that TLS was used despite the http prefix and that the
    // unknown issuer was accepted.
    v_spec.url = "http://" + mv_peer.Address("/echo"); // the flag decides the scheme
    mv_worker.EnqueueRequest(MakeRequest(p_outcome, v_spec));
    ASSERT_TRUE(p_outcome->WaitCalls(1, 10000));
    EXPECT_EQ("", p_outcome->Calls()[0].error);
    EXPECT_EQ(200, p_outcome->Calls()[0].code);
}

} // namespace
