// Notification listener throughput: 10,000 notifications of 2 KB from 8 concurrent
// clients on loopback (one connection per notification, the client keeps its side open
// and reads the reply), against the real listener thread. Reports requests per second,
// the 50th and 99th percentile of the time from the client's send to the event callback,
// and the resident memory before and after the run (after a warm-up of 1,000).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "DURedEzo_Log.h"
#include "DURedEzo_Telk_CamDriverListener.h"
#include "support/ProcessStats.h"

using namespace DURedEzo_RazirOvEVud;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int CLIENTS = 8;
// Ids 0 to 999 belong to the warm-up and 1000 to 10999 to the measured run, so one id indexes the
// same slot throughout.
constexpr int REQUESTS = 10000;
constexpr int WARMUP = 1000;
constexpr std::size_t REQUEST_BYTES = 2048;

// Send and callback times are taken on different threads but from this one monotonic clock, so
// they can be subtracted.
int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Binds with port 0, which makes the kernel choose a free port, and reads the choice back with
// getsockname. The socket is closed again so that the listener can bind that number itself.
uint16_t FreePort()
{
    const int v_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in v_addr{};
    v_addr.sin_family = AF_INET;
    ::bind(v_fd, reinterpret_cast<sockaddr*>(&v_addr), sizeof(v_addr));
    socklen_t v_len = sizeof(v_addr);
    ::getsockname(v_fd, reinterpret_cast<sockaddr*>(&v_addr), &v_len);
    ::close(v_fd);
    return ntohs(v_addr.sin_port);
}

// A 2 KB notification that carries its number as "<id>N</id>".
std::string Request(int v_id)
{
    const std::string v_head_xml = "<?xml version=\"1.0\"?><wsnt:Notify><id>" + std::to_string(v_id) + "</id>";
    const std::string v_tail_xml = "</wsnt:Notify>";
    std::string v_head = "POST /onvif/events HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/soap+xml\r\n"
                         "Content-Length: 0000\r\n\r\n";
    // The headers take 106 bytes, which leaves 1,942 for the body. For id 1000 the opening XML is
    // 47 bytes and the closing tag 14, so 1,881 'x' characters fill the rest.
    const std::size_t v_body = REQUEST_BYTES - v_head.size();
    std::string v_xml = v_head_xml + std::string(v_body - v_head_xml.size() - v_tail_xml.size(), 'x') + v_tail_xml;
    char v_length[8];
    std::snprintf(v_length, sizeof(v_length), "%04zu", v_xml.size());
    // The length is written over a placeholder of the same four digits, so the header size used
    // above stays true and the whole request is exactly REQUEST_BYTES long.
    v_head.replace(v_head.find("0000"), 4, v_length);
    return v_head + v_xml;
}

bool PostOne(uint16_t v_port, const std::string& cr_request)
{
    const int v_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in v_addr{};
    v_addr.sin_family = AF_INET;
    v_addr.sin_port = htons(v_port);
    v_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A short send counts as a failure, and MSG_NOSIGNAL turns a connection closed by the peer
    // into an error instead of a SIGPIPE that would end the benchmark.
    bool v_ok = ::connect(v_fd, reinterpret_cast<sockaddr*>(&v_addr), sizeof(v_addr)) == 0 &&
                ::send(v_fd, cr_request.data(), cr_request.size(), MSG_NOSIGNAL) ==
                    static_cast<ssize_t>(cr_request.size());
    std::size_t v_got = 0;
    char v_buffer[256];
    ssize_t v_read = 0;
    // Reads until the listener closes the connection or an error occurs, so a client takes its
    // next id only after that. Success then needs exactly 45 bytes in total; the content is not
    // checked.
    while (v_ok && (v_read = ::recv(v_fd, v_buffer, sizeof(v_buffer), 0)) > 0) {
        v_got += static_cast<std::size_t>(v_read);
    }
    ::close(v_fd);
    return v_ok && v_got == 45;
}

// Shared by the client threads, which write the send times, and the callback, which writes the
// arrival times. Each id has its own atomic slot, so no lock is needed. The vectors get their full
// size in the constructor because atomics cannot be moved by a later resize. A slot of 0 means
// that nothing was recorded.
struct Run {
    TelkCamDriver::CgiThread* mp_listener = nullptr;
    std::vector<std::atomic<int64_t>> mv_sent;
    std::vector<std::atomic<int64_t>> mv_called;
    explicit Run(std::size_t v_count) : mv_sent(v_count), mv_called(v_count) {}

    static void Callback(void* p_arg)
    {
        // Taken before the text is fetched and searched, so that this work stays out of the
        // latency.
        const int64_t v_now = NowNs();
        auto* p_run = static_cast<Run*>(p_arg);
        const std::string v_text = p_run->mp_listener->GetLastText();
        const std::size_t v_pos = v_text.find("<id>");
        if (v_pos != std::string::npos) {
            // Skips the four characters of "<id>"; stoul stops at the '<' of the closing tag, so
            // "1234</id>" gives 1234.
            const std::size_t v_id = std::stoul(v_text.substr(v_pos + 4));
            if (v_id < p_run->mv_called.size()) {
                p_run->mv_called[v_id].store(v_now);
            }
        }
    }
};

// Sends requests [v_first, v_first + v_count) from CLIENTS threads; the number answered.
int Blast(Run& r_run, uint16_t v_port, int v_first, int v_count)
{
    std::atomic<int> v_next{v_first};
    std::atomic<int> v_answered{0};
    std::vector<std::thread> v_clients;
    for (int v_c = 0; v_c < CLIENTS; ++v_c) {
        v_clients.emplace_back([&]() {
            // The shared counter hands each id to exactly one client. Each client stops on its
            // first id past the end, so the counter finishes CLIENTS beyond it, at 11008 for the
            // measured run.
            for (int v_id = v_next++; v_id < v_first + v_count; v_id = v_next++) {
                const std::string v_request = Request(v_id);
                // Stamped after the request is built but before the connect, so the latency
                // includes setting up the connection.
                r_run.mv_sent[static_cast<std::size_t>(v_id)].store(NowNs());
                if (PostOne(v_port, v_request)) {
                    ++v_answered;
                }
            }
        });
    }
    // The threads hold references to this function's locals, so all must be joined before it
    // returns.
    for (std::thread& r_client : v_clients) {
        r_client.join();
    }
    return v_answered.load();
}

void BM_ListenerThroughput(benchmark::State& r_state)
{
    LogThreshold.store(LOG_LV_ERROR); // the product's default level: no per-request lines
    for (auto _ : r_state) {
        const uint16_t v_port = FreePort();
        // Declared before the listener and so destroyed after it, since the listener keeps a
        // pointer to it for the callback.
        Run v_run(static_cast<std::size_t>(WARMUP + REQUESTS));
        TelkCamDriver::CgiThread v_listener;
        v_run.mp_listener = &v_listener;
        v_listener.SetPortNumber(v_port);
        v_listener.SetCallback(&Run::Callback, &v_run);
        v_listener.Start();
        // Gives the listener thread time to open its port before the first client connects.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));

        Blast(v_run, v_port, 0, WARMUP);
        const long v_rss_before = testsupport::ProcessStatusKb("self", "VmRSS");
        const auto v_start = Clock::now();
        const int v_answered = Blast(v_run, v_port, WARMUP, REQUESTS);
        const double v_seconds = std::chrono::duration<double>(Clock::now() - v_start).count();
        const long v_rss_after = testsupport::ProcessStatusKb("self", "VmRSS");
        v_listener.StopHandler();

        std::vector<double> v_latency_us;
        for (int v_id = WARMUP; v_id < WARMUP + REQUESTS; ++v_id) {
            const int64_t v_called = v_run.mv_called[static_cast<std::size_t>(v_id)].load();
            // Ids whose callback never recorded a time are left out, so "callbacks" can differ
            // from "answered", which counts complete replies.
            if (v_called != 0) {
                v_latency_us.push_back(
                    static_cast<double>(v_called - v_run.mv_sent[static_cast<std::size_t>(v_id)].load()) / 1000.0);
            }
        }
        std::sort(v_latency_us.begin(), v_latency_us.end());
        auto v_percentile = [&v_latency_us](double v_p) {
            // Takes the sorted value at the rounded-down index: with 10,000 samples, 0.99 * 9999
            // gives index 9899. An empty list reports -1, as size() - 1 would wrap around.
            return v_latency_us.empty() ? -1.0
                                        : v_latency_us[static_cast<std::size_t>(v_p * (v_latency_us.size() - 1))];
        };
        r_state.counters["answered"] = v_answered;
        r_state.counters["callbacks"] = static_cast<double>(v_latency_us.size());
        r_state.counters["req_per_s"] = v_answered / v_seconds;
        r_state.counters["p50_us"] = v_percentile(0.50);
        r_state.counters["p99_us"] = v_percentile(0.99);
        r_state.counters["rss_before_KiB"] = static_cast<double>(v_rss_before);
        r_state.counters["rss_after_KiB"] = static_cast<double>(v_rss_after);
    }
}

} // namespace

// The work happens on the client and listener threads, so wall-clock time is reported rather than
// the main thread's CPU time.
BENCHMARK(BM_ListenerThroughput)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
