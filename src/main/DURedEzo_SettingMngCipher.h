// DURedEzo_SettingMngCipher.h
// The cipher of the two settings files: AES-128-ECB with PKCS #7 padding (OpenSSL EVP),
// so that `openssl enc -aes-128-ecb -K <key>` reads and writes the same files. The key is
// VANTREL_SETTINGS_KEY (32 hexadecimal digits); unset or empty means the built-in key, so
// files written before the setting existed stay readable. The key is never logged.
#pragma once

#include <cstdint>
#include <vector>

#include "DURedEzo_String.h"

namespace DURedEzo_RazirOvEVud {

constexpr uint32_t SETTINGS_KEY_BYTES = 16;

// The key in use. Throws SettingException when VANTREL_SETTINGS_KEY is set but is not
// 32 hexadecimal digits.
void GetSettingsKey(uint8_t (&r_key)[SETTINGS_KEY_BYTES]);
// True when VANTREL_SETTINGS_KEY is unset, empty or 32 hexadecimal digits. Logs nothing.
bool IsSettingsKeyValid();

// Replaces r_out with the encryption of the text's bytes. Returns false without touching
// r_out when memory ran out (logged, "errorMemResource" queued). Other failures are
// logged, queued as "errorSoftException" and thrown on (SettingException and others).
bool Encrypt(std::vector<uint8_t>& r_out, const FixedString& cr_text);
// Sets r_out to the decryption of the bytes (padding checked and stripped). The same
// failure rules as Encrypt; a length that is no multiple of 16, a wrong key or damaged
// data throw.
bool Decrypt(FixedString& r_out, const std::vector<uint8_t>& cr_enc_data);

} // namespace DURedEzo_RazirOvEVud
