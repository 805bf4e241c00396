// DURedEzo_cURL.cpp
#include "DURedEzo_cURL.h"

#include <algorithm>
#include <cstring>
#include <limits.h>
#include <new>
#include <string>
#include <unistd.h>

#include "DURedEzo_Limits.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_cURLDebug.h"

namespace DURedEzo_RazirOvEVud {

namespace {

// The bytes of a text up to its first NUL.
size_t TextLengthToNul(const IFixedString& cr_text)
{
    // The search stays within the stated length, so the text needs no terminator: the five bytes
    // "ab", NUL, "cd" give 2, and a text without a NUL gives its full length.
    const char* cp_text = cr_text.GetString();
    const size_t v_length = cr_text.GetLength();
    const void* cp_nul = std::memchr(cp_text, '\0', v_length);
    return cp_nul == nullptr ? v_length : static_cast<size_t>(static_cast<const char*>(cp_nul) - cp_text);
}

// Releases the multi handle of one transfer on every way out, after the other threads
// have lost sight of it.
class MultiTransferScope
{
public:
    // Takes over p_multi, but only borrows the easy handle, the mutex and the published pointer,
    // which must outlive this object. perform() passes members of its EasyCURL, so they do.
    MultiTransferScope(CURL* p_easy, CURLM* p_multi, std::mutex& r_mutex, CURLM*& r_published)
        : mp_easy(p_easy), mp_multi(p_multi), mr_mutex(r_mutex), mr_published(r_published)
    {
    }
    ~MultiTransferScope()
    {
        {
            // RequestAbort() wakes the multi handle while holding this same mutex. Once the
            // pointer is cleared under the lock, no other thread can still be using the handle
            // that is cleaned up below.
            std::lock_guard<std::mutex> v_lock(mr_mutex);
            mr_published = nullptr;
        }
        // False when curl_multi_add_handle failed and perform() threw before Publish(). An added
        // easy handle has to leave the multi handle before that is cleaned up, since EasyCURL goes
        // on using it for later requests.
        if (mv_added) {
            curl_multi_remove_handle(mp_multi, mp_easy);
        }
        curl_multi_cleanup(mp_multi);
    }
    MultiTransferScope(const MultiTransferScope&) = delete;
    MultiTransferScope& operator=(const MultiTransferScope&) = delete;

    // Called only after the easy handle was added, because it also records that the destructor
    // must remove it.
    void Publish()
    {
        mv_added = true;
        std::lock_guard<std::mutex> v_lock(mr_mutex);
        mr_published = mp_multi;
    }

private:
    CURL* mp_easy;
    CURLM* mp_multi;
    std::mutex& mr_mutex;
    CURLM*& mr_published;
    bool mv_added = false;
};

// After a transfer the handle must not keep pointers into this call's header list, body
// or reply buffer: a later request on the same object would otherwise use freed memory.
class RequestPointerReset
{
public:
    explicit RequestPointerReset(CURL* p_curl) : mp_curl(p_curl) {}
    ~RequestPointerReset()
    {
        // The handle is null when curl_easy_init failed in the constructor of EasyCURL.
        if (mp_curl == nullptr) {
            return;
        }
        // The results are ignored on purpose of order alone: this also runs while an exception
        // passes through, where a destructor must not throw.
        curl_easy_setopt(mp_curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
        curl_easy_setopt(mp_curl, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
        curl_easy_setopt(mp_curl, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
        // Has to come last: setting CURLOPT_POSTFIELDS switches the handle to POST, even with a
        // null pointer. This puts it back to GET, which applyRequestOptions() relies on, as it
        // sets a method only for a POST.
        curl_easy_setopt(mp_curl, CURLOPT_HTTPGET, 1L);
    }
    RequestPointerReset(const RequestPointerReset&) = delete;
    RequestPointerReset& operator=(const RequestPointerReset&) = delete;

private:
    CURL* mp_curl;
};

} // namespace

CURLHeaderList::~CURLHeaderList()
{
    if (mp_list != nullptr) {
        curl_slist_free_all(mp_list);
    }
}

void CURLHeaderList::Append(const IFixedString& cr_text)
{
    const std::string v_text(cr_text.GetString(), cr_text.GetLength());
    // libcurl copies the text, so v_text may go out of scope. On failure it returns null and
    // leaves the old list intact; keeping the result apart from mp_list lets the destructor still
    // free that list.
    curl_slist* p_new = curl_slist_append(mp_list, v_text.c_str());
    if (p_new == nullptr) {
        throw std::bad_alloc();
    }
    mp_list = p_new;
}

EasyCURL::EasyCURL(const FixedString& cr_label) : mv_label(cr_label), mv_debug(cr_label.GetString())
{
    mp_curl = curl_easy_init();
    // Construction does not fail here. The object stays without a handle, and perform() requires
    // one.
    if (mp_curl == nullptr) {
        DUREDEZO_LOG(LOG_LV_TRACE, "cURLInitFailed");
        return;
    }
    applyVerbose();
}

EasyCURL::~EasyCURL()
{
    if (mp_curl != nullptr) {
        curl_easy_cleanup(mp_curl);
        mp_curl = nullptr;
    }
}

// Called at construction and again for each request, so a changed log level takes effect with the
// next request. libcurl keeps the pointer to mv_debug, which is a member and so outlives the
// handle's use.
void EasyCURL::applyVerbose()
{
    SetOption(CURLOPT_DEBUGFUNCTION, &CurlDebugToLog);
    SetOption(CURLOPT_DEBUGDATA, static_cast<void*>(&mv_debug));
    SetOption(CURLOPT_VERBOSE, IsLogLevelEnabled(CURL_VERBOSE_LOG_LEVEL) ? 1L : 0L);
}

void EasyCURL::RequestAbort()
{
    // Stored before the wake-up, so perform() finds it set when curl_multi_poll returns. An abort
    // that arrives before the handle is published is not lost either, since the loop in perform()
    // tests the flag before its first step.
    mv_abort_requested.store(true);
    // Held during the wake-up so that MultiTransferScope cannot clean up the multi handle in
    // between.
    std::lock_guard<std::mutex> v_lock(mv_multi_mutex);
    if (mp_multi != nullptr) {
        curl_multi_wakeup(mp_multi);
    }
}

void EasyCURL::SendGetPostRequest(ResponseCallback p_callback, void* p_user_data, bool v_https, bool v_post,
                                  const IFixedString& cr_address, const IPEndPoint* cp_proxy,
                                  const HttpParamMap& cr_query, const HttpHeaderFieldMap& cr_headers,
                                  const IFixedString& cr_body, const IFixedString& cr_cookie_file,
                                  const IFixedString& cr_ca_file, uint32_t v_timeout_sec)
{
    // Computed in 64 bits, since 4,294,968 s is already 4,294,968,000 ms and above UINT32_MAX;
    // such values are clamped. A timeout of 0 stays 0 and selects the default in
    // applyRequestOptions().
    uint64_t v_timeout_ms = static_cast<uint64_t>(v_timeout_sec) * 1000U;
    if (v_timeout_ms > UINT32_MAX) {
        v_timeout_ms = UINT32_MAX;
    }
    SendGetPostRequestMs(p_callback, p_user_data, v_https, v_post, cr_address, cp_proxy, cr_query, cr_headers, cr_body,
                         cr_cookie_file, cr_ca_file, static_cast<uint32_t>(v_timeout_ms));
}

// Blocks until the transfer ends and then calls p_callback on the same thread. The callback runs
// only after CURLE_OK; every other result is thrown as CURLException. The HTTP status is not
// examined here, so an error page also reaches the callback.
void EasyCURL::SendGetPostRequestMs(ResponseCallback p_callback, void* p_user_data, bool v_https, bool v_post,
                                    const IFixedString& cr_address, const IPEndPoint* cp_proxy,
                                    const HttpParamMap& cr_query, const HttpHeaderFieldMap& cr_headers,
                                    const IFixedString& cr_body, const IFixedString& cr_cookie_file,
                                    const IFixedString& cr_ca_file, uint32_t v_timeout_ms)
{
    const std::string v_address(cr_address.GetString(), cr_address.GetLength());
    DUREDEZO_LOG_AS(LOG_LV_TRACE, "SendGetPostRequest", "[EasyCURL::SendGetPostRequest] URI: \"%s\"",
                    v_address.c_str());
    // Created before the first option is set, so the handle is also reset when setting options or
    // building the headers throws.
    RequestPointerReset v_reset(mp_curl);
    applyRequestOptions(v_https, v_post, cr_address, cp_proxy, cr_query, cr_body, cr_cookie_file, cr_ca_file,
                        v_timeout_ms);

    // libcurl keeps only a pointer to the list, so it must live until perform() has returned.
    CURLHeaderList v_header_list;
    for (const auto& cr_field : cr_headers) {
        // Name and value are cut at their first NUL before they are joined. A NUL left in the name
        // would end the C string there and drop the value.
        std::string v_line(cr_field.first.GetString(), TextLengthToNul(cr_field.first));
        v_line += ": ";
        v_line.append(cr_field.second.GetString(), TextLengthToNul(cr_field.second));
        v_header_list.Append(StringAdaptor(v_line.c_str(), static_cast<uint32_t>(v_line.size())));
    }
    if (!v_header_list.IsEmpty()) {
        SetOption(CURLOPT_HTTPHEADER, v_header_list.Get());
    }
    // Receives the response headers as well as the body, because CURLOPT_HEADER is on; both count
    // towards the limit.
    ReplyBuffer v_reply(mv_max_reply_bytes);
    SetOption(CURLOPT_WRITEFUNCTION, &AppendResponseData);
    SetOption(CURLOPT_WRITEDATA, static_cast<void*>(&v_reply));

    DUREDEZO_LOG_AS(LOG_LV_TRACE, "SendGetPostRequest", "[EasyCURL::SendGetPostRequest] cURL request start. (%s)",
                    mv_label.GetString());
    // CheckReplyLimit() replaces the general write error of an overlong reply with
    // CURLE_FILESIZE_EXCEEDED, so the exception carries the real cause.
    const CURLcode v_result = CheckReplyLimit(perform(), v_reply, mv_label);
    if (v_result != CURLE_OK) {
        DUREDEZO_LOG_AS(LOG_LV_ERROR, "SendGetPostRequest",
                        "[EasyCURL::SendGetPostRequest] cURL request failed. (%s)", mv_label.GetString());
        CURLException v_error(static_cast<int32_t>(v_result));
        DUREDEZO_LOG_AS(LOG_LV_TRACE, "SendGetPostRequest", "%s", v_error.what());
        throw v_error;
    }
    DUREDEZO_LOG_AS(LOG_LV_TRACE, "SendGetPostRequest", "[EasyCURL::SendGetPostRequest] cURL request success. (%s)",
                    mv_label.GetString());
    const FixedString v_whole(v_reply.mv_bytes.data(), static_cast<uint32_t>(v_reply.mv_bytes.size()));
    // v_whole already holds the bytes. clear() alone would keep the capacity, so the buffer is
    // also asked to give up its memory before the response is parsed and the callback runs.
    v_reply.mv_bytes.clear();
    v_reply.mv_bytes.shrink_to_fit();
    const HttpResponse v_response(v_whole);
    p_callback(v_response, p_user_data);
}

void EasyCURL::applyRequestOptions(bool v_https, bool v_post, const IFixedString& cr_address,
                                   const IPEndPoint* cp_proxy, const HttpParamMap& cr_query,
                                   const IFixedString& cr_body, const IFixedString& cr_cookie_file,
                                   const IFixedString& cr_ca_file, uint32_t v_timeout_ms)
{
    if (v_post) {
        SetOption(CURLOPT_POST, 1L);
    }
    std::string v_url = v_https ? "https://" : "http://";
    // cr_address comes without a scheme, which v_https supplies. libcurl copies string options
    // such as the URL, so v_url need not outlive this method.
    v_url.append(cr_address.GetString(), cr_address.GetLength());
    AppendQueryToUrl(mp_curl, v_url, cr_query);
    SetOption(CURLOPT_URL, v_url.c_str());
    SetOption(CURLOPT_PROTOCOLS_STR, "http,https");
    SetOption(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    SetOption(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    if (cp_proxy != nullptr) {
        const FixedString v_proxy_host = cp_proxy->GetHostForUrl();
        SetOption(CURLOPT_PROXY, v_proxy_host.GetString());
        SetOption(CURLOPT_PROXYPORT, static_cast<long>(cp_proxy->GetPort()));
    }
    // The body is never read from stdin: a POST without a body sends an empty one.
    SetOption(CURLOPT_READFUNCTION, &CurlNoInput);
    SetOption(CURLOPT_READDATA, static_cast<void*>(nullptr));
    if (cr_body.GetLength() > 0) {
        // The explicit size lets a body contain NUL bytes; otherwise libcurl would measure it with
        // strlen. CURLOPT_POSTFIELDS is not copied, so cr_body must stay unchanged until the
        // transfer ends.
        SetOption(CURLOPT_POSTFIELDSIZE, static_cast<long>(cr_body.GetLength()));
        SetOption(CURLOPT_POSTFIELDS, cr_body.GetString());
    } else if (v_post) {
        // The size is written even for an empty body, because the handle would otherwise keep the
        // size set by an earlier request.
        SetOption(CURLOPT_POSTFIELDSIZE, 0L);
        SetOption(CURLOPT_POSTFIELDS, "");
    }
    if (v_https) {
        applyTlsOptions(cr_ca_file);
    }
    applyVerbose();
    if (cr_cookie_file.GetLength() > 0) {
        const std::string v_cookie_file(cr_cookie_file.GetString(), TextLengthToNul(cr_cookie_file));
        // Names a file to read cookies from; libcurl does not write to it through this option.
        SetOption(CURLOPT_COOKIEFILE, v_cookie_file.c_str());
    }
    // 0 means "not given" and becomes the default, because libcurl itself would take 0 as no time
    // limit.
    const long v_limit_ms = v_timeout_ms != 0 ? static_cast<long>(v_timeout_ms)
                                              : static_cast<long>(EASYCURL_DEFAULT_TIMEOUT_SEC) * 1000L;
    // The connect limit counts only when it is set and shorter than the whole limit. With 30,000
    // ms in total, 5,000 gives 5,000, while 0 or 40,000 gives 30,000.
    const long v_connect_ms = (mv_connect_timeout_ms != 0 && static_cast<long>(mv_connect_timeout_ms) < v_limit_ms)
                                  ? static_cast<long>(mv_connect_timeout_ms)
                                  : v_limit_ms;
    SetOption(CURLOPT_CONNECTTIMEOUT_MS, v_connect_ms);
    SetOption(CURLOPT_TIMEOUT_MS, v_limit_ms);
    // Puts the header lines in front of the body in the write callback, so HttpResponse gets both
    // in one text.
    SetOption(CURLOPT_HEADER, 1L);
    // Keeps libcurl from using signals for its timeouts, which would affect the whole process and
    // its other threads.
    SetOption(CURLOPT_NOSIGNAL, 1L);
    // A Content-Length over the limit is refused before the body is read.
    SetOption(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(mv_max_reply_bytes));
}

void EasyCURL::applyTlsOptions(const IFixedString& cr_ca_file)
{
    // Sets the lowest accepted version; TLS 1.3 can still be negotiated.
    SetOption(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (cr_ca_file.GetLength() > 0) {
        // Each branch writes both checks, because the handle keeps its options and a request would
        // otherwise inherit them from the one before. The value 2 requires the certificate to
        // match the host name.
        SetOption(CURLOPT_SSL_VERIFYPEER, 1L);
        SetOption(CURLOPT_SSL_VERIFYHOST, 2L);
        const std::string v_ca_file(cr_ca_file.GetString(), TextLengthToNul(cr_ca_file));
        SetOption(CURLOPT_CAINFO, v_ca_file.c_str());
        // The given file alone decides: libcurl's built-in CA directory (the system
        // store on Debian) would otherwise be trusted as well.
        SetOption(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    } else if (mv_verify_peer) {
        // No CA file: libcurl's default trust store (the system's), never "no check".
        SetOption(CURLOPT_SSL_VERIFYPEER, 1L);
        SetOption(CURLOPT_SSL_VERIFYHOST, 2L);
    } else {
        // Reached only without a CA file and with mv_verify_peer off: the server's certificate and
        // name are then not checked.
        SetOption(CURLOPT_SSL_VERIFYPEER, 0L);
        SetOption(CURLOPT_SSL_VERIFYHOST, 0L);
    }
}

// Runs one transfer through the multi interface instead of curl_easy_perform, because a multi
// handle can be woken from another thread. Transfer results are returned as CURLcode, while
// failures of the multi calls are thrown.
CURLcode EasyCURL::perform()
{
    DUREDEZO_ASSERT((this->mp_curl) != nullptr);
    CURLM* p_multi = curl_multi_init();
    if (p_multi == nullptr) {
        return CURLE_OUT_OF_MEMORY;
    }
    // Created before the easy handle is added, so the multi handle is also released when adding
    // fails.
    MultiTransferScope v_scope(mp_curl, p_multi, mv_multi_mutex, mp_multi);
    CURLMcode v_multi_result = curl_multi_add_handle(p_multi, mp_curl);
    if (v_multi_result != CURLM_OK) {
        throw CURLException(static_cast<int32_t>(v_multi_result));
    }
    v_scope.Publish();
    for (;;) {
        // Tested at the start of each round, so an abort is noticed before more data is moved. The
        // scope then takes the unfinished transfer off the multi handle.
        if (mv_abort_requested.load()) {
            return CURLE_ABORTED_BY_CALLBACK;
        }
        int v_running = 0;
        v_multi_result = curl_multi_perform(p_multi, &v_running);
        if (v_multi_result != CURLM_OK) {
            throw CURLException(static_cast<int32_t>(v_multi_result));
        }
        int v_left = 0;
        while (CURLMsg* p_message = curl_multi_info_read(p_multi, &v_left)) {
            if (p_message->msg == CURLMSG_DONE && p_message->easy_handle == mp_curl) {
                // The result is copied into the return value before the scope's destructor runs;
                // the message itself is no longer valid once the easy handle is removed.
                return p_message->data.result;
            }
        }
        // Nothing is running and no completion message came for this handle. Without this exit the
        // loop would go on polling with nothing to wait for.
        if (v_running == 0) {
            return CURLE_GOT_NOTHING;
        }
        // Waits for socket activity, libcurl's next timer, a wake-up or at most 1 s.
        v_multi_result = curl_multi_poll(p_multi, nullptr, 0, Limits::HTTP_POLL_WAIT_MS, nullptr);
        if (v_multi_result != CURLM_OK) {
            throw CURLException(static_cast<int32_t>(v_multi_result));
        }
    }
}

namespace {

// A FixedString copy of libcurl's text, which is freed in every case. A failed copy is
// logged and gives the empty text.
FixedString TakeCurlText(char* p_text, size_t v_length, int32_t v_level, const char* cp_func, const char* cp_what)
{
    std::string v_copy;
    bool v_failed = false;
    // An exception from the copy is caught here so that curl_free below is still reached.
    try {
        // The length is passed explicitly, since decoded text may contain NUL bytes.
        v_copy.assign(p_text, v_length);
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG_AS(v_level, cp_func, "An error occurred in %s. (%s)", cp_what, cr_e.what());
        v_failed = true;
    }
    curl_free(p_text);
    if (v_failed || v_copy.empty()) {
        return FixedString();
    }
    try {
        return FixedString(v_copy.data(), static_cast<uint32_t>(v_copy.size()));
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG_AS(v_level, cp_func, "An error occurred in %s. (%s)", cp_what, cr_e.what());
        return FixedString();
    }
}

} // namespace

FixedString EasyCURL::URLEncode(const IFixedString& cr_text)
{
    return URLEncodeWith(mp_curl, cr_text);
}

FixedString EasyCURL::URLDecode(const IFixedString& cr_text)
{
    return URLDecodeWith(mp_curl, cr_text);
}

FixedString URLEncodeWith(CURL* p_curl, const IFixedString& cr_text)
{
    // curl_easy_escape takes length 0 as a request to call strlen. For a view cut to length 0 in
    // front of a NUL or other bytes, the early return avoids depending on what follows.
    if (cr_text.GetLength() == 0) {
        return FixedString();
    }
    // Characters outside letters, digits and "-._~" become percent codes: "a b&c" gives
    // "a%20b%26c".
    char* p_escaped = curl_easy_escape(p_curl, cr_text.GetString(), static_cast<int>(cr_text.GetLength()));
    if (p_escaped == nullptr) {
        return FixedString();
    }
    // strlen is enough here, as a NUL in the input is escaped to "%00" and the result holds none.
    return TakeCurlText(p_escaped, std::strlen(p_escaped), 6, "URLEncode", "URL Encoding");
}

FixedString URLDecodeWith(CURL* p_curl, const IFixedString& cr_text)
{
    if (cr_text.GetLength() == 0) {
        return FixedString();
    }
    // Needed because the result may contain NUL bytes: "a%00b" decodes to 3 bytes, of which strlen
    // would count 1.
    int v_decoded_length = 0;
    char* p_decoded =
        curl_easy_unescape(p_curl, cr_text.GetString(), static_cast<int>(cr_text.GetLength()), &v_decoded_length);
    if (p_decoded == nullptr) {
        return FixedString();
    }
    return TakeCurlText(p_decoded, v_decoded_length > 0 ? static_cast<size_t>(v_decoded_length) : 0, 2, "URLDecode",
                        "URL Decoding");
}

// Expects an address without a query, since it always starts one with '?'. The entries a = "1 2"
// and b = "" append "?a=1%202&b="; an empty map leaves the address unchanged.
void AppendQueryToUrl(CURL* p_curl, std::string& r_url, const HttpParamMap& cr_query)
{
    if (cr_query.empty()) {
        return;
    }
    r_url += '?';
    bool v_first = true;
    for (const auto& cr_param : cr_query) {
        if (!v_first) {
            r_url += '&';
        }
        v_first = false;
        // Name and value are encoded separately, so an '&' or '=' inside them cannot be taken for
        // a separator. Cutting at the first NUL keeps a "%00" out of the address.
        const FixedString v_name = URLEncodeWith(
            p_curl, StringAdaptor(cr_param.first.GetString(), static_cast<uint32_t>(TextLengthToNul(cr_param.first))));
        const FixedString v_value = URLEncodeWith(
            p_curl, StringAdaptor(cr_param.second.GetString(), static_cast<uint32_t>(TextLengthToNul(cr_param.second))));
        r_url.append(v_name.GetString(), v_name.GetLength());
        r_url += '=';
        r_url.append(v_value.GetString(), v_value.GetLength());
    }
}

size_t CurlNoInput(char* /*p_buffer*/, size_t /*v_size*/, size_t /*v_count*/, void* /*p_user*/)
{
    // To libcurl, 0 from a read callback means the end of the input.
    return 0;
}

// libcurl's write callback: it may run many times for one reply, and a return value other than the
// number of bytes offered ends the transfer.
size_t AppendResponseData(char* p_data, size_t v_size, size_t v_count, void* p_user_context)
{
    if (p_user_context == nullptr) {
        LogAssertFailure(__FILE__, "AppendResponseData", __LINE__, "p_user_context != nullptr");
        return 0;
    }
    ReplyBuffer* p_reply = static_cast<ReplyBuffer*>(p_user_context);
    const size_t v_bytes = v_size * v_count;
    const size_t v_limit = std::min(p_reply->mv_limit, EASYCURL_REPLY_BYTES_CEILING);
    // The first test keeps the subtraction in the second from wrapping around. With a limit of
    // 1,000 and 900 bytes stored, 100 more are accepted and 101 are refused.
    if (p_reply->mv_bytes.size() > v_limit || v_bytes > v_limit - p_reply->mv_bytes.size()) {
        p_reply->mv_exceeded = true;
        return 0; // libcurl ends the transfer with CURLE_WRITE_ERROR
    }
    try {
        p_reply->mv_bytes.append(p_data, v_bytes);
    } catch (const std::exception&) {
        // An exception must not pass through libcurl's C code. mv_exceeded stays false, so
        // CheckReplyLimit() leaves this as a plain write error.
        return 0;
    }
    return v_bytes;
}

CURLcode CheckReplyLimit(CURLcode v_result, const ReplyBuffer& cr_reply, const FixedString& cr_label)
{
    // An overlong reply shows up in two ways: AppendResponseData() refuses the bytes, or libcurl
    // itself applies CURLOPT_MAXFILESIZE_LARGE. Both are logged and get the same code; a write
    // error with another cause passes unchanged.
    if ((v_result == CURLE_WRITE_ERROR && cr_reply.mv_exceeded) || v_result == CURLE_FILESIZE_EXCEEDED) {
        DUREDEZO_LOG(LOG_LV_ERROR,
                     "The reply is longer than the limit of %zu bytes; the transfer was ended. (%s)", cr_reply.mv_limit,
                     cr_label.GetString());
        return CURLE_FILESIZE_EXCEEDED;
    }
    return v_result;
}

FixedString DefaultCAFilePath()
{
    char v_path[PATH_MAX + 1];
    // readlink adds no terminator, so the text below is built from the returned length. An error
    // or an empty result gives the empty path.
    const ssize_t v_length = ::readlink("/proc/self/exe", v_path, PATH_MAX);
    if (v_length <= 0) {
        return FixedString();
    }
    std::string v_text(v_path, static_cast<size_t>(v_length));
    const size_t v_slash = v_text.rfind('/');
    if (v_slash == std::string::npos) {
        return FixedString();
    }
    // Keeps the slash: "/opt/app/bin" is cut to "/opt/app/" and becomes
    // "/opt/app/data/cacert.pem". Whether that file exists is not checked here.
    v_text.resize(v_slash + 1);
    v_text += "data/cacert.pem";
    return FixedString(v_text.c_str(), static_cast<uint32_t>(v_text.size()));
}

} // namespace DURedEzo_RazirOvEVud
