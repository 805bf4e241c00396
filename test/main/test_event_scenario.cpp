// The event scenario table: the file's JSON into the table, and the watcher that reads the
// file the host places, deletes it, and sets a bad one aside without losing the table.
#include "DURedEzo_EventScenario.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/FileText.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/Wait.h"

namespace {

using namespace DURedEzo_RazirOvEVud;
using testsupport::WaitUntil;

const char* const EXAMPLE =
    R"({"data":{"scenarios":[{"id":1,"type":"fence"},{"id":2,"type":"motion","triggers":[{"conditions":)"
    R"([{"type":"individualTimeInArea"}]}]},{"id":3,"type":"motion","triggers":[]}]}})";

std::vector<uint8_t> Bytes(const std::string& cr_text)
{
    return std::vector<uint8_t>(cr_text.begin(), cr_text.end());
}

std::string Scenarios(const std::string& cr_list)
{
    return R"({"data":{"scenarios":[)" + cr_list + "]}}";
}

// A file of scenarios 1..v_count, all "fence".
std::string FenceScenarios(int v_count)
{
    std::string v_list;
    for (int v_id = 1; v_id <= v_count; ++v_id) {
        v_list += (v_id > 1 ? R"(,{"id":)" : R"({"id":)") + std::to_string(v_id) + R"(,"type":"fence"})";
    }
    return Scenarios(v_list);
}

// Writes the file as the host does: a temporary name in the same directory, then a rename.
void Place(const std::string& cr_path, const std::string& cr_text)
{
    const std::string v_temporary = cr_path + ".part";
    std::ofstream(v_temporary, std::ios::binary) << cr_text;
    std::filesystem::rename(v_temporary, cr_path);
}

bool Exists(const std::string& cr_path)
{
    return std::filesystem::exists(cr_path);
}

TEST(EventScenarioTableTest, FileTextToTable)
{
    struct Case {
        std::string text;
        EventScenarioTable table;
        const char* why;
    };
    const Case v_cases[] = {
        {EXAMPLE, {{1, 3}, {2, 1}, {3, 2}}, "fence, motion with a stay condition, motion without"},
        {Scenarios(R"({"id":1,"type":"line"},{"id":2.7,"type":"fence"})"), {{2, 3}}, "other types: no entry; fraction dropped"},
        {Scenarios(R"({"id":5,"type":"fence"},{"id":5,"type":"motion","triggers":[]})"), {{5, 2}}, "the later one counts"},
        {Scenarios(R"({"id":5,"type":"fence"},{"id":5,"type":"sound"})"), {{5, 3}}, "a type without entry stores nothing"},
        {Scenarios(R"({"type":"motion","id":7,"triggers":[{"other":1},{"conditions":[{"x":1},)"
                   R"({"type":"individualTimeInArea"}]},{"conditions":[{"type":"a"},{"type":"individualTimeInArea"}]}]})"),
         {{7, 1}}, "walks end at a trigger without conditions or a condition without type; the next trigger counts"},
        {Scenarios(R"({"type":"motion","id":8,"triggers":[{"conditions":[{"x":1},{"type":"individualTimeInArea"}]}]})"),
         {{8, 2}}, "a condition without type ends the walk of its trigger"},
        {Scenarios(R"({"id":-2147483648,"type":"fence"},{"id":2147483647.9,"type":"fence"})"),
         {{-2147483648, 3}, {2147483647, 3}}, "the ends of the int range"},
        {R"({"data":{"scenarios":[]},"extra":[1,2]})", {}, "members not named are ignored"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        EXPECT_EQ(cr_case.table, ParseEventScenarioTable(Bytes(cr_case.text)));
    }
}

TEST(EventScenarioTableTest, StructuralErrorsThrow)
{
    const std::string v_cases[] = {
        "", "not json", R"([1,2])", R"({"data":[]})", R"({"data":{}})", R"({"data":{"scenarios":{}}})",
        Scenarios("1"), Scenarios(R"({"id":1})"), Scenarios(R"({"type":"fence"})"), Scenarios(R"({"id":"1","type":"fence"})"),
        Scenarios(R"({"id":1,"type":3})"), Scenarios(R"({"id":1,"type":"motion"})"),
        Scenarios(R"({"id":1,"type":"motion","triggers":{}})"), Scenarios(R"({"id":1,"type":"motion","triggers":[1]})"),
        Scenarios(R"({"id":1,"type":"motion","triggers":[{"conditions":{}}]})"),
        Scenarios(R"({"id":1,"type":"motion","triggers":[{"conditions":[{"type":1}]}]})"),
        Scenarios(R"({"id":2147483648,"type":"fence"})"), Scenarios(R"({"id":-2147483649,"type":"fence"})"),
        Scenarios(R"({"id":1e300,"type":"fence"})"),
    };
    for (const std::string& cr_text : v_cases) {
        SCOPED_TRACE(cr_text);
        EXPECT_ANY_THROW(ParseEventScenarioTable(Bytes(cr_text)));
    }
}

using WatchStep = MainEventThread::FixedPathFileRecvMng::WatchStep;
using StepHook = std::function<void(WatchStep, const std::string&)>;

// A watcher on a path in a temporary directory.
class WatcherFixture
{
public:
    // p_step: runs on the watcher's thread at each step of a file's judging, with the path.
    explicit WatcherFixture(int64_t v_look_ms = Limits::SCENARIO_FILE_LOOK_MS, StepHook p_step = nullptr)
        : mv_path(mv_dir.File("scenario.json")),
          mv_watcher(FilePath(mv_path.c_str()), v_look_ms,
                     p_step ? std::function<void(WatchStep)>([this, p_step](WatchStep v_step) { p_step(v_step, mv_path); })
                            : std::function<void(WatchStep)>())
    {
    }
    // The watcher is done with the file placed: it is gone from the path, then from the
    // watcher's own name (looked at in this order: one rename moves it from the first to
    // the second).
    bool Done() const { return !Exists(mv_path) && !Exists(mv_path + MainEventThread::FixedPathFileRecvMng::TAKEN_SUFFIX); }
    bool WaitGone(int v_timeout_ms = 5000) const
    {
        return WaitUntil([&] { return Done(); }, v_timeout_ms);
    }

    testsupport::TempDir mv_dir;
    std::string mv_path;
    testsupport::LogCapture mv_log{6};
    MainEventThread::FixedPathFileRecvMng mv_watcher;
};

TEST(EventScenarioWatcherTest, ThePlacedFileIsReadDumpedAndDeleted)
{
    WatcherFixture v_fix;
    Place(v_fix.mv_path, EXAMPLE);
    ASSERT_TRUE(v_fix.WaitGone()) << "the file was not read";
    EXPECT_EQ((EventScenarioTable{{1, 3}, {2, 1}, {3, 2}}), v_fix.mv_watcher.CopyTable());
    EXPECT_EQ(std::optional<int32_t>(1), v_fix.mv_watcher.LookupScenario(2));
    EXPECT_EQ(std::nullopt, v_fix.mv_watcher.LookupScenario(4));
    const std::vector<std::string> v_dump = v_fix.mv_log.Matching("[Event Scenario]");
    ASSERT_EQ(5U, v_dump.size()) << v_fix.mv_log.All();
    EXPECT_NE(std::string::npos, v_dump[0].find("[Event Scenario] ---"));
    EXPECT_NE(std::string::npos, v_dump[1].find("[Event Scenario] Scenario No.: 1 => Alarm Kind: 'Line Cross'"));
    EXPECT_NE(std::string::npos, v_dump[2].find("[Event Scenario] Scenario No.: 2 => Alarm Kind: 'Remain in area'"));
    EXPECT_NE(std::string::npos, v_dump[3].find("[Event Scenario] Scenario No.: 3 => Alarm Kind: 'Break into area'"));
    EXPECT_NE(std::string::npos, v_dump[4].find("--- [Event Scenario]"));
    EXPECT_NE(std::string::npos, v_dump[4].find("[DEBUG]"));
}

TEST(EventScenarioWatcherTest, ABadFileIsSetAsideAndTheTableStays)
{
    WatcherFixture v_fix(100);
    Place(v_fix.mv_path, Scenarios(R"({"id":4,"type":"fence"})"));
    ASSERT_TRUE(v_fix.WaitGone());
    const EventScenarioTable v_good{{4, 3}};
    ASSERT_EQ(v_good, v_fix.mv_watcher.CopyTable());
    const struct {
        std::string text;
        const char* reason;
    } v_bad[] = {
        {Scenarios(R"({"id":1,"type":"fence"},{"id":2,"type":"motion"})"), "malformed"},
        {"{\"data\":", "malformed"},
        {Scenarios(R"({"id":99999999999,"type":"fence"})"), "malformed"},
        {Scenarios(R"({"id":1,"type":"fence","pad":")" + std::string(1024 * 1024, 'x') + "\"}"), "larger than 1 MiB"},
    };
    for (const auto& cr_bad : v_bad) {
        SCOPED_TRACE(cr_bad.text.substr(0, 80));
        v_fix.mv_log.Clear();
        std::filesystem::remove(v_fix.mv_path + ".bad");
        Place(v_fix.mv_path, cr_bad.text);
        ASSERT_TRUE(WaitUntil([&] { return Exists(v_fix.mv_path + ".bad"); }));
        EXPECT_FALSE(Exists(v_fix.mv_path));
        EXPECT_EQ(cr_bad.text, testsupport::ReadWholeFile(v_fix.mv_path + ".bad")) << "kept as it came";
        EXPECT_EQ(v_good, v_fix.mv_watcher.CopyTable()) << "the table in force stays";
        // The line follows the rename.
        EXPECT_TRUE(WaitUntil([&] { return v_fix.mv_log.Contains(std::string("is not used (") + cr_bad.reason); }))
            << v_fix.mv_log.All();
    }
    // The watcher goes on: the next good file replaces the table.
    Place(v_fix.mv_path, EXAMPLE);
    ASSERT_TRUE(v_fix.WaitGone());
    EXPECT_EQ((EventScenarioTable{{1, 3}, {2, 1}, {3, 2}}), v_fix.mv_watcher.CopyTable());
}

// The host places a new file just after the watcher has read the previous one: the new
// file is neither deleted unread nor set aside as the old one's fault; it is read at the
// next look and its table is the one in force. The one read is deleted or set aside.
TEST(EventScenarioWatcherTest, AFileReplacedBetweenReadAndRemovalIsReadNext)
{
    const std::string v_newer = Scenarios(R"({"id":9,"type":"fence"})");
    const struct {
        std::string first;
        bool set_aside; // the first file is the one kept as ".bad"
        const char* why;
    } v_cases[] = {
        {Scenarios(R"({"id":4,"type":"fence"})"), false, "a good file replaced"},
        {"{\"data\":", true, "a malformed file replaced"},
    };
    for (const auto& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        std::atomic<int> v_reads{0};
        WatcherFixture v_fix(50, [&](WatchStep v_step, const std::string& cr_path) {
            if (v_step == WatchStep::Read && v_reads.fetch_add(1) == 0) {
                Place(cr_path, v_newer); // the first read only
            }
        });
        Place(v_fix.mv_path, cr_case.first);
        ASSERT_TRUE(WaitUntil([&] { return v_reads.load() >= 2 && v_fix.Done(); }, 10000)) << v_fix.mv_log.All();
        EXPECT_EQ((EventScenarioTable{{9, 3}}), v_fix.mv_watcher.CopyTable()) << "the newer file is in force";
        if (cr_case.set_aside) {
            EXPECT_EQ(cr_case.first, testsupport::ReadWholeFile(v_fix.mv_path + ".bad")) << "the newer file is not set aside";
        } else {
            EXPECT_FALSE(Exists(v_fix.mv_path + ".bad"));
        }
    }
}

// The host renames a new file over the path while the watcher logs the table of the one
// before (a line per entry: long for a large table): the new file is read next, never
// deleted unread.
TEST(EventScenarioWatcherTest, AFilePlacedDuringTheDumpIsReadNext)
{
    const struct {
        int entries;
        const char* at_line; // the dump line at which the host places the new file
        const char* why;
    } v_cases[] = {
        {3000, "[Event Scenario] ---", "at the first line of the dump"},
        {24000, "Scenario No.: 12000 =>", "halfway through a dump of 24,000 entries"},
    };
    const std::string v_newer = Scenarios(R"({"id":9,"type":"fence"})");
    for (const auto& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        WatcherFixture v_fix(50);
        std::atomic<bool> v_placed{false};
        v_fix.mv_log.OnLine([&](const std::string& cr_line) {
            if (cr_line.find(cr_case.at_line) != std::string::npos && !v_placed.exchange(true)) {
                Place(v_fix.mv_path, v_newer);
            }
        });
        Place(v_fix.mv_path, FenceScenarios(cr_case.entries));
        ASSERT_TRUE(WaitUntil([&] { return v_placed.load(); }, 20000)) << "the large table was not dumped";
        EXPECT_TRUE(WaitUntil([&] { return v_fix.mv_watcher.CopyTable() == EventScenarioTable{{9, 3}}; }, 10000))
            << "the new file was not read; the table has " << v_fix.mv_watcher.CopyTable().size() << " entries";
        EXPECT_TRUE(v_fix.WaitGone());
        EXPECT_FALSE(Exists(v_fix.mv_path + ".bad"));
    }
}

// Opens each name for writing if a reader waits for a writer there, so that a watcher
// caught in the open of a FIFO goes on and a failing test still ends.
class FifoReleaseAtEnd
{
public:
    explicit FifoReleaseAtEnd(std::vector<std::string> v_names) : mv_names(std::move(v_names)) {}
    ~FifoReleaseAtEnd()
    {
        for (const std::string& cr_name : mv_names) {
            const int v_fd = ::open(cr_name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); // fails without a reader
            if (v_fd >= 0) {
                ::close(v_fd);
            }
        }
    }
    FifoReleaseAtEnd(const FifoReleaseAtEnd&) = delete;
    FifoReleaseAtEnd& operator=(const FifoReleaseAtEnd&) = delete;

private:
    std::vector<std::string> mv_names;
};

// Something else is renamed over the path after the look that found a good file settled
// and before that file is opened: the watcher neither waits for a writer nor follows a
// link; it sets the thing aside as it is, and the next good file is read.
TEST(EventScenarioWatcherTest, WhatReplacesTheFileBeforeItsOpenIsJudgedAsOpened)
{
    const struct {
        std::function<void(const std::string&)> make; // makes it at the given name
        std::filesystem::file_type kind;
        const char* why;
    } v_cases[] = {
        {[](const std::string& cr_name) { EXPECT_EQ(0, ::mkfifo(cr_name.c_str(), 0600)); },
         std::filesystem::file_type::fifo, "a FIFO: no writer ever comes"},
        {[](const std::string& cr_name) {
             std::ofstream(cr_name + ".target", std::ios::binary) << Scenarios(R"({"id":5,"type":"fence"})");
             std::filesystem::create_symlink(cr_name + ".target", cr_name);
         },
         std::filesystem::file_type::symlink, "a link to a good file"},
    };
    for (const auto& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        std::atomic<bool> v_replaced{false};
        WatcherFixture v_fix(50, [&](WatchStep v_step, const std::string& cr_path) {
            if (v_step == WatchStep::Opening && !v_replaced.exchange(true)) {
                cr_case.make(cr_path + ".new");
                std::filesystem::rename(cr_path + ".new", cr_path);
            }
        });
        const FifoReleaseAtEnd v_release({v_fix.mv_path, v_fix.mv_path + MainEventThread::FixedPathFileRecvMng::TAKEN_SUFFIX});
        Place(v_fix.mv_path, Scenarios(R"({"id":4,"type":"fence"})"));
        ASSERT_TRUE(WaitUntil([&] { return Exists(v_fix.mv_path + ".bad"); })) << v_fix.mv_log.All();
        EXPECT_EQ(cr_case.kind, std::filesystem::symlink_status(v_fix.mv_path + ".bad").type());
        EXPECT_TRUE(WaitUntil([&] { return v_fix.mv_log.Contains("is not used (not a regular file)"); }))
            << v_fix.mv_log.All();
        EXPECT_EQ(EventScenarioTable{}, v_fix.mv_watcher.CopyTable()) << "nothing was read";
        Place(v_fix.mv_path, EXAMPLE);
        ASSERT_TRUE(v_fix.WaitGone()) << v_fix.mv_log.All();
        EXPECT_EQ((EventScenarioTable{{1, 3}, {2, 1}, {3, 2}}), v_fix.mv_watcher.CopyTable());
    }
}

// The client stopped after the watcher had taken a file from the path and before it was
// done with it: the file is read when the watcher starts again.
TEST(EventScenarioWatcherTest, AFileTakenBeforeAStopIsReadAtTheStart)
{
    testsupport::TempDir v_dir;
    const std::string v_path = v_dir.File("scenario.json");
    const std::string v_taken = v_path + MainEventThread::FixedPathFileRecvMng::TAKEN_SUFFIX;
    std::ofstream(v_taken, std::ios::binary) << EXAMPLE;
    MainEventThread::FixedPathFileRecvMng v_watcher(FilePath(v_path.c_str()), 50);
    ASSERT_TRUE(WaitUntil([&] { return !Exists(v_taken); }));
    EXPECT_EQ((EventScenarioTable{{1, 3}, {2, 1}, {3, 2}}), v_watcher.CopyTable());
}

// The watcher's own name is taken by a directory that is not empty, so the file cannot be
// moved there: it is read where it is and left at the path, good or bad.
TEST(EventScenarioWatcherTest, AFileThatCannotBeTakenIsReadWhereItIs)
{
    const struct {
        std::string text;
        EventScenarioTable table;
        const char* line;
        const char* why;
    } v_cases[] = {
        {Scenarios(R"({"id":4,"type":"fence"})"), {{4, 3}}, "could not be deleted", "a good file is used"},
        {"{\"data\":", {}, "is not used (malformed); setting it aside has failed", "a bad file is not"},
    };
    for (const auto& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        WatcherFixture v_fix(50);
        const std::string v_taken = v_fix.mv_path + MainEventThread::FixedPathFileRecvMng::TAKEN_SUFFIX;
        std::filesystem::create_directories(v_taken + "/inside");
        Place(v_fix.mv_path, cr_case.text);
        ASSERT_TRUE(WaitUntil([&] { return v_fix.mv_log.Contains(cr_case.line); })) << v_fix.mv_log.All();
        EXPECT_TRUE(v_fix.mv_log.Contains("could not be moved to " + v_taken));
        EXPECT_EQ(cr_case.table, v_fix.mv_watcher.CopyTable());
        EXPECT_EQ(cr_case.text, testsupport::ReadWholeFile(v_fix.mv_path)) << "left where the host put it";
        EXPECT_TRUE(std::filesystem::is_directory(v_taken + "/inside"));
        EXPECT_FALSE(Exists(v_fix.mv_path + ".bad"));
    }
}

TEST(EventScenarioWatcherTest, AFileStillBeingWrittenIsNotJudged)
{
    // Two seconds between looks: the file is finished well before the look after the one
    // that found it half written.
    WatcherFixture v_fix(2000);
    const std::string v_text = Scenarios(R"({"id":6,"type":"fence"})");
    std::ofstream v_out(v_fix.mv_path, std::ios::binary);
    v_out << v_text.substr(0, 20) << std::flush; // half a file, as a writer leaves it for a moment
    ASSERT_TRUE(WaitUntil([&] { return v_fix.mv_log.Contains("read at the next look") || Exists(v_fix.mv_path + ".bad"); },
                          10000));
    v_out << v_text.substr(20);
    v_out.close();
    ASSERT_TRUE(v_fix.WaitGone(10000));
    EXPECT_FALSE(Exists(v_fix.mv_path + ".bad")) << v_fix.mv_log.All();
    EXPECT_EQ((EventScenarioTable{{6, 3}}), v_fix.mv_watcher.CopyTable());
}

TEST(EventScenarioWatcherTest, ADirectoryAtThePathIsSetAside)
{
    WatcherFixture v_fix(50);
    std::filesystem::create_directory(v_fix.mv_path);
    ASSERT_TRUE(WaitUntil([&] { return Exists(v_fix.mv_path + ".bad"); }));
    EXPECT_TRUE(std::filesystem::is_directory(v_fix.mv_path + ".bad"));
    EXPECT_TRUE(WaitUntil([&] { return v_fix.mv_log.Contains("is not used (not a regular file)"); }));
}

TEST(EventScenarioWatcherTest, StopEndsTheThreadWithinALook)
{
    testsupport::TempDir v_dir;
    auto p_watcher = std::make_unique<MainEventThread::FixedPathFileRecvMng>(FilePath(v_dir.File("s.json").c_str()));
    ASSERT_TRUE(WaitUntil([&] { return p_watcher->IsThreadRunning(); }));
    const auto v_start = std::chrono::steady_clock::now();
    p_watcher.reset();
    EXPECT_LT(testsupport::ElapsedMs(v_start), 1000);
}

} // namespace
