// DURedEzo_cURLDebug.h
// libcurl's verbose output, routed to the logger instead of stderr. Credentials never
// reach a line: the values of Authorization, Proxy-Authorization, Cookie and Set-Cookie
// are replaced by "***", and the query and the user part of every address in a line (the
// request line, a redirect's Location, libcurl's own texts) are hidden: pre-signed
// addresses carry their signature in the query, and a user part may be a token. libcurl's
// own line naming the user it authenticates shows "***" for it. Bodies and TLS records
// are not logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <curl/curl.h>

namespace DURedEzo_RazirOvEVud {

// The level of the verbose lines; verbose output is switched on at this threshold.
constexpr int32_t CURL_VERBOSE_LOG_LEVEL = 5;

// One header or request line with its secret parts masked (no line end in or out).
std::string MaskCurlDebugLine(const std::string& cr_line);

// The CURLOPT_DEBUGDATA of one handle: the label shown in each line, and what one call of
// the callback leaves to the next. libcurl may hand a long request line or header over in
// several pieces; a piece that ends inside a line is continued by the next one, and that
// continuation is shown as "***" up to the line's end, since the piece before may have
// ended inside a query or a masked field.
// Thread: that of the handle's transfer. It must live as long as the handle uses it.
class CurlDebugData
{
public:
    explicit CurlDebugData(const char* cp_label) : mv_label(cp_label != nullptr ? cp_label : "") {}
    CurlDebugData(const CurlDebugData&) = delete;
    CurlDebugData& operator=(const CurlDebugData&) = delete;

    const char* Label() const { return mv_label.c_str(); }
    // Whether the last piece of this kind (text, header in, header out) ended inside a line.
    bool& LineOpen(curl_infotype v_type);

private:
    std::string mv_label;
    bool mv_text_open = false;
    bool mv_header_in_open = false;
    bool mv_header_out_open = false;
};

// CURLOPT_DEBUGFUNCTION; p_user_data is the handle's CurlDebugData.
int CurlDebugToLog(CURL* p_handle, curl_infotype v_type, char* p_data, size_t v_size, void* p_user_data);

} // namespace DURedEzo_RazirOvEVud
