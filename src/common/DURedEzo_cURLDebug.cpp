// DURedEzo_cURLDebug.cpp
#include "DURedEzo_cURLDebug.h"

#include <cstring>

#include "DURedEzo_Log.h"
#include "DURedEzo_UrlText.h"

namespace DURedEzo_RazirOvEVud {

namespace {

const char* const sv_masked_fields[] = {"Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie"};

bool EqualsIgnoreCase(const std::string& cr_text, size_t v_length, const char* cp_name)
{
    const size_t v_name_length = std::strlen(cp_name);
    if (v_length != v_name_length) {
        return false;
    }
    for (size_t v_i = 0; v_i < v_length; ++v_i) {
        char v_a = cr_text[v_i];
        char v_b = cp_name[v_i];
        if (v_a >= 'A' && v_a <= 'Z') {
            v_a = static_cast<char>(v_a + ('a' - 'A'));
        }
        if (v_b >= 'A' && v_b <= 'Z') {
            v_b = static_cast<char>(v_b + ('a' - 'A'));
        }
        if (v_a != v_b) {
            return false;
        }
    }
    return true;
}

void LogLines(const char* cp_label, const char* cp_direction, const char* p_data, size_t v_size, bool v_mask)
{
    size_t v_begin = 0;
    while (v_begin < v_size) {
        size_t v_end = v_begin;
        while (v_end < v_size && p_data[v_end] != '\r' && p_data[v_end] != '\n') {
            ++v_end;
        }
        if (v_end > v_begin) {
            std::string v_line(p_data + v_begin, v_end - v_begin);
            if (v_mask) {
                v_line = MaskCurlDebugLine(v_line);
            }
            DUREDEZO_LOG_AS(CURL_VERBOSE_LOG_LEVEL, "CurlDebugToLog", "[cURL](%s) %s %s", cp_label,
                            cp_direction, v_line.c_str());
        }
        v_begin = v_end + 1;
    }
}

} // namespace

std::string MaskCurlDebugLine(const std::string& cr_line)
{
    std::string v_line = cr_line;
    const size_t v_colon = v_line.find(':');
    if (v_colon != std::string::npos) {
        for (const char* cp_name : sv_masked_fields) {
            if (EqualsIgnoreCase(v_line, v_colon, cp_name)) {
                return v_line.substr(0, v_colon) + ": ***";
            }
        }
    }
    // Request lines, redirect targets ("Location:") and libcurl's own texts may name a
    // pre-signed address: no query reaches the log.
    return MaskAddressQueries(v_line);
}

int CurlDebugToLog(CURL* /*p_handle*/, curl_infotype v_type, char* p_data, size_t v_size, void* p_user_data)
{
    try {
        const char* cp_label = p_user_data != nullptr ? static_cast<const char*>(p_user_data) : "";
        switch (v_type) {
        case CURLINFO_TEXT:
            LogLines(cp_label, "*", p_data, v_size, true);
            break;
        case CURLINFO_HEADER_OUT:
            LogLines(cp_label, ">", p_data, v_size, true);
            break;
        case CURLINFO_HEADER_IN:
            LogLines(cp_label, "<", p_data, v_size, true);
            break;
        default:
            // Bodies and TLS records may carry secrets and are not logged.
            break;
        }
    } catch (...) {
        // Logging never ends a transfer.
    }
    return 0;
}

} // namespace DURedEzo_RazirOvEVud
