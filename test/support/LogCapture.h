// LogCapture.h
// Captures the client's log lines in a test (replaces the syslog sink while alive) and
// sets the threshold for the test's duration. It can take lines as slowly as a syslog
// reader that keeps up with only so many lines a second: a line then holds its writer, and
// every other writer behind it, for its share of the second.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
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
    // Called on the logging thread with each line once it is captured, before the logging
    // call returns (a test acts at an exact point of another thread's work). It must not
    // log itself.
    void OnLine(std::function<void(const std::string&)> p_on_line);

private:
    static void Sink(int v_priority, const char* cp_line, void* p_context);

    mutable std::mutex mv_mutex; // guards mv_lines and mp_on_line
    std::vector<CapturedLine> mv_lines;
    std::function<void(const std::string&)> mp_on_line; // guarded by mv_mutex
    int32_t mv_saved_threshold;
    const std::chrono::steady_clock::duration mv_line_time;   // zero: no pacing
    std::chrono::steady_clock::time_point mv_next_free{};     // guarded by the active-capture mutex
    LogCapture* mp_previous = nullptr; // the capture active before this one
};

} // namespace testsupport
