// DURedEzo_PtzProcedureSupport.cpp
#include "DURedEzo_PtzProcedureSupport.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "DURedEzo_AplEventMediator.h"
#include "DURedEzo_Exception.h"
#include "DURedEzo_FaultReport.h"
#include "DURedEzo_JSONLogText.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_ServerCommDriver.h"

namespace DURedEzo_RazirOvEVud {

// Gives the PTZ procedures their common frame, checks and answers. A procedure's body runs inside
// a try block here, and what it throws is written into the event; the handler for a wrong JSON
// type must stay ahead of the general one, which would otherwise be tried first and report a mere
// payload error as a fault. The exit line is logged after a caught exception too. Within a body,
// the helpers test the PTZ object, check texts bound for the camera, word failed calls and send
// reports, and those that refuse something set the event's answer themselves.
void RunPtzProcedure(AplEventDirectMethod& r_event, const char* cp_class, int32_t v_status, const FixedString& cr_code,
                     const std::function<void()>& cr_body)
{
    DUREDEZO_LOG_AS(LOG_LV_DEBUG, "procImpl", "[Enter] %s::procImpl(MainEventThread& r_mother)", cp_class);
    try {
        cr_body();
    } catch (const ExceptionJsonValueBadType& cr_e) {
        r_event.SetResult(METHOD_STATUS_PARAMETER_ERROR, MethodCodeUnexpectedJson,
                          FixedString::FromLimitedText(cr_e.what()));
    } catch (const std::exception& cr_e) {
        const std::string v_operation = std::string(cp_class) + "::procImpl";
        DUREDEZO_REPORT_EXCEPTION(v_operation.c_str(), cr_e, {FaultText::CauseFirst128});
        r_event.SetResult(v_status, cr_code, FixedString::FromLimitedText(cr_e.what()));
    }
    DUREDEZO_LOG_AS(LOG_LV_DEBUG, "procImpl", "[Exit ] %s::procImpl(MainEventThread& r_mother)", cp_class);
}

std::shared_ptr<PTZ> AvailablePtz(MainEventThread& r_mother, AplEventDirectMethod& r_event)
{
    // The local shared pointer keeps the object alive for the caller, even if the event thread's
    // own pointer is replaced meanwhile.
    std::shared_ptr<PTZ> p_ptz = r_mother.GetPtz();
    if (p_ptz && p_ptz->PTZRangeExists()) {
        return p_ptz;
    }
    r_event.SetResult(METHOD_STATUS_PARAMETER_ERROR, FixedString("notSupportPtz"),
                      FixedString("PTZ are not supported in this camera."));
    return nullptr;
}

// Decodes one character per round: the lead byte gives the length, the following bytes add six
// bits each, and the result is checked for shortest form and allowed range. The first violation
// ends the scan; an empty text is accepted.
bool IsXmlText(const FixedString& cr_text)
{
    // Read as unsigned, because with a signed char the bytes from 0x80 up would be negative and
    // pass the single-byte test below.
    const unsigned char* cp_byte = reinterpret_cast<const unsigned char*>(cr_text.GetString());
    const unsigned char* const cp_end = cp_byte + cr_text.GetLength();
    while (cp_byte < cp_end) {
        const unsigned char v_lead = *cp_byte;
        uint32_t v_char = 0;
        size_t v_length = 0;
        uint32_t v_least = 0; // the smallest character of that length (no overlong forms)
        if (v_lead < 0x80) {
            v_char = v_lead;
            v_length = 1;
        } else if ((v_lead & 0xE0) == 0xC0) {
            v_char = v_lead & 0x1FU;
            v_length = 2;
            v_least = 0x80;
        } else if ((v_lead & 0xF0) == 0xE0) {
            v_char = v_lead & 0x0FU;
            v_length = 3;
            v_least = 0x800;
        } else if ((v_lead & 0xF8) == 0xF0) {
            v_char = v_lead & 0x07U;
            v_length = 4;
            v_least = 0x10000;
        } else {
            // Reached by a stray continuation byte (0x80 to 0xBF) and by 0xF8 to 0xFF, none of
            // which can start a character.
            return false;
        }
        // Keeps the inner loop from reading past the end when the text stops in the middle of a
        // character.
        if (static_cast<size_t>(cp_end - cp_byte) < v_length) {
            return false;
        }
        for (size_t v_i = 1; v_i < v_length; ++v_i) {
            if ((cp_byte[v_i] & 0xC0) != 0x80) {
                return false;
            }
            // For the bytes C3 A9 the lead leaves 3, and 3 shifted by six plus 0x29 gives 0xE9.
            v_char = (v_char << 6) | (cp_byte[v_i] & 0x3FU);
        }
        // C0 AF, for example, decodes to 0x2F, which fits in one byte and is therefore refused.
        if (v_char < v_least) {
            return false;
        }
        // The gaps matter: ED A0 80 decodes to the surrogate 0xD800 and F4 90 80 80 to 0x110000,
        // past the last character; both are well formed so far and are stopped only here.
        const bool v_allowed = v_char == 0x9 || v_char == 0xA || v_char == 0xD || (v_char >= 0x20 && v_char <= 0xD7FF) ||
                               (v_char >= 0xE000 && v_char <= 0xFFFD) || (v_char >= 0x10000 && v_char <= 0x10FFFF);
        if (!v_allowed) {
            return false;
        }
        cp_byte += v_length;
    }
    return true;
}

bool AcceptXmlText(AplEventDirectMethod& r_event, const char* cp_item, const char* cp_label, const FixedString& cr_text)
{
    if (IsXmlText(cr_text)) {
        return true;
    }
    // The message names the label but does not repeat the text, so the refused characters reach
    // neither the log nor the answer.
    const std::string v_message = std::string("The ") + cp_label + " contains a character that XML does not allow.";
    DUREDEZO_LOG(LOG_LV_ERROR, "%s", v_message.c_str());
    r_event.SetResult(METHOD_STATUS_PARAMETER_ERROR, FixedString(("parameterError: " + std::string(cp_item)).c_str()),
                      FixedString(v_message.c_str()));
    return false;
}

FixedString PtzFailureMessage(const char* cp_base, int32_t v_result)
{
    // Also what ESuccess would get, so call this only with a failed result.
    const char* cp_reason = "[other reason]";
    if (v_result == ONVIFCommunicationLib::EFailure) {
        cp_reason = "[Can Retry]";
    } else if (v_result == ONVIFCommunicationLib::EFailureNoRetry) {
        cp_reason = "[Can not Retry]";
    }
    return FixedString::FromLimitedText((std::string(cp_base) + cp_reason).c_str());
}

void LogPtzCallFailed(MainEventThread& r_mother, const char* cp_call)
{
    std::string v_last_error;
    r_mother.GetOnvifInst()->GetLastErrMsg(v_last_error);
    DUREDEZO_LOG(LOG_LV_ERROR, "IOnvifHandler::%s has failed[%s].", cp_call, v_last_error.c_str());
}

void SetPtzCallFailure(MainEventThread& r_mother, AplEventDirectMethod& r_event, const char* cp_call,
                       const char* cp_code, const char* cp_base, int32_t v_result)
{
    LogPtzCallFailed(r_mother, cp_call);
    r_event.SetResult(METHOD_STATUS_PARAMETER_ERROR, FixedString(cp_code), PtzFailureMessage(cp_base, v_result));
}

void SendPtzReport(MainEventThread& r_mother, AplEventDirectMethod& r_event, const char* cp_method, const char* cp_tag,
                   std::shared_ptr<JSONValue_Object> p_reply)
{
    // Taken before the move below, which leaves p_reply empty; the same text is then logged and
    // sent.
    const FixedString v_body = p_reply->GetJSONExp();
    r_event.SetReplyObject(std::move(p_reply));
    // Masking affects only the log line; the unmasked body is what goes out.
    DUREDEZO_LOG(LOG_LV_TRACE, "[%s] Response Body: \"%s\"", cp_tag,
                 MaskJsonTextForLog(v_body.GetString(), v_body.GetLength()).c_str());
    std::shared_ptr<VantrelServerCommDriver> p_driver = r_mother.GetVantrelServerCommDriver();
    if (!p_driver) {
        DUREDEZO_LOG(LOG_LV_ERROR, "VantrelServerCommDriver does not exist.");
        // Replaces the OK that the caller set before sending; the reply object set above stays in
        // the event.
        r_event.SetResult(METHOD_STATUS_FAILURE, MethodCodeUnknownError, FixedString("VantrelServerCommDriver does not exist."));
        return;
    }
    (void)p_driver->write(FixedString(cp_method), v_body.GetString(), v_body.GetLength());
}

} // namespace DURedEzo_RazirOvEVud
