// Synchronous camera requests: replies of any status, failures that leave the outputs
// alone, time-outs, and callers that never hang when the worker stops or never runs.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "DURedEzo_HTTPCommToCamSync.h"
#include "DURedEzo_Time.h"
#include "support/HttpPeer.h"
#include "support/LogCapture.h"

using namespace DURedEzo_RazirOvEVud;
using testsupport::HttpPeer;

namespace {

// The starting values are markers no test peer sends: whatever still holds them after a call was
// not written by it.
struct SyncResult {
    bool ok = false;
    int16_t code = -7;
    HttpHeaderMap headers{{"Stale", "entry"}};
    std::string body = "untouched";
};

// Makes one blocking request on the given worker. Giving a body also turns the request into a
// POST. The outputs go in with their marker values, so the returned struct shows both the result
// and what was left alone.
SyncResult Call(HttpCommToCameraThread& r_worker, const std::string& cr_url, int32_t v_timeout_sec,
                const char* cp_body = nullptr)
{
    SyncResult v_result;
    const std::map<std::string, std::string> v_headers{{"Content-Type", "application/soap+xml; charset=utf-8"}};
    v_result.ok = SendHttpRequestToCameraVia(r_worker, &v_result.code, &v_result.headers, &v_result.body,
                                             v_timeout_sec, false, cp_body != nullptr, cr_url, nullptr, &v_headers,
                                             cp_body, nullptr, nullptr, 0);
    return v_result;
}

// Each test gets a new peer and worker, so request counts start at zero. Members are destroyed in
// reverse order: the worker goes before the peer it talks to.
class HttpSyncTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mv_peer.Start());
        ASSERT_TRUE(mv_worker.StartThread(true));
    }
    HttpPeer mv_peer;
    HttpCommToCameraThread mv_worker;
};

// A result of true means that a reply arrived, not that the camera agreed: 404 succeeds with its
// code, body and headers filled in.
TEST_F(HttpSyncTest, ReplyOfAnyStatusFillsTheOutputs)
{
    const SyncResult v_missing = Call(mv_worker, mv_peer.Address("/status/404"), 5);
    EXPECT_TRUE(v_missing.ok);
    EXPECT_EQ(404, v_missing.code);
    EXPECT_EQ("status 404", v_missing.body);
    EXPECT_EQ(0U, v_missing.headers.count("Stale")); // replaced, not merged
    EXPECT_EQ("text/plain", v_missing.headers.at("content-type"));

    const SyncResult v_soap = Call(mv_worker, mv_peer.Address("/echo"), 5, "<s:Envelope/>");
    EXPECT_TRUE(v_soap.ok);
    EXPECT_EQ(200, v_soap.code);
    // The echo reply lists the received headers and body as text, which proves that both went out
    // unchanged.
    EXPECT_NE(std::string::npos, v_soap.body.find("[\"Content-Type\",\"application/soap+xml; charset=utf-8\"]"));
    EXPECT_NE(std::string::npos, v_soap.body.find("\"body\":\"<s:Envelope/>\""));
}

TEST_F(HttpSyncTest, BodyEndsAtItsFirstNul)
{
    // The length is given because the text holds a NUL, at which a plain C string would end. 17
    // bytes of status line, 19 of Content-Length, 2 for the blank line and 5 of body make 43.
    const std::string v_raw("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab\0cd", 43);
    // Encoded so that the raw reply, with its line ends and NUL, can travel inside the request's
    // path.
    const SyncResult v_result = Call(mv_worker, mv_peer.Address("/raw/" + testsupport::Base64Url(v_raw)), 5);
    EXPECT_TRUE(v_result.ok);
    EXPECT_EQ("ab", v_result.body);
}

// Every failure must return false, keep the markers and log its reason within the row's time
// limit. In cURL's numbering 28 is a time-out and 7 a failed connection.
TEST_F(HttpSyncTest, FailuresLeaveTheOutputsAlone)
{
    struct Case {
        const char* comment;
        std::string url;
        int32_t timeout;
        const char* log;
        int64_t max_ms;
    } v_cases[] = {
        {"time-out 0: answered at once, nothing sent", mv_peer.Address("/echo"), 0,
         "[Common HTTP Comm. Module] [Sync HTTP Comm.] An error occurred. (Timed Out)", 200},
        {"silent camera", mv_peer.Address("/silent"), 1,
         "[Common HTTP Comm. Module] [Sync HTTP Comm.] An error occurred. (fail in cURL operation. Returned Code = 28)",
         2500},
        {"refused connection", "127.0.0.1:1/echo", 5, "Returned Code = 7", 2000},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.comment);
        testsupport::LogCapture v_log(2);
        const int64_t v_start = MonotonicMilliSeconds();
        const SyncResult v_result = Call(mv_worker, cr_case.url, cr_case.timeout);
        // The upper limit leaves some slack above the request's own time-out: 2500 ms for the
        // silent camera's 1 s.
        EXPECT_LT(MonotonicMilliSeconds() - v_start, cr_case.max_ms);
        EXPECT_FALSE(v_result.ok);
        EXPECT_EQ(-7, v_result.code);
        EXPECT_EQ("untouched", v_result.body);
        EXPECT_EQ("entry", v_result.headers.at("Stale"));
        EXPECT_TRUE(v_log.Contains(cr_case.log)) << v_log.All();
    }
    EXPECT_EQ(1, mv_peer.RequestCount()); // only the silent one reached the peer
}

// The cap is an object that works for its thread as long as it lives. Apply returns the smaller of
// the cap and the request's time-out: 3 and 30 give 3, while 3 and 2 give 2. A cap of zero or
// below leaves the time-out as it is.
TEST_F(HttpSyncTest, ThreadCapShortensTheRequestsOfItsThreadWhileItLives)
{
    struct Case {
        int32_t v_cap;
        int32_t v_timeout;
        int32_t v_expected;
        const char* cp_why;
    };
    const Case v_cases[] = {
        {3, 30, 3, "a longer request is capped"},
        {3, 2, 2, "a shorter request keeps its own"},
        {3, 0, 0, "an expired request stays expired"},
        {0, 30, 30, "0 sets no cap"},
        {-1, 30, 30, "nor does a negative cap"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        // Lives for one pass of the loop, so the caps of the rows do not add up.
        const CameraRequestTimeLimit v_limit(cr_case.v_cap);
        EXPECT_EQ(cr_case.v_expected, CameraRequestTimeLimit::Apply(cr_case.v_timeout));
    }
    {
        const CameraRequestTimeLimit v_outer(5);
        {
            // An inner cap can only tighten: 10 inside 5 stays 5, while the 2 in the next block
            // takes effect until that block ends.
            const CameraRequestTimeLimit v_wider(10);
            EXPECT_EQ(5, CameraRequestTimeLimit::Apply(30)) << "nested caps keep the shortest";
        }
        {
            const CameraRequestTimeLimit v_narrower(2);
            EXPECT_EQ(2, CameraRequestTimeLimit::Apply(30));
        }
        EXPECT_EQ(5, CameraRequestTimeLimit::Apply(30)) << "an inner cap ends with its scope";
        // launch::async forces a new thread. A deferred call would run in get() on this thread and
        // see the cap of 5.
        EXPECT_EQ(30, std::async(std::launch::async, [] { return CameraRequestTimeLimit::Apply(30); }).get())
            << "another thread's requests are not capped";
    }
    // With all the scopes closed, nothing of the caps may remain on this thread.
    EXPECT_EQ(30, CameraRequestTimeLimit::Apply(30));

    // A request to a camera that never answers ends at the cap, not at its own time-out.
    testsupport::LogCapture v_log(2);
    const int64_t v_start = MonotonicMilliSeconds();
    // Declared outside the block so that the result can be checked after the cap has ended.
    SyncResult v_result;
    {
        const CameraRequestTimeLimit v_limit(1);
        v_result = Call(mv_worker, mv_peer.Address("/silent"), 60);
    }
    // Far above the 1 s cap to allow for a slow machine, but well below the 60 s the request asked
    // for, so it still tells the two apart.
    EXPECT_LT(MonotonicMilliSeconds() - v_start, 30000);
    EXPECT_FALSE(v_result.ok);
    EXPECT_TRUE(v_log.Contains("Returned Code = 28")) << v_log.All();
}

// With nobody to serve the queue, the caller must return by itself after its time-out of 1 s plus
// SYNC_HTTP_WAIT_GRACE_MS. The bounds allow 50 ms less and 1 s more.
TEST(HttpSyncNoWorker, CallerGivesUpAfterDeadlineAndGrace)
{
    HttpCommToCameraThread v_worker; // never started
    testsupport::LogCapture v_log(2);
    const int64_t v_start = MonotonicMilliSeconds();
    const SyncResult v_result = Call(v_worker, "127.0.0.1:1/echo", 1);
    const int64_t v_elapsed = MonotonicMilliSeconds() - v_start;
    EXPECT_FALSE(v_result.ok);
    EXPECT_GE(v_elapsed, 1000 + SYNC_HTTP_WAIT_GRACE_MS - 50);
    EXPECT_LT(v_elapsed, 1000 + SYNC_HTTP_WAIT_GRACE_MS + 1000);
    EXPECT_TRUE(v_log.Contains("No answer from the camera HTTP worker."));
}

// One exchange with a silent camera occupies the worker while two callers wait behind it, each
// with a 30 s time-out. Stopping the worker has to release all three long before that.
TEST(HttpWorkerConcurrency, StopReturnsThreeQueuedSyncCallersWithinOneSecond)
{
    HttpPeer v_peer;
    ASSERT_TRUE(v_peer.Start());
    HttpCommToCameraThread v_worker;
    ASSERT_TRUE(v_worker.StartThread(true));
    std::vector<std::future<bool>> v_callers;
    for (int v_i = 0; v_i < 3; ++v_i) {
        v_callers.push_back(std::async(std::launch::async, [&v_worker, &v_peer] {
            return Call(v_worker, v_peer.Address("/silent"), 30).ok;
        }));
    }
    // Wait until the first exchange reaches the peer and the others are queued.
    for (int v_try = 0; v_try < 100 && v_peer.RequestCount() < 1; ++v_try) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Nothing shows from outside that a request is queued, so the other two callers simply get
    // some time to enter the queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int64_t v_start = MonotonicMilliSeconds();
    EXPECT_TRUE(v_worker.StopWorker(1000));
    for (std::future<bool>& r_caller : v_callers) {
        // Checked for readiness first, because get() would block on a caller that is still
        // waiting.
        ASSERT_EQ(std::future_status::ready, r_caller.wait_for(std::chrono::milliseconds(1000)));
        EXPECT_FALSE(r_caller.get());
    }
    EXPECT_LT(MonotonicMilliSeconds() - v_start, 1000);
    // The two queued requests were answered with a failure and never sent to the peer.
    EXPECT_EQ(1, v_peer.RequestCount());
}

// Each thread asks for a status of its own, so a reply delivered to the wrong caller shows up in
// the code or the body. Six threads with five calls each send 30 requests through one worker.
TEST(HttpWorkerConcurrency, ManyThreadsShareTheWorker)
{
    HttpPeer v_peer;
    ASSERT_TRUE(v_peer.Start());
    HttpCommToCameraThread v_worker;
    ASSERT_TRUE(v_worker.StartThread(true));
    std::vector<std::future<int>> v_callers;
    for (int v_i = 0; v_i < 6; ++v_i) {
        static const int sv_statuses[] = {200, 202, 203, 404, 500, 503};
        const int v_code = sv_statuses[v_i];
        v_callers.push_back(std::async(std::launch::async, [&v_worker, &v_peer, v_code] {
            int v_good = 0;
            for (int v_n = 0; v_n < 5; ++v_n) {
                const std::string v_status = std::to_string(v_code);
                const SyncResult v_result = Call(v_worker, v_peer.Address("/status/" + v_status), 10);
                // The conditional applies to the whole && chain: a call counts as one only when
                // the result, the code and the body all match.
                v_good += v_result.ok && v_result.code == v_code && v_result.body == "status " + v_status ? 1 : 0;
            }
            return v_good;
        }));
    }
    for (std::future<int>& r_caller : v_callers) {
        EXPECT_EQ(5, r_caller.get());
    }
    EXPECT_TRUE(v_worker.StopWorker(5000));
}

} // namespace
