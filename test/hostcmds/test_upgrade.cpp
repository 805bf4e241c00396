// test_upgrade.cpp
// "desiredUpgradeVersion": the checks of a request, and an accepted upgrade through the
// real channel: recording and uploading stop, the image is downloaded from the HTTPS
// server and handed to the host. (The failures end the process: the process tests.)
#include <gtest/gtest.h>

#include <filesystem>

#include "DURedEzo_VersionUpgrade.h"
#include "hostcmds/HostCmdFixture.h"
#include "support/SettingSupport.h"
#include "support/FileText.h"
#include "support/LogCapture.h"
#include "support/RecorderFakes.h"
#include "support/CiSkip.h"
#include "support/TmpfsMount.h"

namespace {

using namespace hostcmdtest;
using testsupport::ReadWholeFile;
using testsupport::WaitUntil;
namespace fs = std::filesystem;

// Sixty-four characters, the length of a SHA-256 digest in hex. It is right in form only: the
// tests that send it end before an image could be compared with it.
const std::string CHECKSUM(64, 'a');

// Entered while the program is single-threaded: the tmpfs RAM disks of these tests stay
// in this program's own mount namespace.
const bool sv_private_mounts = testsupport::EnterPrivateMountNamespace();

// CheckUpgradeRequest is called directly, with no client or host running. A refused row has one
// wrong item, so the code it gets names the check that caught it. The last two rows have several
// wrong items and pin the order: with address, length, checksum and version all wrong the address
// is reported, and with a good address the length is.
TEST(UpgradeCheckTest, RequestsInTheOrderOfTheChecks)
{
    // The query belongs to the address under test: the accepted rows show that "?sig=x" does not
    // make it invalid.
    const std::string v_url = "https://images.example.net/app/image.bin?sig=x";
    struct Case {
        std::string url;
        int64_t length;
        std::string checksum;
        std::string version;
        const char* code; // null: accepted
        const char* message;
        const char* why;
    } v_cases[] = {
        {v_url, 6000000, CHECKSUM, "2.1.0-ze13", nullptr, nullptr, "the smallest image"},
        {v_url, 5000000000LL, CHECKSUM, "", nullptr, nullptr, "beyond 32 bits, no version"},
        {v_url, 6000000, UpperCase(CHECKSUM), "12345", nullptr, nullptr, "five characters of version"},
        {v_url, 5999999, CHECKSUM, "", "parameterError: length", "Invalid file size.", "one byte short"},
        {v_url, -6000000, CHECKSUM, "", "parameterError: length", "Invalid file size.", "negative"},
        {v_url, 6000000, std::string(63, 'a'), "", "parameterError: checksum", "Invalid checksum.", "63 characters"},
        {v_url, 6000000, std::string(65, 'a'), "", "parameterError: checksum", "Invalid checksum.", "65 characters"},
        {v_url, 6000000, CHECKSUM, "1.2", "parameterError: application_version", "Invalid application_version.",
         "three characters of version"},
        {"http://images.example.net/image.bin", 6000000, CHECKSUM, "", "parameterError: url",
         "Invalid expression as url.", "plain http"},
        {"https://images.example.net/" + std::string(20000, 'a'), 6000000, CHECKSUM, "", "parameterError: url",
         "Invalid expression as url.", "20,000 characters"},
        {"https://images.example.net/a b", 5999999, "x", "1", "parameterError: url", "Invalid expression as url.",
         "the address is checked first"},
        {v_url, 5999999, "x", "1", "parameterError: length", "Invalid file size.", "then the length"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        UpgradeRequest v_request;
        v_request.mv_url = FixedString(cr_case.url.c_str());
        v_request.mv_length = cr_case.length;
        v_request.mv_checksum = FixedString(cr_case.checksum.c_str());
        v_request.mv_version = FixedString(cr_case.version.c_str());
        // New for each row, so that texts left by the row before cannot satisfy the comparisons
        // below.
        UpgradeCheckFailure v_failure;
        // A null code in the table stands for the result true. For 6000000 bytes the check must
        // return true, for 5999999 false.
        EXPECT_EQ(cr_case.code == nullptr, CheckUpgradeRequest(v_request, v_failure));
        if (cr_case.code != nullptr) {
            EXPECT_STREQ(cr_case.code, v_failure.mv_result_code.GetString());
            EXPECT_STREQ(cr_case.message, v_failure.mv_result_message.GetString());
            // A refusal carries two codes. The one for the answer names the item, such as
            // "parameterError: length", while the one to be stored is the bare "parameterError"
            // whichever item was wrong. The message is the same in both.
            EXPECT_STREQ("parameterError", v_failure.mv_stored_code.GetString());
            EXPECT_STREQ(cr_case.message, v_failure.mv_stored_message.GetString());
        }
    }
}

// The recording side as the event thread holds it; each records its stop.
struct StopCounts {
    // Atomic because the client's code raises the counts on its own threads while the test's
    // thread reads them.
    std::atomic<int> recording{0};
    std::atomic<int> uploader{0};
    std::atomic<int> movie{0};
};

// Reports that nothing is being recorded and still expects to be stopped: the test wants a count
// of 1, so an upgrade that asked IsRecording first and skipped the stop would fail.
class CountingRecording : public IRecordingMng
{
public:
    explicit CountingRecording(StopCounts& r_counts) : mr_counts(r_counts) {}
    void StartRecording() override {}
    bool StopRecording() override
    {
        ++mr_counts.recording;
        return true;
    }
    bool IsRecording() const override { return false; }

private:
    StopCounts& mr_counts;
};

// Replaces only the stop of the fake uploader and does not pass it on to the base class; the rest
// behaves as in FakeUploader.
class CountingUploader : public testsupport::FakeUploader
{
public:
    CountingUploader(const std::string& cr_storage, StopCounts& r_counts)
        : FakeUploader(cr_storage), mr_counts(r_counts)
    {
    }
    void StopThread() override { ++mr_counts.uploader; }

private:
    StopCounts& mr_counts;
};

// Answers every question with false, so the stop must come without a running recording, as with
// CountingRecording.
class CountingMovie : public IH264Movie
{
public:
    explicit CountingMovie(StopCounts& r_counts) : mr_counts(r_counts) {}
    void StartH264Record(const H264RecordSetting&) override {}
    void StopH264Record() override { ++mr_counts.movie; }
    bool IsRecording() override { return false; }
    bool RestartMe() override { return false; }
    bool IsTsCreated() override { return false; }
    bool IsFirstSegmentOnItsWay() override { return false; }

private:
    // The counts live outside the object because the thread lets go of its recorder during the
    // upgrade, and the test keeps no pointer of its own to ask afterwards.
    StopCounts& mr_counts;
};

// The request file for the host is the last step of the upgrade that matters here. Once it is
// there, the stops and the download are done, and their checks need no waiting of their own.
TEST(UpgradeTest, AcceptedImageStopsRecordingAndGoesToTheHost)
{
    HostCmdFixture v_fix(21);
    // 6,000,000 bytes is the smallest length the request check accepts. The "data_length" sent
    // below has to stay equal to it.
    const std::string v_image = SampleBytes(6000000);
    const std::string v_image_file = v_fix.mv_events.mv_dir.File("image.bin");
    ASSERT_TRUE(testsupport::WriteWholeFile(v_image_file, v_image));
    // The download does not make its own directory: without this one the file could not be created
    // and the upgrade would fail.
    fs::create_directories(v_fix.mv_ram_dir + "/app_image");
    ASSERT_TRUE(v_fix.Start(HostBehaviour(), {"--image-file", v_image_file}));
    HostCommandTimings v_timings;
    v_timings.upgrade_settle_ms = 0;
    SetHostCommandTimings(v_timings);
    StopCounts v_counts;
    MainEventThread& r_thread = v_fix.Thread();
    // The fakes go in before the request is sent, so that the upgrade finds them when it stops the
    // recording side.
    r_thread.SetRecordingMng(std::make_shared<CountingRecording>(v_counts));
    r_thread.SetDataUploader(std::make_shared<CountingUploader>(v_fix.mv_storage_dir, v_counts));
    r_thread.SetH264Movie(std::make_shared<CountingMovie>(v_counts));
    // Gives the upgrade something to clear. Without a time set here, the later check that no
    // snapshot is due could pass even if the upgrade left the time alone.
    r_thread.SetSnapshotTime(SystemTime());
    // Starts before the request, so that the searches for the signature and the password cover the
    // log of the whole upgrade.
    testsupport::LogCapture v_log(8888);

    // The digest goes out in upper case here and as Sha256Hex gives it in the next test. Both are
    // accepted, so its comparison must not depend on case. The signature in the query is a text
    // that can be searched for in the log.
    v_fix.Send("{\"method\":\"desiredUpgradeVersion\",\"job_id\":\"u1\",\"application_version\":\"2.1.0-ze13\","
               "\"url\":\"" + v_fix.HttpsAddress("/image/app.bin?sv=1&sig=UpGrAdEsEcReT") + "\",\"data_length\":6000000,"
               "\"checksum\":\"" + UpperCase(Sha256Hex(v_image)) + "\"}");
    ASSERT_TRUE(v_fix.WaitHostFilesWith("REQUEST=UPDATE", 1, 60000)) << v_log.All().substr(0, 20000);
    // The whole file is compared, so the order of its lines counts as well: image path, version,
    // then the request.
    EXPECT_EQ("AppImageFilePath=" + v_fix.mv_ram_dir + "/app_image/downloaded.dat\nAppVersion=2.1.0-ze13\nREQUEST=UPDATE\n",
              v_fix.HostFilesWith("REQUEST=UPDATE").front());
    // Compared inside EXPECT_TRUE so that a difference does not print two images of 6,000,000
    // bytes.
    EXPECT_TRUE(ReadWholeFile(v_fix.mv_ram_dir + "/app_image/downloaded.dat") == v_image);
    EXPECT_EQ(1, v_counts.recording.load());
    EXPECT_EQ(1, v_counts.uploader.load());
    EXPECT_EQ(1, v_counts.movie.load());
    EXPECT_FALSE(r_thread.GetH264Movie()) << "the recorder is released";
    EXPECT_FALSE(r_thread.GetSnapshotTime()) << "no snapshot is due";

    // Handed over: the next start reports "OK" (or a mismatch when another version runs).
    ASSERT_TRUE(WaitUntil([&] {
        // The stored answer is read only after the download thread has logged its exit.
        return v_log.Contains("[VersionUpgrade][Exit ] AplEvent_VersionUpgrade::thproc_download_update()");
    }));
    const RestartResult v_stored = v_fix.StoredRestartResult();
    EXPECT_STREQ("desiredUpgradeVersion", v_stored.mv_method.GetString());
    EXPECT_STREQ("u1", v_stored.mv_jobid.GetString());
    EXPECT_STREQ("OK", v_stored.mv_result.GetString());
    EXPECT_STREQ("2.1.0-ze13", v_stored.mv_appver.GetString());
    EXPECT_EQ(1U, v_fix.CountReports("\"job_id\":\"u1\"")) << "only RECEIVED now: " << v_fix.AllReports();
    // An upgrade that was handed over stays the method in progress. A refused one frees the place,
    // as the last test of this file shows.
    EXPECT_STREQ("desiredUpgradeVersion", r_thread.GetDirectMethodState().GetProcessingMethod().GetString());

    const std::string v_all = v_log.All();
    EXPECT_EQ(std::string::npos, v_all.find("UpGrAdEsEcReT"));
    EXPECT_EQ(std::string::npos, v_all.find(settingtest::CAMERA_PASSWORD));
    // The address itself must still be logged. This keeps the search for the signature meaningful,
    // since a log without the address would pass it too.
    EXPECT_NE(std::string::npos, v_all.find("[VersionUpgrade]  url : https://127.0.0.1/image/app.bin"));
}

// A download cut short by a kill leaves its image on the RAM disk. The next upgrade does not
// count that space against itself: on a RAM disk that the leftover would leave too small,
// the image is downloaded and handed over. (Were it refused, the process would end here
// with status 1.)
TEST(UpgradeTest, LeftoverImageDoesNotTakeTheSpaceOfTheNextDownload)
{
    // The flag was set during static initialisation, before any test ran. On an ordinary disk the
    // leftover would not make space short, so the test would show nothing.
    if (!sv_private_mounts) {
        SKIP_OR_FAIL_IN_CI("a tmpfs RAM disk needs root and a private mount namespace");
    }
    HostCmdFixture v_fix(23);
    // Room for the image and the margin (8,000,000 bytes), not for a leftover beside them.
    testsupport::TmpfsMount v_ram_disk(v_fix.mv_ram_dir, 15000000);
    ASSERT_TRUE(v_ram_disk.Mounted());
    const std::string v_image = SampleBytes(6000000);
    const std::string v_image_file = v_fix.mv_events.mv_dir.File("image.bin");
    ASSERT_TRUE(testsupport::WriteWholeFile(v_image_file, v_image));
    // Made after the mount, which would hide whatever had been written to this path before.
    fs::create_directories(v_fix.mv_ram_dir + "/app_image");
    // 7,500,000 of 15,000,000 bytes are taken, which leaves about 7,500,000: enough for the image
    // of 6,000,000 alone, but not with the margin. The upgrade can only go on if the leftover is
    // removed before the space is measured.
    ASSERT_TRUE(testsupport::WriteWholeFile(v_fix.mv_ram_dir + "/app_image/downloaded.dat", std::string(7500000, 'x')));
    ASSERT_TRUE(v_fix.Start(HostBehaviour(), {"--image-file", v_image_file}));
    HostCommandTimings v_timings;
    v_timings.upgrade_settle_ms = 0;
    SetHostCommandTimings(v_timings);
    testsupport::LogCapture v_log(8888);
    v_fix.Send("{\"method\":\"desiredUpgradeVersion\",\"job_id\":\"u1\",\"application_version\":\"2.1.0-ze13\","
               "\"url\":\"" + v_fix.HttpsAddress("/image/app.bin") + "\",\"data_length\":6000000,"
               "\"checksum\":\"" + Sha256Hex(v_image) + "\"}");
    ASSERT_TRUE(v_fix.WaitHostFilesWith("REQUEST=UPDATE", 1, 60000)) << v_log.All().substr(0, 20000);
    // The leftover is longer than the image, so equality also shows that none of its bytes remain
    // behind the end of the new one.
    EXPECT_TRUE(ReadWholeFile(v_fix.mv_ram_dir + "/app_image/downloaded.dat") == v_image);
    EXPECT_TRUE(v_log.Contains("[VersionUpgrade] A download file left from before was removed."));
    EXPECT_FALSE(v_log.Contains("Not enough space on disk"));
    ASSERT_TRUE(WaitUntil([&] {
        return v_log.Contains("[VersionUpgrade][Exit ] AplEvent_VersionUpgrade::thproc_download_update()");
    }));
}

// The event thread goes away (the client stops) while the image still comes in slowly: the
// download thread ends the transfer and ends itself without touching the gone owner (the
// address sanitizer would stop the program at any use of it); nothing is handed over.
TEST(UpgradeTest, OwnerThatGoesAwayDuringTheDownloadIsNeverCalled)
{
    HostCmdFixture v_fix(24);
    const std::string v_image = SampleBytes(6000000);
    const std::string v_image_file = v_fix.mv_events.mv_dir.File("image.bin");
    ASSERT_TRUE(testsupport::WriteWholeFile(v_image_file, v_image));
    fs::create_directories(v_fix.mv_ram_dir + "/app_image");
    ASSERT_TRUE(v_fix.Start(HostBehaviour(), {"--image-file", v_image_file}));
    HostCommandTimings v_timings;
    v_timings.upgrade_settle_ms = 0;
    SetHostCommandTimings(v_timings);
    testsupport::LogCapture v_log(8888);
    // Ten pieces over 10 seconds.
    v_fix.Send("{\"method\":\"desiredUpgradeVersion\",\"job_id\":\"u1\",\"application_version\":\"2.1.0-ze13\","
               "\"url\":\"" + v_fix.HttpsAddress("/image-slow/10/app.bin") + "\",\"data_length\":6000000,"
               "\"checksum\":\"" + Sha256Hex(v_image) + "\"}");
    // The owner may go only once the thread has reached the download; earlier, the test would
    // cover another moment. The slow transfer then leaves seconds for the steps below.
    ASSERT_TRUE(WaitUntil([&] { return v_log.Contains("Download Destination"); }, 30000)) << v_log.All().substr(0, 20000);

    // Watches the owner without holding it; a shared pointer here would itself keep it alive.
    const std::weak_ptr<MainEventThread> v_owner = v_fix.mv_events.mp_thread;
    v_fix.mp_driver.reset();
    // Needs the thread object, so it comes before the last reset.
    maineventtest::StopHeldServerCommDriver(*v_fix.mv_events.mp_thread);
    v_fix.mv_events.mp_thread.reset();
    // Also shows that the download thread holds no share of the owner. If it did, the owner would
    // live on and the rest of the test would prove nothing.
    ASSERT_TRUE(v_owner.expired()) << "the owner is gone";

    ASSERT_TRUE(WaitUntil([&] { return v_log.Contains("[VersionUpgrade] The client has stopped; the upgrade is abandoned."); },
                          60000))
        << v_log.All().substr(0, 20000);
    // The checks of the files wait for the thread's exit, since until then it could still write or
    // remove something.
    EXPECT_TRUE(WaitUntil([&] {
        return v_log.Contains("[VersionUpgrade][Exit ] AplEvent_VersionUpgrade::thproc_download_update()");
    }));
    EXPECT_TRUE(v_fix.HostFilesWith("REQUEST=UPDATE").empty());
    EXPECT_FALSE(fs::exists(v_fix.mv_ram_dir + "/app_image/downloaded.dat")) << "the partial image is removed";
}

// An item of another JSON type is answered at once, and the stored answer is cleared: the
// process goes on.
TEST(UpgradeTest, ItemOfAnotherTypeIsAnsweredAndNothingIsStored)
{
    HostCmdFixture v_fix(22);
    ASSERT_TRUE(v_fix.Start());
    // The length is sent as the text "6000000". As a number it would be accepted, so the refusal
    // is due to its type alone.
    v_fix.Send("{\"method\":\"desiredUpgradeVersion\",\"job_id\":\"u1\",\"url\":\"" +
               v_fix.HttpsAddress("/image/app.bin") + "\",\"data_length\":\"6000000\",\"checksum\":\"" + CHECKSUM +
               "\"}");
    ASSERT_TRUE(v_fix.WaitReport(HostCmdFixture::Result("u1", "desiredUpgradeVersion", "NG") +
                                 ",\"code\":\"parameterError: Unexpected JSON\",\"message\":\"data_length\"}"))
        << v_fix.AllReports();
    EXPECT_TRUE(v_fix.StoredRestartResult().mv_jobid.IsEmpty());
    // Waited for, because the report can be seen before the method in progress is cleared.
    EXPECT_TRUE(WaitUntil([&] { return v_fix.Thread().GetDirectMethodState().GetProcessingMethod().IsEmpty(); }));
}

} // namespace
