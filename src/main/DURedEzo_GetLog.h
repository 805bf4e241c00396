// DURedEzo_GetLog.h
// The second half of "desiredUploadLog": waiting for the log that the host writes and
// uploading it with one HTTP PUT to the pre-signed address. It runs off the event thread
// (on the dispatcher's thread), so recording, reports and other methods go on during
// the wait of up to a minute and the transfer of up to ten minutes.
//
// The dispatcher's thread is a helper of the control channel, and what it calls (the
// dispatcher's owner) may go once the channel's stop has waited for its helpers (bounded).
// So the wait and the transfer watch the helper's gate: a stop ends the wait at once and
// aborts the transfer from libcurl's progress callback (called at least once a second),
// well within that bound; the upload is then answered as failed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "DURedEzo_AplEventMethods.h"
#include "DURedEzo_FilePath.h"
#include "DURedEzo_HelperThreadGate.h"
#include "DURedEzo_String.h"

namespace DURedEzo_RazirOvEVud {

// What the wait and the upload need: copies, nothing borrowed from the event thread.
struct LogUploadJob {
    std::string mv_url;        // https only (checked by the procedure)
    FilePath mv_log_file;      // VANTREL_GWBOX_LOG_PATH
    FilePath mv_ready_file;    // VANTREL_GWBOX_READY_LOG
    FixedString mv_ca_file;    // "<application directory>/data/cacert.pem"
    int32_t mv_ready_polls = 0;
    int64_t mv_ready_poll_ms = 0;
    uint32_t mv_timeout_ms = 0; // the whole upload
};

/// Waits (bounded) for the ready file, deletes it, uploads the log file and deletes it
/// after a successful upload. True on success; false with status, code and message set on
/// r_event. p_stop: the gate whose closing stops the wait and the transfer (null: none).
/// Thread: any but the event thread.
bool WaitAndUploadLog(const LogUploadJob& cr_job, AplEventDirectMethod& r_event,
                      const std::shared_ptr<HelperThreadGate>& p_stop);

/// One PUT of the file to the address ("x-ms-blob-type: BlockBlob"); 200 and 201 are
/// success. False with status 500, "errorOther" and the reason set on r_event. The file is
/// opened without blocking and must be a regular file (a FIFO at the log path would block
/// the open, then send nothing). p_stop as above.
bool UploadLogFile(const LogUploadJob& cr_job, AplEventDirectMethod& r_event,
                   const std::shared_ptr<HelperThreadGate>& p_stop);

} // namespace DURedEzo_RazirOvEVud
