// DURedEzo_ServerCommDriverMessages.cpp
// Every received message: acknowledgements are stored for the file sender on the I/O
// thread itself; direct methods go to the resident message threads (at most
// MAX_MESSAGE_THREADS, started as first needed), and a method that finds no room is
// answered NG "processingError" by the refusal thread, so that reading never waits for
// a method.
#include "DURedEzo_ServerCommDriverMessages.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "DURedEzo_FaultReport.h"
#include "DURedEzo_HeapTrim.h"
#include "DURedEzo_JSONLogText.h"
#include "DURedEzo_JSONTreeCost.h"
#include "DURedEzo_Limits.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_MethodHead.h"
#include "DURedEzo_ServerCommDriverDump.h"
#include "DURedEzo_ServerCommDriverSession.h"
#include "DURedEzo_ServerMethodDriver.h"
#include "DURedEzo_ServerMethodDriverRequest.h"

namespace DURedEzo_RazirOvEVud {

namespace {

// A byte as two upper-case hexadecimal digits.
std::string HexByte(uint8_t v_byte)
{
    char v_text[3];
    std::snprintf(v_text, sizeof(v_text), "%02X", v_byte);
    return v_text;
}

} // namespace

// ---- the lanes --------------------------------------------------------------------------

void VantrelServerCommDriver::MessageLanes::Close()
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    mv_closed = true;
    for (const std::vector<uint8_t>& cr_method : mv_methods) {
        mv_bytes -= cr_method.size();
        --mv_held;
    }
    mv_methods.clear();  // a stopped driver carries out no more methods
    // Large methods waiting for their turn go unparsed: no tree is made for them.
    for (const LargeMethod& cr_method : mv_large_waiting) {
        mv_large_bytes -= cr_method.mv_message.size();
    }
    mv_large_waiting.clear();
    DropRefusedLocked();
    mv_read_waits = false;
    mv_cv.notify_all();
    mv_refusal_cv.notify_all();
    mv_large_cv.notify_all();
}

void VantrelServerCommDriver::MessageLanes::Open()
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    mv_closed = false;
}

bool VantrelServerCommDriver::MessageLanes::IsClosed()
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    return mv_closed;
}

bool VantrelServerCommDriver::MessageLanes::ExpireLargeLocked(std::chrono::steady_clock::time_point v_now)
{
    bool v_read_waits = mv_read_waits;
    while (!mv_large_waiting.empty() && mv_large_waiting.front().mv_deadline <= v_now) {
        LargeMethod& r_method = mv_large_waiting.front();
        mv_large_bytes -= r_method.mv_message.size();
        if (!r_method.mv_head.mv_method.IsEmpty()) {
            RefusedMethod v_refused;
            v_refused.mv_method = r_method.mv_head.mv_method;
            v_refused.mv_job_id = r_method.mv_head.mv_job_id;
            v_refused.mv_code = FixedString("processingError");
            char v_text[128];
            std::snprintf(v_text, sizeof(v_text), "Other large methods are in progress; the method waited %lld s for its turn.",
                          static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(mv_large_wait).count()));
            v_refused.mv_message = FixedString(v_text);
            v_read_waits = AddRefusedLocked(std::move(v_refused)) || v_read_waits;
        }
        ++mv_large_expired;
        mv_large_waiting.pop_front();
    }
    return v_read_waits;
}

std::chrono::steady_clock::time_point VantrelServerCommDriver::MessageLanes::NextLargeDeadlineLocked() const
{
    return mv_large_waiting.empty() ? std::chrono::steady_clock::time_point::max() : mv_large_waiting.front().mv_deadline;
}

bool VantrelServerCommDriver::MessageLanes::AddRefusedLocked(RefusedMethod&& r_refused)
{
    mv_refused_bytes += r_refused.EchoedBytes();
    mv_refused_bytes_peak = std::max(mv_refused_bytes_peak, mv_refused_bytes);
    mv_refused.push_back(std::move(r_refused));
    if (mv_refused.size() >= Limits::MAX_REFUSED_ANSWERS_WAITING ||
        mv_refused_bytes >= Limits::MAX_REFUSED_ANSWER_BYTES_WAITING) {
        mv_read_waits = true;
    }
    return mv_read_waits;
}

size_t VantrelServerCommDriver::MessageLanes::TakeRefusedLocked(std::vector<RefusedMethod>& r_taken)
{
    size_t v_bytes = 0;
    while (!mv_refused.empty() && r_taken.size() < Limits::REFUSAL_ANSWERS_PER_WRITE) {
        const size_t v_next = mv_refused.front().EchoedBytes();
        if (!r_taken.empty() && v_bytes + v_next > Limits::REFUSAL_ANSWER_BYTES_PER_WRITE) {
            break;
        }
        v_bytes += v_next;
        r_taken.push_back(std::move(mv_refused.front()));
        mv_refused.pop_front();
    }
    return v_bytes;
}

void VantrelServerCommDriver::MessageLanes::ReleaseRefusedLocked(size_t v_bytes)
{
    mv_refused_bytes -= v_bytes;
}

void VantrelServerCommDriver::MessageLanes::DropRefusedLocked()
{
    for (const RefusedMethod& cr_refused : mv_refused) {
        mv_refused_bytes -= cr_refused.EchoedBytes();
    }
    mv_refused.clear();
}

bool VantrelServerCommDriver::MessageLanes::ResumeReadLocked()
{
    if (!mv_read_waits || mv_refused.size() > Limits::MAX_REFUSED_ANSWERS_WAITING / 2 ||
        mv_refused_bytes > Limits::MAX_REFUSED_ANSWER_BYTES_WAITING / 2) {
        return false;
    }
    mv_read_waits = false;
    return true;
}

void VantrelServerCommDriver::RunMessageThread(const std::shared_ptr<MessageLanes>& p_lanes,
                                               const std::shared_ptr<Borrow>& p_borrow)
{
    MessageLanes& r_lanes = *p_lanes;
    for (;;) {
        std::vector<uint8_t> v_message;
        {
            std::unique_lock<std::mutex> v_lock(r_lanes.mv_mutex);
            while (!r_lanes.mv_closed && r_lanes.mv_methods.empty()) {
                r_lanes.mv_cv.wait_for(v_lock, Limits::MESSAGE_THREAD_IDLE_WAIT);
            }
            if (r_lanes.mv_closed) {
                --r_lanes.mv_threads;
                return;
            }
            v_message = std::move(r_lanes.mv_methods.front());
            r_lanes.mv_methods.pop_front();
            r_lanes.mv_running.push_back({std::this_thread::get_id(), FixedString()});
        }
        try {
            // The driver is borrowed while the message is read; the method itself is carried
            // out after that step (it may wait minutes for the event thread), with the handler.
            std::unique_ptr<ParsedMethod> p_method;
            p_borrow->Run([&v_message, &p_method](VantrelServerCommDriver& r_driver) {
                r_driver.RouteMessage(v_message.data(), v_message.size(), p_method);
            });
            if (p_method && !r_lanes.IsClosed()) {  // a stopped driver carries out no more methods
                HandOnMethod(*p_method);
            }
        } catch (const std::exception& cr_e) {
            DUREDEZO_REPORT_EXCEPTION("VantrelServerCommDriver::RunMessageThread", cr_e);
        } catch (...) {
            DUREDEZO_REPORT_UNKNOWN_EXCEPTION("VantrelServerCommDriver::RunMessageThread");
        }
        const size_t v_done = v_message.size();
        std::vector<uint8_t>().swap(v_message);  // its memory goes now, not with the next method
        std::lock_guard<std::mutex> v_lock(r_lanes.mv_mutex);
        r_lanes.mv_bytes -= v_done;
        --r_lanes.mv_held;
        const std::thread::id v_self = std::this_thread::get_id();
        r_lanes.mv_running.erase(std::find_if(r_lanes.mv_running.begin(), r_lanes.mv_running.end(),
                                              [v_self](const MessageLanes::Running& cr_running) {
                                                  return cr_running.mv_thread == v_self;
                                              }));
    }
}

void VantrelServerCommDriver::RunRefusalThread(const std::shared_ptr<MessageLanes>& p_lanes,
                                               const std::shared_ptr<Borrow>& p_borrow)
{
    MessageLanes& r_lanes = *p_lanes;
    size_t v_answered_bytes = 0;  // of the answers of the last hand-over
    for (;;) {
        std::vector<RefusedMethod> v_refused;
        bool v_resume_read = false;
        size_t v_expired = 0;
        {
            std::unique_lock<std::mutex> v_lock(r_lanes.mv_mutex);
            // The answers taken last are written or queued now: their bytes are free, and
            // reading may go on (also when no further answer waits).
            r_lanes.ReleaseRefusedLocked(v_answered_bytes);
            v_answered_bytes = 0;
            v_resume_read = r_lanes.ResumeReadLocked();
            // It also refuses the large methods whose wait runs out meanwhile, at that moment.
            for (;;) {
                (void)r_lanes.ExpireLargeLocked(std::chrono::steady_clock::now());
                if (v_resume_read || r_lanes.mv_closed || !r_lanes.mv_refused.empty()) {
                    break;
                }
                const auto v_idle_end = std::chrono::steady_clock::now() + Limits::MESSAGE_THREAD_IDLE_WAIT;
                r_lanes.mv_refusal_cv.wait_until(v_lock, std::min(v_idle_end, r_lanes.NextLargeDeadlineLocked()));
            }
            if (r_lanes.mv_closed) {
                r_lanes.mv_refusal_thread = false;
                return;
            }
            v_expired = std::exchange(r_lanes.mv_large_expired, 0);
            // All that waits, up to one write's worth: one hand-over answers them.
            v_answered_bytes = r_lanes.TakeRefusedLocked(v_refused);
            v_resume_read = r_lanes.ResumeReadLocked() || v_resume_read;
        }
        try {
            // A step of bounded writes; a driver that is going answers nothing more (its stop
            // closes the lanes).
            p_borrow->Run([&v_refused, v_resume_read, v_expired](VantrelServerCommDriver& r_driver) {
                if (v_expired > 0) {
                    r_driver.LogLargeWaitRanOut(v_expired);
                }
                if (v_resume_read) {
                    const std::shared_ptr<WsSession> p_session = r_driver.GetSession();
                    if (p_session) {
                        p_session->ResumeRead();
                    }
                }
                if (!v_refused.empty()) {
                    r_driver.AnswerRefusedMethods(v_refused);
                }
            });
        } catch (const std::exception& cr_e) {
            DUREDEZO_REPORT_EXCEPTION("VantrelServerCommDriver::RunRefusalThread", cr_e);
        } catch (...) {
            DUREDEZO_REPORT_UNKNOWN_EXCEPTION("VantrelServerCommDriver::RunRefusalThread");
        }
    }
}

void VantrelServerCommDriver::RunLargeMethodThread(const std::shared_ptr<MessageLanes>& p_lanes,
                                                   const std::shared_ptr<Borrow>& p_borrow)
{
    MessageLanes& r_lanes = *p_lanes;
    for (;;) {
        LargeMethod v_method;
        {
            std::unique_lock<std::mutex> v_lock(r_lanes.mv_mutex);
            for (;;) {
                // A method whose wait has run out is refused, never read.
                (void)r_lanes.ExpireLargeLocked(std::chrono::steady_clock::now());
                if (r_lanes.mv_large_expired > 0) {
                    r_lanes.mv_refusal_cv.notify_one();  // it answers them and says so
                }
                if (r_lanes.mv_closed || !r_lanes.mv_large_waiting.empty()) {
                    break;
                }
                r_lanes.mv_large_cv.wait_for(v_lock, Limits::MESSAGE_THREAD_IDLE_WAIT);
            }
            if (r_lanes.mv_closed) {
                r_lanes.mv_large_thread = false;
                return;
            }
            v_method = std::move(r_lanes.mv_large_waiting.front());
            r_lanes.mv_large_waiting.pop_front();
            r_lanes.mv_large_tree_bytes = v_method.mv_tree_bytes;
        }
        try {
            // As a message thread carries out a method: the driver borrowed while the body is
            // parsed (once, here: this thread's heap pool holds every large tree), the method
            // carried out with its tree after that step.
            std::unique_ptr<ParsedMethod> p_method;
            p_borrow->Run([&v_method, &p_method](VantrelServerCommDriver& r_driver) {
                r_driver.RouteMessage(v_method.mv_message.data(), v_method.mv_message.size(), p_method);
            });
            if (p_method && !r_lanes.IsClosed()) {
                HandOnMethod(*p_method);
            }
        } catch (const std::exception& cr_e) {
            DUREDEZO_REPORT_EXCEPTION("VantrelServerCommDriver::RunLargeMethodThread", cr_e);
        } catch (...) {
            DUREDEZO_REPORT_UNKNOWN_EXCEPTION("VantrelServerCommDriver::RunLargeMethodThread");
        }
        const size_t v_done = v_method.mv_message.size();
        std::vector<uint8_t>().swap(v_method.mv_message);
        bool v_last = false;
        {
            std::lock_guard<std::mutex> v_lock(r_lanes.mv_mutex);
            r_lanes.mv_large_bytes -= v_done;
            r_lanes.mv_large_tree_bytes = 0;
            v_last = r_lanes.mv_large_waiting.empty();
        }
        if (v_last) {
            // The last large method for now: the pages its trees took go back to the system,
            // once for a burst, not after each method (that cost a tenth of the parse).
            GiveBackFreeHeap();
        }
    }
}

size_t VantrelServerCommDriver::GetMessageBytesInFlight()
{
    std::lock_guard<std::mutex> v_lock(mp_lanes->mv_mutex);
    return mp_lanes->mv_bytes + mp_lanes->mv_large_bytes;
}

std::pair<size_t, size_t> VantrelServerCommDriver::GetLargeMethods()
{
    std::lock_guard<std::mutex> v_lock(mp_lanes->mv_mutex);
    return {mp_lanes->mv_large_waiting.size(), mp_lanes->mv_large_tree_bytes};
}

std::pair<size_t, size_t> VantrelServerCommDriver::GetRefusedAnswerBytes()
{
    std::lock_guard<std::mutex> v_lock(mp_lanes->mv_mutex);
    return {mp_lanes->mv_refused_bytes, mp_lanes->mv_refused_bytes_peak};
}

size_t VantrelServerCommDriver::GetMessageThreadCount()
{
    std::lock_guard<std::mutex> v_lock(mp_lanes->mv_mutex);
    return mp_lanes->mv_threads;
}

// ---- received messages --------------------------------------------------------------

bool VantrelServerCommDriver::OnMessageReceived(std::vector<uint8_t>&& r_message)
{
    // A file acknowledgement only stores its twelve bytes and wakes the file sender: that
    // is done here, on the I/O thread, and so is the log line of a message that is no
    // direct method. Neither needs a thread, and neither ever waits behind a method.
    const ReceivedMessageInfo v_info = ClassifyReceivedMessage(r_message.data(), r_message.size());
    if (v_info.mv_kind != EReceivedKind::DirectMethod) {
        RouteReceivedMessage(r_message.data(), r_message.size());
        return true;
    }
    // The body's head (what a reply or a refusal needs) and the cost of its tree, each told
    // by one pass over its bytes; nothing is built here.
    const uint8_t* cp_body = r_message.data() + v_info.mv_body_offset;
    MethodHead v_head;
    if (!ReadHeadOrDrop(cp_body, v_info.mv_body_length, v_head) || TakeReply(v_head)) {
        return true;
    }
    const size_t v_tree_bytes = EstimateJsonTreeBytes(reinterpret_cast<const char*>(cp_body), v_info.mv_body_length);
    if (v_tree_bytes > Limits::LARGE_METHOD_TREE_BUDGET_BYTES) {
        constexpr unsigned long long MB = 1000 * 1000;
        std::string v_more;
        const int32_t v_level = mv_too_large_log.LevelFor(LOG_LV_WARNG, v_more);
        DUREDEZO_LOG(v_level, "A direct method of %llu bytes would take about %llu MB to read, more than the %llu MB for large methods. It is refused.%s",
                     static_cast<unsigned long long>(v_info.mv_body_length),
                     static_cast<unsigned long long>(v_tree_bytes) / MB,
                     static_cast<unsigned long long>(Limits::LARGE_METHOD_TREE_BUDGET_BYTES) / MB, v_more.c_str());
        char v_text[160];
        std::snprintf(v_text, sizeof(v_text), "The method holds too many values to be read (about %llu MB; at most %llu MB).",
                      static_cast<unsigned long long>(v_tree_bytes) / MB,
                      static_cast<unsigned long long>(Limits::LARGE_METHOD_TREE_BUDGET_BYTES) / MB);
        return RefuseMethod(v_head, FixedString("parameterError"), FixedString(v_text));
    }
    NoRoom v_no_room;
    if (v_tree_bytes >= Limits::LARGE_METHOD_TREE_BYTES) {
        if (ParkLargeMethod(r_message, v_tree_bytes, v_head)) {
            return true;
        }
        std::lock_guard<std::mutex> v_lock(mp_lanes->mv_mutex);
        v_no_room = {true, mp_lanes->mv_large_bytes, r_message.size()};
    } else if (AdmitMethod(r_message, v_no_room)) {
        return true;
    }
    LogNoRoom(v_no_room);
    return RefuseMethod(v_head);
}

bool VantrelServerCommDriver::ReadHeadOrDrop(const uint8_t* cp_body, uint32_t v_length, MethodHead& r_head)
{
    try {
        r_head = ReadMethodHead(cp_body, v_length);
    } catch (const std::exception& cr_e) {
        // Every text that the whole parse takes has a head that reads: this one would only
        // be parsed to be dropped.
        LogMalformed(LOG_LV_ERROR, std::string("An unexpected error has occurred. (") + cr_e.what() + ")");
        return false;
    }
    if (!r_head.mv_method.IsEmpty()) {
        return true;
    }
    // Nothing to carry out nor to answer: dropped, with the line the whole parse would give.
    if (r_head.mv_holds_nul) {
        LogMalformed(LOG_LV_WARNG, "A method whose text holds the character U+0000 is dropped.");
    } else {
        LogMalformed(LOG_LV_WARNG, "Invalid method.");
    }
    return false;
}

bool VantrelServerCommDriver::TakeReply(const MethodHead& cr_head)
{
    if (cr_head.mv_method != "reply") {
        return false;
    }
    if (cr_head.mv_holds_nul) {
        // Its cause method would be read up to the NUL ("reportDevice\u0000..." as the
        // device's reply), as every reader of the text takes it.
        LogMalformed(LOG_LV_WARNG, "A method whose text holds the character U+0000 is dropped.");
        return true;
    }
    setLastControlConn(SystemTime());
    try {
        mv_seams.mp_handler->requestHandler(cr_head.mv_method, cr_head.mv_job_id, FixedString(), cr_head.mv_cause_method,
                                            FixedString(), nullptr);
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "An unexpected error has occurred. (%s)", cr_e.what());
    }
    return true;
}

bool VantrelServerCommDriver::ParkLargeMethod(std::vector<uint8_t>& r_message, size_t v_tree_bytes,
                                              const MethodHead& cr_head)
{
    MessageLanes& r_lanes = *mp_lanes;
    bool v_start = false;
    {
        std::lock_guard<std::mutex> v_lock(r_lanes.mv_mutex);
        if (r_lanes.mv_closed) {
            return true;  // a stopped driver carries out nothing: the method is dropped
        }
        if (r_lanes.mv_large_bytes > 0 && r_lanes.mv_large_bytes + r_message.size() > Limits::MAX_MESSAGE_BYTES_IN_FLIGHT) {
            return false;
        }
        LargeMethod v_method;
        v_method.mv_tree_bytes = v_tree_bytes;
        v_method.mv_deadline = std::chrono::steady_clock::now() + r_lanes.mv_large_wait;
        v_method.mv_head = cr_head;
        r_lanes.mv_large_bytes += r_message.size();
        v_method.mv_message = std::move(r_message);
        r_lanes.mv_large_waiting.push_back(std::move(v_method));
        v_start = !r_lanes.mv_large_thread;
        r_lanes.mv_large_thread = true;
        r_lanes.mv_large_cv.notify_one();
        r_lanes.mv_refusal_cv.notify_one();  // its deadline, for the refusal thread
    }
    // The refusal thread refuses it when its wait runs out, whatever the large-method
    // thread is doing then.
    (void)EnsureRefusalThread();
    if (!v_start) {
        return true;
    }
    std::shared_ptr<Borrow> p_borrow = mp_borrow;
    std::shared_ptr<MessageLanes> p_lanes = mp_lanes;
    if (HelperThreadGate::StartThread(mp_helpers, [p_lanes, p_borrow] { RunLargeMethodThread(p_lanes, p_borrow); })) {
        DUREDEZO_LOG(LOG_LV_DEBUG, "The large-method thread started.");
        return true;
    }
    // No thread (stopped driver, or none could be started): the methods waiting for it are
    // dropped; their answers would name a wait that no thread ends.
    size_t v_dropped = 0;
    {
        std::lock_guard<std::mutex> v_lock(r_lanes.mv_mutex);
        r_lanes.mv_large_thread = false;
        v_dropped = r_lanes.mv_large_waiting.size();
        for (const LargeMethod& cr_method : r_lanes.mv_large_waiting) {
            r_lanes.mv_large_bytes -= cr_method.mv_message.size();
        }
        r_lanes.mv_large_waiting.clear();
    }
    DUREDEZO_LOG(LOG_LV_ERROR, "%u large methods are dropped: no thread carries them out.", static_cast<unsigned>(v_dropped));
    return true;
}

void VantrelServerCommDriver::LogLargeWaitRanOut(size_t v_count)
{
    for (size_t v_i = 0; v_i < v_count; ++v_i) {
        std::string v_more;
        const int32_t v_level = mv_large_wait_log.LevelFor(LOG_LV_WARNG, v_more);
        DUREDEZO_LOG(v_level, "A large direct method waited %lld s for its turn. It is refused.%s",
                     static_cast<long long>(
                         std::chrono::duration_cast<std::chrono::seconds>(mv_timings.large_method_wait).count()),
                     v_more.c_str());
    }
}

void VantrelServerCommDriver::LogNoRoom(const NoRoom& cr_no_room)
{
    size_t v_unshown = 0;
    if (!mv_no_room_log.Admit(IntervalLogThrottle::Clock::now(), v_unshown)) {
        return;
    }
    const std::string v_more = UnshownEventsText(v_unshown, "methods refused");
    if (cr_no_room.mv_for_bytes) {
        DUREDEZO_LOG(LOG_LV_WARNG, "The message threads hold %llu bytes of messages. The method of %llu bytes is refused.%s",
                     static_cast<unsigned long long>(cr_no_room.mv_bytes_held),
                     static_cast<unsigned long long>(cr_no_room.mv_method_bytes), v_more.c_str());
    } else {
        DUREDEZO_LOG(LOG_LV_WARNG, "All %u message threads are busy. The method is refused.%s",
                     static_cast<unsigned>(Limits::MAX_MESSAGE_THREADS), v_more.c_str());
    }
}

void VantrelServerCommDriver::LogMalformed(int32_t v_level, const std::string& cr_text)
{
    std::string v_more;
    const int32_t v_line_level = mv_malformed_log.LevelFor(v_level, v_more);
    DUREDEZO_LOG(v_line_level, "%s%s", cr_text.c_str(), v_more.c_str());
}

bool VantrelServerCommDriver::AdmitMethod(std::vector<uint8_t>& r_message, NoRoom& r_no_room)
{
    MessageLanes& r_lanes = *mp_lanes;
    const size_t v_size = r_message.size();
    bool v_start = false;
    {
        std::lock_guard<std::mutex> v_lock(r_lanes.mv_mutex);
        if (r_lanes.mv_closed) {
            return true;  // a stopped driver carries out nothing: the method is dropped
        }
        // No line under this mutex: the message threads and the refusal thread take it,
        // and a slow log reader would hold them all. The caller logs the refusal.
        if (r_lanes.mv_held >= Limits::MAX_MESSAGE_THREADS) {
            return false;
        }
        // A small method is never refused for bytes: eight of them hold half a megabyte.
        if (v_size >= Limits::LARGE_METHOD_BODY_BYTES && r_lanes.mv_held > 0 &&
            r_lanes.mv_bytes + v_size > Limits::MAX_MESSAGE_BYTES_IN_FLIGHT) {
            r_no_room = {true, r_lanes.mv_bytes, v_size};
            return false;
        }
        ++r_lanes.mv_held;
        r_lanes.mv_bytes += v_size;
        r_lanes.mv_methods.push_back(std::move(r_message));
        // Every held method has a thread: one more starts only while fewer run.
        v_start = r_lanes.mv_threads < r_lanes.mv_held;
        if (v_start) {
            ++r_lanes.mv_threads;
        } else {
            r_lanes.mv_cv.notify_one();  // one method: one idle thread takes it
        }
    }
    if (!v_start) {
        return true;
    }
    std::shared_ptr<Borrow> p_borrow = mp_borrow;
    std::shared_ptr<MessageLanes> p_lanes = mp_lanes;
    if (HelperThreadGate::StartThread(mp_helpers, [p_lanes, p_borrow] { RunMessageThread(p_lanes, p_borrow); })) {
        DUREDEZO_LOG(LOG_LV_DEBUG, "A message thread started.");
        return true;
    }
    // No thread (stopped driver, or none could be started): the newest held method,
    // which has no thread now, is refused instead.
    std::lock_guard<std::mutex> v_lock(r_lanes.mv_mutex);
    --r_lanes.mv_threads;
    if (r_lanes.mv_methods.empty()) {
        return true;
    }
    r_message = std::move(r_lanes.mv_methods.back());
    r_lanes.mv_methods.pop_back();
    --r_lanes.mv_held;
    r_lanes.mv_bytes -= r_message.size();
    return false;
}

bool VantrelServerCommDriver::RefuseMethod(const MethodHead& cr_head, const FixedString& v_code,
                                           const FixedString& v_message)
{
    // Only what the answer needs was read: this is the reading thread, and a refused
    // method may be a megabyte of small objects (a whole parse is the message thread's
    // work, for the methods it carries out).
    RefusedMethod v_refused;
    v_refused.mv_method = cr_head.mv_method;
    v_refused.mv_job_id = cr_head.mv_job_id;
    v_refused.mv_cause_method = cr_head.mv_cause_method;
    v_refused.mv_code = v_code;
    v_refused.mv_message = v_message;
    MessageLanes& r_lanes = *mp_lanes;
    bool v_read_waits = false;
    size_t v_waiting = 0;
    size_t v_waiting_bytes = 0;
    {
        std::lock_guard<std::mutex> v_lock(r_lanes.mv_mutex);
        if (r_lanes.mv_closed) {
            return true;
        }
        for (const MessageLanes::Running& cr_running : r_lanes.mv_running) {
            if (!cr_running.mv_method.IsEmpty()) {
                v_refused.mv_in_progress = cr_running.mv_method;  // the oldest one read
                break;
            }
        }
        v_read_waits = r_lanes.AddRefusedLocked(std::move(v_refused));
        v_waiting = r_lanes.mv_refused.size();
        v_waiting_bytes = r_lanes.mv_refused_bytes;
        r_lanes.mv_refusal_cv.notify_one();
    }
    if (!EnsureRefusalThread()) {
        return true;
    }
    if (v_read_waits) {
        // A trace line: the refusals that lead here are said in the refusal line, once a
        // minute, and a flood reaches this every few hundred methods.
        DUREDEZO_LOG(LOG_LV_TRACE, "%u answers to refused methods (%llu bytes) wait to be written. Reading waits for them.",
                     static_cast<unsigned>(v_waiting), static_cast<unsigned long long>(v_waiting_bytes));
        return false;
    }
    return true;
}

bool VantrelServerCommDriver::EnsureRefusalThread()
{
    MessageLanes& r_lanes = *mp_lanes;
    {
        std::lock_guard<std::mutex> v_lock(r_lanes.mv_mutex);
        if (r_lanes.mv_refusal_thread || r_lanes.mv_closed) {
            return true;
        }
        r_lanes.mv_refusal_thread = true;
    }
    std::shared_ptr<Borrow> p_borrow = mp_borrow;
    std::shared_ptr<MessageLanes> p_lanes = mp_lanes;
    if (HelperThreadGate::StartThread(mp_helpers, [p_lanes, p_borrow] { RunRefusalThread(p_lanes, p_borrow); })) {
        return true;
    }
    size_t v_unanswered = 0;
    {
        std::lock_guard<std::mutex> v_lock(r_lanes.mv_mutex);
        r_lanes.mv_refusal_thread = false;
        v_unanswered = r_lanes.mv_refused.size();
        r_lanes.DropRefusedLocked();
        r_lanes.mv_read_waits = false;
    }
    DUREDEZO_LOG(LOG_LV_ERROR, "%u refused methods are not answered: no thread answers them.",
                 static_cast<unsigned>(v_unanswered));
    return false;
}

void VantrelServerCommDriver::AnswerRefusedMethods(const std::vector<RefusedMethod>& cr_refused)
{
    std::vector<FixedString> v_bodies;
    v_bodies.reserve(cr_refused.size());
    for (const RefusedMethod& cr_method : cr_refused) {
        if (!cr_method.mv_code.IsEmpty()) {
            // Refused for a reason of its own (a large method), said in its own line.
            DUREDEZO_LOG(LOG_LV_TRACE, "[VantrelServerCommDriver] %s is refused (job_id: %s). %s",
                         MaskTextValueForLog(cr_method.mv_method).c_str(), MaskTextValueForLog(cr_method.mv_job_id).c_str(),
                         cr_method.mv_code.GetString());
            v_bodies.push_back(ServerMethodCommDriver::BuildResultBody(cr_method.mv_method, cr_method.mv_job_id,
                                                                       FixedString("NG"), cr_method.mv_code,
                                                                       cr_method.mv_message));
            continue;
        }
        const bool v_named = !cr_method.mv_in_progress.IsEmpty();
        char v_text[256];
        std::snprintf(v_text, sizeof(v_text), "%s method is in progress",
                      v_named ? cr_method.mv_in_progress.GetString() : "Another");
        // Each refusal's own line is a trace line: the refusals are counted in the reading
        // thread's line, once a minute. The method names in it are shown as the other
        // items are: what the service sent may be an address with a secret in it.
        DUREDEZO_LOG(LOG_LV_TRACE, "[VantrelServerCommDriver] %s is refused (job_id: %s). %s method is in progress",
                     MaskTextValueForLog(cr_method.mv_method).c_str(), MaskTextValueForLog(cr_method.mv_job_id).c_str(),
                     v_named ? MaskTextValueForLog(cr_method.mv_in_progress).c_str() : "Another");
        v_bodies.push_back(ServerMethodCommDriver::BuildResultBody(cr_method.mv_method, cr_method.mv_job_id,
                                                                   FixedString("NG"), FixedString("processingError"),
                                                                   FixedString(v_text)));
    }
    if (!v_bodies.empty()) {
        WriteRefusalAnswers(v_bodies);
    }
}

void VantrelServerCommDriver::WriteRefusalAnswers(const std::vector<FixedString>& cr_bodies)
{
    const FixedString v_method("reportResult");
    const std::shared_ptr<WsSession> p_session = GetSession();
    if (GetQueuedCount() > 0 || mv_resend_due.load() || !p_session || p_session->GetState() != ConnConnected) {
        // Reports wait before them, or there is no connection: each goes the way of write().
        for (const FixedString& cr_body : cr_bodies) {
            WriteReport(v_method, cr_body.GetString(), cr_body.GetLength(), true);
        }
        return;
    }
    std::vector<std::vector<uint8_t>> v_messages;
    v_messages.reserve(cr_bodies.size());
    for (const FixedString& cr_body : cr_bodies) {
        v_messages.push_back(BuildReportMessage(mv_send_header, cr_body.GetString(), cr_body.GetLength()));
        LogSendingData(v_messages.back());
    }
    WsSession::WriteOutcome v_outcome;
    if (p_session->do_write_batch(std::move(v_messages), &v_outcome) == WriteOK) {
        setConnStateChanged(ConnConnected);
        setLastControlConn(SystemTime());
        return;
    }
    // The connection is closed or gone; the answers wait for the next connection, as
    // write() keeps them (one that went out before the failure may then reach the service
    // twice).
    v_outcome.LogFailure();
    for (const FixedString& cr_body : cr_bodies) {
        addQueue(v_method, cr_body.GetString(), cr_body.GetLength(), true);
    }
}

std::pair<size_t, size_t> VantrelServerCommDriver::GetReadBufferCapacity() const
{
    const std::shared_ptr<WsSession> p_session = GetSession();
    if (!p_session) {
        return {0, 0};
    }
    const WsSession::ReadBufferStats v_stats = p_session->GetReadBufferStats();
    return {v_stats.mv_capacity, v_stats.mv_peak};
}

void VantrelServerCommDriver::RouteReceivedMessage(const uint8_t* cp_data, size_t v_size)
{
    std::unique_ptr<ParsedMethod> p_method;
    RouteMessage(cp_data, v_size, p_method);
    if (p_method) {
        HandOnMethod(*p_method);
    }
}

void VantrelServerCommDriver::RouteMessage(const uint8_t* cp_data, size_t v_size, std::unique_ptr<ParsedMethod>& r_method)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] request_handler_thread");
    try {
        const ReceivedMessageInfo v_info = ClassifyReceivedMessage(cp_data, v_size);
        if (v_info.mv_kind != EReceivedKind::DirectMethod) {
            LogReceivedMessageDump(cp_data, v_size);  // a method's once it is parsed, from its tree
        }
        switch (v_info.mv_kind) {
        case EReceivedKind::BadVersion:
            LogMalformed(LOG_LV_WARNG, "Invalid data version " + HexByte(cp_data[0]) + " " + HexByte(cp_data[1]) + ".");
            break;
        case EReceivedKind::Ack:
            StoreAck(cp_data);
            break;
        case EReceivedKind::DirectMethod:
            RouteDirectMethod(cp_data, v_info, r_method);
            break;
        case EReceivedKind::BadKind:
            LogMalformed(LOG_LV_WARNG, "Invalid data kind. " + HexByte(cp_data[2]) + " " + HexByte(cp_data[3]) + ".");
            break;
        case EReceivedKind::TooShort:
            LogMalformed(LOG_LV_WARNG, "Received data is too short. (" + std::to_string(v_size) + " bytes)");
            break;
        }
    } catch (const std::exception& cr_e) {
        // A malformed message is dropped; the connection stays as it is and usable.
        DUREDEZO_LOG(LOG_LV_ERROR, "An unexpected error has occurred. (%s)", cr_e.what());
        r_method.reset();
    }
    if (!r_method) {
        DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] request_handler_thread");
    }
}

void VantrelServerCommDriver::HandOnMethod(const ParsedMethod& cr_method)
{
    const ServerMethodRequest& cr_request = cr_method.mv_request;
    try {
        cr_method.mp_handler->requestHandler(cr_request.mv_method, cr_request.mv_job_id, cr_request.mv_target,
                                             cr_request.mv_cause_method, cr_request.mv_method_data, cr_request.mp_body);
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "An unexpected error has occurred. (%s)", cr_e.what());
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] request_handler_thread");
}

void VantrelServerCommDriver::StoreAck(const uint8_t* cp_data)
{
    {
        std::lock_guard<std::mutex> v_lock(mv_send_ts_mutex);
        std::copy(cp_data, cp_data + WS_ACK_SIZE, mv_ack_header.begin());
        send_ts_cv.notify_all();
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "notifyed send_ts_cv");
}

void VantrelServerCommDriver::RefuseMethodHoldingNul(const uint8_t* cp_body, uint32_t v_length)
{
    MethodHead v_head;
    try {
        v_head = ReadMethodHead(cp_body, v_length);
    } catch (const std::exception& cr_e) {
        LogMalformed(LOG_LV_ERROR, std::string("An unexpected error has occurred. (") + cr_e.what() + ")");
        return;
    }
    if (v_head.mv_method.IsEmpty() || v_head.mv_method == "reply") {
        LogMalformed(LOG_LV_WARNG, "A method whose text holds the character U+0000 is dropped.");
        return;
    }
    LogMalformed(LOG_LV_WARNG, "A method whose text holds the character U+0000 is refused.");
    // As the procedures answer an item of a type they cannot read.
    WriteMethodResult(v_head.mv_method, v_head.mv_job_id, ResultNG, FixedString("parameterError: Unexpected JSON"),
                FixedString("A text of the method holds the character U+0000."));
}

void VantrelServerCommDriver::WriteMethodResult(const FixedString& cr_cause_method, const FixedString& cr_job_id,
                                          const FixedString& cr_result, const FixedString& cr_code,
                                          const FixedString& cr_message)
{
    const FixedString v_body =
        ServerMethodCommDriver::BuildResultBody(cr_cause_method, cr_job_id, cr_result, cr_code, cr_message);
    DUREDEZO_LOG(LOG_LV_TRACE, "[ServerMethodCommDriver::sendResult()] Response Body: \"%s\"",
                 MaskJsonTextForLog(v_body.GetString(), v_body.GetLength()).c_str());
    write(FixedString("reportResult"), v_body.GetString(), v_body.GetLength());
}

void VantrelServerCommDriver::RouteDirectMethod(const uint8_t* cp_data, const ReceivedMessageInfo& cr_info,
                                                std::unique_ptr<ParsedMethod>& r_method)
{
    const uint8_t* cp_body = cp_data + cr_info.mv_body_offset;
    const uint32_t v_length = cr_info.mv_body_length;
    std::unique_ptr<ParsedMethod> v_parsed;
    try {
        v_parsed = std::make_unique<ParsedMethod>(cp_body, v_length, mv_seams.mp_handler);
    } catch (const ExceptionJsonTextHoldsNul&) {
        LogReceivedMethodDump(cp_data, cr_info.mv_body_offset, v_length, false, nullptr);
        RefuseMethodHoldingNul(cp_body, v_length);
        return;
    } catch (const std::exception& cr_e) {
        LogReceivedMethodDump(cp_data, cr_info.mv_body_offset, v_length, false, nullptr);
        // A malformed method is dropped unanswered.
        LogMalformed(LOG_LV_ERROR, std::string("An unexpected error has occurred. (") + cr_e.what() + ")");
        return;
    }
    LogReceivedMethodDump(cp_data, cr_info.mv_body_offset, v_length, true, v_parsed->mv_request.mp_body.get());
    const ServerMethodRequest& v_request = v_parsed->mv_request;
    if (v_request.mv_method.IsEmpty()) {
        LogMalformed(LOG_LV_WARNG, "Invalid method.");
        return;
    }
    {
        // On a message thread: the method it carries out is named in refusals meanwhile.
        std::lock_guard<std::mutex> v_lock(mp_lanes->mv_mutex);
        const std::thread::id v_self = std::this_thread::get_id();
        for (MessageLanes::Running& r_running : mp_lanes->mv_running) {
            if (r_running.mv_thread == v_self) {
                r_running.mv_method = v_request.mv_method;
                break;
            }
        }
    }
    setLastControlConn(SystemTime());
    DUREDEZO_LOG(LOG_LV_TRACE, "[Received Data from File Server] ---");
    DUREDEZO_LOG(LOG_LV_TRACE, "Payload: %s", MaskTextValueForLog(v_request.mv_method).c_str());
    DUREDEZO_LOG(LOG_LV_TRACE, "--- [Received Data from File Server]");
    r_method = std::move(v_parsed);
}

} // namespace DURedEzo_RazirOvEVud
