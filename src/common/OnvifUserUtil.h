// OnvifUserUtil.h
// Reading and logging the optional values of the ONVIF records.
//
//   GetOptValue(cr_config.mv_Resolution, "cr_config.mv_Resolution", "Resolution")
// returns a reference to the contained value, or logs and throws OnvifUtil::OnvifCheckFailed
// naming the missing value and the caller's context.
//   OptionalValueLog(FixedString(" mv_Name: "), cr_config.mv_Name, FixedString(""))
// writes one level-6 line in a fixed text form per value type.
//
// The ONVIF records themselves live above this folder; the range and resolution forms are
// recognised by their members (mv_Min/mv_Max, mv_Width/mv_Height). No shared state; any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "DURedEzo_Exception.h"
#include "DURedEzo_String.h"

namespace OnvifUtil {

// OnvifCheckFailed ("[ONVIF Check Failed] <text>") is declared with the exception family.

// Logs "The Optional Value(<value>) does not have a value. (<context>)" at level 6 and
// throws OnvifCheckFailed with it. Never returns.
[[noreturn]] void ThrowMissingOptional(const char* cp_value_text, const char* cp_context);

// Writes one level-6 line "<prefix><text><suffix>" (function "OptionalValueLog").
void WriteOptionalValueLine(const DURedEzo_RazirOvEVud::IFixedString& cr_prefix, const std::string& cr_text,
                            const DURedEzo_RazirOvEVud::IFixedString& cr_suffix);

// A duration held as whole seconds (the SessionTimeout members); logs in milliseconds.
struct DurationSeconds {
    int32_t mv_seconds = 0;
};

} // namespace OnvifUtil

/// The contained value. Throws OnvifUtil::OnvifCheckFailed (after a level-6 line) when the
/// optional is empty. cp_value_text names the expression, cp_context what is checked.
template <class T>
T& GetOptValue(std::optional<T>& r_value, const char* cp_value_text, const char* cp_context)
{
    if (!r_value.has_value()) {
        OnvifUtil::ThrowMissingOptional(cp_value_text, cp_context);
    }
    return *r_value;
}

template <class T>
const T& GetOptValue(const std::optional<T>& cr_value, const char* cp_value_text, const char* cp_context)
{
    if (!cr_value.has_value()) {
        OnvifUtil::ThrowMissingOptional(cp_value_text, cp_context);
    }
    return *cr_value;
}

/// "[%d * %d]" with the Width and Height of a resolution.
template <class RESOLUTION>
std::string ResolutionToString(const RESOLUTION& cr_resolution)
{
    char v_text[64];
    std::snprintf(v_text, sizeof(v_text), "[%d * %d]", static_cast<int>(cr_resolution.mv_Width),
                  static_cast<int>(cr_resolution.mv_Height));
    return v_text;
}

/// The seconds times 1000 (64-bit) followed by " [msec]".
std::string DurationToString(int32_t v_seconds);

namespace OnvifUtil {

template <class T, class = void>
struct IsIntRange : std::false_type {};
template <class T>
struct IsIntRange<T, std::void_t<decltype(std::declval<T>().mv_Min), decltype(std::declval<T>().mv_Max)>>
    : std::is_integral<decltype(std::declval<T>().mv_Min)> {};

template <class T, class = void>
struct IsResolution : std::false_type {};
template <class T>
struct IsResolution<T, std::void_t<decltype(std::declval<T>().mv_Width), decltype(std::declval<T>().mv_Height)>>
    : std::true_type {};

std::string ValueText(const std::string& cr_value);
std::string ValueText(bool v_value);
std::string ValueText(int32_t v_value);
std::string ValueText(float v_value);
std::string ValueText(DurationSeconds v_value);

template <class T>
std::string ValueText(const T& cr_value)
{
    if constexpr (IsIntRange<T>::value) {
        char v_text[64];
        std::snprintf(v_text, sizeof(v_text), "[%d, %d]", static_cast<int>(cr_value.mv_Min),
                      static_cast<int>(cr_value.mv_Max));
        return v_text;
    } else if constexpr (IsResolution<T>::value) {
        return ResolutionToString(cr_value);
    } else {
        static_assert(IsIntRange<T>::value || IsResolution<T>::value, "no log form for this value type");
        return std::string();
    }
}

} // namespace OnvifUtil

/// Logs "<prefix>(None)<suffix>" for an absent value, else "<prefix><value text><suffix>".
template <class T>
void OptionalValueLog(const DURedEzo_RazirOvEVud::IFixedString& cr_prefix, const std::optional<T>& cr_value,
                      const DURedEzo_RazirOvEVud::IFixedString& cr_suffix)
{
    OnvifUtil::WriteOptionalValueLine(cr_prefix, cr_value.has_value() ? OnvifUtil::ValueText(*cr_value) : "(None)",
                                      cr_suffix);
}

/// A SessionTimeout member (seconds) for OptionalValueLog.
inline std::optional<OnvifUtil::DurationSeconds> AsDuration(const std::optional<int32_t>& cr_seconds)
{
    if (!cr_seconds.has_value()) {
        return std::nullopt;
    }
    return OnvifUtil::DurationSeconds{*cr_seconds};
}
