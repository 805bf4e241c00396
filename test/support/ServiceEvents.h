// ServiceEvents.h
// The service stand-in's events (test/peers/fake_service.py) read back as records: the
// file messages it received, the acknowledgements it sent, and the report bodies with the
// time they arrived on the service's clock (CLOCK_MONOTONIC, the same clock as
// std::chrono::steady_clock here). For the end-to-end tests and the whole-client benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// One file message the service received.
struct ReceivedFile {
    unsigned mv_kind = 0;      // 0x0101 segment, 0x0001 snapshot, 0x0002 event shot; 0x8000: stored
    int64_t mv_capture = 0;    // capture time, ms since the epoch
    double mv_t = 0;           // the service's clock, s
    std::string mv_saved;      // the file the service saved its payload in
    size_t mv_index = 0;       // position among all of the service's events
    bool IsSegment() const { return (mv_kind & 0x7FFF) == 0x0101; }
    bool IsSnapshot() const { return (mv_kind & 0x7FFF) == 0x0001; }
    bool IsEventShot() const { return (mv_kind & 0x7FFF) == 0x0002; }
    bool IsLive() const { return (mv_kind & 0x8000) == 0; }
};

// One acknowledgement the service sent.
struct SentAck {
    unsigned mv_kind = 0;
    int64_t mv_capture = 0;
    double mv_t = 0;
    size_t mv_index = 0;
};

// A number member ("name":123 or "name":1.5) of a JSON line; v_default when absent.
double NumberMember(const std::string& cr_line, const std::string& cr_name, double v_default = -1);

std::vector<ReceivedFile> ReceivedFiles(const std::vector<std::string>& cr_events);
std::vector<SentAck> SentAcks(const std::vector<std::string>& cr_events);
// The index of the first report (a frame whose body after the 24-byte header contains
// the text) from v_from on; -1 when none.
int ReportIndex(const std::vector<std::string>& cr_events, const std::string& cr_text, size_t v_from = 0);
// Its time on the service's clock; -1 when none.
double ReportTime(const std::vector<std::string>& cr_events, const std::string& cr_text, size_t v_from = 0);

// The value at a rank (0..1) of the samples (sorted here); 0 when there are none.
double Percentile(std::vector<double> v_samples, double v_rank);

} // namespace testsupport
