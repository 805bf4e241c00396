// LogCapture.h
// Captures the client's log lines in a test (replaces the syslog sink while alive) and
// sets the threshold for the test's duration. It can take lines as slowly as a syslog
// reader that keeps up with only so many lines a second: a line then holds its writer, and
// every other writer behind it, for its share of the second.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

struct CapturedLine {
    int mv_priority;
    std::string mv_line;
};

class LogCapture
{
public:
    // v_lines_per_second 0: every line is taken at once.
    explicit LogCapture(int32_t v_threshold = 6, unsigned v_lines_per_second = 0);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<CapturedLine> Lines() const;
    // Lines that contain the text.
    std::vector<std::string> Matching(const std::string& cr_text) const;
    size_t Count(const std::string& cr_text) const { return Matching(cr_text).size(); }
    bool Contains(const std::string& cr_text) const { return Count(cr_text) > 0; }
    void Clear();
    std::string All() const;

private:
    static void Sink(int v_priority, const char* cp_line, void* p_context);

    mutable std::mutex mv_mutex; // guards mv_lines
    std::vector<CapturedLine> mv_lines;
    int32_t mv_saved_threshold;
    const std::chrono::steady_clock::duration mv_line_time;   // zero: no pacing
    std::chrono::steady_clock::time_point mv_next_free{};     // guarded by the active-capture mutex
    LogCapture* mp_previous = nullptr; // the capture active before this one
};

} // namespace testsupport
