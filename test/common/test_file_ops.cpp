// test_file_ops.cpp
// File operations on real files in a temporary directory: whole-file write and read,
// copy, delete, existence, free space.
#include "DURedEzo_File.h"

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "support/FileText.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace DURedEzo_RazirOvEVud;
using testsupport::LogCapture;
using testsupport::TempDir;

using testsupport::ReadWholeFile;
using testsupport::WriteWholeFile;

namespace {

// Checks single-file operations against real files: existence, deletion, whole-file writing and
// reading, copying, and free space. Failed reads and writes arrive as exceptions whose text
// carries the cause, while Delete answers with 0 or -1 and the queries with a bool. After an
// operation, the tests look at the file's content and at the names left in the directory, so that
// a stray temporary file or a lost destination shows up. The names come in no fixed order and must
// be sorted when more than one is expected.
std::vector<std::string> Names(const std::string& cr_dir)
{
    std::vector<std::string> v_names;
    // A directory that can't be opened gives an empty list, not an error.
    if (DIR* p_dir = opendir(cr_dir.c_str())) {
        while (const dirent* cp_entry = readdir(p_dir)) {
            const std::string v_name = cp_entry->d_name;
            if (v_name != "." && v_name != "..") {
                v_names.push_back(v_name);
            }
        }
        closedir(p_dir);
    }
    return v_names;
}

std::string AsText(const std::vector<uint8_t>& cr_bytes)
{
    return std::string(cr_bytes.begin(), cr_bytes.end());
}

} // namespace

TEST(FileOpsExists, KindMustMatch)
{
    TempDir v_dir;
    WriteWholeFile(v_dir.File("f"), "x");
    // Exists follows the link, so a link to a missing name counts as absent.
    ASSERT_EQ(0, symlink(v_dir.File("missing").c_str(), v_dir.File("dangling").c_str()));
    struct Case {
        bool v_exists;
        bool v_expected;
        const char* cp_why;
    };
    // The results are computed while the table is built, so the trace text in the loop labels the
    // comparison, not the call.
    const Case v_cases[] = {
        {FilePath(v_dir.File("f").c_str()).Exists(), true, "file as FilePath"},
        {DirPath(v_dir.Path().c_str()).Exists(), true, "directory as DirPath"},
        {FilePath(v_dir.Path().c_str()).Exists(), false, "directory as FilePath"},
        {DirPath(v_dir.File("f").c_str()).Exists(), false, "file as DirPath"},
        {FilePath(v_dir.File("dangling").c_str()).Exists(), false, "dangling link"},
        {FilePath(v_dir.File("missing").c_str()).Exists(), false, "absent"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        EXPECT_EQ(cr_case.v_expected, cr_case.v_exists);
    }
}

TEST(FileOpsDelete, ResultsAndLinks)
{
    TempDir v_dir;
    LogCapture v_log(6);
    // A file that is already gone counts as deleted; only the log line shows that nothing was
    // there.
    EXPECT_EQ(0, FilePath(v_dir.File("absent").c_str()).Delete());
    EXPECT_TRUE(v_log.Contains("File is not exist. (" + v_dir.File("absent") + ")"));
    EXPECT_EQ(-1, FilePath("relative.txt").Delete());
    EXPECT_TRUE(v_log.Contains("[FilePath::Delete()] Forbidden deleting a file which path is relative."));

    WriteWholeFile(v_dir.File("target"), "keep");
    ASSERT_EQ(0, symlink(v_dir.File("target").c_str(), v_dir.File("link").c_str()));
    ASSERT_EQ(0, symlink(v_dir.File("missing").c_str(), v_dir.File("dangling").c_str()));
    EXPECT_EQ(0, FilePath(v_dir.File("link").c_str()).Delete());
    // Exists is false for a dangling link, yet Delete must remove the link. Testing with Exists
    // first would leave it behind.
    EXPECT_EQ(0, FilePath(v_dir.File("dangling").c_str()).Delete());
    EXPECT_EQ(std::vector<std::string>{"target"}, Names(v_dir.Path())); // the links went, the target stayed
    v_log.Clear();
    EXPECT_EQ(0, FilePath(v_dir.File("target").c_str()).Delete());
    EXPECT_TRUE(v_log.Contains("[FilePath::Delete()] File Deleted. [" + v_dir.File("target") + "](4 bytes)"));
}

TEST(FileOpsWrite, ReplacesWholeFileAndLeavesNoTemporary)
{
    TempDir v_dir;
    const FilePath v_path(v_dir.File("status").c_str());
    // The old content is longer than the new one, so an overwrite without truncation would leave
    // its tail visible.
    WriteWholeFile(v_dir.File("status"), "a much longer old content");
    LogCapture v_log(6);
    v_path.WriteWholeData("new", 3);
    EXPECT_EQ("new", ReadWholeFile(v_dir.File("status")));
    EXPECT_EQ(std::vector<std::string>{"status"}, Names(v_dir.Path()));
    EXPECT_TRUE(v_log.Contains("A file has been saved. (" + v_dir.File("status") + ")"));

    // A null pointer with length 0 is valid and leaves an empty file.
    v_path.WriteWholeData(nullptr, 0);
    EXPECT_EQ("", ReadWholeFile(v_dir.File("status")));
}

TEST(FileOpsWrite, ModeOfANewFile)
{
    TempDir v_dir;
    // The mode of a new file depends on the process mask, so it is fixed here. With 022, the
    // requested 0600 stays as it is and the default comes out as 0644.
    const mode_t v_old_mask = umask(022);
    FilePath(v_dir.File("secret").c_str()).WriteWholeData("k", 1, 0600);
    FilePath(v_dir.File("plain").c_str()).WriteWholeData("k", 1);
    // The mask belongs to the whole process, so it is put back before the checks, where a failed
    // ASSERT could leave the test early.
    umask(v_old_mask);
    struct stat v_stat {};
    ASSERT_EQ(0, stat(v_dir.File("secret").c_str(), &v_stat));
    // st_mode also holds the file type; 0777 keeps only the permission bits.
    EXPECT_EQ(0600U, v_stat.st_mode & 0777);
    ASSERT_EQ(0, stat(v_dir.File("plain").c_str(), &v_stat));
    EXPECT_EQ(0644U, v_stat.st_mode & 0777);
}

TEST(FileOpsWrite, RefusalsAndOpenFailures)
{
    TempDir v_dir;
    try {
        // Writing does not create missing parent directories, so this ends in errno 2, ENOENT.
        FilePath(v_dir.File("no/such/dir/f").c_str()).WriteWholeData("x", 1);
        FAIL() << "no exception";
    } catch (const PathExceptionWriteFile& cr_e) {
        const std::string v_message = cr_e.what();
        EXPECT_EQ(0U, v_message.find("Path Exception (Creating a file has been failed. (errno: 2)(")) << v_message;
    }
    EXPECT_THROW(FilePath("rel/f").WriteWholeData("x", 1), PathExceptionWriteFile);
    // The writer refuses a relative path in its constructor, before any data is written.
    EXPECT_THROW(FilePath::NewFileWriter v_writer(FilePath("rel/f")), PathExceptionWriteFile);
    EXPECT_FALSE(FilePath("./rel/f").Exists());

    // A detail longer than 128 bytes is cut; the message stays within its 256 bytes.
    const std::string v_long = v_dir.File(std::string(200, 'n') + "/f");
    try {
        FilePath(v_long.c_str()).WriteWholeData("x", 1);
        FAIL() << "no exception";
    } catch (const PathExceptionWriteFile& cr_e) {
        // "Path Exception (" has 16 characters, the detail keeps 127 and the closing bracket adds
        // 1, which makes 144. The cut applies to the detail, so the bracket survives.
        EXPECT_EQ(std::string("Path Exception (").size() + 127 + 1, std::string(cr_e.what()).size());
    }
}

TEST(FileOpsWrite, InPlaceWriterReportsWriteAndCloseErrors)
{
    // /dev/full accepts the open and fails every write with ENOSPC.
    FilePath::NewFileWriter v_writer(FilePath("/dev/full"));
    try {
        // The error must come from Write itself, so the three bytes have to reach the device
        // before it returns and not wait in a buffer until Close.
        v_writer.Write("abc", 3);
        FAIL() << "no exception";
    } catch (const PathExceptionWriteFile& cr_e) {
        EXPECT_STREQ("Path Exception (Writing to the file has failed.)", cr_e.what());
    }
    // Closing after a failed write does not throw, and it leaves the writer without a file, so the
    // next Write fails with another cause.
    v_writer.Close();
    EXPECT_THROW(v_writer.Write("abc", 3), PathExceptionWriteFile); // "File pointer is null."
    v_writer.Close();                                                // closed: nothing happens

    TempDir v_dir;
    LogCapture v_log(6);
    {
        // No Close here: leaving the block closes the file, and the log line checked below comes
        // from that.
        FilePath::NewFileWriter v_ok(FilePath(v_dir.File("w").c_str()));
        v_ok.Write("12", 2);
        // A second write continues after the first, giving "1234".
        v_ok.Write("34", 2);
    }
    EXPECT_EQ("1234", ReadWholeFile(v_dir.File("w")));
    EXPECT_TRUE(v_log.Contains("[FilePath::NewFileWriter::Close()] A file has been saved."));
}

TEST(FileOpsRead, AppendsAndReportsErrors)
{
    TempDir v_dir;
    WriteWholeFile(v_dir.File("empty"), "");
    WriteWholeFile(v_dir.File("a"), std::string(100, 'a'));
    WriteWholeFile(v_dir.File("b"), "bb");
    std::vector<uint8_t> v_bytes;
    // An empty file is a valid read that adds nothing.
    FilePath(v_dir.File("empty").c_str()).ReadWholeData(v_bytes);
    EXPECT_TRUE(v_bytes.empty());
    FilePath(v_dir.File("a").c_str()).ReadWholeData(v_bytes);
    // Reading appends to the vector, so it now holds 100 + 2 bytes, and the returned reference is
    // the caller's own vector.
    std::vector<uint8_t>& r_same = FilePath(v_dir.File("b").c_str()).ReadWholeData(v_bytes);
    EXPECT_EQ(&v_bytes, &r_same);
    EXPECT_EQ(std::string(100, 'a') + "bb", AsText(v_bytes));

    EXPECT_THROW(FilePath("a").ReadWholeData(v_bytes), PathExceptionReadFile);
    try {
        FilePath(v_dir.File("absent").c_str()).ReadWholeData(v_bytes);
        FAIL() << "no exception";
    } catch (const PathExceptionReadFile& cr_e) {
        EXPECT_NE(nullptr, std::strstr(cr_e.what(), "Opening a file has been failed. (errno: 2)"));
    }
    // A directory opens but cannot be read: an error, not an empty file.
    try {
        FilePath(v_dir.Path().c_str()).ReadWholeData(v_bytes);
        FAIL() << "no exception";
    } catch (const PathExceptionReadFile& cr_e) {
        // errno 21 is EISDIR, which comes from the read and not from the open.
        EXPECT_NE(nullptr, std::strstr(cr_e.what(), "Reading the file has failed. (errno: 21)"));
    }
}

TEST(FileOpsCopy, CopiesAndKeepsDestinationOnFailure)
{
    TempDir v_dir;
    const std::string v_content(1000, 'c');
    WriteWholeFile(v_dir.File("src"), v_content);
    WriteWholeFile(v_dir.File("dst"), "previous");
    FilePath(v_dir.File("src").c_str()).Copy(FilePath(v_dir.File("dst").c_str()));
    EXPECT_EQ(v_content, ReadWholeFile(v_dir.File("dst")));

    // A missing source leaves the existing destination as it was.
    WriteWholeFile(v_dir.File("dst"), "previous");
    EXPECT_THROW(FilePath(v_dir.File("absent").c_str()).Copy(FilePath(v_dir.File("dst").c_str())),
                 PathExceptionReadFile);
    // The destination may be touched only once the source is open; otherwise this content would be
    // lost.
    EXPECT_EQ("previous", ReadWholeFile(v_dir.File("dst")));
    EXPECT_THROW(FilePath(v_dir.File("absent").c_str()).Copy(FilePath(v_dir.File("new").c_str())),
                 PathExceptionReadFile);
    // For the same reason, a failed copy must not leave a new empty destination.
    EXPECT_FALSE(FilePath(v_dir.File("new").c_str()).Exists());

    // A relative destination is refused before the source is opened.
    EXPECT_THROW(FilePath(v_dir.File("src").c_str()).Copy(FilePath("rel")), PathExceptionWriteFile);
    EXPECT_EQ(v_content, ReadWholeFile(v_dir.File("src")));
    std::vector<std::string> v_names = Names(v_dir.Path());
    std::sort(v_names.begin(), v_names.end());
    // Neither the good copy nor the failed ones left a temporary file.
    EXPECT_EQ((std::vector<std::string>{"dst", "src"}), v_names);
}

TEST(FileOpsSpace, FreeSpaceQueries)
{
    // Start values that a query would hardly return, to show which outputs a failed call changes:
    // the free space becomes 0 and the total stays as it was.
    uint64_t v_free = 123;
    uint64_t v_total = 456;
    EXPECT_FALSE(DirPath("/no/such/dir").GetDiskFreeSpace(v_free, v_total));
    EXPECT_EQ(0U, v_free);
    EXPECT_EQ(456U, v_total);
    EXPECT_TRUE(DirPath("/tmp").GetDiskFreeSpace(v_free, v_total));
    EXPECT_GT(v_total, 0U);
    EXPECT_LE(v_free, v_total);
    EXPECT_TRUE(DirPath("/tmp").CheckFreeSpace(0));
    // No file system can offer this much, so the answer is false without filling a disk.
    EXPECT_FALSE(DirPath("/tmp").CheckFreeSpace(UINT64_MAX));
    // Zero bytes would fit anywhere, so false here means that a failed query counts as no space.
    EXPECT_FALSE(DirPath("/no/such/dir").CheckFreeSpace(0));
}

TEST(FileOpsExecutable, OwnPath)
{
    const FixedString v_path = GetExecutablePath();
    const std::string v_text(v_path.GetString(), v_path.GetLength());
    ASSERT_FALSE(v_text.empty());
    EXPECT_EQ('/', v_text[0]);
    // The test executable must keep test_common in its path, or this check fails.
    EXPECT_NE(std::string::npos, v_text.find("test_common"));
}
