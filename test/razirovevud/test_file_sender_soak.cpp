// test_file_sender_soak.cpp
// Outage soak (label "soak"): a stand-in recorder writes one segment pair per second into
// the RAM path for 90 s while the service is cut for 30 s and once drops the connection
// right after receiving a file. At the end every segment arrived at least once with its
// exact bytes, each turn sent its live pair first and its backlog oldest first, no file
// was sent again after its acknowledgement, and RAM and storage are empty.
// Reset soak: a service that ends the connection after every acknowledgement while a
// stored backlog drains. The file sent after an acknowledgement then often waits on the
// ending connection; its wait ends with that connection, so no cycle stalls until the
// time-out and no time-out closes the connection that follows.
#include "DURedEzo_CloudCommDriver.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "DURedEzo_Log.h"
#include "support/LogCapture.h"
#include "support/Wait.h"
#include "test_file_sender_fixture.h"

using namespace DURedEzo_RazirOvEVud;
using namespace sendertest;

namespace {

constexpr int RECORD_SECONDS = 90;
constexpr int CUT_AT_SECOND = 30;
constexpr int CUT_SECONDS = 30;
constexpr int DROP_AT_SECOND = 10;
constexpr int DRAIN_LIMIT_MS = 40000;

struct Written {
    std::string sha256;
    bool received = false;
};

// The stand-in recorder's cycle: the replaced pair goes to storage, the new pair becomes
// the latest, and the sender is told. Returns the capture time of the new segment.
uint64_t RecordSegment(FileServerCommDriver& r_sender, const std::string& cr_ram_dir, std::mt19937& r_random,
                       std::map<uint64_t, Written>& r_written)
{
    const SystemTime v_now;
    const std::string v_stem = MakeDataFileName(v_now, nullptr).GetString();
    std::string v_segment(188 * std::uniform_int_distribution<size_t>(50, 2500)(r_random), '\0');
    for (char& r_byte : v_segment) {
        r_byte = static_cast<char>(r_random());
    }
    std::string v_side(32, '\0');
    v_side[8] = '\xE8';
    v_side[9] = '\x03'; // 1000 ms
    std::shared_ptr<DirPathMng> p_manager = CopyDirPathMng(DirPathMngKeyMovie);
    {
        DirPathMngLock v_lock(*p_manager, "SoakRecorder", 1);
        if (!p_manager->mv_pending_data_file.IsEmpty()) {
            r_sender.DeleteOldFilesIfNeeded(FixedString(KIND_PATH_MOVIE), 2);
            (void)r_sender.BackupDataFile(FilePath(p_manager->mv_pending_data_file));
            (void)r_sender.BackupDataFile(FilePath(p_manager->mv_pending_side_file));
        }
        const std::string v_data = cr_ram_dir + "/" + v_stem + ".ts";
        const std::string v_side_path = cr_ram_dir + "/" + v_stem + ".dts";
        WriteBytes(v_data, 0);
        std::ofstream(v_data, std::ios::binary) << v_segment;
        std::ofstream(v_side_path, std::ios::binary) << v_side;
        p_manager->mv_pending_data_file = FixedString(v_data.c_str());
        p_manager->mv_pending_side_file = FixedString(v_side_path.c_str());
    }
    const uint64_t v_capture = static_cast<uint64_t>(v_now.ToEpochMilliSeconds());
    r_written[v_capture].sha256 = Sha256Hex(v_segment);
    r_sender.NotifyFileSend();
    return v_capture;
}


// The capture time an acknowledgement event of the peer names (bytes 4..11 of the ack).
uint64_t AckedCapture(const std::string& cr_line)
{
    const std::vector<uint8_t> v_ack = testsupport::FromHex(testsupport::EventField(cr_line, "hex"));
    uint64_t v_capture = 0;
    for (size_t v_i = 4; v_i < 12 && v_i < v_ack.size(); ++v_i) {
        v_capture = v_capture << 8 | v_ack[v_i];
    }
    return v_capture;
}

} // namespace

TEST(FileSenderSoak, NothingIsLostAcrossAnOutage)
{
    SenderFixture v_fx(testsupport::LoopbackAddress(1));
    v_fx.Connect();
    FileServerCommDriver& r_sender = v_fx.Build(true);
    ASSERT_TRUE(r_sender.StartThread(true));
    const std::string v_ram_dir = v_fx.mv_dirs.RamKind(KIND_PATH_MOVIE);
    std::filesystem::create_directories(v_ram_dir);

    std::mt19937 v_random(4711);
    std::map<uint64_t, Written> v_written;
    const auto v_start = std::chrono::steady_clock::now();
    for (int v_second = 0; v_second < RECORD_SECONDS; ++v_second) {
        std::this_thread::sleep_until(v_start + std::chrono::seconds(v_second));
        if (v_second == DROP_AT_SECOND) {
            ASSERT_EQ("OK", v_fx.mv_service.mv_peer.Command("drop_after 1"));
        } else if (v_second == CUT_AT_SECOND) {
            ASSERT_EQ("OK", v_fx.mv_service.mv_peer.Command("down"));
        } else if (v_second == CUT_AT_SECOND + CUT_SECONDS) {
            ASSERT_EQ("OK", v_fx.mv_service.mv_peer.Command("up"));
        }
        (void)RecordSegment(r_sender, v_ram_dir, v_random, v_written);
    }

    // Drain: the last pair and what is left of the backlog.
    const auto v_drain_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(DRAIN_LIMIT_MS);
    while (std::chrono::steady_clock::now() < v_drain_end &&
           (CountTree(v_fx.mv_dirs.mv_ram) != 0 || CountTree(v_fx.mv_dirs.mv_storage) != 0)) {
        r_sender.NotifyFileSend();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    r_sender.StopThread();
    EXPECT_EQ(0, CountTree(v_fx.mv_dirs.mv_ram)) << "RAM is empty";
    EXPECT_EQ(0, CountTree(v_fx.mv_dirs.mv_storage)) << "storage is empty";

    // Walk the peer's events in order.
    std::set<uint64_t> v_acked;
    uint64_t v_newest = 0;
    uint64_t v_run_last = 0; // last backlog capture since the last live file or disconnect
    int v_resent_after_ack = 0;
    int v_live_not_newest = 0;
    int v_backlog_out_of_order = 0;
    int v_bytes_differ = 0;
    int v_drops = 0;
    for (const std::string& cr_line : v_fx.mv_service.mv_peer.Events()) {
        if (cr_line.find("\"ev\":\"disconnect\"") != std::string::npos) {
            ++v_drops;
            v_run_last = 0;
        } else if (cr_line.find("\"ev\":\"ack\"") != std::string::npos) {
            v_acked.insert(AckedCapture(cr_line));
        } else if (cr_line.find("\"ev\":\"file\"") != std::string::npos) {
            const uint64_t v_capture = NumberField(cr_line, "capture");
            const std::string v_kind = testsupport::EventField(cr_line, "kind");
            v_resent_after_ack += v_acked.count(v_capture) != 0 ? 1 : 0;
            auto v_found = v_written.find(v_capture);
            if (v_found == v_written.end() || v_found->second.sha256 != testsupport::EventField(cr_line, "sha256")) {
                ++v_bytes_differ;
            } else {
                v_found->second.received = true;
            }
            if (v_kind == "0101") {
                v_live_not_newest += v_capture > v_newest ? 0 : 1;
                v_run_last = 0;
            } else {
                v_backlog_out_of_order += v_capture > v_run_last ? 0 : 1;
                v_run_last = v_capture;
            }
            v_newest = std::max(v_newest, v_capture);
        }
    }
    int v_missing = 0;
    for (const auto& cr_entry : v_written) {
        v_missing += cr_entry.second.received ? 0 : 1;
    }
    EXPECT_EQ(RECORD_SECONDS, static_cast<int>(v_written.size()));
    EXPECT_EQ(0, v_missing) << "every segment arrived";
    EXPECT_EQ(0, v_bytes_differ) << "byte for byte (SHA-256)";
    EXPECT_EQ(0, v_resent_after_ack) << "nothing acknowledged was sent again";
    EXPECT_EQ(0, v_live_not_newest) << "a live file is the newest";
    EXPECT_EQ(0, v_backlog_out_of_order) << "the backlog oldest first";
    EXPECT_GE(v_drops, 2) << "the drop and the cut happened";
}

TEST(FileSenderSoak, ServiceThatEndsTheConnectionAfterEveryAcknowledgement)
{
    constexpr int PAIRS = 24;
    constexpr int END_AFTER_ACK_MS = 100;
    constexpr int64_t FIRST_CAPTURE_MS = 1704161045006LL;
    testsupport::LogCapture v_log(LOG_LV_ERROR);
    SenderFixture v_fx(testsupport::LoopbackAddress(2));
    for (int v_i = 0; v_i < PAIRS; ++v_i) {
        const std::string v_stored =
            StoredPath(v_fx.mv_dirs.StoreKind(KIND_PATH_MOVIE), NameAt(FIRST_CAPTURE_MS + v_i * 1000) + ".ts");
        std::filesystem::create_directories(std::filesystem::path(v_stored).parent_path());
        std::ofstream(v_stored, std::ios::binary) << std::string(188 * 4, 'G');
        std::string v_side(32, '\0');
        v_side[8] = '\xE8';
        v_side[9] = '\x03'; // 1000 ms
        std::ofstream(v_stored.substr(0, v_stored.size() - 3) + ".dts", std::ios::binary) << v_side;
    }
    v_fx.Connect();
    // The end follows each acknowledgement after a moment, time enough for the sender to
    // write the next file, which then waits on the ending connection.
    ASSERT_EQ("OK", v_fx.mv_service.mv_peer.Command("end_after_ack on " + std::to_string(END_AFTER_ACK_MS)));
    FileServerCommDriver& r_sender = v_fx.Build(true); // the product's 10 s acknowledgement time-out
    ASSERT_TRUE(r_sender.StartThread(true));
    // One pair per connection: each cycle ends with the service ending the connection.
    const bool v_drained = v_fx.mv_service.mv_peer.WaitFor({"\"ev\":\"ended_after_ack\""}, PAIRS, 420000);
    // The last pair is deleted once its acknowledgement has been read.
    const bool v_storage_empty = testsupport::WaitUntil([&] { return CountTree(v_fx.mv_dirs.mv_storage) == 0; }, 10000, 20);
    r_sender.StopThread();
    ASSERT_TRUE(v_drained) << v_fx.mv_service.mv_peer.EventsWith({"\"ev\":\"ended_after_ack\""}).size()
                           << " acknowledged pairs";

    // Per cycle, from the peer's events: the client's closes (a time-out closing the
    // connection that followed), the connections beyond those the service ended, and the
    // longest time from the service's end of a connection to the next file (the sender
    // stuck in the wait of a connection that is gone shows here).
    int v_cycles = 0;
    int v_cycles_closed_by_client = 0;
    int v_upgrades = 0;
    int v_reconnects_due = 0; // connections the service ended and the client has not replaced yet
    int v_needless_reconnects = 0;
    double v_ended_at = -1;
    double v_longest_end_to_file_s = 0;
    bool v_closed_this_cycle = false;
    std::set<uint64_t> v_acked;
    int v_resent_after_ack = 0;
    for (const std::string& cr_line : v_fx.mv_service.mv_peer.Events()) {
        const double v_t = std::strtod(cr_line.c_str() + cr_line.find("\"t\":") + 4, nullptr);
        if (cr_line.find("\"ev\":\"upgrade\"") != std::string::npos) {
            if (++v_upgrades > 1) {
                v_needless_reconnects += v_reconnects_due > 0 ? 0 : 1;
                v_reconnects_due = std::max(0, v_reconnects_due - 1);
            }
        } else if (cr_line.find("\"ev\":\"file\"") != std::string::npos) {
            const uint64_t v_capture = NumberField(cr_line, "capture");
            v_resent_after_ack += v_acked.count(v_capture) != 0 ? 1 : 0;
            if (v_ended_at >= 0) {
                v_longest_end_to_file_s = std::max(v_longest_end_to_file_s, v_t - v_ended_at);
                v_ended_at = -1;
            }
        } else if (cr_line.find("\"ev\":\"ack\"") != std::string::npos) {
            v_acked.insert(AckedCapture(cr_line));
        } else if (cr_line.find("\"ev\":\"close\"") != std::string::npos) {
            v_closed_this_cycle = true;
        } else if (cr_line.find("\"ev\":\"ended_after_ack\"") != std::string::npos) {
            ++v_cycles;
            ++v_reconnects_due;
            v_ended_at = v_t;
            v_cycles_closed_by_client += v_closed_this_cycle ? 1 : 0;
            v_closed_this_cycle = false;
        }
    }
    // A file that waited on the ending connection: its wait ended with it, or ran out.
    const size_t v_waits_ended = v_log.Count("The connection ended before the response arrived.");
    const size_t v_timeouts = v_log.Count("Timeout");
    std::printf("cycles %d: a file waited on the ending connection in %zu (wait ended with it) + %zu (timed out); "
                "closed by the client in %d; needless reconnects %d; longest end-to-next-file %.2f s\n",
                v_cycles, v_waits_ended, v_timeouts, v_cycles_closed_by_client, v_needless_reconnects,
                v_longest_end_to_file_s);
    EXPECT_EQ(0U, v_timeouts);
    EXPECT_EQ(PAIRS, static_cast<int>(v_acked.size())) << "every pair acknowledged";
    EXPECT_EQ(0, v_resent_after_ack) << "nothing acknowledged was sent again";
    EXPECT_EQ(0, v_cycles_closed_by_client) << "a time-out closed the connection that followed";
    EXPECT_EQ(0, v_needless_reconnects);
    EXPECT_TRUE(v_storage_empty) << CountTree(v_fx.mv_dirs.mv_storage) << " files left in storage";
}
