// HttpPeer.cpp
#include "support/HttpPeer.h"

#include <cstdlib>
#include <mutex>

#include <curl/curl.h>

namespace testsupport {

// Starts the HTTP peer, sends it requests through libcurl and reads its counters back.
// HttpPeer::Start() runs the global libcurl setup first, then launches the process and notes
// whether it speaks TLS; readCounter() later picks the URL scheme from that. HttpExchange() and
// readCounter() each use a fresh easy handle for one blocking request and gather the reply through
// Collect().
void EnsureCurlGlobalInit()
{
    static std::once_flag sv_once;
    std::call_once(sv_once, [] {
        // The TLS backend can be chosen only before curl_global_init, so this order matters.
        curl_global_sslset(CURLSSLBACKEND_OPENSSL, nullptr, nullptr);
        curl_global_init(CURL_GLOBAL_ALL);
    });
}

std::string Base64Url(const std::string& cr_bytes)
{
    static const char sv_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string v_out;
    size_t v_i = 0;
    // Adding 2 to the index instead of subtracting from the size avoids unsigned wrap for inputs
    // shorter than 3 bytes. Three bytes become four 6-bit digits: "Man" gives "TWFu".
    while (v_i + 2 < cr_bytes.size()) {
        const unsigned v_n = (static_cast<unsigned char>(cr_bytes[v_i]) << 16) |
                             (static_cast<unsigned char>(cr_bytes[v_i + 1]) << 8) |
                             static_cast<unsigned char>(cr_bytes[v_i + 2]);
        v_out += sv_alphabet[(v_n >> 18) & 63];
        v_out += sv_alphabet[(v_n >> 12) & 63];
        v_out += sv_alphabet[(v_n >> 6) & 63];
        v_out += sv_alphabet[v_n & 63];
        v_i += 3;
    }
    const size_t v_rest = cr_bytes.size() - v_i;
    // One leftover byte gives two digits and two give three, with no '=' added: "M" becomes "TQ"
    // and "Ma" becomes "TWE".
    if (v_rest > 0) {
        unsigned v_n = static_cast<unsigned char>(cr_bytes[v_i]) << 16;
        if (v_rest == 2) {
            v_n |= static_cast<unsigned char>(cr_bytes[v_i + 1]) << 8;
        }
        v_out += sv_alphabet[(v_n >> 18) & 63];
        v_out += sv_alphabet[(v_n >> 12) & 63];
        if (v_rest == 2) {
            v_out += sv_alphabet[(v_n >> 6) & 63];
        }
    }
    return v_out;
}

bool HttpPeer::Start(const std::vector<std::string>& cr_args)
{
    EnsureCurlGlobalInit();
    for (const std::string& cr_arg : cr_args) {
        if (cr_arg == "--tls-cert") {
            mv_tls = true;
        }
    }
    // The port is asked for only after a successful start; a port of 0 or less counts as failure.
    return mv_process.StartPython("fake_http.py", cr_args) && mv_process.Port() > 0;
}

std::string HttpPeer::Address(const std::string& cr_path) const
{
    return "127.0.0.1:" + std::to_string(Port()) + cr_path;
}

namespace {
size_t Collect(char* p_data, size_t v_size, size_t v_count, void* p_user)
{
    // libcurl may deliver a reply in several pieces, so each is appended. Returning a different
    // size than was given would abort the transfer.
    static_cast<std::string*>(p_user)->append(p_data, v_size * v_count);
    return v_size * v_count;
}
} // namespace

int HttpExchange(const std::string& cr_method, const std::string& cr_url, const std::string& cr_body,
                 std::string& r_reply)
{
    CURL* p_curl = curl_easy_init();
    if (p_curl == nullptr) {
        return 0;
    }
    r_reply.clear();
    curl_easy_setopt(p_curl, CURLOPT_URL, cr_url.c_str());
    curl_easy_setopt(p_curl, CURLOPT_TIMEOUT, 10L);
    // Keeps libcurl from using signals for timeouts, which matters in a process with several
    // threads.
    curl_easy_setopt(p_curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(p_curl, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(p_curl, CURLOPT_WRITEDATA, &r_reply);
    if (cr_method == "POST") {
        // libcurl keeps just the pointer, so cr_body must live until the transfer ends. The
        // explicit size lets a body contain zero bytes.
        curl_easy_setopt(p_curl, CURLOPT_POSTFIELDS, cr_body.c_str());
        curl_easy_setopt(p_curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(cr_body.size()));
    }
    long v_status = 0;
    // A failed transfer leaves the status at 0, though r_reply may hold the part that arrived.
    if (curl_easy_perform(p_curl) == CURLE_OK) {
        curl_easy_getinfo(p_curl, CURLINFO_RESPONSE_CODE, &v_status);
    }
    curl_easy_cleanup(p_curl);
    return static_cast<int>(v_status);
}

long long HttpPeer::readCounter(const std::string& cr_name) const
{
    CURL* p_curl = curl_easy_init();
    if (p_curl == nullptr) {
        return -1;
    }
    std::string v_reply;
    const std::string v_url = std::string(mv_tls ? "https://" : "http://") + Address("/count");
    curl_easy_setopt(p_curl, CURLOPT_URL, v_url.c_str());
    curl_easy_setopt(p_curl, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(p_curl, CURLOPT_WRITEDATA, &v_reply);
    curl_easy_setopt(p_curl, CURLOPT_TIMEOUT_MS, 5000L);
    curl_easy_setopt(p_curl, CURLOPT_NOSIGNAL, 1L);
    // Only the test's own loopback peer is asked here.
    curl_easy_setopt(p_curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(p_curl, CURLOPT_SSL_VERIFYHOST, 0L);
    const CURLcode v_result = curl_easy_perform(p_curl);
    curl_easy_cleanup(p_curl);
    if (v_result != CURLE_OK) {
        return -1;
    }
    // The quotes and colon make the whole name match. In {"connections":3,"requests":2} the number
    // for connections starts 14 characters after the match, and strtoll stops at the comma.
    const std::string v_key = "\"" + cr_name + "\":";
    const size_t v_pos = v_reply.find(v_key);
    if (v_pos == std::string::npos) {
        return -1;
    }
    return std::strtoll(v_reply.c_str() + v_pos + v_key.size(), nullptr, 10);
}

} // namespace testsupport
