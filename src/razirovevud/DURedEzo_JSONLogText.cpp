// DURedEzo_JSONLogText.cpp
#include "DURedEzo_JSONLogText.h"

#include <climits>
#include <memory>

#include <json-c/json.h>

#include "DURedEzo_Limits.h"
#include "DURedEzo_ServerCommDriverWire.h"
#include "DURedEzo_UrlText.h"

namespace DURedEzo_RazirOvEVud {

namespace {

struct JsonPut {
    void operator()(json_object* p_value) const { json_object_put(p_value); }
};
using JsonPtr = std::unique_ptr<json_object, JsonPut>;

std::string MaskedText(const char* cp_text, size_t v_length)
{
    const std::string v_text(cp_text, v_length);
    if (v_text.find("://") != std::string::npos) {
        return AddressForLog(v_text);
    }
    const size_t v_query = v_text.find('?');
    if (v_query != std::string::npos) {
        return v_text.substr(0, v_query) + "?***";
    }
    return v_text;
}

// A copy of the tree with its strings and member names masked. Numbers, booleans and
// null are shared with the source (json-c counts references). The depth is bounded by
// the parser's nesting limit. Null for JSON null, and on an allocation failure of json-c
// (the caller's text then shows a null there; it is a log line).
json_object* MaskedCopy(json_object* p_value)
{
    switch (json_object_get_type(p_value)) {
    case json_type_string: {
        const std::string v_masked =
            MaskedText(json_object_get_string(p_value), static_cast<size_t>(json_object_get_string_len(p_value)));
        return json_object_new_string_len(v_masked.data(), static_cast<int>(v_masked.size()));
    }
    case json_type_object: {
        json_object* p_copy = json_object_new_object();
        if (p_copy == nullptr) {
            return nullptr;
        }
        json_object_object_foreach(p_value, cp_key, p_member)
        {
            const std::string v_key = MaskedText(cp_key, std::char_traits<char>::length(cp_key));
            json_object_object_add(p_copy, v_key.c_str(), MaskedCopy(p_member));
        }
        return p_copy;
    }
    case json_type_array: {
        json_object* p_copy = json_object_new_array();
        if (p_copy == nullptr) {
            return nullptr;
        }
        const size_t v_count = json_object_array_length(p_value);
        for (size_t v_i = 0; v_i < v_count; ++v_i) {
            json_object_array_add(p_copy, MaskedCopy(json_object_array_get_idx(p_value, v_i)));
        }
        return p_copy;
    }
    case json_type_null:
        return nullptr;
    default:
        return json_object_get(p_value);
    }
}

std::string NotShown(size_t v_size)
{
    return "(not shown: " + std::to_string(v_size) + " bytes that are not JSON)";
}

} // namespace

std::string MaskJsonTextForLog(const char* cp_text, size_t v_size)
{
    if (cp_text == nullptr || v_size == 0 || v_size >= static_cast<size_t>(INT_MAX)) {
        return NotShown(v_size);
    }
    json_tokener* p_tokener = json_tokener_new_ex(Limits::JSON_MAX_NESTING);
    if (p_tokener == nullptr) {
        return NotShown(v_size);
    }
    json_tokener_set_flags(p_tokener, JSON_TOKENER_STRICT | JSON_TOKENER_VALIDATE_UTF8);
    JsonPtr p_root(json_tokener_parse_ex(p_tokener, cp_text, static_cast<int>(v_size)));
    if (!p_root && json_tokener_get_error(p_tokener) == json_tokener_continue) {
        p_root.reset(json_tokener_parse_ex(p_tokener, " ", 1)); // a number at the very end
    }
    const bool v_parsed = json_tokener_get_error(p_tokener) == json_tokener_success;
    json_tokener_free(p_tokener);
    // The text "null" gives no root: nothing to show.
    if (!v_parsed || !p_root) {
        return NotShown(v_size);
    }
    const JsonPtr p_masked(MaskedCopy(p_root.get()));
    if (!p_masked) {
        return NotShown(v_size);
    }
    const char* cp_out = json_object_to_json_string_ext(p_masked.get(), JSON_C_TO_STRING_PLAIN |
                                                                            JSON_C_TO_STRING_NOSLASHESCAPE);
    return cp_out != nullptr ? std::string(cp_out) : NotShown(v_size);
}

std::string MaskTextValueForLog(const char* cp_text, size_t v_length)
{
    return cp_text != nullptr ? MaskedText(cp_text, v_length) : std::string();
}

std::string MaskReceivedMessageForLog(const uint8_t* cp_data, size_t v_size)
{
    if (cp_data == nullptr || v_size == 0) {
        return std::string();
    }
    const ReceivedMessageInfo v_info = ClassifyReceivedMessage(cp_data, v_size);
    const char* cp_bytes = reinterpret_cast<const char*>(cp_data);
    switch (v_info.mv_kind) {
    case EReceivedKind::Ack:
        return std::string(cp_bytes, v_size);
    case EReceivedKind::DirectMethod:
        return std::string(cp_bytes, v_info.mv_body_offset) +
               MaskJsonTextForLog(cp_bytes + v_info.mv_body_offset, v_info.mv_body_length);
    default:
        return std::string(cp_bytes, v_size < 4 ? v_size : 4);
    }
}

std::string MaskSentReportForLog(const uint8_t* cp_data, size_t v_size)
{
    if (cp_data == nullptr || v_size <= WS_REPORT_HEADER_SIZE) {
        return cp_data != nullptr ? std::string(reinterpret_cast<const char*>(cp_data), v_size) : std::string();
    }
    const char* cp_bytes = reinterpret_cast<const char*>(cp_data);
    return std::string(cp_bytes, WS_REPORT_HEADER_SIZE) +
           MaskJsonTextForLog(cp_bytes + WS_REPORT_HEADER_SIZE, v_size - WS_REPORT_HEADER_SIZE);
}

} // namespace DURedEzo_RazirOvEVud
