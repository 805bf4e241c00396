// DURedEzo_H264Playlist.cpp
#include "DURedEzo_H264Playlist.h"

#include <string>

#include "DURedEzo_String.h"

namespace DURedEzo_RazirOvEVud {

namespace {

constexpr uint64_t MICROSECONDS_PER_SECOND = 1000000;
constexpr size_t FRACTION_DIGITS = 6;

// The decimal value of a text of digits (the empty text counts 0); false for any other
// character or a value beyond 64 bits.
bool decimalValue(std::string_view v_text, uint64_t& r_value)
{
    try {
        r_value = FixedString(std::string(v_text).c_str(), static_cast<uint32_t>(v_text.size())).ToNumber(10);
        return true;
    } catch (const std::exception&) { // BadExpException, IntOverflowException
        return false;
    }
}

} // namespace

bool ParseExtinfMicroseconds(std::string_view v_line, size_t v_tag_pos, uint64_t& r_microseconds)
{
    const size_t v_value_pos = v_tag_pos + EXTINF_TAG.size();
    const size_t v_comma = v_line.rfind(',');
    if (v_value_pos > v_line.size() || v_comma == std::string_view::npos || v_comma < v_value_pos) {
        return false;
    }
    const std::string_view v_value = v_line.substr(v_value_pos, v_comma - v_value_pos);
    const size_t v_point = v_value.find('.');
    uint64_t v_seconds = 0;
    if (!decimalValue(v_value.substr(0, v_point), v_seconds) || v_seconds > UINT64_MAX / MICROSECONDS_PER_SECOND) {
        return false;
    }
    uint64_t v_micro = v_seconds * MICROSECONDS_PER_SECOND;
    if (v_point != std::string_view::npos) {
        std::string v_fraction(v_value.substr(v_point + 1, FRACTION_DIGITS));
        v_fraction.resize(FRACTION_DIGITS, '0');
        uint64_t v_fraction_value = 0;
        if (!decimalValue(v_fraction, v_fraction_value) || v_micro > UINT64_MAX - v_fraction_value) {
            return false;
        }
        v_micro += v_fraction_value;
    }
    r_microseconds = v_micro;
    return true;
}

} // namespace DURedEzo_RazirOvEVud
