// DURedEzo_UrlText.cpp
#include "DURedEzo_UrlText.h"

#include <cstring>
#include <memory>

#include <curl/curl.h>

namespace DURedEzo_RazirOvEVud {

namespace {

constexpr char HTTPS_PREFIX[] = "https://";
constexpr size_t HTTPS_PREFIX_LENGTH = sizeof(HTTPS_PREFIX) - 1;

// The characters an image address may hold after its scheme: word characters and
// / : % # $ & ? ( ) ~ . = + -
bool IsImageUrlChar(char v_char)
{
    if ((v_char >= 'A' && v_char <= 'Z') || (v_char >= 'a' && v_char <= 'z') || (v_char >= '0' && v_char <= '9')) {
        return true;
    }
    return v_char != '\0' && std::strchr("_/:%#$&?()~.=+-", v_char) != nullptr;
}

// A query in a line of libcurl ends at a blank (curl refuses an address with one) or the
// line's end; a quote or a bracket may be part of it.
bool EndsQuery(char v_char)
{
    return v_char == ' ' || v_char == '\t' || v_char == '\r' || v_char == '\n';
}

// The authority of an address (user part, host, port) ends at its path, query or
// fragment, or where the query of a line would end.
bool EndsAuthority(char v_char)
{
    return v_char == '/' || v_char == '?' || v_char == '#' || EndsQuery(v_char);
}

struct UrlFree {
    void operator()(CURLU* p_url) const { curl_url_cleanup(p_url); }
};

// One part of a parsed address; empty when it has none.
std::string UrlPart(CURLU* p_url, CURLUPart v_part)
{
    char* p_text = nullptr;
    if (curl_url_get(p_url, v_part, &p_text, 0) != CURLUE_OK || p_text == nullptr) {
        return std::string();
    }
    std::string v_text(p_text);
    curl_free(p_text);
    return v_text;
}

} // namespace

bool HasHttpsScheme(const char* cp_text, size_t v_length)
{
    return cp_text != nullptr && v_length >= HTTPS_PREFIX_LENGTH &&
           std::memcmp(cp_text, HTTPS_PREFIX, HTTPS_PREFIX_LENGTH) == 0;
}

bool IsAcceptedImageUrl(const char* cp_text, size_t v_length, size_t v_max_chars)
{
    if (v_length > v_max_chars || v_length <= HTTPS_PREFIX_LENGTH || !HasHttpsScheme(cp_text, v_length)) {
        return false;
    }
    for (size_t v_i = HTTPS_PREFIX_LENGTH; v_i < v_length; ++v_i) {
        if (!IsImageUrlChar(cp_text[v_i])) {
            return false;
        }
    }
    return true;
}

std::string AddressForLog(const std::string& cr_url)
{
    if (cr_url.find('\0') != std::string::npos) {
        return ADDRESS_NOT_SHOWN;
    }
    const std::unique_ptr<CURLU, UrlFree> p_url(curl_url());
    if (!p_url || curl_url_set(p_url.get(), CURLUPART_URL, cr_url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return ADDRESS_NOT_SHOWN;
    }
    const std::string v_scheme = UrlPart(p_url.get(), CURLUPART_SCHEME);
    const std::string v_host = UrlPart(p_url.get(), CURLUPART_HOST);
    if (v_scheme.empty() || v_host.empty()) {
        return ADDRESS_NOT_SHOWN;
    }
    return v_scheme + "://" + v_host + UrlPart(p_url.get(), CURLUPART_PATH);
}

std::string MaskAddressQueries(const std::string& cr_text)
{
    std::string v_out;
    v_out.reserve(cr_text.size());
    bool v_in_query = false;
    for (const char v_char : cr_text) {
        if (v_in_query) {
            if (!EndsQuery(v_char)) {
                continue;
            }
            v_in_query = false;
        } else if (v_char == '?') {
            v_out += "?***";
            v_in_query = true;
            continue;
        }
        v_out.push_back(v_char);
    }
    return v_out;
}

std::string MaskAddressUserParts(const std::string& cr_text)
{
    constexpr char SCHEME_END[] = "://";
    std::string v_out;
    v_out.reserve(cr_text.size());
    size_t v_copied = 0; // cr_text before this index is in v_out
    for (size_t v_mark = cr_text.find(SCHEME_END); v_mark != std::string::npos;
         v_mark = cr_text.find(SCHEME_END, v_copied)) {
        const size_t v_start = v_mark + sizeof(SCHEME_END) - 1;
        size_t v_end = v_start;
        size_t v_at = std::string::npos; // the last '@' of the authority
        for (; v_end < cr_text.size() && !EndsAuthority(cr_text[v_end]); ++v_end) {
            if (cr_text[v_end] == '@') {
                v_at = v_end;
            }
        }
        v_out.append(cr_text, v_copied, v_start - v_copied);
        if (v_at != std::string::npos) {
            v_out += "***";
            v_out.append(cr_text, v_at, v_end - v_at);
        } else {
            v_out.append(cr_text, v_start, v_end - v_start);
        }
        v_copied = v_end;
    }
    v_out.append(cr_text, v_copied, std::string::npos);
    return v_out;
}

} // namespace DURedEzo_RazirOvEVud
