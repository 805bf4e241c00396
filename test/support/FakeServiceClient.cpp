// FakeServiceClient.cpp
#include "support/FakeServiceClient.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace testsupport {

namespace {

// Drives a Python peer process and turns what it prints into answers for tests. Start() launches
// the peer and then a reader thread, which appends each line to mv_events; the query methods scan
// that list under mv_mutex, and WaitFor() polls it. Commands take a separate path, over the
// control port, so their effects show up later as events; CatchUp() closes that gap with a mark.
// The free functions below work on single event lines, cutting out fields and converting between
// hex and bytes.
bool ContainsAll(const std::string& cr_line, const std::vector<std::string>& cr_texts)
{
    for (const std::string& cr_text : cr_texts) {
        if (cr_line.find(cr_text) == std::string::npos) {
            return false;
        }
    }
    return true;
}

int HexDigit(char v_char)
{
    if (v_char >= '0' && v_char <= '9') {
        return v_char - '0';
    }
    if (v_char >= 'a' && v_char <= 'f') {
        return v_char - 'a' + 10;
    }
    if (v_char >= 'A' && v_char <= 'F') {
        return v_char - 'A' + 10;
    }
    throw std::invalid_argument("not a hex digit");
}

// The bytes of the hex text from hex digit v_from on, as text.
std::string TextFromHex(const std::string& cr_hex, size_t v_from)
{
    std::string v_text;
    // The min keeps the unsigned subtraction from wrapping when v_from lies past the end; the
    // result is then empty.
    v_text.reserve((cr_hex.size() - std::min(v_from, cr_hex.size())) / 2);
    // Takes digits in pairs, so a lone last digit is dropped: "0a1f3" from 2 gives the one byte
    // 1f.
    for (size_t v_i = v_from; v_i + 1 < cr_hex.size(); v_i += 2) {
        v_text.push_back(static_cast<char>(HexDigit(cr_hex[v_i]) << 4 | HexDigit(cr_hex[v_i + 1])));
    }
    return v_text;
}

} // namespace

FakeServiceClient::~FakeServiceClient()
{
    Stop();
}

bool FakeServiceClient::Start(const std::string& cr_host, const std::string& cr_cert, const std::string& cr_key,
                              const std::vector<std::string>& cr_extra)
{
    // Kept because Command() needs the host together with the control port for each call.
    mv_host = cr_host;
    std::vector<std::string> v_args{"--host", cr_host, "--cert", cr_cert, "--key", cr_key};
    v_args.insert(v_args.end(), cr_extra.begin(), cr_extra.end());
    if (!mv_peer.StartPython("fake_service.py", v_args)) {
        return false;
    }
    mv_control_port = mv_peer.Port();
    if (mv_control_port <= 0) {
        return false;
    }
    // Reset before the thread exists: after an earlier Stop() the flag is still true and
    // ReaderLoop() would end at once.
    mv_stop = false;
    mv_reader = std::thread([this] { ReaderLoop(); });
    return true;
}

void FakeServiceClient::Stop()
{
    // The flag goes first, or the join would wait forever. The reader is joined before the peer is
    // stopped, so it no longer uses mv_peer by then. A second call, such as the destructor's,
    // finds nothing to join.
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
        // Reads without the lock, so queries go on while the reader waits for a line; the mutex
        // covers just the append.
        if (mv_peer.ReadLine(v_line, 100)) {
            std::lock_guard<std::mutex> v_lock(mv_mutex);
            mv_events.push_back(v_line);
        }
    }
}

std::string FakeServiceClient::Command(const std::string& cr_command)
{
    return PeerCommand(mv_host, mv_control_port, cr_command);
}

bool FakeServiceClient::CatchUp(int v_timeout_ms)
{
    // A new number per call keeps an earlier mark from satisfying this wait.
    const std::string v_id = "m" + std::to_string(++mv_marks);
    if (Command("mark " + v_id) != "OK") {
        return false;
    }
    // The closing quote belongs to the searched text: without it, a wait for m1 would also accept
    // m10.
    return WaitFor({"\"ev\":\"mark\"", "\"id\":\"" + v_id + "\""}, 1, v_timeout_ms);
}

std::vector<std::string> FakeServiceClient::Events() const
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    return mv_events;
}

std::vector<std::string> FakeServiceClient::EventsFrom(size_t v_from) const
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    if (v_from >= mv_events.size()) {
        return {};
    }
    // Positions count from the last ClearEvents(), so a reader that keeps its place must start
    // again at 0 after a clear.
    return std::vector<std::string>(mv_events.begin() + static_cast<std::ptrdiff_t>(v_from), mv_events.end());
}

std::vector<std::string> FakeServiceClient::EventsWith(const std::vector<std::string>& cr_texts) const
{
    // Only the matching lines are copied: a test that polls this during a burst of
    // thousands of events must not copy them all on every poll.
    std::vector<std::string> v_found;
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    for (const std::string& cr_line : mv_events) {
        if (ContainsAll(cr_line, cr_texts)) {
            v_found.push_back(cr_line);
        }
    }
    return v_found;
}

size_t FakeServiceClient::CountWith(const std::vector<std::string>& cr_texts) const
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    return static_cast<size_t>(std::count_if(mv_events.begin(), mv_events.end(),
                                             [&cr_texts](const std::string& cr_line) { return ContainsAll(cr_line, cr_texts); }));
}

bool FakeServiceClient::WaitFor(const std::vector<std::string>& cr_texts, size_t v_count, int v_timeout_ms) const
{
    const auto v_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(v_timeout_ms);
    for (;;) {
        // Checked before the deadline, so a zero timeout still gets one look and a v_count of 0
        // succeeds at once.
        if (CountWith(cr_texts) >= v_count) {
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
    // The key includes the value's opening quote, so a number member is not found and gives an
    // empty text, like a missing one. For id in {"ev":"mark","id":"m3"} the result is m3.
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
    const std::string v_text = TextFromHex(cr_hex, 0);
    return std::vector<uint8_t>(v_text.begin(), v_text.end());
}

std::string ToHex(const std::string& cr_bytes)
{
    static const char sv_digits[] = "0123456789abcdef";
    std::string v_hex;
    // Unsigned, since a negative char would index before the digits: byte AB must give 10 and 11,
    // hence "ab".
    for (unsigned char v_char : cr_bytes) {
        v_hex.push_back(sv_digits[v_char >> 4]);
        v_hex.push_back(sv_digits[v_char & 15]);
    }
    return v_hex;
}

std::string MethodMessageHex(const std::string& cr_body)
{
    // The explicit length is needed because the literal starts with a zero byte, where a plain C
    // string would end.
    std::string v_bytes("\x00\x01\x02\x01", 4);
    const uint32_t v_length = static_cast<uint32_t>(cr_body.size());
    // Highest byte first: a body of 300 bytes gives 00 00 01 2c.
    for (int v_shift = 24; v_shift >= 0; v_shift -= 8) {
        v_bytes.push_back(static_cast<char>((v_length >> v_shift) & 0xFF));
    }
    v_bytes += cr_body;
    return ToHex(v_bytes);
}

bool ReportBody(const std::string& cr_frame_event, std::string& r_body)
{
    // Only a report's body is decoded (bytes 2..3 are 02 01; the body follows the 24-byte
    // header): a file message's bytes are never needed here.
    const std::string v_hex = EventField(cr_frame_event, "hex");
    // Two digits per byte: position 4 is byte 2, and more than 48 digits are required, so a header
    // with an empty body is refused. r_body keeps its old value on false.
    if (v_hex.size() <= 2 * REPORT_HEADER_BYTES || v_hex.compare(4, 4, "0201") != 0) {
        return false;
    }
    r_body = TextFromHex(v_hex, 2 * REPORT_HEADER_BYTES);
    return true;
}

bool WholeReportText(const std::string& cr_event, std::string& r_body)
{
    if (cr_event.find("\"ev\":\"report\"") != std::string::npos) {
        const size_t v_brief = cr_event.find("\"brief\":{");
        if (v_brief == std::string::npos) {
            return false;
        }
        // Skips the 8 characters of "brief": with its quotes and colon, but keeps the opening
        // brace, so the text starts as a JSON object.
        r_body = cr_event.substr(v_brief + 8);
        return true;
    }
    // Decoded into a local first, so a partial report leaves r_body as it was.
    std::string v_body;
    if (cr_event.find("\"ev\":\"frame\"") == std::string::npos || !ReportBody(cr_event, v_body)) {
        return false;
    }
    // The body length of the report's header (bytes 20..23): a frame of a longer report
    // holds only its start.
    const std::vector<uint8_t> v_length = FromHex(EventField(cr_event, "hex").substr(40, 8));
    // The four bytes exist because ReportBody() has already required more than 48 digits. For 00
    // 00 01 2c the stated length is 300, and the decoded body must have exactly that size.
    const size_t v_stated = (static_cast<size_t>(v_length[0]) << 24) | (static_cast<size_t>(v_length[1]) << 16) |
                            (static_cast<size_t>(v_length[2]) << 8) | v_length[3];
    if (v_stated != v_body.size()) {
        return false;
    }
    r_body = std::move(v_body);
    return true;
}

std::vector<std::string> ReportBodiesWith(const FakeServiceClient& cr_service, const std::string& cr_text)
{
    std::vector<std::string> v_bodies;
    // EventsWith() returns copies, so the decoding below runs without holding up the reader
    // thread.
    for (const std::string& cr_line : cr_service.EventsWith({"\"ev\":\"frame\"", "\"op\":2"})) {
        std::string v_body;
        if (ReportBody(cr_line, v_body) && v_body.find(cr_text) != std::string::npos) {
            v_bodies.push_back(std::move(v_body));
        }
    }
    return v_bodies;
}

} // namespace testsupport
