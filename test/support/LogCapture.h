// LogCapture.h
// Captures the client's log lines in a test (replaces the syslog sink while alive) and
// sets the threshold for the test's duration. It can take lines as slowly as a syslog
// reader that keeps up with only so many lines a second: a line then holds its writer, and
// every other writer behind it, for its share of the second.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

struct CapturedLine {
    int mv_priority;
    std::string mv_line;
};

// Holds the first thread that logs a line with a given text, once the line is captured and
// outside every lock of the capture (the other threads log on meanwhile), until the test
// releases it or the hold's limit has passed: a test makes that thread's next step come
// after something other threads do.
class LineHold
{
public:
    LineHold(std::string v_text, std::chrono::milliseconds v_limit) : mv_text(std::move(v_text)), mv_limit(v_limit) {}

    /// Waits (bounded) until a thread is held; true when one is.
    bool WaitHeld(std::chrono::milliseconds v_timeout);
    /// Lets the held thread (and any later one) go on.
    void Release();

    // The capture's side: holds the calling thread when the line is the first one with the text.
    void HoldIfFirst(const std::string& cr_line);

private:
    const std::string mv_text;
    const std::chrono::milliseconds mv_limit;
    std::mutex mv_mutex; // guards the two below
    std::condition_variable mv_cv;
    bool mv_held = false;
    bool mv_released = false;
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
    // The thread tags ("[TID:%08X]", empty for none) of the lines that contain the text,
    // oldest first: which thread wrote them.
    std::vector<std::string> ThreadTags(const std::string& cr_text) const;
    size_t Count(const std::string& cr_text) const { return Matching(cr_text).size(); }
    bool Contains(const std::string& cr_text) const { return Count(cr_text) > 0; }
    void Clear();
    std::string All() const;
    // Called on the logging thread with each line once it is captured, before the logging
    // call returns (a test acts at an exact point of another thread's work). It must not
    // log itself.
    void OnLine(std::function<void(const std::string&)> p_on_line);
    // The first thread that logs a line containing the text is held there (LineHold).
    std::shared_ptr<LineHold> HoldAt(const std::string& cr_text,
                                     std::chrono::milliseconds v_limit = std::chrono::seconds(60));

private:
    static void Sink(int v_priority, const char* cp_line, void* p_context);

    mutable std::mutex mv_mutex; // guards mv_lines, mp_on_line and mp_hold
    std::vector<CapturedLine> mv_lines;
    std::function<void(const std::string&)> mp_on_line; // guarded by mv_mutex
    std::shared_ptr<LineHold> mp_hold;                   // guarded by mv_mutex
    int32_t mv_saved_threshold;
    const std::chrono::steady_clock::duration mv_line_time;   // zero: no pacing
    std::chrono::steady_clock::time_point mv_next_free{};     // guarded by the active-capture mutex
    LogCapture* mp_previous = nullptr; // the capture active before this one
};

} // namespace testsupport
