// DURedEzo_FileQuickWrite.h
// A whole-file write that does not wait for the disk: for a file that another process
// takes at once and that need not survive a power loss (the gateway status file). Like
// FilePath::WriteWholeData it goes through a temporary file in the same directory and a
// rename, so a reader sees the old file, no file, or the whole new one; it only leaves out
// the fsync of the file and of its directory.
#pragma once

#include <cstdint>
#include <sys/types.h>

#include "DURedEzo_FilePath.h"

namespace DURedEzo_RazirOvEVud {

/// Replaces the file with exactly these bytes (temporary file, rename; no fsync). Throws
/// PathExceptionWriteFile; after a failure the previous file is unchanged.
void WriteWholeDataWithoutSync(const FilePath& cr_path, const void* cp_data, uint32_t v_length, mode_t v_mode = 0666);

} // namespace DURedEzo_RazirOvEVud
