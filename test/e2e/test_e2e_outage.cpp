// test_e2e_outage.cpp
// The service is unreachable for a minute while the client records (its RAM disk and
// storage on tmpfs sized so the backlog fits the limits). Once it is back, every segment
// written meanwhile arrives (no capture time missing), no segment whose acknowledgement
// reached the client is sent again, and the RAM and storage trees drain.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "DURedEzo_RecordingIf.h"
#include "e2e/E2eFixture.h"
#include "support/TempDir.h"
#include "support/TmpfsMount.h"
#include "support/Wait.h"

using namespace e2etest;
using DURedEzo_RazirOvEVud::KIND_PATH_MOVIE;
using testsupport::WaitUntil;

namespace {

constexpr auto OUTAGE = std::chrono::seconds(60);
constexpr uint64_t DISK_BYTES = 128ULL * 1024 * 1024;
// Two segments one second apart; a gap wider than this is a missing segment.
constexpr int64_t MAX_CAPTURE_STEP_MS = 1100;
// The segment pairs that may stay in the live RAM directory: the newest, being sent.
constexpr size_t LIVE_FILES_LEFT = 4;

// The names of the regular files below a directory, sorted, for a failure's message.
std::string FileNamesBelow(const std::string& cr_dir)
{
    std::vector<std::string> v_names;
    std::error_code v_error;
    for (std::filesystem::recursive_directory_iterator v_it(cr_dir, v_error), v_end; !v_error && v_it != v_end;
         v_it.increment(v_error)) {
        if (v_it->is_regular_file(v_error)) {
            v_names.push_back(v_it->path().filename().string());
        }
    }
    std::sort(v_names.begin(), v_names.end());
    std::string v_text = std::to_string(v_names.size()) + " (";
    for (size_t v_i = 0; v_i < v_names.size(); ++v_i) {
        v_text += (v_i == 0 ? "" : " ") + v_names[v_i];
    }
    return v_text + ")";
}

} // namespace

TEST_F(E2eTest, OutageOfAMinuteLosesNoSegmentAndResendsNoAcknowledgedOne)
{
    ASSERT_TRUE(PrivateMounts()) << "tmpfs mounts need root and a private mount namespace";
    testsupport::TempDir v_disks;
    testsupport::TmpfsMount v_ram(v_disks.Path() + "/ram", DISK_BYTES);
    testsupport::TmpfsMount v_storage(v_disks.Path() + "/storage", DISK_BYTES);
    ASSERT_TRUE(v_ram.Mounted() && v_storage.Mounted());
    testsupport::WholeClientOptions v_options;
    v_options.mv_setting = H264Setting("outage-1");
    v_options.mv_ram_dir = v_ram.Dir();
    v_options.mv_storage_dir = v_storage.Dir();
    ASSERT_TRUE(StartClient(v_options));
    ASSERT_TRUE(WaitResult("outage-1", "desiredSetting", "OK", 120000));
    ASSERT_TRUE(WaitUntil([&] { return Files().size() >= 3; }, 60000, 50)) << "delivery runs before the outage";

    ASSERT_EQ("OK", Service().Command("down"));
    const size_t v_down_at = Service().Events().size();
    const auto v_back_at = std::chrono::steady_clock::now() + OUTAGE;
    while (std::chrono::steady_clock::now() < v_back_at && mv_client.Client().IsAlive()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the outage itself, not a wait for the client
    }
    ASSERT_TRUE(mv_client.Client().IsAlive());
    EXPECT_GE(testsupport::CountFilesBelow(v_storage.Dir() + KIND_PATH_MOVIE) +
                  testsupport::CountFilesBelow(v_ram.Dir() + KIND_PATH_MOVIE),
              80U)
        << "the backlog (segments with their side files) is kept";
    ASSERT_EQ("OK", Service().Command("up"));

    // The backlog drains: storage empties, and live segments of after the outage arrive.
    const auto f_drained = [&] {
        return testsupport::CountFilesBelow(v_storage.Dir() + KIND_PATH_MOVIE) == 0 &&
               testsupport::CountFilesBelow(v_ram.Dir() + KIND_PATH_MOVIE) <= LIVE_FILES_LEFT;
    };
    if (!WaitUntil(f_drained, 180000, 200)) {
        ADD_FAILURE() << "the backlog did not drain; left in storage: "
                      << FileNamesBelow(v_storage.Dir() + KIND_PATH_MOVIE)
                      << "; in RAM: " << FileNamesBelow(v_ram.Dir() + KIND_PATH_MOVIE);
    }
    // The client deletes a stored segment once the service has answered it; the service's
    // event for it may still be on its way to this process.
    ASSERT_TRUE(Service().CatchUp()) << "every event the service wrote is read";
    std::vector<int64_t> v_captures;
    size_t v_stored = 0;
    for (const ReceivedFile& cr_file : Files()) {
        if (cr_file.IsSegment()) {
            v_captures.push_back(cr_file.mv_capture);
            v_stored += cr_file.mv_index > v_down_at && !cr_file.IsLive() ? 1 : 0;
        }
    }
    EXPECT_GE(v_stored, 40U) << "the segments of the outage came from storage";
    std::sort(v_captures.begin(), v_captures.end());
    v_captures.erase(std::unique(v_captures.begin(), v_captures.end()), v_captures.end());
    // From the second segment on (the first of the pipeline runs from where it joined the
    // stream to the next key frame).
    for (size_t v_i = 2; v_i < v_captures.size(); ++v_i) {
        EXPECT_LE(v_captures[v_i] - v_captures[v_i - 1], MAX_CAPTURE_STEP_MS)
            << "segments missing between " << v_captures[v_i - 1] << " and " << v_captures[v_i];
        if (v_captures[v_i] - v_captures[v_i - 1] > MAX_CAPTURE_STEP_MS) {
            PrintLinesBetweenSegments(v_captures[v_i - 1], v_captures[v_i]);
        }
    }

    // A segment sent twice is one whose acknowledgement was lost with the connection: the
    // service sent it, and the connection went down before the client sent anything more.
    const std::vector<std::string> v_events = Service().Events();
    std::map<int64_t, int> v_sent;
    for (const ReceivedFile& cr_file : Files()) {
        v_sent[cr_file.mv_capture] += cr_file.IsSegment() ? 1 : 0;
    }
    for (const SentAck& cr_ack : Acks()) {
        if ((cr_ack.mv_kind & 0x7FFF) != 0x0101 || v_sent[cr_ack.mv_capture] < 2) {
            continue;
        }
        bool v_lost_with_connection = false;
        for (size_t v_i = cr_ack.mv_index + 1; v_i < v_events.size(); ++v_i) {
            if (v_events[v_i].find("\"ev\":\"disconnect\"") != std::string::npos) {
                v_lost_with_connection = true;
                break;
            }
            if (v_events[v_i].find("\"ev\":\"file\"") != std::string::npos) {
                break;
            }
        }
        EXPECT_TRUE(v_lost_with_connection) << "segment " << cr_ack.mv_capture << " sent again after its acknowledgement";
        v_sent[cr_ack.mv_capture] = 0; // judged once
    }
    EXPECT_TRUE(mv_client.Client().IsAlive());
    mv_client.Stop(); // before the disks go
}
