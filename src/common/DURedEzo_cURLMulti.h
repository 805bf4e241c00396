// DURedEzo_cURLMulti.h
// MultiCURL: one easy handle driven through libcurl's multi interface to upload one file
// as a multipart POST, and CURLMimePart, the scope holder of its MIME structure. Same
// transfer rules as EasyCURL (HTTP/1.1, http/https only, never stdin, bounded time, the
// reply bounded by Limits::MAX_HTTP_REPLY_BYTES). It speaks plain HTTP only, so no CA
// setting applies to it.
#pragma once

#include <cstdint>
#include <type_traits>

#include <curl/curl.h>

#include "DURedEzo_Exception.h"
#include "DURedEzo_FilePath.h"
#include "DURedEzo_Limits.h"
#include "DURedEzo_String.h"
#include "DURedEzo_cURL.h"
#include "DURedEzo_cURLDebug.h"

namespace DURedEzo_RazirOvEVud {

// The limit of one upload.
constexpr int64_t MULTICURL_UPLOAD_LIMIT_MS = Limits::HTTP_UPLOAD_LIMIT_MS;

// Owns a MIME structure with one part; frees it on every way out.
class CURLMimePart
{
public:
    explicit CURLMimePart(CURL* p_curl);
    ~CURLMimePart();
    CURLMimePart(const CURLMimePart&) = delete;
    CURLMimePart& operator=(const CURLMimePart&) = delete;

    void SetName(const IFixedString& cr_name);
    void SetFileName(const IFixedString& cr_name);
    void SetType(const IFixedString& cr_type);
    // Length 0 means the text's own length.
    void SetData(const char* cp_data, size_t v_length);
    curl_mime* Get() const { return mp_mime; }

private:
    curl_mime* mp_mime = nullptr;
    curl_mimepart* mp_part = nullptr;
};

class MultiCURL
{
public:
    explicit MultiCURL(const FixedString& cr_label);
    ~MultiCURL();
    MultiCURL(const MultiCURL&) = delete;
    MultiCURL& operator=(const MultiCURL&) = delete;

    template <typename T>
    void SetOption(CURLoption v_option, T v_value)
    {
        DUREDEZO_ASSERT((this->mp_curl) != nullptr);
        SetCurlOption(mp_curl, v_option, v_value);
    }

    // POSTs the file as the multipart field "file" to "http://" + address + query. True when
    // the server answered 200; false when the file cannot be read or another status came.
    // Throws CURLException for a failed transfer or after MULTICURL_UPLOAD_LIMIT_MS (28).
    bool UploadFile(const IFixedString& cr_address, const FilePath& cr_file, const HttpParamMap& cr_query,
                    const HttpHeaderFieldMap& cr_headers);

    FixedString URLEncode(const IFixedString& cr_text);
    FixedString URLDecode(const IFixedString& cr_text);

private:
    void performMulti(const ReplyBuffer& cr_reply);

    CURL* mp_curl = nullptr; // null when libcurl gave no handle
    FixedString mv_label;
    CurlDebugData mv_debug; // the handle's CURLOPT_DEBUGDATA
};

} // namespace DURedEzo_RazirOvEVud
