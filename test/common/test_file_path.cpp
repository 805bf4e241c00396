// test_file_path.cpp
// Layered paths: parsing, combining, parents, ordering, extensions, confined joins.
#include "DURedEzo_File.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/TestCerts.h"

using namespace DURedEzo_RazirOvEVud;
using testsupport::LogCapture;

namespace {

// Turns the layers into plain strings so that a whole path compares with one EXPECT_EQ. Each layer
// is copied by pointer and length, so the check covers its exact bytes. The first layer tells the
// kind of start: "" for the root, "." or ".." for a relative path, "/" for a double leading slash.
std::vector<std::string> Layers(const Path& cr_path)
{
    std::vector<std::string> v_layers;
    for (const FixedString& cr_layer : cr_path.GetLayers()) {
        v_layers.emplace_back(cr_layer.GetString(), cr_layer.GetLength());
    }
    return v_layers;
}

// Copies the text by length while v_text still holds it. With v_trailing true a directory ends in
// '/' and a file does not; a plain Path throws here, because it has no kind to decide by.
std::string Text(const Path& cr_path, bool v_trailing = true)
{
    const FixedString v_text = cr_path.ToString(v_trailing);
    return std::string(v_text.GetString(), v_text.GetLength());
}

using L = std::vector<std::string>;

} // namespace

// Each row gives the layers and the exact number of warnings. "/tmp/x/" splits at its slashes into
// "", "tmp", "x" and a last empty piece; the first "" is the root, the last is skipped with one
// warning. For the same reason "/" gives two empty pieces: the root and one warning.
TEST(FilePathParse, LayersOfTexts)
{
    struct Case {
        const char* cp_text;
        bool v_is_dir;
        L v_layers;
        size_t v_warnings; // level-3 "[Path::...]" lines
        const char* cp_why;
    };
    const Case v_cases[] = {
        {"/a/b", false, {"", "a", "b"}, 0, "absolute file"},
        {"a/b", false, {".", "a", "b"}, 0, "relative without ./"},
        {"../a", false, {"..", "a"}, 0, "parent-relative"},
        {"//srv/x", false, {"/", "srv", "x"}, 0, "double leading slash"},
        {"/a/../b", false, {"", "b"}, 0, ".. removes a layer"},
        {"/..", true, {}, 0, ".. removes the root layer"},
        {"a/..", true, {"."}, 0, "back to the current directory"},
        {"a/./b", false, {".", "a", "b"}, 0, ". is ignored"},
        {"a//b", false, {".", "a", "b"}, 1, "empty layer skipped with a warning"},
        {"/tmp/x/", true, {"", "tmp", "x"}, 1, "directory with trailing slash"},
        {"", true, {""}, 0, "empty directory text is the root"},
        {"/", true, {""}, 1, "one slash: the root and one empty-layer warning"},
        {"", false, {}, 1, "empty file text refused"},
        {"/a/b/", false, {}, 1, "file text ending in '/' refused"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        // A new capture for each row, so that the warning count below belongs to this text alone.
        LogCapture v_log(6);
        // The flag matters to parsing: the same empty text is the root as a directory, but is
        // refused as a file and leaves no layers.
        const Path v_path(FixedString(cr_case.cp_text), cr_case.v_is_dir);
        EXPECT_EQ(cr_case.v_layers, Layers(v_path));
        EXPECT_EQ(cr_case.v_warnings, v_log.Count("[WARNG]")) << v_log.All();
    }
}

// One capture collects the messages of all steps and is not cleared between them, so a step added
// here needs a text that no earlier step has logged.
TEST(FilePathParse, MessagesOfRefusals)
{
    LogCapture v_log(6);
    (void)FilePath("/a/");
    EXPECT_TRUE(v_log.Contains("[Path::Path] A file path must not terminate with '/'."));
    (void)DirPath("a//b");
    EXPECT_TRUE(v_log.Contains("[Path::Path] A layer is empty."));
    Path v_empty;
    // The path has no layer that ".." could remove, so the call reports this instead of going
    // further up.
    v_empty.combine(FixedString(".."));
    EXPECT_TRUE(v_log.Contains("[Path::combine] No more parent directory."));
    DirPath v_dir("/x");
    // combine takes a single layer name, and a '/' inside it would break the split into layers.
    // The name is refused with an error and v_dir keeps its two layers, as the last check shows.
    v_dir.combine(FixedString("/"));
    EXPECT_TRUE(v_log.Contains("[ERROR]"));
    EXPECT_TRUE(v_log.Contains("[Path::combine] Invalid layer name: /"));
    EXPECT_EQ(L({"", "x"}), Layers(v_dir));
}

TEST(FilePathText, ToStringByKind)
{
    EXPECT_EQ("/a/b", Text(FilePath("/a/b")));
    EXPECT_EQ("/a/b/", Text(DirPath("/a/b")));
    EXPECT_EQ("/a/b", Text(DirPath("/a/b"), false));
    EXPECT_EQ("./a", Text(FilePath("a")));
    // The root directory is one empty layer: with the trailing slash its text is "/", without it
    // nothing is left. The empty file path below also gives "", but because it has no layers at
    // all.
    EXPECT_EQ("/", Text(DirPath("")));
    EXPECT_EQ("", Text(DirPath(""), false));
    EXPECT_EQ("", Text(FilePath("")));
    // Asking for the trailing slash needs the kind of the path, which only FilePath and DirPath
    // supply.
    EXPECT_THROW(Path(FixedString("/a"), false).ToString(true), PathException);
}

TEST(FilePathKind, PlainPathIsNotImplemented)
{
    const Path v_plain(FixedString("/a"), false);
    // Caught by hand, not with EXPECT_THROW, because the text of what() is checked as well as the
    // type.
    try {
        (void)v_plain.IsDirectory();
        FAIL() << "no exception";
    } catch (const PathException& cr_e) {
        EXPECT_STREQ("Path Exception (Not Implemented.)", cr_e.what());
    }
    EXPECT_TRUE(DirPath("/a").IsDirectory());
    EXPECT_FALSE(FilePath("/a").IsDirectory());
    EXPECT_FALSE(v_plain.Exists()); // the exception is caught and logged
}

// A path is relative when its first layer is "." or "..". "a" qualifies because parsing puts "."
// in front of it. An empty path has no first layer, so the answer is false with a message.
TEST(FilePathKind, IsRelative)
{
    EXPECT_TRUE(FilePath("a").IsRelative());
    EXPECT_TRUE(FilePath("../a").IsRelative());
    EXPECT_FALSE(FilePath("/a").IsRelative());
    LogCapture v_log(6);
    EXPECT_FALSE(FilePath("").IsRelative());
    EXPECT_TRUE(v_log.Contains("[Path::IsRelative] Empty path."));
    // With no layer to return, the result is the shared empty string and not an exception.
    EXPECT_EQ(FixedString::Empty, FilePath("").GetLowestLayer());
    EXPECT_TRUE(v_log.Contains("[Path::GetLowestLayer] Empty path."));
}

// operator+ applies the right path's layers to the left directory one after the other: "." changes
// nothing and ".." removes the last layer. So "/data" plus "../x" first drops "data" and then adds
// "x", giving "/x/". The kind of the result is that of the right operand.
TEST(FilePathCombine, DirectoryPlusPath)
{
    LogCapture v_log(6);
    EXPECT_EQ("/data/x/Movie/", Text(DirPath("/data") + DirPath("./x/Movie")));
    EXPECT_EQ("/x/", Text(DirPath("/data") + DirPath("../x")));
    EXPECT_EQ("/data/a/b.dat", Text(DirPath("/data") + FilePath("./a/b.dat")));
    EXPECT_EQ("/b.dat", Text(DirPath("/data") + FilePath("../b.dat")));
    // None of the relative joins above may warn; this has to be checked before the absolute ones
    // below, which do log.
    EXPECT_EQ(0U, v_log.Count("[WARNG]"));
    EXPECT_EQ("/x", Text(DirPath("") + FilePath("./x")));

    v_log.Clear();
    // An absolute right side is reported but still joined. Its root layer "" is refused as a layer
    // name, which gives the single "Invalid layer name" line, and the remaining layer "x" is added
    // below "/data".
    EXPECT_EQ("/data/x/", Text(DirPath("/data") + DirPath("/x")));
    EXPECT_TRUE(v_log.Contains("[DirPath::operator+] Forbidden combining a path which is not relative."));
    EXPECT_EQ(1U, v_log.Count("Invalid layer name"));

    v_log.Clear();
    EXPECT_EQ("/data/a/b.dat", Text(DirPath("/data") + FilePath("/a/b.dat")));
    EXPECT_TRUE(v_log.Contains("Forbidden combining a path which is not relative."));
    EXPECT_EQ(1U, v_log.Count("Invalid layer name"));

    DirPath v_dir("/data");
    // The compound form changes v_dir itself and follows the same layer rules.
    v_dir += DirPath("./y");
    EXPECT_EQ("/data/y/", Text(v_dir));
}

// Unlike operator+, CombineConfined refuses a text that would leave the base and tells so by its
// return value. In "a/../../b.dat" the first ".." removes "a" and the second would remove "data",
// a layer of the base, so the join fails. "a/../b.dat" removes only its own "a" and is accepted.
TEST(FilePathCombine, ConfinedJoinOfOutsideText)
{
    struct Case {
        const char* cp_text;
        bool v_ok;
        const char* cp_result;
        const char* cp_why;
    };
    const Case v_cases[] = {
        {"a/b.dat", true, "/data/a/b.dat", "plain relative"},
        {"./a/./b.dat", true, "/data/a/b.dat", "dots ignored"},
        {"a/../b.dat", true, "/data/b.dat", ".. that stays inside"},
        {"a//b.dat", true, "/data/a/b.dat", "double slash"},
        {"../b.dat", false, nullptr, "climbs out"},
        {"a/../../b.dat", false, nullptr, "climbs out after a name"},
        {"./../etc/passwd", false, nullptr, "climbs out after a dot"},
        {"/etc/passwd", false, nullptr, "absolute"},
        {"", false, nullptr, "empty"},
        {"a/", false, nullptr, "a file text ends in '/'"},
        {"a/..", false, nullptr, "names nothing"},
        {".", false, nullptr, "names nothing"},
    };
    const DirPath v_base("/data");
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        // Set to a known path before the call, so that a refused join can be seen to leave the
        // output as it was.
        FilePath v_result("/unchanged");
        EXPECT_EQ(cr_case.v_ok, v_base.CombineConfined(FixedString(cr_case.cp_text), v_result));
        // cp_result is null in the refused rows; the condition keeps it from being compared there.
        EXPECT_EQ(cr_case.v_ok ? cr_case.cp_result : "/unchanged", Text(v_result));
    }
    FilePath v_result("/unchanged");
    // The explicit length carries the NUL into the call. A plain C string would end at "a" and
    // would be an acceptable name.
    EXPECT_FALSE(v_base.CombineConfined(StringAdaptor("a\0b", 3), v_result));
    DirPath v_dir;
    // A directory text may end in '/', while the file overload refuses "a/" in the table above.
    EXPECT_TRUE(v_base.CombineConfined(FixedString("x/y/"), v_dir));
    EXPECT_EQ("/data/x/y/", Text(v_dir));
    EXPECT_FALSE(v_base.CombineConfined(FixedString("x/../.."), v_dir));
}

TEST(FilePathCombine, ConfinedJoinRefusesSymbolicLinks)
{
    // base/inside/f.dat is a file; base/out leads to a directory outside the base,
    // base/inside/pw to a file outside it, base/dangling to nothing.
    namespace fs = std::filesystem;
    testsupport::TempDir v_dir;
    const std::string v_base = v_dir.File("base");
    fs::create_directories(v_base + "/inside");
    fs::create_directories(v_dir.File("outside"));
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the joins are tried.
    std::ofstream(v_base + "/inside/f.dat") << "data";
    std::ofstream(v_dir.File("outside/secret")) << "secret";
    // A relative link target is resolved from the directory that holds the link: "../outside" from
    // base, and "../../outside/secret" below from base/inside. Both end up in the directory next
    // to base.
    fs::create_directory_symlink("../outside", v_base + "/out");
    fs::create_symlink("../../outside/secret", v_base + "/inside/pw");
    fs::create_symlink(v_dir.File("outside/not-yet"), v_base + "/dangling");
    struct Case {
        const char* cp_text;
        bool v_ok;
        const char* cp_why;
    };
    const Case v_cases[] = {
        {"inside/f.dat", true, "an existing file, no link on the way"},
        {"inside/new/x.dat", true, "names that do not exist yet"},
        {"inside/f.dat/x", true, "below a file nothing exists"},
        {"out/../inside/f.dat", true, "'..' is resolved in the text: the result does not pass the link"},
        {"out/secret", false, "a directory link on the way"},
        {"inside/pw", false, "the file itself is a link"},
        {"dangling", false, "a dangling link: a write would create its target outside"},
    };
    LogCapture v_log(3);
    const DirPath v_base_path(v_base.c_str());
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        // Cleared for each row, so that a refusal found below was logged for this text and not for
        // an earlier one.
        v_log.Clear();
        FilePath v_result("/unchanged");
        EXPECT_EQ(cr_case.v_ok, v_base_path.CombineConfined(FixedString(cr_case.cp_text), v_result));
        if (cr_case.v_ok) {
            // rfind with position 0 can match only at the start, so this is a prefix test: the
            // accepted result must lie below the base.
            EXPECT_EQ(0U, Text(v_result).rfind(v_base + "/", 0)) << Text(v_result);
        } else {
            EXPECT_EQ("/unchanged", Text(v_result));
            EXPECT_TRUE(v_log.Contains("[DirPath::CombineConfined] Refused a path from outside (a symbolic link): " +
                                       std::string(cr_case.cp_text)))
                << v_log.All();
        }
    }
    DirPath v_dir_result;
    // The directory overload checks the last layer too: "out" is itself the link and is refused,
    // though nothing follows it.
    EXPECT_FALSE(v_base_path.CombineConfined(FixedString("out"), v_dir_result));
    EXPECT_TRUE(v_base_path.CombineConfined(FixedString("inside"), v_dir_result));
}

// The parent is the path without its lowest layer, and it is a directory for files and directories
// alike. When there is nothing that can be removed, the result is the root directory, one empty
// layer, together with a message that depends on the case.
TEST(FilePathParent, ParentDirectories)
{
    LogCapture v_log(6);
    EXPECT_EQ("/a/", Text(FilePath("/a/b").GetParentDirectory()));
    EXPECT_EQ("/", Text(DirPath("/a").GetParentDirectory()));
    EXPECT_EQ("./x/", Text(DirPath("./x/y").GetParentDirectory()));
    EXPECT_EQ("./", Text(FilePath("./f.txt").GetParentDirectory()));
    // The ordinary parents above must be silent; from here on each case is expected to log.
    EXPECT_EQ(0U, v_log.Count("[WARNG]"));

    EXPECT_EQ(L({""}), Layers(DirPath("").GetParentDirectory()));
    EXPECT_TRUE(v_log.Contains("[Path::GetParentDirectory] No more parent directory exists."));
    v_log.Clear();
    EXPECT_EQ(L({""}), Layers(FilePath("").GetParentDirectory()));
    EXPECT_TRUE(v_log.Contains("[Path::IsRelative] Empty path."));
    v_log.Clear();
    // Removing ".." would not lead upwards, so this relative path has no parent that could be
    // written by dropping a layer. It ends in the root result as well.
    EXPECT_EQ(L({""}), Layers(DirPath("..").GetParentDirectory()));
    EXPECT_TRUE(v_log.Contains("[Path::GetParentDirectory] No parent directory found in the path."));
    v_log.Clear();
    EXPECT_EQ(L({""}), Layers(DirPath(".").GetParentDirectory()));
    EXPECT_TRUE(v_log.Contains("[ERROR]"));
}

// Paths with equal layers are ordered by kind, the directory before the file. A path that is the
// beginning of another comes first, otherwise the first differing layer decides: "b" before "c".
// Swapping the two sides flips the sign.
TEST(FilePathCompare, Ordering)
{
    EXPECT_EQ(-1, DirPath("/a").Compare(FilePath("/a")));
    EXPECT_EQ(1, FilePath("/a").Compare(DirPath("/a")));
    EXPECT_EQ(-1, DirPath("/a").Compare(DirPath("/a/b")));
    EXPECT_EQ(1, DirPath("/a/b").Compare(DirPath("/a")));
    EXPECT_EQ(-1, FilePath("/a/b").Compare(FilePath("/a/c")));
    // Layers are compared and not the original texts: parsing skips the empty layer of "/a//b",
    // which leaves the same layers as "/a/b".
    EXPECT_EQ(0, FilePath("/a/b").Compare(FilePath("/a//b")));
    EXPECT_EQ(1, FilePath("/a/c").Compare(FilePath("/a/b")));
}

// Both methods look at the lowest layer only, so the dot in "/r.d/none" does not count. The split
// is at the last dot: "a.tar.gz" gives "gz" and "a.tar". A single leading dot is special:
// ".hidden" has the extension "hidden", yet its name stays whole, so the two parts do not always
// add up to the file name.
TEST(FilePathName, ExtensionAndNameWithoutIt)
{
    struct Case {
        const char* cp_path;
        const char* cp_extension;
        const char* cp_name;
        const char* cp_why;
    };
    const Case v_cases[] = {
        {"/r/a_b.jpg", "jpg", "a_b", "plain"},
        {"/r/a.tar.gz", "gz", "a.tar", "two dots: after the last"},
        {"/r/a.", "", "a", "ends in a dot"},
        {"/r/.hidden", "hidden", ".hidden", "single leading dot"},
        {"/r/none", "", "none", "no dot"},
        {"/r.d/none", "", "none", "dot only in a directory"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        const FilePath v_path(cr_case.cp_path);
        const StringAdaptor v_ext = v_path.Extension();
        const StringAdaptor v_name = v_path.FileNameWOExtension();
        EXPECT_EQ(cr_case.cp_extension, std::string(v_ext.GetString(), v_ext.GetLength()));
        EXPECT_EQ(cr_case.cp_name, std::string(v_name.GetString(), v_name.GetLength()));
    }
    LogCapture v_log(6);
    // An empty path has no lowest layer to search; both methods return an empty text and log it.
    EXPECT_EQ(0U, FilePath("").Extension().GetLength());
    EXPECT_TRUE(v_log.Contains("[FilePath::Extension] Empty path."));
    EXPECT_EQ(0U, FilePath("").FileNameWOExtension().GetLength());
    EXPECT_TRUE(v_log.Contains("[FilePath::FileNameWOExtension] Empty path."));
}

// The text after the last dot of the file name is replaced, or a dot and the extension are
// appended when the name has none. An empty extension keeps the dot, so "/r/a.ts" becomes "/r/a.".
TEST(FilePathName, ChangeExtension)
{
    struct Case {
        const char* cp_path;
        const char* cp_ext;
        const char* cp_result;
        const char* cp_why;
    };
    const Case v_cases[] = {
        {"/r/a_b.jpg", "dat", "/r/a_b.dat", "plain"},
        {"/r/a_b.jpg", ".dat", "/r/a_b.dat", "leading dot dropped"},
        {"/r/a.ts", "", "/r/a.", "empty extension"},
        {"/r.d/a", "dat", "/r.d/a.dat", "no dot in the name: appended, the directory's dot untouched"},
        {"./seg.ts", "dts", "./seg.dts", "relative"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        EXPECT_EQ(cr_case.cp_result, Text(FilePath(cr_case.cp_path).ChangeExtension(cr_case.cp_ext)));
    }
    // Null is not taken as an empty extension: it fails an assertion, which arrives here as an
    // exception.
    EXPECT_THROW(FilePath("/a.b").ChangeExtension(nullptr), AssertFailedException);
}

TEST(FilePathValue, CopyAssignAndSwap)
{
    FilePath v_a("/a/b");
    FilePath v_b("/c");
    v_b = v_a;
    EXPECT_EQ("/a/b", Text(v_b));
    // Assigning a path to itself must not empty its layers before they are copied.
    v_a = v_a;
    EXPECT_EQ("/a/b", Text(v_a));
    FilePath v_c("/z");
    v_c.Swap(v_b);
    EXPECT_EQ("/a/b", Text(v_c));
    EXPECT_EQ("/z", Text(v_b));
    // The cast selects construction from the common base type. The layers are taken over and the
    // new object's type decides the kind, hence the trailing '/'.
    EXPECT_EQ("/a/b/", Text(DirPath(static_cast<const Path&>(v_c)))); // kind changes
}
