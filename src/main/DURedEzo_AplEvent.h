// DURedEzo_AplEvent.h
// Application events: the units of work that any thread hands to the main event thread
// (MainEventThread), which runs them one at a time, in queue order, under its processing
// mutex. A plain event is fire-and-forget; a blocking event (AplEventBlockProcBase)
// carries a completion semaphore on which its poster waits.
//
// Ownership: events are held by std::shared_ptr<AplEvent>. The event thread keeps its
// reference until it takes the next event; a waiting poster keeps its own until it has
// read the results.
#pragma once

#include <atomic>
#include <cstdint>

#include "DURedEzo_Semaphore.h"
#include "DURedEzo_Time.h"

namespace DURedEzo_RazirOvEVud {

class MainEventThread;

// Event kinds; their names are the fixed table of AplEventKindName.
enum AplEventKind : int32_t {
    AplEventKind_Start = 0,
    AplEventKind_End = 1,
    AplEventKind_ReqSendCamReg = 2,
    AplEventKind_ReqSendCamInfo = 3,
    AplEventKind_CameraEvent = 4,
    AplEventKind_MQTTResponse = 5,       // name only; no event of this kind exists
    AplEventKind_DataUploadComplete = 6, // name only; no event of this kind exists
    AplEventKind_OnDeviceSetting = 7,
    AplEventKind_OnPTZSetting = 8,
    AplEventKind_OnPTZGetting = 9,
    AplEventKind_AplRestart = 10,
    AplEventKind_StopServerCommDriver = 11,
    AplEventKind_OnGetSetting = 12,
    AplEventKind_OnGetLog = 13,
    AplEventKind_OnSetPTZPreset = 14,
    AplEventKind_OnDeletePTZPreset = 15,
    AplEventKind_OnGetPTZPresets = 16,
    AplEventKind_OnSetClickCentering = 17,
    AplEventKind_GwboxResetting = 18,
    AplEventKind_ReqSendCamRegRefresh = 19,
    AplEventKind_OnVersionUpgrade = 20,
    AplEventKind_VersionUpgrade = 21,
};

constexpr int32_t APL_EVENT_KIND_COUNT = 22;

// The table name of a kind ("OnSetClickCentering" for 17); "(unknown)" outside 0..21.
const char* AplEventKindName(int32_t v_kind);

class AplEvent
{
public:
    AplEvent(const AplEvent&) = delete;
    AplEvent& operator=(const AplEvent&) = delete;
    virtual ~AplEvent() = default;

    /// Waits until the event thread has run the event; returns at once for a plain event.
    /// Thread: the poster, never the event thread.
    virtual void WaitProcDone() {}
    /// The event's work. Thread: the event thread, with its processing mutex held.
    virtual void ProcEvent(MainEventThread& r_mother) = 0;
    /// Called instead of ProcEvent when the event will never run (the event thread stopped
    /// with it still queued, or it was posted after the stop): releases a waiting poster.
    /// Thread: any. Does nothing for a plain event.
    virtual void Abandon() {}

    int32_t GetKind() const { return mv_kind; }
    const char* GetKindName() const { return AplEventKindName(mv_kind); }
    const SystemTime& GetCreatedTime() const { return mv_created; }

protected:
    explicit AplEvent(int32_t v_kind) : mv_kind(v_kind) {}

private:
    const int32_t mv_kind;
    const SystemTime mv_created; // local time at construction
};

// An event whose poster waits for it. ProcEvent runs procImpl, catches its standard
// exceptions (logged at level 6) and signals the completion semaphore in every case.
class AplEventBlockProcBase : public AplEvent
{
public:
    // Releases a poster that still waits (an event destroyed without having run).
    ~AplEventBlockProcBase() override;

    /// Blocks until the event has run or has been abandoned, then clears the semaphore.
    /// Each blocking event has one waiter. The bound is the event thread itself: every
    /// queued event is run or abandoned (also when the thread stops).
    void WaitProcDone() override;
    /// The same with a bound; false when the time ran out first.
    bool WaitProcDoneFor(int64_t v_timeout_ms);
    void ProcEvent(MainEventThread& r_mother) final;
    void Abandon() override;

    /// True when procImpl ran (returned or threw); false while queued or when abandoned.
    /// Read by the poster after WaitProcDone.
    bool WasProcessed() const { return mv_processed.load(std::memory_order_acquire); }
    /// True when the event was dropped unrun.
    bool WasAbandoned() const { return mv_abandoned.load(std::memory_order_acquire); }

protected:
    explicit AplEventBlockProcBase(int32_t v_kind) : AplEvent(v_kind) {}
    /// The event's work. Thread: the event thread.
    virtual void procImpl(MainEventThread& r_mother) = 0;
    /// Hook for subclasses that must record something when they are dropped unrun; called
    /// once, before the poster is released.
    virtual void onAbandoned() {}

private:
    void signalOnce();

    BinSemaphore mv_done_semaphore;           // completion: set once after run or abandon
    std::atomic<bool> mv_signalled{false};    // the semaphore was set (at most once)
    std::atomic<bool> mv_processed{false};
    std::atomic<bool> mv_abandoned{false};
};

// Kind 0: the start procedure. Releases its starter (the poster's own semaphore, not
// owned here) at most once: from the procedure, or at the latest from the destructor.
class AplEvent_Start : public AplEventBlockProcBase
{
public:
    explicit AplEvent_Start(BinSemaphore* p_starter);
    ~AplEvent_Start() override;

    /// Signals the starter semaphore once; later calls do nothing. Thread: any.
    void AllowStartEventLoop();

protected:
    void procImpl(MainEventThread& r_mother) override;
    void onAbandoned() override { AllowStartEventLoop(); }

private:
    std::atomic<BinSemaphore*> mp_starter; // borrowed; null once signalled
};

// Kind 1: stops every driver (recording, camera driver, service connection, file sender,
// recorder, in this order).
class AplEvent_End : public AplEventBlockProcBase
{
public:
    AplEvent_End() : AplEventBlockProcBase(AplEventKind_End) {}

protected:
    void procImpl(MainEventThread& r_mother) override;
};

// Kind 11, plain: stops the service connection (posted by the device setting "stop").
class AplEvent_StopServerCommDriver : public AplEvent
{
public:
    AplEvent_StopServerCommDriver();
    void ProcEvent(MainEventThread& r_mother) override;
};

} // namespace DURedEzo_RazirOvEVud
