// test_file_sender_restart.cpp
// A file sender in a real child process (this program started again with a mode) is
// killed with SIGKILL while its segment waits for the service's acknowledgement; the
// segment is left in the RAM directory, and nothing records it as the latest pair any
// more. The restarted sender must still deliver it.
#include "DURedEzo_CloudCommDriver.h"

#include <csignal>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/FileText.h"
#include "support/ProjectPaths.h"
#include "support/ScopedTimeZone.h"
#include "support/Wait.h"
#include "test_file_sender_fixture.h"

using namespace DURedEzo_RazirOvEVud;
using namespace sendertest;

namespace {

constexpr int64_t FIRST_CAPTURE_MS = 1704161045006LL; // 2024-01-02 03:04:05.006 in Berlin
constexpr int64_t SECOND_CAPTURE_MS = FIRST_CAPTURE_MS + 60000;
constexpr int CHILD_LIFE_LIMIT_S = 60; // a child nobody kills ends by itself

const char* EnvText(const char* cp_name)
{
    const char* cp_value = std::getenv(cp_name);
    return cp_value != nullptr ? cp_value : "";
}

// A segment pair in the RAM movie directory; returns the segment's bytes.
std::string PutSegmentPair(const StoreDirs& cr_dirs, const std::string& cr_stem, char v_fill)
{
    const std::string v_base = cr_dirs.RamKind(KIND_PATH_MOVIE) + "/" + cr_stem;
    const std::string v_segment(188 * 40, v_fill);
    std::filesystem::create_directories(cr_dirs.RamKind(KIND_PATH_MOVIE));
    testsupport::WriteWholeFile(v_base + ".ts", v_segment);
    std::string v_side(32, '\0');
    v_side[8] = '\xE8';
    v_side[9] = '\x03';
    testsupport::WriteWholeFile(v_base + ".dts", v_side);
    return v_segment;
}

// The child's run: the channel to the parent's fake service, a file sender on the
// parent's data directories, and the recorder's last step for one pair (latest pair set,
// sender told). Then it waits to be killed.
void RunSenderChild()
{
    servercommtest::ServiceFixture v_service(EnvText("VANTREL_TEST_HOST"));
    v_service.mv_owner.mv_app_dir = EnvText("VANTREL_TEST_APP_DIR");
    v_service.StartDriver();
    ASSERT_TRUE(v_service.WaitConnected(15000));
    FileSenderConfig v_config;
    v_config.storage_data_path = FixedString(EnvText("VANTREL_TEST_STORAGE"));
    v_config.ram_data_path = FixedString(EnvText("VANTREL_TEST_RAM"));
    RegisterDirPathMngs(DirPath(v_config.storage_data_path), DirPath(v_config.ram_data_path));
    {
        std::shared_ptr<DirPathMng> p_manager = CopyDirPathMng(DirPathMngKeyMovie);
        DirPathMngLock v_lock(*p_manager, "ChildRecorder", 1);
        const std::string v_base = std::string(EnvText("VANTREL_TEST_RAM")) + KIND_PATH_MOVIE + "/" +
                                   EnvText("VANTREL_TEST_LATEST");
        p_manager->mv_pending_data_file = FixedString((v_base + ".ts").c_str());
        p_manager->mv_pending_side_file = FixedString((v_base + ".dts").c_str());
    }
    auto p_sender = std::make_shared<FileServerCommDriver>(&v_service.mv_owner, FixedString("cam-0001"), true, v_config);
    ASSERT_TRUE(p_sender->StartThread(true));
    std::this_thread::sleep_for(std::chrono::seconds(CHILD_LIFE_LIMIT_S));
    p_sender.reset();
}

class SenderChild
{
public:
    SenderChild(const SenderFixture& cr_fx, const std::string& cr_latest_stem, const std::string& cr_stderr)
    {
        const testsupport::Environment v_env{
            {"VANTREL_TEST_CHILD", "file_sender"},
            {"VANTREL_TEST_HOST", cr_fx.mv_service.mv_host},
            {"VANTREL_TEST_APP_DIR", cr_fx.mv_service.mv_owner.mv_app_dir},
            {"VANTREL_TEST_RAM", cr_fx.mv_dirs.mv_ram},
            {"VANTREL_TEST_STORAGE", cr_fx.mv_dirs.mv_storage},
            {"VANTREL_TEST_LATEST", cr_latest_stem},
            {"TZ", "Europe/Berlin"},
            {"ASAN_OPTIONS", "detect_leaks=0"},
        };
        mv_started = mv_child.Start({testsupport::SelfExecutable(), "--gtest_filter=FileSenderChild.Run"}, v_env,
                                    cr_stderr);
    }
    bool Started() const { return mv_started; }
    // SIGKILL to the child's whole group: nothing of it runs another step.
    bool KillHard()
    {
        ::kill(-mv_child.Pid(), SIGKILL);
        int v_status = 0;
        return mv_child.WaitEnd(10000, v_status) && WIFSIGNALED(v_status);
    }

private:
    testsupport::ChildProcess mv_child;
    bool mv_started = false;
};

} // namespace

// Runs only as a child of the test below (this program started again with a mode).
TEST(FileSenderChild, Run)
{
    if (std::string(EnvText("VANTREL_TEST_CHILD")) != "file_sender") {
        GTEST_SKIP() << "runs only as a child process of FileSenderRestart";
    }
    RunSenderChild();
}

TEST(FileSenderRestart, SegmentInFlightAtAKillIsDeliveredAfterTheRestart)
{
    testsupport::ScopedTimeZone v_zone("Europe/Berlin");
    SenderFixture v_fx(testsupport::LoopbackAddress(8));
    ASSERT_TRUE(v_fx.mv_service.StartPeer());
    // The service withholds the acknowledgement: the first sender waits for it when killed.
    ASSERT_EQ("OK", v_fx.mv_service.mv_peer.Command("ack none"));
    const std::string v_first = NameAt(FIRST_CAPTURE_MS);
    const std::string v_first_bytes = PutSegmentPair(v_fx.mv_dirs, v_first, 'a');
    {
        SenderChild v_child(v_fx, v_first, v_fx.mv_dirs.mv_tmp.File("child1.txt"));
        ASSERT_TRUE(v_child.Started());
        ASSERT_TRUE(v_fx.WaitFiles(1, 30000)) << testsupport::ReadWholeFile(v_fx.mv_dirs.mv_tmp.File("child1.txt"));
        ASSERT_TRUE(v_child.KillHard());
    }
    const std::string v_ram_first = v_fx.mv_dirs.RamKind(KIND_PATH_MOVIE) + "/" + v_first + ".ts";
    ASSERT_TRUE(Exists(v_ram_first)) << "the kill left the segment in the RAM directory";
    ASSERT_EQ("OK", v_fx.mv_service.mv_peer.Command("ack correct"));
    v_fx.mv_service.mv_peer.ClearEvents();

    // The restarted client records again: its recorder's first pair is the latest pair.
    const std::string v_second = NameAt(SECOND_CAPTURE_MS);
    (void)PutSegmentPair(v_fx.mv_dirs, v_second, 'b');
    SenderChild v_child(v_fx, v_second, v_fx.mv_dirs.mv_tmp.File("child2.txt"));
    ASSERT_TRUE(v_child.Started());
    const auto f_arrived = [&](int64_t v_capture, const char* cp_kind) {
        for (const ReceivedFile& cr_file : v_fx.Files()) {
            if (cr_file.capture == static_cast<uint64_t>(v_capture) && cr_file.kind == cp_kind) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(testsupport::WaitUntil([&] { return f_arrived(SECOND_CAPTURE_MS, "0101"); }, 30000, 20))
        << testsupport::ReadWholeFile(v_fx.mv_dirs.mv_tmp.File("child2.txt"));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return f_arrived(FIRST_CAPTURE_MS, "8101"); }, 15000, 20))
        << "the segment in flight at the kill arrives, not live";
    for (const ReceivedFile& cr_file : v_fx.Files()) {
        if (cr_file.capture == static_cast<uint64_t>(FIRST_CAPTURE_MS)) {
            EXPECT_EQ(Sha256Hex(v_first_bytes), cr_file.sha256) << "byte for byte";
        }
    }
    EXPECT_TRUE(testsupport::WaitUntil([&] { return CountTree(v_fx.mv_dirs.mv_ram) == 0; }, 10000, 20))
        << "nothing is left in the RAM directory";
    // A delivered file is deleted after its acknowledgement, which may come after the RAM
    // directory is empty.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return CountTree(v_fx.mv_dirs.mv_storage) == 0; }, 10000, 20))
        << "nothing is left in storage";
    EXPECT_TRUE(v_child.KillHard());
}
