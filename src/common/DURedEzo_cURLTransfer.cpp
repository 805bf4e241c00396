// DURedEzo_cURLTransfer.cpp
// EasyCURL::PerformHttpsTransfer: a transfer whose body the caller streams (update
// images, log uploads), with the set-up every request of EasyCURL has.
#include "DURedEzo_cURL.h"

#include "DURedEzo_Log.h"
#include "DURedEzo_UrlText.h"

namespace DURedEzo_RazirOvEVud {

namespace {

// The caller's pointers leave the handle on every way out: a later request on the same
// object must not write into or read from what this caller has released.
class TransferPointerReset
{
public:
    explicit TransferPointerReset(CURL* p_curl) : mp_curl(p_curl) {}
    ~TransferPointerReset()
    {
        if (mp_curl == nullptr) {
            return;
        }
        curl_easy_setopt(mp_curl, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
        curl_easy_setopt(mp_curl, CURLOPT_READFUNCTION, &CurlNoInput);
        curl_easy_setopt(mp_curl, CURLOPT_READDATA, static_cast<void*>(nullptr));
        curl_easy_setopt(mp_curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
        curl_easy_setopt(mp_curl, CURLOPT_UPLOAD, 0L);
        curl_easy_setopt(mp_curl, CURLOPT_HTTPGET, 1L);
    }
    TransferPointerReset(const TransferPointerReset&) = delete;
    TransferPointerReset& operator=(const TransferPointerReset&) = delete;

private:
    CURL* mp_curl;
};

} // namespace

CURLcode EasyCURL::PerformHttpsTransfer(const std::string& cr_url, const IFixedString& cr_ca_file,
                                        uint32_t v_connect_timeout_ms, uint32_t v_timeout_ms, long& r_status)
{
    DUREDEZO_ASSERT((this->mp_curl) != nullptr);
    r_status = 0;
    TransferPointerReset v_reset(mp_curl);
    DUREDEZO_LOG(LOG_LV_TRACE, "[EasyCURL::PerformHttpsTransfer] URI: \"%s\" (%s)",
                 AddressForLog(cr_url).c_str(), mv_label.GetString());
    SetOption(CURLOPT_URL, cr_url.c_str());
    // Addresses from the service lead to https only, redirects included.
    SetOption(CURLOPT_PROTOCOLS_STR, "https");
    SetOption(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    SetOption(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    applyTlsOptions(cr_ca_file);
    applyVerbose();
    const long v_limit_ms = v_timeout_ms != 0 ? static_cast<long>(v_timeout_ms)
                                              : static_cast<long>(EASYCURL_DEFAULT_TIMEOUT_SEC) * 1000L;
    const long v_connect_ms = (v_connect_timeout_ms != 0 && static_cast<long>(v_connect_timeout_ms) < v_limit_ms)
                                  ? static_cast<long>(v_connect_timeout_ms)
                                  : v_limit_ms;
    SetOption(CURLOPT_CONNECTTIMEOUT_MS, v_connect_ms);
    SetOption(CURLOPT_TIMEOUT_MS, v_limit_ms);
    SetOption(CURLOPT_HEADER, 0L);
    SetOption(CURLOPT_NOSIGNAL, 1L);
    // The body goes to the caller's sink, which bounds it itself.
    SetOption(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(0));
    const CURLcode v_result = perform();
    long v_status = 0;
    if (curl_easy_getinfo(mp_curl, CURLINFO_RESPONSE_CODE, &v_status) == CURLE_OK) {
        r_status = v_status;
    }
    return v_result;
}

} // namespace DURedEzo_RazirOvEVud
