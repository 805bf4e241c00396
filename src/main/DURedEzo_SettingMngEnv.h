// DURedEzo_SettingMngEnv.h
// Readers and writers of the environment variables that configure one client instance.
// Every reader logs what it read at level 6 ("%s=%s", or "%s=NULL" when unset); values of
// secret variables (passwords, registration code, keys) are logged as "***".
// Thread: any; the environment is read once at start, before other threads run.
#pragma once

#include <cstdint>

#include "DURedEzo_String.h"

namespace DURedEzo_RazirOvEVud {

// out = strtoll(value, base 10) (leading digits, no end check); false and 0 when unset.
bool GetEnvInteger(const char* cp_name, int64_t& r_value);
// out = the value (empty when set but empty); false and the empty text when unset.
bool GetEnvString(const char* cp_name, FixedString& r_value);
// out = a heap copy made with malloc (the caller frees it with free); false and null when
// unset or when the copy cannot be allocated.
bool GetEnvString(const char* cp_name, char*& rp_value);
// out = the value equals "true" in any ASCII letter case; false and false when unset.
bool GetEnvBoolean(const char* cp_name, bool& r_value);
// Reads pairs of hexadecimal digits into at most v_size bytes; false (buffer unchanged)
// when unset.
bool GetEnvBinary(const char* cp_name, uint8_t* p_buffer, uint32_t v_size);
// out = length of the value / 2; false and 0 when unset.
bool GetEnvBinarySize(const char* cp_name, int32_t& r_size);

// Setters (setenv with overwrite); true on success.
bool SetEnvBoolean(const char* cp_name, bool v_value);       // "True" / "False"
bool SetEnvInteger(const char* cp_name, int64_t v_value);    // "%ld"
bool SetEnvString(const char* cp_name, const FixedString& cr_value);
bool SetEnvBinary(const char* cp_name, const uint8_t* cp_data, uint32_t v_length); // "%02x" per byte

// A number read into an unsigned 16-bit field: the value when it fits (0 to 65535), else
// 0 with a level-2 line naming the variable, so that the validation's "<= 0" check reports
// it instead of the field silently keeping the low bits.
uint16_t GetEnvUInt16(const char* cp_name);

// VANTREL_IPRO_ALARM_PORT through GetEnvInteger; 0 when unset.
int64_t GetAlarmPort();
// VANTREL_GWBOX_IPADDRESS when inet_pton(AF_INET) accepts it, else the empty text.
FixedString GetGwboxIpAddress();

// True for the variables whose values never reach a log line.
bool IsSecretEnvName(const char* cp_name);

} // namespace DURedEzo_RazirOvEVud
