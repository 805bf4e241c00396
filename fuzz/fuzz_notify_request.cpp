// fuzz_notify_request.cpp
// The notification listener's reading of a request: where a request ends (header block
// and Content-Length), fed in pieces as the reads deliver them, and the extraction of the
// notification text. The end found must not depend on how the bytes were split, and the
// text is always a tail of the request.
#include <cstddef>
#include <cstdint>
#include <string>

#include "DURedEzo_Log.h"
#include "DURedEzo_Telk_CamDriverHttp.h"

using namespace DURedEzo_RazirOvEVud;

namespace {

// Feeds the bytes in pieces of v_piece bytes; the length at which the request ended, or 0.
std::size_t EndWhenFedInPieces(const std::string& cr_bytes, std::size_t v_piece)
{
    NotifyRequestFrame v_frame;
    std::string v_received;
    for (std::size_t v_pos = 0; v_pos < cr_bytes.size(); v_pos += v_piece) {
        v_received.append(cr_bytes, v_pos, v_piece);
        if (v_frame.IsComplete(v_received)) {
            return v_frame.GetExpectedLength();
        }
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* cp_data, size_t v_size)
{
    LogThreshold.store(0); // no log lines: keep the run fast
    if (v_size == 0) {
        return 0;
    }
    const std::size_t v_piece = 1 + cp_data[0] % 64;
    const std::string v_bytes(reinterpret_cast<const char*>(cp_data) + 1, v_size - 1);

    const std::size_t v_whole = EndWhenFedInPieces(v_bytes, v_bytes.size() + 1);
    const std::size_t v_pieces = EndWhenFedInPieces(v_bytes, v_piece);
    if (v_whole > v_bytes.size()) {
        __builtin_trap(); // a request cannot end beyond the bytes received
    }
    if (v_whole != v_pieces) {
        __builtin_trap(); // the end must not depend on the split
    }

    const std::string v_text = TelkCamDriver::CgiThread::setCameraEventArgData(v_bytes);
    if (v_text.size() > v_bytes.size() || v_bytes.compare(v_bytes.size() - v_text.size(), v_text.size(), v_text) != 0) {
        __builtin_trap(); // the text is a tail of the request
    }
    return 0;
}
