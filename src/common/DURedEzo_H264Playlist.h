// DURedEzo_H264Playlist.h
// Reading the lines of the HLS playlist that the recording pipeline writes: the duration of
// an "#EXTINF:" entry. The playlist is read from a file, so every line is treated as
// outside input: a value that is not a number gives a refusal, never an exception.
//
// No shared state; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace DURedEzo_RazirOvEVud {

// The tag of an entry line.
constexpr std::string_view EXTINF_TAG = "#EXTINF:";

/// The duration of an entry line in microseconds. The value is the text after the tag
/// (at v_tag_pos) up to the last ',' of the line: "N" counts N seconds, "N.F" N seconds and
/// the first six digits of F as microseconds (filled up with zeros on the right, further
/// digits ignored). False for a line without ',' after the tag, a value of another form,
/// or one that does not fit in 64 bits.
bool ParseExtinfMicroseconds(std::string_view v_line, size_t v_tag_pos, uint64_t& r_microseconds);

} // namespace DURedEzo_RazirOvEVud
