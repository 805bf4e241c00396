// DURedEzo_SettingMngCipher.cpp
#include "DURedEzo_SettingMngCipher.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <openssl/evp.h>

#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_FaultReport.h"
#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

namespace {

// The built-in key of the file format; used when VANTREL_SETTINGS_KEY is unset or empty.
constexpr uint8_t cv_builtin_key[SETTINGS_KEY_BYTES] = {0x5b, 0x3e, 0x7a, 0x41, 0xc6, 0x9d, 0x02, 0xf4,
                                                        0xe8, 0xb1, 0x7c, 0x53, 0xa9, 0x0d, 0x6f, 0x21};
// The AES block size in bytes. The output buffers are sized by it, and encrypted input must be a
// multiple of it.
constexpr size_t cv_block_unit = 16U;

// Lets a unique_ptr own the OpenSSL context, so it is freed on every way out of the cipher
// functions, including the throws between their steps.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p_ctx) const { EVP_CIPHER_CTX_free(p_ctx); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

CipherCtxPtr newContext()
{
    CipherCtxPtr p_ctx(EVP_CIPHER_CTX_new());
    if (!p_ctx) {
        // Reported as exhausted memory so that Encrypt and Decrypt return false for it, instead of
        // passing on an exception as they do for cipher errors.
        throw std::bad_alloc();
    }
    return p_ctx;
}

// Returns 0 to 15, or -1 for any other character, which GetSettingsKey uses to reject the whole
// key.
int hexValue(char v_char)
{
    if (v_char >= '0' && v_char <= '9') {
        return v_char - '0';
    }
    if (v_char >= 'a' && v_char <= 'f') {
        return v_char - 'a' + 10;
    }
    if (v_char >= 'A' && v_char <= 'F') {
        return v_char - 'A' + 10;
    }
    return -1;
}

// Logs "[<op>] Error: "<what>"", queues it as "errorSoftException".
void reportCipherError(const char* cp_func, const char* cp_op, const std::exception& cr_e)
{
    char v_text[256];
    // A message longer than the buffer is cut off, still terminated, so the log and the queued
    // report carry the same shortened text.
    std::snprintf(v_text, sizeof(v_text), "[%s] Error: \"%s\"", cp_op, cr_e.what());
    DUREDEZO_LOG_AS(LOG_LV_ERROR, cp_func, "%s", v_text);
    FaultReportQueue::SetErrorInfo(errorSoftException, FixedString(v_text));
}

void reportBadAlloc(const char* cp_func, const std::bad_alloc& cr_e)
{
    DUREDEZO_REPORT_EXCEPTION_AS(cp_func, cp_func, cr_e);
}

void encryptCore(std::vector<uint8_t>& r_out, const FixedString& cr_text)
{
    const std::vector<uint8_t> v_plain(cr_text.GetString(), cr_text.GetString() + cr_text.GetLength());
    uint8_t v_key[SETTINGS_KEY_BYTES];
    GetSettingsKey(v_key);
    CipherCtxPtr p_ctx = newContext();
    // Padding adds 1 to 16 bytes, so even a text of whole blocks grows by one: 20 bytes need 32,
    // 32 need 48 and an empty text needs 16.
    std::vector<uint8_t> v_buffer(v_plain.size() / cv_block_unit * cv_block_unit + cv_block_unit);
    // ECB takes no initialisation vector, hence the last null. Cipher and mode must match those in
    // decryptCore, or files already stored can no longer be read.
    if (EVP_EncryptInit_ex(p_ctx.get(), EVP_aes_128_ecb(), nullptr, v_key, nullptr) != 1) {
        OPENSSL_cleanse(v_key, sizeof(v_key));
        throw SettingException("EVP_EncryptInit_ex() failed.");
    }
    // The context has its own key schedule from here on, so the local copy of the key is erased on
    // success just as on failure.
    OPENSSL_cleanse(v_key, sizeof(v_key));
    int v_update = 0;
    if (EVP_EncryptUpdate(p_ctx.get(), v_buffer.data(), &v_update, v_plain.data(), static_cast<int>(v_plain.size())) != 1) {
        throw SettingException("EVP_EncryptUpdate() failed.");
    }
    int v_final = 0;
    if (EVP_EncryptFinal_ex(p_ctx.get(), v_buffer.data() + v_update, &v_final) != 1) {
        throw SettingException("EVP_EncryptFinal_ex() failed.");
    }
    // Assigned only after the last cipher step, so a failed step leaves the caller's r_out as it
    // was.
    r_out.assign(v_buffer.begin(), v_buffer.begin() + v_update + v_final);
}

void decryptCore(FixedString& r_out, const std::vector<uint8_t>& cr_enc_data)
{
    // An empty input passes this check but fails in EVP_DecryptFinal_ex, since even an empty text
    // is stored as one block.
    DUREDEZO_ASSERT((cr_enc_data.size() % cv_block_unit) == 0U);
    uint8_t v_key[SETTINGS_KEY_BYTES];
    GetSettingsKey(v_key);
    CipherCtxPtr p_ctx = newContext();
    // The spare block is room that OpenSSL asks for when decrypting with padding, beyond the size
    // of the input.
    std::vector<uint8_t> v_buffer(cr_enc_data.size() + cv_block_unit);
    if (EVP_DecryptInit_ex(p_ctx.get(), EVP_aes_128_ecb(), nullptr, v_key, nullptr) != 1) {
        OPENSSL_cleanse(v_key, sizeof(v_key));
        throw SettingException("EVP_DecryptInit_ex() failed.");
    }
    OPENSSL_cleanse(v_key, sizeof(v_key));
    int v_update = 0;
    if (EVP_DecryptUpdate(p_ctx.get(), v_buffer.data(), &v_update, cr_enc_data.data(),
                          static_cast<int>(cr_enc_data.size())) != 1) {
        throw SettingException("EVP_DecryptUpdate() failed.");
    }
    int v_final = 0;
    // Checks and removes the padding. A wrong key or damaged data usually shows up here and
    // becomes a SettingException.
    if (EVP_DecryptFinal_ex(p_ctx.get(), v_buffer.data() + v_update, &v_final) != 1) {
        throw SettingException("EVP_DecryptFinal_ex() failed.");
    }
    // The update step holds back the last block until its padding is checked: 32 encrypted bytes
    // of a 20-byte text give 16 here and 4 from the final step.
    const uint32_t v_length = static_cast<uint32_t>(v_update + v_final);
    r_out = v_length == 0 ? FixedString() : FixedString(reinterpret_cast<const char*>(v_buffer.data()), v_length);
    // The decrypted text can contain keys, so the work buffer is erased before its memory is given
    // back.
    OPENSSL_cleanse(v_buffer.data(), v_buffer.size());
}

} // namespace

void GetSettingsKey(uint8_t (&r_key)[SETTINGS_KEY_BYTES])
{
    const char* cp_hex = std::getenv("VANTREL_SETTINGS_KEY");
    if (cp_hex == nullptr || cp_hex[0] == '\0') {
        std::memcpy(r_key, cv_builtin_key, sizeof(r_key));
        return;
    }
    // Checking the length first lets the loop read two digits per byte without passing the end of
    // the text.
    if (std::strlen(cp_hex) != SETTINGS_KEY_BYTES * 2) {
        throw SettingException("VANTREL_SETTINGS_KEY must be 32 hexadecimal digits.");
    }
    for (uint32_t v_i = 0; v_i < SETTINGS_KEY_BYTES; ++v_i) {
        const int v_high = hexValue(cp_hex[v_i * 2]);
        const int v_low = hexValue(cp_hex[v_i * 2 + 1]);
        if (v_high < 0 || v_low < 0) {
            // Erases the bytes decoded so far, so that a caller catching the exception is not left
            // with part of a key.
            OPENSSL_cleanse(r_key, sizeof(r_key));
            throw SettingException("VANTREL_SETTINGS_KEY must be 32 hexadecimal digits.");
        }
        // The high digit comes first: "1f" gives 1 * 16 + 15 = 31.
        r_key[v_i] = static_cast<uint8_t>(v_high * 16 + v_low);
    }
}

// Runs the same decoding as the cipher functions, so the validation at start cannot disagree with
// them. An unset or empty variable counts as valid, because the built-in key then applies.
bool IsSettingsKeyValid()
{
    uint8_t v_key[SETTINGS_KEY_BYTES];
    try {
        GetSettingsKey(v_key);
    } catch (const SettingException&) {
        return false;
    }
    OPENSSL_cleanse(v_key, sizeof(v_key));
    return true;
}

// Callers must handle two kinds of failure: false for exhausted memory, and an exception, already
// logged and queued, for the rest. The bad_alloc handler has to stay first, since std::exception
// is its base class and would catch it too.
bool Encrypt(std::vector<uint8_t>& r_out, const FixedString& cr_text)
{
    try {
        encryptCore(r_out, cr_text);
        return true;
    } catch (const std::bad_alloc& cr_e) {
        reportBadAlloc("Encrypt", cr_e);
        return false;
    } catch (const std::exception& cr_e) {
        reportCipherError("Encrypt", "Encrypt", cr_e);
        throw;
    }
}

// Fails in the same two ways as Encrypt. The difference matters to the settings reader, whose
// ReadResult keeps missing cipher output apart from a file that cannot be decrypted.
bool Decrypt(FixedString& r_out, const std::vector<uint8_t>& cr_enc_data)
{
    try {
        decryptCore(r_out, cr_enc_data);
        return true;
    } catch (const std::bad_alloc& cr_e) {
        reportBadAlloc("Decrypt", cr_e);
        return false;
    } catch (const std::exception& cr_e) {
        reportCipherError("Decrypt", "Decrypt", cr_e);
        throw;
    }
}

} // namespace DURedEzo_RazirOvEVud
