// DURedEzo_FileAtomicWriter.cpp
#include "DURedEzo_FileAtomicWriter.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "DURedEzo_Limits.h"
#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

namespace {
// Distinguishes temporary files of concurrent writers within this process.
std::atomic<uint32_t> sv_temp_counter{0};
constexpr int TEMP_NAME_ATTEMPTS = Limits::FILE_TEMP_NAME_ATTEMPTS;
// Longest part of the destination's name kept in the temporary name (NAME_MAX is 255).
constexpr size_t TEMP_NAME_KEPT_CHARS = 200;
} // namespace

FileAtomicWriter::FileAtomicWriter(const FilePath& cr_destination, mode_t v_mode, bool v_sync) : mv_sync(v_sync)
{
    if (cr_destination.IsRelative()) {
        throw PathExceptionWriteFile("Forbidden creating a file which path is relative.");
    }
    mv_destination_text = cr_destination.ToString(true);
    const char* cp_text = mv_destination_text.GetString();
    const char* cp_slash = std::strrchr(cp_text, '/');
    if (cp_slash == nullptr || cp_slash[1] == '\0') {
        throwWithErrno("Creating a file has been failed.", ENOENT);
    }
    mv_directory_text.assign(cp_text, static_cast<size_t>(cp_slash - cp_text) + 1);
    const std::string v_name(cp_slash + 1, std::min(std::strlen(cp_slash + 1), TEMP_NAME_KEPT_CHARS));

    // A hidden name, so that directory walks that skip nothing still see a name that is
    // not a recorded file's; O_EXCL so that no existing entry is ever written through.
    int v_fd = -1;
    int v_errno = 0;
    for (int v_attempt = 0; v_attempt < TEMP_NAME_ATTEMPTS && v_fd < 0; ++v_attempt) {
        mv_temp_text = mv_directory_text + "." + v_name + ".tmp" + std::to_string(getpid()) + "_" +
                       std::to_string(sv_temp_counter.fetch_add(1));
        v_fd = open(mv_temp_text.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, v_mode);
        v_errno = errno;
        if (v_fd < 0 && v_errno != EEXIST) {
            break;
        }
    }
    if (v_fd < 0) {
        throwWithErrno("Creating a file has been failed.", v_errno);
    }
    mp_stream = fdopen(v_fd, "wb");
    if (mp_stream == nullptr) {
        v_errno = errno;
        close(v_fd);
        unlink(mv_temp_text.c_str());
        throwWithErrno("Creating a file has been failed.", v_errno);
    }
}

FileAtomicWriter::~FileAtomicWriter()
{
    if (mp_stream != nullptr) {
        std::fclose(mp_stream);
        mp_stream = nullptr;
    }
    if (!mv_committed && !mv_temp_text.empty()) {
        unlink(mv_temp_text.c_str());
    }
}

void FileAtomicWriter::throwWithErrno(const char* cp_what, int v_errno) const
{
    // The detail is cut at 127 characters before it is wrapped into the message.
    char v_detail[128];
    std::snprintf(v_detail, sizeof(v_detail), "%s (errno: %d)(%s)", cp_what, v_errno,
                  mv_destination_text.GetString());
    throw PathExceptionWriteFile(v_detail, v_errno);
}

void FileAtomicWriter::Write(const void* cp_data, size_t v_length)
{
    if (mp_stream == nullptr) {
        throw PathExceptionWriteFile("File pointer is null.");
    }
    if (v_length == 0) {
        return;
    }
    if (cp_data == nullptr) {
        throw PathExceptionWriteFile("Writing to the file has failed.");
    }
    if (std::fwrite(cp_data, v_length, 1, mp_stream) != 1) {
        throwWithErrno("Writing to the file has failed.", errno);
    }
}

void FileAtomicWriter::Commit()
{
    if (mp_stream == nullptr) {
        throw PathExceptionWriteFile("File pointer is null.");
    }
    FILE* p_stream = mp_stream;
    mp_stream = nullptr;
    const bool v_flushed = std::fflush(p_stream) == 0;
    int v_errno = errno;
    const bool v_synced = v_flushed && (!mv_sync || fsync(fileno(p_stream)) == 0);
    if (v_flushed && !v_synced) {
        v_errno = errno;
    }
    const bool v_closed = std::fclose(p_stream) == 0;
    if (!v_flushed) {
        throwWithErrno("Writing to the file has failed.", v_errno);
    }
    if (!v_synced) {
        throwWithErrno("Flushing the file has failed.", v_errno);
    }
    if (!v_closed) {
        throwWithErrno("Closing the file has failed.", errno);
    }
    if (rename(mv_temp_text.c_str(), mv_destination_text.GetString()) != 0) {
        throwWithErrno("Renaming the file into place has failed.", errno);
    }
    mv_committed = true;
    if (mv_sync) {
        syncDirectory();
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "[FilePath::NewFileWriter::Close()] A file has been saved. (%s)", mv_destination_text.GetString());
}

void FileAtomicWriter::syncDirectory() const
{
    // Makes the rename itself durable; the data is already on disk, so a failure here
    // only risks the old name after a power loss and is logged, not thrown.
    const int v_fd = open(mv_directory_text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (v_fd < 0) {
        return;
    }
    if (fsync(v_fd) != 0 && errno != EINVAL) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[FilePath::WriteWholeData] Flushing the directory has failed. (errno: %d)(%s)", errno,
                     mv_directory_text.c_str());
    }
    close(v_fd);
}

} // namespace DURedEzo_RazirOvEVud
