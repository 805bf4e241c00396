// fuzz_playlist.cpp
// The HLS playlist as the playlist cycle reads it: the text split into lines, the
// duration of every "#EXTINF:" line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DURedEzo_H264Playlist.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_String.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* cp_data, size_t v_size)
{
    using namespace DURedEzo_RazirOvEVud;
    LogThreshold.store(0); // no log lines: keep the run fast
    const std::string v_text(reinterpret_cast<const char*>(cp_data), v_size);
    const FixedString v_playlist(v_text.c_str(), static_cast<uint32_t>(v_text.size()));
    std::vector<StringAdaptor> v_lines;
    SplitLines(v_lines, v_playlist);
    for (const StringAdaptor& cr_line : v_lines) {
        const std::string v_line(cr_line.GetString(), cr_line.GetLength());
        const size_t v_tag = v_line.find(EXTINF_TAG);
        uint64_t v_micro = 0;
        if (v_tag != std::string::npos) {
            (void)ParseExtinfMicroseconds(v_line, v_tag, v_micro);
        }
    }
    return 0;
}
