// DURedEzo_ServerMethodDriverRequest.cpp
#include "DURedEzo_ServerMethodDriverRequest.h"

#include <typeinfo>

#include "DURedEzo_Exception.h"
#include "DURedEzo_JSONLogText.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_ServerCommDriverDump.h"
#include "DURedEzo_ServerCommDriverWire.h"

namespace DURedEzo_RazirOvEVud {

namespace {
// Turns the bytes of one received call into the text fields of a request object. The constructor
// hands them to parseMethod, which settles null, empty and 12-byte input first, then parses the
// rest into a JSON tree, keeps that tree and reads four text members from it through one shared
// helper. The helper treats a missing member as normal and a member of another type as an error,
// so a single badly typed member ends the construction with an exception.
constexpr uint32_t SEND_TS_RESPONSE_SIZE = 12;
} // namespace

void GetJsonValueFromDeviceMethodCBPayload(bool& r_found, FixedString& r_text, const JSONValue_Object& cr_body,
                                           const char* cp_name, const char* cp_tag)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[%s] Parsing (%s)", cp_tag, cp_name);
    std::shared_ptr<JSONValueBase> p_value;
    try {
        // A std::exception from this lookup counts as a missing member, so the caller simply goes
        // on to the next name.
        p_value = cr_body.GetValue(cp_name);
    } catch (const std::exception& cr_e) {
        // A trace line: a method without its name is said once a minute by the channel,
        // which drops it (a peer can send thousands a second).
        DUREDEZO_LOG(LOG_LV_TRACE, "[%s] The specified JSON Item[%s] does not Exist", cp_tag, cp_name);
        r_found = false;
        DUREDEZO_LOG(LOG_LV_TRACE, "%s: %s", cp_name, cr_e.what());
        return;
    }
    // Has to come before the static cast below, which checks nothing at run time.
    if (!p_value || p_value->GetType() != JSONTypeString) {
        DUREDEZO_LOG(LOG_LV_TRACE, "[%s] An error occurred. (%s)", cp_tag, "the item is not a string");
        throw ExceptionJsonValueBadType(cp_name);
    }
    const char* cp_text = static_cast<const JSONValue_String&>(*p_value).GetValue();
    r_text = FixedString(cp_text);
    r_found = true;
}

ServerMethodRequest::ServerMethodRequest(const uint8_t* cp_data, uint32_t v_size)
{
    parseMethod(cp_data, v_size);
}

void ServerMethodRequest::parseMethod(const uint8_t* cp_data, uint32_t v_size)
{
    if (cp_data == nullptr) {
        DUREDEZO_LOG(LOG_LV_ERROR, "methodData is nullptr.");
        return;
    }
    if (v_size == 0) {
        DUREDEZO_LOG(LOG_LV_TRACE, "methodDataSize is 0.");  // no method: the channel says so, throttled
        return;
    }
    // The size alone decides, before any JSON parsing: {"method":1} is 12 bytes long and also ends
    // here, with mv_method_data and mp_body left empty.
    if (v_size == SEND_TS_RESPONSE_SIZE) {
        mv_method = FixedString("responseSendTs");
        return;
    }
    // The length is passed along because nothing promises a terminating zero after the last byte.
    mv_method_data = FixedString(reinterpret_cast<const char*>(cp_data), v_size);
    DUREDEZO_LOG(LOG_LV_TRACE, "methodDataSize: %d", static_cast<int>(v_size));
    // The data is shown from the tree parsed here: its line parses nothing of its own.
    std::shared_ptr<JSONValueBase> p_root;
    try {
        p_root = JSONValueBase::Parse(mv_method_data);
    } catch (const std::exception&) {
        DUREDEZO_LOG(LOG_LV_TRACE, "methodData: %s", JsonNotShownForLog(v_size).c_str());
        throw;
    }
    // Runs before the type check, so valid JSON that is not an object is still handed to the log
    // before it is rejected.
    LogMaskedJsonLines("methodData: ", nullptr, 0, p_root.get());
    if (!p_root || p_root->GetType() != JSONTypeObject) {
        throw std::bad_cast();
    }
    // The check above makes this cast valid.
    mp_body = std::static_pointer_cast<const JSONValue_Object>(p_root);
    const JSONValue_Object& cr_body = *mp_body;
    bool v_found = false;
    GetJsonValueFromDeviceMethodCBPayload(v_found, mv_method, cr_body, "method", "websocket");
    DUREDEZO_LOG(LOG_LV_TRACE, "method: %s", MaskTextValueForLog(mv_method).c_str());
    GetJsonValueFromDeviceMethodCBPayload(v_found, mv_job_id, cr_body, "job_id", "websocket");
    DUREDEZO_LOG(LOG_LV_TRACE, "job_id: %s", MaskTextValueForLog(mv_job_id).c_str());
    GetJsonValueFromDeviceMethodCBPayload(v_found, mv_target, cr_body, "target", "websocket");
    DUREDEZO_LOG(LOG_LV_TRACE, "target: %s", MaskTextValueForLog(mv_target).c_str());
    GetJsonValueFromDeviceMethodCBPayload(v_found, mv_cause_method, cr_body, "cause_method", "websocket");
    DUREDEZO_LOG(LOG_LV_TRACE, "cause_method: %s", MaskTextValueForLog(mv_cause_method).c_str());
}

} // namespace DURedEzo_RazirOvEVud
