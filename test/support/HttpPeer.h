// HttpPeer.h
// The HTTP test peer (test/peers/fake_http.py) for the client's HTTP tests: starts it on
// 127.0.0.1 (optionally with TLS), builds addresses for its modes and reads its counters
// with plain libcurl. Also the one-time libcurl initialisation that the application
// object does in the product.
#pragma once

#include <string>
#include <vector>

#include "support/PeerProcess.h"

namespace testsupport {

// curl_global_sslset(OpenSSL) + curl_global_init, once per process.
void EnsureCurlGlobalInit();

// One plain HTTP request with libcurl ("GET" or "POST" with the body), bounded by 10 s:
// the status (0 when there was no answer) and the reply body.
int HttpExchange(const std::string& cr_method, const std::string& cr_url, const std::string& cr_body,
                 std::string& r_reply);

// base64url without padding (the /raw/<bytes> mode of the peer).
std::string Base64Url(const std::string& cr_bytes);

class HttpPeer
{
public:
    // Extra arguments such as {"--tls-cert", f, "--tls-key", k}.
    bool Start(const std::vector<std::string>& cr_args = {});
    int Port() const { return mv_process.Port(); }
    // "127.0.0.1:<port>" followed by the path (which starts with '/').
    std::string Address(const std::string& cr_path) const;
    // Accepted connections (the counter query's own included) and requests other than
    // counter queries; -1 when the peer could not be asked.
    int ConnectionCount() const { return static_cast<int>(readCounter("connections")); }
    int RequestCount() const { return static_cast<int>(readCounter("requests")); }
    // Body bytes the /stream/ mode has written so far, all requests together.
    long long StreamedBytes() const { return readCounter("streamed"); }
    PeerProcess& Process() { return mv_process; }

private:
    long long readCounter(const std::string& cr_name) const;

    PeerProcess mv_process;
    bool mv_tls = false;
};

} // namespace testsupport
