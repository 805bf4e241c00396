// test_file_sender.cpp
// The file sender against the fake service over real TLS WebSocket: the file message
// byte for byte, bad files, the order and size of a turn, a missing acknowledgement, the
// bounded stop, the backlog after a restart of the sender, and the message buffer that is
// not kept after a large file.
#include "DURedEzo_CloudCommDriver.h"

#include <algorithm>
#include <cstdio>

#include <gtest/gtest.h>

#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_Limits.h"
#include "support/FileText.h"
#include "support/LogCapture.h"
#include "support/ScopedTimeZone.h"
#include "support/Wait.h"
#include "test_file_sender_fixture.h"

using namespace DURedEzo_RazirOvEVud;
using namespace sendertest;
using testsupport::LogCapture;

namespace {

constexpr int64_t CAPTURE_MS = 1704161045006LL; // 2024-01-02 03:04:05.006 in Berlin (CET)

// Takes ints because values above 0x7F in a list of char would be a narrowing error where char is
// signed. Adding byte by byte keeps zero bytes, at which a string literal would end.
std::string Bytes(std::initializer_list<int> v_bytes)
{
    std::string v_text;
    for (int v_byte : v_bytes) {
        v_text.push_back(static_cast<char>(v_byte));
    }
    return v_text;
}

// Puts the start marker FF D8 and the end marker FF D9 around filler. The size must be at least 4,
// so that the two markers do not overlap and v_size - 2 does not wrap around.
std::string Jpeg(size_t v_size)
{
    std::string v_picture(v_size, 'j');
    v_picture[0] = '\xFF';
    v_picture[1] = '\xD8';
    v_picture[v_size - 2] = '\xFF';
    v_picture[v_size - 1] = '\xD9';
    return v_picture;
}

// The 32-byte ".dts" of a segment (little-endian fields).
std::string SegmentSide()
{
    std::string v_side(32, '\x00');
    // Four rows of 8 bytes make the 32. The bytes 04 03 02 01 are read as 0x01020304 and reach the
    // message as 01020304, so a field sent without swapping its bytes fails the comparison. The
    // unused places hold EE, which is absent from the expected message.
    const std::string v_fields = Bytes({0x04, 0x03, 0x02, 0x01, 0xEE, 0xEE, 0xEE, 0xEE,       // start, unused
                                        0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,       // duration
                                        0x80, 0x07, 0x00, 0x00, 0x00, 0x7D, 0x3E, 0x00,       // edge, bitrate
                                        0x1E, 0x00, 0x00, 0x00, 0xEE, 0xEE, 0xEE, 0xEE});     // GOV, unused
    return v_fields;
}

// Builds an alarm record of any length: every write checks v_size first, so a record of 19 or 24
// bytes is simply cut off and lacks the later fields. In the tests 0x80 in byte 15 makes the long
// form and 0x01 the short one.
std::string AlarmRecord(uint8_t v_byte15, const std::string& cr_text, size_t v_size, bool v_zero = true)
{
    std::string v_record(v_size, '\x00');
    // Each byte tells its own offset, 0x30 at 0 up to 0x43 at 19, so a field copied from the wrong
    // place is visible in the message: offsets 16 to 19 must arrive as 40414243.
    for (size_t v_i = 0; v_i < 20 && v_i < v_size; ++v_i) {
        v_record[v_i] = static_cast<char>(0x30 + v_i);
    }
    if (v_size > 15) {
        v_record[15] = static_cast<char>(v_byte15);
    }
    if (v_size > 25) {
        v_record[24] = '\x24';
        v_record[25] = '\x25';
    }
    // The text starts at offset 28, and the zeros already in the record end it as long as there is
    // room after it.
    for (size_t v_i = 0; v_i < cr_text.size() && 28 + v_i < v_size; ++v_i) {
        v_record[28 + v_i] = cr_text[v_i];
    }
    // Overwrites everything from offset 28, text included, so that no zero byte ends the text.
    // This needs v_size of at least 28; the one caller passes 40.
    if (!v_zero) {
        std::fill(v_record.begin() + 28, v_record.end(), 'z');
    }
    return v_record;
}

// Creates the parent directories first, because a stored path can lie in directories that do not
// exist yet.
void Put(const std::string& cr_path, const std::string& cr_bytes)
{
    std::filesystem::create_directories(std::filesystem::path(cr_path).parent_path());
    testsupport::WriteWholeFile(cr_path, cr_bytes);
}

// Stops at the end of the data instead of reading past it, so a message that is too short gives a
// shorter string and fails the comparison.
std::string Hex(const std::vector<uint8_t>& cr_bytes, size_t v_from, size_t v_count)
{
    static const char sv_digits[] = "0123456789abcdef";
    std::string v_hex;
    for (size_t v_i = v_from; v_i < v_from + v_count && v_i < cr_bytes.size(); ++v_i) {
        v_hex.push_back(sv_digits[cr_bytes[v_i] >> 4]);
        v_hex.push_back(sv_digits[cr_bytes[v_i] & 15]);
    }
    return v_hex;
}

// Reads 8 bytes, highest first: six zero bytes followed by 01 02 give 258. It does not check the
// length, so the caller must have made sure that v_at + 8 bytes are there.
uint64_t BE64(const std::vector<uint8_t>& cr_bytes, size_t v_at)
{
    uint64_t v_value = 0;
    for (size_t v_i = 0; v_i < 8; ++v_i) {
        v_value = v_value << 8 | cr_bytes[v_at + v_i];
    }
    return v_value;
}

} // namespace

TEST(FileSenderTest, FileMessagesByteForByte)
{
    // Set before the first NameAt, because file names carry local time: the same instant would get
    // another name in another zone.
    testsupport::ScopedTimeZone v_zone("Europe/Berlin");
    const std::string v_stem = NameAt(CAPTURE_MS);
    ASSERT_EQ("20240102_030405_006", v_stem);
    struct Case {
        bool h264;
        const char* kind_dir;
        bool live;
        std::string data_ext, data, side_ext, side;
        size_t size;
        const char* kind_hex;
        std::string kind_part_hex; // the bytes from offset 36 up to the file bytes
        size_t file_offset;        // where the file bytes begin (size when none are sent)
        const char* why;
    };
    const std::string v_segment(376, '\x47');
    const std::string v_picture = Jpeg(100);
    // The sizes follow from the layout. Every header has 36 common bytes, and a segment adds 4 + 8
    // + 4 + 4 + 4 = 24, so its file begins at 60 and 376 bytes end at 436. The long event record
    // adds a 2-byte length and 0x1d = 29 bytes, so the picture begins at 67 and ends at 167; the
    // short one has 0x16 = 22 and begins at 60. A stored file differs from a live one by the top
    // bit of the kind: 0101 becomes 8101.
    const Case v_cases[] = {
        {true, KIND_PATH_MOVIE, true, ".ts", v_segment, ".dts", SegmentSide(), 436, "0101",
         "01020304" "1122334455667788" "00000780" "003e7d00" "0000001e", 60, "live segment"},
        {true, KIND_PATH_MOVIE, false, ".ts", v_segment, ".dts", SegmentSide(), 436, "8101",
         "01020304" "1122334455667788" "00000780" "003e7d00" "0000001e", 60, "stored segment"},
        {true, KIND_PATH_SNAP, true, ".jpg", v_picture, "", "", 60, "0001", "0016" + std::string(44, '0'), 60,
         "snapshot in H.264 mode: no picture bytes"},
        {false, KIND_PATH_EVENT, true, ".jpg", v_picture, ".dat", AlarmRecord(0x80, "hello", 532), 167, "0002",
         "001d" "303132333435363738393a3b3c3d3e" "80" "40414243" "2425" "0005" "68656c6c6f", 67,
         "event shot, long record"},
        {false, KIND_PATH_EVENT, false, ".jpg", v_picture, ".dat", AlarmRecord(0x01, "hello", 532), 160, "8002",
         "0016" "303132333435363738393a3b3c3d3e" "01" "40414243" "0000", 60, "event shot, short record"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        SenderFixture v_fx(testsupport::LoopbackAddress(1));
        v_fx.Connect();
        FileServerCommDriver& r_sender = v_fx.Build(cr_case.h264);
        // A stored file's directory depends on its name, so StoredPath is asked with the dummy
        // ending ".x". The next line cuts those two characters off, which leaves a base for both
        // the data and the side file.
        const std::string v_dir = cr_case.live ? v_fx.mv_dirs.RamKind(cr_case.kind_dir)
                                               : StoredPath(v_fx.mv_dirs.StoreKind(cr_case.kind_dir), v_stem + ".x");
        const std::string v_base = cr_case.live ? v_dir + "/" + v_stem : v_dir.substr(0, v_dir.size() - 2);
        Put(v_base + cr_case.data_ext, cr_case.data);
        std::unique_ptr<FilePath> p_side;
        if (!cr_case.side_ext.empty()) {
            Put(v_base + cr_case.side_ext, cr_case.side);
            p_side = std::make_unique<FilePath>((v_base + cr_case.side_ext).c_str());
        }
        // The send time in the message cannot be known exactly, so the clock is read before and
        // after, and bytes 20 to 27 must lie between the two readings.
        const int64_t v_before = SystemTime().ToEpochMilliSeconds();
        ASSERT_EQ(FileServerCommDriver::SendFileOK, r_sender.sendFile(FilePath((v_base + cr_case.data_ext).c_str()), p_side.get(), cr_case.live));
        const int64_t v_after = SystemTime().ToEpochMilliSeconds();
        // The peer reports the frame on its event stream, which the test reads on its own
        // thread: the line may come a moment after the acknowledgement.
        auto v_frames = v_fx.FileFrames();
        // The condition also stores what it read, so the checks below look at the very list that
        // ended the wait.
        testsupport::WaitUntil([&] { return !(v_frames = v_fx.FileFrames()).empty(); }, 5000, 20);
        ASSERT_EQ(1U, v_frames.size());
        const std::vector<uint8_t>& cr_msg = v_frames[0];
        // Must stay an ASSERT ahead of the reads below: BE64 does not check the length and would
        // read past the end of a shorter message.
        ASSERT_EQ(cr_case.size, cr_msg.size());
        EXPECT_EQ(std::string("0001") + cr_case.kind_hex, Hex(cr_msg, 0, 4));
        // The key field is 16 bytes, from offset 4 to 19: eight are filled here and eight are
        // zero.
        EXPECT_EQ("63616d2d30303031" + std::string(16, '0'), Hex(cr_msg, 4, 16)) << "the unique key, zero-filled";
        EXPECT_GE(BE64(cr_msg, 20), static_cast<uint64_t>(v_before));
        EXPECT_LE(BE64(cr_msg, 20), static_cast<uint64_t>(v_after));
        EXPECT_EQ(static_cast<uint64_t>(CAPTURE_MS), BE64(cr_msg, 28)) << "the name's local time";
        EXPECT_EQ(cr_case.kind_part_hex, Hex(cr_msg, 36, cr_case.file_offset - 36));
        // For the snapshot in H.264 mode size and file_offset are both 60, so two empty strings
        // are compared; the size check above is what proves that no picture was sent.
        EXPECT_EQ(cr_case.data.substr(0, cr_case.size - cr_case.file_offset),
                  std::string(cr_msg.begin() + static_cast<std::ptrdiff_t>(cr_case.file_offset), cr_msg.end()));
        EXPECT_TRUE(Exists(v_base + cr_case.data_ext)) << "the caller deletes after the acknowledgement";
    }
}

TEST(FileSenderTest, BadFilesAreDeletedAndReportedOnce)
{
    testsupport::ScopedTimeZone v_zone("Europe/Berlin");
    const std::string v_stem = NameAt(CAPTURE_MS);
    struct Case {
        const char* kind_dir;
        std::string data_ext, data, side_ext, side;
        const char* why;
    };
    // Each row has one defect and is otherwise well formed. 'G' is 0x47, the byte of the good
    // segment in the test above, so the 200-byte segment differs from that one in its length only.
    const Case v_cases[] = {
        {KIND_PATH_MOVIE, ".ts", std::string(200, 'G'), ".dts", SegmentSide(), "a segment of 200 bytes"},
        {KIND_PATH_MOVIE, ".ts", std::string(376, 'G'), ".dts", SegmentSide().substr(0, 31), "a 31-byte side file"},
        {KIND_PATH_SNAP, ".jpg", std::string(100, 'p'), "", "", "a snapshot that is no JPEG"},
        {KIND_PATH_EVENT, ".jpg", Jpeg(50), ".dat", AlarmRecord(0x80, "", 24), "a long-form record of 24 bytes"},
        {KIND_PATH_EVENT, ".jpg", Jpeg(50), ".dat", AlarmRecord(0x80, "", 40, false),
         "a long-form record without its zero byte"},
        {KIND_PATH_EVENT, ".jpg", Jpeg(50), ".dat", AlarmRecord(0x80, "", 19), "a record of 19 bytes"},
    };
    // One fixture serves all rows, so the check for frames after the loop covers every bad file at
    // once.
    SenderFixture v_fx(testsupport::LoopbackAddress(2));
    v_fx.Connect();
    FileServerCommDriver& r_sender = v_fx.Build(false);
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        // The queue is static and must be empty for each row, or the count of one report below
        // would include earlier rows.
        FaultReportQueue::ClearForTest();
        const std::string v_base = v_fx.mv_dirs.RamKind(cr_case.kind_dir) + "/" + v_stem;
        std::unique_ptr<FilePath> p_side;
        if (!cr_case.side_ext.empty()) {
            p_side = std::make_unique<FilePath>((v_base + cr_case.side_ext).c_str());
        }
        // The first round deletes the files, so they are written again. The second failure in a
        // row must leave the queue at one report.
        for (int v_round = 0; v_round < 2; ++v_round) {
            Put(v_base + cr_case.data_ext, cr_case.data);
            if (p_side) {
                Put(v_base + cr_case.side_ext, cr_case.side);
            }
            EXPECT_EQ(FileServerCommDriver::SendFileBadFile,
                      r_sender.sendFile(FilePath((v_base + cr_case.data_ext).c_str()), p_side.get(), true));
        }
        EXPECT_FALSE(Exists(v_base + cr_case.data_ext));
        EXPECT_FALSE(Exists(v_base + cr_case.side_ext));
        EXPECT_EQ(1U, FaultReportQueue::GetQueuedCount()) << "a run of failures leaves one report";
        ErrorInfo v_info;
        ASSERT_TRUE(FaultReportQueue::PeekOldest(v_info));
        // The fault's code and message are also stored as items of the report, next to the capture
        // time taken from the file name and the endpoint.
        ErrorItemMap& r_items = *v_info.mp_items;
        EXPECT_EQ(errorFileServerDisconnect, r_items[FixedString("code")]);
        EXPECT_STREQ("Bad file. Cannot send the file to the File Server.", r_items[FixedString("message")].GetString());
        EXPECT_STREQ(std::to_string(CAPTURE_MS).c_str(), r_items[FixedString("not_send_img_date")].GetString());
        EXPECT_EQ(testsupport::LoopbackAddress(2) + "/ws/camera", r_items[FixedString("fail_ws_endpoint")].GetString());
    }
    EXPECT_TRUE(v_fx.FileFrames().empty()) << "nothing of a bad file is sent";

    // A file gone since it was listed is skipped: no report, nothing deleted.
    FaultReportQueue::ClearForTest();
    // No file is there: the snapshot row above used this path, and its file was deleted as bad.
    const FilePath v_gone((v_fx.mv_dirs.RamKind(KIND_PATH_SNAP) + "/" + v_stem + ".jpg").c_str());
    EXPECT_EQ(FileServerCommDriver::SendFileSkipped, r_sender.sendFile(v_gone, nullptr, true));
    EXPECT_EQ(0U, FaultReportQueue::GetQueuedCount());

    // Without a control channel driver: not sent, reported with "N/A".
    FileServerCommDriver v_alone(nullptr, FixedString("cam"), false, v_fx.mv_dirs.Config());
    // Here the picture is good and the channel is what fails, so unlike a bad file it must still
    // exist afterwards, ready for a later try.
    const std::string v_snap = v_fx.mv_dirs.RamKind(KIND_PATH_SNAP) + "/" + v_stem + ".jpg";
    Put(v_snap, Jpeg(10));
    EXPECT_EQ(FileServerCommDriver::SendFileNotSent, v_alone.sendFile(FilePath(v_snap.c_str()), nullptr, true));
    ErrorInfo v_info;
    // The queue was empty just before, so the oldest report is the one of this send.
    ASSERT_TRUE(FaultReportQueue::PeekOldest(v_info));
    EXPECT_STREQ("N/A", (*v_info.mp_items)[FixedString("fail_ws_endpoint")].GetString());
    EXPECT_STREQ("Failed to send a binary message to the File Server.",
                 (*v_info.mp_items)[FixedString("message")].GetString());
    EXPECT_TRUE(Exists(v_snap));
}

TEST(FileSenderTest, TurnSendsTheLatestFirstThenTheOldestWithinTheMaximum)
{
    testsupport::ScopedTimeZone v_zone("Europe/Berlin");
    SenderFixture v_fx(testsupport::LoopbackAddress(3));
    const std::string v_stored = v_fx.mv_dirs.StoreKind(KIND_PATH_SNAP);
    std::vector<uint64_t> v_times;
    // Twelve snapshots, 20 s apart, all older than the latest one, which is an hour after the
    // first.
    for (int v_i = 0; v_i < 12; ++v_i) {
        v_times.push_back(static_cast<uint64_t>(CAPTURE_MS + v_i * 20000));
        Put(StoredPath(v_stored, NameAt(CAPTURE_MS + v_i * 20000) + ".jpg"), Jpeg(64));
    }
    const int64_t v_latest_ms = CAPTURE_MS + 3600000;
    const std::string v_latest = v_fx.mv_dirs.RamKind(KIND_PATH_SNAP) + "/" + NameAt(v_latest_ms) + ".jpg";
    Put(v_latest, Jpeg(64));
    // Set before the sender is built and started, so that the first turn already finds the latest
    // file.
    v_fx.PutLatest(DirPathMngKeySnap, v_latest, "");
    v_fx.Connect();
    FileSenderTimings v_roomy;
    v_roomy.turn_budget = std::chrono::milliseconds(5000); // ten sends in one turn on a busy machine
    v_roomy.backlog_turn_gap = std::chrono::minutes(10);    // the turns of this test come from announcements
    FileServerCommDriver* p_sender = &v_fx.Build(false, v_roomy);
    ASSERT_TRUE(p_sender->StartThread(true)); // the constructor's request runs the first turn

    // Ten files are the latest one and the nine oldest of the twelve stored ones, which is why
    // three must remain.
    ASSERT_TRUE(v_fx.WaitFiles(10, 15000));
    // Each file is deleted after its acknowledgement, a moment after the peer has it.
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return !Exists(v_latest) && CountTree(v_stored) == 3 && p_sender->GetFileCount(KIND_PATH_SNAP) == 3; },
        5000, 20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // room for an eleventh file, which must not come
    const auto v_files = v_fx.Files();
    ASSERT_EQ(10U, v_files.size()) << "the upload maximum";
    EXPECT_EQ("0001", v_files[0].kind);
    EXPECT_EQ(static_cast<uint64_t>(v_latest_ms), v_files[0].capture);
    // Index 0 is the latest file, so v_files[1] goes with v_times[0] and v_files[9] with
    // v_times[8].
    for (size_t v_i = 1; v_i < 10; ++v_i) {
        EXPECT_EQ("8001", v_files[v_i].kind);
        EXPECT_EQ(v_times[v_i - 1], v_files[v_i].capture) << "the backlog oldest first";
    }
    EXPECT_FALSE(Exists(v_latest));
    EXPECT_EQ(3, CountTree(v_stored));
    EXPECT_EQ(3, p_sender->GetFileCount(KIND_PATH_SNAP));

    // Acknowledgements 500 ms late: the product's budget lets one file through per turn.
    ASSERT_EQ("OK", v_fx.mv_service.mv_peer.Command("ack delayed 500"));
    // Stopped before the second sender is built, so that two threads do not take files from the
    // same tree.
    p_sender->StopThread();
    // Leaves turn_budget at its default, unlike v_roomy above, because that budget is what is
    // tested now. Only the gap is long, so that no turn starts by itself.
    FileSenderTimings v_announced;
    v_announced.backlog_turn_gap = std::chrono::minutes(10);
    FileServerCommDriver& r_sender = v_fx.Build(false, v_announced);
    ASSERT_TRUE(r_sender.StartThread(true));
    // The peer's list still holds the ten earlier files, so the eleventh is the first of the new
    // sender, v_times[9].
    ASSERT_TRUE(v_fx.WaitFiles(11, 5000)); // the new sender's first turn
    // More than twice the 500 ms delay: a second file in the same turn would have arrived by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(11U, v_fx.Files().size());
    // Empties the peer's list, so the counts start again at 1 and the two files left are
    // v_times[10] and v_times[11].
    v_fx.mv_service.mv_peer.ClearEvents();
    r_sender.NotifyFileSend();
    ASSERT_TRUE(v_fx.WaitFiles(1, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(1U, v_fx.Files().size());
    r_sender.NotifyFileSend();
    ASSERT_TRUE(v_fx.WaitFiles(2, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(2U, v_fx.Files().size());
    EXPECT_EQ(v_times[10], v_fx.Files()[0].capture);
    EXPECT_EQ(v_times[11], v_fx.Files()[1].capture);
}

TEST(FileSenderTest, UploadMaximumFromTheEnvironmentAndTheNextTurnByItself)
{
    testsupport::ScopedTimeZone v_zone("Europe/Berlin");
    SenderFixture v_fx(testsupport::LoopbackAddress(4));
    // Set before the sender is built, so that it starts with the lower maximum.
    v_fx.mv_env.Set("VANTREL_UPLOAD_FILES", "3");
    for (int v_i = 0; v_i < 5; ++v_i) {
        Put(StoredPath(v_fx.mv_dirs.StoreKind(KIND_PATH_SNAP), NameAt(CAPTURE_MS + v_i * 1000) + ".jpg"), Jpeg(64));
    }
    v_fx.Connect();
    FileSenderTimings v_timings;
    // Long enough to check for exactly three files before the next turn adds the other two.
    v_timings.backlog_turn_gap = std::chrono::milliseconds(3000); // the two turns apart
    FileServerCommDriver& r_sender = v_fx.Build(false, v_timings);
    ASSERT_TRUE(r_sender.StartThread(true));
    ASSERT_TRUE(v_fx.WaitFiles(3, 10000));
    EXPECT_EQ(3U, v_fx.Files().size()) << "three files in one turn";
    // Each file is deleted after its acknowledgement, a moment after the peer has it.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return CountTree(v_fx.mv_dirs.StoreKind(KIND_PATH_SNAP)) == 2; }, 5000, 20))
        << CountTree(v_fx.mv_dirs.StoreKind(KIND_PATH_SNAP)) << " files left";
    // Nothing announces another file: the sender takes its next turn by itself.
    ASSERT_TRUE(v_fx.WaitFiles(5, 15000));
    const auto v_files = v_fx.Files();
    // The order must hold across the two turns too: the files at index 3 and 4 come from the
    // second turn and continue the same sequence.
    for (size_t v_i = 0; v_i < v_files.size(); ++v_i) {
        EXPECT_EQ(static_cast<uint64_t>(CAPTURE_MS + static_cast<int64_t>(v_i) * 1000), v_files[v_i].capture);
    }
    EXPECT_TRUE(testsupport::WaitUntil([&] { return CountTree(v_fx.mv_dirs.StoreKind(KIND_PATH_SNAP)) == 0; }, 5000, 20));
}

TEST(FileSenderTest, StoredBacklogDrainsWithoutAnnouncementsLiveFilesFirst)
{
    // 40 stored segment pairs and no recorder: the constructor's request is the only one,
    // yet every pair arrives, oldest first; a live pair announced meanwhile comes first in
    // its turn, ahead of the rest of the backlog.
    testsupport::ScopedTimeZone v_zone("Europe/Berlin");
    SenderFixture v_fx(testsupport::LoopbackAddress(9));
    const int v_pairs = 40;
    for (int v_i = 0; v_i < v_pairs; ++v_i) {
        const std::string v_stored = StoredPath(v_fx.mv_dirs.StoreKind(KIND_PATH_MOVIE), NameAt(CAPTURE_MS + v_i * 1000) + ".ts");
        Put(v_stored, std::string(376, 'G'));
        Put(v_stored.substr(0, v_stored.size() - 3) + ".dts", SegmentSide());
    }
    v_fx.Connect();
    FileServerCommDriver& r_sender = v_fx.Build(true);
    ASSERT_TRUE(r_sender.StartThread(true));
    // Waits until the backlog is on its way, so that the live pair below arrives in the middle of
    // the draining and not before it.
    ASSERT_TRUE(v_fx.WaitFiles(3, 15000));
    // An hour after the first stored pair and so newer than all 40: by age alone it would come
    // last.
    const int64_t v_live_ms = CAPTURE_MS + 3600000;
    const std::string v_live = v_fx.mv_dirs.RamKind(KIND_PATH_MOVIE) + "/" + NameAt(v_live_ms);
    Put(v_live + ".ts", std::string(376, 'L'));
    Put(v_live + ".dts", SegmentSide());
    v_fx.PutLatest(DirPathMngKeyMovie, v_live + ".ts", v_live + ".dts");
    r_sender.NotifyFileSend();

    // A pair travels as one message, its side file as fields of the header, so 40 stored pairs and
    // the live one make 41.
    ASSERT_TRUE(v_fx.WaitFiles(v_pairs + 1, 30000)) << v_fx.Files().size() << " files arrived";
    uint64_t v_last = 0;
    int v_live_seen = 0;
    for (const ReceivedFile& cr_file : v_fx.Files()) {
        // The live pair is left out of the order check. Its time is later than all stored ones, so
        // keeping it in v_last would make the next stored pair fail.
        if (cr_file.kind == "0101") {
            EXPECT_EQ(static_cast<uint64_t>(v_live_ms), cr_file.capture);
            ++v_live_seen;
            continue;
        }
        EXPECT_EQ("8101", cr_file.kind);
        EXPECT_GT(cr_file.capture, v_last) << "the backlog oldest first";
        v_last = cr_file.capture;
    }
    EXPECT_EQ(1, v_live_seen);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return CountTree(v_fx.mv_dirs.mv_storage) == 0; }, 5000, 20));
    // The count goes down just after each deletion.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return r_sender.GetFileCount(KIND_PATH_MOVIE) == 0; }, 5000, 10))
        << r_sender.GetFileCount(KIND_PATH_MOVIE) << " stored files counted";
}

TEST(FileSenderTest, StoredBacklogDrainsAfterASettingRestartsTheSenderWithoutRecorder)
{
    // A setting stops and starts the sender thread; the stop clears the queued requests
    // and the planned turn of the old thread. With no recorder to announce a file, the
    // new thread alone must bring the stored pairs out.
    struct Case {
        const char* cp_name;
        int v_pairs;
        bool v_connected_first; // the old thread ran turns before the restart
        int v_host;
    };
    const Case v_cases[] = {
        {"restarted while the channel was down (the constructor's request dropped)", 40, false, 12},
        {"restarted mid-backlog after the reconnect", 330, true, 13},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_name);
        testsupport::ScopedTimeZone v_zone("Europe/Berlin");
        SenderFixture v_fx(testsupport::LoopbackAddress(cr_case.v_host));
        for (int v_i = 0; v_i < cr_case.v_pairs; ++v_i) {
            const std::string v_stored =
                StoredPath(v_fx.mv_dirs.StoreKind(KIND_PATH_MOVIE), NameAt(CAPTURE_MS + v_i * 1000) + ".ts");
            Put(v_stored, std::string(376, 'G'));
            Put(v_stored.substr(0, v_stored.size() - 3) + ".dts", SegmentSide());
        }
        FileServerCommDriver& r_sender = v_fx.Build(true);
        size_t v_before = 0;
        if (cr_case.v_connected_first) {
            v_fx.Connect();
            ASSERT_TRUE(r_sender.StartThread(true));
            ASSERT_TRUE(v_fx.WaitFiles(3, 15000));
        } else {
            ASSERT_TRUE(r_sender.StartThread(true)); // polls the channel, its request still queued
        }
        // Stops the old thread either with nothing sent, as the channel is down, or after at least
        // three pairs.
        r_sender.StopThread();
        ASSERT_FALSE(r_sender.IsThreadRunning());
        // Read after the thread has ended, so that the old thread adds nothing to this figure.
        v_before = v_fx.Files().size();
        // There must be pairs left, or the new thread would have nothing to prove.
        ASSERT_LT(v_before, static_cast<size_t>(cr_case.v_pairs));
        const auto v_restart = std::chrono::steady_clock::now();
        ASSERT_TRUE(r_sender.StartThread(true));
        // In this case the channel comes up only after the restart, so the new thread first runs
        // without a connection.
        if (!cr_case.v_connected_first) {
            v_fx.Connect();
        }
        // Counts the files of both threads together: v_before from the old one and the rest from
        // the new one.
        ASSERT_TRUE(v_fx.WaitFiles(static_cast<size_t>(cr_case.v_pairs), 120000))
            << v_fx.Files().size() << " files arrived";
        const int64_t v_drain_ms = ElapsedMsSince(v_restart);
        EXPECT_TRUE(testsupport::WaitUntil([&] { return CountTree(v_fx.mv_dirs.mv_storage) == 0; }, 10000, 20))
            << CountTree(v_fx.mv_dirs.mv_storage) << " stored files left";
        // Prints a figure for the reader only; no limit is set on the time apart from the waits
        // above.
        std::printf("[ figure ] %d pairs stored, %zu sent after the restart within %lld ms\n", cr_case.v_pairs,
                    static_cast<size_t>(cr_case.v_pairs) - v_before, static_cast<long long>(v_drain_ms));
    }
}

TEST(FileSenderTest, FilesLeftInRamAreSentOldestFirstAsStoredFilesAndNotCounted)
{
    // A pair left in the RAM directory (a killed process, a failed move) is no latest pair:
    // it goes out in the backlog's order, marked not live, and its deletion does not count
    // against the stored files.
    testsupport::ScopedTimeZone v_zone("Europe/Berlin");
    SenderFixture v_fx(testsupport::LoopbackAddress(10));
    // The maximum counts files, not pairs: 4 allows two pairs in a turn.
    v_fx.mv_env.Set("VANTREL_UPLOAD_FILES", "4");
    const std::string v_ram = v_fx.mv_dirs.RamKind(KIND_PATH_MOVIE);
    // Lies in RAM but is not passed to PutLatest, and that alone makes it a left-over and not the
    // latest pair.
    const std::string v_left = v_ram + "/" + NameAt(CAPTURE_MS);
    Put(v_left + ".ts", std::string(376, 'O'));
    Put(v_left + ".dts", SegmentSide());
    std::vector<int64_t> v_stored_ms;
    for (int v_i = 1; v_i <= 2; ++v_i) {
        v_stored_ms.push_back(CAPTURE_MS + v_i * 1000);
        const std::string v_stored = StoredPath(v_fx.mv_dirs.StoreKind(KIND_PATH_MOVIE), NameAt(v_stored_ms.back()) + ".ts");
        Put(v_stored, std::string(376, 'S'));
        Put(v_stored.substr(0, v_stored.size() - 3) + ".dts", SegmentSide());
    }
    const int64_t v_latest_ms = CAPTURE_MS + 60000;
    const std::string v_latest = v_ram + "/" + NameAt(v_latest_ms);
    Put(v_latest + ".ts", std::string(376, 'L'));
    Put(v_latest + ".dts", SegmentSide());
    v_fx.PutLatest(DirPathMngKeyMovie, v_latest + ".ts", v_latest + ".dts");
    v_fx.Connect();
    FileSenderTimings v_timings;
    v_timings.backlog_turn_gap = std::chrono::minutes(10); // one turn at a time, by announcement
    FileServerCommDriver& r_sender = v_fx.Build(true, v_timings);
    ASSERT_TRUE(r_sender.StartThread(true));

    ASSERT_TRUE(v_fx.WaitFiles(2, 15000));
    // The checks below read the directories once without waiting, so the turn must first have
    // deleted the last file of the left-over pair.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !Exists(v_left + ".dts"); }, 5000, 10));
    auto v_files = v_fx.Files();
    ASSERT_EQ(2U, v_files.size()) << "four files in one turn: two pairs";
    EXPECT_EQ("0101", v_files[0].kind);
    EXPECT_EQ(static_cast<uint64_t>(v_latest_ms), v_files[0].capture);
    EXPECT_EQ("8101", v_files[1].kind) << "the pair left in RAM is not live";
    EXPECT_EQ(static_cast<uint64_t>(CAPTURE_MS), v_files[1].capture) << "it is the oldest";
    // Two stored pairs are four files. A deletion in RAM that was counted by mistake would give a
    // lower number.
    EXPECT_EQ(4, r_sender.GetFileCount(KIND_PATH_MOVIE)) << "the stored files are all still there";
    EXPECT_EQ(0, CountTree(v_ram));

    r_sender.NotifyFileSend();
    // The list was not emptied, so the two new messages are at index 2 and 3.
    ASSERT_TRUE(v_fx.WaitFiles(4, 15000));
    v_files = v_fx.Files();
    EXPECT_EQ(static_cast<uint64_t>(v_stored_ms[0]), v_files[2].capture);
    EXPECT_EQ(static_cast<uint64_t>(v_stored_ms[1]), v_files[3].capture);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return r_sender.GetFileCount(KIND_PATH_MOVIE) == 0; }, 5000, 10));
    EXPECT_EQ(0, CountTree(v_fx.mv_dirs.mv_storage));
}

TEST(FileSenderTest, AcknowledgementIsReadWhileEveryMessageThreadIsBusy)
{
    // Direct methods hold every message thread. A file's acknowledgement must not wait
    // behind them: it needs no thread, only its twelve bytes stored.
    testsupport::ScopedTimeZone v_zone("Europe/Berlin");
    SenderFixture v_fx(testsupport::LoopbackAddress(11));
    v_fx.Connect();
    servercommtest::FakeOwner& r_owner = v_fx.mv_service.mv_owner;
    // Lifts the hold on every way out, also when an ASSERT returns early. It is declared after the
    // fixture and so destroyed before it; otherwise the handlers would still be held while the
    // fixture is taken down.
    struct Release {
        std::atomic<bool>& r_hold;
        ~Release() { r_hold = false; }
    } v_release{r_owner.mv_hold_methods};
    r_owner.mv_hold_methods = true;
    const int v_limit = static_cast<int>(Limits::MAX_MESSAGE_THREADS);
    // As many methods as there are message threads, each with its own job id, so that each
    // occupies a thread.
    for (int v_n = 0; v_n < v_limit; ++v_n) {
        const std::string v_body = "{\"method\":\"desiredPtz\",\"job_id\":\"m" + std::to_string(v_n) + "\"}";
        ASSERT_EQ("OK", v_fx.mv_service.mv_peer.Command("send " + testsupport::MethodMessageHex(v_body)));
    }
    // The send must not begin before all handlers are running, or a free thread could still take
    // the acknowledgement and the test would prove nothing.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return r_owner.mv_in_handler.load() == v_limit; }, 10000, 10));

    FileSenderTimings v_timings;
    // Shortens a failing run: an acknowledgement stuck behind the methods ends the send after 3 s.
    v_timings.ack_timeout_sec = 3;
    FileServerCommDriver& r_sender = v_fx.Build(true, v_timings);
    const std::string v_base = v_fx.mv_dirs.RamKind(KIND_PATH_MOVIE) + "/" + NameAt(CAPTURE_MS);
    Put(v_base + ".ts", std::string(376, 'G'));
    Put(v_base + ".dts", SegmentSide());
    const FilePath v_side((v_base + ".dts").c_str());
    EXPECT_EQ(FileServerCommDriver::SendFileOK, r_sender.sendFile(FilePath((v_base + ".ts").c_str()), &v_side, true));
    // Checked after the send: the number is still the full limit, so the acknowledgement was read
    // without any of the threads becoming free.
    EXPECT_EQ(v_limit, r_owner.mv_in_handler.load()) << "the methods were still running";
}

TEST(FileSenderTest, UnacknowledgedLiveFilesAreStoredAndSentAgainAfterTheReconnect)
{
    testsupport::ScopedTimeZone v_zone("Europe/Berlin");
    SenderFixture v_fx(testsupport::LoopbackAddress(5));
    const std::string v_base = v_fx.mv_dirs.RamKind(KIND_PATH_MOVIE) + "/" + NameAt(CAPTURE_MS);
    Put(v_base + ".ts", std::string(376, 'G'));
    Put(v_base + ".dts", SegmentSide());
    v_fx.PutLatest(DirPathMngKeyMovie, v_base + ".ts", v_base + ".dts");
    v_fx.Connect();
    // Given before the sender starts, so that the very first file already stays without an
    // acknowledgement.
    ASSERT_EQ("OK", v_fx.mv_service.mv_peer.Command("ack none"));
    FileServerCommDriver& r_sender = v_fx.Build(true);
    LogCapture v_log(6);
    // Taken before the start, so the measured time can only be longer than the time-out itself;
    // 9900 leaves 100 ms for rounding and clock differences.
    const auto v_start = std::chrono::steady_clock::now();
    ASSERT_TRUE(r_sender.StartThread(true));

    ASSERT_TRUE(v_fx.WaitFiles(1, 5000));
    ASSERT_TRUE(v_fx.mv_service.mv_peer.WaitFor({"\"ev\":\"disconnect\""}, 1, 15000)) << "the connection closes";
    EXPECT_GE(ElapsedMsSince(v_start), 9900) << "after the ten-second time-out";
    const std::string v_stored = StoredPath(v_fx.mv_dirs.StoreKind(KIND_PATH_MOVIE), NameAt(CAPTURE_MS) + ".ts");
    const std::string v_stored_side = StoredPath(v_fx.mv_dirs.StoreKind(KIND_PATH_MOVIE), NameAt(CAPTURE_MS) + ".dts");
    // The turn moves the pair one file after the other and then ends.
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return Exists(v_stored) && Exists(v_stored_side) && DeleteForbiddenList::Size() == 0; }, 5000, 20));
    EXPECT_TRUE(Exists(v_stored)) << "the live segment moved to storage";
    EXPECT_TRUE(Exists(v_stored_side));
    EXPECT_FALSE(Exists(v_base + ".ts"));
    EXPECT_EQ(0U, DeleteForbiddenList::Size()) << "the protected list is empty after the turn";
    EXPECT_TRUE(v_log.Contains("Maybe, the WebSocket has been disconnected."));

    ASSERT_EQ("OK", v_fx.mv_service.mv_peer.Command("ack correct"));
    ASSERT_TRUE(v_fx.mv_service.WaitConnected(15000));
    // The peer acknowledges again and the connection is back, so this request lets the stored pair
    // go out.
    r_sender.NotifyFileSend();
    ASSERT_TRUE(v_fx.WaitFiles(2, 15000));
    const auto v_files = v_fx.Files();
    // The list still holds the first, unacknowledged message, so index 0 is the live send and
    // index 1 the repeat. Equal capture times and hashes show that the move to storage changed
    // nothing.
    EXPECT_EQ("0101", v_files[0].kind);
    EXPECT_EQ("8101", v_files[1].kind) << "sent again from storage, not live";
    EXPECT_EQ(v_files[0].capture, v_files[1].capture);
    EXPECT_EQ(v_files[0].sha256, v_files[1].sha256);
    // Deleted after its acknowledgement, and counted down just after the deletion.
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return !Exists(v_stored) && r_sender.GetFileCount(KIND_PATH_MOVIE) == 0; }, 5000, 20));
    EXPECT_FALSE(Exists(v_stored)) << "deleted after its acknowledgement";
    EXPECT_EQ(0, r_sender.GetFileCount(KIND_PATH_MOVIE));
}

TEST(FileSenderTest, StopWaitsForTheRunningTurnWithABound)
{
    // The peer stops reading, so a large message's write stalls; the stop gives up after
    // the acknowledgement time-out plus 1 s and says so.
    testsupport::ScopedTimeZone v_zone("Europe/Berlin");
    SenderFixture v_fx(testsupport::LoopbackAddress(6));
    const std::string v_base = v_fx.mv_dirs.RamKind(KIND_PATH_MOVIE) + "/" + NameAt(CAPTURE_MS);
    Put(v_base + ".ts", std::string(188 * 150000, 'G')); // 28 MB: more than the socket buffers hold
    Put(v_base + ".dts", SegmentSide());
    v_fx.PutLatest(DirPathMngKeyMovie, v_base + ".ts", v_base + ".dts");
    v_fx.Connect();
    // Only a connection the peer holds falls silent; the client counts as connected as soon
    // as it has the answer to its upgrade, which can be before.
    ASSERT_TRUE(v_fx.mv_service.mv_peer.WaitFor({"\"ev\":\"upgrade\""}, 1, 20000));
    ASSERT_EQ("OK", v_fx.mv_service.mv_peer.Command("silent"));
    FileSenderTimings v_timings;
    v_timings.ack_timeout_sec = 1;
    FileServerCommDriver& r_sender = v_fx.Build(true, v_timings);
    LogCapture v_log(6);
    ASSERT_TRUE(r_sender.StartThread(true));
    // Waits up to 500 times 10 ms for the log line that tells that sending has begun; a stop
    // before that would find no write to wait for.
    for (int v_i = 0; v_i < 500 && !v_log.Contains("[Sending Data to File Server] Whole Size"); ++v_i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Gives the write time to fill the socket buffers and stall.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto v_start = std::chrono::steady_clock::now();
    r_sender.StopThread();
    const int64_t v_waited = ElapsedMsSince(v_start);
    // The bound is 1 s of acknowledgement time-out plus 1 s, which is 2000 ms. The lower limit
    // shows that the stop did wait for the turn, the upper one that it gave up although the write
    // was still stalled.
    EXPECT_GE(v_waited, 1900);
    EXPECT_LT(v_waited, 3500) << "bounded by the acknowledgement time-out plus 1 s";
    EXPECT_TRUE(v_log.Contains("The file sender did not stop within 2000 ms"));
    // End the stalled write at once, so that the thread's last turn ends before the channel
    // is stopped.
    ASSERT_EQ("OK", v_fx.mv_service.mv_peer.Command("drop"));
    // StopThread has returned with the thread still running, and that thread uses the fixture's
    // channel and directories, so its end is awaited before they go out of scope.
    EXPECT_TRUE(r_sender.WaitThreadEndFor(10000));
}

TEST(FileSenderTest, MessageBufferIsNotKeptAfterALargeFile)
{
    testsupport::ScopedTimeZone v_zone("Europe/Berlin");
    SenderFixture v_fx(testsupport::LoopbackAddress(7));
    const std::string v_base = v_fx.mv_dirs.RamKind(KIND_PATH_MOVIE) + "/" + NameAt(CAPTURE_MS);
    // 188 * 33000 is 6,204,000 bytes, all of which have to pass through the message buffer.
    Put(v_base + ".ts", std::string(188 * 33000, 'G')); // 6.2 MB
    Put(v_base + ".dts", SegmentSide());
    v_fx.PutLatest(DirPathMngKeyMovie, v_base + ".ts", v_base + ".dts");
    v_fx.Connect();
    FileServerCommDriver& r_sender = v_fx.Build(true);
    ASSERT_TRUE(r_sender.StartThread(true));
    // 6 MB through TLS to a peer in Python that checks them: on a busy machine that takes
    // many seconds, and so do the acknowledgement and the deletion after it.
    ASSERT_TRUE(v_fx.WaitFiles(1, 60000));
    // The deletion follows the acknowledgement, so once the file is gone the sender is done with
    // the message.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !Exists(v_base + ".ts"); }, 30000, 20));
    // The capacity is read only after the stop, when the sender thread should no longer be
    // changing the buffer.
    r_sender.StopThread();
    EXPECT_FALSE(Exists(v_base + ".ts"));
    EXPECT_LE(r_sender.GetPayloadCapacity(), Limits::FILE_MESSAGE_BUFFER_KEEP_BYTES);
}
