// DURedEzo_cURLResponse.cpp
#include "DURedEzo_cURLResponse.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "DURedEzo_Exception.h"
#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

// Turns the raw bytes of one transfer into views on its status line, header fields and body. The
// HttpResponse constructor drives the work: a LineCursor hands it lines, ParseStatusLine takes the
// first and SplitHeaderLine the following ones until an empty line. If the line after that is
// again a valid status line, the headers gathered so far are dropped and parsing starts over, so
// the last reply wins; otherwise the remaining bytes are the body. Header lookups go through
// HeaderNameLess, which folds ASCII letter case.
const FixedString HttpBlankLineMarker{"(blank)"};

namespace {

// A view of exactly v_length bytes; an empty view for length 0 (a StringAdaptor built
// from a text and 0 would measure up to the first NUL instead).
StringAdaptor MakeView(const char* cp_text, size_t v_length)
{
    return v_length == 0 ? StringAdaptor() : StringAdaptor(cp_text, static_cast<uint32_t>(v_length));
}

bool IsDigit(char v_char)
{
    return v_char >= '0' && v_char <= '9';
}

// The whole token matches ^[Hh][Tt]{2}[Pp]\/[0-9]\.[0-9]$.
bool IsHttpVersionToken(const char* cp_text, size_t v_length)
{
    // The length test comes first because the checks below read indexes 0 to 7 of a text that need
    // not end in NUL. "HTTP/2" has 6 characters and is refused here.
    if (v_length != 8) {
        return false;
    }
    auto v_is = [](char v_char, char v_upper) { return v_char == v_upper || v_char == v_upper + ('a' - 'A'); };
    return v_is(cp_text[0], 'H') && v_is(cp_text[1], 'T') && v_is(cp_text[2], 'T') && v_is(cp_text[3], 'P') &&
           cp_text[4] == '/' && IsDigit(cp_text[5]) && cp_text[6] == '.' && IsDigit(cp_text[7]);
}

// The whole token matches ^[0-9]{3}$.
bool IsResponseCodeToken(const char* cp_text, size_t v_length)
{
    return v_length == 3 && IsDigit(cp_text[0]) && IsDigit(cp_text[1]) && IsDigit(cp_text[2]);
}

// Compares byte by byte with A-Z folded to lower case; when the common part is equal, the shorter
// name comes first. "Host" against "hostname" shares 4 bytes and gives 0 - 1 = -1, while "Host"
// against "HOST" gives 0.
int CompareNames(const char* cp_a, size_t v_a, const char* cp_b, size_t v_b)
{
    const size_t v_common = v_a < v_b ? v_a : v_b;
    for (size_t v_i = 0; v_i < v_common; ++v_i) {
        // Without the cast, bytes above 127 would be negative where char is signed, and the order
        // would depend on the platform.
        int v_ca = static_cast<unsigned char>(cp_a[v_i]);
        int v_cb = static_cast<unsigned char>(cp_b[v_i]);
        if (v_ca >= 'A' && v_ca <= 'Z') {
            v_ca += 'a' - 'A';
        }
        if (v_cb >= 'A' && v_cb <= 'Z') {
            v_cb += 'a' - 'A';
        }
        if (v_ca != v_cb) {
            return v_ca - v_cb;
        }
    }
    return (v_a > v_common ? 1 : 0) - (v_b > v_common ? 1 : 0);
}

// Walks the reply line by line. CR LF, a lone CR and a lone LF each end a line; a reply
// that ends with a line end has an empty last line.
class LineCursor
{
public:
    LineCursor(const char* cp_data, size_t v_size) : mp_data(cp_data), mv_size(v_size) {}

    // The next line; false when there is none.
    bool Next(StringAdaptor& r_line)
    {
        if (mv_done) {
            return false;
        }
        const size_t v_begin = mv_next;
        size_t v_end = v_begin;
        while (v_end < mv_size && mp_data[v_end] != '\r' && mp_data[v_end] != '\n') {
            ++v_end;
        }
        r_line = MakeView(mp_data + v_begin, v_end - v_begin);
        // Only a line that runs into the end of the data finishes the walk. For "a\r\nb" the first
        // call stops at 1 and sets mv_next to 3; the second stops at 4, the size, and sets
        // mv_done.
        if (v_end == mv_size) {
            mv_done = true;
            mv_next = mv_size;
        } else if (mp_data[v_end] == '\r' && v_end + 1 < mv_size && mp_data[v_end + 1] == '\n') {
            mv_next = v_end + 2;
        } else {
            mv_next = v_end + 1;
        }
        return true;
    }
    // Still true when the data ends with a line end, because the empty last line is yet to be
    // returned.
    bool HasNext() const { return !mv_done; }
    // Offset of the first byte after the line end of the line last returned.
    size_t NextOffset() const { return mv_next; }

private:
    const char* mp_data;
    size_t mv_size;
    size_t mv_next = 0;
    bool mv_done = false;
};

} // namespace

// Names that differ only in letter case are less in neither direction, so a map treats them as one
// key.
bool HeaderNameLess::operator()(const IFixedString& cr_a, const IFixedString& cr_b) const
{
    return CompareNames(cr_a.GetString(), cr_a.GetLength(), cr_b.GetString(), cr_b.GetLength()) < 0;
}

bool HeaderNameLess::operator()(const std::string& cr_a, const std::string& cr_b) const
{
    return CompareNames(cr_a.data(), cr_a.size(), cr_b.data(), cr_b.size()) < 0;
}

// Cuts at the first two spaces and checks each token before going on. In "HTTP/1.1 200 OK" the
// spaces are at 8 and 12, so the code is bytes 9 to 11 and the reason starts at 13. On an error,
// views already set stay set, so they count only after an empty result.
FixedString ParseStatusLine(StringAdaptor& r_version, StringAdaptor& r_code, StringAdaptor& r_reason,
                            const IFixedString& cr_line)
{
    const char* cp_text = cr_line.GetString();
    const size_t v_length = cr_line.GetLength();
    size_t v_first_blank = 0;
    while (v_first_blank < v_length && cp_text[v_first_blank] != ' ') {
        ++v_first_blank;
    }
    if (v_first_blank == v_length) {
        return FixedString("There is no HTTP Response Code.");
    }
    r_version = MakeView(cp_text, v_first_blank);
    if (!IsHttpVersionToken(cp_text, v_first_blank)) {
        return FixedString("Invalid expression for HTTP Version.");
    }
    const size_t v_code_begin = v_first_blank + 1;
    size_t v_second_blank = v_code_begin;
    while (v_second_blank < v_length && cp_text[v_second_blank] != ' ') {
        ++v_second_blank;
    }
    r_code = MakeView(cp_text + v_code_begin, v_second_blank - v_code_begin);
    if (!IsResponseCodeToken(cp_text + v_code_begin, v_second_blank - v_code_begin)) {
        return FixedString("Invalid expression for Response Code.");
    }
    // The reason may be missing together with its space. Clearing it keeps the reason of an
    // earlier reply in the same transfer from staying behind.
    if (v_second_blank == v_length) {
        r_reason = StringAdaptor();
    } else {
        r_reason = MakeView(cp_text + v_second_blank + 1, v_length - v_second_blank - 1);
    }
    return FixedString();
}

// Splits at the first colon, so "Host: cam:80" gives "Host" and "cam:80". Spaces after the colon
// are dropped, while tabs and trailing blanks stay in the value. The outputs are written only when
// a colon is found.
FixedString SplitHeaderLine(StringAdaptor& r_name, StringAdaptor& r_value, const IFixedString& cr_line)
{
    const char* cp_text = cr_line.GetString();
    const size_t v_length = cr_line.GetLength();
    if (v_length == 0) {
        return HttpBlankLineMarker;
    }
    size_t v_colon = 0;
    while (v_colon < v_length && cp_text[v_colon] != ':') {
        ++v_colon;
    }
    if (v_colon == v_length) {
        // The message holds at most 255 characters; the line may hold NUL bytes, so it is
        // copied with its length.
        std::string v_message = "The header line does not have ':'. (\"";
        const void* cp_nul = std::memchr(cp_text, '\0', v_length);
        v_message.append(cp_text, cp_nul == nullptr ? v_length : static_cast<const char*>(cp_nul) - cp_text);
        v_message += "\")";
        if (v_message.size() > 255) {
            v_message.resize(255);
        }
        return FixedString(v_message.c_str(), static_cast<uint32_t>(v_message.size()));
    }
    r_name = MakeView(cp_text, v_colon);
    size_t v_value_begin = v_colon + 1;
    while (v_value_begin < v_length && cp_text[v_value_begin] == ' ') {
        ++v_value_begin;
    }
    r_value = MakeView(cp_text + v_value_begin, v_length - v_value_begin);
    return FixedString();
}

HttpResponse::HttpResponse(const FixedString& cr_whole_data) : mv_whole_data(cr_whole_data)
{
    DUREDEZO_ASSERT(cr_whole_data.IsEmpty() == false);
    // The views must point into the member's bytes rather than rely on the argument, which may be
    // gone after construction.
    const char* cp_data = mv_whole_data.GetString();
    const size_t v_size = mv_whole_data.GetLength();
    LineCursor v_cursor(cp_data, v_size);
    StringAdaptor v_line;
    bool v_expect_status = true;
    while (v_cursor.Next(v_line)) {
        if (v_expect_status) {
            const FixedString v_error = ParseStatusLine(mv_version, mv_response_code, mv_reason_phrase, v_line);
            if (!v_error.IsEmpty()) {
                DUREDEZO_LOG(LOG_LV_TRACE,
                             "failed in analyzing the Status Line of the HTTP Response. (%s)", v_error.GetString());
                throw CURLException(0);
            }
            v_expect_status = false;
            continue;
        }
        StringAdaptor v_name;
        StringAdaptor v_value;
        const FixedString v_result = SplitHeaderLine(v_name, v_value, v_line);
        if (v_result.IsEmpty()) {
            // A repeated name replaces the value, but the key stays the view of its first
            // spelling.
            mv_headers[v_name] = v_value;
            continue;
        }
        // The marker cannot be mistaken for an error, since the error text starts with "The header
        // line".
        if (v_result != HttpBlankLineMarker) {
            DUREDEZO_LOG(LOG_LV_TRACE,
                         "failed in analyzing the Header Line of the HTTP Response. (%s)", v_result.GetString());
            throw CURLException(0);
        }
        // End of a header block: either another response follows, or the body.
        const size_t v_body_begin = v_cursor.NextOffset();
        // The empty line was also the end of the data, so mv_body stays an empty view.
        if (!v_cursor.HasNext()) {
            break;
        }
        // Reading ahead on a copy leaves v_cursor in front of the next line, so the loop can read
        // it again as a status line.
        LineCursor v_peek = v_cursor;
        StringAdaptor v_next_line;
        v_peek.Next(v_next_line);
        StringAdaptor v_version;
        StringAdaptor v_code;
        StringAdaptor v_reason;
        // An interim "HTTP/1.1 100 Continue" block followed by "HTTP/1.1 200 OK" takes this way;
        // without the clear, fields of the first block would mix with those of the second.
        if (ParseStatusLine(v_version, v_code, v_reason, v_next_line).IsEmpty()) {
            mv_headers.clear();
            v_expect_status = true;
            continue;
        }
        // The body is taken by offset, not by lines, so its own line ends are kept.
        mv_body = MakeView(cp_data + v_body_begin, v_size - v_body_begin);
        break;
    }
}

// The constructor lets only three digits through, so the result lies between 0 and 999.
int64_t HttpResponse::GetResponseCode() const
{
    return FixedString(mv_response_code).ToSignedNumber(10);
}

bool HttpResponse::FindHeader(const char* cp_name, StringAdaptor& r_value) const
{
    // Length 0 makes the adaptor measure cp_name up to its NUL. When nothing is found, r_value
    // keeps its old content.
    const auto v_found = mv_headers.find(StringAdaptor(cp_name, 0));
    if (v_found == mv_headers.end()) {
        return false;
    }
    r_value = v_found->second;
    return true;
}

} // namespace DURedEzo_RazirOvEVud
