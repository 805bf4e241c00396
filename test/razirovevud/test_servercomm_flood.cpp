// test_servercomm_flood.cpp
// A burst of direct methods while files are sent: reading never waits for a method, so
// every method is answered ("RECEIVED" by a message thread, or NG "processingError" at
// once when none is free), every file acknowledgement arrives within the file sender's
// wait, and the connection holds. The message threads are resident: no thread starts per
// method, and threads and memory stay flat through the burst.
#include "DURedEzo_ServerCommDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "DURedEzo_Limits.h"
#include "support/ProcessStats.h"
#include "support/FileText.h"
#include "support/LogCapture.h"
#include "support/ScopedTimeZone.h"
#include "support/Wait.h"
#include "test_file_sender_fixture.h"

using namespace DURedEzo_RazirOvEVud;
using namespace sendertest;

namespace {

using testsupport::HeapInUseKb;
using testsupport::ResidentKb;
using testsupport::ThreadCount;
using testsupport::WaitUntil;

constexpr int64_t CAPTURE_MS = 1704161045006LL;

std::string SegmentSide()
{
    std::string v_side(32, '\x00');
    v_side[8] = '\xE8';
    v_side[9] = '\x03'; // 1000 ms
    return v_side;
}

// Answers of the burst's methods the peer has received: "RECEIVED" from a message
// thread, or NG "processingError" for a method that found none free.
struct BurstAnswers {
    size_t mv_received = 0;
    size_t mv_refused = 0;
    size_t mv_other = 0;
    size_t Total() const { return mv_received + mv_refused; }
};

BurstAnswers CountAnswers(const testsupport::FakeServiceClient& cr_peer, const std::string& cr_job)
{
    BurstAnswers v_answers;
    for (const std::string& cr_body : testsupport::ReportBodiesWith(cr_peer, "\"job_id\":\"" + cr_job + "\"")) {
        if (cr_body.find("\"result\":\"RECEIVED\"") != std::string::npos) {
            ++v_answers.mv_received;
        } else if (cr_body.find("\"result\":\"NG\",\"code\":\"processingError\",\"message\":\"") != std::string::npos &&
                   cr_body.find(" method is in progress\"") != std::string::npos) {
            ++v_answers.mv_refused;
        } else if (cr_body.find("\"result\":\"OK\"") == std::string::npos) {
            ++v_answers.mv_other;
        }
    }
    return v_answers;
}

} // namespace

// 10,000 methods in one burst while a stand-in recorder's live segments are sent one after
// the other. Before the mend, the client stopped reading while its eight message threads
// were busy: acknowledgements waited behind unread methods, the file sender's 10 s wait
// ran out, the connection was closed and every method still unread went unanswered.
TEST(ServerCommFloodConcurrency, BurstOfMethodsWhileFilesAreSentIsAnsweredWholeOnOneConnection)
{
    testsupport::ScopedTimeZone v_zone("Europe/Berlin");
    testsupport::LogCapture v_log(2); // the refusals' level-3 lines are not needed here
    SenderFixture v_fx(testsupport::LoopbackAddress(21));
    servercommtest::FakeOwner& r_owner = v_fx.mv_service.mv_owner;
    r_owner.mv_answer_methods = true;
    // Each method takes a while, as the dispatcher's work does on a loaded box: the eight
    // message threads are taken for most of the burst.
    r_owner.mv_method_ms = 20;
    v_fx.Connect();
    FileServerCommDriver& r_sender = v_fx.Build(true); // the product's 10 s acknowledgement wait
    const std::string v_ram = v_fx.mv_dirs.RamKind(KIND_PATH_MOVIE);
    std::filesystem::create_directories(v_ram);

    // One method first, so that a message thread and the refusal-free path are warm.
    testsupport::FakeServiceClient& r_peer = v_fx.mv_service.mv_peer;
    ASSERT_EQ("OK", r_peer.Command("send " + testsupport::MethodMessageHex(R"({"method":"desiredPtz","job_id":"warm"})")));
    ASSERT_TRUE(v_fx.mv_service.WaitReportBody("\"job_id\":\"warm\",\"cause_method\":\"desiredPtz\",\"result\":\"OK\""));
    const size_t v_threads_before = ThreadCount();
    const long v_heap_before = HeapInUseKb();
    const long v_rss_before = ResidentKb();

    constexpr size_t BURST = 10000;
    const std::string v_method = testsupport::MethodMessageHex(R"({"method":"desiredPtz","job_id":"burst"})");
    ASSERT_EQ("OK", r_peer.Command("flood " + std::to_string(BURST) + " " + v_method));

    size_t v_threads_max = v_threads_before;
    long v_heap_max = v_heap_before;
    int v_files = 0;
    int v_files_failed = 0;
    const auto v_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (std::chrono::steady_clock::now() < v_deadline) {
        // One live segment pair, sent and acknowledged as the file sender's turn does it.
        const std::string v_base = v_ram + "/" + NameAt(CAPTURE_MS + 1000LL * v_files);
        testsupport::WriteWholeFile(v_base + ".ts", std::string(188 * 200, 'G'));
        testsupport::WriteWholeFile(v_base + ".dts", SegmentSide());
        const FilePath v_side((v_base + ".dts").c_str());
        if (r_sender.sendFile(FilePath((v_base + ".ts").c_str()), &v_side, true) != FileServerCommDriver::SendFileOK) {
            ++v_files_failed;
        }
        std::filesystem::remove(v_base + ".ts");
        std::filesystem::remove(v_base + ".dts");
        ++v_files;
        v_threads_max = std::max(v_threads_max, ThreadCount());
        v_heap_max = std::max(v_heap_max, HeapInUseKb());
        if (!r_peer.EventsWith({"\"ev\":\"flood_done\""}).empty() && CountAnswers(r_peer, "burst").Total() >= BURST) {
            break;
        }
    }
    const BurstAnswers v_answers = CountAnswers(r_peer, "burst");
    const size_t v_disconnects = r_peer.EventsWith({"\"ev\":\"disconnect\""}).size();
    const long v_rss_after = ResidentKb();
    std::printf("burst of %zu methods: %zu answered (%zu RECEIVED, %zu refused), %zu disconnects, %d files (%d failed);"
                " threads %zu -> at most %zu, heap %ld -> at most %ld KiB, RSS %ld -> %ld KiB\n",
                BURST, v_answers.Total(), v_answers.mv_received, v_answers.mv_refused, v_disconnects, v_files,
                v_files_failed, v_threads_before, v_threads_max, v_heap_before, v_heap_max, v_rss_before, v_rss_after);

    EXPECT_EQ(1U, r_peer.EventsWith({"\"ev\":\"flood_done\",\"sent\":" + std::to_string(BURST)}).size());
    EXPECT_EQ(BURST, v_answers.Total()) << "every method answered once";
    EXPECT_EQ(0U, v_answers.mv_other);
    EXPECT_GT(v_answers.mv_refused, 0U) << "the burst must have found the threads busy";
    EXPECT_EQ(0U, v_disconnects) << "the connection held";
    EXPECT_EQ(1U, r_peer.EventsWith({"\"ev\":\"upgrade\""}).size()) << "one connection throughout";
    EXPECT_EQ(0, v_files_failed) << "every acknowledgement arrived within the file sender's wait";
    EXPECT_GT(v_files, 1);
    EXPECT_EQ(0, CountTree(v_fx.mv_dirs.mv_storage)) << "no segment went to storage";
    // The resident message threads and the refusal thread at most, all started before the
    // burst's end; a thread per method would pass this at once.
    EXPECT_LE(v_threads_max, v_threads_before + Limits::MAX_MESSAGE_THREADS + 1);
    EXPECT_LE(v_fx.mv_service.mp_driver->GetMessageThreadCount(), Limits::MAX_MESSAGE_THREADS);
    EXPECT_LT(v_heap_max - v_heap_before, 32 * 1024) << "heap in use grew from " << v_heap_before << " KiB";
}

// Methods one after the other: each is carried out by one of the resident message threads,
// never by a thread of its own. Before the mend every method ran on a new thread.
TEST(ServerCommFloodConcurrency, MethodsRunOnResidentMessageThreads)
{
    servercommtest::ServiceFixture v_fx(testsupport::LoopbackAddress(22));
    ASSERT_TRUE(v_fx.StartPeer());
    v_fx.mv_owner.mv_answer_methods = true;
    v_fx.StartDriver();
    ASSERT_TRUE(v_fx.WaitConnected());
    // Each method is sent once the previous one is answered "OK", so none is refused
    // however slow the machine is.
    constexpr int METHODS = 100;
    for (int v_n = 0; v_n < METHODS; ++v_n) {
        const std::string v_job = "seq" + std::to_string(v_n);
        ASSERT_EQ("OK", v_fx.mv_peer.Command("send " + testsupport::MethodMessageHex(
                                                           "{\"method\":\"desiredPtz\",\"job_id\":\"" + v_job + "\"}")));
        ASSERT_TRUE(v_fx.WaitReportBody("\"job_id\":\"" + v_job + "\",\"cause_method\":\"desiredPtz\",\"result\":\"OK\""));
    }
    ASSERT_TRUE(WaitUntil([&v_fx] { return v_fx.mv_owner.Methods().size() == METHODS; }, 20000));
    const std::set<long> v_threads = v_fx.mv_owner.HandlerThreads();
    EXPECT_LE(v_threads.size(), Limits::MAX_MESSAGE_THREADS) << "threads that carried out the methods";
    EXPECT_LE(v_fx.mp_driver->GetMessageThreadCount(), Limits::MAX_MESSAGE_THREADS);
    std::printf("%d methods ran on %zu message threads\n", METHODS, v_threads.size());

    // A stop ends the resident threads; a restart starts them anew as needed.
    const auto v_stopped = [&v_fx] { return v_fx.mp_driver->GetMessageThreadCount() == 0; };
    v_fx.mp_driver->StopThread();
    EXPECT_TRUE(WaitUntil(v_stopped, 10000)) << v_fx.mp_driver->GetMessageThreadCount() << " still running";
}
