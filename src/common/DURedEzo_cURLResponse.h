// DURedEzo_cURLResponse.h
// HttpResponse: one HTTP/1.x reply as libcurl delivers it with CURLOPT_HEADER set (status
// line, header block, body; possibly preceded by interim or challenge replies of the same
// transfer). The record keeps one shared reference to the reply bytes; version, code,
// reason, header names and values and body are views into them.
//
// Header names are compared without regard to letter case (HTTP field names are
// case-insensitive): GetHeaders().find(StringAdaptor("content-type", 0)) finds
// "Content-Type". The views are not NUL-terminated at their own length (except the body,
// which runs to the end of the reply); use GetLength().
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "DURedEzo_String.h"

namespace DURedEzo_RazirOvEVud {

// Case-insensitive (ASCII) byte order of header names, for every header map of the client.
struct HeaderNameLess {
    bool operator()(const IFixedString& cr_a, const IFixedString& cr_b) const;
    bool operator()(const FixedString& cr_a, const FixedString& cr_b) const
    {
        return (*this)(static_cast<const IFixedString&>(cr_a), static_cast<const IFixedString&>(cr_b));
    }
    bool operator()(const StringAdaptor& cr_a, const StringAdaptor& cr_b) const
    {
        return (*this)(static_cast<const IFixedString&>(cr_a), static_cast<const IFixedString&>(cr_b));
    }
    bool operator()(const std::string& cr_a, const std::string& cr_b) const;
};

// Header fields as plain strings (the replies of the synchronous camera requests).
using HttpHeaderMap = std::map<std::string, std::string, HeaderNameLess>;

// The marker SplitHeaderLine gives for an empty line.
extern const FixedString HttpBlankLineMarker; // "(blank)"

class HttpResponse
{
public:
    using HeaderViewMap = std::map<StringAdaptor, StringAdaptor, HeaderNameLess>;

    // Parses. Empty data: AssertFailedException. A malformed status or header line:
    // CURLException with code 0 (after a level-6 line).
    explicit HttpResponse(const FixedString& cr_whole_data);
    ~HttpResponse() = default;
    HttpResponse(const HttpResponse&) = delete;
    HttpResponse& operator=(const HttpResponse&) = delete;

    const StringAdaptor& GetVersion() const { return mv_version; }
    const StringAdaptor& GetResponseCodeText() const { return mv_response_code; }
    const StringAdaptor& GetReasonPhrase() const { return mv_reason_phrase; }
    const HeaderViewMap& GetHeaders() const { return mv_headers; }
    const StringAdaptor& GetBody() const { return mv_body; }
    // The status code as a number (three decimal digits in a parsed reply).
    int64_t GetResponseCode() const;
    // The value of a header field (name in any letter case); false when absent.
    bool FindHeader(const char* cp_name, StringAdaptor& r_value) const;

private:
    FixedString mv_whole_data;      // the reply bytes; every view points into them
    StringAdaptor mv_version;
    StringAdaptor mv_response_code;
    StringAdaptor mv_reason_phrase;
    HeaderViewMap mv_headers;       // one entry per name; the last field of a name wins
    StringAdaptor mv_body;
};

// Reads "HTTP/x.y NNN reason". Empty result on success, else the error message.
FixedString ParseStatusLine(StringAdaptor& r_version, StringAdaptor& r_code, StringAdaptor& r_reason,
                            const IFixedString& cr_line);
// Splits "name: value". Empty result on success, HttpBlankLineMarker for an empty line,
// else the error message.
FixedString SplitHeaderLine(StringAdaptor& r_name, StringAdaptor& r_value, const IFixedString& cr_line);

} // namespace DURedEzo_RazirOvEVud
