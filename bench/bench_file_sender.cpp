// bench_file_sender.cpp
// The file sender against a small Boost.Beast TLS WebSocket peer of this program (it only
// acknowledges, so it is never the bottleneck), on loopback:
//  - throughput of 500 KB segment messages through FileServerCommDriver::sendFile (the
//    file read, the message built, sent and acknowledged), side by side with a plain Beast
//    TLS WebSocket sender doing the same exchange (a client: its frames are masked as the
//    channel's are): MB/s of both and the ratio, medians over interleaved rounds
//    (BENCH_ROUNDS, 15 by default);
//  - segment written to acknowledged with the real sender thread and its notification, one
//    segment per second (300 by default, BENCH_SEGMENTS to change): p50 and p95;
//  - the drain of a stored backlog (300 segment pairs by default, BENCH_BACKLOG to change)
//    by the real sender thread, with a stand-in recorder announcing one new pair per
//    second and without one: stored pairs acknowledged per second until the backlog is
//    gone (or BENCH_DRAIN_LIMIT_S seconds, 120 by default, have passed).
// The throughput runs twice: on a quiet machine (as quiet as it is) and in contention mode,
// with one busy process per core beside it (the cores are all taken, as on a camera that
// also records and encodes): the sender's hand-offs between its threads then wait for a
// core each time, the plain sender's single thread far less often.
// Needs root (the peer listens on port 443 of a loopback address); run inside a private network namespace.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sys/prctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "DURedEzo_CloudCommDriver.h"
#include "DURedEzo_Log.h"
#include "bench_channel_support.h"
#include "support/LoopbackBlock.h"
#include "support/TestCerts.h"

using namespace DURedEzo_RazirOvEVud;
namespace net = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;

namespace {

// The peer's address: one of this program's loopback block.
std::string PeerHost()
{
    return testsupport::LoopbackAddress(4);
}
constexpr size_t SEGMENT_BYTES = 188 * 2724; // 512 112 bytes, whole transport-stream packets
constexpr int MESSAGES_PER_ROUND = 20;

// Accepts TLS WebSocket connections and answers every file message with its 12-byte
// acknowledgement at once; notes when each capture time was acknowledged.
class AckPeer
{
public:
    AckPeer(const std::string& cr_cert, const std::string& cr_key) : mv_ctx(net::ssl::context::tls_server)
    {
        mv_ctx.use_certificate_chain_file(cr_cert);
        mv_ctx.use_private_key_file(cr_key, net::ssl::context::pem);
        mv_acceptor.open(net::ip::tcp::v4());
        mv_acceptor.set_option(net::socket_base::reuse_address(true));
        mv_acceptor.bind({net::ip::make_address(PeerHost()), 443});
        mv_acceptor.listen();
        mv_thread = std::thread([this] { AcceptLoop(); });
    }
    ~AckPeer()
    {
        mv_stop.store(true);
        // A blocking accept is not woken by closing the acceptor: a connection wakes it.
        beast::error_code v_ec;
        net::ip::tcp::socket v_wake(mv_ioc);
        v_wake.connect({net::ip::make_address(PeerHost()), 443}, v_ec);
        mv_thread.join();
        mv_acceptor.close(v_ec);
        for (std::thread& r_thread : mv_sessions) {
            r_thread.join();
        }
    }
    // The time the capture was acknowledged; false when it was not (yet).
    bool AckTime(uint64_t v_capture, Clock::time_point& r_time)
    {
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        const auto v_found = mv_acked.find(v_capture);
        if (v_found == mv_acked.end()) {
            return false;
        }
        r_time = v_found->second;
        return true;
    }

private:
    void AcceptLoop()
    {
        while (!mv_stop.load()) {
            net::ip::tcp::socket v_socket(mv_ioc);
            beast::error_code v_ec;
            mv_acceptor.accept(v_socket, v_ec);
            if (v_ec || mv_stop.load()) {
                return;
            }
            mv_sessions.emplace_back([this, v_socket = std::move(v_socket)]() mutable { Serve(std::move(v_socket)); });
        }
    }
    void Serve(net::ip::tcp::socket v_socket)
    {
        try {
            beast::websocket::stream<beast::ssl_stream<net::ip::tcp::socket>> v_ws(std::move(v_socket), mv_ctx);
            v_ws.next_layer().next_layer().set_option(net::ip::tcp::no_delay(true));
            v_ws.next_layer().handshake(net::ssl::stream_base::server);
            v_ws.read_message_max(64 * 1024 * 1024);
            v_ws.accept();
            v_ws.binary(true);
            for (;;) {
                beast::flat_buffer v_buffer;
                v_ws.read(v_buffer);
                const auto* cp_bytes = static_cast<const uint8_t*>(v_buffer.data().data());
                if (v_buffer.size() < 36) {
                    continue;
                }
                uint8_t v_ack[12];
                uint64_t v_capture = 0;
                for (size_t v_i = 0; v_i < 4; ++v_i) {
                    v_ack[v_i] = static_cast<uint8_t>(cp_bytes[v_i] & 0x7F);
                }
                for (size_t v_i = 0; v_i < 8; ++v_i) {
                    v_ack[4 + v_i] = cp_bytes[28 + v_i];
                    v_capture = v_capture << 8 | cp_bytes[28 + v_i];
                }
                v_ws.write(net::buffer(v_ack, sizeof(v_ack)));
                std::lock_guard<std::mutex> v_lock(mv_mutex);
                mv_acked.emplace(v_capture, Clock::now());
            }
        } catch (const std::exception&) {
            // the client went away
        }
    }

    net::io_context mv_ioc;
    net::ssl::context mv_ctx;
    net::ip::tcp::acceptor mv_acceptor{mv_ioc};
    std::atomic<bool> mv_stop{false};
    std::thread mv_thread;
    std::vector<std::thread> mv_sessions; // touched by the accept thread, joined after it
    std::mutex mv_mutex;                  // guards mv_acked
    std::map<uint64_t, Clock::time_point> mv_acked;
};

// The peer, a connected control channel, and the data paths, for the whole program.
struct World {
    testsupport::TempDir mv_dir;
    testsupport::TestCerts mv_certs;
    std::unique_ptr<AckPeer> mp_peer;
    benchsupport::BenchOwner mv_owner;
    std::shared_ptr<VantrelServerCommDriver> mp_driver;
    FileSenderConfig mv_config;
    bool mv_ready = false;

    World()
    {
        LogThreshold = LOG_LV_ERROR;
        if (!benchsupport::PrepareCertificates(mv_dir, PeerHost(), mv_certs, mv_owner)) {
            return;
        }
        mp_peer = std::make_unique<AckPeer>(mv_certs.mv_server_cert, mv_certs.mv_server_key);
        mp_driver = benchsupport::StartChannel(mv_owner, PeerHost());
        mv_config.storage_data_path = FixedString(mv_dir.File("storage").c_str());
        mv_config.ram_data_path = FixedString(mv_dir.File("ram").c_str());
        RegisterDirPathMngs(DirPath(mv_config.storage_data_path), DirPath(mv_config.ram_data_path));
        mv_ready = mp_driver->GetSessionState() == VantrelServerCommDriver::ConnConnected;
    }
    ~World()
    {
        if (mp_driver) {
            mp_driver->StopThread();
            mp_driver.reset();
        }
    }
};

World& TheWorld()
{
    static World sv_world;
    return sv_world;
}

std::string NameNow(const char* cp_suffix)
{
    return MakeDataFileName(SystemTime(), cp_suffix).GetString();
}

void WriteSegment(const std::string& cr_dir, const std::string& cr_stem)
{
    std::filesystem::create_directories(cr_dir);
    std::ofstream(cr_dir + "/" + cr_stem + ".ts", std::ios::binary) << std::string(SEGMENT_BYTES, '\x47');
    std::ofstream(cr_dir + "/" + cr_stem + ".dts", std::ios::binary) << std::string(32, '\x01');
}

double MegabytesPerSecond(size_t v_bytes, Clock::duration v_time)
{
    return static_cast<double>(v_bytes) / (1024.0 * 1024.0) / std::chrono::duration<double>(v_time).count();
}

// The three ways to send the same 500 KB message, timed side by side in rounds.
struct ThroughputRound {
    Clock::duration mv_sender{};   // FileServerCommDriver::sendFile: read, build, send, ack
    Clock::duration mv_channel{};  // VantrelServerCommDriver::sendTsFile of a ready message
    Clock::duration mv_plain{};    // the plain Beast sender
};

// One busy process per core for the life of the object: each spins until it is killed
// (and dies with this program). Processes, not threads of this program, as the other load
// of a camera is.
class BusyCores
{
public:
    explicit BusyCores(bool v_on)
    {
        const unsigned v_cores = v_on ? std::max(1U, std::thread::hardware_concurrency()) : 0;
        for (unsigned v_i = 0; v_i < v_cores; ++v_i) {
            const pid_t v_pid = ::fork();
            if (v_pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                volatile unsigned long v_spin = 0;
                for (;;) {
                    v_spin = v_spin + 1;
                }
            }
            if (v_pid > 0) {
                mv_pids.push_back(v_pid);
            }
        }
    }
    ~BusyCores()
    {
        for (pid_t v_pid : mv_pids) {
            ::kill(v_pid, SIGKILL);
        }
        for (pid_t v_pid : mv_pids) {
            int v_status = 0;
            ::waitpid(v_pid, &v_status, 0);
        }
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;
    size_t Count() const { return mv_pids.size(); }

private:
    std::vector<pid_t> mv_pids;
};

double Median(std::vector<double> v_values)
{
    std::sort(v_values.begin(), v_values.end());
    return v_values.empty() ? 0 : v_values[v_values.size() / 2];
}

int RoundCount()
{
    const char* cp_rounds = std::getenv("BENCH_ROUNDS");
    const int v_rounds = cp_rounds != nullptr ? std::atoi(cp_rounds) : 0;
    return v_rounds > 0 ? v_rounds : 15;
}

void BM_SendFileThroughput(benchmark::State& r_state)
{
    World& r_world = TheWorld();
    if (!r_world.mv_ready) {
        r_state.SkipWithError("the peer or the control channel did not start");
        return;
    }
    FileServerCommDriver v_sender(&r_world.mv_owner, FixedString("bench"), true, r_world.mv_config);
    const std::string v_dir = r_world.mv_dir.File("storage/vantrel/Movie/x");
    const std::string v_stem = NameNow(nullptr);
    WriteSegment(v_dir, v_stem);
    const FilePath v_segment((v_dir + "/" + v_stem + ".ts").c_str());
    const FilePath v_side((v_dir + "/" + v_stem + ".dts").c_str());
    std::vector<uint8_t> v_message(60 + SEGMENT_BYTES, 0x47);
    v_message[0] = 0x00;
    v_message[1] = 0x01;
    v_message[2] = 0x81;
    v_message[3] = 0x01;
    benchsupport::PlainSender v_plain_sender(r_world.mv_dir.File("app/data/cacert.pem"), PeerHost());
    // Each way sends MESSAGES_PER_ROUND messages per round, in an order that turns from
    // round to round; the ratios are taken per round (the two sides of a ratio ran within
    // the same second, under the same load of the machine) and their median is reported.
    const auto f_sender = [&] { return v_sender.sendFile(v_segment, &v_side, false) == FileServerCommDriver::SendFileOK; };
    const auto f_channel = [&] { return r_world.mp_driver->sendTsFile(v_message.data(), v_message.size(), 10) == 0; };
    const auto f_plain = [&] { return v_plain_sender.SendAcknowledged(v_message); };
    const std::function<bool()> v_ways[] = {f_sender, f_channel, f_plain};
    std::vector<double> v_sender_mbps, v_channel_mbps, v_plain_mbps, v_ratio, v_channel_ratio;
    const size_t v_round_bytes = v_message.size() * MESSAGES_PER_ROUND;
    const BusyCores v_busy(r_state.range(0) != 0);
    for (auto _ : r_state) {
        for (int v_round = 0; v_round < RoundCount(); ++v_round) {
            Clock::duration v_times[3];
            for (int v_step = 0; v_step < 3; ++v_step) {
                const int v_way = (v_round + v_step) % 3;
                const auto v_t0 = Clock::now();
                for (int v_i = 0; v_i < MESSAGES_PER_ROUND; ++v_i) {
                    if (!v_ways[v_way]()) {
                        r_state.SkipWithError("a message was not sent or not acknowledged");
                        return;
                    }
                }
                v_times[v_way] = Clock::now() - v_t0;
            }
            v_sender_mbps.push_back(MegabytesPerSecond(v_round_bytes, v_times[0]));
            v_channel_mbps.push_back(MegabytesPerSecond(v_round_bytes, v_times[1]));
            v_plain_mbps.push_back(MegabytesPerSecond(v_round_bytes, v_times[2]));
            v_ratio.push_back(v_sender_mbps.back() / v_plain_mbps.back());
            v_channel_ratio.push_back(v_channel_mbps.back() / v_plain_mbps.back());
        }
    }
    r_state.counters["sender_MBps"] = Median(v_sender_mbps);
    r_state.counters["channel_only_MBps"] = Median(v_channel_mbps);
    r_state.counters["plain_beast_MBps"] = Median(v_plain_mbps);
    r_state.counters["ratio"] = Median(v_ratio);               // the goal: sender over plain
    r_state.counters["channel_ratio"] = Median(v_channel_ratio);
    r_state.counters["busy_processes"] = static_cast<double>(v_busy.Count());
}
// Argument: 0 quiet, 1 contention mode (a busy process per core).
BENCHMARK(BM_SendFileThroughput)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// The recorder's step for one new segment: the replaced pair goes to storage, the new
// pair is written into the RAM directory as the latest, and the sender is told.
void RecordPair(FileServerCommDriver& r_sender, DirPathMng& r_manager, const std::string& cr_ram,
                const SystemTime& cr_time)
{
    const std::string v_stem = MakeDataFileName(cr_time, nullptr).GetString();
    {
        DirPathMngLock v_lock(r_manager, "BenchRecorder", 1);
        if (!r_manager.mv_pending_data_file.IsEmpty()) {
            r_sender.DeleteOldFilesIfNeeded(FixedString(KIND_PATH_MOVIE), 2);
            r_sender.BackupDataFile(FilePath(r_manager.mv_pending_data_file));
            r_sender.BackupDataFile(FilePath(r_manager.mv_pending_side_file));
        }
        WriteSegment(cr_ram, v_stem);
        r_manager.mv_pending_data_file = FixedString((cr_ram + "/" + v_stem + ".ts").c_str());
        r_manager.mv_pending_side_file = FixedString((cr_ram + "/" + v_stem + ".dts").c_str());
    }
    r_sender.NotifyFileSend();
}

void BM_SegmentWrittenToAcknowledged(benchmark::State& r_state)
{
    World& r_world = TheWorld();
    if (!r_world.mv_ready) {
        r_state.SkipWithError("the peer or the control channel did not start");
        return;
    }
    const char* cp_count = std::getenv("BENCH_SEGMENTS");
    const int v_segments = cp_count != nullptr ? std::atoi(cp_count) : 300;
    std::vector<double> v_latency_ms;
    for (auto _ : r_state) {
        FileServerCommDriver v_sender(&r_world.mv_owner, FixedString("bench"), true, r_world.mv_config);
        v_sender.StartThread(true);
        std::shared_ptr<DirPathMng> p_manager = CopyDirPathMng(DirPathMngKeyMovie);
        const std::string v_ram = r_world.mv_dir.File("ram/vantrel/Movie");
        std::vector<std::pair<uint64_t, Clock::time_point>> v_written;
        const auto v_start = Clock::now();
        for (int v_i = 0; v_i < v_segments; ++v_i) {
            std::this_thread::sleep_until(v_start + std::chrono::seconds(v_i));
            const SystemTime v_now;
            RecordPair(v_sender, *p_manager, v_ram, v_now);
            v_written.emplace_back(static_cast<uint64_t>(v_now.ToEpochMilliSeconds()), Clock::now());
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
        v_sender.StopThread();
        for (const auto& cr_entry : v_written) {
            Clock::time_point v_acked;
            if (r_world.mp_peer->AckTime(cr_entry.first, v_acked)) {
                v_latency_ms.push_back(std::chrono::duration<double, std::milli>(v_acked - cr_entry.second).count());
            }
        }
    }
    std::sort(v_latency_ms.begin(), v_latency_ms.end());
    if (v_latency_ms.empty()) {
        r_state.SkipWithError("no segment was acknowledged");
        return;
    }
    r_state.counters["segments"] = v_segments;
    r_state.counters["acknowledged"] = static_cast<double>(v_latency_ms.size());
    r_state.counters["p50_ms"] = v_latency_ms[v_latency_ms.size() / 2];
    r_state.counters["p95_ms"] = v_latency_ms[std::min(v_latency_ms.size() - 1, v_latency_ms.size() * 95 / 100)];
}
BENCHMARK(BM_SegmentWrittenToAcknowledged)->Iterations(1)->Unit(benchmark::kSecond);

int EnvCount(const char* cp_name, int v_default)
{
    const char* cp_text = std::getenv(cp_name);
    const int v_value = cp_text != nullptr ? std::atoi(cp_text) : 0;
    return v_value > 0 ? v_value : v_default;
}

// A stored backlog of segment pairs, a day old or older (argument 0) or two (argument 1),
// so that the runs never share a capture time.
std::vector<uint64_t> StoreBacklog(FileServerCommDriver& r_sender, int v_pairs, int v_days_back)
{
    // Nothing of an earlier run stays: its files would be sent first (they are older).
    const std::string v_ram = TheWorld().mv_dir.File("ram/vantrel/Movie");
    std::filesystem::remove_all(v_ram);
    std::filesystem::remove_all(TheWorld().mv_dir.File("storage/vantrel/Movie"));
    std::filesystem::create_directories(v_ram);
    {
        std::shared_ptr<DirPathMng> p_manager = CopyDirPathMng(DirPathMngKeyMovie);
        DirPathMngLock v_lock(*p_manager, "BenchRecorder", 2);
        p_manager->mv_pending_data_file = FixedString();
        p_manager->mv_pending_side_file = FixedString();
    }
    const int64_t v_first_ms = SystemTime().ToEpochMilliSeconds() - int64_t{v_days_back} * 86400000;
    std::vector<uint64_t> v_captures;
    for (int v_i = 0; v_i < v_pairs; ++v_i) {
        const int64_t v_ms = v_first_ms + int64_t{v_i} * 1000;
        struct timeval v_tv {};
        v_tv.tv_sec = static_cast<time_t>(v_ms / 1000);
        v_tv.tv_usec = static_cast<suseconds_t>((v_ms % 1000) * 1000);
        const SystemTime v_time(v_tv);
        const std::string v_stem = MakeDataFileName(v_time, nullptr).GetString();
        WriteSegment(v_ram, v_stem);
        r_sender.BackupDataFile(FilePath((v_ram + "/" + v_stem + ".ts").c_str()));
        r_sender.BackupDataFile(FilePath((v_ram + "/" + v_stem + ".dts").c_str()));
        v_captures.push_back(static_cast<uint64_t>(v_time.ToEpochMilliSeconds()));
    }
    return v_captures;
}

// Argument: 0 without a recorder, 1 with a stand-in recorder announcing a pair per second.
void BM_BacklogDrain(benchmark::State& r_state)
{
    World& r_world = TheWorld();
    if (!r_world.mv_ready) {
        r_state.SkipWithError("the peer or the control channel did not start");
        return;
    }
    const bool v_recording = r_state.range(0) != 0;
    const int v_pairs = EnvCount("BENCH_BACKLOG", 300);
    const auto v_limit = std::chrono::seconds(EnvCount("BENCH_DRAIN_LIMIT_S", 120));
    FileSenderConfig v_config = r_world.mv_config;
    // The limit must hold the whole backlog: nothing of it may be deleted meanwhile.
    v_config.ts_file_limit_cnt = static_cast<uint64_t>(v_pairs) + 1000;
    double v_pace = 0;
    size_t v_acked = 0;
    double v_seconds = 0;
    for (auto _ : r_state) {
        FileServerCommDriver v_sender(&r_world.mv_owner, FixedString("bench"), true, v_config);
        const std::vector<uint64_t> v_captures = StoreBacklog(v_sender, v_pairs, v_recording ? 1 : 2);
        std::shared_ptr<DirPathMng> p_manager = CopyDirPathMng(DirPathMngKeyMovie);
        const std::string v_ram = r_world.mv_dir.File("ram/vantrel/Movie");
        const auto v_start = Clock::now();
        v_sender.StartThread(true);
        Clock::time_point v_last_ack = v_start;
        int v_second = 0;
        while (Clock::now() - v_start < v_limit) {
            if (v_recording && Clock::now() >= v_start + std::chrono::seconds(v_second)) {
                RecordPair(v_sender, *p_manager, v_ram, SystemTime());
                ++v_second;
            }
            v_acked = 0;
            for (uint64_t v_capture : v_captures) {
                Clock::time_point v_time;
                if (r_world.mp_peer->AckTime(v_capture, v_time)) {
                    ++v_acked;
                    v_last_ack = std::max(v_last_ack, v_time);
                }
            }
            if (v_acked == v_captures.size()) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        v_sender.StopThread();
        // Complete: up to the last acknowledgement; otherwise over the whole limit.
        const Clock::time_point v_end = v_acked == v_captures.size() ? v_last_ack : v_start + v_limit;
        v_seconds = std::chrono::duration<double>(v_end - v_start).count();
        v_pace = v_seconds > 0 ? static_cast<double>(v_acked) / v_seconds : 0;
    }
    r_state.counters["backlog_pairs"] = v_pairs;
    r_state.counters["acked_pairs"] = static_cast<double>(v_acked);
    r_state.counters["seconds"] = v_seconds;
    r_state.counters["pairs_per_s"] = v_pace;
}
BENCHMARK(BM_BacklogDrain)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
