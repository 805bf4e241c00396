// DURedEzo_GetLogUpload.cpp
// The wait for the host's log and its upload (DURedEzo_GetLog.h). Addresses reach the log
// without their query: a pre-signed address carries its credentials there.
#include "DURedEzo_GetLog.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "DURedEzo_Limits.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_UrlText.h"
#include "DURedEzo_cURL.h"

namespace DURedEzo_RazirOvEVud {

namespace {

struct FileClose {
    void operator()(FILE* p_file) const { std::fclose(p_file); }
};

// The storage's reply body, of which the first LOG_UPLOAD_REPLY_KEEP_BYTES are kept.
size_t keepReply(char* p_data, size_t v_size, size_t v_count, void* p_user)
{
    std::string& r_reply = *static_cast<std::string*>(p_user);
    const size_t v_bytes = v_size * v_count;
    if (r_reply.size() < Limits::LOG_UPLOAD_REPLY_KEEP_BYTES) {
        r_reply.append(p_data, std::min(v_bytes, Limits::LOG_UPLOAD_REPLY_KEEP_BYTES - r_reply.size()));
    }
    return v_bytes;
}

// The log as the transfer reads it: the open file, the length announced to the storage
// and what has been read of it.
struct LogSource {
    FILE* p_file = nullptr;  // borrowed from the upload
    curl_off_t mv_announced = 0;
    curl_off_t mv_read = 0;
    char mv_failure[128] = {}; // why the read ended the transfer; empty while it has not
};

// libcurl's read callback. The storage waits for every announced byte, so a read that
// comes up short of them (the file was cut during the upload, or a read failed) ends the
// transfer at once (CURLE_ABORTED_BY_CALLBACK) instead of leaving both sides waiting
// until the time limit.
size_t read_callback(char* p_buffer, size_t v_size, size_t v_count, void* p_source)
{
    LogSource& r_source = *static_cast<LogSource*>(p_source);
    const size_t v_wanted = v_size * v_count;
    const size_t v_got = std::fread(p_buffer, 1, v_wanted, r_source.p_file);
    r_source.mv_read += static_cast<curl_off_t>(v_got);
    if (v_got < v_wanted && r_source.mv_read < r_source.mv_announced) {
        std::snprintf(r_source.mv_failure, sizeof(r_source.mv_failure), "The log file %s after %lld of %lld bytes.",
                      std::ferror(r_source.p_file) != 0 ? "could not be read" : "ended",
                      static_cast<long long>(r_source.mv_read), static_cast<long long>(r_source.mv_announced));
        DUREDEZO_LOG(LOG_LV_ERROR, "[GetLog] Can not read upload data. (%s)", r_source.mv_failure);
        return CURL_READFUNC_ABORT;
    }
    return v_got;
}

// libcurl's progress callback: a closed gate aborts the transfer.
int abortOnStop(void* p_gate, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<HelperThreadGate*>(p_gate)->IsClosed() ? 1 : 0;
}

constexpr const char* STOPPED_TEXT = "The log upload was stopped.";

std::string forLog(const std::string& cr_url)
{
    return AddressForLog(cr_url);
}

bool fail(AplEventDirectMethod& r_event, const char* cp_text)
{
    DUREDEZO_LOG(LOG_LV_ERROR, "%s", cp_text);
    r_event.SetResult(METHOD_STATUS_FAILURE, FixedString("errorOther"), FixedString::FromLimitedText(cp_text));
    return false;
}

// The reply after its XML declaration, if it has one.
std::string withoutDeclaration(const std::string& cr_reply)
{
    const size_t v_end = cr_reply.find("?>");
    return v_end == std::string::npos ? cr_reply : cr_reply.substr(v_end + 2);
}

} // namespace

bool UploadLogFile(const LogUploadJob& cr_job, AplEventDirectMethod& r_event,
                   const std::shared_ptr<HelperThreadGate>& p_stop)
{
    const std::string v_where = forLog(cr_job.mv_url);
    DUREDEZO_LOG(LOG_LV_DEBUG, "Start upload log files to %s", v_where.c_str());
    const FixedString v_path = cr_job.mv_log_file.ToString(false);
    char v_text[512];
    struct stat v_stat {};
    if (::stat(v_path.GetString(), &v_stat) != 0) {
        std::snprintf(v_text, sizeof(v_text), "Couldn't open '%s': %s", v_path.GetString(), std::strerror(errno));
        return fail(r_event, v_text);
    }
    // Without O_NONBLOCK the open of a FIFO waits for a writer without bound; a symbolic
    // link at the path is not followed (its target may be any file of the system); what is
    // open is then judged by its own type (the path may have changed since the stat).
    const int v_fd = ::open(v_path.GetString(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (v_fd < 0) {
        std::snprintf(v_text, sizeof(v_text), "Failed to open file: %s (%s)", v_path.GetString(), std::strerror(errno));
        return fail(r_event, v_text);
    }
    if (::fstat(v_fd, &v_stat) != 0 || !S_ISREG(v_stat.st_mode)) {
        ::close(v_fd);
        std::snprintf(v_text, sizeof(v_text), "The log file is not a regular file: %s", v_path.GetString());
        return fail(r_event, v_text);
    }
    std::unique_ptr<FILE, FileClose> p_file(::fdopen(v_fd, "rb"));
    if (!p_file) {
        ::close(v_fd);
        std::snprintf(v_text, sizeof(v_text), "Failed to open file: %s (%s)", v_path.GetString(), std::strerror(errno));
        return fail(r_event, v_text);
    }
    EasyCURL v_curl(FixedString("GetLog"));
    if (v_curl.GetHandle() == nullptr) {
        return fail(r_event, "curl_easy_init() failed.");
    }
    CURLHeaderList v_headers;
    v_headers.Append(FixedString("x-ms-blob-type: BlockBlob"));
    std::string v_reply;
    v_curl.SetOption(CURLOPT_UPLOAD, 1L);
    v_curl.SetOption(CURLOPT_HTTPHEADER, v_headers.Get());
    v_curl.SetOption(CURLOPT_READFUNCTION, &read_callback);
    LogSource v_source;
    v_source.p_file = p_file.get();
    v_source.mv_announced = static_cast<curl_off_t>(v_stat.st_size);
    v_curl.SetOption(CURLOPT_READDATA, static_cast<void*>(&v_source));
    v_curl.SetOption(CURLOPT_INFILESIZE_LARGE, v_source.mv_announced);
    v_curl.SetOption(CURLOPT_WRITEFUNCTION, &keepReply);
    v_curl.SetOption(CURLOPT_WRITEDATA, static_cast<void*>(&v_reply));
    if (p_stop) {
        v_curl.SetOption(CURLOPT_NOPROGRESS, 0L);
        v_curl.SetOption(CURLOPT_XFERINFOFUNCTION, &abortOnStop);
        v_curl.SetOption(CURLOPT_XFERINFODATA, static_cast<void*>(p_stop.get()));
    }
    long v_status = 0;
    const CURLcode v_result = v_curl.PerformHttpsTransfer(cr_job.mv_url, cr_job.mv_ca_file,
                                                          Limits::LOG_UPLOAD_CONNECT_TIMEOUT_MS, cr_job.mv_timeout_ms,
                                                          v_status);
    const bool v_read_failed = v_source.mv_failure[0] != '\0';
    if (v_result == CURLE_ABORTED_BY_CALLBACK && !v_read_failed) {
        return fail(r_event, STOPPED_TEXT);
    }
    if (v_result != CURLE_OK) {
        // A failed read is told by its own text, as a failure thrown during the transfer is.
        std::snprintf(v_text, sizeof(v_text), "curl_easy_perform() failed: %s",
                      v_read_failed ? v_source.mv_failure : curl_easy_strerror(v_result));
        return fail(r_event, v_text);
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "curl_easy_perform() succeeded to upload log file.");
    DUREDEZO_LOG(LOG_LV_DEBUG, "Response: %s", v_reply.c_str());
    const std::string v_body = withoutDeclaration(v_reply);
    DUREDEZO_LOG(LOG_LV_DEBUG, "v_buf: %s", v_body.c_str());
    if (v_status == 200 || v_status == 201) {
        DUREDEZO_LOG(LOG_LV_DEBUG, "Files have been uploaded to %s (%d)", v_where.c_str(), static_cast<int>(v_status));
        return true;
    }
    DUREDEZO_LOG(LOG_LV_ERROR, "Failed to upload files to %s (%d)", v_where.c_str(), static_cast<int>(v_status));
    std::snprintf(v_text, sizeof(v_text), "Storage return error: (%d) %s", static_cast<int>(v_status), v_body.c_str());
    return fail(r_event, v_text);
}

bool WaitAndUploadLog(const LogUploadJob& cr_job, AplEventDirectMethod& r_event,
                      const std::shared_ptr<HelperThreadGate>& p_stop)
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] AplEvent_OnGetLog::waitAndUploadLog()");
    bool v_ready = false;
    for (int32_t v_poll = 0; v_poll < cr_job.mv_ready_polls && !v_ready; ++v_poll) {
        v_ready = cr_job.mv_ready_file.Exists();
        if (!v_ready) {
            DUREDEZO_LOG(LOG_LV_DEBUG, "Log file is not ready yet. Wait %.2f sec.",
                         static_cast<double>(v_poll) * static_cast<double>(cr_job.mv_ready_poll_ms) / 1000.0);
            const std::chrono::milliseconds v_pause(cr_job.mv_ready_poll_ms);
            if (!p_stop) {
                std::this_thread::sleep_for(v_pause);
            } else if (p_stop->WaitClosedFor(v_pause)) {
                return fail(r_event, STOPPED_TEXT);
            }
        }
    }
    if (!v_ready) {
        return fail(r_event, "Log file is not created after requested to GWBOX.");
    }
    (void)cr_job.mv_ready_file.Delete();
    if (!cr_job.mv_log_file.Exists()) {
        return fail(r_event, "logReady file was found. But Log file is not found.");
    }
    const std::string v_where = forLog(cr_job.mv_url);
    if (p_stop && p_stop->IsClosed()) {
        return fail(r_event, STOPPED_TEXT);
    }
    if (!UploadLogFile(cr_job, r_event, p_stop)) {
        DUREDEZO_LOG(LOG_LV_ERROR, "Failed to upload files to %s", v_where.c_str());
        return false;
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "Files have been uploaded to %s", v_where.c_str());
    if (cr_job.mv_log_file.Exists()) {
        DUREDEZO_LOG(LOG_LV_DEBUG, "Remove log file(%s)", cr_job.mv_log_file.ToString(false).GetString());
        (void)cr_job.mv_log_file.Delete();
    }
    return true;
}

} // namespace DURedEzo_RazirOvEVud
