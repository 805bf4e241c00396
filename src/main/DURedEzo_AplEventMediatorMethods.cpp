// DURedEzo_AplEventMediatorMethods.cpp
// MainEventThread: running the events of the direct methods for the dispatcher.
#include "DURedEzo_AplEventMediator.h"

#include "DURedEzo_AplEventMethods.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_ServerMethodDriver.h"

namespace DURedEzo_RazirOvEVud {

void MainEventThread::requestHandler(const FixedString& cr_method, const FixedString& cr_job_id,
                                     const FixedString& cr_target, const FixedString& cr_cause_method,
                                     const FixedString& cr_method_data,
                                     const std::shared_ptr<const JSONValue_Object>& cp_body)
{
    ServerMethodCommDriver::requestHandler(*this, cr_method, cr_job_id, cr_target, cr_cause_method,
                                           MethodBody{cr_method_data, cp_body});
}

bool MainEventThread::RunMethodEvent(int32_t v_kind, const JSONValue_Object& cr_payload, FixedString& r_code,
                                     FixedString& r_message)
{
    // Without a callback the rest of the event still runs on the calling thread; there is just no
    // notice between the two parts.
    return RunMethodEventThenRest(v_kind, cr_payload, nullptr, r_code, r_message);
}

// Turns a queued event into a blocking call: the event thread does the first part while the caller
// waits, then the caller runs whatever remains. It must not be called on the event thread, which
// would wait for an event that it cannot reach itself.
bool MainEventThread::RunMethodEventThenRest(int32_t v_kind, const JSONValue_Object& cr_payload,
                                             const std::function<void()>& cr_on_event_done, FixedString& r_code,
                                             FixedString& r_message)
{
    std::shared_ptr<AplEventDirectMethod> p_event = CreateDirectMethodEvent(v_kind, cr_payload);
    // A kind with no event fails here with its own code and message; nothing is queued and the
    // callback is not called.
    if (!p_event) {
        r_code = MethodCodeUnknownError;
        r_message = FixedString("No event for this method.");
        return false;
    }
    EnqueueRequest(p_event);
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enqueue] ServerMethodCommDriver(%s)", DirectMethodEventClassName(v_kind));
    p_event->WaitProcDone();
    // The wait can also end for an event that was not processed. Its remaining part is then
    // skipped, since it would build on work that was not done.
    if (p_event->WasProcessed() && p_event->HasRestOffEventThread()) {
        if (cr_on_event_done) {
            // Called after the event thread is finished with the event and before the longer
            // remainder starts on this thread.
            cr_on_event_done();
        }
        p_event->RunRestOffEventThread();
    }
    // Read last, so that the outcome can include what the remainder did.
    return p_event->GetOutcome(r_code, r_message);
}

} // namespace DURedEzo_RazirOvEVud
