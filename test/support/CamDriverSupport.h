// CamDriverSupport.h
// Helpers of the camera driver tests: free loopback ports, raw client sockets, the
// listener client peer (test/peers/listener_client.py) and a callback recorder.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "DURedEzo_Telk_CamDriverListener.h"
#include "support/FakeServiceClient.h"
#include "support/PeerProcess.h"

namespace camdrivertest {

using namespace DURedEzo_RazirOvEVud;

// A TCP port that nothing listens on right now (0.0.0.0).
inline uint16_t FreePort()
{
    const int v_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in v_addr{};
    v_addr.sin_family = AF_INET;
    v_addr.sin_addr.s_addr = htonl(INADDR_ANY);
    v_addr.sin_port = 0;
    ::bind(v_fd, reinterpret_cast<sockaddr*>(&v_addr), sizeof(v_addr));
    socklen_t v_len = sizeof(v_addr);
    ::getsockname(v_fd, reinterpret_cast<sockaddr*>(&v_addr), &v_len);
    ::close(v_fd);
    return ntohs(v_addr.sin_port);
}

// A socket listening on 0.0.0.0:port (the port is taken while it is open), or -1.
inline int HoldPort(uint16_t v_port)
{
    const int v_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in v_addr{};
    v_addr.sin_family = AF_INET;
    v_addr.sin_port = htons(v_port);
    if (::bind(v_fd, reinterpret_cast<sockaddr*>(&v_addr), sizeof(v_addr)) != 0 || ::listen(v_fd, 1) != 0) {
        ::close(v_fd);
        return -1;
    }
    return v_fd;
}

// A connected socket to 127.0.0.1:port, or -1.
inline int ConnectLoopback(uint16_t v_port, const char* cp_host = "127.0.0.1")
{
    const int v_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in v_addr{};
    v_addr.sin_family = AF_INET;
    v_addr.sin_port = htons(v_port);
    ::inet_pton(AF_INET, cp_host, &v_addr.sin_addr);
    if (::connect(v_fd, reinterpret_cast<sockaddr*>(&v_addr), sizeof(v_addr)) != 0) {
        ::close(v_fd);
        return -1;
    }
    return v_fd;
}

// A socket connected to 127.0.0.1:port from the loopback address cp_source, or -1.
inline int ConnectLoopbackFrom(uint16_t v_port, const char* cp_source)
{
    const int v_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in v_from{};
    v_from.sin_family = AF_INET;
    ::inet_pton(AF_INET, cp_source, &v_from.sin_addr);
    sockaddr_in v_addr{};
    v_addr.sin_family = AF_INET;
    v_addr.sin_port = htons(v_port);
    ::inet_pton(AF_INET, "127.0.0.1", &v_addr.sin_addr);
    if (::bind(v_fd, reinterpret_cast<sockaddr*>(&v_from), sizeof(v_from)) != 0 ||
        ::connect(v_fd, reinterpret_cast<sockaddr*>(&v_addr), sizeof(v_addr)) != 0) {
        ::close(v_fd);
        return -1;
    }
    return v_fd;
}

// True when something accepts connections on the port now.
inline bool IsListening(uint16_t v_port)
{
    const int v_fd = ConnectLoopback(v_port);
    if (v_fd < 0) {
        return false;
    }
    ::close(v_fd);
    return true;
}

// True once something accepts connections on the port (within v_limit_ms).
inline bool WaitListening(uint16_t v_port, int v_limit_ms = 5000)
{
    const auto v_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(v_limit_ms);
    while (std::chrono::steady_clock::now() < v_deadline) {
        if (IsListening(v_port)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Reads until the peer closes or the time is up; the bytes read.
inline std::string ReadUntilClosed(int v_fd, int v_limit_ms, bool* p_closed = nullptr)
{
    std::string v_data;
    const auto v_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(v_limit_ms);
    for (;;) {
        const auto v_left = std::chrono::duration_cast<std::chrono::milliseconds>(v_deadline - std::chrono::steady_clock::now()).count();
        if (v_left <= 0) {
            break;
        }
        pollfd v_pfd{v_fd, POLLIN, 0};
        if (::poll(&v_pfd, 1, static_cast<int>(v_left)) <= 0) {
            break;
        }
        char v_buffer[4096];
        const ssize_t v_read = ::recv(v_fd, v_buffer, sizeof(v_buffer), 0);
        if (v_read <= 0) {
            if (p_closed != nullptr) {
                *p_closed = true;
            }
            break;
        }
        v_data.append(v_buffer, static_cast<size_t>(v_read));
    }
    return v_data;
}

// A notification request with a Content-Length and an XML declaration before the body.
inline std::string NotifyRequest(const std::string& cr_body)
{
    const std::string v_body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + cr_body;
    return "POST /onvif/events HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/soap+xml\r\nContent-Length: " +
           std::to_string(v_body.size()) + "\r\n\r\n" + v_body;
}

// Sends the request on a new connection and reads the reply (the connection stays open
// from this side).
inline std::string PostAndRead(uint16_t v_port, const std::string& cr_request, int v_limit_ms = 5000)
{
    const int v_fd = ConnectLoopback(v_port);
    if (v_fd < 0) {
        return "<no connection>";
    }
    ::send(v_fd, cr_request.data(), cr_request.size(), MSG_NOSIGNAL);
    std::string v_reply = ReadUntilClosed(v_fd, v_limit_ms);
    ::close(v_fd);
    return v_reply;
}

// The outcome of one run of listener_client.py.
struct ClientResult {
    std::string mv_outcome; // reply, closed, reset, open, or "no result"
    std::string mv_reply;   // the reply bytes
    double mv_seconds = -1;
};

inline ClientResult RunListenerClient(uint16_t v_port, const std::vector<std::string>& cr_args, int v_limit_ms = 15000)
{
    std::vector<std::string> v_args{"--port", std::to_string(v_port)};
    v_args.insert(v_args.end(), cr_args.begin(), cr_args.end());
    testsupport::PeerProcess v_client;
    ClientResult v_result;
    v_result.mv_outcome = "no result";
    if (!v_client.StartPython("listener_client.py", v_args, v_limit_ms)) {
        return v_result;
    }
    std::istringstream v_line(v_client.FirstLine());
    std::string v_word;
    std::string v_hex;
    v_line >> v_word >> v_result.mv_outcome >> v_hex >> v_result.mv_seconds;
    if (v_word != "RESULT") {
        v_result.mv_outcome = "no result";
    }
    if (v_hex != "-") {
        const std::vector<uint8_t> v_bytes = testsupport::FromHex(v_hex);
        v_result.mv_reply.assign(v_bytes.begin(), v_bytes.end());
    }
    return v_result;
}

// Counts the callbacks of a listener and keeps the text each one saw.
struct CallbackRecorder {
    TelkCamDriver::CgiThread* mp_listener = nullptr;
    std::function<void()> mv_extra; // runs inside the callback, after the recording
    std::mutex mv_mutex;            // guards mv_texts
    std::vector<std::string> mv_texts;
    std::atomic<int> mv_count{0};

    static void Callback(void* p_arg)
    {
        auto* p_self = static_cast<CallbackRecorder*>(p_arg);
        {
            std::lock_guard<std::mutex> v_lock(p_self->mv_mutex);
            p_self->mv_texts.push_back(p_self->mp_listener->GetLastText());
        }
        ++p_self->mv_count;
        if (p_self->mv_extra) {
            p_self->mv_extra();
        }
    }
    std::vector<std::string> Texts()
    {
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        return mv_texts;
    }
};

// The 45-byte reply of the listener.
inline std::string ExpectedReply()
{
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n200 OK\n");
}

} // namespace camdrivertest
