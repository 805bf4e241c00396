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

// libcurl's line naming the user it authenticates: "Server auth using Basic with user 'u'".
constexpr char NAMED_USER[] = "with user '";

// The lines of one piece. A first line that continues the last piece's open line is shown
// as "***"; the piece leaves its kind's line open when it ends without a line end.
void LogLines(CurlDebugData& r_data, curl_infotype v_type, const char* cp_direction, const char* p_data,
              size_t v_size)
{
    bool& r_open = r_data.LineOpen(v_type);
    bool v_continued = r_open;
    size_t v_begin = 0;
    while (v_begin < v_size) {
        size_t v_end = v_begin;
        while (v_end < v_size && p_data[v_end] != '\r' && p_data[v_end] != '\n') {
            ++v_end;
        }
        if (v_end > v_begin) {
            const std::string v_line =
                v_continued ? std::string("***") : MaskCurlDebugLine(std::string(p_data + v_begin, v_end - v_begin));
            DUREDEZO_LOG_AS(CURL_VERBOSE_LOG_LEVEL, "CurlDebugToLog", "[cURL](%s) %s %s", r_data.Label(),
                            cp_direction, v_line.c_str());
        }
        v_continued = false;
        v_begin = v_end + 1;
    }
    if (v_size > 0) {
        r_open = p_data[v_size - 1] != '\r' && p_data[v_size - 1] != '\n';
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
    const size_t v_user = v_line.find(NAMED_USER);
    if (v_user != std::string::npos) {
        v_line = v_line.substr(0, v_user + sizeof(NAMED_USER) - 1) + "***'";
    }
    // Request lines, redirect targets ("Location:") and libcurl's own texts may name a
    // pre-signed address or one with a user part: neither reaches the log.
    return MaskAddressUserParts(MaskAddressQueries(v_line));
}

bool& CurlDebugData::LineOpen(curl_infotype v_type)
{
    switch (v_type) {
    case CURLINFO_HEADER_IN:
        return mv_header_in_open;
    case CURLINFO_HEADER_OUT:
        return mv_header_out_open;
    default:
        return mv_text_open;
    }
}

int CurlDebugToLog(CURL* /*p_handle*/, curl_infotype v_type, char* p_data, size_t v_size, void* p_user_data)
{
    if (p_user_data == nullptr) {
        return 0;
    }
    try {
        CurlDebugData& r_data = *static_cast<CurlDebugData*>(p_user_data);
        switch (v_type) {
        case CURLINFO_TEXT:
            LogLines(r_data, v_type, "*", p_data, v_size);
            break;
        case CURLINFO_HEADER_OUT:
            LogLines(r_data, v_type, ">", p_data, v_size);
            break;
        case CURLINFO_HEADER_IN:
            LogLines(r_data, v_type, "<", p_data, v_size);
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
