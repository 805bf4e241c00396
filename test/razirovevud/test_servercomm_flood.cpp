// test_servercomm_flood.cpp
// A burst of direct methods while files are sent: reading never waits for a method, so
// every method is answered ("RECEIVED" by a message thread, or NG "processingError" at
// once when none is free), a file acknowledgement written behind the whole burst is read
// while every method of the burst is still held in its handler (judged by that order, not
// by a clock), and the connection holds. The message threads are resident: no thread
// starts per method, and threads and memory stay flat through the burst; the answers to
// refused methods hold no more than their bytes allow, however long the job ids they echo.
#include "DURedEzo_ServerCommDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

void CountAnswer(const std::string& cr_body, BurstAnswers& r_answers)
{
    const bool v_processing_error =
        cr_body.find("\"result\":\"NG\",\"code\":\"processingError\",\"message\":\"") != std::string::npos;
    if (cr_body.find("\"result\":\"RECEIVED\"") != std::string::npos) {
        ++r_answers.mv_received;
    } else if (v_processing_error && (cr_body.find(" method is in progress\"") != std::string::npos ||
                                      cr_body.find("Other large methods are in progress; the method waited ") !=
                                          std::string::npos)) {
        // No free thread, or (a large method) no turn of the large-method thread in time:
        // the held methods keep it while the test shows the order.
        ++r_answers.mv_refused;
    } else if (cr_body.find("\"result\":\"OK\"") == std::string::npos) {
        ++r_answers.mv_other;
    }
}

// The text that the answers of a burst's methods hold: the job id "burst", or the start
// of a long one that begins "burst-" (the peer shows a long report's body in brief).
std::string BurstJob(size_t v_job_bytes)
{
    return v_job_bytes == 0 ? "\"job_id\":\"burst\"" : "\"job_id\":\"burst-";
}

// The number of a member "name":N of one event line (-1 when there is none).
long long EventNumber(const std::string& cr_line, const std::string& cr_name)
{
    const std::string v_key = "\"" + cr_name + "\":";
    const size_t v_start = cr_line.find(v_key);
    if (v_start == std::string::npos) {
        return -1;
    }
    return std::strtoll(cr_line.c_str() + v_start + v_key.size(), nullptr, 10);
}

// Counts the answers of a burst as the peer's events come in, each event read once and only
// a report's body decoded: the test's own loop must not take, event by event, the CPU the
// client needs on a loaded box.
class AnswerCounter
{
public:
    AnswerCounter(const testsupport::FakeServiceClient& cr_peer, const std::string& cr_job)
        : mr_peer(cr_peer), mv_job(cr_job)
    {
    }
    // The answers so far, with the events that came in since the last call.
    const BurstAnswers& Update()
    {
        for (const std::string& cr_line : mr_peer.EventsFrom(mv_seen)) {
            ++mv_seen;
            mv_flood_done = mv_flood_done || cr_line.find("\"ev\":\"flood_done\"") != std::string::npos;
            if (cr_line.find("\"ev\":\"ack\"") != std::string::npos) {
                mv_acks_methods_before.push_back(EventNumber(cr_line, "methods_before"));
            }
            std::string v_body;
            if (testsupport::WholeReportText(cr_line, v_body) && v_body.find(mv_job) != std::string::npos) {
                CountAnswer(v_body, mv_answers);
            }
        }
        return mv_answers;
    }
    // True once the peer has sent the whole burst and has at least v_count answers of it.
    bool Answered(size_t v_count)
    {
        Update();
        return mv_flood_done && mv_answers.Total() >= v_count;
    }
    // The acknowledgements the peer has written so far: for each, the count of the burst's
    // methods it had written before it.
    const std::vector<long long>& AcksMethodsBefore() const { return mv_acks_methods_before; }

private:
    const testsupport::FakeServiceClient& mr_peer;
    const std::string mv_job;
    size_t mv_seen = 0;
    bool mv_flood_done = false;
    BurstAnswers mv_answers;
    std::vector<long long> mv_acks_methods_before;
};

// Every answer of a burst the peer has received so far (cr_job: see BurstJob).
BurstAnswers CountAnswers(const testsupport::FakeServiceClient& cr_peer, const std::string& cr_job)
{
    AnswerCounter v_counter(cr_peer, cr_job);
    return v_counter.Update();
}

// One burst of direct methods sent while a stand-in recorder's live segments are sent one
// after the other, and what the client must show for it.
struct BurstCase {
    const char* cp_why;
    size_t mv_methods;          // methods in the burst
    size_t mv_method_bytes;     // 0: a small method; else about this many bytes of small objects
    size_t mv_job_bytes;        // 0: the job id "burst"; else one of this many characters
    int32_t mv_threshold;       // the log threshold
    unsigned mv_lines_per_sec;  // how fast the log sink takes lines (0: at once)
    bool mv_refusals_expected;  // the burst must have found the message threads busy
    long mv_heap_growth_kb;     // bound of the heap's growth through the burst
    const char* cp_item = nullptr;  // the small object of a large method (the peer's default when null)
};

// The file sender's wait for one acknowledgement here. The product waits 10 s, which a
// loaded machine can spend on reading the methods written before an acknowledgement: the
// test judges the order of the reading instead (below), and this wait only bounds a client
// that never reads the acknowledgement at all.
constexpr uint32_t ACK_WAIT_SEC = 150;

// The longest the burst may go without any progress (no method answered, no file
// acknowledged) before the test gives up on it: a bound for a client that has stopped,
// never a measure of its speed, so it is far beyond what a loaded machine under the
// thread sanitizer spends between two answers.
constexpr auto STALL_LIMIT = std::chrono::seconds(120);

// Sends the burst, then files until every method is answered (or nothing has moved for
// STALL_LIMIT), and
// checks that the connection held, that every file was acknowledged, that an
// acknowledgement written behind the whole burst was read while every method of the burst
// was still held in its handler (none had finished: reading went through the whole burst
// without waiting for any method), and that the client stayed flat.
//
// The order is judged, not the time: the peer stamps each acknowledgement with the count
// of the burst's methods it had written before it, and the methods are held in the handler
// (their message threads taken, none finishing) until an acknowledgement stamped with the
// whole burst has come back to the file sender. A client that queued the acknowledgement
// behind unread methods until some method finished (reading waits for a message thread)
// never reads it while the methods are held, however fast or slow the machine.
void RunBurstWhileFilesAreSent(const BurstCase& cr_case, const std::string& cr_host)
{
    SCOPED_TRACE(cr_case.cp_why);
    testsupport::ScopedTimeZone v_zone("Europe/Berlin");
    testsupport::LogCapture v_log(cr_case.mv_threshold, cr_case.mv_lines_per_sec);
    SenderFixture v_fx(cr_host);
    servercommtest::FakeOwner& r_owner = v_fx.mv_service.mv_owner;
    r_owner.mv_answer_methods = true;
    // Once let go, each method takes a while, as the dispatcher's work does on a loaded box.
    r_owner.mv_method_ms = 20;
    // Held methods stay held until the test lets them go (the hold's own limit is only a
    // bound for a test that fails).
    r_owner.mv_hold_limit_ms = 240000;
    // A write's own bound is lengthened too: on a loaded machine the I/O thread can spend the
    // usual bound on reading the burst before a file's write gets its turn, and the test
    // judges the order of the reading, not its speed.
    ServerCommTimings v_comm_timings = servercommtest::FastTimings();
    v_comm_timings.write_timeout = std::chrono::milliseconds(1000LL * ACK_WAIT_SEC);
    v_fx.Connect(v_comm_timings);
    struct HoldReleased {  // whatever the test's end, the held threads let go before the fixture
        servercommtest::FakeOwner& r_owner;
        ~HoldReleased() { r_owner.mv_hold_methods = false; }
    } v_release{r_owner};
    FileSenderTimings v_sender_timings;
    v_sender_timings.ack_timeout_sec = ACK_WAIT_SEC;
    FileServerCommDriver& r_sender = v_fx.Build(true, v_sender_timings);
    const std::string v_ram = v_fx.mv_dirs.RamKind(KIND_PATH_MOVIE);
    std::filesystem::create_directories(v_ram);

    // One method first, so that a message thread and the refusal-free path are warm.
    testsupport::FakeServiceClient& r_peer = v_fx.mv_service.mv_peer;
    ASSERT_EQ("OK", r_peer.Command("send " + testsupport::MethodMessageHex(R"({"method":"desiredPtz","job_id":"warm"})")));
    ASSERT_TRUE(v_fx.mv_service.WaitReportBody("\"job_id\":\"warm\",\"cause_method\":\"desiredPtz\",\"result\":\"OK\""));
    const size_t v_threads_before = ThreadCount();
    // The heap in use less the fake owner's copies of the methods it carried out: those
    // are the test's, not the client's (1.8 MB each when their job ids are long).
    const auto v_client_heap_kb = [&r_owner] { return HeapInUseKb() - static_cast<long>(r_owner.mv_kept_bytes / 1024); };
    const long v_heap_before = v_client_heap_kb();
    const long v_rss_before = ResidentKb();

    // Every method of the burst stays in its handler until the order is shown.
    const int v_done_before = r_owner.mv_methods_done.load();
    r_owner.mv_hold_methods = true;
    const size_t v_burst = cr_case.mv_methods;
    if (cr_case.mv_job_bytes > 0) {
        ASSERT_EQ("OK", r_peer.Command("flood_long_jobs " + std::to_string(v_burst) + " " +
                                       std::to_string(cr_case.mv_job_bytes) + " burst-"));
    } else if (cr_case.mv_method_bytes == 0) {
        const std::string v_method = testsupport::MethodMessageHex(R"({"method":"desiredPtz","job_id":"burst"})");
        ASSERT_EQ("OK", r_peer.Command("flood " + std::to_string(v_burst) + " " + v_method));
    } else {
        ASSERT_EQ("OK", r_peer.Command("flood_objects " + std::to_string(v_burst) + " " +
                                       std::to_string(cr_case.mv_method_bytes) + " burst" +
                                       (cr_case.cp_item != nullptr ? std::string(" ") + cr_case.cp_item : "")));
    }

    const auto v_burst_start = std::chrono::steady_clock::now();
    size_t v_threads_max = v_threads_before;
    long v_heap_max = v_heap_before;
    int v_files = 0;
    int v_files_failed = 0;
    int v_files_in_burst = 0;  // files sent while some method of the burst was unanswered
    bool v_burst_answered = false;
    // The most methods written before an acknowledgement that the file sender got while
    // every method of the burst was held and none had finished.
    long long v_read_behind_held = -1;
    AnswerCounter v_counter(r_peer, BurstJob(cr_case.mv_job_bytes));
    size_t v_acks_seen = v_counter.AcksMethodsBefore().size();
    // The deadline moves on with every answer and acknowledgement: the burst may take as long
    // as the machine needs, as long as it goes on.
    auto v_deadline = std::chrono::steady_clock::now() + STALL_LIMIT;
    size_t v_progress = 0;
    while (std::chrono::steady_clock::now() < v_deadline) {
        // One live segment pair, sent and acknowledged as the file sender's turn does it.
        const std::string v_base = v_ram + "/" + NameAt(CAPTURE_MS + 1000LL * v_files);
        testsupport::WriteWholeFile(v_base + ".ts", std::string(188 * 200, 'G'));
        testsupport::WriteWholeFile(v_base + ".dts", SegmentSide());
        const FilePath v_side((v_base + ".dts").c_str());
        const bool v_sent = r_sender.sendFile(FilePath((v_base + ".ts").c_str()), &v_side, true) ==
                            FileServerCommDriver::SendFileOK;
        const bool v_none_done = r_owner.mv_hold_methods.load() && r_owner.mv_methods_done.load() == v_done_before;
        if (!v_sent) {
            ++v_files_failed;
        } else {
            // The peer's line of that acknowledgement (the peer writes it before the frame).
            const std::vector<long long>& cr_acks = v_counter.AcksMethodsBefore();
            WaitUntil(
                [&] {
                    v_counter.Update();
                    return cr_acks.size() > v_acks_seen;
                },
                10000, 20);
            v_acks_seen = cr_acks.size();
            if (v_none_done && !cr_acks.empty()) {
                v_read_behind_held = std::max(v_read_behind_held, cr_acks.back());
            }
        }
        if (v_read_behind_held >= static_cast<long long>(cr_case.mv_methods)) {
            r_owner.mv_hold_methods = false;  // shown: the methods may finish now
        }
        std::filesystem::remove(v_base + ".ts");
        std::filesystem::remove(v_base + ".dts");
        ++v_files;
        v_files_in_burst += v_burst_answered ? 0 : 1;
        v_threads_max = std::max(v_threads_max, ThreadCount());
        v_heap_max = std::max(v_heap_max, v_client_heap_kb());
        v_burst_answered = v_counter.Answered(v_burst);
        if (v_burst_answered) {
            break;
        }
        const size_t v_now = v_counter.Update().Total() + v_counter.AcksMethodsBefore().size();
        if (v_now != v_progress) {
            v_progress = v_now;
            v_deadline = std::chrono::steady_clock::now() + STALL_LIMIT;
        }
    }
    r_owner.mv_hold_methods = false;
    const BurstAnswers v_answers = CountAnswers(r_peer, BurstJob(cr_case.mv_job_bytes));
    const std::pair<size_t, size_t> v_refused_bytes = v_fx.mv_service.mp_driver->GetRefusedAnswerBytes();
    const size_t v_disconnects = r_peer.EventsWith({"\"ev\":\"disconnect\""}).size();
    const int v_stored = CountTree(v_fx.mv_dirs.mv_storage);
    const long v_rss_after = ResidentKb();
    const long long v_burst_sec =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - v_burst_start).count();
    std::printf("burst of %zu methods (%s) in %lld s: %zu answered (%zu RECEIVED, %zu refused), %zu disconnects, %d files (%d failed,"
                " %d sent during the burst, %d moved to storage); threads %zu -> at most %zu, heap %ld -> at most %ld KiB,"
                " RSS %ld -> %ld KiB, refusals held at most %zu bytes, %zu log lines; an acknowledgement behind %lld"
                " methods read while all were held\n",
                v_burst, cr_case.cp_why, v_burst_sec, v_answers.Total(), v_answers.mv_received, v_answers.mv_refused, v_disconnects,
                v_files, v_files_failed, v_files_in_burst, v_stored, v_threads_before, v_threads_max, v_heap_before,
                v_heap_max, v_rss_before, v_rss_after, v_refused_bytes.second, v_log.Lines().size(), v_read_behind_held);

    EXPECT_EQ(1U, r_peer.EventsWith({"\"ev\":\"flood_done\",\"sent\":" + std::to_string(v_burst)}).size());
    EXPECT_EQ(v_burst, v_answers.Total()) << "every method answered once";
    EXPECT_EQ(0U, v_answers.mv_other);
    if (cr_case.mv_refusals_expected) {
        EXPECT_GT(v_answers.mv_refused, 0U) << "the burst must have found the threads busy";
    }
    EXPECT_EQ(0U, v_disconnects) << "the connection held";
    EXPECT_EQ(1U, r_peer.EventsWith({"\"ev\":\"upgrade\""}).size()) << "one connection throughout";
    EXPECT_EQ(0, v_files_failed) << "every file was acknowledged";
    // Reading went through the whole burst to an acknowledgement written behind it while
    // every method was held: it never waited for a method.
    EXPECT_EQ(static_cast<long long>(v_burst), v_read_behind_held)
        << "no acknowledgement written behind the whole burst was read while its methods were held";
    // Files kept flowing while the burst was read: the first one went out before its first
    // method could be answered, however fast the machine is, and it was acknowledged in time
    // (above) however long the burst took.
    EXPECT_GE(v_files_in_burst, 1);
    EXPECT_EQ(0, v_stored) << "no segment went to storage";
    // The resident message threads and the refusal thread at most, all started before the
    // burst's end; a thread per method would pass this at once.
    EXPECT_LE(v_threads_max, v_threads_before + Limits::MAX_MESSAGE_THREADS + 1);
    EXPECT_LE(v_fx.mv_service.mp_driver->GetMessageThreadCount(), Limits::MAX_MESSAGE_THREADS);
    EXPECT_LT(v_heap_max - v_heap_before, cr_case.mv_heap_growth_kb) << "heap in use grew from " << v_heap_before << " KiB";
    // Reading stops while the answers waiting to be written echo the bytes allowed; the
    // method read last may go beyond them by its own size.
    EXPECT_LE(v_refused_bytes.second, Limits::MAX_REFUSED_ANSWER_BYTES_WAITING + Limits::MAX_RECEIVED_MESSAGE_BYTES);
    if (::testing::Test::HasFailure()) {  // what the client said meanwhile, to tell why
        for (const testsupport::CapturedLine& cr_line : v_log.Lines()) {
            std::printf("  client: %.300s\n", cr_line.mv_line.c_str());
        }
    }
}

} // namespace

// 10,000 methods in one burst while files are sent: the client keeps reading while its
// eight message threads are busy, so no acknowledgement waits behind unread methods (one
// written behind the whole burst is read while the eight are still held), the connection
// stays up and every method is answered.
TEST(ServerCommFloodConcurrency, BurstOfMethodsWhileFilesAreSentIsAnsweredWholeOnOneConnection)
{
    // The refusals' level-3 lines are not needed here.
    RunBurstWhileFilesAreSent({"small methods", 10000, 0, 0, 2, 0, true, 32 * 1024}, testsupport::LoopbackAddress(21));
}

// The same burst while the log is read slowly, as by a syslog reader that takes 2,000 lines
// a second at the default level: the refusals' lines must not hold up reading (no line per
// refused method, none written under the message threads' lock).
TEST(ServerCommFloodConcurrency, BurstOfMethodsWithASlowLogReaderIsAnsweredWholeOnOneConnection)
{
    RunBurstWhileFilesAreSent({"slow log reader", 10000, 0, 0, LOG_LV_INFO, 2000, true, 32 * 1024},
                              testsupport::LoopbackAddress(23));
}

// 40 methods of about 900 KB each, made of many small objects (under the size limit): the
// reading thread spends no parse on them (it counts their values), and a refused method's
// trace line costs nothing when trace lines are off. Large methods in flight hold up to
// 4 MiB, and the rest of the burst is refused for their bytes; those in flight are carried
// out one at a time, each tree (about 53 MB) made by the large-method thread. The heap grew
// by about 98 MiB here when the message threads parsed each method twice, one parse at a
// time, and by 322 MiB when the four methods in flight were parsed side by side.
TEST(ServerCommFloodConcurrency, BurstOfLargeMethodsWhileFilesAreSentIsAnsweredWholeOnOneConnection)
{
    RunBurstWhileFilesAreSent({"large methods", 40, 900 * 1000, 0, LOG_LV_INFO, 0, true, 96 * 1024,
                               R"({"a":[1,2,3],"b":"c"})"},
                              testsupport::LoopbackAddress(24));
}

// 300 methods whose job ids are 200 KB each, while the message threads keep the first
// methods: every other one is refused, and its answer echoes its job id. Reading waits
// while the answers not yet written echo MAX_REFUSED_ANSWER_BYTES_WAITING bytes, so the
// burst holds a few megabytes whatever the peer sends. With only the count of those
// answers (1,024) to stop reading, the refused job ids would be held by the hundred (a
// burst of 1,200 with job ids of 900 KB: 656 MB). The heap's bound tells that on its own:
// the heap grows by about 10 MiB under the address sanitizer, and by 53 MiB of the burst's
// 60 MB with the byte bound taken out. The thread sanitizer's count of the heap grows by
// 54 MiB with the byte bound in place: there only the driver's own count of the refusals'
// bytes holds it.
TEST(ServerCommFloodConcurrency, BurstOfMethodsWithLargeJobIdsHoldsTheRefusalsWithinTheirBytes)
{
#if defined(__SANITIZE_THREAD__)
    constexpr long HEAP_GROWTH_KB = 64 * 1024;
#else
    constexpr long HEAP_GROWTH_KB = 24 * 1024;
#endif
    RunBurstWhileFilesAreSent({"large job ids", 300, 0, 200 * 1000, LOG_LV_INFO, 0, true, HEAP_GROWTH_KB},
                              testsupport::LoopbackAddress(27));
}

// 10,000 methods while every message thread is taken: all but the eight taken are refused
// and answered, and the log gets one refusal line a minute with the count of the others,
// at the default level and at DEBUG, never a line per refused method, and none written
// while the message threads' mutex is held.
TEST(ServerCommFloodConcurrency, RefusalsOfABurstAreLoggedOnceAMinute)
{
    const int32_t v_thresholds[] = {LOG_LV_INFO, LOG_LV_DEBUG};
    for (size_t v_i = 0; v_i < 2; ++v_i) {
        SCOPED_TRACE(v_thresholds[v_i]);
        testsupport::LogCapture v_log(v_thresholds[v_i]);
        servercommtest::ServiceFixture v_fx(testsupport::LoopbackAddress(static_cast<unsigned>(25 + v_i)));
        ASSERT_TRUE(v_fx.StartPeer());
        v_fx.mv_owner.mv_answer_methods = true;
        v_fx.mv_owner.mv_hold_methods = true;  // the first eight methods keep their threads
        v_fx.StartDriver();
        ASSERT_TRUE(v_fx.WaitConnected());
        const auto v_start = std::chrono::steady_clock::now();
        constexpr size_t BURST = 10000;
        ASSERT_EQ("OK", v_fx.mv_peer.Command("flood " + std::to_string(BURST) + " " +
                                             testsupport::MethodMessageHex(R"({"method":"desiredPtz","job_id":"burst"})")));
        AnswerCounter v_counter(v_fx.mv_peer, BurstJob(0));
        const bool v_answered = WaitUntil([&v_counter] { return v_counter.Update().Total() >= BURST; }, 120000, 100);
        const auto v_minutes =
            std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - v_start).count();
        v_fx.mv_owner.mv_hold_methods = false;
        const BurstAnswers v_answers = CountAnswers(v_fx.mv_peer, BurstJob(0));
        const size_t v_refusal_lines = v_log.Count("refused");
        std::printf("threshold %d: %zu methods refused, %zu refusal lines, %zu lines in all\n",
                    static_cast<int>(v_thresholds[v_i]), v_answers.mv_refused, v_refusal_lines, v_log.Lines().size());
        EXPECT_TRUE(v_answered) << v_answers.Total() << " of " << BURST << " methods answered";
        EXPECT_GE(v_answers.mv_refused, BURST - 2 * Limits::MAX_MESSAGE_THREADS);
        EXPECT_GE(v_refusal_lines, 1U) << "the refusals are said";
        EXPECT_LE(v_refusal_lines, static_cast<size_t>(1 + v_minutes)) << v_log.All().substr(0, 4000);
    }
}

// Methods one after the other: each is carried out by one of the resident message threads,
// never by a thread of its own.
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
