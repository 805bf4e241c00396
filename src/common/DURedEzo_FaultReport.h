// DURedEzo_FaultReport.h
// The one error path of a catch site. A public operation or a worker's loop turn that
// catches a standard exception logs "An error occurred in <operation>. (<what>)" at
// level 2 and queues one fault report: "errorMemResource" ("Bad Alloc", after the line
// "Bad Alloc!!") for memory exhaustion, otherwise the code the caller names
// ("errorSoftException" unless the failure means something else, e.g. "errorCamera").
#pragma once

#include <cstdint>
#include <exception>

#include "DURedEzo_ErrorInfo.h"

namespace DURedEzo_RazirOvEVud {

/// Logs and queues as above. Thread: any. Never throws.
/// cp_file, cp_func and v_line place the log line (use DUREDEZO_REPORT_EXCEPTION);
/// cp_operation is the qualified name of the public operation, e.g. "MainEventThread::Start".
void ReportCaughtException(const char* cp_file, const char* cp_func, uint32_t v_line,
                           const char* cp_operation, const std::exception& cr_e,
                           const char* cp_code = errorSoftExceptionText) noexcept;

} // namespace DURedEzo_RazirOvEVud

// catch (const std::exception& cr_e) { DUREDEZO_REPORT_EXCEPTION("Class::Operation", cr_e); }
#define DUREDEZO_REPORT_EXCEPTION(operation, ...) \
    ::DURedEzo_RazirOvEVud::ReportCaughtException(__FILE__, __func__, __LINE__, (operation), __VA_ARGS__)
