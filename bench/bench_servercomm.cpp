// bench_servercomm.cpp
// The control channel against the fake service over loopback TLS:
//  - file messages of 500 KB, each acknowledged before the next (sendTsFile), against a
//    plain Boost.Beast TLS WebSocket sender of the same bytes (no driver, no framing of
//    ours; it also waits for each acknowledgement), in one run: MB/s of both and the ratio;
//  - the round trip of one small file message and its acknowledgement: median and p99.
// Needs root (the peer listens on port 443 of a loopback address) and /usr/bin/python3 with
// websockets.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "DURedEzo_Log.h"
#include "DURedEzo_ServerCommDriver.h"
#include "bench_channel_support.h"
#include "support/FakeServiceClient.h"
#include "support/LoopbackBlock.h"
#include "support/PeerProcess.h"
#include "support/TestCerts.h"

using namespace DURedEzo_RazirOvEVud;
using benchsupport::BenchOwner;
using benchsupport::PlainSender;

namespace {

// The peer's address: one of this program's loopback block.
std::string BenchHost()
{
    return testsupport::LoopbackAddress(1);
}

constexpr size_t FILE_MESSAGE_BYTES = 500 * 1024;
constexpr int MESSAGES_PER_SIDE = 60;

std::vector<uint8_t> MakeFileMessage(size_t v_size, uint64_t v_capture_ms)
{
    std::vector<uint8_t> v_message(v_size, 0x47);
    v_message[0] = 0x00;
    v_message[1] = 0x01;
    v_message[2] = 0x01;
    v_message[3] = 0x01;
    for (int v_i = 0; v_i < 8; ++v_i) {
        v_message[28 + static_cast<size_t>(v_i)] = static_cast<uint8_t>(v_capture_ms >> (56 - 8 * v_i));
    }
    return v_message;
}

// One peer, one driver for the whole program.
struct BenchWorld {
    testsupport::TempDir mv_dir;
    testsupport::TestCerts mv_certs;
    testsupport::FakeServiceClient mv_peer;
    BenchOwner mv_owner;
    std::shared_ptr<VantrelServerCommDriver> mp_driver;
    bool mv_ready = false;

    BenchWorld()
    {
        LogThreshold = 1;
        if (!benchsupport::PrepareCertificates(mv_dir, BenchHost(), mv_certs, mv_owner)) {
            return;
        }
        if (!mv_peer.Start(BenchHost(), mv_certs.mv_server_cert, mv_certs.mv_server_key)) {
            return;
        }
        mp_driver = benchsupport::StartChannel(mv_owner, BenchHost());
        mv_ready = mp_driver->GetSessionState() == VantrelServerCommDriver::ConnConnected;
    }
    ~BenchWorld()
    {
        if (mp_driver) {
            mp_driver->StopThread();
            mp_driver.reset();
        }
    }
};

BenchWorld& World()
{
    static BenchWorld sv_world;
    return sv_world;
}

double MegabytesPerSecond(size_t v_bytes, std::chrono::steady_clock::duration v_time)
{
    return static_cast<double>(v_bytes) / (1024.0 * 1024.0) / std::chrono::duration<double>(v_time).count();
}

void BM_FileMessageThroughput(benchmark::State& r_state)
{
    BenchWorld& r_world = World();
    if (!r_world.mv_ready) {
        r_state.SkipWithError("the fake service or the driver did not start");
        return;
    }
    const std::vector<uint8_t> v_message = MakeFileMessage(FILE_MESSAGE_BYTES, 1700000000000ULL);
    double v_ours = 0;
    double v_plain = 0;
    for (auto _ : r_state) {
        const auto v_t0 = std::chrono::steady_clock::now();
        for (int v_i = 0; v_i < MESSAGES_PER_SIDE; ++v_i) {
            if (r_world.mp_driver->sendTsFile(v_message.data(), v_message.size(), 10) != 0) {
                r_state.SkipWithError("sendTsFile failed");
                return;
            }
        }
        const auto v_t1 = std::chrono::steady_clock::now();
        PlainSender v_sender(r_world.mv_dir.File("app/data/cacert.pem"), BenchHost());
        const auto v_t2 = std::chrono::steady_clock::now();
        for (int v_i = 0; v_i < MESSAGES_PER_SIDE; ++v_i) {
            if (!v_sender.SendAcknowledged(v_message)) {
                r_state.SkipWithError("plain sender got no acknowledgement");
                return;
            }
        }
        const auto v_t3 = std::chrono::steady_clock::now();
        v_ours = MegabytesPerSecond(v_message.size() * MESSAGES_PER_SIDE, v_t1 - v_t0);
        v_plain = MegabytesPerSecond(v_message.size() * MESSAGES_PER_SIDE, v_t3 - v_t2);
    }
    r_state.counters["driver_MBps"] = v_ours;
    r_state.counters["plain_beast_MBps"] = v_plain;
    r_state.counters["ratio"] = v_plain > 0 ? v_ours / v_plain : 0;
}
BENCHMARK(BM_FileMessageThroughput)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_SmallFileRoundTrip(benchmark::State& r_state)
{
    BenchWorld& r_world = World();
    if (!r_world.mv_ready) {
        r_state.SkipWithError("the fake service or the driver did not start");
        return;
    }
    const std::vector<uint8_t> v_message = MakeFileMessage(60, 1700000000001ULL);
    std::vector<double> v_samples;
    for (auto _ : r_state) {
        const auto v_t0 = std::chrono::steady_clock::now();
        if (r_world.mp_driver->sendTsFile(v_message.data(), v_message.size(), 10) != 0) {
            r_state.SkipWithError("sendTsFile failed");
            return;
        }
        v_samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - v_t0).count());
    }
    std::sort(v_samples.begin(), v_samples.end());
    r_state.counters["median_us"] = v_samples[v_samples.size() / 2];
    r_state.counters["p99_us"] = v_samples[std::min(v_samples.size() - 1, v_samples.size() * 99 / 100)];
}
BENCHMARK(BM_SmallFileRoundTrip)->Iterations(1000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
