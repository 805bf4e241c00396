// Update image download: the client's one pass (download over HTTPS from the loopback test
// server, the image written to its file and hashed with SHA-256 as it passes) against the
// shell's two passes, `curl -o` followed by `sha256sum`. A 64 MB image, BENCH_ROUNDS rounds
// (7 by default) in alternating order; the median of the per-round ratios is reported
// (client time / curl + sha256sum time; below 1 the client is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "DURedEzo_Log.h"
#include "DURedEzo_Time.h"
#include "DURedEzo_VersionUpgrade.h"
#include "support/ChildProcess.h"
#include "support/FileText.h"
#include "support/HttpPeer.h"
#include "support/TempDir.h"
#include "support/TestCerts.h"

using namespace DURedEzo_RazirOvEVud;

namespace {

// The size is 64 * 1024 * 1024 = 67,108,864 bytes. Image() makes that many and the client's
// download call is given the same number, so both follow a change here.
constexpr size_t IMAGE_BYTES = 64U * 1024U * 1024U;

std::string Image()
{
    std::string v_bytes(IMAGE_BYTES, '\0');
    // The fixed seed makes the image identical in every run, so results stay comparable.
    uint32_t v_state = 0x2468aceU;
    for (char& r_byte : v_bytes) {
        v_state = v_state * 1664525U + 1013904223U;
        // The top byte is taken because the low bits of such a generator repeat quickly:
        // multiplier and increment are both odd, so the lowest bit merely alternates. The uint32_t
        // arithmetic wraps by definition.
        r_byte = static_cast<char>(v_state >> 24);
    }
    return v_bytes;
}

bool RunQuietly(const std::vector<std::string>& cr_argv)
{
    testsupport::ChildProcess v_child;
    testsupport::ChildOptions v_options; // this process's environment, stdout to /dev/null
    int v_status = 0;
    // The order matters: v_status is read only after WaitEnd has succeeded. A child ended by a
    // signal fails WIFEXITED and counts as a failure.
    return v_child.Start(cr_argv, v_options) && v_child.WaitEnd(600000, v_status) && WIFEXITED(v_status) &&
           WEXITSTATUS(v_status) == 0;
}

// Takes a copy, so sorting leaves the caller's round order alone. Seven values give index 3, the
// middle one; four give index 2, the upper of the two middle ones, without averaging.
double Median(std::vector<double> v_values)
{
    std::sort(v_values.begin(), v_values.end());
    return v_values.empty() ? 0.0 : v_values[v_values.size() / 2];
}

void BM_ImageDownloadAndHashVersusCurlAndSha256sum(benchmark::State& r_state)
{
    LogThreshold.store(2);
    testsupport::TempDir v_dir;
    testsupport::TestCerts v_certs;
    if (!testsupport::WriteWholeFile(v_dir.File("image.bin"), Image()) ||
        !testsupport::MakeTestCerts(v_dir, {"IP:127.0.0.1"}, v_certs)) {
        r_state.SkipWithError("the image or the certificates could not be made");
        return;
    }
    testsupport::HttpPeer v_server; // also initialises libcurl once, as the client does
    if (!v_server.Start({"--tls-cert", v_certs.mv_server_cert, "--tls-key", v_certs.mv_server_key, "--image-file",
                         v_dir.File("image.bin")})) {
        r_state.SkipWithError("the HTTPS test server did not start");
        return;
    }
    const std::string v_url = "https://" + v_server.Address("/image/app.bin");
    const char* cp_rounds = std::getenv("BENCH_ROUNDS");
    // Text that is not a number makes atoi return 0, so "abc", "0" and "-3" all fall back to 7
    // rounds.
    const int v_rounds = cp_rounds != nullptr && std::atoi(cp_rounds) > 0 ? std::atoi(cp_rounds) : 7;
    for (auto _ : r_state) {
        std::vector<double> v_client_ms;
        std::vector<double> v_shell_ms;
        std::vector<double> v_ratios;
        int v_failures = 0;
        for (int v_round = 0; v_round < v_rounds; ++v_round) {
            double v_client = 0;
            double v_shell = 0;
            for (int v_side = 0; v_side < 2; ++v_side) {
                // Round 0 runs the client first, round 1 the shell, and so on, so neither side
                // always gets the caches the other has warmed. With 7 rounds the client leads in
                // 4.
                const bool v_client_turn = (v_side + v_round) % 2 == 0;
                const int64_t v_start = MonotonicMilliSeconds();
                if (v_client_turn) {
                    FixedString v_message;
                    std::string v_sha256;
                    // A failed download only raises the count; its time still enters the medians,
                    // so read them together with "failures".
                    v_failures += AplEvent_VersionUpgrade::DownloadExtFile(
                                      FixedString(v_url.c_str()), FilePath(FixedString(v_dir.File("client.dat").c_str())),
                                      FixedString(v_certs.mv_ca_cert.c_str()), IMAGE_BYTES, 600000, v_message, v_sha256)
                                      ? 0
                                      : 1;
                    v_client = static_cast<double>(MonotonicMilliSeconds() - v_start);
                } else {
                    // sha256sum runs only if curl succeeded, so a turn adds at most one failure.
                    // The time includes starting both processes.
                    v_failures += RunQuietly({"/usr/bin/curl", "-s", "--cacert", v_certs.mv_ca_cert, "-o",
                                              v_dir.File("curl.dat"), v_url}) &&
                                          RunQuietly({"/usr/bin/sha256sum", v_dir.File("curl.dat")})
                                      ? 0
                                      : 1;
                    v_shell = static_cast<double>(MonotonicMilliSeconds() - v_start);
                }
            }
            v_client_ms.push_back(v_client);
            v_shell_ms.push_back(v_shell);
            v_ratios.push_back(v_shell > 0 ? v_client / v_shell : 0.0);
        }
        r_state.counters["client_ms"] = Median(v_client_ms);
        r_state.counters["curl_sha256sum_ms"] = Median(v_shell_ms);
        // This can differ from the quotient of the two medians above: client 100, 200, 300 against
        // shell 200, 100, 400 gives ratios 0.5, 2, 0.75 and median 0.75, while the medians give
        // 200 / 200 = 1.
        r_state.counters["ratio"] = Median(v_ratios);
        r_state.counters["failures"] = v_failures;
    }
}

} // namespace

// One iteration, since the body repeats the rounds itself. The library's own time covers both
// sides together; the counters carry the comparison.
BENCHMARK(BM_ImageDownloadAndHashVersusCurlAndSha256sum)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
