// OnvifValueEncoding.h
// Text forms of the ONVIF values: integers, reals and booleans as the camera writes them,
// XML Schema durations (hours, minutes and seconds only) and the client's float text.
// No shared state; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace ONVIFCommunicationLib {

// std::stoi in base 10: leading blanks skipped, trailing characters ignored.
// std::invalid_argument / std::out_of_range with the text "stoi".
int32_t ParseIntText(const std::string& cr_text);

// std::stof (strtof syntax); errors with the text "stof".
float ParseFloatText(const std::string& cr_text);

// "true", "1" and "yes" are true; every other text is false.
bool ParseBoolText(const std::string& cr_text) noexcept;

// "PT" duration to seconds: hours, minutes and seconds parts, each optional; fractions of
// a second are cut off; a text without H, M and S gives 0. The sum is computed in 64 bits:
// std::out_of_range("duration") when it does not fit 32 bits, std::out_of_range when an
// H/M/S part has no start marker before it (a date part such as P1DT2H), and the "stoi"
// errors for a part without a leading number.
int32_t DurationToSeconds(const std::string& cr_text);

// Seconds to "PT[nH][nM][nS]", "PT0S" for 0. A negative count is written with a leading
// minus sign ("-PT5S"), the XML Schema form of a negative duration.
std::string SecondsToDuration(int32_t v_seconds);

// The float widened to double in the stream's default format (6 significant digits,
// classic locale): 5 -> "5", 0.5 -> "0.5", 1234567 -> "1.23457e+06".
std::string FloatToText(float v_value);

} // namespace ONVIFCommunicationLib
