// DURedEzo_ErrorInfo.h
// The fault codes, the result texts, the fault record ErrorInfo and the process-wide
// fault queue that holds at most one waiting report per code. Any thread queues a fault
// with SetErrorInfo; the service connection takes them out one at a time and sends them
// ("reportAbnormality") through its own channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>

#include "DURedEzo_String.h"

namespace DURedEzo_RazirOvEVud {

// Fault codes.
inline const FixedString errorStorageFull{"errorStorageFull"};
inline const FixedString errorRecordNG{"errorRecordNG"};
inline const FixedString errorInvalidSequence{"errorInvalidSequence"};
inline const FixedString errorCamera{"errorCamera"};
inline const FixedString errorFileServerDisconnect{"errorFileServerDisconnect"};
inline const FixedString errorMemResource{"errorMemResource"};
inline const FixedString errorSoftException{"errorSoftException"};
inline const FixedString unknownMethod{"unknownMethod"};
inline const FixedString errorVersionUpgrade{"errorVersionUpgrade"};

// Result texts of "reportResult".
inline const FixedString ResultOK{"OK"};
inline const FixedString ResultNG{"NG"};
inline const FixedString ResultRECEIVED{"RECEIVED"};

// The same codes as plain texts, for callers that must not build strings (lock failures).
constexpr const char* errorSoftExceptionText = "errorSoftException";
constexpr const char* errorMemResourceText = "errorMemResource";

using ErrorItemMap = std::map<FixedString, FixedString>;

// One queued fault. Copies share the item map.
class ErrorInfo
{
public:
    ErrorInfo() = default;
    ErrorInfo(const FixedString& cr_code, const FixedString& cr_message);

    uint64_t mv_occurred_time_ms = 0;
    std::shared_ptr<ErrorItemMap> mp_items; // always holds "code" and "message"
};

// The process-wide fault queue. The dispatcher of the service connection derives from it,
// so that every subsystem calls ServerMethodCommDriver::SetErrorInfo.
class FaultReportQueue
{
public:
    // Queues a fault unless one with the same code is already waiting. Never throws, never
    // waits for the network; a call made while this thread is already inside it is dropped.
    // cp_shown_message, when given, is what the queue's log lines show in place of the
    // message (a message that echoes outside text, masked by the caller).
    static void SetErrorInfo(const FixedString& cr_code, const FixedString& cr_message,
                             const ErrorItemMap* cp_items = nullptr, const char* cp_shown_message = nullptr) noexcept;
    // The same for plain texts.
    static void SetErrorInfoText(const char* cp_code, const char* cp_message) noexcept;

    // The mutex of the queue (sv_error_info_mutex); the sender holds it for a whole send.
    static Mutex& GetQueueMutex();
    // Copies the oldest fault; false when the queue is empty. Caller may hold the queue mutex.
    static bool PeekOldest(ErrorInfo& r_info);
    // Removes the oldest fault, if any.
    static void RemoveOldest();
    static size_t GetQueuedCount();
    // Empties the queue (tests).
    static void ClearForTest();
};

} // namespace DURedEzo_RazirOvEVud
