// DURedEzo_FaultReport.h
// The one error path of a catch site. A public operation or a worker's loop turn that
// catches a standard exception logs "An error occurred in <operation>. (<what>)" at
// level 2 and queues one fault report with the code the caller names ("errorSoftException"
// unless the failure means something else, e.g. "errorCamera"); memory exhaustion
// (std::bad_alloc) logs "Bad Alloc!!" instead and queues "errorMemResource" with
// "Bad Alloc". The caller's FaultForm says what the report's message is and whether the
// line carries a "[<tag>] " in front.
#pragma once

#include <cstdint>
#include <exception>

#include "DURedEzo_ErrorInfo.h"

namespace DURedEzo_RazirOvEVud {

// The message of the queued report.
enum class FaultText {
    Cause,         // the exception's text
    CauseFirst128, // its first 128 bytes (FixedString::FromLimitedText)
    Line,          // the whole line, formatted into 256 bytes (the log line is that text too)
};

struct FaultForm {
    FaultText mv_text = FaultText::Cause;
    const char* mp_tag = nullptr;                 // "[<tag>] " in front of the line
    const char* mp_code = errorSoftExceptionText; // the code of a report that is no bad_alloc
};

/// Logs and queues as above. Thread: any. Never throws.
/// cp_file, cp_func and v_line place the log line (DUREDEZO_REPORT_EXCEPTION);
/// cp_operation names what failed, e.g. "MainEventThread::Start" or "creating and
/// starting Data Uploader".
void ReportCaughtException(const char* cp_file, const char* cp_func, uint32_t v_line, const char* cp_operation,
                           const std::exception& cr_e, const FaultForm& cr_form = FaultForm()) noexcept;

// What a catch (...) logs and reports: by default the line "An unknown error occurred in
// <operation>." and a fault report "errorSoftException" with it; a catch site whose text
// is given by the system's own description passes that text, and whether it is reported.
struct UnknownFaultForm {
    const char* mp_text = nullptr; // the whole line instead of the default one
    bool mv_report = true;         // queue "errorSoftException" with the line
};

/// The one form of a catch (...) that ends an error path (one that rethrows or only cleans
/// up is none): logs at level 2 and queues as above. Thread: any. Never throws.
void ReportUnknownException(const char* cp_file, const char* cp_func, uint32_t v_line, const char* cp_operation,
                            const UnknownFaultForm& cr_form = UnknownFaultForm()) noexcept;

} // namespace DURedEzo_RazirOvEVud

// catch (const std::exception& cr_e) { DUREDEZO_REPORT_EXCEPTION("Class::Operation", cr_e); }
// An optional third argument is the FaultForm, e.g. {FaultText::Line}.
#define DUREDEZO_REPORT_EXCEPTION(operation, ...) \
    ::DURedEzo_RazirOvEVud::ReportCaughtException(__FILE__, __func__, __LINE__, (operation), __VA_ARGS__)
// The same where the line must name another function than the one it sits in (see
// DUREDEZO_LOG_AS in DURedEzo_Log.h).
#define DUREDEZO_REPORT_EXCEPTION_AS(func, operation, ...) \
    ::DURedEzo_RazirOvEVud::ReportCaughtException(__FILE__, (func), __LINE__, (operation), __VA_ARGS__)
// catch (...) { DUREDEZO_REPORT_UNKNOWN_EXCEPTION("Class::Operation"); }
// An optional second argument is the UnknownFaultForm, e.g. {"<the whole line>", false}.
#define DUREDEZO_REPORT_UNKNOWN_EXCEPTION(...) \
    ::DURedEzo_RazirOvEVud::ReportUnknownException(__FILE__, __func__, __LINE__, __VA_ARGS__)
