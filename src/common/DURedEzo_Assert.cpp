// DURedEzo_Assert.cpp
// The assertion class files a fault report as it is built; the logged form writes it.
#include "DURedEzo_Exception.h"

#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

AssertFailedException::AssertFailedException(const char* cp_file, uint32_t v_line, const char* cp_expression)
{
    FormatMessage("[Fatal Error!] Assertion Failed. ((%s) == false) at L.%u in \"%s\"",
                  cp_expression == nullptr ? "" : cp_expression, v_line, cp_file == nullptr ? "" : cp_file);
    // SetErrorInfoText guards against re-entry, so a failure inside the queue cannot recurse.
    FaultReportQueue::SetErrorInfoText(errorSoftExceptionText, what());
}

void LogAssertFailure(const char* cp_file, const char* cp_func, uint32_t v_line, const char* cp_expression)
{
    const AssertFailedException v_exception(cp_file, v_line, cp_expression);
    WriteLog(LOG_LV_TRACE, cp_file, cp_func, v_line, "%s", v_exception.what());
}

SettingException::SettingException(const char* cp_message)
{
    if (cp_message == nullptr) {
        throw AssertFailedException(__FILE__, __LINE__, "cp_message != nullptr");
    }
    CopyMessage(cp_message);
}

} // namespace DURedEzo_RazirOvEVud
