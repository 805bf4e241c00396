// DURedEzo_ServerMethodDriverRequest.h
// ServerMethodRequest: one direct method as received, parsed from its JSON body: the
// method name, the job id, the target, the cause method and the whole body text.
#pragma once

#include <cstdint>
#include <memory>

#include "DURedEzo_JSON.h"
#include "DURedEzo_String.h"

namespace DURedEzo_RazirOvEVud {

class ServerMethodRequest
{
public:
    /// Parses cp_data[0..v_size). The caller guarantees that the bytes lie within the
    /// received message. A body of exactly 12 bytes is the method "responseSendTs".
    /// Throws for a body that is not a JSON object (std::bad_cast, or the JSON layer's
    /// exception) and for a member that is not a string (ExceptionJsonValueBadType).
    /// A missing member stays empty. Thread: any.
    ServerMethodRequest(const uint8_t* cp_data, uint32_t v_size);

    FixedString mv_method;
    FixedString mv_job_id;
    FixedString mv_target;
    FixedString mv_method_data;
    FixedString mv_cause_method;
    // The body's tree, parsed once here and handed to the method's handler (null for a
    // body without one: empty, or the 12-byte "responseSendTs").
    std::shared_ptr<const JSONValue_Object> mp_body;

private:
    void parseMethod(const uint8_t* cp_data, uint32_t v_size);
};

/// Reads one text member of a method body. Sets r_found and r_text when the member is a
/// JSON string; a missing member clears r_found and leaves r_text unchanged; a member of
/// another type throws ExceptionJsonValueBadType with the member name.
void GetJsonValueFromDeviceMethodCBPayload(bool& r_found, FixedString& r_text, const JSONValue_Object& cr_body,
                                           const char* cp_name, const char* cp_tag);

} // namespace DURedEzo_RazirOvEVud
