// test_gwstatus_writer.cpp
// The status writer against a stand-in host (test/peers/fake_host.py) that takes each
// status file, copies it into a log folder and deletes it, or holds it until released;
// a repeated dynamic state makes no new file.
#include "DURedEzo_GwStatusFileWriteMng.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <unistd.h>

#include "support/FileText.h"
#include "support/LogCapture.h"
#include "support/PeerProcess.h"
#include "support/TempDir.h"

using namespace DURedEzo_Common;
using DURedEzo_RazirOvEVud::FixedString;

using testsupport::ReadWholeFile;
using testsupport::WriteWholeFile;

namespace {

// Passed to the writer as its poll interval, so it notices quickly that the host has deleted a
// file.
constexpr int64_t TEST_POLL_MS = 10;

bool FileExists(const std::string& cr_path)
{
    return ::access(cr_path.c_str(), F_OK) == 0;
}

// Owns the directory, the paths and the host process of one test. mv_dir must stay the first
// member, since the initialisers of both paths use it. Tests declare the fixture before the
// writer, so the writer is destroyed first, while its directory and host still exist.
struct HostFixture {
    testsupport::TempDir mv_dir;
    std::string mv_status_path = mv_dir.File("gwstatus");
    std::string mv_log_dir = mv_dir.File("taken");
    testsupport::PeerProcess mv_host;

    bool StartHost(const char* cp_mode)
    {
        return mv_host.StartPython("fake_host.py",
                                   {"--watch", mv_status_path, "--log-dir", mv_log_dir, "--mode", cp_mode});
    }
    // Waits (bounded) for the host's "TAKEN <n>" line.
    bool WaitTaken(int v_seq)
    {
        std::string v_line;
        // Lines with other numbers are read and thrown away, so waiting for 4 passes over 2 and 3.
        // Waits must go in rising order: a number already passed never comes again. The bound
        // applies to each line, not to the whole wait.
        while (mv_host.ReadLine(v_line, 5000)) {
            if (v_line == "TAKEN " + std::to_string(v_seq)) {
                return true;
            }
        }
        return false;
    }
    std::string Taken(int v_seq) const
    {
        // The number is padded to four digits: 1 gives "/0001.txt", nine characters and the
        // terminator.
        char v_name[16];
        std::snprintf(v_name, sizeof(v_name), "/%04d.txt", v_seq);
        return ReadWholeFile(mv_log_dir + v_name);
    }
    bool HasTaken(int v_seq) const
    {
        char v_name[16];
        std::snprintf(v_name, sizeof(v_name), "/%04d.txt", v_seq);
        return FileExists(mv_log_dir + v_name);
    }
    FixedString Path() const { return FixedString(mv_status_path.c_str()); }
};

// A record holding nothing but REQUEST, which is complete for the restart and stop requests.
// Others, such as GET_LOG, need more items.
GwStatus Request(GwStatus::ERequest v_request)
{
    GwStatus v_status;
    v_status.SetRequest(v_request);
    return v_status;
}

// Both connection items get the same text and the times stay empty. Two records made from the same
// argument are therefore equal, which the tests of repeated states depend on.
GwStatus DynamicState(const char* cp_conn)
{
    GwStatus v_status(true);
    v_status.GetItem(GwStsName_ConnA)->SetString(cp_conn);
    v_status.GetItem(GwStsName_ConnR)->SetString(cp_conn);
    v_status.SetRequest(GwStatus::ERequest_DynamicStateNotify);
    return v_status;
}

GwStatus BasicInfo()
{
    GwStatus v_status(true);
    v_status.GetItem(GwStsName_TenantID)->SetString("tenant1");
    v_status.SetRequest(GwStatus::ERequest_BasicInfoNotify);
    return v_status;
}

} // namespace

TEST(GwStatusWriterConcurrency, LeftOverFileIsDeletedAtStart)
{
    HostFixture v_fix;
    ASSERT_TRUE(WriteWholeFile(v_fix.mv_status_path, "REQUEST=RESTART_CAM\n"));
    GwStatusFileWriteMng v_writer(v_fix.Path(), TEST_POLL_MS);
    // Checked before the thread or the host is started, so only the constructor can have deleted
    // the file.
    EXPECT_FALSE(FileExists(v_fix.mv_status_path));
    ASSERT_TRUE(v_fix.StartHost("delete"));
    ASSERT_TRUE(v_writer.StartThread(true));
    v_writer.EnqueueRequest(Request(GwStatus::ERequest_RestartApp));
    ASSERT_TRUE(v_fix.WaitTaken(1));
    // Had the old file survived, the host would have taken RESTART_CAM as its first.
    EXPECT_EQ("REQUEST=RESTART_APP\n", v_fix.Taken(1));
}

TEST(GwStatusWriterConcurrency, DynamicStateFoldsWhileTheHostHolds)
{
    HostFixture v_fix;
    GwStatusFileWriteMng v_writer(v_fix.Path(), TEST_POLL_MS);
    ASSERT_TRUE(v_fix.StartHost("hold"));
    ASSERT_TRUE(v_writer.StartThread(true));
    // The host holds an earlier request: the writer must wait.
    v_writer.EnqueueRequest(Request(GwStatus::ERequest_RestartCam));
    // The first file must be in the host's hands before more is queued. Otherwise state A could be
    // written before state B arrives to replace it.
    ASSERT_TRUE(v_fix.WaitTaken(1));
    GwStatus v_sts(true);
    v_sts.SetRequest(GwStatus::ERequest_GwSts);
    v_writer.EnqueueRequest(v_sts);
    // The queue holds GW_STS, state A, BASIC_INFO_NOTIFY and then state B. B removes the waiting A
    // and goes to the end, so the files after the release are GW_STS as 2, BASIC_INFO_NOTIFY as 3
    // and B as 4. Only dynamic states fold; the other requests keep their order.
    v_writer.EnqueueRequest(DynamicState("A"));
    v_writer.EnqueueRequest(BasicInfo());
    v_writer.EnqueueRequest(DynamicState("B"));
    EXPECT_EQ("OK", testsupport::PeerCommand("127.0.0.1", v_fix.mv_host.Port(), "release"));
    ASSERT_TRUE(v_fix.WaitTaken(4));
    EXPECT_EQ("GW_STATUS=Disconnected\nLatestGWConnFailCodeAndReason=\nREQUEST=GW_STS\n", v_fix.Taken(2));
    EXPECT_EQ("CameraID=\nLICENSE=\nREQUEST=BASIC_INFO_NOTIFY\nTenantID=tenant1\n", v_fix.Taken(3));
    EXPECT_EQ("ConnA=B\nConnR=B\nLastTimeA=\nLastTimeR=\nREQUEST=DYNAMIC_STATE_NOTIFY\n", v_fix.Taken(4));
    // A fifth file would mean that A was still written somewhere.
    std::string v_line;
    EXPECT_FALSE(v_fix.mv_host.ReadLine(v_line, 300)) << "state A is never written: " << v_line;
}

TEST(GwStatusWriterConcurrency, HostThatNeverDeletesBlocksNoStop)
{
    HostFixture v_fix;
    ASSERT_TRUE(v_fix.StartHost("hold"));
    // Held by pointer so that the test can destroy the writer at a chosen moment and time it.
    auto p_writer = std::make_unique<GwStatusFileWriteMng>(v_fix.Path()); // the product's 100 ms poll
    ASSERT_TRUE(p_writer->StartThread(true));
    p_writer->EnqueueRequest(Request(GwStatus::ERequest_RestartApp));
    ASSERT_TRUE(v_fix.WaitTaken(1));
    // These two stay in the queue for the rest of the test, because the first file is never
    // deleted.
    p_writer->EnqueueRequest(Request(GwStatus::ERequest_StopGwapp));
    p_writer->EnqueueRequest(Request(GwStatus::ERequest_RestartCam));
    std::string v_line;
    EXPECT_FALSE(v_fix.mv_host.ReadLine(v_line, 300)) << "no second file while the host holds the first";
    const auto v_start = std::chrono::steady_clock::now();
    // The destructor stops the thread while it is waiting for the host and requests are still
    // queued.
    p_writer.reset();
    const auto v_took = std::chrono::steady_clock::now() - v_start;
    // A stop that waited for the host would never return: a deadline far above the poll.
    EXPECT_LT(v_took, std::chrono::milliseconds(5000));
    // The queued requests are given up at the stop, not written over the file the host still
    // holds.
    EXPECT_EQ("REQUEST=RESTART_APP\n", ReadWholeFile(v_fix.mv_status_path)) << "the held file is untouched";
}

TEST(GwStatusWriterConcurrency, BadRecordDoesNotStopLaterOnes)
{
    HostFixture v_fix;
    ASSERT_TRUE(v_fix.StartHost("delete"));
    testsupport::LogCapture v_log(2);
    GwStatusFileWriteMng v_writer(v_fix.Path(), TEST_POLL_MS);
    ASSERT_TRUE(v_writer.StartThread(true));
    GwStatus v_get_log; // lacks LogFileReadyTrig
    v_get_log.GetItem(GwStsName_LogFilePath) =
        std::make_shared<GwStatus::GwStsItem_String>(GwStsName_LogFilePath, FixedString("/logs/a.log"));
    v_get_log.SetRequest(GwStatus::ERequest_GetLog);
    v_writer.EnqueueRequest(v_get_log);
    // This passes EnqueueRequest because a REQUEST item exists, and fails only on the writer's
    // thread. The loop there has to catch the exception, or the process would end.
    v_writer.EnqueueRequest(Request(GwStatus::ERequest_None)); // no configuration: throws inside the writer
    v_writer.EnqueueRequest(Request(GwStatus::ERequest_StopGwapp));
    // Neither bad record uses up a file, so STOP_GWAPP is number 1. Requests are handled in order,
    // so both log lines exist by now and need no wait of their own.
    ASSERT_TRUE(v_fix.WaitTaken(1));
    EXPECT_EQ("REQUEST=STOP_GWAPP\n", v_fix.Taken(1));
    EXPECT_TRUE(v_log.Contains("The 'GET_LOG' request could not be written; it is dropped.")) << v_log.All();
    EXPECT_TRUE(v_log.Contains("An error occurred in GwStatusFileWriteMng::threadProc.")) << v_log.All();
    EXPECT_TRUE(v_writer.IsThreadRunning());
    GwStatus v_no_request;
    // A record without REQUEST is refused at once on the caller's thread and never reaches the
    // queue.
    EXPECT_THROW(v_writer.EnqueueRequest(v_no_request), std::out_of_range);
}

TEST(GwStatusWriterConcurrency, DynamicStateIsWrittenOnceUntilItChanges)
{
    // The state is stamped several times per method with texts of whole seconds: the same
    // record many times in a row, while the host takes each file at once. Only a change
    // makes a new file, also a change back to an earlier state.
    HostFixture v_fix;
    ASSERT_TRUE(v_fix.StartHost("delete"));
    GwStatusFileWriteMng v_writer(v_fix.Path(), TEST_POLL_MS);
    ASSERT_TRUE(v_writer.StartThread(true));
    // Sends the same state v_times times and pauses after every eighth one, so 40 calls have five
    // pauses. Some repeats thus meet a state still waiting in the queue and others one that was
    // already written; both must be dropped.
    const auto f_stamp = [&](const char* cp_conn, int v_times) {
        for (int v_i = 0; v_i < v_times; ++v_i) {
            v_writer.EnqueueRequest(DynamicState(cp_conn));
            if (v_i % 8 == 7) {
                std::this_thread::sleep_for(std::chrono::milliseconds(TEST_POLL_MS * 3)); // the host may take one
            }
        }
    };
    f_stamp("A", 40);
    ASSERT_TRUE(v_fix.WaitTaken(1));
    // These repeats may not produce a file: B has to arrive as number 2 directly after the first
    // A.
    f_stamp("A", 40); // after it was written
    f_stamp("B", 40);
    ASSERT_TRUE(v_fix.WaitTaken(2));
    // A was written before, but the last state written is B. Repeats are judged against the latest
    // state only, so going back to A makes file 3.
    f_stamp("A", 1);
    ASSERT_TRUE(v_fix.WaitTaken(3));
    EXPECT_EQ("ConnA=A\nConnR=A\nLastTimeA=\nLastTimeR=\nREQUEST=DYNAMIC_STATE_NOTIFY\n", v_fix.Taken(1));
    EXPECT_EQ("ConnA=B\nConnR=B\nLastTimeA=\nLastTimeR=\nREQUEST=DYNAMIC_STATE_NOTIFY\n", v_fix.Taken(2));
    EXPECT_EQ("ConnA=A\nConnR=A\nLastTimeA=\nLastTimeR=\nREQUEST=DYNAMIC_STATE_NOTIFY\n", v_fix.Taken(3));
    std::string v_line;
    EXPECT_FALSE(v_fix.mv_host.ReadLine(v_line, 300)) << "a fourth file: " << v_line;
    // Other requests are never dropped as repeats.
    v_writer.EnqueueRequest(Request(GwStatus::ERequest_RestartApp));
    // Waiting between the two equal requests makes sure that the first is already written, the
    // situation in which a dynamic state would be dropped.
    ASSERT_TRUE(v_fix.WaitTaken(4));
    v_writer.EnqueueRequest(Request(GwStatus::ERequest_RestartApp));
    ASSERT_TRUE(v_fix.WaitTaken(5));
}
