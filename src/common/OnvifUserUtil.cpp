// OnvifUserUtil.cpp
#include "OnvifUserUtil.h"

#include <cstdio>

#include "DURedEzo_Log.h"

namespace {

// The source text that the helpers' lines carry.
constexpr const char* UTIL_SOURCE = "./src/common/OnvifUserUtil";

} // namespace

namespace OnvifUtil {

// Builds the texts and writes the log lines behind the optional-value templates: a missing value
// is logged and thrown, a present one is turned into text by the ValueText overload for its type
// and written between a prefix and a suffix. Nothing is kept between calls.
void ThrowMissingOptional(const char* cp_value_text, const char* cp_context)
{
    char v_text[500];
    // A null pointer is replaced because %s must not receive one; longer texts are cut to 499
    // characters.
    std::snprintf(v_text, sizeof(v_text), "The Optional Value(%s) does not have a value. (%s)",
                  cp_value_text == nullptr ? "" : cp_value_text, cp_context == nullptr ? "" : cp_context);
    // Logged before the throw, so the line exists even if a caller swallows the exception.
    DURedEzo_RazirOvEVud::WriteLog(DURedEzo_RazirOvEVud::LOG_LV_TRACE, UTIL_SOURCE, "GetOptValue", __LINE__, "%s",
                                   v_text);
    throw OnvifCheckFailed(v_text);
}

void WriteOptionalValueLine(const DURedEzo_RazirOvEVud::IFixedString& cr_prefix, const std::string& cr_text,
                            const DURedEzo_RazirOvEVud::IFixedString& cr_suffix)
{
    DURedEzo_RazirOvEVud::WriteLog(DURedEzo_RazirOvEVud::LOG_LV_TRACE, UTIL_SOURCE, "OptionalValueLog", __LINE__,
                                   "%s%s%s", cr_prefix.GetString(), cr_text.c_str(), cr_suffix.GetString());
}

// The quotes make an empty string visible as "" in the log.
std::string ValueText(const std::string& cr_value)
{
    return "\"" + cr_value + "\"";
}

std::string ValueText(bool v_value)
{
    return v_value ? "true" : "false";
}

std::string ValueText(int32_t v_value)
{
    // The longest value, -2147483648, needs 11 characters and the NUL.
    char v_text[16];
    std::snprintf(v_text, sizeof(v_text), "%d", static_cast<int>(v_value));
    return v_text;
}

std::string ValueText(float v_value)
{
    // Six decimals are written, so 1.5 becomes "1.500000".
    char v_text[16];
    std::snprintf(v_text, sizeof(v_text), "%f", static_cast<double>(v_value));
    return v_text;
}

std::string ValueText(DurationSeconds v_value)
{
    return DurationToString(v_value.mv_seconds);
}

} // namespace OnvifUtil

std::string DurationToString(int32_t v_seconds)
{
    // Widened before multiplying, as 2147483647 * 1000 does not fit 32 bits; 60 gives "60000
    // [msec]".
    return std::to_string(static_cast<int64_t>(v_seconds) * 1000) + " [msec]";
}
