// DURedEzo_cURL.h
// EasyCURL: one libcurl easy handle that runs one HTTP(S) request synchronously on the
// calling thread and hands the parsed reply to a callback. Every transfer speaks
// HTTP/1.1, allows only the schemes http and https, verifies TLS peers (against a given CA
// file alone, else the system trust store; only the camera's own address may switch that
// off), has a time-out and a reply-size limit, never reads the process's stdin, and sends
// libcurl's verbose output to the logger with credentials masked.
//
// libcurl must be initialised once per process (curl_global_sslset + curl_global_init)
// before the first EasyCURL is built; the application object does it.
//
// Threads: an EasyCURL is used by one thread, except RequestAbort, which any thread may call.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>

#include <curl/curl.h>

#include "DURedEzo_Exception.h"
#include "DURedEzo_Limits.h"
#include "DURedEzo_String.h"
#include "DURedEzo_cURLDebug.h"
#include "DURedEzo_cURLEndPoint.h"
#include "DURedEzo_cURLResponse.h"

namespace DURedEzo_RazirOvEVud {

// Query parameters: name to value, in byte order of the names.
using HttpParamMap = std::map<FixedString, FixedString>;
// Request header fields: name to value, names without regard to case.
using HttpHeaderFieldMap = std::map<FixedString, FixedString, HeaderNameLess>;

// The bound of a transfer whose caller gives no time-out (0).
constexpr uint32_t EASYCURL_DEFAULT_TIMEOUT_SEC = Limits::HTTP_DEFAULT_TIMEOUT_SEC;

// The largest reply a FixedString (32-bit length) can hold with its terminator; no reply
// limit goes above it.
constexpr size_t EASYCURL_REPLY_BYTES_CEILING = Limits::HTTP_REPLY_CEILING_BYTES;

// The bytes of one reply as libcurl delivers them (status line, headers, body), bounded.
struct ReplyBuffer {
    explicit ReplyBuffer(size_t v_limit) : mv_limit(v_limit) {}
    std::string mv_bytes;
    size_t mv_limit;          // at most this many bytes are kept
    bool mv_exceeded = false; // set when the peer sent more; the transfer was then ended
};

// Owns a libcurl header list; frees it on every way out.
class CURLHeaderList
{
public:
    CURLHeaderList() = default;
    ~CURLHeaderList();
    CURLHeaderList(const CURLHeaderList&) = delete;
    CURLHeaderList& operator=(const CURLHeaderList&) = delete;

    // Adds a copy of the text; throws std::bad_alloc when libcurl cannot.
    void Append(const IFixedString& cr_text);
    bool IsEmpty() const { return mp_list == nullptr; }
    curl_slist* Get() const { return mp_list; }

private:
    curl_slist* mp_list = nullptr;
};

// curl_easy_setopt with the value in the type its option documents: integers, enums and
// bool as long; texts, lists, callbacks and data as pointers. Throws CURLException.
template <typename T>
void SetCurlOption(CURL* p_curl, CURLoption v_option, T v_value)
{
    CURLcode v_result;
    if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
        v_result = curl_easy_setopt(p_curl, v_option, static_cast<long>(v_value));
    } else {
        v_result = curl_easy_setopt(p_curl, v_option, v_value);
    }
    if (v_result != CURLE_OK) {
        throw CURLException(static_cast<int32_t>(v_result));
    }
}

class EasyCURL
{
public:
    // Receives the parsed reply; it and the texts it points into live until the return.
    using ResponseCallback = void (*)(const HttpResponse& cr_response, void* p_user_data);

    // A handle that libcurl cannot create is logged ("cURLInitFailed"); the first option
    // then fails with the assertion "(this->mp_curl) != nullptr".
    explicit EasyCURL(const FixedString& cr_label);
    ~EasyCURL();
    EasyCURL(const EasyCURL&) = delete;
    EasyCURL& operator=(const EasyCURL&) = delete;

    // curl_easy_setopt with the value in the type its option documents: integers and bool
    // as long, texts, lists, callbacks and data as pointers. Throws CURLException.
    template <typename T>
    void SetOption(CURLoption v_option, T v_value)
    {
        DUREDEZO_ASSERT((this->mp_curl) != nullptr);
        SetCurlOption(mp_curl, v_option, v_value);
    }

    // Builds "http(s)://" + address + "?query", sends it (POST when post is set or a body is
    // given), parses the reply and calls the callback once. Every failure throws
    // (CURLException with libcurl's code, or 0 for an unparsable reply) and then the
    // callback is not called; an exception of the callback passes through.
    //   https + CA file: verify against that file; https + empty CA file: verify against
    //   the system trust store (unless SetPeerVerification(false)).
    //   time-out in seconds for the connection and the whole transfer; 0 means
    //   EASYCURL_DEFAULT_TIMEOUT_SEC.
    // A reply longer than the reply limit (SetMaxReplyBytes) ends the transfer at once
    // with CURLException(CURLE_FILESIZE_EXCEEDED) after a level-2 line.
    // The body is not copied by libcurl: it must live until the call returns (it does).
    void SendGetPostRequest(ResponseCallback p_callback, void* p_user_data, bool v_https, bool v_post,
                            const IFixedString& cr_address, const IPEndPoint* cp_proxy, const HttpParamMap& cr_query,
                            const HttpHeaderFieldMap& cr_headers, const IFixedString& cr_body,
                            const IFixedString& cr_cookie_file, const IFixedString& cr_ca_file, uint32_t v_timeout_sec);
    // The same with the time-out in milliseconds (0 means EASYCURL_DEFAULT_TIMEOUT_SEC).
    void SendGetPostRequestMs(ResponseCallback p_callback, void* p_user_data, bool v_https, bool v_post,
                              const IFixedString& cr_address, const IPEndPoint* cp_proxy, const HttpParamMap& cr_query,
                              const HttpHeaderFieldMap& cr_headers, const IFixedString& cr_body,
                              const IFixedString& cr_cookie_file, const IFixedString& cr_ca_file,
                              uint32_t v_timeout_ms);

    // One transfer of a whole https address whose body goes to the caller's
    // CURLOPT_WRITEFUNCTION and CURLOPT_WRITEDATA, set before the call (for a large body
    // that must not be held in memory, such as an update image); an upload also sets
    // CURLOPT_UPLOAD, CURLOPT_READFUNCTION, CURLOPT_READDATA, CURLOPT_INFILESIZE_LARGE and
    // any CURLOPT_HTTPHEADER. Only https, also for redirects; HTTP/1.1; TLS 1.2 or later,
    // the peer and its host name verified against cr_ca_file alone (empty: the system's
    // store); the masked verbose output; a connection and a whole-transfer time-out in
    // milliseconds (0: EASYCURL_DEFAULT_TIMEOUT_SEC); RequestAbort ends it. The caller's
    // data, read and header pointers are cleared from the handle on return.
    // Returns libcurl's result, and the HTTP status in r_status (0 when none came).
    CURLcode PerformHttpsTransfer(const std::string& cr_url, const IFixedString& cr_ca_file,
                                  uint32_t v_connect_timeout_ms, uint32_t v_timeout_ms, long& r_status);

    // A connect limit below the transfer's time-out (milliseconds; 0: the time-out's).
    void SetConnectTimeoutMs(uint32_t v_ms) { mv_connect_timeout_ms = v_ms; }

    // HTTPS without peer and host verification when false. Only for requests to the
    // camera's own configured address; every other transfer keeps the default (true).
    void SetPeerVerification(bool v_verify) { mv_verify_peer = v_verify; }

    // The most bytes a reply may have (status line and headers included); default
    // Limits::MAX_HTTP_REPLY_BYTES, at most EASYCURL_REPLY_BYTES_CEILING.
    void SetMaxReplyBytes(size_t v_bytes)
    {
        mv_max_reply_bytes = v_bytes < EASYCURL_REPLY_BYTES_CEILING ? v_bytes : EASYCURL_REPLY_BYTES_CEILING;
    }
    size_t GetMaxReplyBytes() const { return mv_max_reply_bytes; }

    // Ends a running (or the next) transfer of this object at once with
    // CURLE_ABORTED_BY_CALLBACK. Any thread.
    void RequestAbort();
    bool IsAbortRequested() const { return mv_abort_requested.load(); }

    // curl_easy_escape / curl_easy_unescape; never throw; a failure gives the empty text.
    FixedString URLEncode(const IFixedString& cr_text);
    FixedString URLDecode(const IFixedString& cr_text);

    CURL* GetHandle() const { return mp_curl; }
    const FixedString& GetLabel() const { return mv_label; }

private:
    void applyRequestOptions(bool v_https, bool v_post, const IFixedString& cr_address, const IPEndPoint* cp_proxy,
                             const HttpParamMap& cr_query, const IFixedString& cr_body,
                             const IFixedString& cr_cookie_file, const IFixedString& cr_ca_file,
                             uint32_t v_timeout_ms);
    void applyVerbose();
    // TLS 1.2 or later and the peer verification of a https request (see SendGetPostRequest).
    void applyTlsOptions(const IFixedString& cr_ca_file);
    CURLcode perform();

    CURL* mp_curl = nullptr;  // null when libcurl gave no handle
    FixedString mv_label;     // shown in the log lines of the transfer
    CurlDebugData mv_debug;   // the handle's CURLOPT_DEBUGDATA (label and open lines)
    bool mv_verify_peer = true;
    size_t mv_max_reply_bytes = Limits::MAX_HTTP_REPLY_BYTES;
    uint32_t mv_connect_timeout_ms = 0; // 0: the transfer's time-out
    std::atomic<bool> mv_abort_requested{false};
    std::mutex mv_multi_mutex; // guards mp_multi (its life while another thread wakes it)
    CURLM* mp_multi = nullptr; // the multi handle of the running transfer, else null
};

// The libcurl write callback: appends size * count bytes to the ReplyBuffer p_user_context.
// A reply that would pass the buffer's limit sets mv_exceeded and returns 0, so libcurl
// ends the transfer (CURLE_WRITE_ERROR).
size_t AppendResponseData(char* p_data, size_t v_size, size_t v_count, void* p_user_context);

// The result of a finished transfer into r_reply: a write error caused by the reply limit
// becomes CURLE_FILESIZE_EXCEEDED (as does libcurl's own check of a Content-Length over the
// limit), with a level-2 line naming the limit and the label.
CURLcode CheckReplyLimit(CURLcode v_result, const ReplyBuffer& cr_reply, const FixedString& cr_label);

// URL encoding and decoding with a handle (which may be null); never throw.
FixedString URLEncodeWith(CURL* p_curl, const IFixedString& cr_text);
FixedString URLDecodeWith(CURL* p_curl, const IFixedString& cr_text);

// Appends "?name=value&..." (names and values URL-encoded, each up to its first NUL) to
// the URL when the map is not empty.
void AppendQueryToUrl(CURL* p_curl, std::string& r_url, const HttpParamMap& cr_query);

// The read callback of every handle: gives nothing, so libcurl never reads stdin.
size_t CurlNoInput(char* p_buffer, size_t v_size, size_t v_count, void* p_user);

// "<directory of the running executable>/data/cacert.pem"; empty when /proc/self/exe
// cannot be read. The default CA file of the service connection.
FixedString DefaultCAFilePath();

} // namespace DURedEzo_RazirOvEVud
