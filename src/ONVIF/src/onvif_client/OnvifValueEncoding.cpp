// OnvifValueEncoding.cpp
#include "OnvifValueEncoding.h"

#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace ONVIFCommunicationLib {

// Converts between value text and numbers, and between "PT" durations and whole seconds.
// DurationToSeconds takes the hour, minute and second parts from left to right through
// NumberBetween, which parses each with ParseIntText; SecondsToDuration splits a count back into
// those parts. Parse errors leave as exceptions for the caller.
int32_t ParseIntText(const std::string& cr_text)
{
    return std::stoi(cr_text, nullptr, 10);
}

float ParseFloatText(const std::string& cr_text)
{
    return std::stof(cr_text);
}

bool ParseBoolText(const std::string& cr_text) noexcept
{
    return cr_text == "true" || cr_text == "1" || cr_text == "yes";
}

namespace {

// The number between the first cr_start and the first v_end letter; the rest of the text
// after cr_start when the letter comes first. No cr_start at all is a bound error.
int64_t NumberBetween(const std::string& cr_text, const std::string& cr_start, char v_end)
{
    const size_t v_start = cr_text.find(cr_start);
    if (v_start == std::string::npos) {
        throw std::out_of_range("basic_string::substr");
    }
    const size_t v_begin = v_start + cr_start.size();
    const size_t v_stop = cr_text.find(v_end);
    // Testing v_stop < v_begin first keeps the unsigned length from wrapping around. In "PT1H30M",
    // start "H" and end 'M' give begin 4 and stop 6, so the part is "30".
    const std::string v_part =
        (v_stop == std::string::npos || v_stop < v_begin) ? cr_text.substr(v_begin) : cr_text.substr(v_begin, v_stop - v_begin);
    return ParseIntText(v_part);
}

} // namespace

int32_t DurationToSeconds(const std::string& cr_text)
{
    // The marker is the letter that ended the last part found, so skipped parts do no harm:
    // "PT1H5S" reads the seconds after "H" and gives 3605.
    std::string v_marker = "PT";
    int64_t v_hours = 0;
    int64_t v_minutes = 0;
    int64_t v_seconds = 0;
    if (cr_text.find('H') != std::string::npos) {
        v_hours = NumberBetween(cr_text, v_marker, 'H');
        v_marker = "H";
    }
    if (cr_text.find('M') != std::string::npos) {
        v_minutes = NumberBetween(cr_text, v_marker, 'M');
        v_marker = "M";
    }
    if (cr_text.find('S') != std::string::npos) {
        v_seconds = NumberBetween(cr_text, v_marker, 'S');
    }
    // Each part fits 32 bits, so the 64-bit sum cannot overflow.
    const int64_t v_total = v_hours * 3600 + v_minutes * 60 + v_seconds;
    if (v_total > std::numeric_limits<int32_t>::max() || v_total < std::numeric_limits<int32_t>::min()) {
        throw std::out_of_range("duration");
    }
    return static_cast<int32_t>(v_total);
}

std::string SecondsToDuration(int32_t v_seconds)
{
    // Widened before the sign change, because the negated smallest int32_t does not fit 32 bits.
    int64_t v_n = v_seconds;
    std::string v_text;
    if (v_n < 0) {
        v_text = "-";
        v_n = -v_n;
    }
    if (v_n == 0) {
        return "PT0S";
    }
    // 3725 gives 1 hour, 62 - 60 = 2 minutes and 3725 - 3600 - 120 = 5 seconds: "PT1H2M5S".
    const int64_t v_h = v_n / 3600;
    const int64_t v_m = v_n / 60 - v_h * 60;
    const int64_t v_s = v_n - v_h * 3600 - v_m * 60;
    v_text += "PT";
    if (v_h != 0) {
        v_text += std::to_string(v_h) + "H";
    }
    if (v_m != 0) {
        v_text += std::to_string(v_m) + "M";
    }
    if (v_s != 0) {
        v_text += std::to_string(v_s) + "S";
    }
    return v_text;
}

std::string FloatToText(float v_value)
{
    std::ostringstream v_stream;
    // Keeps the decimal separator a point whatever the global locale is.
    v_stream.imbue(std::locale::classic());
    v_stream << static_cast<double>(v_value);
    return v_stream.str();
}

} // namespace ONVIFCommunicationLib
