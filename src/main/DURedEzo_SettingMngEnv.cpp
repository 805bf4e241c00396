// DURedEzo_SettingMngEnv.cpp
#include "DURedEzo_SettingMngEnv.h"

#include <arpa/inet.h>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

namespace {

// Wraps the process environment for the settings code: typed readers, setters that turn values
// back into text, and a few helpers for single settings. The readers go through readEnv, which
// calls getenv and has logEnvValue trace the result, with the value hidden when IsSecretEnvName
// finds a mark in the name. A false result covers the unset variable; a true one does not mean
// that the text was well formed. GetEnvUInt16, GetAlarmPort and GetGwboxIpAddress build on those
// readers.
constexpr const char* MASKED_VALUE = "***";

void logEnvValue(const char* cp_func, const char* cp_name, const char* cp_value)
{
    if (cp_value == nullptr) {
        DUREDEZO_LOG_AS(LOG_LV_TRACE, cp_func, "%s=NULL", cp_name);
        return;
    }
    DUREDEZO_LOG_AS(LOG_LV_TRACE, cp_func, "%s=%s", cp_name, IsSecretEnvName(cp_name) ? MASKED_VALUE : cp_value);
}

// A null name counts as unset and is logged as "(null)", so getenv is not called with it. The
// returned pointer belongs to the environment and a later setenv may invalidate it, so callers
// convert or copy the text at once.
const char* readEnv(const char* cp_func, const char* cp_name)
{
    const char* cp_value = (cp_name == nullptr) ? nullptr : std::getenv(cp_name);
    logEnvValue(cp_func, cp_name == nullptr ? "(null)" : cp_name, cp_value);
    return cp_value;
}

} // namespace

bool IsSecretEnvName(const char* cp_name)
{
    if (cp_name == nullptr) {
        return false;
    }
    // Matched anywhere in the name and case-sensitively: VANTREL_SETTINGS_KEY is hidden through
    // "KEY". A new secret variable needs one of these marks in its name, or a new mark here.
    static const char* const cp_marks[] = {"PASSWORD", "PASS", "REGCODE", "KEY", "SECRET", "TOKEN"};
    for (const char* cp_mark : cp_marks) {
        if (std::strstr(cp_name, cp_mark) != nullptr) {
            return true;
        }
    }
    return false;
}

bool GetEnvInteger(const char* cp_name, int64_t& r_value)
{
    const char* cp_value = readEnv("GetEnvInteger", cp_name);
    if (cp_value == nullptr) {
        r_value = 0;
        return false;
    }
    // "12ab" gives 12, and text without leading digits gives 0 with a true return, so only the
    // return value tells it from an unset variable.
    r_value = static_cast<int64_t>(std::strtoll(cp_value, nullptr, 10));
    return true;
}

bool GetEnvString(const char* cp_name, FixedString& r_value)
{
    const char* cp_value = readEnv("GetEnvString", cp_name);
    if (cp_value == nullptr) {
        r_value = FixedString();
        return false;
    }
    r_value = FixedString(cp_value);
    return true;
}

bool GetEnvString(const char* cp_name, char*& rp_value)
{
    const char* cp_value = readEnv("GetEnvString", cp_name);
    rp_value = nullptr;
    if (cp_value == nullptr) {
        return false;
    }
    const size_t v_length = std::strlen(cp_value);
    char* p_copy = static_cast<char*>(std::malloc(v_length + 1));
    if (p_copy == nullptr) {
        DUREDEZO_LOG(LOG_LV_ERROR, "Cannot copy the value of %s: out of memory.", cp_name);
        return false;
    }
    std::memcpy(p_copy, cp_value, v_length + 1);
    rp_value = p_copy;
    return true;
}

bool GetEnvBoolean(const char* cp_name, bool& r_value)
{
    const char* cp_value = readEnv("GetEnvBoolean", cp_name);
    if (cp_value == nullptr) {
        r_value = false;
        return false;
    }
    // Any other text, such as "1", gives false with a true return. "True" as written by
    // SetEnvBoolean reads back as true because case is ignored.
    r_value = CompareStringIgnoreCase(cp_value, 0, "true", 0, 0) == 0;
    return true;
}

bool GetEnvBinary(const char* cp_name, uint8_t* p_buffer, uint32_t v_size)
{
    const char* cp_value = readEnv("GetEnvBinary", cp_name);
    if (cp_value == nullptr || p_buffer == nullptr) {
        return false;
    }
    const size_t v_length = std::strlen(cp_value);
    // v_i counts digits and v_i / 2 bytes. With v_size 2, "0a1b2c" stores 0x0a and 0x1b, then
    // stops at v_i 4 because 4 / 2 is no longer below 2.
    for (size_t v_i = 0; v_i < v_length && v_i / 2 < v_size; v_i += 2) {
        unsigned char v_byte = 0;
        if (std::sscanf(cp_value + v_i, "%2hhx", &v_byte) == 1) {
            p_buffer[v_i / 2] = v_byte;
        }
    }
    return true;
}

bool GetEnvBinarySize(const char* cp_name, int32_t& r_size)
{
    const char* cp_value = readEnv("GetEnvBinarySize", cp_name);
    if (cp_value == nullptr) {
        r_size = 0;
        return false;
    }
    r_size = static_cast<int32_t>(std::strlen(cp_value) / 2);
    return true;
}

bool SetEnvBoolean(const char* cp_name, bool v_value)
{
    return ::setenv(cp_name, v_value ? "True" : "False", 1) == 0;
}

bool SetEnvInteger(const char* cp_name, int64_t v_value)
{
    char v_text[32];
    std::snprintf(v_text, sizeof(v_text), "%" PRId64, v_value);
    return ::setenv(cp_name, v_text, 1) == 0;
}

bool SetEnvString(const char* cp_name, const FixedString& cr_value)
{
    return ::setenv(cp_name, cr_value.GetString(), 1) == 0;
}

bool SetEnvBinary(const char* cp_name, const uint8_t* cp_data, uint32_t v_length)
{
    if (cp_data == nullptr && v_length > 0) {
        return false;
    }
    char* p_text = static_cast<char*>(std::malloc(static_cast<size_t>(v_length) * 2 + 1));
    if (p_text == nullptr) {
        return false;
    }
    // With v_length 0 the loop does not run, and the variable is set to an empty text.
    p_text[0] = '\0';
    for (uint32_t v_i = 0; v_i < v_length; ++v_i) {
        // Size 3 is two digits and the terminator; the next pair overwrites that terminator, and
        // the last one lands in the extra byte allocated above.
        std::snprintf(p_text + v_i * 2, 3, "%02x", cp_data[v_i]);
    }
    const bool v_done = ::setenv(cp_name, p_text, 1) == 0;
    std::free(p_text);
    return v_done;
}

uint16_t GetEnvUInt16(const char* cp_name)
{
    int64_t v_value = 0;
    // The result can be ignored: an unset variable leaves 0, which passes the range check without
    // an error line.
    GetEnvInteger(cp_name, v_value);
    if (v_value < 0 || v_value > UINT16_MAX) {
        DUREDEZO_LOG(LOG_LV_ERROR, "The value of %s does not fit a 16-bit field: %" PRId64,
                     cp_name, v_value);
        return 0;
    }
    return static_cast<uint16_t>(v_value);
}

int64_t GetAlarmPort()
{
    int64_t v_port = 0;
    GetEnvInteger("VANTREL_IPRO_ALARM_PORT", v_port);
    return v_port;
}

FixedString GetGwboxIpAddress()
{
    char* p_value = nullptr;
    if (!GetEnvString("VANTREL_GWBOX_IPADDRESS", p_value) || p_value == nullptr) {
        return FixedString();
    }
    struct in_addr v_addr {};
    // Accepted and refused text both go on to the free below, since this function owns the copy.
    const bool v_valid = ::inet_pton(AF_INET, p_value, &v_addr) == 1;
    FixedString v_result = v_valid ? FixedString(p_value) : FixedString();
    std::free(p_value);
    return v_result;
}

} // namespace DURedEzo_RazirOvEVud
