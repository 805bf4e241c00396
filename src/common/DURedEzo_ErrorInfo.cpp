// DURedEzo_ErrorInfo.cpp
#include "DURedEzo_ErrorInfo.h"

#include "DURedEzo_Log.h"
#include "DURedEzo_Time.h"

namespace DURedEzo_RazirOvEVud {

namespace {

// The queue and its mutex live for the whole process, also while detached threads still
// queue faults during exit, so they are never destroyed.
struct FaultQueueState {
    Mutex mv_mutex{LockRank::Leaf, "the fault-report queue mutex"}; // sv_error_info_mutex: guards mv_queue
    std::list<ErrorInfo> mv_queue;   // sv_error_info_queue, oldest first; one entry per code
};

// The first call builds the state and simultaneous first callers wait for it, so the queue also
// works for faults raised before main runs.
FaultQueueState& State()
{
    static FaultQueueState* const sp_state = new FaultQueueState();
    return *sp_state;
}

// Set while this thread runs SetErrorInfo: a failure inside it (a lock or allocation that
// builds an AssertFailedException) must not queue through SetErrorInfo again.
thread_local bool sv_in_set_error_info = false;

// The reference points into the record's item map, so it lasts only as long as that map and its
// "code" entry. The record must have a map: a default-constructed ErrorInfo holds a null mp_items.
const FixedString& CodeOf(const ErrorInfo& cr_info)
{
    static const FixedString sv_code_key("code");
    const auto v_it = cr_info.mp_items->find(sv_code_key);
    return v_it == cr_info.mp_items->end() ? FixedString::Empty : v_it->second;
}

} // namespace

// The time is taken here, before SetErrorInfo waits for the queue mutex, so it tells when the
// fault was recorded, not when it was queued.
ErrorInfo::ErrorInfo(const FixedString& cr_code, const FixedString& cr_message)
    : mv_occurred_time_ms(static_cast<uint64_t>(SystemTime().ToEpochMilliSeconds())),
      mp_items(std::make_shared<ErrorItemMap>())
{
    DUREDEZO_LOG(LOG_LV_TRACE, "ErrorInfo::ErrorInfo() : %llu", static_cast<unsigned long long>(mv_occurred_time_ms));
    (*mp_items)[FixedString("code")] = cr_code;
    (*mp_items)[FixedString("message")] = cr_message;
}

void FaultReportQueue::SetErrorInfo(const FixedString& cr_code, const FixedString& cr_message,
                                    const ErrorItemMap* cp_items, const char* cp_shown_message) noexcept
{
    // The flag is per thread: a nested call is dropped here, while calls from other threads go on
    // and wait at the mutex.
    if (sv_in_set_error_info) {
        return;
    }
    sv_in_set_error_info = true;
    try {
        ErrorInfo v_info(cr_code, cr_message);
        if (cp_items != nullptr) {
            // Assignment overwrites, so a caller's item named "code" or "message" replaces the
            // text given as an argument.
            for (const auto& cr_item : *cp_items) {
                (*v_info.mp_items)[cr_item.first] = cr_item.second;
            }
        }
        // Read after the merge, because an item may have replaced the code and the duplicate check
        // must use the final one.
        const FixedString& cr_new_code = CodeOf(v_info);
        const char* const cp_shown = cp_shown_message != nullptr ? cp_shown_message : cr_message.GetString();
        FaultQueueState& r_state = State();
        MutexLocker v_lock(r_state.mv_mutex);
        for (const ErrorInfo& cr_queued : r_state.mv_queue) {
            // The earlier report wins: with "errorCamera" waiting, a second "errorCamera" is
            // dropped with its message, items and time, until RemoveOldest takes the first one
            // out.
            if (CodeOf(cr_queued).Compare(cr_new_code, false, 0) == 0) {
                DUREDEZO_LOG(LOG_LV_DEBUG,
                             "[ServerMethodCommDriver::SetErrorInfo()] An Error Info. will be disposed(Same category "
                             "exists). ('%s': \"%s\")",
                             cr_new_code.GetString(), cp_shown);
                // This return skips the reset at the end of the function; with the flag left set,
                // this thread would drop all its later faults.
                sv_in_set_error_info = false;
                return;
            }
        }
        r_state.mv_queue.push_back(v_info);
        DUREDEZO_LOG(LOG_LV_DEBUG, "[ServerMethodCommDriver::SetErrorInfo()] An Error Info. has been enqueued. ('%s': \"%s\")",
                     cr_new_code.GetString(), cp_shown);
    } catch (const std::exception& cr_e) {
        // The fault is lost apart from this line. Nothing may escape, since an exception leaving a
        // noexcept function ends the process.
        DUREDEZO_LOG(LOG_LV_ERROR, "An error occurred in ServerMethodCommDriver::SetErrorInfo. (%s)", cr_e.what());
    } catch (...) {
        DUREDEZO_LOG(LOG_LV_ERROR, "An error occurred in ServerMethodCommDriver::SetErrorInfo. (unknown)");
    }
    sv_in_set_error_info = false;
}

void FaultReportQueue::SetErrorInfoText(const char* cp_code, const char* cp_message) noexcept
{
    // Checked before the texts are built, so that a nested call made during a memory failure does
    // not allocate again.
    if (sv_in_set_error_info) {
        return;
    }
    try {
        SetErrorInfo(FixedString(cp_code), FixedString(cp_message));
    } catch (...) {
        // Building the texts failed; nothing more can be reported.
    }
}

Mutex& FaultReportQueue::GetQueueMutex()
{
    return State().mv_mutex;
}

bool FaultReportQueue::PeekOldest(ErrorInfo& r_info)
{
    FaultQueueState& r_state = State();
    MutexLocker v_lock(r_state.mv_mutex);
    if (r_state.mv_queue.empty()) {
        return false;
    }
    // The copy shares the item map, which therefore outlives a later RemoveOldest.
    r_info = r_state.mv_queue.front();
    return true;
}

void FaultReportQueue::RemoveOldest()
{
    FaultQueueState& r_state = State();
    MutexLocker v_lock(r_state.mv_mutex);
    // New faults join at the back, so the front is still the record PeekOldest gave, provided no
    // one else removed or cleared entries in between.
    if (!r_state.mv_queue.empty()) {
        r_state.mv_queue.pop_front();
    }
}

size_t FaultReportQueue::GetQueuedCount()
{
    FaultQueueState& r_state = State();
    MutexLocker v_lock(r_state.mv_mutex);
    // The count may be outdated as soon as the lock is released.
    return r_state.mv_queue.size();
}

void FaultReportQueue::ClearForTest()
{
    FaultQueueState& r_state = State();
    MutexLocker v_lock(r_state.mv_mutex);
    r_state.mv_queue.clear();
}

} // namespace DURedEzo_RazirOvEVud
