// test_recording_mng_capture.cpp
// The capture step against a real HTTP camera peer (test/peers/fake_http.py, Digest
// authentication): the snapshot download and its failures, JPEG mode's snapshots and the
// delayed hand-over, and the event shots with their side files in a temporary data tree.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>
#include <fstream>
#include <set>

#include "support/RecorderTestSupport.h"
#include "support/RecordingMngFakes.h"
#include "support/HttpPeer.h"
#include "support/LogCapture.h"
#include "support/NameEvents.h"

using namespace DURedEzo_RazirOvEVud;
using namespace rmtest;
using rectest::FilesWithSuffix;
using rectest::ReadFileBytes;
using testsupport::WaitUntil;

namespace {

// Runs a recording manager against a local HTTP camera and checks what it leaves behind: picture
// and side files, log lines, queued fault codes and the calls noted by the fakes. SetUp starts the
// camera, a test then prepares the host's values, snapshot time and events, and startManager
// begins the cycles, so whatever the first cycle must see is set before that call. Tests of the
// cycle wait for a condition, stop the recording and only then look at the directories. The fault
// queue is reached through static calls and outlives a test; QueuedCodes empties it while reading.
std::set<std::string> QueuedCodes()
{
    // A set merges repeated codes, so the callers learn which codes were queued but not how often.
    std::set<std::string> v_codes;
    ErrorInfo v_info;
    while (FaultReportQueue::PeekOldest(v_info)) {
        v_codes.insert((*v_info.mp_items)[FixedString("code")].GetString());
        // Peeking leaves the entry in the queue, so without this removal the loop would read the
        // same entry for ever.
        FaultReportQueue::RemoveOldest();
    }
    return v_codes;
}

// Copies by iterators and not as a C string, so zero bytes inside a picture are kept in the
// comparison.
std::vector<uint8_t> Bytes(const std::string& cr_text)
{
    return std::vector<uint8_t>(cr_text.begin(), cr_text.end());
}

// A camera peer that serves a picture behind Digest authentication.
class CaptureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mv_jpeg = MakeJpegBytes(4096);
        // The stream is a temporary and closes at the end of this statement, so the whole picture
        // is on disk before the camera process starts.
        std::ofstream(mv_fix.mv_tmp.File("camera.jpg"), std::ios::binary) << mv_jpeg;
        ASSERT_TRUE(startCamera({}));
    }

    // Starts the camera with the credentials that the members hold at this moment. A password
    // changed afterwards reaches only the manager, which is how a refused login is set up. Extra
    // arguments, such as the TLS files, are put before the common ones.
    bool startCamera(std::vector<std::string> v_args)
    {
        v_args.insert(v_args.end(), {"--jpeg-file", mv_fix.mv_tmp.File("camera.jpg"), "--user", mv_user,
                                     "--password", mv_password});
        return mv_camera.Start(v_args);
    }

    // The address is asked from the camera at the time of the call, so a test that restarts the
    // camera builds its URL after the restart.
    std::string cameraUrl(const std::string& cr_path, const char* cp_scheme = "http://") const
    {
        return cp_scheme + mv_camera.Address(cr_path);
    }

    // Hands the credentials to the fake host before the manager is made and started. The returned
    // reference is valid only as long as the fixture keeps the manager; resetting mp_manager ends
    // it.
    RecordingMng& startManager(int64_t v_cycle_ms, const RecordingMngTimings& cr_timings = RecordingMngTimings())
    {
        mv_fix.mp_host->mv_user = mv_user;
        mv_fix.mp_host->mv_password = mv_password;
        RecordingMng& r_manager = mv_fix.MakeManager(v_cycle_ms, cr_timings);
        r_manager.StartRecording();
        return r_manager;
    }

    // Joined to one "name:password" text, this name would be cut at its own colon, so the login
    // succeeds only if name and password are kept apart.
    std::string mv_user = "cam:user";     // a colon in the user name
    std::string mv_password = std::string(300, 'p') + ":x"; // longer than 255 characters
    std::string mv_jpeg;
    // Members are destroyed in reverse order, so the camera goes before the fixture whose
    // temporary directory holds the picture it serves.
    ManagerFixture mv_fix;
    testsupport::HttpPeer mv_camera;
};

// ---- the download ----

TEST_F(CaptureTest, DownloadWritesThePictureOfTheCameraAndEachFailureLeavesNoFile)
{
    mv_fix.mp_host->mv_snapshot_uri = cameraUrl("/jpeg");
    RecordingMng& r_manager = startManager(100000); // one cycle, then the downloads below run here
    const FilePath v_file(mv_fix.mv_tmp.File("picture.jpg").c_str());
    ASSERT_TRUE(r_manager.DownloadJpegFile(FixedString(cameraUrl("/jpeg").c_str()), v_file));
    EXPECT_EQ(ReadFileBytes(mv_fix.mv_tmp.File("picture.jpg")), Bytes(mv_jpeg));
    // The numbers are libcurl's result codes: 18 is a transfer that ended too early, 7 a refused
    // connection, 1 a protocol that is not supported. The ftp address names the same closed port
    // as the row before it, so code 1 instead of 7 shows that it was turned down before any
    // connection was tried. The answer 500 is a complete transfer for libcurl and needs the check
    // of the status.
    const struct {
        std::string url;
        const char* cp_line;
    } v_failures[] = {
        {cameraUrl("/status/500"), "HTTP response code is 500, not 200."},
        {cameraUrl("/jpeg-cut"), "curl_easy_perform err! res:18"},
        {"http://127.0.0.1:1/jpeg", "curl_easy_perform err! res:7"},
        {"ftp://127.0.0.1:1/jpeg", "curl_easy_perform err! res:1"},
    };
    // All rows use the path of the good download above. Its picture still exists when the first
    // row starts, so that row also shows that a failure removes an older file.
    for (const auto& cr_case : v_failures) {
        testsupport::LogCapture v_log(2);
        // Drops what was queued earlier, so the codes read below belong to this row.
        FaultReportQueue::ClearForTest();
        EXPECT_FALSE(r_manager.DownloadJpegFile(FixedString(cr_case.url.c_str()), v_file)) << cr_case.url;
        EXPECT_FALSE(std::filesystem::exists(mv_fix.mv_tmp.File("picture.jpg"))) << cr_case.url;
        EXPECT_TRUE(v_log.Contains(cr_case.cp_line)) << cr_case.url << "\n" << v_log.All();
        // A direct call queues this one code. When the snapshot fails inside a cycle,
        // errorSoftException comes on top, as the test of the refused password shows.
        EXPECT_EQ(QueuedCodes(), (std::set<std::string>{"errorRecordNG"})) << cr_case.url;
    }
}

TEST_F(CaptureTest, DownloadOfAStalledCameraEndsAtTheTotalTimeOut)
{
    RecordingMngTimings v_timings;
    // The limit is one second and the check below allows three, which leaves two seconds for a
    // busy machine.
    v_timings.download_timeout_ms = 1000;
    RecordingMng& r_manager = startManager(100000, v_timings);
    const auto v_begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(r_manager.DownloadJpegFile(FixedString(cameraUrl("/silent").c_str()),
                                            FilePath(mv_fix.mv_tmp.File("stalled.jpg").c_str())));
    EXPECT_LT(std::chrono::steady_clock::now() - v_begin, std::chrono::seconds(3));
    EXPECT_FALSE(std::filesystem::exists(mv_fix.mv_tmp.File("stalled.jpg")));
}

TEST_F(CaptureTest, HttpsLeavesOnlyTheConfiguredCameraAddressUnverified)
{
    testsupport::TestCerts v_certs;
    ASSERT_TRUE(testsupport::MakeTestCerts(mv_fix.mv_tmp, {"IP:127.0.0.2"}, v_certs)); // names another host
    // The camera started by SetUp speaks plain HTTP, so it has to make way for one with the
    // certificate.
    mv_camera.Process().Stop();
    ASSERT_TRUE(startCamera({"--tls-cert", v_certs.mv_server_cert, "--tls-key", v_certs.mv_server_key}));
    // Time-outs far above any handshake on a busy machine: the refusal must be the
    // certificate's (60), never a time-out (28).
    RecordingMngTimings v_timings;
    v_timings.download_timeout_ms = 60000;
    v_timings.download_connect_timeout_ms = 60000;
    RecordingMng& r_manager = startManager(100000, v_timings);
    const FilePath v_file(mv_fix.mv_tmp.File("tls.jpg").c_str());
    const FixedString v_url(cameraUrl("/jpeg", "https://").c_str());
    EXPECT_TRUE(r_manager.DownloadJpegFile(v_url, v_file)); // the camera's own address
    EXPECT_EQ(ReadFileBytes(mv_fix.mv_tmp.File("tls.jpg")), Bytes(mv_jpeg));
    // Address, certificate and camera stay the same and only the configured host changes, so the
    // different outcome below comes from comparing the two hosts. It also shows that the host is
    // read for each download and not kept from the start.
    mv_fix.mp_host->mv_camera_host = "192.0.2.1"; // the address names another host now
    testsupport::LogCapture v_log(2);
    EXPECT_FALSE(r_manager.DownloadJpegFile(v_url, v_file));
    EXPECT_TRUE(v_log.Contains("curl_easy_perform err! res:60")) << v_log.All();
}

TEST(RecordingMngDelay, TheNotifyDelayComesFromTheLastCharacterOfTheMacAddress)
{
    // The delay is the value of the last hexadecimal digit plus one, in either case of letter: F
    // is 15 and gives 16, 9 gives 10, 0 gives 1. A last character that is no such digit, like g,
    // gives the shortest delay, 1.
    const struct {
        const char* cp_mac;
        int64_t v_delay;
    } v_cases[] = {{"00:11:22:33:44:5F", 16}, {"00:11:22:33:44:5f", 16}, {"00:11:22:33:44:50", 1},
                   {"00:11:22:33:44:5a", 11}, {"00:11:22:33:44:59", 10}, {"00:11:22:33:44:5g", 1},
                   {"", 1}};
    for (const auto& cr_case : v_cases) {
        // The address is set before the manager is made, and each row has its own fixture, so no
        // delay is carried over.
        ManagerFixture v_fix;
        v_fix.mp_host->mv_mac = cr_case.cp_mac;
        EXPECT_EQ(v_fix.MakeManager(1000).GetJpegSendDelay(), cr_case.v_delay) << cr_case.cp_mac;
    }
}

// ---- JPEG mode ----

TEST_F(CaptureTest, JpegModeTakesTheDueSnapshotAndHandsItOverAfterTheMacDelayOnly)
{
    mv_fix.mp_host->mv_snapshot_uri = cameraUrl("/jpeg");
    mv_fix.mp_host->mv_mac = "00:11:22:33:44:53"; // delay 4
    mv_fix.mp_host->mv_interval_sec = 3600;       // one snapshot in this test
    // A default SystemTime is the current time, so the snapshot is already due in the first cycle.
    const SystemTime v_due;
    mv_fix.mp_owner->SetSnapshotTime(v_due);
    testsupport::LogCapture v_log(6);
    RecordingMng& r_manager = startManager(20);
    // Waiting for the second notification lets the cycles run past the hand-over, so a hand-over
    // that came twice could show in the log lines below.
    ASSERT_TRUE(WaitUntil([&] { return mv_fix.mp_log->Count("notify") >= 2; }, 10000));
    r_manager.StopRecording();
    const std::vector<std::string> v_files = FilesWithSuffix(mv_fix.SnapRamDir(), ".jpg");
    ASSERT_EQ(v_files.size(), 1u);
    EXPECT_EQ(ReadFileBytes(mv_fix.SnapRamDir() + "/" + v_files[0]), Bytes(mv_jpeg));
    // The snapshot in cycle 1, its hand-over in cycle 1 + 4 - 1, no notification between.
    EXPECT_EQ(LoopsOfLine(v_log, "Time for SnapShot."), (std::vector<size_t>{1}));
    EXPECT_EQ(LoopsOfLine(v_log, "in RecordingMng::RecordingProc() after delay."), (std::vector<size_t>{4}));
    const std::vector<std::string> v_calls = mv_fix.mp_log->Calls();
    EXPECT_EQ(std::vector<std::string>(v_calls.begin(), v_calls.begin() + 3),
              (std::vector<std::string>{"setsnapshot", "setsnapshot", "notify"}));
    // The next time is the due time plus the interval (the schedule accepts every time).
    const std::shared_ptr<SystemTime> p_next = mv_fix.mp_owner->GetSnapshotTime();
    ASSERT_NE(p_next, nullptr);
    // Counted from the due time and not from the moment the picture was taken, so late cycles do
    // not shift the schedule.
    EXPECT_EQ(p_next->GetSeconds(), v_due.GetSeconds() + 3600);
}

TEST_F(CaptureTest, ASnapshotTimeInThePastIsCaughtUpInTheNextCycles)
{
    mv_fix.mp_host->mv_snapshot_uri = cameraUrl("/jpeg");
    mv_fix.mp_host->mv_interval_sec = 60;
    SystemTime v_due;
    v_due.Minus(0, 0, 2, 0, 0, 0); // two minutes ago
    mv_fix.mp_owner->SetSnapshotTime(v_due);
    testsupport::LogCapture v_log(6);
    RecordingMng& r_manager = startManager(20);
    // A cycle takes at most one snapshot, so catching up needs three cycles.
    ASSERT_TRUE(WaitUntil([&] { return LoopsOfLine(v_log, "Time for SnapShot.").size() >= 3; }, 10000));
    r_manager.StopRecording();
    // With an interval of 60 seconds the times two minutes ago, one minute ago and now are due,
    // one for each of the cycles 1 to 3. The fourth lies about a minute ahead, so the list stays
    // exact however many short cycles run before the stop.
    EXPECT_EQ(LoopsOfLine(v_log, "Time for SnapShot."), (std::vector<size_t>{1, 2, 3}));
    const std::shared_ptr<SystemTime> p_next = mv_fix.mp_owner->GetSnapshotTime();
    ASSERT_NE(p_next, nullptr);
    // Three steps of 60 seconds from the first due time.
    EXPECT_EQ(p_next->GetSeconds(), v_due.GetSeconds() + 180);
}

TEST_F(CaptureTest, ARefusedPasswordLeavesNoPictureQueuesBothCodesAndSetsNoCountdown)
{
    mv_fix.mp_host->mv_snapshot_uri = cameraUrl("/jpeg");
    mv_fix.mp_owner->SetSnapshotTime(SystemTime());
    // The camera already runs with the right password from SetUp; this one reaches only the host,
    // through startManager.
    mv_password = "wrong";
    mv_fix.mp_host->mv_interval_sec = 3600;
    RecordingMng& r_manager = startManager(20);
    ASSERT_TRUE(WaitUntil([&] { return mv_fix.mp_log->Count("notify") >= 3; }, 10000));
    r_manager.StopRecording();
    EXPECT_TRUE(FilesWithSuffix(mv_fix.SnapRamDir(), ".jpg").empty());
    // The download queues the first code and the failed snapshot step the second.
    EXPECT_EQ(QueuedCodes(), (std::set<std::string>{"errorRecordNG", "errorSoftException"}));
    // No countdown: the cycles after the snapshot notify at once.
    const std::vector<std::string> v_calls = mv_fix.mp_log->Calls();
    // With a countdown running, notifications would be held back as in the test of the MAC delay;
    // here two follow each other directly.
    EXPECT_EQ(std::vector<std::string>(v_calls.begin(), v_calls.begin() + 4),
              (std::vector<std::string>{"setsnapshot", "setsnapshot", "notify", "notify"}));
}

TEST_F(CaptureTest, ARefusedConnectionClearsTheSubscriptionAndTheNextTenthCycleSubscribes)
{
    // Nothing is expected to listen on port 1, so the connection is refused at once and no
    // time-out has to pass.
    mv_fix.mp_host->mv_snapshot_uri = "http://127.0.0.1:1/jpeg";
    mv_fix.mp_host->mv_sensor_on = true;
    mv_fix.mp_owner->SetSnapshotTime(SystemTime());
    testsupport::LogCapture v_log(6);
    RecordingMng& r_manager = startManager(20);
    ASSERT_TRUE(WaitUntil([&] { return mv_fix.mp_log->Count("subscribe") >= 2; }, 10000));
    r_manager.StopRecording();
    EXPECT_TRUE(v_log.Contains("curl_easy_perform err! res:7"));
    // The first subscription is made in cycle 1 and cleared by the failed download. The new one
    // waits for cycle 10 instead of following in cycle 2, so an unreachable camera is not asked
    // again in every cycle.
    EXPECT_EQ(LoopsOfLine(v_log, "[FakeRecordingHost] subscribe"), (std::vector<size_t>{1, 10}));
}

// ---- event shots ----

TEST_F(CaptureTest, EventShotsWriteThePictureAndTheSideFileOfTheCameraCategory)
{
    // For an Axis camera the side file is the first 532 bytes of the record. For other cameras the
    // record's own length field decides: two bytes of length plus the five of "hello" make 7, and
    // what follows them in the record is not written.
    const struct {
        bool v_axis;
        std::vector<uint8_t> record;
        size_t v_side_size;
    } v_cases[] = {{true, AxisRecord(7), 532}, {false, LengthPrefixedRecord("hello", 9), 7}};
    for (const auto& cr_case : v_cases) {
        ManagerFixture& r_fix = mv_fix;
        std::filesystem::remove_all(r_fix.EventRamDir());
        r_fix.mp_host->mv_snapshot_uri = cameraUrl("/jpeg");
        r_fix.mp_host->mv_axis = cr_case.v_axis;
        r_fix.mp_owner->AddCameraEvent(cr_case.record);
        // The directory has to exist before it can be watched, and the watch has to stand before
        // the manager starts, or the first events of the side file would be missed.
        std::filesystem::create_directories(r_fix.EventRamDir());
        testsupport::NameEvents v_names(r_fix.EventRamDir());
        ASSERT_TRUE(v_names.Valid());
        RecordingMng& r_manager = startManager(20);
        ASSERT_TRUE(WaitUntil([&] { return FilesWithSuffix(r_fix.EventRamDir(), ".dat").size() == 1; }, 10000));
        r_manager.StopRecording();
        const std::vector<std::string> v_pictures = FilesWithSuffix(r_fix.EventRamDir(), ".jpg");
        ASSERT_EQ(v_pictures.size(), 1u);
        EXPECT_EQ(ReadFileBytes(r_fix.EventRamDir() + "/" + v_pictures[0]), Bytes(mv_jpeg));
        // Only the three letters after the dot are exchanged: picture and side file share one
        // name, and that is how they are matched.
        const std::string v_side = v_pictures[0].substr(0, v_pictures[0].size() - 3) + "dat";
        // Renamed into place whole: a record created under its own name is seen empty by
        // whoever looks before its bytes (the sender, a start after a kill).
        EXPECT_EQ(std::vector<std::string>{"moved_to"}, v_names.KindsOf(v_side));
        EXPECT_EQ((std::vector<std::string>{v_side, v_pictures[0]}), FilesWithSuffix(r_fix.EventRamDir(), ""))
            << "no temporary file is left beside the pair";
        const std::vector<uint8_t> v_side_bytes = ReadFileBytes(r_fix.EventRamDir() + "/" + v_side);
        EXPECT_EQ(v_side_bytes, std::vector<uint8_t>(cr_case.record.begin(), cr_case.record.begin() + cr_case.v_side_size));
        // The old manager goes before its directory is cleared and before the next case makes a
        // new one.
        r_fix.mp_manager.reset();
        // Leave the pair out of the next case's look at the directory.
        std::filesystem::remove_all(r_fix.EventRamDir());
    }
}

TEST_F(CaptureTest, ThreeEventsOfOneCycleGetThreeNamesAndNoneIsOverwrittenInStorage)
{
    mv_fix.mp_host->mv_snapshot_uri = cameraUrl("/jpeg");
    // The seed makes the three records differ, so the contents of a side file tell which event it
    // belongs to.
    for (uint8_t v_seed : {1, 2, 3}) {
        mv_fix.mp_owner->AddCameraEvent(AxisRecord(v_seed));
    }
    RecordingMng& r_manager = startManager(20);
    ASSERT_TRUE(WaitUntil([&] { return mv_fix.mp_log->Count("notify") >= 4; }, 10000)); // three shots and a cycle end
    r_manager.StopRecording();
    // The first two pairs were moved to storage by the next shot; the last one is live.
    std::vector<std::string> v_stored = FilesWithSuffix(mv_fix.BackupDir(), ".dat");
    const std::vector<std::string> v_live = FilesWithSuffix(mv_fix.EventRamDir(), ".dat");
    ASSERT_EQ(v_stored.size(), 2u);
    ASSERT_EQ(v_live.size(), 1u);
    EXPECT_EQ(FilesWithSuffix(mv_fix.BackupDir(), ".jpg").size(), 2u);
    // Names from both directories go into one set, so a live name equal to a stored one would also
    // reduce the size.
    const std::set<std::string> v_names = {v_stored[0], v_stored[1], v_live[0]};
    EXPECT_EQ(v_names.size(), 3u);
    // Each record is in its own side file, in event order.
    v_stored.push_back(v_live[0]);
    // The stored names are in event order, so index 0 and 1 are the records with seeds 1 and 2 in
    // storage, and index 2 is the live one with seed 3.
    for (size_t v_index = 0; v_index < 3; ++v_index) {
        const std::string v_dir = v_index < 2 ? mv_fix.BackupDir() : mv_fix.EventRamDir();
        EXPECT_EQ(ReadFileBytes(v_dir + "/" + v_stored[v_index]), AxisRecord(static_cast<uint8_t>(v_index + 1)));
    }
    // One clean-up of storage for each pair that was moved there; the first shot had nothing to
    // move.
    EXPECT_EQ(mv_fix.mp_log->Count("deleteold:/vantrel/EventShots:2"), 2u);
}

TEST_F(CaptureTest, AFailedEventShotGoesThroughTheOneErrorPath)
{
    struct Case {
        std::function<void()> v_fail;
        std::string v_line;
        std::pair<std::string, std::string> v_report; // code, message
        const char* cp_why;
    };
    // std::bad_alloc is itself a std::exception, so it gets its own report only if it is caught
    // ahead of the general case. The second row fails if that order is turned round.
    const Case v_cases[] = {
        {[] { throw std::runtime_error("record refused"); }, "An error occurred in processing Ondemand Picture. (record refused)",
         {"errorSoftException", "record refused"}, "a standard exception: its text"},
        {[] { throw std::bad_alloc(); }, "Bad Alloc!!", {"errorMemResource", "Bad Alloc"},
         "memory exhausted: the memory fault, not a soft one"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        mv_fix.mp_host->mv_snapshot_uri = cameraUrl("/jpeg");
        auto p_failed = std::make_shared<std::atomic<bool>>(false);
        // The host's hook brings the exception into the middle of the shot. exchange returns the
        // old value, so only the first query throws and the later cycles run normally.
        mv_fix.mp_host->mv_on_axis_query = [p_failed, v_fail = cr_case.v_fail] {
            if (!p_failed->exchange(true)) {
                v_fail();
            }
        };
        mv_fix.mp_owner->AddCameraEvent(AxisRecord(1));
        FaultReportQueue::ClearForTest();
        testsupport::LogCapture v_log(2);
        RecordingMng& r_manager = startManager(20);
        ASSERT_TRUE(WaitUntil([&] { return p_failed->load() && mv_fix.mp_log->Count("notify") >= 1; }, 10000));
        r_manager.StopRecording();
        EXPECT_TRUE(v_log.Contains(cr_case.v_line)) << v_log.All();
        ErrorInfo v_info;
        // Exactly one report: an error passed on through several handlers must not be queued again
        // on the way.
        ASSERT_EQ(1U, FaultReportQueue::GetQueuedCount());
        ASSERT_TRUE(FaultReportQueue::PeekOldest(v_info));
        EXPECT_EQ(cr_case.v_report, std::make_pair(std::string((*v_info.mp_items)[FixedString("code")].GetString()),
                                                   std::string((*v_info.mp_items)[FixedString("message")].GetString())));
        mv_fix.mp_host->mv_on_axis_query = nullptr;
    }
    // The report was only peeked at and is still queued, so it is removed here for the tests that
    // follow.
    FaultReportQueue::ClearForTest();
}

TEST_F(CaptureTest, AFailedSideFileIsFollowedByAGoodEventShotAndTheDirectoryIsFree)
{
    mv_fix.mp_host->mv_snapshot_uri = cameraUrl("/jpeg");
    // Without the Axis category even an AxisRecord is read by its length field: 0x0102 is 258, and
    // with the two bytes of the field itself 260 bytes are written.
    mv_fix.mp_host->mv_axis = false;
    testsupport::LogCapture v_log(2);
    mv_fix.mp_owner->AddCameraEvent(AxisRecord(1));     // length field 0x0102: a good 260-byte record
    mv_fix.mp_owner->AddCameraEvent({0x00, 0x40, 'x'}); // length 64 with 1 byte: no side file
    mv_fix.mp_owner->AddCameraEvent(LengthPrefixedRecord("after", 0));
    RecordingMng& r_manager = startManager(20);
    // Two good shots and one cycle end make three notifications; the failed shot sends none.
    ASSERT_TRUE(WaitUntil([&] { return mv_fix.mp_log->Count("notify") >= 3; }, 10000));
    r_manager.StopRecording();
    EXPECT_TRUE(v_log.Contains("An error occurred in processing Ondemand Picture. (RecordingMng (The camera event "
                               "record is shorter than its length field))"))
        << v_log.All();
    // Two good shots: the first was moved to storage by the last, which is live.
    const std::vector<std::string> v_live = FilesWithSuffix(mv_fix.EventRamDir(), ".dat");
    ASSERT_EQ(v_live.size(), 1u);
    EXPECT_EQ(ReadFileBytes(mv_fix.EventRamDir() + "/" + v_live[0]), LengthPrefixedRecord("after", 0));
    EXPECT_EQ(FilesWithSuffix(mv_fix.EventRamDir(), ".jpg").size(), 1u) << "the failed shot's picture is gone";
    // Only the first good shot is in storage, so the failed one was not moved there either.
    EXPECT_EQ(FilesWithSuffix(mv_fix.BackupDir(), ".jpg").size(), 1u);
    // The file sender can take the directory: its mutex is free and it is not in use.
    const std::shared_ptr<DirPathMng> p_mng = CopyDirPathMng(DirPathMngKeyEvent);
    ASSERT_NE(p_mng, nullptr);
    // TryGetLock does not wait, so a lock left behind by the failed shot shows as a failed test
    // and not as a hang. The members below are read while the lock is held.
    ASSERT_TRUE(p_mng->GetMutex().TryGetLock());
    EXPECT_FALSE(p_mng->mv_in_use);
    // The pending entry names the side file of the last good shot, so nothing of the failed one is
    // left for the sender.
    EXPECT_EQ(std::string(p_mng->mv_pending_side_file.GetString()), mv_fix.EventRamDir() + "/" + v_live[0]);
    p_mng->GetMutex().ReleaseLock();
}

} // namespace
