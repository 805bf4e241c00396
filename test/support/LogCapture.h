// LogCapture.h
// Captures the client's log lines in a test (replaces the syslog sink while alive) and
// sets the threshold for the test's duration.
#pragma once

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
    explicit LogCapture(int32_t v_threshold = 6);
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
    LogCapture* mp_previous = nullptr; // the capture active before this one
};

} // namespace testsupport
