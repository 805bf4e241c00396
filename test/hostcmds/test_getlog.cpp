// test_getlog.cpp
// "desiredUploadLog" through the real channel and dispatcher: the host is asked with
// GET_LOG, the log it writes is uploaded to the HTTPS storage sink, and the wait and the
// transfer run off the event thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "hostcmds/HostCmdFixture.h"
#include "support/FileText.h"
#include "support/LogCapture.h"

namespace {

using namespace hostcmdtest;
using testsupport::ReadWholeFile;
using testsupport::WaitUntil;
namespace fs = std::filesystem;

constexpr const char* SIGNATURE = "sIgSeCrEt0123456789";

// A pre-signed address of the sink that answers v_status.
std::string SinkAddress(HostCmdFixture& r_fix, int v_status)
{
    return r_fix.HttpsAddress("/upload/" + std::to_string(v_status) + "/container/log.bin?sv=2021-08-06&sp=cw&sig=" +
                              SIGNATURE);
}

std::string UploadMethod(const std::string& cr_job, const std::string& cr_url)
{
    return "{\"method\":\"desiredUploadLog\",\"job_id\":\"" + cr_job + "\",\"url\":\"" + cr_url + "\"}";
}

// A text as the channel's JSON writes it (the solidus escaped).
std::string AsJsonText(const std::string& cr_text)
{
    std::string v_out;
    for (char v_char : cr_text) {
        if (v_char == '/') {
            v_out += "\\/";
        } else {
            v_out += v_char;
        }
    }
    return v_out;
}

// Neither the address's signature nor any key reaches a line, at 8888.
void ExpectNoSecret(const testsupport::LogCapture& cr_log)
{
    const std::string v_all = cr_log.All();
    EXPECT_EQ(std::string::npos, v_all.find(SIGNATURE));
    EXPECT_EQ(std::string::npos, v_all.find("key-123"));
    EXPECT_NE(std::string::npos, v_all.find("/container/log.bin")) << "the addresses are logged by their path";
    EXPECT_EQ(std::string::npos, v_all.find("sp=cw")) << "the addresses are logged without their query";
}

TEST(LogUploadTest, HostsLogReachesTheStorageWhole)
{
    HostCmdFixture v_fix(11);
    ASSERT_TRUE(v_fix.Start());
    testsupport::LogCapture v_log(8888);
    v_fix.Send(UploadMethod("g1", SinkAddress(v_fix, 201)));
    ASSERT_TRUE(v_fix.WaitReport(HostCmdFixture::Result("g1", "desiredUploadLog", "OK") + "}")) << v_fix.AllReports();

    ASSERT_EQ(1U, v_fix.HostFilesWith("REQUEST=GET_LOG").size());
    EXPECT_EQ("LogFilePath=" + v_fix.mv_log_file + "\nLogFileReadyTrig=" + v_fix.mv_ready_file + "\nREQUEST=GET_LOG\n",
              v_fix.HostFilesWith("REQUEST=GET_LOG").front());
    const std::string v_request = ReadWholeFile(v_fix.mv_record_dir + "/1.json");
    EXPECT_NE(std::string::npos, v_request.find("\"method\":\"PUT\"")) << v_request;
    EXPECT_NE(std::string::npos, v_request.find("[\"x-ms-blob-type\",\"BlockBlob\"]")) << v_request;
    EXPECT_NE(std::string::npos, v_request.find(std::string("sig=") + SIGNATURE)) << v_request;
    EXPECT_TRUE(ReadWholeFile(v_fix.mv_record_dir + "/1.body") == ReadWholeFile(v_fix.mv_log_source))
        << "the exact bytes of the host's log";
    EXPECT_FALSE(fs::exists(v_fix.mv_log_file)) << "deleted after the upload";
    EXPECT_FALSE(fs::exists(v_fix.mv_ready_file));
    ExpectNoSecret(v_log);
}

TEST(LogUploadTest, StorageRefusalIsAnsweredWithItsStatusAndText)
{
    HostCmdFixture v_fix(12);
    ASSERT_TRUE(v_fix.Start());
    testsupport::LogCapture v_log(8888);
    v_fix.Send(UploadMethod("g1", SinkAddress(v_fix, 403)));
    const std::string v_text = "Storage return error: (403) <Error><Code>AuthenticationFailed</Code><Message>Server "
                               "failed to authenticate the request.</Message></Error>";
    ASSERT_TRUE(v_fix.WaitReport(HostCmdFixture::Result("g1", "desiredUploadLog", "NG") +
                                 ",\"code\":\"errorOther\",\"message\":\"" + AsJsonText(v_text.substr(0, 128)) + "\"}"))
        << v_fix.AllReports();
    EXPECT_TRUE(fs::exists(v_fix.mv_log_file)) << "the log stays after a failed upload";
    ExpectNoSecret(v_log);
}

TEST(LogUploadTest, RefusedRequestsAskNothingOfTheHost)
{
    struct Case {
        std::string url_item; // the payload's "url" member
        const char* answer;
        const char* why;
    };
    HostCmdFixture v_fix(13);
    ASSERT_TRUE(v_fix.Start());
    const std::string v_outside = v_fix.mv_events.mv_dir.File("x");
    const Case v_cases[] = {
        {"\"url\":\"file://" + v_outside + "\"",
         "\"code\":\"parameterError: url\",\"message\":\"Invalid expression as url.\"}", "a local file"},
        {"\"url\":\"http://127.0.0.1:" + std::to_string(v_fix.mv_http.Port()) + "/upload/201\"",
         "\"code\":\"parameterError: url\",\"message\":\"Invalid expression as url.\"}", "plain http"},
        {"\"url\":\"\"", "\"code\":\"parameterError: url\",\"message\":\"URL is not specified.\"}", "empty"},
        {"\"other\":1",
         "\"code\":\"parameterError: url\",\"message\":\"the index is out of range or the name does not exists.\"}",
         "missing"},
        {"\"url\":7", "\"code\":\"parameterError: Unexpected JSON\",\"message\":\"url\"}", "a number"},
    };
    int v_job = 0;
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        const std::string v_id = "g" + std::to_string(++v_job);
        v_fix.Send("{\"method\":\"desiredUploadLog\",\"job_id\":\"" + v_id + "\"," + cr_case.url_item + "}");
        ASSERT_TRUE(v_fix.WaitReport(HostCmdFixture::Result(v_id, "desiredUploadLog", "NG") + "," + cr_case.answer))
            << v_fix.AllReports();
        ASSERT_TRUE(WaitUntil([&] { return v_fix.Thread().GetDirectMethodState().GetLogRunning() == 0; }));
    }
    EXPECT_TRUE(v_fix.HostFilesWith("GET_LOG").empty());
    EXPECT_FALSE(fs::exists(v_outside));
    EXPECT_FALSE(fs::exists(v_fix.mv_record_dir + "/1.json")) << "nothing reached the storage";
}

TEST(LogUploadTest, HostThatWritesNoLogIsAnsweredAfterTheWait)
{
    HostCmdFixture v_fix(14);
    HostBehaviour v_host;
    v_host.log_after = "never";
    ASSERT_TRUE(v_fix.Start(v_host));
    HostCommandTimings v_timings;
    v_timings.log_ready_polls = 4;
    v_timings.log_ready_poll_ms = 50;
    SetHostCommandTimings(v_timings);
    testsupport::LogCapture v_log(8888);
    v_fix.Send(UploadMethod("g1", SinkAddress(v_fix, 201)));
    ASSERT_TRUE(v_fix.WaitReport(HostCmdFixture::Result("g1", "desiredUploadLog", "NG") +
                                 ",\"code\":\"errorOther\",\"message\":\"Log file is not created after requested to "
                                 "GWBOX.\"}"))
        << v_fix.AllReports();
    EXPECT_EQ(4U, v_log.Count("Log file is not ready yet. Wait ")) << v_log.All();
    EXPECT_EQ(1U, v_log.Count("Log file is not ready yet. Wait 0.15 sec."));
    ExpectNoSecret(v_log);
}

// A ready file and a log left by a request that timed out: the next request must upload
// the log the host writes for it, not the old one.
TEST(LogUploadTest, LeftoverReadyFileDoesNotSendTheOldLog)
{
    HostCmdFixture v_fix(15);
    HostBehaviour v_host;
    v_host.log_after = "0.5";
    ASSERT_TRUE(v_fix.Start(v_host));
    ASSERT_TRUE(testsupport::WriteWholeFile(v_fix.mv_log_file, "an old log"));
    ASSERT_TRUE(testsupport::WriteWholeFile(v_fix.mv_ready_file, ""));
    v_fix.Send(UploadMethod("g1", SinkAddress(v_fix, 201)));
    ASSERT_TRUE(v_fix.WaitReport(HostCmdFixture::Result("g1", "desiredUploadLog", "OK") + "}")) << v_fix.AllReports();
    EXPECT_TRUE(ReadWholeFile(v_fix.mv_record_dir + "/1.body") == ReadWholeFile(v_fix.mv_log_source));
    EXPECT_FALSE(fs::exists(v_fix.mv_record_dir + "/2.json"));
}

// While an upload waits for the host, the event thread is free: reports, other methods and
// the recording cycle (which try-locks the processing mutex) go on; only a second upload is
// refused.
TEST(LogUploadConcurrency, WhileOneWaitsOthersGoOnButNoSecondUpload)
{
    HostCmdFixture v_fix(16);
    HostBehaviour v_host;
    v_host.log_after = "never"; // the test writes the log itself, as the host, later
    ASSERT_TRUE(v_fix.Start(v_host));
    HostCommandTimings v_timings;
    v_timings.log_ready_polls = 600;
    v_timings.log_ready_poll_ms = 50;
    SetHostCommandTimings(v_timings);
    testsupport::LogCapture v_log(8888);
    v_fix.Send(UploadMethod("g1", SinkAddress(v_fix, 201)));
    ASSERT_TRUE(v_fix.WaitHostFilesWith("REQUEST=GET_LOG", 1));
    ASSERT_TRUE(WaitUntil([&] { return v_log.Contains("Log file is not ready yet. Wait 0.10 sec."); }));

    v_fix.Send(UploadMethod("g2", SinkAddress(v_fix, 201)));
    EXPECT_TRUE(v_fix.WaitReport(HostCmdFixture::Result("g2", "desiredUploadLog", "NG") +
                                 ",\"code\":\"processingError\",\"message\":\"desiredUploadLog method is in progress\"}"))
        << v_fix.AllReports();
    v_fix.Send(R"({"method":"requestReportSetting","job_id":"s1"})");
    EXPECT_TRUE(v_fix.WaitReport(HostCmdFixture::Result("s1", "requestReportSetting", "OK") + "}"))
        << v_fix.AllReports();
    EXPECT_EQ(1, v_fix.mp_procedures->mv_setting_reports.load());
    // The recording cycle's way to the event thread: a try-lock of the processing mutex.
    std::atomic<bool> v_locked{false};
    std::thread v_cycle([&] {
        MutexLocker v_lock(v_fix.Thread().GetProcessingMutex(), MutexLocker::TryLock{});
        v_locked = v_lock.IsLocked();
    });
    v_cycle.join();
    EXPECT_TRUE(v_locked.load()) << "the event thread is not held by the upload";
    EXPECT_EQ(1U, v_fix.HostFilesWith("REQUEST=GET_LOG").size());

    // The host writes the log: the waiting upload goes on and is answered.
    ASSERT_TRUE(testsupport::WriteWholeFile(v_fix.mv_log_file, "the log"));
    ASSERT_TRUE(testsupport::WriteWholeFile(v_fix.mv_ready_file, ""));
    ASSERT_TRUE(v_fix.WaitReport(HostCmdFixture::Result("g1", "desiredUploadLog", "OK") + "}")) << v_fix.AllReports();
    EXPECT_EQ("the log", ReadWholeFile(v_fix.mv_record_dir + "/1.body"));
    EXPECT_EQ(0U, v_fix.CountReports(HostCmdFixture::Result("g2", "desiredUploadLog", "RECEIVED")));
    ASSERT_TRUE(WaitUntil([&] { return v_fix.Thread().GetDirectMethodState().GetLogRunning() == 0; }));

    // Then a new upload is admitted again.
    v_fix.Send(UploadMethod("g3", SinkAddress(v_fix, 201)));
    ASSERT_TRUE(v_fix.WaitHostFilesWith("REQUEST=GET_LOG", 2));
    ASSERT_TRUE(testsupport::WriteWholeFile(v_fix.mv_log_file, "the next log"));
    ASSERT_TRUE(testsupport::WriteWholeFile(v_fix.mv_ready_file, ""));
    EXPECT_TRUE(v_fix.WaitReport(HostCmdFixture::Result("g3", "desiredUploadLog", "OK") + "}")) << v_fix.AllReports();
    EXPECT_EQ("the next log", ReadWholeFile(v_fix.mv_record_dir + "/2.body"));
    ExpectNoSecret(v_log);
}

} // namespace

namespace {

// A FIFO at the host's log path: the open would wait for a writer without bound, and a
// writer that comes and goes would have sent nothing. It is refused at once instead.
TEST(LogUploadTest, LogPathThatIsNotARegularFileIsAnsweredNGAtOnce)
{
    HostCmdFixture v_fix(18);
    HostBehaviour v_host;
    v_host.log_after = "never"; // the test acts as the host
    ASSERT_TRUE(v_fix.Start(v_host));
    HostCommandTimings v_timings;
    v_timings.log_ready_polls = 600;
    v_timings.log_ready_poll_ms = 50;
    SetHostCommandTimings(v_timings);
    testsupport::LogCapture v_log(8888);
    v_fix.Send(UploadMethod("g1", SinkAddress(v_fix, 201)));
    ASSERT_TRUE(v_fix.WaitHostFilesWith("REQUEST=GET_LOG", 1));
    ASSERT_EQ(0, ::mkfifo(v_fix.mv_log_file.c_str(), 0600));
    ASSERT_TRUE(testsupport::WriteWholeFile(v_fix.mv_ready_file, ""));
    const std::string v_text = "The log file is not a regular file: " + v_fix.mv_log_file;
    const bool v_answered = v_fix.WaitReport(HostCmdFixture::Result("g1", "desiredUploadLog", "NG") +
                                             ",\"code\":\"errorOther\",\"message\":\"" +
                                             AsJsonText(v_text.substr(0, 128)) + "\"}");
    if (!v_answered) {
        // A reader that waits in the open is let go, so that the test ends.
        const int v_writer = ::open(v_fix.mv_log_file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (v_writer >= 0) {
            ::close(v_writer);
        }
    }
    EXPECT_TRUE(v_answered) << v_fix.AllReports();
    EXPECT_TRUE(WaitUntil([&] { return v_fix.Thread().GetDirectMethodState().GetLogRunning() == 0; }));
    EXPECT_FALSE(fs::exists(v_fix.mv_record_dir + "/1.json")) << "nothing reached the storage";
    EXPECT_TRUE(fs::is_fifo(v_fix.mv_log_file)) << "what is not the host's log is left alone";
    ExpectNoSecret(v_log);
}

// The channel stops while the storage keeps the transfer waiting (it reads the log, then
// never answers): the upload is given up within the stop's bounded wait for its helper
// threads, so no thread is left to call the dispatcher's owner after it has gone (the
// fixture's end; ASan would report the use after free).
TEST(LogUploadConcurrency, ChannelStopEndsASlowUploadBeforeItsOwnerGoes)
{
    HostCmdFixture v_fix(19);
    ASSERT_TRUE(v_fix.Start());
    testsupport::LogCapture v_log(8888);
    v_fix.Send(UploadMethod("g1", v_fix.HttpsAddress(std::string("/silent/container/log.bin?sv=2021-08-06&sig=") +
                                                     SIGNATURE)));
    ASSERT_TRUE(WaitUntil([&] { return v_fix.mv_http.RequestCount() >= 1; }, 15000)) << "the transfer runs";
    ASSERT_TRUE(v_log.Contains("Start upload log files to"));

    const auto v_start = std::chrono::steady_clock::now();
    maineventtest::StopHeldServerCommDriver(v_fix.Thread());
    const auto v_stop_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - v_start).count();
    std::printf("[ measure  ] the channel stop during a slow log upload took %lld ms\n",
                static_cast<long long>(v_stop_ms));
    EXPECT_EQ(0U, v_log.Count("helper threads are still running after the stop.")) << v_log.All();
    EXPECT_TRUE(v_log.Contains("The log upload was stopped."));
    EXPECT_TRUE(WaitUntil([&] { return v_fix.Thread().GetDirectMethodState().GetLogRunning() == 0; }));
    EXPECT_TRUE(fs::exists(v_fix.mv_log_file)) << "the log stays for a later request";
    ExpectNoSecret(v_log);
}

} // namespace

namespace {

// The fixture started with the test acting as the host: the upload to the path of the
// HTTPS server is asked for and the host's GET_LOG request has been written; the test
// then writes the log path and the ready file itself.
bool StartAsHost(HostCmdFixture& r_fix, const std::string& cr_path)
{
    HostBehaviour v_host;
    v_host.log_after = "never";
    if (!r_fix.Start(v_host)) {
        return false;
    }
    HostCommandTimings v_timings;
    v_timings.log_ready_polls = 600;
    v_timings.log_ready_poll_ms = 50;
    SetHostCommandTimings(v_timings);
    r_fix.Send(UploadMethod("g1", r_fix.HttpsAddress(cr_path)));
    return r_fix.WaitHostFilesWith("REQUEST=GET_LOG", 1);
}

// A symbolic link at the host's log path leads elsewhere (here to a copy of a private
// file): it is not followed, nothing is uploaded, and both the link and its target stay.
TEST(LogUploadTest, LinkAtTheLogPathIsNotFollowed)
{
    HostCmdFixture v_fix(20);
    testsupport::LogCapture v_log(8888);
    ASSERT_TRUE(StartAsHost(v_fix, std::string("/upload/201/container/log.bin?sv=1&sig=") + SIGNATURE));
    const std::string v_private = v_fix.mv_events.mv_dir.File("private-copy");
    ASSERT_TRUE(testsupport::WriteWholeFile(v_private, "root:x:0:0:private\n"));
    ASSERT_EQ(0, ::symlink(v_private.c_str(), v_fix.mv_log_file.c_str()));
    ASSERT_TRUE(testsupport::WriteWholeFile(v_fix.mv_ready_file, ""));

    const std::string v_text = "Failed to open file: " + v_fix.mv_log_file + " (" + std::strerror(ELOOP) + ")";
    EXPECT_TRUE(v_fix.WaitReport(HostCmdFixture::Result("g1", "desiredUploadLog", "NG") +
                                 ",\"code\":\"errorOther\",\"message\":\"" + AsJsonText(v_text.substr(0, 128)) + "\"}"))
        << v_fix.AllReports();
    EXPECT_TRUE(WaitUntil([&] { return v_fix.Thread().GetDirectMethodState().GetLogRunning() == 0; }));
    EXPECT_FALSE(fs::exists(v_fix.mv_record_dir + "/1.json")) << "nothing reached the storage";
    EXPECT_TRUE(fs::is_symlink(v_fix.mv_log_file)) << "what is not the host's log is left alone";
    EXPECT_EQ("root:x:0:0:private\n", ReadWholeFile(v_private));
    ExpectNoSecret(v_log);
}

// The log is cut short while the storage is still reading it (the storage holds after its
// first 64 KiB until the test has truncated the file): the read that comes up short of the
// announced length ends the transfer at once and is answered NG, instead of leaving the
// storage to wait for bytes that never come until the transfer's time limit.
TEST(LogUploadTest, LogTruncatedDuringTheUploadIsAnsweredNGAtOnce)
{
    HostCmdFixture v_fix(21);
    testsupport::LogCapture v_log(8888);
    // Larger than what the sockets between the client and the storage can hold, so most
    // of it is still to be read when the file is cut.
    constexpr size_t LOG_BYTES = 32 * 1024 * 1024;
    ASSERT_TRUE(StartAsHost(v_fix, std::string("/upload-hold/201/container/log.bin?sv=1&sig=") + SIGNATURE));
    ASSERT_TRUE(testsupport::WriteWholeFile(v_fix.mv_log_file, SampleBytes(LOG_BYTES)));
    ASSERT_TRUE(testsupport::WriteWholeFile(v_fix.mv_ready_file, ""));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(v_fix.mv_record_dir + "/held"); }, 15000))
        << "the upload runs\n" << v_fix.AllReports();
    ASSERT_EQ(0, ::truncate(v_fix.mv_log_file.c_str(), 1000));
    const auto v_cut = std::chrono::steady_clock::now();
    ASSERT_TRUE(testsupport::WriteWholeFile(v_fix.mv_record_dir + "/go", ""));

    const std::string v_text = "curl_easy_perform() failed: The log file ended after ";
    const bool v_answered = v_fix.WaitReport(HostCmdFixture::Result("g1", "desiredUploadLog", "NG") +
                                             ",\"code\":\"errorOther\",\"message\":\"" + v_text);
    std::printf("[ measure  ] NG %lld ms after the log was cut\n",
                static_cast<long long>(testsupport::ElapsedMs(v_cut)));
    EXPECT_TRUE(v_answered) << v_fix.AllReports();
    EXPECT_EQ(1U, v_log.Count("[GetLog] Can not read upload data. (The log file ended after ")) << v_log.All();
    EXPECT_TRUE(WaitUntil([&] { return v_fix.Thread().GetDirectMethodState().GetLogRunning() == 0; }));
    EXPECT_FALSE(fs::exists(v_fix.mv_record_dir + "/1.json")) << "the storage got no whole body";
    EXPECT_TRUE(fs::exists(v_fix.mv_log_file)) << "the log stays after a failed upload";
    ExpectNoSecret(v_log);
}

} // namespace
