// DURedEzo_FaultReport.cpp
#include "DURedEzo_FaultReport.h"

#include <new>

#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

void ReportCaughtException(const char* cp_file, const char* cp_func, uint32_t v_line,
                           const char* cp_operation, const std::exception& cr_e,
                           const char* cp_code) noexcept
{
    if (dynamic_cast<const std::bad_alloc*>(&cr_e) != nullptr) {
        WriteLog(LOG_LV_ERROR, cp_file, cp_func, v_line, "Bad Alloc!!");
        FaultReportQueue::SetErrorInfoText(errorMemResourceText, "Bad Alloc");
        return;
    }
    WriteLog(LOG_LV_ERROR, cp_file, cp_func, v_line, "An error occurred in %s. (%s)", cp_operation, cr_e.what());
    FaultReportQueue::SetErrorInfoText(cp_code, cr_e.what());
}

} // namespace DURedEzo_RazirOvEVud
