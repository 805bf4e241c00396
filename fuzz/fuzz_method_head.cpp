// fuzz_method_head.cpp
// The reader of a refused method's items (method, job id, cause method), which reads the
// body's top level without a whole parse: it must never read outside the body, and every
// body that the whole parse of a carried-out method takes must give it the same items.
#include <cstddef>
#include <cstdint>
#include <typeinfo>

#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_Exception.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_MethodHead.h"
#include "DURedEzo_ServerMethodDriverRequest.h"

using namespace DURedEzo_RazirOvEVud;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* cp_data, size_t v_size)
{
    LogThreshold = 0;
    if (v_size > UINT32_MAX) {
        return 0;
    }
    const uint32_t v_length = static_cast<uint32_t>(v_size);
    bool v_whole_read = false;
    FixedString v_method;
    FixedString v_job_id;
    FixedString v_cause;
    try {
        const ServerMethodRequest v_request(cp_data, v_length);
        v_whole_read = true;
        v_method = v_request.mv_method;
        v_job_id = v_request.mv_job_id;
        v_cause = v_request.mv_cause_method;
    } catch (const std::exception&) {
    }
    try {
        const MethodHead v_head = ReadMethodHead(cp_data, v_length);
        if (v_whole_read && (v_head.mv_method != v_method || v_head.mv_job_id != v_job_id ||
                             v_head.mv_cause_method != v_cause)) {
            __builtin_trap();  // the refusal would answer other items than the method's own
        }
    } catch (const std::exception&) {
        if (v_whole_read) {
            __builtin_trap();  // a method the whole parse takes must not be dropped when refused
        }
    }
    if (FaultReportQueue::GetQueuedCount() > 0) {
        FaultReportQueue::ClearForTest();
    }
    return 0;
}
