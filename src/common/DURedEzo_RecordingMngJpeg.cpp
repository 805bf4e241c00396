// DURedEzo_RecordingMngJpeg.cpp
// The camera's JPEG picture into a file (libcurl, Digest authentication), and the notify
// delay of a snapshot from the camera's MAC address.
//
// The download has a connect time-out and a total time-out, ends at once when a stop of
// the cycle is requested (progress callback), accepts at most Limits::SNAPSHOT_MAX_BYTES,
// speaks HTTP/1.1 over http or https only, follows no redirect, and gives the camera's
// credentials through libcurl's user-name and password options. TLS is verified unless the
// address names the configured camera host.
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <strings.h>

#include <curl/curl.h>

#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_H264StreamAddress.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_RecordingMng.h"
#include "DURedEzo_cURLDebug.h"

namespace DURedEzo_RazirOvEVud {

namespace {

const char* const CURL_LABEL = "RecordingMng";

// What the write callback writes into, and what it saw.
struct JpegSink {
    FILE* mp_file = nullptr;     // borrowed: the open picture file
    uint64_t mv_bytes = 0;       // bytes written so far
    bool mv_too_large = false;   // the camera sent more than the limit
};

struct CurlEasyDeleter {
    void operator()(CURL* p_curl) const { curl_easy_cleanup(p_curl); }
};
using CurlEasyHandle = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlUrlDeleter {
    void operator()(CURLU* p_url) const { curl_url_cleanup(p_url); }
};

// The host of an address without IPv6 brackets; empty when it cannot be read.
std::string hostOfUrl(const char* cp_url)
{
    std::unique_ptr<CURLU, CurlUrlDeleter> p_url(curl_url());
    if (!p_url || curl_url_set(p_url.get(), CURLUPART_URL, cp_url, 0) != CURLUE_OK) {
        return std::string();
    }
    char* p_host = nullptr;
    if (curl_url_get(p_url.get(), CURLUPART_HOST, &p_host, 0) != CURLUE_OK || p_host == nullptr) {
        return std::string();
    }
    std::string v_host(p_host);
    curl_free(p_host);
    if (v_host.size() >= 2 && v_host.front() == '[' && v_host.back() == ']') {
        v_host = v_host.substr(1, v_host.size() - 2);
    }
    return v_host;
}

// The configured camera host without IPv6 brackets.
std::string bareCameraHost(const FixedString& cr_text)
{
    std::string v_host(cr_text.GetString(), cr_text.GetLength());
    if (v_host.size() >= 2 && v_host.front() == '[' && v_host.back() == ']') {
        v_host = v_host.substr(1, v_host.size() - 2);
    }
    return v_host;
}

// curl_easy_setopt with a check; false (after a level-2 line) when libcurl refused it.
template <typename T>
bool setOption(CURL* p_curl, CURLoption v_option, T v_value, const char* cp_name)
{
    if (curl_easy_setopt(p_curl, v_option, v_value) == CURLE_OK) {
        return true;
    }
    DUREDEZO_LOG(LOG_LV_ERROR, "Download JPEG failure. curl_easy_setopt(%s) err!", cp_name);
    return false;
}

void reportRecordNG(const char* cp_text)
{
    FaultReportQueue::SetErrorInfo(errorRecordNG, FixedString(cp_text));
}

// Logs "<head><number><tail>" at level 2 and reports it as "errorRecordNG".
void reportWithNumber(const char* cp_head, long v_value, const char* cp_tail)
{
    char v_text[160];
    std::snprintf(v_text, sizeof(v_text), "%s%ld%s", cp_head, v_value, cp_tail);
    DUREDEZO_LOG(LOG_LV_ERROR, "%s", v_text);
    reportRecordNG(v_text);
}

} // namespace

size_t RecordingMng::write_data(void* p_data, size_t v_size, size_t v_count, void* p_user)
{
    JpegSink* p_sink = static_cast<JpegSink*>(p_user);
    const uint64_t v_bytes = static_cast<uint64_t>(v_size) * v_count;
    if (p_sink->mv_bytes + v_bytes > Limits::SNAPSHOT_MAX_BYTES) {
        if (!p_sink->mv_too_large) {
            DUREDEZO_LOG(LOG_LV_ERROR, "Write file failure. (the picture is larger than %llu bytes)",
                         static_cast<unsigned long long>(Limits::SNAPSHOT_MAX_BYTES));
        }
        p_sink->mv_too_large = true;
        return 0; // ends the transfer
    }
    const size_t v_written = std::fwrite(p_data, 1, static_cast<size_t>(v_bytes), p_sink->mp_file);
    if (v_written != v_bytes) {
        DUREDEZO_LOG(LOG_LV_ERROR, "Write file failure. (fwrite wrote %zu of %zu bytes)", v_written,
                     static_cast<size_t>(v_bytes));
    }
    p_sink->mv_bytes += v_written;
    return v_written;
}

int RecordingMng::abortProgress(void* p_user, long long /*v_dltotal*/, long long /*v_dlnow*/,
                                long long /*v_ultotal*/, long long /*v_ulnow*/)
{
    const RecordingMng* p_self = static_cast<const RecordingMng*>(p_user);
    return p_self->mv_abort_download.load() ? 1 : 0;
}

void RecordingMng::reportDownloadFailure(const char* cp_text)
{
    DUREDEZO_LOG(LOG_LV_ERROR, "%s", cp_text);
    reportRecordNG(cp_text);
}

bool RecordingMng::DownloadJpegFile(const FixedString& cr_url, const FilePath& cr_file)
{
    const FixedString v_file_text = cr_file.ToString(true);
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] RecordingMng::DownloadJpegFile(url=%s , file=%s)",
                 MaskStreamAddress(std::string(cr_url.GetString(), cr_url.GetLength())).c_str(), v_file_text.GetString());
    bool v_result = false;
    CurlDebugData v_debug(CURL_LABEL); // declared first: it outlives the handle that uses it
    CurlEasyHandle p_curl(curl_easy_init());
    if (!p_curl) {
        reportDownloadFailure("Download JPEG failure. Can not initialize curl.");
    } else if (setDownloadOptions(p_curl.get(), cr_url, v_debug)) {
        v_result = performDownload(p_curl.get(), cr_file);
    } else {
        reportRecordNG("Download JPEG failure. curl_easy_setopt err!");
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] RecordingMng::DownloadJpegFile()");
    return v_result;
}

bool RecordingMng::setDownloadOptions(CURL* p_curl, const FixedString& cr_url, CurlDebugData& r_debug)
{
    const std::string v_camera_host = bareCameraHost(mp_host->GetCameraAddress());
    const std::string v_url_host = hostOfUrl(cr_url.GetString());
    // Only the camera's own configured address may go unverified.
    const bool v_own_camera = !v_camera_host.empty() && strcasecmp(v_camera_host.c_str(), v_url_host.c_str()) == 0;
    const long v_verify = v_own_camera ? 0L : 1L;
    const long v_verify_host = v_own_camera ? 0L : 2L;
    const long v_verbose = IsLogLevelEnabled(CURL_VERBOSE_LOG_LEVEL) ? 1L : 0L;
    return setOption(p_curl, CURLOPT_URL, cr_url.GetString(), "URL") &&
           setOption(p_curl, CURLOPT_PROTOCOLS_STR, "http,https", "PROTOCOLS_STR") &&
           setOption(p_curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1), "HTTP_VERSION") &&
           setOption(p_curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_DIGEST), "HTTPAUTH") &&
           setOption(p_curl, CURLOPT_USERNAME, mv_camera_user.GetString(), "USERNAME") &&
           setOption(p_curl, CURLOPT_PASSWORD, mv_camera_password.GetString(), "PASSWORD") &&
           setOption(p_curl, CURLOPT_VERBOSE, v_verbose, "VERBOSE") &&
           setOption(p_curl, CURLOPT_DEBUGFUNCTION, &CurlDebugToLog, "DEBUGFUNCTION") &&
           setOption(p_curl, CURLOPT_DEBUGDATA, static_cast<void*>(&r_debug), "DEBUGDATA") &&
           setOption(p_curl, CURLOPT_NOSIGNAL, 1L, "NOSIGNAL") &&
           setOption(p_curl, CURLOPT_NOPROGRESS, 0L, "NOPROGRESS") &&
           setOption(p_curl, CURLOPT_XFERINFOFUNCTION, &RecordingMng::abortProgress, "XFERINFOFUNCTION") &&
           setOption(p_curl, CURLOPT_XFERINFODATA, static_cast<void*>(this), "XFERINFODATA") &&
           setOption(p_curl, CURLOPT_WRITEFUNCTION, &RecordingMng::write_data, "WRITEFUNCTION") &&
           setOption(p_curl, CURLOPT_SSL_VERIFYPEER, v_verify, "SSL_VERIFYPEER") &&
           setOption(p_curl, CURLOPT_SSL_VERIFYHOST, v_verify_host, "SSL_VERIFYHOST") &&
           setOption(p_curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(mv_timings.download_connect_timeout_ms),
                     "CONNECTTIMEOUT_MS") &&
           setOption(p_curl, CURLOPT_TIMEOUT_MS, static_cast<long>(mv_timings.download_timeout_ms), "TIMEOUT_MS");
}

bool RecordingMng::performDownload(CURL* p_curl, const FilePath& cr_file)
{
    const FixedString v_file_text = cr_file.ToString(true);
    JpegSink v_sink;
    v_sink.mp_file = std::fopen(v_file_text.GetString(), "wb");
    if (v_sink.mp_file == nullptr) {
        reportDownloadFailure("Download JPEG failure. Can not create a file for download.");
        return false;
    }
    bool v_ok = false;
    const CURLcode v_res = setOption(p_curl, CURLOPT_WRITEDATA, static_cast<void*>(&v_sink), "WRITEDATA")
                               ? curl_easy_perform(p_curl)
                               : CURLE_FAILED_INIT;
    if (v_res != CURLE_OK) {
        reportWithNumber("Download JPEG failure. curl_easy_perform err! res:", static_cast<long>(v_res), "");
        // The camera may have restarted: the next tenth cycle subscribes to its events anew.
        mv_is_subscribed.store(false);
    } else {
        long v_code = 0;
        const CURLcode v_info = curl_easy_getinfo(p_curl, CURLINFO_RESPONSE_CODE, &v_code);
        if (v_info != CURLE_OK) {
            reportWithNumber("Download JPEG failure. curl_easy_getinfo err! res:", static_cast<long>(v_info), "");
        } else if (v_code != 200) {
            reportWithNumber("Download JPEG failure. HTTP response code is ", v_code, ", not 200.");
        } else {
            DUREDEZO_LOG(LOG_LV_INFO, "Success to download JPEG file. (res=%d, response_code=%ld) ",
                         static_cast<int>(v_res), v_code);
            v_ok = true;
        }
    }
    if (std::fclose(v_sink.mp_file) != 0 && v_ok) {
        reportDownloadFailure("Download JPEG failure. Can not close the downloaded file.");
        v_ok = false;
    }
    if (!v_ok && cr_file.Delete() < 0) {
        DUREDEZO_LOG(LOG_LV_ERROR, "Failed to delete JPEG file after download failure. (%s)", v_file_text.GetString());
    }
    return v_ok;
}

int64_t RecordingMng::GetJpegSendDelay()
{
    const FixedString v_mac = mp_host->GetCameraMacAddress();
    if (v_mac.IsEmpty()) {
        return 1;
    }
    const char v_char = v_mac.GetString()[v_mac.GetLength() - 1];
    int v_digit = 0;
    if (v_char >= '0' && v_char <= '9') {
        v_digit = v_char - '0';
    } else if (v_char >= 'a' && v_char <= 'f') {
        v_digit = v_char - 'a' + 10;
    } else if (v_char >= 'A' && v_char <= 'F') {
        v_digit = v_char - 'A' + 10;
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "MAC address last digit: %d (char: %c)", v_digit,
                 std::isprint(static_cast<unsigned char>(v_char)) != 0 ? v_char : '?');
    return v_digit + 1;
}

} // namespace DURedEzo_RazirOvEVud
