// test_file_dirs.cpp
// Directory operations and walks on real trees, and the data directory managers.
#include "DURedEzo_File.h"

#include <algorithm>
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

namespace {

// Runs directory creation, deletion, counting, listing and walking on trees built in a temporary
// directory, then the managers that pair a storage directory with a RAM directory. Most tests
// build the same small tree, act on it, and compare both what is left on disk and what was logged.
// Symbolic links are placed where following them would change a count, loop, or delete something
// outside. The walk callbacks share one counter that has to be set to zero before each walk.
// Registered managers live in a process-wide map, which a later registration replaces.
void Touch(const std::string& cr_path, const std::string& cr_bytes = "x")
{
    testsupport::WriteWholeFile(cr_path, cr_bytes);
}

// Uses lstat, which looks at the name itself, so a dangling link counts as present. With stat, a
// link left behind by a deletion would look like a missing file.
bool IsThere(const std::string& cr_path)
{
    struct stat v_stat {};
    return lstat(cr_path.c_str(), &v_stat) == 0;
}

// Turns a path into text for comparison. A DirPath comes out with a closing slash and a FilePath
// without one, and the expected values below depend on that.
std::string Text(const Path& cr_path)
{
    const FixedString v_text = cr_path.ToString(true);
    return std::string(v_text.GetString(), v_text.GetLength());
}

// A small tree: root/{f1, f2, sub/{f3, deeper/{f4}}, empty/}
void MakeTree(const std::string& cr_root)
{
    // mkdir makes one level only, so each parent comes before its children, and the directory
    // above cr_root must exist already.
    mkdir(cr_root.c_str(), 0755);
    Touch(cr_root + "/f1");
    Touch(cr_root + "/f2");
    mkdir((cr_root + "/sub").c_str(), 0755);
    Touch(cr_root + "/sub/f3");
    mkdir((cr_root + "/sub/deeper").c_str(), 0755);
    Touch(cr_root + "/sub/deeper/f4");
    mkdir((cr_root + "/empty").c_str(), 0755);
}

// Number of callback calls in the current walk, raised by both callbacks below. Set it to zero
// before each walk that checks it.
int sv_calls = 0;
bool StopAtOnce(const Path&, std::shared_ptr<CppUserContext>&)
{
    ++sv_calls;
    // Returning false ends the walk after the first entry; true lets it go on to the next.
    return false;
}
bool CountAll(const Path&, std::shared_ptr<CppUserContext>&)
{
    ++sv_calls;
    return true;
}

} // namespace

TEST(FileDirsCreate, CreatesAncestorsAndReportsFailures)
{
    TempDir v_dir;
    LogCapture v_log(6);
    // One call makes a, a/b and a/b/c.
    EXPECT_EQ(0, DirPath(v_dir.File("a/b/c").c_str()).CreateDirectory());
    EXPECT_TRUE(DirPath(v_dir.File("a/b/c").c_str()).Exists());
    EXPECT_EQ(0, DirPath(v_dir.File("a/b/c").c_str()).CreateDirectory()); // exists already
    EXPECT_EQ(0, DirPath("").CreateDirectory());                          // the root

    Touch(v_dir.File("file"));
    // An existing name counts as success only if it is a directory. Here a regular file has the
    // name, so the call fails with errno 17, EEXIST.
    EXPECT_EQ(-1, DirPath(v_dir.File("file").c_str()).CreateDirectory());
    EXPECT_TRUE(v_log.Contains("[DirPath::CreateDirectory()] Creating a directory has been failed. (errno: 17)"));
    EXPECT_EQ(-1, DirPath("rel/dir").CreateDirectory());
    EXPECT_TRUE(v_log.Contains("Forbidden creating a directory which path is relative."));
}

TEST(FileDirsDelete, EmptyOnlyAndWholeTree)
{
    TempDir v_dir;
    const std::string v_root = v_dir.File("tree");
    MakeTree(v_root);
    LogCapture v_log(6);
    // Delete removes an empty directory only. The tree has content, so it returns -1 and the files
    // stay.
    EXPECT_EQ(-1, DirPath(v_root.c_str()).Delete());
    EXPECT_TRUE(v_log.Contains("[DirPath::Delete] Failed to remove " + v_root + "/"));
    EXPECT_TRUE(IsThere(v_root + "/f1"));
    // A directory that is already gone counts as deleted: the result is 0 and a log line tells the
    // difference.
    EXPECT_EQ(0, DirPath(v_dir.File("missing").c_str()).Delete());
    EXPECT_TRUE(v_log.Contains("[DirPath::Delete] Directory is not exist: " + v_dir.File("missing") + "/"));
    EXPECT_EQ(-1, DirPath("rel").Delete());

    // The outcome is judged by the disk and by the enter and exit lines, not by a return value.
    // The enter line shows the path without the closing slash that the other messages carry.
    DirPath(v_root.c_str()).Delete_all();
    EXPECT_FALSE(IsThere(v_root));
    EXPECT_TRUE(v_log.Contains("[Enter] DirPath::Delete_all(" + v_root + ")"));
    EXPECT_TRUE(v_log.Contains("[Exit ] DirPath::Delete_all()"));

    // Without this, lines from the first deletion would satisfy the checks that follow.
    v_log.Clear();
    DirPath(v_dir.File("missing").c_str()).Delete_all();
    EXPECT_TRUE(v_log.Contains("[Enter] DirPath::Delete_all(" + v_dir.File("missing") + ")"));
    EXPECT_TRUE(v_log.Contains("[DirPath::Delete] Directory is not exist: "));
    EXPECT_TRUE(v_log.Contains("[Exit ] DirPath::Delete_all()"));
}

TEST(FileDirsDelete, DeleteAllNeverFollowsLinks)
{
    TempDir v_dir;
    const std::string v_outside = v_dir.File("outside");
    mkdir(v_outside.c_str(), 0755);
    Touch(v_outside + "/precious");
    const std::string v_root = v_dir.File("tree");
    MakeTree(v_root);
    // Four kinds of link go into the tree: to a directory at the top, to the same directory two
    // levels down, to a file, and to nothing. Each must be removed as a name, with its target left
    // alone.
    ASSERT_EQ(0, symlink(v_outside.c_str(), (v_root + "/link_to_outside").c_str()));
    ASSERT_EQ(0, symlink(v_outside.c_str(), (v_root + "/sub/deeper/link2").c_str()));
    ASSERT_EQ(0, symlink((v_outside + "/precious").c_str(), (v_root + "/file_link").c_str()));
    ASSERT_EQ(0, symlink(v_dir.File("nothing").c_str(), (v_root + "/dangling").c_str()));

    DirPath(v_root.c_str()).Delete_all();
    // The root can go only when it is empty, so this also shows that the dangling link was removed
    // and not skipped as missing.
    EXPECT_FALSE(IsThere(v_root));
    EXPECT_TRUE(IsThere(v_outside + "/precious"));

    // A tree whose own name is a link is not entered.
    ASSERT_EQ(0, symlink(v_outside.c_str(), v_dir.File("top_link").c_str()));
    DirPath(v_dir.File("top_link").c_str()).Delete_all();
    EXPECT_TRUE(IsThere(v_outside + "/precious"));
}

TEST(FileDirsDelete, DeleteAllRefusesEmptyRelativeAndRoot)
{
    struct Case {
        DirPath v_path;
        const char* cp_why;
    };
    // The empty path stands for the root, as in the creation test, so an unset path would
    // otherwise mean deleting the whole file system. The slash forms and "/.." must not get around
    // that rule.
    const Case v_cases[] = {
        {DirPath(""), "root"},
        {DirPath("/"), "root written as a slash"},
        {DirPath("//"), "root written as two slashes"},
        {DirPath("/.."), "empty path"},
        {DirPath("tmp"), "relative"},
        {DirPath("../tmp"), "parent-relative"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        LogCapture v_log(6);
        // These calls use the real root of the machine running the test, so the refusal in
        // Delete_all has to stay ahead of any removal.
        cr_case.v_path.Delete_all();
        EXPECT_TRUE(v_log.Contains("[DirPath::Delete_all] Refused deleting an empty, relative or root path."));
        // The refusal must come before the first removal, not after a partial one.
        EXPECT_FALSE(v_log.Contains("Success to remove"));
    }
    EXPECT_TRUE(IsThere("/tmp"));
}

TEST(FileDirsCount, CountsFilesWithoutFollowingLinks)
{
    TempDir v_dir;
    const std::string v_outside = v_dir.File("outside");
    mkdir(v_outside.c_str(), 0755);
    // Five files outside the tree: following the link to them would raise the count from 4 to 9
    // instead of to 5.
    for (int v_i = 0; v_i < 5; ++v_i) {
        Touch(v_outside + "/o" + std::to_string(v_i));
    }
    const std::string v_root = v_dir.File("tree");
    MakeTree(v_root);
    // f1, f2, f3 and f4 at three levels; the directories themselves, such as the empty one, add
    // nothing.
    EXPECT_EQ(4, DirPath(v_root.c_str()).CountFiles());
    ASSERT_EQ(0, symlink(v_outside.c_str(), (v_root + "/sub/link").c_str()));
    // A link back to the root, which would make a walk that follows links go round in a circle.
    ASSERT_EQ(0, symlink(v_root.c_str(), (v_root + "/cycle").c_str()));
    EXPECT_EQ(6, DirPath(v_root.c_str()).CountFiles()); // each link is one entry
    LogCapture v_log(6);
    // A missing directory gives 0, the same as an empty one, so the result alone can't tell them
    // apart.
    EXPECT_EQ(0, DirPath(v_dir.File("missing").c_str()).CountFiles());
    EXPECT_TRUE(v_log.Contains("[Exit ] DirPath::CountFiles(): 0"));
    EXPECT_EQ(0, DirPath((v_root + "/empty").c_str()).CountFiles());
}

TEST(FileDirsList, FilesAndSubDirectories)
{
    TempDir v_dir;
    const std::string v_root = v_dir.File("tree");
    MakeTree(v_root);
    mkdir(v_dir.File("elsewhere").c_str(), 0755);
    ASSERT_EQ(0, symlink(v_dir.File("elsewhere").c_str(), (v_root + "/dirlink").c_str()));
    ASSERT_EQ(0, symlink(v_dir.File("nothing").c_str(), (v_root + "/dangling").c_str()));
    Touch(v_root + "/f3");

    LogCapture v_log(6);
    // The vector starts with two entries to show that ForEachFiles appends and leaves earlier ones
    // in place.
    std::vector<std::shared_ptr<FilePath>> v_files{std::make_shared<FilePath>("/old/1"),
                                                   std::make_shared<FilePath>("/old/2")};
    DirPath(v_root.c_str()).ForEachFiles(v_files);
    // 2 old entries plus f1, f2 and f3. The dangling link is neither a file nor a directory here
    // and appears in neither list.
    ASSERT_EQ(5U, v_files.size());
    EXPECT_EQ("/old/1", Text(*v_files[0]));
    EXPECT_EQ("/old/2", Text(*v_files[1]));
    std::vector<std::string> v_names;
    for (size_t v_i = 2; v_i < v_files.size(); ++v_i) {
        v_names.push_back(Text(*v_files[v_i]));
    }
    // Directory entries come in no fixed order, so the names are sorted before comparing.
    std::sort(v_names.begin(), v_names.end());
    EXPECT_EQ((std::vector<std::string>{v_root + "/f1", v_root + "/f2", v_root + "/f3"}), v_names);
    // The logged number is the size of the vector, including the two entries that were there
    // before the call, not the 3 files found.
    EXPECT_TRUE(v_log.Contains("[DirPath::ForEachFiles] 5 files in " + v_root + "/"));

    std::vector<std::shared_ptr<DirPath>> v_dirs;
    DirPath(v_root.c_str()).ForEachSubDirs(v_dirs);
    std::vector<std::string> v_dir_names;
    for (const auto& p_dir : v_dirs) {
        v_dir_names.push_back(Text(*p_dir));
    }
    std::sort(v_dir_names.begin(), v_dir_names.end());
    // A link to a directory is listed as a subdirectory, although CountFiles counts such a link as
    // one entry and does not enter it.
    EXPECT_EQ((std::vector<std::string>{v_root + "/dirlink/", v_root + "/empty/", v_root + "/sub/"}), v_dir_names);

    v_log.Clear();
    std::vector<std::shared_ptr<FilePath>> v_none;
    DirPath((v_root + "/empty").c_str()).ForEachFiles(v_none);
    EXPECT_TRUE(v_none.empty());
    EXPECT_TRUE(v_log.Contains("[DirPath::ForEachFiles] 0 files in "));

    v_log.Clear();
    DirPath(v_dir.File("missing").c_str()).ForEachFiles(v_none);
    EXPECT_TRUE(v_log.Contains("[DirPath::ForEachFiles] Opening a directory stream of this directory has been failed."));
    EXPECT_EQ(1U, v_log.Count("files in")); // the start line only, no end line
}

TEST(FileDirsWalk, CallbackStopsAndFailures)
{
    TempDir v_dir;
    const std::string v_root = v_dir.File("tree");
    MakeTree(v_root);
    std::shared_ptr<CppUserContext> p_context;
    sv_calls = 0;
    // A stop asked for by the callback is not an error: the result is 0, as for a complete walk.
    EXPECT_EQ(0, DirPath(v_root.c_str()).ForEachSubDirOrFile(&StopAtOnce, p_context));
    EXPECT_EQ(1, sv_calls);
    sv_calls = 0;
    EXPECT_EQ(0, DirPath(v_root.c_str()).ForEachSubDirOrFile(&CountAll, p_context));
    EXPECT_EQ(4, sv_calls); // f1, f2, sub, empty

    LogCapture v_log(6);
    EXPECT_EQ(-1, DirPath(v_root.c_str()).ForEachSubDirOrFile(nullptr, p_context));
    EXPECT_TRUE(v_log.Contains("[DirPath::ForEachSubDirOrFile] cp_proc_func is nullptr."));
    // The null check holds for the walk with flags as well as for the plain one.
    EXPECT_EQ(-1, DirPath(v_root.c_str()).ForEachSubDirOrFile(nullptr, p_context, true, true, true, true));
    EXPECT_EQ(-1, DirPath(v_dir.File("missing").c_str()).ForEachSubDirOrFile(&CountAll, p_context));
    EXPECT_TRUE(v_log.Contains("Opening a directory stream of this directory has been failed."));
}

TEST(FileDirsWalk, FlagWalkRemovesEmptySubDirectoriesAndCountsFiles)
{
    TempDir v_dir;
    const std::string v_root = v_dir.File("tree");
    MakeTree(v_root);
    mkdir((v_root + "/nested_empty").c_str(), 0755);
    // nested_empty holds only inner, so it becomes empty once inner is removed. Both go only if
    // the walk cleans up from the bottom.
    mkdir((v_root + "/nested_empty/inner").c_str(), 0755);
    ASSERT_EQ(0, symlink(v_root.c_str(), (v_root + "/sub/cycle").c_str())); // must not loop
    LogCapture v_log(6);
    sv_calls = 0;
    std::shared_ptr<CppUserContext> p_context;
    // With these flags the walk descends, hands files but not directories to the callback, and
    // removes empty directories. The result counts the entries kept directly under the root, while
    // sv_calls counts files at every level, so the two numbers differ.
    const int v_count = DirPath(v_root.c_str()).ForEachSubDirOrFile(&CountAll, p_context, true, false, true, true);
    // f1, f2, sub (f3, deeper (f4), cycle): root counts f1, f2, sub = 3; empty dirs removed.
    EXPECT_EQ(3, v_count);
    EXPECT_EQ(4, sv_calls); // f1 f2 f3 f4: the link is a directory, directories are not reported
    EXPECT_FALSE(IsThere(v_root + "/empty"));
    EXPECT_FALSE(IsThere(v_root + "/nested_empty"));
    EXPECT_TRUE(v_log.Contains("Success to remove " + v_root + "/empty/"));
    EXPECT_TRUE(IsThere(v_root + "/sub/deeper/f4"));
}

TEST(FileDirsWalk, ListUpFileProcNeedsAVector)
{
    TempDir v_dir;
    const std::string v_root = v_dir.File("tree");
    MakeTree(v_root);
    std::vector<std::shared_ptr<FilePath>> v_files;
    // The context carries a pointer to the vector, not a copy, so the vector must outlive the
    // walk.
    std::shared_ptr<CppUserContext> p_context =
        std::make_shared<CppUserContext_SingleData<std::vector<std::shared_ptr<FilePath>>*>>(&v_files);
    EXPECT_EQ(0, DirPath(v_root.c_str()).ForEachSubDirOrFile(&DirPathMng::ListUpFileProc, p_context));
    EXPECT_EQ(2U, v_files.size()); // f1, f2; directories add nothing

    LogCapture v_log(6);
    std::shared_ptr<CppUserContext> p_null =
        std::make_shared<CppUserContext_SingleData<std::vector<std::shared_ptr<FilePath>>*>>(nullptr);
    EXPECT_EQ(0, DirPath(v_root.c_str()).ForEachSubDirOrFile(&DirPathMng::ListUpFileProc, p_null));
    // The tree has four direct entries but the message appears once, so the callback ends the walk
    // at the first null container. The walk still returns 0.
    EXPECT_EQ(1U, v_log.Count("[DirPathMng::ListUpFileProc] p_dst_container is nullptr."));
}

TEST(FileDirsMng, RegistrationNamesTheDirectories)
{
    // The two base paths need not exist, since registration is checked here only for the names it
    // derives: "/data" gives "/data/vantrel/Movie/".
    RegisterDirPathMngs(DirPath("/data"), DirPath("/ram"));
    struct Case {
        const char* cp_file;
        const char* cp_storage;
        const char* cp_ram;
    };
    const Case v_cases[] = {
        {"/ram/vantrel/Movie/a.ts", "/data/vantrel/Movie/", "/ram/vantrel/Movie/"},
        {"/ram/vantrel/SnapShots/a.jpg", "/data/vantrel/SnapShots/", "/ram/vantrel/SnapShots/"},
        {"/ram/vantrel/EventShots/a.jpg", "/data/vantrel/EventShots/", "/ram/vantrel/EventShots/"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_file);
        // The manager is found from the path of a file in RAM and then gives the matching
        // directory on both sides.
        const std::shared_ptr<DirPathMng> p_mng = FindDirPathMngForFile(FixedString(cr_case.cp_file));
        ASSERT_NE(nullptr, p_mng);
        EXPECT_EQ(cr_case.cp_storage, Text(p_mng->GetStorageDirPath()));
        EXPECT_EQ(cr_case.cp_ram, Text(p_mng->GetRamDirPath()));
        // A new manager starts with nothing pending and not in use.
        EXPECT_TRUE(p_mng->mv_pending_data_file.IsEmpty());
        EXPECT_TRUE(p_mng->mv_pending_side_file.IsEmpty());
        EXPECT_FALSE(p_mng->mv_in_use);
    }
    {
        // The map is read under its mutex, and the braces end the lock before the next lookup and
        // registration.
        MutexLocker v_lock(DirPathMngMapMutex);
        EXPECT_EQ(3U, DirPathMngMap.size());
    }
    // A second registration replaces the managers; a holder keeps the old one alive.
    std::shared_ptr<DirPathMng> p_old = FindDirPathMngForFile(FixedString("/x/Movie/a.ts"));
    p_old->mv_pending_data_file = FixedString("/ram/vantrel/Movie/pending.ts");
    RegisterDirPathMngs(DirPath("/data2"), DirPath("/ram2"));
    // A bare "a.ts" also leads to the Movie manager, so the lookup does not need a path below a
    // registered directory.
    EXPECT_EQ("/data2/vantrel/Movie/", Text(FindDirPathMngForFile(FixedString("a.ts"))->GetStorageDirPath()));
    EXPECT_EQ("/data/vantrel/Movie/", Text(p_old->GetStorageDirPath()));
    // The pending file belongs to the old manager object and is untouched by the new registration,
    // so code that holds the old pointer still sees it.
    EXPECT_EQ(FixedString("/ram/vantrel/Movie/pending.ts"), p_old->mv_pending_data_file);
}

TEST(FileDirsMng, EnumerationHoldsTheMutexWithItsLines)
{
    TempDir v_dir;
    const std::string v_storage = v_dir.File("storage");
    MakeTree(v_storage);
    // Built directly, without registration, so the process-wide map stays as it is. The RAM
    // directory is never created; both enumerations read the storage side.
    auto p_mng = std::make_shared<DirPathMng>(DirPath(v_storage.c_str()), DirPath(v_dir.File("ram").c_str()));
    LogCapture v_log(6);
    std::vector<std::shared_ptr<FilePath>> v_files;
    p_mng->EnumFiles(&v_files);
    EXPECT_EQ(2U, v_files.size());
    // The three lock messages differ only in their leading tag, so they share this remainder. It
    // names the caller, the number of the lock section and the storage directory.
    const std::string v_suffix = "[DirPathMng::EnumFiles][1] Locking DirPathMng::Mutex for " + v_storage + "/";
    const std::vector<std::string> v_tags = {"[MUTEX][WAIT ]", "[MUTEX][START]", "[MUTEX][END  ]"};
    std::vector<size_t> v_positions;
    const std::string v_all = v_log.All();
    for (const std::string& cr_tag : v_tags) {
        v_positions.push_back(v_all.find(cr_tag + v_suffix));
        EXPECT_NE(std::string::npos, v_positions.back()) << cr_tag;
    }
    // The positions follow the order of the tags, so a rising sequence means wait, then start,
    // then end.
    EXPECT_TRUE(std::is_sorted(v_positions.begin(), v_positions.end()));

    // Emptied so that the 4 below counts this enumeration alone.
    v_files.clear();
    p_mng->EnumAllFiles(&v_files);
    EXPECT_EQ(4U, v_files.size());
    // EnumAllFiles changes the disk as well: besides listing files at every level, it removes
    // empty directories.
    EXPECT_FALSE(IsThere(v_storage + "/empty"));
    EXPECT_TRUE(v_log.Contains("[MUTEX][END  ][DirPathMng::EnumAllFiles][1] Locking DirPathMng::Mutex for " +
                               v_storage + "/"));
    // Both enumerations must have released the mutex by the time they return.
    EXPECT_EQ(0, p_mng->GetMutex().GetLockDepth());

    // The named section lock of other holders: same three lines, recursive for one thread.
    v_log.Clear();
    {
        DirPathMngLock v_lock(*p_mng, "FileServerCommDriver::sendFile", 1);
        EXPECT_EQ(1, p_mng->GetMutex().GetLockDepth());
        // EnumFiles takes the same mutex again on this thread, so it would block forever if the
        // mutex were not recursive.
        p_mng->EnumFiles(&v_files);
    }
    // The closing brace released the lock; the nested call took away only its own level.
    EXPECT_EQ(0, p_mng->GetMutex().GetLockDepth());
    EXPECT_TRUE(v_log.Contains("[MUTEX][START][FileServerCommDriver::sendFile][1] Locking DirPathMng::Mutex for " +
                               v_storage + "/"));
}
