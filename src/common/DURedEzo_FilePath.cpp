// DURedEzo_FilePath.cpp
// Parsing, combining, comparing and printing layered paths. The only file-system access
// here is the link check of CombineConfined.
#include "DURedEzo_FilePath.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

namespace {

// True when the layer is exactly the given constant text (byte-wise, case-sensitive).
bool layerIs(const IFixedString& cr_layer, const char* cp_constant)
{
    const size_t v_length = std::strlen(cp_constant);
    return cr_layer.GetLength() == v_length && std::memcmp(cr_layer.GetString(), cp_constant, v_length) == 0;
}

// A view of text[begin, end); an empty range gives the empty view (never "up to the NUL").
StringAdaptor piece(const char* cp_text, size_t v_begin, size_t v_end)
{
    if (v_end <= v_begin) {
        return StringAdaptor();
    }
    return StringAdaptor(cp_text + v_begin, static_cast<uint32_t>(v_end - v_begin));
}

// Looks at the names below the base one by one, as they exist now: null when none of them
// is a symbolic link, else the reason to refuse. A name that does not exist ends the walk,
// since nothing below it exists either.
const char* linkRefusal(const std::string& cr_base, const std::vector<StringAdaptor>& cr_names)
{
    // The path grows by one name per round, so names are checked from the top down; the base
    // itself is not examined.
    std::string v_path = cr_base;
    for (const StringAdaptor& cr_name : cr_names) {
        // The root's text arrives here empty, because ToString(false) drops its only slash.
        // Without this '/' the names would be looked up in the working directory.
        if (v_path.empty() || v_path.back() != '/') {
            v_path += '/';
        }
        v_path.append(cr_name.GetString(), cr_name.GetLength());
        struct stat v_status {};
        // lstat reports on the link itself; stat would follow it and S_ISLNK could never be true.
        if (::lstat(v_path.c_str(), &v_status) != 0) {
            // ENOTDIR means a name above is not a directory, so like ENOENT it ends the walk
            // without a refusal. Any other error, such as a denied permission, refuses the path
            // because a link could go unseen.
            return errno == ENOENT || errno == ENOTDIR ? nullptr : "a name cannot be examined";
        }
        if (S_ISLNK(v_status.st_mode)) {
            return "a symbolic link";
        }
    }
    return nullptr;
}

} // namespace

// The kind comes in as an argument because the virtual IsDirectory cannot tell it here: during
// base construction the call would reach Path::IsDirectory, which throws.
Path::Path(const IFixedString& cr_text, bool v_is_directory)
{
    const char* cp_text = cr_text.GetString();
    const size_t v_length = cr_text.GetLength();
    if (!v_is_directory) {
        if (v_length == 0) {
            DUREDEZO_LOG(LOG_LV_WARNG, "[Path::Path] A file path must not be empty.");
            return;
        }
        if (cp_text[v_length - 1] == '/') {
            DUREDEZO_LOG(LOG_LV_WARNG, "[Path::Path] A file path must not terminate with '/'.");
            return;
        }
    } else if (v_length == 0) {
        mv_layers.emplace_back();
        return;
    }

    size_t v_pos = 0;
    // The "//" test has to come before the "/" one or it would never be reached. "//a" gives the
    // layers "/" and "a", "/a" gives "" and "a", and "a" gives "." and "a".
    if (cp_text[0] == '/' && v_length >= 2 && cp_text[1] == '/') {
        mv_layers.emplace_back("/");
        v_pos = 2;
    } else if (cp_text[0] == '/') {
        mv_layers.emplace_back();
        v_pos = 1;
    } else if (v_length >= 2 && cp_text[0] == '.' && cp_text[1] == '.') {
        mv_layers.emplace_back("..");
        v_pos = 1; // the rest begins with the second dot, "./..." whose "." is ignored
    } else {
        mv_layers.emplace_back(".");
    }

    // Split the rest at every '/'; an empty rest is one empty piece.
    size_t v_begin = v_pos;
    // Index v_length is visited too and acts as a closing '/', so the last name is also cut.
    // "/a//b" starts at 1 and yields "a", "" and "b"; the empty piece only logs a warning and the
    // layers become "", "a", "b".
    for (size_t v_i = v_pos; v_i <= v_length; ++v_i) {
        if (v_i < v_length && cp_text[v_i] != '/') {
            continue;
        }
        const StringAdaptor v_piece = piece(cp_text, v_begin, v_i);
        if (v_piece.GetLength() == 0) {
            DUREDEZO_LOG(LOG_LV_WARNG, "[Path::Path] A layer is empty.");
        } else {
            combine(v_piece);
        }
        v_begin = v_i + 1;
    }
}

Path& Path::operator=(const Path& cr_other)
{
    if (this != &cr_other) {
        // Copying first means that a failed allocation leaves this path as it was.
        std::vector<FixedString> v_layers(cr_other.mv_layers);
        mv_layers.swap(v_layers);
    }
    return *this;
}

// A plain Path has no kind, so Compare throws there too, and so does ToString once there is a
// layer.
bool Path::IsDirectory() const
{
    throw PathException("Not Implemented.");
}

bool Path::IsRelative() const
{
    if (mv_layers.empty()) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[Path::IsRelative] Empty path.");
        return false;
    }
    return layerIs(mv_layers.front(), ".") || layerIs(mv_layers.front(), "..");
}

const FixedString& Path::GetLowestLayer() const
{
    if (mv_layers.empty()) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[Path::GetLowestLayer] Empty path.");
        return FixedString::Empty;
    }
    return mv_layers.back();
}

void Path::combine(const IFixedString& cr_layer)
{
    if (layerIs(cr_layer, ".")) {
        return;
    }
    if (layerIs(cr_layer, "..")) {
        if (mv_layers.empty()) {
            DUREDEZO_LOG(LOG_LV_WARNG, "[Path::combine] No more parent directory.");
            return;
        }
        mv_layers.pop_back();
        return;
    }
    if (cr_layer.GetLength() == 0 || layerIs(cr_layer, "/")) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[Path::combine] Invalid layer name: %s", cr_layer.GetString());
        return;
    }
    mv_layers.emplace_back(cr_layer);
}

// Works on the text: everything before the last '/' is parsed again as a directory. "/a/b" gives
// "/a"; for "/a" the slash is at 0 and the empty piece becomes the root. The root is also the
// failure result, so the value alone does not show which case occurred.
DirPath Path::GetParentDirectory() const
{
    const DirPath v_failure{FixedString()}; // the root: a single empty layer
    FixedString v_text;
    if (!IsRelative()) {
        if (mv_layers.size() <= 1) {
            DUREDEZO_LOG(LOG_LV_WARNG, "[Path::GetParentDirectory] No more parent directory exists.");
            return v_failure;
        }
        v_text = ToString(false);
    } else if (IsDirectory()) {
        if (mv_layers.size() > 1) {
            v_text = ToString(false);
        } else if (!layerIs(mv_layers.front(), "..")) {
            DUREDEZO_LOG(LOG_LV_ERROR, "[Path::GetParentDirectory] No more parent directory exists.");
            return v_failure;
        } else {
            v_text = FixedString(".");
        }
    } else {
        if (mv_layers.size() == 1 || layerIs(mv_layers.back(), ".") || layerIs(mv_layers.back(), "..")) {
            DUREDEZO_LOG(LOG_LV_WARNG, "[Path::GetParentDirectory] No more parent directory exists for a file path.");
            return v_failure;
        }
        v_text = ToString(false);
    }
    const char* cp_text = v_text.GetString();
    const char* cp_slash = std::strrchr(cp_text, '/');
    if (cp_slash == nullptr) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[Path::GetParentDirectory] No parent directory found in the path.");
        return v_failure;
    }
    return DirPath(piece(cp_text, 0, static_cast<size_t>(cp_slash - cp_text)));
}

int Path::Compare(const Path& cr_other) const
{
    const bool v_mine_dir = IsDirectory();
    const bool v_other_dir = cr_other.IsDirectory();
    // The kind outranks the names: directory "/z" sorts before file "/a", and equal names of
    // different kinds do not compare as 0.
    if (v_mine_dir != v_other_dir) {
        return v_mine_dir ? -1 : 1;
    }
    const size_t v_common = std::min(mv_layers.size(), cr_other.mv_layers.size());
    for (size_t v_i = 0; v_i < v_common; ++v_i) {
        const FixedString& cr_mine = mv_layers[v_i];
        const FixedString& cr_theirs = cr_other.mv_layers[v_i];
        // Counted comparison: an empty layer must not be read "up to its NUL".
        const int v_result = cr_mine.Compare(cr_theirs);
        if (v_result != 0) {
            return v_result < 0 ? -1 : 1;
        }
    }
    if (mv_layers.size() == cr_other.mv_layers.size()) {
        return 0;
    }
    return mv_layers.size() < cr_other.mv_layers.size() ? -1 : 1;
}

FixedString Path::ToString(bool v_trailing_slash) const
{
    if (mv_layers.empty()) {
        return FixedString::Empty;
    }
    std::string v_text;
    for (const FixedString& cr_layer : mv_layers) {
        v_text.append(cr_layer.GetString(), cr_layer.GetLength());
        v_text.push_back('/');
    }
    // IsDirectory is asked first, so a plain Path throws whichever flag is passed. A file path
    // loses the last slash in both cases, which ChangeExtension relies on.
    if (!(IsDirectory() && v_trailing_slash)) {
        v_text.pop_back();
    }
    if (v_text.empty()) {
        return FixedString::Empty;
    }
    return FixedString(v_text.data(), static_cast<uint32_t>(v_text.size()));
}

FilePath FilePath::ChangeExtension(const char* cp_new_ext) const
{
    DUREDEZO_ASSERT(cp_new_ext != nullptr);
    if (cp_new_ext[0] == '.') {
        ++cp_new_ext;
    }
    // Only the file name is searched for its dot: a dot in a directory name (or the "."
    // of a relative path) is no extension.
    const FixedString v_text = ToString(true);
    const FixedString& cr_name = GetLowestLayer();
    const char* cp_name_dot = std::strrchr(cr_name.GetString(), '.');
    std::string v_result(v_text.GetString(), v_text.GetLength());
    if (cp_name_dot != nullptr) {
        // Counts the characters behind the dot and cuts them off the end of the whole text, where
        // the name stands. For "/d/a.tar.gz" and "xz" the name has length 8 and its last dot at 5,
        // so 2 characters go and "/d/a.tar." gets "xz".
        const size_t v_after_dot = static_cast<size_t>(cr_name.GetString() + cr_name.GetLength() - cp_name_dot) - 1;
        v_result.resize(v_result.size() - v_after_dot);
    } else {
        v_result.push_back('.');
    }
    v_result.append(cp_new_ext);
    return FilePath(FixedString(v_result.data(), static_cast<uint32_t>(v_result.size())));
}

StringAdaptor FilePath::Extension() const
{
    if (mv_layers.empty()) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[FilePath::Extension] Empty path.");
        return StringAdaptor();
    }
    const FixedString& cr_name = mv_layers.back();
    const char* cp_name = cr_name.GetString();
    const char* cp_dot = std::strrchr(cp_name, '.');
    if (cp_dot == nullptr) {
        return StringAdaptor();
    }
    const size_t v_begin = static_cast<size_t>(cp_dot - cp_name) + 1;
    // For a name ending in its dot, such as "a.", begin and length are both 2 and piece returns
    // the empty view.
    return piece(cp_name, v_begin, cr_name.GetLength());
}

StringAdaptor FilePath::FileNameWOExtension() const
{
    if (mv_layers.empty()) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[FilePath::FileNameWOExtension] Empty path.");
        return StringAdaptor();
    }
    const FixedString& cr_name = mv_layers.back();
    const char* cp_name = cr_name.GetString();
    const char* cp_dot = std::strrchr(cp_name, '.');
    // A dot in first place belongs to the name: ".profile" is returned whole here, while Extension
    // gives "profile" for the same path.
    if (cp_dot == nullptr || cp_dot == cp_name) {
        return piece(cp_name, 0, cr_name.GetLength());
    }
    return piece(cp_name, 0, static_cast<size_t>(cp_dot - cp_name));
}

DirPath DirPath::operator+(const Path& cr_right) const
{
    if (!cr_right.IsRelative()) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[DirPath::operator+] Forbidden combining a path which is not relative.");
    }
    DirPath v_result(*this);
    for (const FixedString& cr_layer : cr_right.GetLayers()) {
        // The right side's first layer goes through combine as well: "." vanishes and ".." removes
        // the last layer here, so "/a/b" + "../c" is "/a/c". The empty first layer of an absolute
        // path is refused with an error log, so "/a" + "/b" is "/a/b".
        v_result.combine(cr_layer);
    }
    return v_result;
}

DirPath DirPath::operator+(const DirPath& cr_right) const
{
    // The cast selects the const Path& overload; without it this function would call itself
    // without end.
    return *this + static_cast<const Path&>(cr_right);
}

FilePath DirPath::operator+(const FilePath& cr_right) const
{
    if (!cr_right.IsRelative()) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[DirPath::operator+] Forbidden combining a path which is not relative.");
    }
    // This directory's layers as a file path; the root stays the root ("/" + "x" is "/x").
    FilePath v_result(static_cast<const Path&>(*this));
    for (const FixedString& cr_layer : cr_right.GetLayers()) {
        v_result.combine(cr_layer);
    }
    return v_result;
}

DirPath& DirPath::operator+=(const Path& cr_right)
{
    DirPath v_combined = *this + cr_right;
    // The sum is complete before this path changes, so an exception on the way leaves it
    // untouched.
    Swap(v_combined);
    return *this;
}

// Runs in stages: checks on the raw text, resolving it into v_names, then the link check on disk.
// cp_refusal keeps the first reason found and switches off the later stages; r_result is written
// only at the very end.
template <typename RESULT>
bool DirPath::combineConfinedImpl(const IFixedString& cr_relative_text, bool v_is_directory, RESULT& r_result) const
{
    const char* cp_text = cr_relative_text.GetString();
    const size_t v_length = cr_relative_text.GetLength();
    const char* cp_refusal = nullptr;
    std::vector<StringAdaptor> v_names;
    if (v_length == 0) {
        cp_refusal = "empty";
    } else if (cp_text[0] == '/') {
        cp_refusal = "absolute";
    } else if (std::memchr(cp_text, '\0', v_length) != nullptr) {
        // lstat reads its path as a C string and would stop at the NUL, so the name checked would
        // differ from the layer stored.
        cp_refusal = "NUL byte";
    } else if (!v_is_directory && cp_text[v_length - 1] == '/') {
        cp_refusal = "a file path ends in '/'";
    }
    size_t v_begin = 0;
    for (size_t v_i = 0; cp_refusal == nullptr && v_i <= v_length; ++v_i) {
        if (v_i < v_length && cp_text[v_i] != '/') {
            continue;
        }
        const StringAdaptor v_piece = piece(cp_text, v_begin, v_i);
        const bool v_last = v_i == v_length;
        v_begin = v_i + 1;
        // v_names holds only names below this directory, so with an empty list a ".." would leave
        // it. "a/../../b" pushes and pops "a", then is refused at the second "..".
        if (layerIs(v_piece, "..")) {
            if (v_names.empty()) {
                cp_refusal = "'..' climbs out of the directory";
            } else {
                v_names.pop_back();
            }
        } else if (v_piece.GetLength() != 0 && !layerIs(v_piece, ".")) {
            v_names.push_back(v_piece);
            continue;
        }
        // Reached only when the piece was no name, so it catches file texts such as "a/." and
        // "a/..". The null test keeps the climbing reason from being overwritten.
        if (v_last && !v_is_directory && cp_refusal == nullptr) {
            cp_refusal = "a file path does not end in a name";
        }
    }
    if (cp_refusal == nullptr && v_names.empty()) {
        cp_refusal = "names nothing";
    }
    if (cp_refusal == nullptr) {
        const FixedString v_base = ToString(false);
        // Names cancelled by a ".." are in neither this check nor the result, so the path examined
        // is the path returned.
        cp_refusal = linkRefusal(std::string(v_base.GetString(), v_base.GetLength()), v_names);
    }
    if (cp_refusal != nullptr) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[DirPath::CombineConfined] Refused a path from outside (%s): %.*s", cp_refusal,
                     static_cast<int>(std::min<size_t>(v_length, 200)), cp_text);
        return false;
    }
    RESULT v_result(static_cast<const Path&>(*this));
    // The names are never empty, "." or "..", and hold no '/', so combine appends each of them.
    for (const StringAdaptor& cr_name : v_names) {
        v_result.combine(cr_name);
    }
    r_result = v_result;
    return true;
}

bool DirPath::CombineConfined(const IFixedString& cr_relative_text, FilePath& r_result) const
{
    return combineConfinedImpl(cr_relative_text, false, r_result);
}

bool DirPath::CombineConfined(const IFixedString& cr_relative_text, DirPath& r_result) const
{
    // With the directory rules "logs/" and "logs/." are accepted and both give the one name
    // "logs"; the file overload refuses them.
    return combineConfinedImpl(cr_relative_text, true, r_result);
}

} // namespace DURedEzo_RazirOvEVud
