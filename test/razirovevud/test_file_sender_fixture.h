// test_file_sender_fixture.h
// The file sender against the fake service: data paths in a temporary directory, the
// three directory managers registered for them, a control channel driver connected to
// the peer, and readers of the file messages the peer received.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <openssl/sha.h>

#include "DURedEzo_CloudCommDriver.h"
#include "DURedEzo_ErrorInfo.h"
#include "support/ServerCommFixture.h"
#include "test_store_fixture.h"

namespace sendertest {

using namespace DURedEzo_RazirOvEVud;
using namespace storetest;

// One file message as the peer recorded it.
struct ReceivedFile {
    std::string kind; // 4 hex digits, e.g. "0101", "8101"
    uint64_t capture = 0;
    size_t size = 0;
    std::string sha256;
};

// The value of a number member "name":123 of an event line; 0 when missing.
inline uint64_t NumberField(const std::string& cr_line, const std::string& cr_name)
{
    const std::string v_key = "\"" + cr_name + "\":";
    const size_t v_pos = cr_line.find(v_key);
    return v_pos == std::string::npos ? 0 : std::strtoull(cr_line.c_str() + v_pos + v_key.size(), nullptr, 10);
}

inline std::string Sha256Hex(const std::string& cr_bytes)
{
    unsigned char v_digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(cr_bytes.data()), cr_bytes.size(), v_digest);
    static const char sv_digits[] = "0123456789abcdef";
    std::string v_hex;
    for (unsigned char v_byte : v_digest) {
        v_hex.push_back(sv_digits[v_byte >> 4]);
        v_hex.push_back(sv_digits[v_byte & 15]);
    }
    return v_hex;
}

// The capture time (epoch ms) whose data file name is the returned name stem.
inline std::string NameAt(int64_t v_epoch_ms)
{
    struct timeval v_tv {};
    v_tv.tv_sec = static_cast<time_t>(v_epoch_ms / 1000);
    v_tv.tv_usec = static_cast<suseconds_t>((v_epoch_ms % 1000) * 1000);
    return MakeDataFileName(SystemTime(v_tv), nullptr).GetString();
}

class SenderFixture
{
public:
    explicit SenderFixture(const std::string& cr_host) : mv_service(cr_host)
    {
        mv_env.ClearLimits();
        DeleteForbiddenList::Clear();
        FaultReportQueue::ClearForTest();
        RegisterDirPathMngs(DirPath(mv_dirs.mv_storage.c_str()), DirPath(mv_dirs.mv_ram.c_str()));
    }
    ~SenderFixture()
    {
        if (mp_sender) {
            mp_sender.reset(); // stops and waits for the thread before the channel goes
        }
        mv_service.StopDriver();
        DeleteForbiddenList::Clear();
        FaultReportQueue::ClearForTest();
    }

    // Starts the peer and the control channel; waits for the connection.
    void Connect(const ServerCommTimings& cr_timings = servercommtest::FastTimings())
    {
        ASSERT_TRUE(mv_service.StartPeer());
        mv_service.StartDriver(cr_timings);
        ASSERT_TRUE(mv_service.WaitConnected(15000));
    }
    // Builds the sender (not started).
    FileServerCommDriver& Build(bool v_h264, const FileSenderTimings& cr_timings = FileSenderTimings())
    {
        FileSenderConfig v_config = mv_dirs.Config();
        v_config.timings = cr_timings;
        mp_sender = std::make_shared<FileServerCommDriver>(&mv_service.mv_owner, FixedString("cam-0001"), v_h264,
                                                           v_config);
        return *mp_sender;
    }

    std::vector<ReceivedFile> Files() const
    {
        std::vector<ReceivedFile> v_files;
        for (const std::string& cr_line : mv_service.mv_peer.EventsWith({"\"ev\":\"file\""})) {
            ReceivedFile v_file;
            v_file.kind = testsupport::EventField(cr_line, "kind");
            v_file.capture = NumberField(cr_line, "capture");
            v_file.size = static_cast<size_t>(NumberField(cr_line, "size"));
            v_file.sha256 = testsupport::EventField(cr_line, "sha256");
            v_files.push_back(v_file);
        }
        return v_files;
    }
    bool WaitFiles(size_t v_count, int v_timeout_ms) const
    {
        return mv_service.mv_peer.WaitFor({"\"ev\":\"file\""}, v_count, v_timeout_ms);
    }
    // The last binary frames the peer received that are file messages, as bytes.
    std::vector<std::vector<uint8_t>> FileFrames() const
    {
        std::vector<std::vector<uint8_t>> v_frames;
        for (const std::string& cr_line : mv_service.mv_peer.EventsWith({"\"ev\":\"frame\"", "\"op\":2"})) {
            std::vector<uint8_t> v_bytes = testsupport::FromHex(testsupport::EventField(cr_line, "hex"));
            if (v_bytes.size() >= 36 && !(v_bytes[2] == 0x02 && v_bytes[3] == 0x01)) {
                v_frames.push_back(std::move(v_bytes));
            }
        }
        return v_frames;
    }

    // Places a live pair in the RAM directory of a kind as the manager's latest pair.
    void PutLatest(const FixedString& cr_key, const std::string& cr_data, const std::string& cr_side)
    {
        std::shared_ptr<DirPathMng> p_manager = CopyDirPathMng(cr_key);
        DirPathMngLock v_lock(*p_manager, "TestRecorder", 1);
        p_manager->mv_pending_data_file = FixedString(cr_data.c_str());
        p_manager->mv_pending_side_file = FixedString(cr_side.c_str());
    }

    ScopedEnv mv_env;
    StoreDirs mv_dirs;
    servercommtest::ServiceFixture mv_service;
    std::shared_ptr<FileServerCommDriver> mp_sender;
};

inline int64_t ElapsedMsSince(std::chrono::steady_clock::time_point v_start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - v_start).count();
}

} // namespace sendertest
