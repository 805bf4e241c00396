// DURedEzo_ServerMethodDriver.cpp
#include "DURedEzo_ServerMethodDriver.h"

#include <memory>
#include <mutex>

#include "DURedEzo_JSON.h"
#include "DURedEzo_JSONLogText.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_ServerCommDriver.h"

namespace DURedEzo_RazirOvEVud {

namespace {

void SetText(JSONValue_Object& r_object, const char* cp_name, const FixedString& cr_text)
{
    r_object.SetValue(cp_name, std::make_shared<JSONValue_String>(static_cast<const IFixedString&>(cr_text)));
}

// One SendErrorInfo at a time: the oldest entry that one call sends is the one it removes.
std::mutex& SendErrorInfoMutex()
{
    static std::mutex* const sp_mutex = new std::mutex();
    return *sp_mutex;
}

} // namespace

FixedString ServerMethodCommDriver::BuildResultBody(const FixedString& cr_cause_method, const FixedString& cr_job_id,
                                                    const FixedString& cr_result, const FixedString& cr_code,
                                                    const FixedString& cr_message)
{
    JSONValue_Object v_body;
    SetText(v_body, "method", FixedString("reportResult"));
    if (!cr_job_id.IsEmpty()) {
        SetText(v_body, "job_id", cr_job_id);
    }
    SetText(v_body, "cause_method", cr_cause_method);
    SetText(v_body, "result", cr_result);
    if (!cr_code.IsEmpty() || !cr_message.IsEmpty()) {
        SetText(v_body, "code", cr_code.IsEmpty() ? FixedString("unknownError") : cr_code);
        SetText(v_body, "message", cr_message);
    }
    return v_body.GetJSONExp();
}

FixedString ServerMethodCommDriver::BuildAbnormalityBody(const ErrorInfo& cr_info)
{
    JSONValue_Object v_body;
    SetText(v_body, "method", FixedString("reportAbnormality"));
    v_body.SetValue("occurred_time", std::make_shared<JSONValue_Number>(static_cast<double>(cr_info.mv_occurred_time_ms)));
    if (cr_info.mp_items) {
        // The map keeps its names in ascending byte order.
        for (const auto& cr_item : *cr_info.mp_items) {
            SetText(v_body, cr_item.first.GetString(), cr_item.second);
        }
    }
    return v_body.GetJSONExp();
}

void ServerMethodCommDriver::sendResult(IServerCommOwner& r_owner, const FixedString& cr_cause_method,
                                        const FixedString& cr_job_id, const FixedString& cr_result,
                                        const FixedString& cr_code, const FixedString& cr_message)
{
    const FixedString v_body = BuildResultBody(cr_cause_method, cr_job_id, cr_result, cr_code, cr_message);
    DUREDEZO_LOG(LOG_LV_TRACE, "[ServerMethodCommDriver::sendResult()] Response Body: \"%s\"",
                 MaskJsonTextForLog(v_body.GetString(), v_body.GetLength()).c_str());
    std::shared_ptr<VantrelServerCommDriver> p_driver;
    if (r_owner.VantrelServerCommDriverExists()) {
        p_driver = r_owner.GetVantrelServerCommDriver();
    }
    if (!p_driver) {
        DUREDEZO_LOG(LOG_LV_WARNG, "VantrelServerCommDriver is not available");
        return;
    }
    // NG "processingError" refuses a method that met another in progress: of a burst,
    // every method but one gets it, each echoing its job id. It tells only that the method
    // was not carried out, so a full output queue drops it before any kept report.
    if (cr_result == ResultNG && cr_code == "processingError") {
        p_driver->writeRefusal(FixedString("reportResult"), v_body.GetString(), v_body.GetLength());
        return;
    }
    p_driver->write(FixedString("reportResult"), v_body.GetString(), v_body.GetLength());
}

void ServerMethodCommDriver::SendErrorInfo(IServerCommOwner& r_owner)
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] ServerMethodCommDriver::SendErrorInfo()");
    std::lock_guard<std::mutex> v_one_sender(SendErrorInfoMutex());
    std::shared_ptr<VantrelServerCommDriver> p_driver;
    if (r_owner.VantrelServerCommDriverExists()) {
        p_driver = r_owner.GetVantrelServerCommDriver();
    }
    if (!p_driver) {
        DUREDEZO_LOG(LOG_LV_WARNG, "VantrelServerCommDriver is not available");
        return;
    }
    ErrorInfo v_info;
    if (PeekOldest(v_info)) {
        DUREDEZO_LOG(LOG_LV_TRACE, "[ServerMethodCommDriver::SendErrorInfo]  mv_occurred_time_ms: %llu",
                     static_cast<unsigned long long>(v_info.mv_occurred_time_ms));
        try {
            const FixedString v_body = BuildAbnormalityBody(v_info);
            // Its items may echo what the service sent (an unknown method's name): shown
            // masked, as every dump of a sent report is.
            DUREDEZO_LOG(LOG_LV_TRACE, "[ServerMethodCommDriver::SendErrorInfo] Send Body: \"%s\"",
                         MaskJsonTextForLog(v_body.GetString(), v_body.GetLength()).c_str());
            // Written without the queue's mutex: a stalled channel must not hold up the
            // threads that queue faults meanwhile.
            p_driver->write(FixedString("reportAbnormality"), v_body.GetString(), v_body.GetLength());
        } catch (const std::exception& cr_e) {
            // A fault that cannot be built now never can: it is dropped, not retried forever.
            DUREDEZO_LOG(LOG_LV_ERROR, "An error occurred in ServerMethodCommDriver::SendErrorInfo. (%s)", cr_e.what());
        }
        RemoveOldest();
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] ServerMethodCommDriver::SendErrorInfo()");
}

} // namespace DURedEzo_RazirOvEVud
