// DURedEzo_PayloadReader.h
// GetJsonValueFromDeviceMethodCBPayload: the one way in which the direct-method
// procedures read a typed item of their JSON payload. It logs every read, tells a missing
// item (the caller's action decides what that means) from an item of the wrong type
// (ExceptionJsonValueBadType with the item name), and chains: a read whose flag is false
// on entry does nothing, so the first missing item stops the reads after it.
//
// Thread: any; the payload is read by one thread at a time (JSON value classes).
#pragma once

#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <typeinfo>

#include "DURedEzo_AplEventMethods.h"
#include "DURedEzo_Exception.h"
#include "DURedEzo_JSON.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_String.h"

namespace DURedEzo_RazirOvEVud {

// ---- conversions (std::bad_cast for a value of another JSON type, null included) ----

inline double GetDoubleFromJsonValue(const JSONValueBase& cr_value)
{
    return dynamic_cast<const JSONValue_Number&>(cr_value).GetValue();
}

// Truncated toward zero; beyond the 64-bit range the nearest limit.
inline int64_t GetIntegerFromJsonValue(const JSONValueBase& cr_value)
{
    const double v_number = dynamic_cast<const JSONValue_Number&>(cr_value).GetValue();
    // 2^63 is exactly representable; every double below it converts without overflow.
    constexpr double c_limit = 9223372036854775808.0;
    if (v_number >= c_limit) {
        return std::numeric_limits<int64_t>::max();
    }
    if (v_number <= -c_limit) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(std::trunc(v_number));
}

inline bool GetBoolFromJsonValue(const JSONValueBase& cr_value)
{
    return dynamic_cast<const JSONValue_Boolean&>(cr_value).GetValue();
}

// A copy of the text; an empty text gives the empty string.
inline FixedString GetStringFromJsonValue(const JSONValueBase& cr_value)
{
    const char* cp_text = dynamic_cast<const JSONValue_String&>(cr_value).GetValue();
    if (cp_text == nullptr || cp_text[0] == '\0') {
        return FixedString();
    }
    return FixedString(cp_text);
}

inline void ConvertJsonValue(const JSONValueBase& cr_value, double& r_out) { r_out = GetDoubleFromJsonValue(cr_value); }
inline void ConvertJsonValue(const JSONValueBase& cr_value, int64_t& r_out) { r_out = GetIntegerFromJsonValue(cr_value); }
inline void ConvertJsonValue(const JSONValueBase& cr_value, bool& r_out) { r_out = GetBoolFromJsonValue(cr_value); }
inline void ConvertJsonValue(const JSONValueBase& cr_value, FixedString& r_out) { r_out = GetStringFromJsonValue(cr_value); }

// ---- missing-item actions: called with the item name and the lookup's text ----

// The absence is only reported through the flag.
struct NoMissingAction {
    void operator()(const FixedString& /*cr_name*/, const FixedString& /*cr_text*/) const {}
};

// "parameter %s : %s" at level 6.
struct LogDirectMethodParameter {
    void operator()(const FixedString& cr_name, const FixedString& cr_text) const
    {
        WriteLog(LOG_LV_TRACE, "src/main/DURedEzo_AplEventMediator.cpp", "operator()", __LINE__, "parameter %s : %s",
                 cr_name.GetString(), cr_text.GetString());
    }
};

// Refuses the whole method: "errorSoftException" queued, status 400, code
// "parameterError: <name>", message the text (AplEventDirectMethod::SetParameterError).
struct SetParameterError {
    explicit SetParameterError(AplEventDirectMethod& r_event) : mr_event(r_event) {}
    void operator()(const FixedString& cr_name, const FixedString& cr_text) const
    {
        mr_event.SetParameterError(cr_name, cr_text);
    }
    AplEventDirectMethod& mr_event; // borrowed for the read
};

/// Reads the item cr_name of cr_payload as T (double, int64_t, bool or FixedString).
/// r_read: true on entry to read; on return true when read, false when missing (a false
/// on entry returns at once). r_value is left unchanged unless the item was read.
/// Throws ExceptionJsonValueBadType (message: the item name) for a wrong type.
template <typename T, typename MISSING_ACTION>
void GetJsonValueFromDeviceMethodCBPayload(bool& r_read, T& r_value, const JSONValue_Object& cr_payload,
                                           const FixedString& cr_name, const FixedString& cr_method,
                                           const MISSING_ACTION& cr_missing_action)
{
    if (!r_read) {
        return;
    }
    DUREDEZO_LOG_AS(LOG_LV_TRACE, "GetJsonValueFromDeviceMethodCBPayload", "[%s] Parsing (%s)",
                    cr_method.GetString(), cr_name.GetString());
    std::shared_ptr<JSONValueBase> p_item;
    try {
        p_item = cr_payload.GetValue(cr_name.GetString());
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG_AS(LOG_LV_TRACE, "GetJsonValueFromDeviceMethodCBPayload",
                        "[%s] The specified JSON Item[%s] does not Exist", cr_method.GetString(), cr_name.GetString());
        r_read = false;
        cr_missing_action(cr_name, FixedString::FromLimitedText(cr_e.what()));
        return;
    }
    T v_value{};
    try {
        ConvertJsonValue(*p_item, v_value);
    } catch (const std::bad_cast& cr_e) {
        DUREDEZO_LOG_AS(LOG_LV_TRACE, "GetJsonValueFromDeviceMethodCBPayload", "[%s] An error occurred. (%s)",
                        cr_method.GetString(), cr_e.what());
        throw ExceptionJsonValueBadType(cr_name.GetString());
    }
    r_value = v_value;
    p_item.reset();
    r_read = true;
}

} // namespace DURedEzo_RazirOvEVud
