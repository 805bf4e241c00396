// DURedEzo_FaultReport.cpp
#include "DURedEzo_FaultReport.h"

#include <cstdio>
#include <new>

#include "DURedEzo_Log.h"
#include "DURedEzo_String.h"

namespace DURedEzo_RazirOvEVud {

// The log line is written before the report is queued, so it remains even when the queue drops the
// report as a duplicate.
void ReportCaughtException(const char* cp_file, const char* cp_func, uint32_t v_line, const char* cp_operation,
                           const std::exception& cr_e, const FaultForm& cr_form) noexcept
{
    // Tested first, so memory exhaustion overrides the caller's form: its tag, code and text
    // choice are ignored.
    if (dynamic_cast<const std::bad_alloc*>(&cr_e) != nullptr) {
        WriteLog(LOG_LV_ERROR, cp_file, cp_func, v_line, "Bad Alloc!!");
        FaultReportQueue::SetErrorInfoText(errorMemResourceText, "Bad Alloc");
        return;
    }
    // A tag "X" gives "[X] An error occurred in ..."; without one, all three pieces are empty and
    // the line starts at "An".
    const bool v_tagged = cr_form.mp_tag != nullptr;
    const char* cp_open = v_tagged ? "[" : "";
    const char* cp_tag = v_tagged ? cr_form.mp_tag : "";
    const char* cp_close = v_tagged ? "] " : "";
    if (cr_form.mv_text == FaultText::Line) {
        char v_text[256];
        // At most 255 characters fit, and the cause stands last, so a long operation name or cause
        // loses its end.
        std::snprintf(v_text, sizeof(v_text), "%s%s%sAn error occurred in %s. (%s)", cp_open, cp_tag, cp_close,
                      cp_operation, cr_e.what());
        // Passed through "%s", so that a percent sign in the exception's text is not read as a
        // format.
        WriteLog(LOG_LV_ERROR, cp_file, cp_func, v_line, "%s", v_text);
        FaultReportQueue::SetErrorInfoText(cr_form.mp_code, v_text);
        return;
    }
    WriteLog(LOG_LV_ERROR, cp_file, cp_func, v_line, "%s%s%sAn error occurred in %s. (%s)", cp_open, cp_tag, cp_close,
             cp_operation, cr_e.what());
    // Here the report carries the bare cause; tag and operation appear only in the log.
    if (cr_form.mv_text == FaultText::Cause) {
        FaultReportQueue::SetErrorInfoText(cr_form.mp_code, cr_e.what());
        return;
    }
    try {
        // Both strings are built in this function, outside the handlers of SetErrorInfo, hence the
        // try block around them.
        FaultReportQueue::SetErrorInfo(FixedString(cr_form.mp_code), FixedString::FromLimitedText(cr_e.what()));
    } catch (...) {
        // The texts could not be built; the line above stands alone.
    }
}

void ReportUnknownException(const char* cp_file, const char* cp_func, uint32_t v_line, const char* cp_operation,
                            const UnknownFaultForm& cr_form) noexcept
{
    char v_text[256];
    if (cr_form.mp_text != nullptr) {
        // A caller's text replaces the whole line, so cp_operation is then unused.
        std::snprintf(v_text, sizeof(v_text), "%s", cr_form.mp_text);
    } else {
        std::snprintf(v_text, sizeof(v_text), "An unknown error occurred in %s.", cp_operation);
    }
    WriteLog(LOG_LV_ERROR, cp_file, cp_func, v_line, "%s", v_text);
    // With mv_report false the log line is the only trace.
    if (cr_form.mv_report) {
        FaultReportQueue::SetErrorInfoText(errorSoftExceptionText, v_text);
    }
}

} // namespace DURedEzo_RazirOvEVud
