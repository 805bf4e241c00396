// DURedEzo_FileOps.cpp
// File operations on path objects: existence, whole-file read and write, copy, delete,
// free space, and the executable's own path.
#include "DURedEzo_FilePath.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "DURedEzo_FileAtomicWriter.h"
#include "DURedEzo_FileQuickWrite.h"
#include "DURedEzo_FileLock.h"
#include "DURedEzo_Limits.h"
#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

namespace {

struct StreamCloser {
    void operator()(FILE* p_stream) const { std::fclose(p_stream); }
};
using StreamPtr = std::unique_ptr<FILE, StreamCloser>;

// A detail that carries an errno and the path text, cut at 127 characters.
template <typename EXCEPTION>
[[noreturn]] void throwDetail(const char* cp_what, int v_errno, const FixedString& cr_text)
{
    char v_detail[128];
    std::snprintf(v_detail, sizeof(v_detail), "%s (errno: %d)(%s)", cp_what, v_errno, cr_text.GetString());
    throw EXCEPTION(v_detail);
}

// Reads the whole file under a shared lock: r_step reads the next piece from the stream
// and returns false once a read came up short (the end of the file, or an error). A read
// error is an error, not the end of the file.
template <typename STEP>
void readLockedFile(const FilePath& cr_path, STEP&& r_step)
{
    if (cr_path.IsRelative()) {
        throw PathExceptionReadFile("Forbidden reading a file which path is relative.");
    }
    const FixedString v_text = cr_path.ToString(true);
    StreamPtr v_stream(std::fopen(v_text.GetString(), "rbe"));
    if (!v_stream) {
        throwDetail<PathExceptionReadFile>("Opening a file has been failed.", errno, v_text);
    }
    const int v_fd = fileno(v_stream.get());
    if (filelock::LockWholeFile(v_fd, F_RDLCK, FILE_LOCK_WAIT_LIMIT_MS) == filelock::LockResult::TimedOut) {
        throwDetail<PathExceptionReadFile>("Waiting for the file lock has timed out.", ETIMEDOUT, v_text);
    }
    try {
        while (r_step(v_stream.get())) {
        }
    } catch (const std::exception&) {
        v_stream.reset(); // closing drops the lock too
        DUREDEZO_LOG(LOG_LV_TRACE, "[FilePath::ReadWholeData()] File Closed. (%s)", v_text.GetString());
        throw;
    }
    if (std::ferror(v_stream.get())) {
        const int v_errno = errno;
        v_stream.reset();
        throwDetail<PathExceptionReadFile>("Reading the file has failed.", v_errno, v_text);
    }
    filelock::UnlockWholeFile(v_fd);
}

// Hands the whole file to the consumer in chunks of FILE_READ_CHUNK_BYTES.
template <typename CONSUMER>
void readWholeDataCore(const FilePath& cr_path, CONSUMER&& r_consumer)
{
    unsigned char v_chunk[FILE_READ_CHUNK_BYTES];
    readLockedFile(cr_path, [&v_chunk, &r_consumer](FILE* p_stream) {
        const size_t v_read = std::fread(v_chunk, 1, sizeof(v_chunk), p_stream);
        if (v_read > 0) {
            r_consumer(v_chunk, static_cast<uint32_t>(v_read));
        }
        return v_read == sizeof(v_chunk);
    });
}

} // namespace

bool Path::Exists() const
{
    try {
        struct stat v_stat {};
        if (stat(ToString(true).GetString(), &v_stat) != 0) {
            return false;
        }
        return S_ISDIR(v_stat.st_mode) == IsDirectory();
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[Path::Exists] Exception occurred while checking file existence: %s", cr_e.what());
        return false;
    }
}

bool Path::GetDiskFreeSpace(uint64_t& r_free, uint64_t& r_total) const
{
    r_free = 0;
    const FixedString v_text = ToString(true);
    struct statvfs v_stat {};
    if (statvfs(v_text.GetString(), &v_stat) != 0) {
        return false;
    }
    r_free = static_cast<uint64_t>(v_stat.f_bavail) * v_stat.f_frsize;
    r_total = static_cast<uint64_t>(v_stat.f_blocks) * v_stat.f_frsize;
    DUREDEZO_LOG(LOG_LV_TRACE, "%lu bytes free in %s", static_cast<unsigned long>(r_free), v_text.GetString());
    return true;
}

bool Path::CheckFreeSpace(uint64_t v_required) const
{
    const FixedString v_text = ToString(true);
    struct statvfs v_stat {};
    if (statvfs(v_text.GetString(), &v_stat) != 0) {
        return false;
    }
    const uint64_t v_free = static_cast<uint64_t>(v_stat.f_bavail) * v_stat.f_frsize;
    DUREDEZO_LOG(LOG_LV_TRACE, "%lu bytes free in %s", static_cast<unsigned long>(v_free), v_text.GetString());
    return v_free >= v_required;
}

int FilePath::Delete() const
{
    if (IsRelative()) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[FilePath::Delete()] Forbidden deleting a file which path is relative.");
        return -1;
    }
    const FixedString v_text = ToString(true);
    struct stat v_stat {};
    // lstat: a symbolic link is removed itself (a dangling one too), never followed.
    if (lstat(v_text.GetString(), &v_stat) != 0) {
        DUREDEZO_LOG(LOG_LV_TRACE, "File is not exist. (%s)", v_text.GetString());
        return 0;
    }
    if (std::remove(v_text.GetString()) != 0) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[FilePath::Delete()] Deleting a file has been failed. (%s)", v_text.GetString());
        return -1;
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "[FilePath::Delete()] File Deleted. [%s](%lu bytes)", v_text.GetString(),
                 static_cast<unsigned long>(v_stat.st_size));
    return 0;
}

FilePath::NewFileWriter::NewFileWriter(const FilePath& cr_path)
{
    mv_path_text = cr_path.ToString(true);
    if (cr_path.IsRelative()) {
        throw PathExceptionWriteFile("Forbidden creating a file which path is relative.");
    }
    mp_stream = std::fopen(mv_path_text.GetString(), "wb+e");
    if (mp_stream == nullptr) {
        throwDetail<PathExceptionWriteFile>("Creating a file has been failed.", errno, mv_path_text);
    }
}

FilePath::NewFileWriter::~NewFileWriter()
{
    try {
        Close();
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[FilePath::NewFileWriter::~NewFileWriter()] %s", cr_e.what());
    }
}

void FilePath::NewFileWriter::Write(const void* cp_data, uint32_t v_length)
{
    if (mp_stream == nullptr) {
        throw PathExceptionWriteFile("File pointer is null.");
    }
    const int v_fd = fileno(mp_stream);
    if (filelock::LockWholeFile(v_fd, F_WRLCK, FILE_LOCK_WAIT_LIMIT_MS) == filelock::LockResult::TimedOut) {
        throwDetail<PathExceptionWriteFile>("Waiting for the file lock has timed out.", ETIMEDOUT, mv_path_text);
    }
    // The block is flushed while the lock is held, so that a reader who takes the shared
    // lock afterwards sees it whole.
    bool v_written = true;
    if (v_length > 0) {
        v_written = cp_data != nullptr && std::fwrite(cp_data, v_length, 1, mp_stream) == 1;
        v_written = std::fflush(mp_stream) == 0 && v_written;
    }
    filelock::UnlockWholeFile(v_fd);
    if (!v_written) {
        throw PathExceptionWriteFile("Writing to the file has failed.");
    }
}

void FilePath::NewFileWriter::Close()
{
    if (mp_stream == nullptr) {
        return;
    }
    FILE* p_stream = mp_stream;
    mp_stream = nullptr;
    const bool v_flushed = std::fflush(p_stream) == 0;
    const int v_errno = errno;
    const bool v_closed = std::fclose(p_stream) == 0;
    if (!v_flushed || !v_closed) {
        throwDetail<PathExceptionWriteFile>("Closing the file has failed.", v_flushed ? errno : v_errno,
                                            mv_path_text);
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "[FilePath::NewFileWriter::Close()] A file has been saved. (%s)", mv_path_text.GetString());
}

std::vector<uint8_t>& FilePath::ReadWholeData(std::vector<uint8_t>& r_data) const
{
    // Straight into the vector's end, a step at a time: a file message carries files of
    // several hundred KB, which small chunks through a buffer of their own made slow.
    readLockedFile(*this, [&r_data](FILE* p_stream) {
        const size_t v_start = r_data.size();
        r_data.resize(v_start + Limits::FILE_READ_STEP_BYTES);
        const size_t v_read = std::fread(r_data.data() + v_start, 1, Limits::FILE_READ_STEP_BYTES, p_stream);
        r_data.resize(v_start + v_read);
        return v_read == Limits::FILE_READ_STEP_BYTES;
    });
    return r_data;
}

void FilePath::WriteWholeData(const void* cp_data, uint32_t v_length, mode_t v_mode) const
{
    FileAtomicWriter v_writer(*this, v_mode);
    v_writer.Write(cp_data, v_length);
    v_writer.Commit();
}

void WriteWholeDataWithoutSync(const FilePath& cr_path, const void* cp_data, uint32_t v_length, mode_t v_mode)
{
    FileAtomicWriter v_writer(cr_path, v_mode, false);
    v_writer.Write(cp_data, v_length);
    v_writer.Commit();
}

void FilePath::Copy(const FilePath& cr_destination) const
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] FilePath::Copy(Destination: \"%s\")", cr_destination.ToString(true).GetString());
    // The destination is written through a temporary file: a missing source or a failed
    // write leaves an existing destination as it was.
    FileAtomicWriter v_writer(cr_destination, 0666);
    readWholeDataCore(*this, [&v_writer](const unsigned char* cp_chunk, uint32_t v_count) {
        v_writer.Write(cp_chunk, v_count);
    });
    v_writer.Commit();
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] FilePath::Copy()");
}

FixedString GetExecutablePath()
{
    char v_buffer[4096];
    const ssize_t v_length = readlink("/proc/self/exe", v_buffer, sizeof(v_buffer) - 1);
    if (v_length <= 0) {
        return FixedString();
    }
    v_buffer[v_length] = '\0';
    return FixedString(v_buffer, static_cast<uint32_t>(v_length));
}

} // namespace DURedEzo_RazirOvEVud
