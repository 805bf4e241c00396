// fuzz_stream_address.cpp
// The camera's stream address as the recorder prepares it for the RTSP source.
#include <cstddef>
#include <cstdint>
#include <string>

#include "DURedEzo_H264StreamAddress.h"
#include "DURedEzo_Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* cp_data, size_t v_size)
{
    using namespace DURedEzo_RazirOvEVud;
    LogThreshold.store(0); // no log lines: keep the run fast
    const std::string v_text(reinterpret_cast<const char*>(cp_data), v_size);
    std::string v_address;
    if (PrepareStreamAddress(v_text, "127.0.0.1", v_address)) {
        std::string v_again;
        // A prepared address is prepared again unchanged.
        if (!PrepareStreamAddress(v_address, "127.0.0.1", v_again) || v_again != v_address) {
            __builtin_trap();
        }
    }
    (void)MaskStreamAddress(v_text);
    return 0;
}
