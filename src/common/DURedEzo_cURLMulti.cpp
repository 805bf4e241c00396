// DURedEzo_cURLMulti.cpp
#include "DURedEzo_cURLMulti.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "DURedEzo_Limits.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_Time.h"
#include "DURedEzo_cURLDebug.h"

namespace DURedEzo_RazirOvEVud {

namespace {

// Uploads one file as a multipart POST over plain HTTP and blocks the calling thread until the
// transfer ends. UploadFile reads the file into memory, sets up the easy handle and lends it a
// header list, a MIME part and a reply buffer that live on its stack; performMulti then drives
// that handle through a multi handle made for this one transfer. An unreadable file or a status
// other than 200 gives false, whereas a failed transfer throws CURLException.
std::string ToText(const IFixedString& cr_text)
{
    return std::string(cr_text.GetString(), cr_text.GetLength());
}

// The log text names curl_multi_perform whichever multi call failed; cp_func and v_line come from
// the caller, so the line number tells the calls apart.
[[noreturn]] void ThrowMultiError(CURLMcode v_result, const char* cp_func, uint32_t v_line)
{
    char v_text[512];
    std::snprintf(v_text, sizeof(v_text), "curl_multi_perform error %d: '%s'", static_cast<int>(v_result),
                  curl_multi_strerror(v_result));
    WriteLog(LOG_LV_ERROR, __FILE__, cp_func, v_line, "%s", v_text);
    throw CURLException(static_cast<int32_t>(v_result));
}

// Removes the easy handle from the multi handle and frees the multi handle.
class MultiHandleScope
{
public:
    MultiHandleScope(CURLM* p_multi, CURL* p_easy) : mp_multi(p_multi), mp_easy(p_easy) {}
    // The easy handle is detached before the multi handle is freed, also when performMulti leaves
    // by an exception, so the same easy handle can join a new multi handle later. mv_added stays
    // false when adding failed, and then there is nothing to detach.
    ~MultiHandleScope()
    {
        if (mv_added) {
            curl_multi_remove_handle(mp_multi, mp_easy);
        }
        curl_multi_cleanup(mp_multi);
    }
    MultiHandleScope(const MultiHandleScope&) = delete;
    MultiHandleScope& operator=(const MultiHandleScope&) = delete;
    bool mv_added = false;

private:
    CURLM* mp_multi;
    CURL* mp_easy;
};

} // namespace

CURLMimePart::CURLMimePart(CURL* p_curl)
{
    mp_mime = curl_mime_init(p_curl);
    if (mp_mime == nullptr) {
        throw std::bad_alloc();
    }
    mp_part = curl_mime_addpart(mp_mime);
    if (mp_part == nullptr) {
        // A constructor that throws gets no destructor call, so the MIME structure has to be freed
        // here by hand.
        curl_mime_free(mp_mime);
        throw std::bad_alloc();
    }
}

CURLMimePart::~CURLMimePart()
{
    // Frees the part as well, since it belongs to the MIME structure. The handle must no longer
    // point to it by then.
    curl_mime_free(mp_mime);
}

void CURLMimePart::SetName(const IFixedString& cr_name)
{
    curl_mime_name(mp_part, ToText(cr_name).c_str());
}

void CURLMimePart::SetFileName(const IFixedString& cr_name)
{
    curl_mime_filename(mp_part, ToText(cr_name).c_str());
}

void CURLMimePart::SetType(const IFixedString& cr_type)
{
    curl_mime_type(mp_part, ToText(cr_type).c_str());
}

void CURLMimePart::SetData(const char* cp_data, size_t v_length)
{
    // A length of 0 makes libcurl measure cp_data up to its NUL, so such a call needs a terminated
    // text; "" with 0 gives an empty part. libcurl copies the bytes, so during an upload the file
    // is in memory twice.
    curl_mime_data(mp_part, cp_data, v_length == 0 ? CURL_ZERO_TERMINATED : v_length);
}

MultiCURL::MultiCURL(const FixedString& cr_label) : mv_label(cr_label), mv_debug(cr_label.GetString())
{
    mp_curl = curl_easy_init();
    // Construction still succeeds without a handle; mp_curl stays null and no option is set.
    if (mp_curl == nullptr) {
        DUREDEZO_LOG(LOG_LV_TRACE, "cURLInitFailed");
        return;
    }
    SetOption(CURLOPT_DEBUGFUNCTION, &CurlDebugToLog);
    // The handle keeps this address, so mv_debug must stay in place until curl_easy_cleanup has
    // run.
    SetOption(CURLOPT_DEBUGDATA, static_cast<void*>(&mv_debug));
    // The log level is read here, at construction; raising it later does not by itself turn on the
    // verbose lines of this handle.
    SetOption(CURLOPT_VERBOSE, IsLogLevelEnabled(CURL_VERBOSE_LOG_LEVEL) ? 1L : 0L);
}

MultiCURL::~MultiCURL()
{
    if (mp_curl != nullptr) {
        curl_easy_cleanup(mp_curl);
        mp_curl = nullptr;
    }
}

FixedString MultiCURL::URLEncode(const IFixedString& cr_text)
{
    return URLEncodeWith(mp_curl, cr_text);
}

FixedString MultiCURL::URLDecode(const IFixedString& cr_text)
{
    return URLDecodeWith(mp_curl, cr_text);
}

bool MultiCURL::UploadFile(const IFixedString& cr_address, const FilePath& cr_file, const HttpParamMap& cr_query,
                           const HttpHeaderFieldMap& cr_headers)
{
    std::vector<uint8_t> v_data;
    try {
        // Reading comes before the first option is set, so a read failure leaves the handle as it
        // was.
        cr_file.ReadWholeData(v_data);
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "Failed to read file data from \"%s\". (%s)",
                     cr_file.ToString(true).GetString(), cr_e.what());
        return false;
    }
    // libcurl writes the multipart Content-Type itself, with the boundary it really uses.
    CURLHeaderList v_header_list;
    for (const auto& cr_field : cr_headers) {
        const std::string v_line = ToText(cr_field.first) + ": " + ToText(cr_field.second);
        v_header_list.Append(StringAdaptor(v_line.c_str(), static_cast<uint32_t>(v_line.size())));
    }
    if (!v_header_list.IsEmpty()) {
        // libcurl stores the pointer and not a copy, so v_header_list must outlive the transfer.
        SetOption(CURLOPT_HTTPHEADER, v_header_list.Get());
    }
    std::string v_url = "http://" + ToText(cr_address);
    AppendQueryToUrl(mp_curl, v_url, cr_query);
    SetOption(CURLOPT_URL, v_url.c_str());
    SetOption(CURLOPT_PROTOCOLS_STR, "http,https");
    SetOption(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    SetOption(CURLOPT_READFUNCTION, &CurlNoInput);
    // Keeps libcurl from using signals for its time-outs, which would affect the whole
    // multi-threaded process.
    SetOption(CURLOPT_NOSIGNAL, 1L);
    SetOption(CURLOPT_TIMEOUT_MS, static_cast<long>(MULTICURL_UPLOAD_LIMIT_MS));
    // This stops a reply whose announced length is too large; v_reply, with the same limit,
    // catches one that grows past it without announcing its length.
    SetOption(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(Limits::MAX_HTTP_REPLY_BYTES));
    // Logs cr_address and not v_url, so the values of cr_query stay out of this line.
    DUREDEZO_LOG(LOG_LV_TRACE, "[MultiCURL::UploadFile] Method: %s, URI: \"%s\"", "POST",
                 ToText(cr_address).c_str());
    const FixedString v_path = cr_file.ToString(true);
    CURLMimePart v_part(mp_curl);
    v_part.SetName(FixedString("file"));
    v_part.SetFileName(v_path);
    v_part.SetType(FixedString("application/octet-stream"));
    if (!v_data.empty()) {
        v_part.SetData(reinterpret_cast<const char*>(v_data.data()), v_data.size());
    } else {
        v_part.SetData("", 0);
    }
    // Setting a MIME body also makes the request a POST. v_part keeps ownership of it.
    SetOption(CURLOPT_MIMEPOST, v_part.Get());
    ReplyBuffer v_reply(Limits::MAX_HTTP_REPLY_BYTES);
    SetOption(CURLOPT_WRITEFUNCTION, &AppendResponseData);
    SetOption(CURLOPT_WRITEDATA, static_cast<void*>(&v_reply));
    // Declared after the header list, the part and the reply buffer, and therefore destroyed
    // before them: the handle drops its pointers while their targets still exist, also when
    // performMulti throws.
    struct PointerReset {
        CURL* mp_curl;
        ~PointerReset()
        {
            curl_easy_setopt(mp_curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
            curl_easy_setopt(mp_curl, CURLOPT_MIMEPOST, static_cast<curl_mime*>(nullptr));
            curl_easy_setopt(mp_curl, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
        }
    } v_reset{mp_curl};
    performMulti(v_reply);
    long v_code = 0;
    curl_easy_getinfo(mp_curl, CURLINFO_RESPONSE_CODE, &v_code);
    // Other success codes count as failure too: 204 gives false.
    return v_code == 200;
}

void MultiCURL::performMulti(const ReplyBuffer& cr_reply)
{
    CURLM* p_multi = curl_multi_init();
    if (p_multi == nullptr) {
        throw CURLException(CURLM_OUT_OF_MEMORY);
    }
    // Takes over p_multi before the easy handle is added, so a failing add still frees it.
    MultiHandleScope v_scope(p_multi, mp_curl);
    CURLMcode v_result = curl_multi_add_handle(p_multi, mp_curl);
    if (v_result != CURLM_OK) {
        ThrowMultiError(v_result, "PerformMulti", __LINE__);
    }
    v_scope.mv_added = true;
    const int64_t v_start = MonotonicMilliSeconds();
    int v_running = 1;
    while (v_running != 0) {
        // Does not wait for the network. v_running falls to 0 when the transfer has ended, whether
        // it succeeded or failed, so the outcome has to come from the message queue below, which
        // is read after each pass, the last one included.
        v_result = curl_multi_perform(p_multi, &v_running);
        DUREDEZO_LOG_AS(LOG_LV_ALMAX, "PerformMulti", "curl_multi_perform %d, %d",
                        static_cast<int>(v_result), v_running);
        if (v_result != CURLM_OK) {
            ThrowMultiError(v_result, "PerformMulti", __LINE__);
        }
        int v_left = 0;
        while (CURLMsg* p_message = curl_multi_info_read(p_multi, &v_left)) {
            if (p_message->msg == CURLMSG_DONE && p_message->data.result != CURLE_OK) {
                // Exceeding the reply limit reaches libcurl as CURLE_WRITE_ERROR; this turns it
                // into CURLE_FILESIZE_EXCEEDED so that the caller sees the real cause.
                const CURLcode v_done = CheckReplyLimit(p_message->data.result, cr_reply, mv_label);
                DUREDEZO_LOG_AS(LOG_LV_ERROR, "operator()", "curl_multi_perform response error %d",
                                static_cast<int>(v_done));
                throw CURLException(static_cast<int32_t>(v_done));
            }
            DUREDEZO_LOG_AS(LOG_LV_ALMAX, "PerformMulti", "curl_multi_info_read %d", v_left);
        }
        // A finished transfer has no socket activity left, so polling then would just sit out the
        // wait.
        if (v_running != 0) {
            int v_fds = 0;
            // Returns early on socket activity and otherwise after HTTP_POLL_WAIT_MS, which keeps
            // the loop from spinning and still lets the time check below run regularly.
            v_result = curl_multi_poll(p_multi, nullptr, 0, Limits::HTTP_POLL_WAIT_MS, &v_fds);
            DUREDEZO_LOG_AS(LOG_LV_ALMAX, "PerformMulti", "curl_multi_poll %d", static_cast<int>(v_result));
            if (v_result != CURLM_OK) {
                ThrowMultiError(v_result, "PerformMulti", __LINE__);
            }
        }
        // Backs up CURLOPT_TIMEOUT_MS, which has the same limit. When libcurl notices first, its
        // result arrives as a message above; both ways throw CURLE_OPERATION_TIMEDOUT.
        if (MonotonicMilliSeconds() - v_start > MULTICURL_UPLOAD_LIMIT_MS) {
            DUREDEZO_LOG_AS(LOG_LV_ERROR, "PerformMulti", "Operation timeout");
            throw CURLException(CURLE_OPERATION_TIMEDOUT);
        }
    }
}

} // namespace DURedEzo_RazirOvEVud
