// FakeServiceClient.h
// Runs test/peers/fake_service.py on its own loopback address with a test certificate,
// collects its JSON event lines on a reader thread, and sends it control commands.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/PeerProcess.h"

namespace testsupport {

class FakeServiceClient
{
public:
    FakeServiceClient() = default;
    ~FakeServiceClient();
    FakeServiceClient(const FakeServiceClient&) = delete;
    FakeServiceClient& operator=(const FakeServiceClient&) = delete;

    // Starts the peer on cr_host:443 with the certificate and key; false when it did not
    // become ready.
    bool Start(const std::string& cr_host, const std::string& cr_cert, const std::string& cr_key,
               const std::vector<std::string>& cr_extra = {});
    void Stop();

    // Sends one control command; returns the peer's answer ("OK" or "ERR ...").
    std::string Command(const std::string& cr_command);

    // All event lines so far, and those that contain every one of the texts.
    std::vector<std::string> Events() const;
    std::vector<std::string> EventsWith(const std::vector<std::string>& cr_texts) const;
    // How many event lines contain every one of the texts (nothing is copied).
    size_t CountWith(const std::vector<std::string>& cr_texts) const;
    // The event lines from position v_from on (none when there are not that many): a
    // reader that keeps its place copies only what is new.
    std::vector<std::string> EventsFrom(size_t v_from) const;
    // Waits (bounded) until at least v_count events contain every one of the texts.
    bool WaitFor(const std::vector<std::string>& cr_texts, size_t v_count = 1, int v_timeout_ms = 10000) const;
    // Waits (bounded) until every event the peer wrote before this call has been read: the
    // peer writes a mark after them, and the events reach the reader in order. An event
    // (a file message the peer has answered) is otherwise still on its way for a moment.
    bool CatchUp(int v_timeout_ms = 10000);
    void ClearEvents();

private:
    void ReaderLoop();

    PeerProcess mv_peer;
    std::string mv_host;
    int mv_control_port = 0;
    std::atomic<bool> mv_stop{false};
    int mv_marks = 0; // marks asked for so far (the caller's thread only)
    std::thread mv_reader;
    mutable std::mutex mv_mutex;     // guards mv_events
    std::vector<std::string> mv_events;
};

// The text of a string member "name":"text" of one event line (no unescaping).
std::string EventField(const std::string& cr_line, const std::string& cr_name);
// Bytes of a hex text.
std::vector<uint8_t> FromHex(const std::string& cr_hex);
// The bytes of a text as lower-case hex digits (as the peer's events show frames).
std::string ToHex(const std::string& cr_bytes);
// The header of a report (and of a direct method) before its JSON body.
constexpr size_t REPORT_HEADER_BYTES = 24;
// The JSON body of a report (a frame 00 01 02 01 with its 24-byte header) from the peer's
// frame event; false when the event holds no report. Only the body is decoded.
bool ReportBody(const std::string& cr_frame_event, std::string& r_body);
// The JSON body of a report from one of the peer's events: a frame that holds a whole
// report (decoded), or a long report's brief (a "report" event: its long texts cut, the
// event's own members after it). False for any other event, the first frame of a long
// report among them.
bool WholeReportText(const std::string& cr_event, std::string& r_body);
// A direct-method message (00 01 02 01, the body length big-endian, the body) as the hex
// text of the peer's "send" command.
std::string MethodMessageHex(const std::string& cr_body);
// The JSON bodies of the reports the peer received (binary frames 00 01 02 01 with their
// 24-byte header) that contain the text, in arrival order; every one for an empty text.
std::vector<std::string> ReportBodiesWith(const FakeServiceClient& cr_service, const std::string& cr_text);

} // namespace testsupport
