// DURedEzo_FilePath.h
// Layered path objects: Path and its two kinds, FilePath and DirPath. A path is the list
// of names between the slashes, parsed from a text once; it is combined, shortened and
// compared layer by layer and turned back into text only at the file-system boundary.
//
// First layer: "" absolute ("/a"), "/" absolute written "//a", "." relative, ".." relative
// to the parent. A path without layers is the empty path (a refused text).
//
// Every operation that creates, writes, reads or removes a file or directory refuses a
// relative path. Whole-file writes go to a temporary file in the same directory, are
// flushed (fsync) and renamed into place, so a reader sees the old file or the whole new
// one. Reads take a shared fcntl lock of the whole file, in-place writes an exclusive one
// (advisory, between processes); lock waits are bounded by FILE_LOCK_WAIT_LIMIT_MS.
//
// Threads: path objects are plain values, not shared between threads without the
// owner's lock. The file and directory operations keep no state and take no in-process
// lock; any thread may call them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <sys/types.h>
#include <vector>

#include "DURedEzo_Exception.h"
#include "DURedEzo_Limits.h"
#include "DURedEzo_String.h"
#include "DURedEzo_UserContext.h"

namespace DURedEzo_RazirOvEVud {

class DirPath;
class FilePath;

// Longest wait for another process's fcntl lock on a file before the operation fails.
constexpr int FILE_LOCK_WAIT_LIMIT_MS = Limits::FILE_LOCK_WAIT_LIMIT_MS;
// Bytes handed to a reader's consumer per call.
constexpr size_t FILE_READ_CHUNK_BYTES = 64;

class Path
{
public:
    Path() = default;
    // Parses the text into layers; a refused text gives the empty path (with a warning).
    Path(const IFixedString& cr_text, bool v_is_directory);
    Path(const Path& cr_other) = default;
    // Copies the source's layers into a new vector and swaps it in.
    Path& operator=(const Path& cr_other);
    virtual ~Path() = default;

    // The kind; a plain Path throws PathException ("Not Implemented.").
    virtual bool IsDirectory() const;

    // True when the first layer is "." or ".."; false (with a warning) for the empty path.
    bool IsRelative() const;
    // The last layer; FixedString::Empty (with a warning) for the empty path.
    const FixedString& GetLowestLayer() const;
    // Adds one layer: "." ignored, ".." removes the last layer, "" and "/" refused.
    void combine(const IFixedString& cr_layer);
    // The containing directory; the root (single empty layer) when there is none.
    DirPath GetParentDirectory() const;
    // -1, 0 or 1: directories before files, then layer by layer, a prefix first.
    int Compare(const Path& cr_other) const;
    const std::vector<FixedString>& GetLayers() const { return mv_layers; }
    void Swap(Path& r_other) { mv_layers.swap(r_other.mv_layers); }
    bool IsEmpty() const { return mv_layers.empty(); }

    // The text: each layer followed by '/', the last '/' dropped unless this is a
    // directory and v_trailing_slash is true. The empty path gives the empty text.
    FixedString ToString(bool v_trailing_slash = true) const;
    // An entry of this path's kind exists (stat follows links). Never throws.
    bool Exists() const;
    // Free bytes (for an unprivileged process) and total bytes of the file system.
    // False when it cannot be queried: free is then 0, total unchanged.
    bool GetDiskFreeSpace(uint64_t& r_free, uint64_t& r_total) const;
    // At least v_required bytes are free.
    bool CheckFreeSpace(uint64_t v_required) const;

protected:
    std::vector<FixedString> mv_layers; // from the outside in; the last is the entry's name
};

class FilePath : public Path
{
public:
    FilePath() = default;
    explicit FilePath(const IFixedString& cr_text) : Path(cr_text, false) {}
    explicit FilePath(const char* cp_text) : Path(FixedString(cp_text), false) {}
    FilePath(const FilePath& cr_other) = default;
    // Takes any path's layers (changes the kind).
    explicit FilePath(const Path& cr_other) : Path(cr_other) {}
    FilePath& operator=(const FilePath& cr_other) = default;
    ~FilePath() override = default;

    bool IsDirectory() const override { return false; }

    // The text with the part after the last '.' replaced by cp_new_ext (a leading '.' of
    // cp_new_ext is dropped). A null cp_new_ext throws AssertFailedException.
    FilePath ChangeExtension(const char* cp_new_ext) const;
    // Views into the last layer; valid only while this path lives unchanged.
    StringAdaptor Extension() const;
    StringAdaptor FileNameWOExtension() const;

    // Appends the whole file's bytes to r_data (not cleared first) and returns it.
    // Throws PathExceptionReadFile (relative path, open failure, read error, lock time-out);
    // the bytes read so far stay appended.
    std::vector<uint8_t>& ReadWholeData(std::vector<uint8_t>& r_data) const;
    // Replaces the file with exactly these bytes: temporary file in the same directory,
    // fsync, rename. v_mode is the mode of a new file (the umask applies).
    // Throws PathExceptionWriteFile; after a failure the previous file is unchanged.
    void WriteWholeData(const void* cp_data, uint32_t v_length, mode_t v_mode = 0666) const;
    // Copies this file to the destination the same way (temporary file, fsync, rename).
    // A relative destination throws PathExceptionWriteFile before the source is opened;
    // a missing or unreadable source throws PathExceptionReadFile. After any failure the
    // destination is as it was.
    void Copy(const FilePath& cr_destination) const;
    // 0 when removed or absent, -1 when refused (relative) or removal failed. Removes a
    // symbolic link itself, never its target.
    int Delete() const;

    // Writer of one new file in place ("wb+": create or truncate). Each Write takes an
    // exclusive fcntl lock of the whole file. One user at a time; not copied.
    class NewFileWriter
    {
    public:
        // Throws PathExceptionWriteFile (relative path, open failure).
        explicit NewFileWriter(const FilePath& cr_path);
        // Closes a still open stream; a failure is logged (destructors do not throw).
        ~NewFileWriter();
        NewFileWriter(const NewFileWriter&) = delete;
        NewFileWriter& operator=(const NewFileWriter&) = delete;

        // Throws PathExceptionWriteFile (closed writer, short write, lock time-out).
        void Write(const void* cp_data, uint32_t v_length);
        // Flushes and closes; throws PathExceptionWriteFile when the buffered bytes could
        // not be written or the close failed. Does nothing on a closed writer.
        void Close();

    private:
        FILE* mp_stream = nullptr; // owned; null when closed
        FixedString mv_path_text;
    };
};

// A walk callback: the entry (a FilePath or DirPath, alive only during the call) and the
// caller's context, passed on untouched. Returns true to go on, false to stop the walk.
using DirWalkProcFunc = bool (*)(const Path& cr_entry, std::shared_ptr<CppUserContext>& r_context);

class DirPath : public Path
{
public:
    DirPath() = default;
    // An empty text gives the root (the single empty layer).
    explicit DirPath(const IFixedString& cr_text) : Path(cr_text, true) {}
    explicit DirPath(const char* cp_text) : Path(FixedString(cp_text), true) {}
    DirPath(const DirPath& cr_other) = default;
    // Takes any path's layers (changes the kind).
    explicit DirPath(const Path& cr_other) : Path(cr_other) {}
    DirPath& operator=(const DirPath& cr_other) = default;
    ~DirPath() override = default;

    bool IsDirectory() const override { return true; }

    // This directory's layers, then each layer of cr_right given to combine(). A right
    // side that is not relative is combined all the same, after a warning. For the
    // program's own constant paths; text from outside goes through CombineConfined.
    DirPath operator+(const DirPath& cr_right) const;
    DirPath operator+(const Path& cr_right) const;
    FilePath operator+(const FilePath& cr_right) const;
    DirPath& operator+=(const Path& cr_right);

    // For a relative path text that came from outside (the service, the camera): the
    // path below this directory. Returns false, logs, and leaves r_result unchanged when
    // the text is empty, absolute, holds a NUL byte, names nothing, or a ".." climbs
    // above this directory (".." is resolved in the text), or when a name of the result
    // below this directory exists as a symbolic link (any link could lead outside). The
    // link check sees the file system as it is at the call; this directory itself and
    // its ancestors are trusted.
    bool CombineConfined(const IFixedString& cr_relative_text, FilePath& r_result) const;
    bool CombineConfined(const IFixedString& cr_relative_text, DirPath& r_result) const;

    // 0 when the directory exists afterwards (ancestors created first), -1 when refused
    // (relative) or mkdir failed.
    int CreateDirectory() const;
    // Removes the empty directory: 0 removed or absent, -1 refused or failed.
    int Delete() const;
    // Removes the whole tree, depth first. Never follows symbolic links (a link is
    // removed, not its target); refuses an empty, relative or root path.
    void Delete_all() const;
    // The non-directory entries of the whole tree; symbolic links count as entries and
    // are never followed.
    int32_t CountFiles() const;
    // Appends a FilePath for every non-directory entry (stat follows links).
    void ForEachFiles(std::vector<std::shared_ptr<FilePath>>& r_files) const;
    // Appends a DirPath for every directory entry (links to directories included).
    void ForEachSubDirs(std::vector<std::shared_ptr<DirPath>>& r_dirs) const;
    // Calls cp_proc_func for every entry of this directory. 0 when the walk ended or the
    // callback stopped it, -1 on failure (null callback, directory not opened, exception).
    int ForEachSubDirOrFile(DirWalkProcFunc cp_proc_func, std::shared_ptr<CppUserContext>& r_context) const;
    // The same with flags: call for files, call for directories, recurse, remove empty
    // sub-directories. Returns the number of entries counted, -1 on failure.
    int ForEachSubDirOrFile(DirWalkProcFunc cp_proc_func, std::shared_ptr<CppUserContext>& r_context,
                            bool v_files, bool v_dirs, bool v_recursive, bool v_remove_empty) const;

private:
    template <typename RESULT>
    bool combineConfinedImpl(const IFixedString& cr_relative_text, bool v_is_directory, RESULT& r_result) const;
};

// The absolute path of the running executable ("/proc/self/exe"); empty on failure.
FixedString GetExecutablePath();

} // namespace DURedEzo_RazirOvEVud
