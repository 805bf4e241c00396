// LogCapture.cpp
#include "support/LogCapture.h"

#include <algorithm>
#include <thread>

#include "DURedEzo_Log.h"

namespace testsupport {

using DURedEzo_RazirOvEVud::LogThreshold;

namespace {
// A worker thread may still be inside the sink, holding a stale context, when a capture
// ends: the sink only touches the capture that is active under this mutex.
std::mutex sv_active_mutex;
// Collects log lines through a process-wide sink while a capture object lives. The constructor
// makes itself the active capture and installs Sink(); the destructor puts the previous one back,
// so nested captures must end in reverse order. Sink() runs on the logging thread: it paces,
// stores the line, runs the hook and finally may park the thread in a LineHold. sv_active_mutex is
// taken before a capture's mv_mutex, and the hold has a mutex of its own.
LogCapture* sp_active = nullptr; // guarded by sv_active_mutex
} // namespace

LogCapture::LogCapture(int32_t v_threshold, unsigned v_lines_per_second)
    : mv_saved_threshold(LogThreshold.load()),
      mv_line_time(v_lines_per_second == 0 ? std::chrono::steady_clock::duration::zero()
                                           : std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                 std::chrono::seconds(1)) / v_lines_per_second)
{
    {
        // Becomes active before the sink is installed, since Sink() drops lines whose context is
        // not the active capture.
        std::lock_guard<std::mutex> v_lock(sv_active_mutex);
        mp_previous = sp_active;
        sp_active = this;
    }
    LogThreshold.store(v_threshold);
    DURedEzo_RazirOvEVud::SetLogSinkForTest(&LogCapture::Sink, this);
}

LogCapture::~LogCapture()
{
    // Waits for a Sink() call still pacing or running its hook, so the object is not destroyed
    // under it. The hook itself must therefore not end the capture.
    std::lock_guard<std::mutex> v_lock(sv_active_mutex);
    sp_active = mp_previous;
    DURedEzo_RazirOvEVud::SetLogSinkForTest(mp_previous != nullptr ? &LogCapture::Sink : nullptr, mp_previous);
    LogThreshold.store(mv_saved_threshold);
}

void LogCapture::Sink(int v_priority, const char* cp_line, void* p_context)
{
    std::shared_ptr<LineHold> p_hold;
    {
        std::lock_guard<std::mutex> v_active_lock(sv_active_mutex);
        LogCapture* p_self = static_cast<LogCapture*>(p_context);
        // Compares the pointer without following it, as a stale context may point to a destroyed
        // capture.
        if (p_self == nullptr || p_self != sp_active) {
            return;
        }
        if (p_self->mv_line_time > std::chrono::steady_clock::duration::zero()) {
            // A slow reader: each line takes its time, and the writers queue behind it.
            const auto v_start = std::max(std::chrono::steady_clock::now(), p_self->mv_next_free);
            // At 4 lines a second, three lines arriving together finish after 250, 500 and 750 ms.
            // Idle time earns no credit, because the start is never earlier than now.
            p_self->mv_next_free = v_start + p_self->mv_line_time;
            std::this_thread::sleep_until(p_self->mv_next_free);
        }
        std::function<void(const std::string&)> p_on_line;
        {
            std::lock_guard<std::mutex> v_lock(p_self->mv_mutex);
            p_self->mv_lines.push_back({v_priority, cp_line});
            // Copied so that the hook runs after mv_mutex is free and can call Lines() or
            // Matching(). The shared pointer keeps the hold alive even if the capture ends
            // meanwhile.
            p_on_line = p_self->mp_on_line;
            p_hold = p_self->mp_hold;
        }
        // Still under the active mutex: the capture cannot end while its hook runs.
        if (p_on_line) {
            p_on_line(cp_line);
        }
    }
    // Outside the capture's locks: every other thread logs on while this one is held.
    if (p_hold) {
        p_hold->HoldIfFirst(cp_line);
    }
}

void LogCapture::OnLine(std::function<void(const std::string&)> p_on_line)
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    mp_on_line = std::move(p_on_line);
}

std::shared_ptr<LineHold> LogCapture::HoldAt(const std::string& cr_text, std::chrono::milliseconds v_limit)
{
    auto p_hold = std::make_shared<LineHold>(cr_text, v_limit);
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    // Replaces an earlier hold for new lines; a thread already parked there stays until that hold
    // is released or times out.
    mp_hold = p_hold;
    return p_hold;
}

bool LineHold::WaitHeld(std::chrono::milliseconds v_timeout)
{
    std::unique_lock<std::mutex> v_lock(mv_mutex);
    // mv_held is never reset, so this also succeeds when the thread was held before the call or
    // has gone on since.
    return mv_cv.wait_for(v_lock, v_timeout, [this] { return mv_held; });
}

void LineHold::Release()
{
    {
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        // The flag persists: after an early release, the first matching line passes without
        // waiting.
        mv_released = true;
    }
    mv_cv.notify_all();
}

void LineHold::HoldIfFirst(const std::string& cr_line)
{
    if (cr_line.find(mv_text) == std::string::npos) {
        return;
    }
    std::unique_lock<std::mutex> v_lock(mv_mutex);
    if (mv_held) {
        return;
    }
    mv_held = true;
    // Wakes WaitHeld(), which can proceed once the wait below gives up the mutex.
    mv_cv.notify_all();
    mv_cv.wait_for(v_lock, mv_limit, [this] { return mv_released; });
}

std::vector<CapturedLine> LogCapture::Lines() const
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    return mv_lines;
}

std::vector<std::string> LogCapture::Matching(const std::string& cr_text) const
{
    std::vector<std::string> v_result;
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    for (const CapturedLine& cr_line : mv_lines) {
        if (cr_line.mv_line.find(cr_text) != std::string::npos) {
            v_result.push_back(cr_line.mv_line);
        }
    }
    return v_result;
}

std::vector<std::string> LogCapture::ThreadTags(const std::string& cr_text) const
{
    std::vector<std::string> v_tags;
    // Matching() takes mv_mutex itself; locking it here too would deadlock.
    for (const std::string& cr_line : Matching(cr_text)) {
        // The tag is 14 characters: 5 for "[TID:", 8 hex digits and the bracket.
        v_tags.push_back(cr_line.rfind("[TID:", 0) == 0 ? cr_line.substr(0, 14) : std::string());
    }
    return v_tags;
}

void LogCapture::Clear()
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    mv_lines.clear();
}

std::string LogCapture::All() const
{
    std::string v_all;
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    for (const CapturedLine& cr_line : mv_lines) {
        v_all += cr_line.mv_line;
    }
    return v_all;
}

} // namespace testsupport
