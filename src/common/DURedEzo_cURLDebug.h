// DURedEzo_cURLDebug.h
// libcurl's verbose output, routed to the logger instead of stderr. Credentials never
// reach a line: the values of Authorization, Proxy-Authorization, Cookie and Set-Cookie
// are replaced by "***", and the query of every address in a line (the request line, a
// redirect's Location, libcurl's own texts) is hidden: pre-signed addresses carry their
// signature there. Bodies and TLS records are not logged.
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

// CURLOPT_DEBUGFUNCTION; p_user_data is the label text (const char*) shown in each line.
int CurlDebugToLog(CURL* p_handle, curl_infotype v_type, char* p_data, size_t v_size, void* p_user_data);

} // namespace DURedEzo_RazirOvEVud
