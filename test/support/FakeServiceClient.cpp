// FakeServiceClient.cpp
#include "support/FakeServiceClient.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace testsupport {

FakeServiceClient::~FakeServiceClient()
{
    Stop();
}

bool FakeServiceClient::Start(const std::string& cr_host, const std::string& cr_cert, const std::string& cr_key,
                              const std::vector<std::string>& cr_extra)
{
    mv_host = cr_host;
    std::vector<std::string> v_args{"--host", cr_host, "--cert", cr_cert, "--key", cr_key};
    v_args.insert(v_args.end(), cr_extra.begin(), cr_extra.end());
    if (!mv_peer.StartPython("fake_service.py", v_args, 15000)) {
        return false;
    }
    mv_control_port = mv_peer.Port();
    if (mv_control_port <= 0) {
        return false;
    }
    mv_stop = false;
    mv_reader = std::thread([this] { ReaderLoop(); });
    return true;
}

void FakeServiceClient::Stop()
{
    mv_stop = true;
    if (mv_reader.joinable()) {
        mv_reader.join();
    }
    mv_peer.Stop();
}

void FakeServiceClient::ReaderLoop()
{
    while (!mv_stop) {
        std::string v_line;
        if (mv_peer.ReadLine(v_line, 100)) {
            std::lock_guard<std::mutex> v_lock(mv_mutex);
            mv_events.push_back(v_line);
        }
    }
}

std::string FakeServiceClient::Command(const std::string& cr_command)
{
    const int v_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (v_fd < 0) {
        return "ERR socket";
    }
    struct timeval v_tv{10, 0};
    ::setsockopt(v_fd, SOL_SOCKET, SO_RCVTIMEO, &v_tv, sizeof(v_tv));
    struct sockaddr_in v_addr{};
    v_addr.sin_family = AF_INET;
    v_addr.sin_port = htons(static_cast<uint16_t>(mv_control_port));
    ::inet_pton(AF_INET, mv_host.c_str(), &v_addr.sin_addr);
    std::string v_reply;
    if (::connect(v_fd, reinterpret_cast<struct sockaddr*>(&v_addr), sizeof(v_addr)) == 0) {
        const std::string v_line = cr_command + "\n";
        if (::send(v_fd, v_line.data(), v_line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(v_line.size())) {
            char v_char = 0;
            while (::recv(v_fd, &v_char, 1, 0) == 1 && v_char != '\n') {
                v_reply.push_back(v_char);
            }
        }
    }
    ::close(v_fd);
    return v_reply.empty() ? "ERR no answer" : v_reply;
}

std::vector<std::string> FakeServiceClient::Events() const
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    return mv_events;
}

std::vector<std::string> FakeServiceClient::EventsWith(const std::vector<std::string>& cr_texts) const
{
    std::vector<std::string> v_found;
    for (const std::string& cr_line : Events()) {
        bool v_all = true;
        for (const std::string& cr_text : cr_texts) {
            if (cr_line.find(cr_text) == std::string::npos) {
                v_all = false;
                break;
            }
        }
        if (v_all) {
            v_found.push_back(cr_line);
        }
    }
    return v_found;
}

bool FakeServiceClient::WaitFor(const std::vector<std::string>& cr_texts, size_t v_count, int v_timeout_ms) const
{
    const auto v_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(v_timeout_ms);
    for (;;) {
        if (EventsWith(cr_texts).size() >= v_count) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= v_deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void FakeServiceClient::ClearEvents()
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    mv_events.clear();
}

std::string EventField(const std::string& cr_line, const std::string& cr_name)
{
    const std::string v_key = "\"" + cr_name + "\":\"";
    const size_t v_start = cr_line.find(v_key);
    if (v_start == std::string::npos) {
        return std::string();
    }
    const size_t v_begin = v_start + v_key.size();
    const size_t v_end = cr_line.find('"', v_begin);
    return cr_line.substr(v_begin, v_end == std::string::npos ? std::string::npos : v_end - v_begin);
}

std::vector<uint8_t> FromHex(const std::string& cr_hex)
{
    std::vector<uint8_t> v_bytes;
    for (size_t v_i = 0; v_i + 1 < cr_hex.size(); v_i += 2) {
        v_bytes.push_back(static_cast<uint8_t>(std::stoi(cr_hex.substr(v_i, 2), nullptr, 16)));
    }
    return v_bytes;
}

} // namespace testsupport
