// test_e2e_storage_full.cpp
// The storage card fills: the storage tree is on a small tmpfs that is the card
// (AXIS_CAM_SD_ROOT), most of it taken by a file of another program, and the service is
// away so that the backlog grows there. The store deletes the oldest half-minute
// directories, the client goes on, and recording and delivery go on once the service is
// back.
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "DURedEzo_RecordingIf.h"
#include "e2e/E2eFixture.h"
#include "support/TempDir.h"
#include "support/TmpfsMount.h"
#include "support/Wait.h"

using namespace e2etest;
using DURedEzo_RazirOvEVud::KIND_PATH_MOVIE;
using testsupport::WaitUntil;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t CARD_BYTES = 16ULL * 1024 * 1024;
// Left free beside the other program's file: about 20 s of the stream's segments.
constexpr uint64_t LEFT_FREE_BYTES = 3ULL * 1024 * 1024;
constexpr const char* DELETION_LINE = "delete directory and all its content: ";

// The half-minute directories (date/half-hour/half-minute) below a kind's tree, as paths
// relative to it, sorted.
std::set<std::string> HalfMinuteDirs(const std::string& cr_tree)
{
    std::set<std::string> v_dirs;
    std::error_code v_error;
    for (fs::recursive_directory_iterator v_it(cr_tree, v_error), v_end; !v_error && v_it != v_end; v_it.increment(v_error)) {
        if (v_it.depth() == 2 && v_it->is_directory(v_error)) {
            v_dirs.insert(fs::relative(v_it->path(), cr_tree).string());
        }
    }
    return v_dirs;
}

} // namespace

TEST_F(E2eTest, FullCardLosesItsOldestHalfMinutesAndRecordingGoesOn)
{
    ASSERT_TRUE(PrivateMounts()) << "tmpfs mounts need root and a private mount namespace";
    testsupport::TempDir v_disks;
    testsupport::TmpfsMount v_card(v_disks.Path() + "/card", CARD_BYTES);
    ASSERT_TRUE(v_card.Mounted());
    {
        std::ofstream v_other(v_card.Dir() + "/other-program.bin", std::ios::binary);
        const std::string v_block(1024 * 1024, 'x');
        for (uint64_t v_done = 0; v_done + LEFT_FREE_BYTES < CARD_BYTES; v_done += v_block.size()) {
            v_other << v_block;
        }
    }
    testsupport::WholeClientOptions v_options;
    v_options.mv_setting = H264Setting("card-1");
    v_options.mv_storage_dir = v_card.Dir() + "/vantrel-data";
    v_options.mv_env["AXIS_CAM_SD_ROOT"] = v_card.Dir();
    ASSERT_TRUE(StartClient(v_options));
    ASSERT_TRUE(WaitResult("card-1", "desiredSetting", "OK", 120000));
    ASSERT_TRUE(WaitUntil([&] { return Files().size() >= 2; }, 60000, 50)) << "delivery runs";

    ASSERT_EQ("OK", Service().Command("down"));
    const std::string v_tree = v_options.mv_storage_dir + KIND_PATH_MOVIE;
    const int v_from = static_cast<int>(mv_syslog.Lines().size());
    std::set<std::string> v_seen; // every half-minute directory seen before the first deletion
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (mv_syslog.Find(DELETION_LINE, v_from) >= 0) {
                return true;
            }
            const std::set<std::string> v_now = HalfMinuteDirs(v_tree);
            v_seen.insert(v_now.begin(), v_now.end());
            return false;
        },
        180000, 100))
        << "the card's rule never deleted a directory";
    ASSERT_TRUE(mv_client.Client().IsAlive());
    ASSERT_FALSE(v_seen.empty());
    const std::string v_line = mv_syslog.Lines()[static_cast<size_t>(mv_syslog.Find(DELETION_LINE, v_from))];
    EXPECT_NE(std::string::npos, v_line.find(*v_seen.begin())) << "the oldest half-minute goes first: " << v_line;

    ASSERT_EQ("OK", Service().Command("up"));
    const size_t v_up_at = Service().Events().size();
    const size_t v_before = Files().size();
    EXPECT_TRUE(WaitUntil([&] { return Files().size() >= v_before + 5; }, 120000, 50)) << "delivery goes on";
    bool v_live_after = false;
    for (const ReceivedFile& cr_file : Files()) {
        v_live_after = v_live_after || (cr_file.mv_index > v_up_at && cr_file.IsLive());
    }
    EXPECT_TRUE(v_live_after) << "recording goes on: live segments after the card was full";
    EXPECT_TRUE(mv_client.Client().IsAlive());
    mv_client.Stop(); // before the card goes
}
