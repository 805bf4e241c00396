// DURedEzo_FileAtomicWriter.h
// Internal to the file module: writes a file whole through a temporary file in the same
// directory, flushed (fsync, unless built without it) and renamed into place, so that a
// reader sees the old file, no file, or the whole new file. Until Commit() succeeds the destination is untouched;
// a writer destroyed without a commit removes its temporary file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/types.h>

#include "DURedEzo_FilePath.h"

namespace DURedEzo_RazirOvEVud {

class FileAtomicWriter
{
public:
    // Creates the temporary file (mode v_mode, the umask applies). Throws
    // PathExceptionWriteFile for a relative path or when the file cannot be created.
    // v_sync false: the commit renames without the fsyncs of the file and its directory.
    FileAtomicWriter(const FilePath& cr_destination, mode_t v_mode, bool v_sync = true);
    ~FileAtomicWriter();
    FileAtomicWriter(const FileAtomicWriter&) = delete;
    FileAtomicWriter& operator=(const FileAtomicWriter&) = delete;

    // Throws PathExceptionWriteFile when the bytes could not be written.
    void Write(const void* cp_data, size_t v_length);
    // Flushes, fsyncs (when asked), closes and renames into place; throws PathExceptionWriteFile on any
    // failure (the destination is then unchanged).
    void Commit();

    const FixedString& GetDestinationText() const { return mv_destination_text; }

private:
    [[noreturn]] void throwWithErrno(const char* cp_what, int v_errno) const;
    void syncDirectory() const;

    FILE* mp_stream = nullptr; // owned; null once closed
    FixedString mv_destination_text;
    std::string mv_directory_text; // with its trailing '/'
    std::string mv_temp_text;
    bool mv_committed = false;
    const bool mv_sync;
};

} // namespace DURedEzo_RazirOvEVud
