// test_gwstatus_file.cpp
// The gateway status file: whole-file golden bytes per request, the reader, and a reader
// that never sees a part of a file being replaced.
#include "DURedEzo_GwStatusFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/FileText.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace DURedEzo_Common;
using DURedEzo_RazirOvEVud::FixedString;

using testsupport::ReadWholeFile;
using testsupport::WriteWholeFile;

namespace {

// The main record with every item given a value, as the event thread would keep it.
GwStatus FilledMainRecord()
{
    // The flag makes a record that already holds its items, so each one can be changed in place
    // through GetItem. LatestGWConnFailCodeAndReason is left at its empty starting text, which is
    // why the GW_STS and UNREGISTER files below expect that key with nothing after the '='.
    GwStatus v_main(true);
    v_main.GetItem(GwStsName_LICENSE)->SetString("oss-license");
    v_main.GetItem(GwStsName_TenantID)->SetString("tenant1");
    v_main.GetItem(GwStsName_CameraID)->SetString("cam-0001");
    v_main.GetItem(GwStsName_GW_STATUS)->SetEGwStatus(GwStatus::EGwStaus_Connected);
    v_main.GetItem(GwStsName_ConnA)->SetString("接続");
    v_main.GetItem(GwStsName_LastTimeA)->SetString("2024/01/07 10:00:00");
    v_main.GetItem(GwStsName_ConnR)->SetString("接続");
    v_main.GetItem(GwStsName_LastTimeR)->SetString("2024/01/07 10:00:01");
    return v_main;
}

// Puts a new string item into the slot that GetItem returns instead of changing the item already
// there. It therefore works on a record made without items, where there is nothing yet to call
// SetString on, and it replaces the item in a filled record.
void SetString(GwStatus& r_status, const FixedString& cr_name, const char* cp_value)
{
    r_status.GetItem(cr_name) = std::make_shared<GwStatus::GwStsItem_String>(cr_name, FixedString(cp_value));
}

} // namespace

// Each request writes only the items that belong to it plus REQUEST. The keys come out in byte
// order, not in the order they were set: LICENSE, REQUEST, TenantID in the basic information, and
// GW_STATUS before LatestGWConnFailCodeAndReason because 'G' sorts before 'L'. Changing a key name
// can therefore move its line.
TEST(GwStatusFileTest, GoldenFilePerRequest)
{
    // from_main picks the starting record: the filled main record for requests that carry
    // connection or identity items, an empty one for the rest.
    struct Case { GwStatus::ERequest request; bool from_main; const char* expected; };
    const Case v_cases[] = {
        {GwStatus::ERequest_Update, false, "AppImageFilePath=/data/image.bin\nAppVersion=2.2.0\nREQUEST=UPDATE\n"},
        {GwStatus::ERequest_RestartApp, false, "REQUEST=RESTART_APP\n"},
        {GwStatus::ERequest_RestartCam, false, "REQUEST=RESTART_CAM\n"},
        {GwStatus::ERequest_BasicInfoNotify, true,
         "CameraID=cam-0001\nLICENSE=oss-license\nREQUEST=BASIC_INFO_NOTIFY\nTenantID=tenant1\n"},
        {GwStatus::ERequest_DynamicStateNotify, true,
         "ConnA=接続\nConnR=接続\nLastTimeA=2024/01/07 10:00:00\nLastTimeR=2024/01/07 10:00:01\n"
         "REQUEST=DYNAMIC_STATE_NOTIFY\n"},
        {GwStatus::ERequest_GwSts, true, "GW_STATUS=Connected\nLatestGWConnFailCodeAndReason=\nREQUEST=GW_STS\n"},
        {GwStatus::ERequest_GetLog, false, "LogFilePath=/logs/a=b.log\nLogFileReadyTrig=/logs/ready\nREQUEST=GET_LOG\n"},
        {GwStatus::ERequest_Unregister, true, "LatestGWConnFailCodeAndReason=\nREQUEST=UNREGISTER\n"},
        {GwStatus::ERequest_StopGwapp, false, "REQUEST=STOP_GWAPP\n"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.expected);
        testsupport::TempDir v_dir;
        GwStatus v_request = cr_case.from_main ? FilledMainRecord() : GwStatus();
        // These four items go into every record, also for requests that don't use them.
        // RESTART_APP must still give the single line REQUEST=RESTART_APP, so a writer that dumped
        // the whole record would fail here. The '=' inside the log path is expected in the file
        // unescaped.
        SetString(v_request, GwStsName_AppImageFilePath, "/data/image.bin");
        SetString(v_request, GwStsName_AppVersion, "2.2.0");
        SetString(v_request, GwStsName_LogFilePath, "/logs/a=b.log");
        SetString(v_request, GwStsName_LogFileReadyTrig, "/logs/ready");
        v_request.SetRequest(cr_case.request);
        const std::string v_path = v_dir.File("gwstatus");
        ASSERT_TRUE(v_request.WriteToFile(FixedString(v_path.c_str())));
        EXPECT_EQ(cr_case.expected, ReadWholeFile(v_path));

        // The record read into starts empty, so the request found afterwards can only come from
        // the file.
        GwStatus v_back;
        EXPECT_TRUE(v_back.ReadFromFile(FixedString(v_path.c_str())));
        EXPECT_EQ(cr_case.request, v_back.GetRequest());
    }
}

// WriteToFile refuses in three ways that a caller must tell apart: false without a log line for an
// incomplete record, an exception for a request that has no configuration, and false with a log
// line when the file can't be written.
TEST(GwStatusFileTest, RefusedRecordsWriteNothing)
{
    testsupport::TempDir v_dir;
    const FixedString v_path(v_dir.File("gwstatus").c_str());
    testsupport::LogCapture v_log(6);
    // A record without a REQUEST item is refused with false, although GetRequest on such a record
    // throws.
    GwStatus v_no_request;
    EXPECT_FALSE(v_no_request.WriteToFile(v_path));
    // GET_LOG needs both LogFilePath and LogFileReadyTrig, and only the first is set. The missing
    // item is not logged on this write path, unlike on the read path in ReaderCases, so the caller
    // has to report it.
    GwStatus v_get_log;
    SetString(v_get_log, GwStsName_LogFilePath, "/logs/a.log");
    v_get_log.SetRequest(GwStatus::ERequest_GetLog);
    EXPECT_FALSE(v_get_log.WriteToFile(v_path));
    EXPECT_TRUE(v_log.Lines().empty()) << v_log.All();
    EXPECT_TRUE(ReadWholeFile(v_path.GetString()).empty());

    // ERequest_None is a value that can be set but has no entry in the request configurations. The
    // failed lookup leaves WriteToFile as std::out_of_range, so code that may pass such a record
    // has to catch it.
    GwStatus v_none;
    v_none.SetRequest(GwStatus::ERequest_None);
    EXPECT_THROW(v_none.WriteToFile(v_path), std::out_of_range);

    // RESTART_APP needs no further items, so this record is complete and the failure can only come
    // from the missing directory.
    GwStatus v_restart;
    v_restart.SetRequest(GwStatus::ERequest_RestartApp);
    EXPECT_FALSE(v_restart.WriteToFile(FixedString(v_dir.File("missing-dir/gwstatus").c_str())));
    EXPECT_TRUE(v_log.Contains("Cannot write to the status file.(")) << v_log.All();
}

// The file holds one item per line, so a line break inside a value would start a new item, here a
// second REQUEST line. CR and LF are each replaced by one blank, which gives the two blanks after
// "bad" and keeps the length of the text.
TEST(GwStatusFileTest, LineBreaksInTextsAreWrittenAsBlanks)
{
    testsupport::TempDir v_dir;
    const std::string v_path = v_dir.File("gwstatus");
    GwStatus v_request;
    SetString(v_request, GwStsName_LatestGWConnFailCodeAndReason, "401: bad\r\nREQUEST=STOP_GWAPP");
    v_request.SetRequest(GwStatus::ERequest_Unregister);
    ASSERT_TRUE(v_request.WriteToFile(FixedString(v_path.c_str())));
    EXPECT_EQ("LatestGWConnFailCodeAndReason=401: bad  REQUEST=STOP_GWAPP\nREQUEST=UNREGISTER\n", ReadWholeFile(v_path));
}

// Checks two layers on the same file. ParseFile only splits lines into a table and succeeds for
// every case here, even the empty file. ReadFromFile goes on to decide whether the entries form a
// complete request.
TEST(GwStatusFileTest, ReaderCases)
{
    struct Case {
        const char* why;
        std::string text;
        // The expected result of ReadFromFile. ParseFile has no column because it must return true
        // in each case.
        bool complete;
        std::vector<std::pair<const char*, const char*>> table; // whole expected table
        const char* line;                                       // a line that must be logged, or null
    };
    // The search for '=' starts after the first character, so "=a=b" gives the key "=a" and the
    // value "b", and the lone "x" has no '=' before its line ends. Bad lines are skipped and the
    // others still count. A lower-case request or an unknown state stays in the table as text but
    // can't be turned into an item, which makes the record incomplete.
    const Case v_cases[] = {
        {"CRLF and a blank line", "REQUEST=RESTART_CAM\r\n\r\n", true, {{"REQUEST", "RESTART_CAM"}}, nullptr},
        {"no final line feed", "GW_STATUS=Connecting\nLatestGWConnFailCodeAndReason=\nREQUEST=GW_STS", true,
         {{"GW_STATUS", "Connecting"}, {"LatestGWConnFailCodeAndReason", ""}, {"REQUEST", "GW_STS"}}, nullptr},
        {"a leading '=' belongs to the key", "=a=b\nREQUEST=STOP_GWAPP\n", true,
         {{"=a", "b"}, {"REQUEST", "STOP_GWAPP"}}, nullptr},
        {"a one-character line is dropped", "x\nREQUEST=STOP_GWAPP\n", true, {{"REQUEST", "STOP_GWAPP"}},
         "An unexpected line end during searching '='."},
        {"a line without '=' at the end", "REQUEST=STOP_GWAPP\nabc", true, {{"REQUEST", "STOP_GWAPP"}},
         "An unexpected file end during searching '='."},
        {"lower-case request", "REQUEST=restart_app\n", false, {{"REQUEST", "restart_app"}}, nullptr},
        {"unknown gateway state", "GW_STATUS=Online\nLatestGWConnFailCodeAndReason=\nREQUEST=GW_STS\n", false,
         {{"GW_STATUS", "Online"}, {"LatestGWConnFailCodeAndReason", ""}, {"REQUEST", "GW_STS"}},
         "The 'GW_STATUS' item is not found in 'GW_STS' request."},
        {"a later line replaces an earlier one", "REQUEST=GW_STS\nREQUEST=RESTART_APP\n", true,
         {{"REQUEST", "RESTART_APP"}}, nullptr},
        {"empty file", "", false, {}, nullptr},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        testsupport::TempDir v_dir;
        const FixedString v_path(v_dir.File("gwstatus").c_str());
        WriteWholeFile(v_path.GetString(), cr_case.text);
        testsupport::LogCapture v_log(6);
        // The old entry must be gone after a successful parse: the size check below fails if
        // ParseFile adds to the table instead of replacing its content.
        StatusTextTable v_table{{"stale", "entry"}};
        ASSERT_TRUE(GwStatus::GwStsItem::ParseFile(v_table, v_path));
        StatusTextTable v_expected;
        for (const auto& cr_pair : cr_case.table) {
            v_expected[FixedString(cr_pair.first)] = FixedString(cr_pair.second);
        }
        EXPECT_EQ(v_expected.size(), v_table.size());
        for (const auto& cr_entry : v_expected) {
            // A missing key ends the test here, before its value is looked up and compared.
            ASSERT_EQ(1U, v_table.count(cr_entry.first)) << cr_entry.first.GetString();
            EXPECT_STREQ(cr_entry.second.GetString(), v_table[cr_entry.first].GetString());
        }
        // The record starts with a GW_STATUS item of its own. In the "Online" case that item must
        // still be reported as not found, so a read may not fall back on values from before it.
        GwStatus v_status(true);
        EXPECT_EQ(cr_case.complete, v_status.ReadFromFile(v_path));
        if (cr_case.line != nullptr) {
            EXPECT_TRUE(v_log.Contains(cr_case.line)) << v_log.All();
        }
    }
    testsupport::LogCapture v_log(6);
    // A file that can't be opened leaves the caller's table as it was, the opposite of the stale
    // entry above, which a successful parse removes.
    StatusTextTable v_table{{"kept", "entry"}};
    EXPECT_FALSE(GwStatus::GwStsItem::ParseFile(v_table, "/nonexistent-dir/gwstatus"));
    EXPECT_EQ(1U, v_table.size());
    EXPECT_TRUE(v_log.Contains("[GwStatus::GwStsItem::ParseFile] Cannot read status file.(")) << v_log.All();
}

TEST(GwStatusFileConcurrency, ReaderSeesOnlyWholeFiles)
{
    // The file is written without fsync, but still through a rename: a reader that opens
    // the path at any moment reads one of the records whole, never a part or a mix.
    testsupport::TempDir v_dir;
    const std::string v_path = v_dir.File("gwstatus");
    const FixedString v_fixed_path(v_path.c_str());
    GwStatus v_long(true);
    // The two texts differ greatly in length, 256 KiB against a few bytes, so a cut-off or mixed
    // file would match neither. The size also gives a reader more chance to land in the middle of
    // a write made in place.
    SetString(v_long, GwStsName_LatestGWConnFailCodeAndReason, std::string(256 * 1024, 'L').c_str());
    v_long.SetRequest(GwStatus::ERequest_GwSts);
    GwStatus v_short(true);
    SetString(v_short, GwStsName_LatestGWConnFailCodeAndReason, "503 short");
    v_short.SetRequest(GwStatus::ERequest_GwSts);
    FixedString v_long_text;
    FixedString v_short_text;
    // The expected texts are built before the writer starts. From then on only the writer thread
    // touches the two records, and the reading loop compares plain text.
    ASSERT_TRUE(v_long.BuildFileText(v_long_text));
    ASSERT_TRUE(v_short.BuildFileText(v_short_text));
    // The file has to exist before the first read, or a missing file would be counted as torn.
    ASSERT_TRUE(v_short.WriteToFile(v_fixed_path));

    std::atomic<bool> v_done{false};
    std::thread v_writer([&] {
        for (int v_i = 0; v_i < 200; ++v_i) {
            // Even rounds write the long record and odd ones the short, so each of the 200 writes
            // replaces the other content.
            EXPECT_TRUE((v_i % 2 == 0 ? v_long : v_short).WriteToFile(v_fixed_path));
        }
        v_done.store(true);
    });
    int v_reads = 0;
    int v_torn = 0;
    // The second condition guarantees one read even if the writer finishes before this loop
    // starts; without it the test could pass with nothing checked.
    while (!v_done.load() || v_reads == 0) {
        const std::string v_text = ReadWholeFile(v_path);
        ++v_reads;
        if (v_text != v_long_text.GetString() && v_text != v_short_text.GetString()) {
            ++v_torn;
        }
    }
    v_writer.join();
    EXPECT_EQ(0, v_torn) << "of " << v_reads << " reads";
}
