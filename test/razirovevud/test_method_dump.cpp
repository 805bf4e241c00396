// test_method_dump.cpp
// A large direct method routed at every log level: the heap it takes peaks at its own tree
// (read at its handler) at WARNING, DEBUG, TRACE and 8888 alike, give or take what the
// dump holds of it at a time; the dump shows the whole masked body, header first, in lines
// that each fit a syslog datagram, and no secret of it reaches any line.
#include "DURedEzo_ServerCommDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "DURedEzo_JSONLogText.h"
#include "DURedEzo_Limits.h"
#include "DURedEzo_Log.h"
#include "support/LogCapture.h"
#include "support/ProcessStats.h"
#include "support/ServerCommFixture.h"

using namespace DURedEzo_RazirOvEVud;

namespace {

constexpr const char* SECRET = "DuMpSeCrEt";
constexpr size_t BODY_BYTES = 400 * 1000;
// What the dump may hold beyond the method's tree: a piece of masked text with its hex
// digits and the log's copies of one line, and the lines the capture keeps (the hex text of
// the body and its masked text, about four times the body).
constexpr long DUMP_KB = 4 * static_cast<long>(BODY_BYTES) / 1024 + 2048;

// A "desiredPtz" of about BODY_BYTES: small objects, and an address with a secret.
std::string LargeBody()
{
    std::string v_body = R"({"method":"desiredPtz","job_id":"dump","url":"https:\/\/h.example\/x\u003fsig=)" +
                         std::string(SECRET) + R"(","pad":[)";
    while (v_body.size() < BODY_BYTES) {
        v_body += R"({"a":[1,2,3],"b":"c"},)";
    }
    v_body.back() = ']';
    return v_body + "}";
}

// The handler notes the heap in use while the method's tree is alive.
class HeapAtHandler : public servercommtest::FakeOwner
{
public:
    void requestHandler(const FixedString& cr_method, const FixedString& cr_job_id, const FixedString& cr_target,
                        const FixedString& cr_cause_method, const FixedString& cr_method_data,
                        const std::shared_ptr<const JSONValue_Object>& cp_body) override
    {
        mv_heap_kb = testsupport::HeapInUseKb();
        FakeOwner::requestHandler(cr_method, cr_job_id, cr_target, cr_cause_method, FixedString(), cp_body);
        (void)cr_method_data;
    }
    std::atomic<long> mv_heap_kb{0};
};

// The most heap in use, sampled on a thread of its own until Stop.
class HeapPeak
{
public:
    HeapPeak() : mv_thread([this] { Loop(); }) {}
    ~HeapPeak() { Stop(); }
    long Stop()
    {
        mv_stop = true;
        if (mv_thread.joinable()) {
            mv_thread.join();
        }
        return mv_peak_kb;
    }

private:
    void Loop()
    {
        while (!mv_stop) {
            mv_peak_kb = std::max(mv_peak_kb.load(), testsupport::HeapInUseKb());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::atomic<bool> mv_stop{false};
    std::atomic<long> mv_peak_kb{0};
    std::thread mv_thread;
};

// The bytes of the hex lines between the dump's opening and closing lines.
std::string DumpedBytes(const std::vector<std::string>& cr_lines)
{
    std::string v_hex;
    bool v_in = false;
    for (const std::string& cr_line : cr_lines) {
        const size_t v_text = cr_line.find("):  ");
        const std::string v_message = v_text == std::string::npos ? cr_line : cr_line.substr(v_text + 4);
        if (v_message.rfind("[Received Data from File Server] ---", 0) == 0) {
            v_in = true;
            continue;
        }
        if (v_message.rfind("--- [Received Data from File Server]", 0) == 0) {
            break;
        }
        if (v_in) {
            v_hex += (v_hex.empty() ? "" : " ") + v_message.substr(0, v_message.find_last_not_of('\n') + 1);
        }
    }
    std::string v_bytes;
    for (size_t v_i = 0; v_i + 1 < v_hex.size(); v_i += 3) {
        v_bytes.push_back(static_cast<char>(std::stoi(v_hex.substr(v_i, 2), nullptr, 16)));
    }
    return v_bytes;
}

} // namespace

TEST(MethodDumpTest, ALargeMethodTakesItsOwnTreeAtEveryLevelAndItsDumpShowsItMasked)
{
    const std::string v_body = LargeBody();
    const std::vector<uint8_t> v_message = testsupport::FromHex(testsupport::MethodMessageHex(v_body));
    HeapAtHandler v_owner;
    const ServerCommSeams v_seams{&v_owner, &v_owner, &v_owner};
    const auto p_driver = VantrelServerCommDriver::Create(v_seams, FixedString("127.0.0.1/ws"),
                                                                    FixedString("k"), FixedString("dump"));
    for (const int32_t v_level : {LOG_LV_WARNG, LOG_LV_DEBUG, LOG_LV_TRACE, LOG_LV_ALMAX}) {
        SCOPED_TRACE("log level " + std::to_string(v_level));
        testsupport::LogCapture v_log(v_level);
        const long v_before = testsupport::HeapInUseKb();
        HeapPeak v_peak;
        p_driver->RouteReceivedMessage(v_message.data(), v_message.size());
        const long v_peak_kb = std::max(v_peak.Stop(), v_owner.mv_heap_kb.load()) - v_before;
        const long v_tree_kb = v_owner.mv_heap_kb.load() - v_before;
        std::printf("log level %4d: the method's tree %6ld KiB, the routing's peak %6ld KiB\n", v_level, v_tree_kb,
                    v_peak_kb);
        EXPECT_LE(v_peak_kb, v_tree_kb + DUMP_KB) << "more than the method's own tree was built";

        for (const testsupport::CapturedLine& cr_line : v_log.Lines()) {
            EXPECT_EQ(std::string::npos, cr_line.mv_line.find(SECRET)) << cr_line.mv_line.substr(0, 200);
            EXPECT_LE(cr_line.mv_line.size(), 3 * Limits::LOG_DUMP_PIECE_BYTES + 512) << "a line no datagram takes";
        }
        if (v_level < LOG_LV_TRACE) {
            EXPECT_FALSE(v_log.Contains("[Received Data from File Server] ---"));
            continue;
        }
        std::vector<std::string> v_lines;
        for (const testsupport::CapturedLine& cr_line : v_log.Lines()) {
            v_lines.push_back(cr_line.mv_line);
        }
        const std::string v_shown = DumpedBytes(v_lines);
        const std::string v_expected = std::string(v_message.begin(), v_message.begin() + WS_METHOD_HEADER_SIZE) +
                                       MaskJsonTextForLog(v_body.data(), v_body.size());
        EXPECT_EQ(v_expected.size(), v_shown.size());
        EXPECT_TRUE(v_expected == v_shown) << "the dump is not the masked method";
        EXPECT_NE(std::string::npos, v_shown.find(R"("url":"https://h.example/x")"));
        EXPECT_GT(v_log.Count("methodData: "), 1U) << "the method's data on lines of their own";
    }
}
