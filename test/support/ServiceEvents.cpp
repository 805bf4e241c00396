// ServiceEvents.cpp
#include "support/ServiceEvents.h"

#include <algorithm>
#include <cstdlib>

#include "support/FakeServiceClient.h"

namespace testsupport {

namespace {

// Text with no leading hex digits, such as the empty string, gives 0; "0101" gives 0x0101.
unsigned HexKind(const std::string& cr_hex)
{
    return static_cast<unsigned>(std::strtoul(cr_hex.c_str(), nullptr, 16));
}

// A plain text search, not a JSON parse: it needs the member written without a space after the
// colon.
bool Is(const std::string& cr_line, const char* cp_event)
{
    return cr_line.find(std::string("\"ev\":\"") + cp_event + "\"") != std::string::npos;
}

} // namespace

double NumberMember(const std::string& cr_line, const std::string& cr_name, double v_default)
{
    // The quotes and the colon belong to the key, so looking for "t" can't stop inside a longer
    // name such as "at".
    const std::string v_key = "\"" + cr_name + "\":";
    const size_t v_at = cr_line.find(v_key);
    if (v_at == std::string::npos) {
        return v_default;
    }
    // strtod stops at the first character that isn't part of the number, so the rest of the line
    // does no harm. A member that is present but not numeric gives 0, not v_default.
    return std::strtod(cr_line.c_str() + v_at + v_key.size(), nullptr);
}

std::vector<ReceivedFile> ReceivedFiles(const std::vector<std::string>& cr_events)
{
    std::vector<ReceivedFile> v_files;
    for (size_t v_i = 0; v_i < cr_events.size(); ++v_i) {
        const std::string& cr_line = cr_events[v_i];
        if (!Is(cr_line, "file")) {
            continue;
        }
        ReceivedFile v_file;
        v_file.mv_kind = HexKind(EventField(cr_line, "kind"));
        v_file.mv_capture = static_cast<int64_t>(NumberMember(cr_line, "capture"));
        v_file.mv_t = NumberMember(cr_line, "t");
        v_file.mv_saved = EventField(cr_line, "saved");
        v_file.mv_index = v_i;
        v_files.push_back(v_file);
    }
    return v_files;
}

std::vector<SentAck> SentAcks(const std::vector<std::string>& cr_events)
{
    std::vector<SentAck> v_acks;
    for (size_t v_i = 0; v_i < cr_events.size(); ++v_i) {
        const std::string& cr_line = cr_events[v_i];
        // The acknowledgement: the message's first 4 bytes (the kind in the last two),
        // then the capture time (8 bytes, big-endian).
        const std::string v_hex = EventField(cr_line, "hex");
        // 24 hex digits are the 12 bytes read below; a shorter text is skipped, which keeps both
        // substr calls in range. For "000001010000018bcfe56800", digits 4 to 7 give kind 0x0101
        // and the last 16 give capture time 1700000000000.
        if (!Is(cr_line, "ack") || v_hex.size() < 24) {
            continue;
        }
        SentAck v_ack;
        v_ack.mv_kind = HexKind(v_hex.substr(4, 4));
        v_ack.mv_capture = static_cast<int64_t>(std::strtoull(v_hex.substr(8, 16).c_str(), nullptr, 16));
        v_ack.mv_t = NumberMember(cr_line, "t");
        v_ack.mv_index = v_i;
        v_acks.push_back(v_ack);
    }
    return v_acks;
}

int ReportIndex(const std::vector<std::string>& cr_events, const std::string& cr_text, size_t v_from)
{
    for (size_t v_i = v_from; v_i < cr_events.size(); ++v_i) {
        const std::string& cr_line = cr_events[v_i];
        if (!Is(cr_line, "frame")) {
            continue;
        }
        const std::vector<uint8_t> v_bytes = FromHex(EventField(cr_line, "hex"));
        // The size test comes first because begin() + 24 is only valid when the frame is that
        // long. Searching from there keeps header bytes from matching.
        if (v_bytes.size() > 24 && std::string(v_bytes.begin() + 24, v_bytes.end()).find(cr_text) != std::string::npos) {
            return static_cast<int>(v_i);
        }
    }
    return -1;
}

double ReportTime(const std::vector<std::string>& cr_events, const std::string& cr_text, size_t v_from)
{
    const int v_index = ReportIndex(cr_events, cr_text, v_from);
    return v_index < 0 ? -1 : NumberMember(cr_events[static_cast<size_t>(v_index)], "t");
}

// The samples are taken by value, so sorting leaves the caller's order alone.
double Percentile(std::vector<double> v_samples, double v_rank)
{
    if (v_samples.empty()) {
        return 0;
    }
    std::sort(v_samples.begin(), v_samples.end());
    // Adding 0.5 before the cast rounds to the nearest index: with 10 samples, rank 0.95 gives
    // 0.95 * 9 + 0.5 = 9.05, so index 9, the largest. The empty case has already returned, so
    // size() - 1 can't wrap; a negative rank is not handled.
    const size_t v_at = static_cast<size_t>(v_rank * static_cast<double>(v_samples.size() - 1) + 0.5);
    return v_samples[std::min(v_at, v_samples.size() - 1)];
}

} // namespace testsupport
