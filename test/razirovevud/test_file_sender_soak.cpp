// test_file_sender_soak.cpp
// Outage soak (label "soak"): a stand-in recorder writes one segment pair per second into
// the RAM path for 90 s while the service is cut for 30 s and once drops the connection
// right after receiving a file. At the end every segment arrived at least once with its
// exact bytes, each turn sent its live pair first and its backlog oldest first, no file
// was sent again after its acknowledgement, and RAM and storage are empty.
#include "DURedEzo_CloudCommDriver.h"

#include <atomic>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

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
            const std::vector<uint8_t> v_ack = testsupport::FromHex(testsupport::EventField(cr_line, "hex"));
            uint64_t v_capture = 0;
            for (size_t v_i = 4; v_i < 12 && v_i < v_ack.size(); ++v_i) {
                v_capture = v_capture << 8 | v_ack[v_i];
            }
            v_acked.insert(v_capture);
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
