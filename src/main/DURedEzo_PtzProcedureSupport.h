// DURedEzo_PtzProcedureSupport.h
// What the PTZ procedures share: the frame that logs a procedure's entry and exit and
// turns what it throws into its answer, the availability test of the PTZ object, the
// answer of a failed camera call, and the sending of a report.
//
// Thread: the event thread (the procedures of DURedEzo_PtzProcedures.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "DURedEzo_AplEventMethods.h"
#include "DURedEzo_JSON.h"
#include "DURedEzo_PTZ_ConvDriver.h"
#include "DURedEzo_String.h"

namespace DURedEzo_RazirOvEVud {

class MainEventThread;

// The code of a failed camera operation (alone, or followed by ": " and the operation).
inline const FixedString PtzCodeCameraControlError{"cameraControlError"};

/// Runs cr_body between the lines "[Enter] <cp_class>::procImpl(MainEventThread& r_mother)"
/// and "[Exit ] ..." (level 5). What cr_body throws becomes the answer: a payload item of
/// the wrong JSON type is answered 400 "parameterError: Unexpected JSON" with the item's
/// name (no fault report); any other standard exception is reported through the one error
/// path (memory exhaustion as "errorMemResource", the rest as "errorSoftException") and
/// answered v_status with cr_code and its text (at most 128 characters). Never throws a
/// standard exception.
void RunPtzProcedure(AplEventDirectMethod& r_event, const char* cp_class, int32_t v_status, const FixedString& cr_code,
                     const std::function<void()>& cr_body);

/// The PTZ object when it can act (it holds a pan/tilt or a zoom converter). Otherwise
/// empty, with the event answered 400 "notSupportPtz", "PTZ are not supported in this
/// camera." (also before the first camera information report has built one).
std::shared_ptr<PTZ> AvailablePtz(MainEventThread& r_mother, AplEventDirectMethod& r_event);

/// True when the text may stand in an XML 1.0 document: valid UTF-8 of the characters
/// #x9, #xA, #xD, #x20-#xD7FF, #xE000-#xFFFD and #x10000-#x10FFFF. The camera refuses a
/// request that carries any other (written as a character reference such as "&#1;").
bool IsXmlText(const FixedString& cr_text);

/// For a text that goes to the camera: true when it is XML text; otherwise the answer 400
/// "parameterError: <cp_item>", "The <cp_label> contains a character that XML does not
/// allow." (logged at level 2) and false, so that no request is made.
bool AcceptXmlText(AplEventDirectMethod& r_event, const char* cp_item, const char* cp_label, const FixedString& cr_text);

/// cp_base followed by "[Can Retry]" (EFailure), "[Can not Retry]" (EFailureNoRetry) or
/// "[other reason]" (any other result).
FixedString PtzFailureMessage(const char* cp_base, int32_t v_result);

/// Logs "IOnvifHandler::<cp_call> has failed[<the handler's last error>]." at level 2.
void LogPtzCallFailed(MainEventThread& r_mother, const char* cp_call);

/// LogPtzCallFailed, then the answer 400 with cp_code and PtzFailureMessage(cp_base, v_result).
void SetPtzCallFailure(MainEventThread& r_mother, AplEventDirectMethod& r_event, const char* cp_call,
                       const char* cp_code, const char* cp_base, int32_t v_result);

/// Makes p_reply the event's reply, logs "[<cp_tag>] Response Body: "<body>"" at level 6 and
/// sends the body as cp_method through the service connection (its own result is not
/// used: a report that cannot go out now is queued by the channel). Without a service
/// connection the event is answered 500 "unknownError", "VantrelServerCommDriver does not
/// exist." (logged at level 2). Blocks: the channel's write.
void SendPtzReport(MainEventThread& r_mother, AplEventDirectMethod& r_event, const char* cp_method, const char* cp_tag,
                   std::shared_ptr<JSONValue_Object> p_reply);

} // namespace DURedEzo_RazirOvEVud
