// DURedEzo_JSON.cpp
// The JSON value classes over json-c. json-c differs from the behaviour the system relies
// on in a few places, handled here:
//  - JSON null is a null json_object pointer in json-c; JSONValue_Null wraps nothing.
//  - Numbers: an integral value within +-2^53 is a json-c integer; every other number is
//    a json-c double with its own serializer "%1.17g" (json-c would append ".0" or keep
//    the parsed text). Parsed doubles get the same serializer.
//  - Strings made here are checked for strict UTF-8 (json-c accepts any bytes).
//  - Parsing is strict and must consume the whole text. json-c's own UTF-8 check lets
//    overlong forms, surrogates and code points beyond U+10FFFF through, so every parsed
//    string and key is checked again as a string made here is. An escaped NUL is refused
//    in keys and values alike: json-c keys end at the first NUL, and every reader of a
//    value takes it as a C string, so the text after it would be cut off unnoticed. That
//    refusal is an exception of its own (the text is JSON; it is bad input, not a fault).
#include "DURedEzo_JSON.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <typeinfo>

#include <json-c/json.h>

#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_FaultReport.h"
#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

namespace {

const FixedString sv_null_text{"null"};

// Strict UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF. NUL bytes are
// text like any other.
bool IsValidUtf8(const char* cp_text, size_t v_length)
{
    const unsigned char* cp_byte = reinterpret_cast<const unsigned char*>(cp_text);
    size_t v_i = 0;
    while (v_i < v_length) {
        const unsigned char v_lead = cp_byte[v_i];
        if (v_lead < 0x80) {
            ++v_i;
            continue;
        }
        size_t v_extra = 0;
        uint32_t v_code = 0;
        uint32_t v_min = 0;
        if ((v_lead & 0xE0) == 0xC0) {
            v_extra = 1;
            v_code = v_lead & 0x1F;
            v_min = 0x80;
        } else if ((v_lead & 0xF0) == 0xE0) {
            v_extra = 2;
            v_code = v_lead & 0x0F;
            v_min = 0x800;
        } else if ((v_lead & 0xF8) == 0xF0) {
            v_extra = 3;
            v_code = v_lead & 0x07;
            v_min = 0x10000;
        } else {
            return false;
        }
        if (v_length - v_i <= v_extra) {
            return false;
        }
        for (size_t v_k = 1; v_k <= v_extra; ++v_k) {
            const unsigned char v_next = cp_byte[v_i + v_k];
            if ((v_next & 0xC0) != 0x80) {
                return false;
            }
            v_code = (v_code << 6) | (v_next & 0x3F);
        }
        if (v_code < v_min || v_code > 0x10FFFF || (v_code >= 0xD800 && v_code <= 0xDFFF)) {
            return false;
        }
        v_i += v_extra + 1;
    }
    return true;
}

uint32_t hexValue(const char* cp_four)
{
    uint32_t v_value = 0;
    for (int v_i = 0; v_i < 4; ++v_i) {
        const char v_char = cp_four[v_i];
        v_value <<= 4;
        if (v_char >= '0' && v_char <= '9') {
            v_value |= static_cast<uint32_t>(v_char - '0');
        } else if (v_char >= 'a' && v_char <= 'f') {
            v_value |= static_cast<uint32_t>(v_char - 'a' + 10);
        } else if (v_char >= 'A' && v_char <= 'F') {
            v_value |= static_cast<uint32_t>(v_char - 'A' + 10);
        } else {
            return UINT32_MAX;
        }
    }
    return v_value;
}

// Scans a JSON string from its opening quote; returns the index after its closing quote,
// or 0 when the string is refused: raw control characters and unpaired surrogate escapes
// (which json-c would silently replace). The escape of U+0000 sets r_nul. Other escapes
// are checked by json-c.
size_t scanString(const char* cp_text, size_t v_length, size_t v_i, bool& r_nul)
{
    for (++v_i; v_i < v_length; ++v_i) {
        const unsigned char v_byte = static_cast<unsigned char>(cp_text[v_i]);
        if (v_byte == '"') {
            return v_i + 1;
        }
        if (v_byte < 0x20) {
            return 0;
        }
        if (v_byte != '\\') {
            continue;
        }
        if (v_i + 1 >= v_length) {
            return 0;
        }
        if (cp_text[v_i + 1] != 'u') {
            ++v_i; // the escaped character
            continue;
        }
        if (v_length - v_i < 6) {
            return 0;
        }
        const uint32_t v_unit = hexValue(cp_text + v_i + 2);
        if (v_unit == 0) {
            r_nul = true; // a NUL would end the text for every reader of it
        }
        v_i += 5;
        if (v_unit >= 0xDC00 && v_unit <= 0xDFFF) {
            return 0; // a low surrogate without its high one
        }
        if (v_unit >= 0xD800 && v_unit <= 0xDBFF) {
            if (v_length - v_i < 7 || cp_text[v_i + 1] != '\\' || cp_text[v_i + 2] != 'u') {
                return 0;
            }
            const uint32_t v_low = hexValue(cp_text + v_i + 3);
            if (v_low < 0xDC00 || v_low > 0xDFFF) {
                return 0;
            }
            v_i += 6;
        }
    }
    return 0;
}

bool isDigit(char v_char)
{
    return v_char >= '0' && v_char <= '9';
}

// Scans a number by the JSON grammar -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?;
// returns the index after it, or 0 when it is malformed.
size_t scanNumber(const char* cp_text, size_t v_length, size_t v_i)
{
    auto v_digits = [&](size_t v_at) {
        size_t v_end = v_at;
        while (v_end < v_length && isDigit(cp_text[v_end])) {
            ++v_end;
        }
        return v_end;
    };
    if (cp_text[v_i] == '-') {
        ++v_i;
    }
    if (v_i >= v_length || !isDigit(cp_text[v_i])) {
        return 0;
    }
    v_i = cp_text[v_i] == '0' ? v_i + 1 : v_digits(v_i);
    if (v_i < v_length && cp_text[v_i] == '.') {
        const size_t v_end = v_digits(v_i + 1);
        if (v_end == v_i + 1) {
            return 0;
        }
        v_i = v_end;
    }
    if (v_i < v_length && (cp_text[v_i] == 'e' || cp_text[v_i] == 'E')) {
        ++v_i;
        if (v_i < v_length && (cp_text[v_i] == '+' || cp_text[v_i] == '-')) {
            ++v_i;
        }
        const size_t v_end = v_digits(v_i);
        if (v_end == v_i) {
            return 0;
        }
        v_i = v_end;
    }
    return v_i;
}

// What json-c accepts even in strict mode but JSON does not: NaN and Infinity, single
// quotes, numbers such as "-.0" or "1.", raw control characters in strings and unpaired
// surrogate escapes. NUL escapes set r_nul. This checks the tokens; the structure is
// left to json-c.
bool passesStrictScan(const char* cp_text, size_t v_length, bool& r_nul)
{
    size_t v_i = 0;
    while (v_i < v_length) {
        const char v_char = cp_text[v_i];
        if (std::strchr(" \t\r\n{}[],:", v_char) != nullptr && v_char != '\0') {
            ++v_i;
        } else if (v_char == '"') {
            v_i = scanString(cp_text, v_length, v_i, r_nul);
        } else if (v_char == '-' || isDigit(v_char)) {
            v_i = scanNumber(cp_text, v_length, v_i);
        } else if (v_char >= 'a' && v_char <= 'z') {
            size_t v_end = v_i;
            while (v_end < v_length && cp_text[v_end] >= 'a' && cp_text[v_end] <= 'z') {
                ++v_end;
            }
            const std::string v_word(cp_text + v_i, v_end - v_i);
            v_i = (v_word == "true" || v_word == "false" || v_word == "null") ? v_end : 0;
        } else {
            return false;
        }
        if (v_i == 0) {
            return false;
        }
    }
    return true;
}

constexpr double MAX_EXACT_INTEGER = 9007199254740992.0; // 2^53

int serializeDouble(json_object* p_value, printbuf* p_buffer, int /*level*/, int /*flags*/)
{
    char v_text[64];
    double v_number = json_object_get_double(p_value);
    if (v_number == 0.0) {
        v_number = 0.0; // negative zero is written as 0, as a parsed "-0" (an integer) is
    }
    const int v_length = std::snprintf(v_text, sizeof(v_text), "%1.17g", v_number);
    if (v_length <= 0 || static_cast<size_t>(v_length) >= sizeof(v_text)) {
        return -1;
    }
    return printbuf_memappend(p_buffer, v_text, v_length);
}

bool isExactInteger(double v_number)
{
    return std::trunc(v_number) == v_number && std::fabs(v_number) <= MAX_EXACT_INTEGER;
}

// A new json-c number, or null for NaN and infinities.
json_object* newNumber(double v_number)
{
    if (!std::isfinite(v_number)) {
        return nullptr;
    }
    if (isExactInteger(v_number)) {
        return json_object_new_int64(static_cast<int64_t>(v_number));
    }
    json_object* p_value = json_object_new_double(v_number);
    if (p_value != nullptr) {
        json_object_set_serializer(p_value, &serializeDouble, nullptr, nullptr);
    }
    return p_value;
}

json_object* newString(const char* cp_text, size_t v_length)
{
    if (!IsValidUtf8(cp_text, v_length)) {
        return nullptr;
    }
    return json_object_new_string_len(cp_text, static_cast<int>(v_length));
}

// Checks a parsed tree and gives every double the "%1.17g" serializer. False when a
// number is not finite (a literal beyond the double range), which JSON cannot carry, or
// when a string or a key is not valid UTF-8, which could never be written back. Depth is
// bounded by the parser's nesting limit.
bool checkParsedTree(json_object* p_value)
{
    switch (json_object_get_type(p_value)) {
    case json_type_double:
        if (!std::isfinite(json_object_get_double(p_value))) {
            return false;
        }
        json_object_set_serializer(p_value, &serializeDouble, nullptr, nullptr);
        return true;
    case json_type_string:
        return IsValidUtf8(json_object_get_string(p_value), static_cast<size_t>(json_object_get_string_len(p_value)));
    case json_type_object: {
        json_object_object_foreach(p_value, cp_key, p_member)
        {
            if (!IsValidUtf8(cp_key, std::strlen(cp_key)) || !checkParsedTree(p_member)) {
                return false;
            }
        }
        return true;
    }
    case json_type_array: {
        const size_t v_count = json_object_array_length(p_value);
        for (size_t v_i = 0; v_i < v_count; ++v_i) {
            if (!checkParsedTree(json_object_array_get_idx(p_value, v_i))) {
                return false;
            }
        }
        return true;
    }
    default:
        return true;
    }
}

// True when p_needle is p_tree or lies inside it.
bool contains(json_object* p_tree, const json_object* p_needle)
{
    if (p_tree == p_needle) {
        return true;
    }
    if (json_object_is_type(p_tree, json_type_object)) {
        json_object_object_foreach(p_tree, cp_key, p_member)
        {
            (void)cp_key;
            if (p_member != nullptr && contains(p_member, p_needle)) {
                return true;
            }
        }
    } else if (json_object_is_type(p_tree, json_type_array)) {
        const size_t v_count = json_object_array_length(p_tree);
        for (size_t v_i = 0; v_i < v_count; ++v_i) {
            json_object* p_element = json_object_array_get_idx(p_tree, v_i);
            if (p_element != nullptr && contains(p_element, p_needle)) {
                return true;
            }
        }
    }
    return false;
}

// The value may move into the container: it is owned by its wrapper (a root, in no other
// tree) and the container does not lie inside it (that would make a cycle). A null
// wrapper (JSON null) carries no value and may always be added.
bool mayAdopt(const JSONValueBase& cr_container, const std::shared_ptr<JSONValueBase>& cr_value)
{
    if (!cr_value) {
        return false;
    }
    if (cr_value->GetType() == JSONTypeNull) {
        return true;
    }
    if (!cr_value->IsOwner() || cr_value->GetJsonValue() == nullptr) {
        return false;
    }
    return !contains(cr_value->GetJsonValue(), cr_container.GetJsonValue());
}

std::shared_ptr<JSONValueBase> wrapMember(json_object* p_value)
{
    if (p_value == nullptr) {
        return std::make_shared<JSONValue_Null>();
    }
    return JSONValueBase::CreateValue(p_value);
}

} // namespace

// ---- JSONValueBase ----------------------------------------------------------------------

JSONValueBase::~JSONValueBase()
{
    if (mv_is_owner && mp_json_value != nullptr) {
        json_object_put(mp_json_value);
    }
}

std::shared_ptr<JSONValueBase> JSONValueBase::CreateValue(json_object* p_json_value)
{
    std::shared_ptr<JSONValueBase> p_wrapper;
    switch (p_json_value == nullptr ? json_type_null : json_object_get_type(p_json_value)) {
    case json_type_string:
        p_wrapper = std::make_shared<JSONValue_String>(p_json_value);
        break;
    case json_type_int:
    case json_type_double:
        p_wrapper = std::make_shared<JSONValue_Number>(p_json_value);
        break;
    case json_type_object:
        p_wrapper = std::make_shared<JSONValue_Object>(p_json_value);
        break;
    case json_type_array:
        p_wrapper = std::make_shared<JSONValue_Array>(p_json_value);
        break;
    case json_type_boolean:
        p_wrapper = std::make_shared<JSONValue_Boolean>(p_json_value);
        break;
    default: // a null pointer is no value here: the error type
        DUREDEZO_ASSERT(false);
    }
    p_wrapper->SetOwner(false);
    return p_wrapper;
}

namespace {

// The tree of a whole strict JSON text (null for the text "null"); the caller owns it.
// Malformed text ends in the same check as a value of no known type; a text that is
// strict JSON but holds an escaped NUL sets r_nul (and is returned all the same).
json_object* parseStrict(const IFixedString& cr_json_text, bool& r_nul)
{
    const char* cp_text = cr_json_text.GetString();
    size_t v_length = cr_json_text.GetLength();
    if (v_length >= 3 && std::memcmp(cp_text, "\xEF\xBB\xBF", 3) == 0) { // UTF-8 byte order mark
        cp_text += 3;
        v_length -= 3;
    }
    json_tokener* p_tokener = json_tokener_new_ex(JSON_MAX_NESTING);
    DUREDEZO_ASSERT(p_tokener != nullptr);
    json_tokener_set_flags(p_tokener, JSON_TOKENER_STRICT | JSON_TOKENER_VALIDATE_UTF8);
    json_object* p_root = nullptr;
    bool v_parsed = false;
    r_nul = false;
    if (v_length > 0 && v_length < static_cast<size_t>(INT32_MAX) && passesStrictScan(cp_text, v_length, r_nul)) {
        p_root = json_tokener_parse_ex(p_tokener, cp_text, static_cast<int>(v_length));
        size_t v_end = json_tokener_get_parse_end(p_tokener);
        if (p_root == nullptr && json_tokener_get_error(p_tokener) == json_tokener_continue && v_end == v_length) {
            // A number or literal at the very end of the text: json-c waits for a byte
            // that ends it. The text may not be NUL-terminated, so hand it a blank.
            p_root = json_tokener_parse_ex(p_tokener, " ", 1);
        }
        v_parsed = json_tokener_get_error(p_tokener) == json_tokener_success;
        if (v_parsed) {
            // Nothing but blanks may follow the value.
            for (size_t v_i = v_end; v_i < v_length && v_parsed; ++v_i) {
                const char v_char = cp_text[v_i];
                v_parsed = v_char == ' ' || v_char == '\t' || v_char == '\r' || v_char == '\n';
            }
        }
    }
    json_tokener_free(p_tokener);
    if (v_parsed && p_root != nullptr) {
        v_parsed = checkParsedTree(p_root);
    }
    if (!v_parsed) {
        if (p_root != nullptr) {
            json_object_put(p_root);
        }
        DUREDEZO_ASSERT(false);
    }
    return p_root;
}

} // namespace

std::shared_ptr<JSONValueBase> JSONValueBase::Parse(const IFixedString& cr_json_text)
{
    bool v_nul = false;
    json_object* p_root = parseStrict(cr_json_text, v_nul);
    if (v_nul) {
        json_object_put(p_root);
        throw ExceptionJsonTextHoldsNul();
    }
    if (p_root == nullptr) {
        return std::make_shared<JSONValue_Null>(); // the text "null"
    }
    std::shared_ptr<JSONValueBase> p_wrapper;
    try {
        p_wrapper = CreateValue(p_root);
    } catch (...) {
        json_object_put(p_root);
        throw;
    }
    p_wrapper->SetOwner(true);
    return p_wrapper;
}

FixedString DecodeJsonStringToken(const IFixedString& cr_token)
{
    bool v_nul = false;
    json_object* p_value = parseStrict(cr_token, v_nul);
    if (!json_object_is_type(p_value, json_type_string)) {
        json_object_put(p_value);
        throw std::bad_cast();
    }
    FixedString v_text;
    try {
        const int v_length = json_object_get_string_len(p_value);
        if (v_length > 0) {
            v_text = FixedString(json_object_get_string(p_value), static_cast<uint32_t>(v_length));
        }
    } catch (...) {
        json_object_put(p_value);
        throw;
    }
    json_object_put(p_value);
    return v_text;
}

FixedString JSONValueBase::GetJSONExp() const
{
    FixedString v_result;
    if (mp_json_value == nullptr) {
        return v_result;
    }
    size_t v_length = 0;
    const char* p_json_exp =
        json_object_to_json_string_length(mp_json_value, JSON_C_TO_STRING_PLAIN, &v_length);
    DUREDEZO_ASSERT(p_json_exp != nullptr);
    try {
        if (v_length > 0) {
            v_result = FixedString(p_json_exp, static_cast<uint32_t>(v_length));
        }
    } catch (const std::bad_alloc& cr_e) {
        DUREDEZO_REPORT_EXCEPTION("JSONValueBase::GetJSONExp", cr_e);
    }
    // json-c keeps the text in the value's own buffer; it is freed with the value.
    return v_result;
}

void JSONValueBase::Swap(JSONValueBase& r_other)
{
    DUREDEZO_ASSERT(GetType() == r_other.GetType());
    std::swap(mp_json_value, r_other.mp_json_value);
    std::swap(mv_is_owner, r_other.mv_is_owner);
}

FixedString JSONValue_Null::GetJSONExp() const
{
    return sv_null_text;
}

// ---- JSONValue_String -------------------------------------------------------------------

JSONValue_String::JSONValue_String(const IFixedString& cr_text)
{
    json_object* p_json_value = newString(cr_text.GetString(), cr_text.GetLength());
    DUREDEZO_ASSERT(p_json_value != nullptr);
    SetJsonValue(p_json_value);
    SetOwner(true);
}

JSONValue_String::JSONValue_String(const char* cp_text)
{
    if (cp_text == nullptr) {
        cp_text = "";
    }
    json_object* p_json_value = newString(cp_text, std::strlen(cp_text));
    DUREDEZO_ASSERT(p_json_value != nullptr);
    SetJsonValue(p_json_value);
    SetOwner(true);
}

JSONValue_String::JSONValue_String(json_object* p_json_value)
{
    DUREDEZO_ASSERT(json_object_is_type(p_json_value, json_type_string));
    SetJsonValue(p_json_value);
    SetOwner(true);
}

const char* JSONValue_String::GetValue() const
{
    return json_object_get_string(GetJsonValue());
}

void JSONValue_String::SetValue(const IFixedString& cr_text)
{
    const uint32_t v_length = cr_text.GetLength();
    const bool v_valid = IsValidUtf8(cr_text.GetString(), v_length) &&
                         json_object_set_string_len(GetJsonValue(), cr_text.GetString(), static_cast<int>(v_length));
    DUREDEZO_ASSERT(v_valid);
}

// ---- JSONValue_Number -------------------------------------------------------------------

JSONValue_Number::JSONValue_Number(double v_number)
{
    json_object* p_json_value = newNumber(v_number);
    DUREDEZO_ASSERT(p_json_value != nullptr);
    SetJsonValue(p_json_value);
    SetOwner(true);
}

JSONValue_Number::JSONValue_Number(json_object* p_json_value)
{
    DUREDEZO_ASSERT(json_object_is_type(p_json_value, json_type_int) ||
                    json_object_is_type(p_json_value, json_type_double));
    SetJsonValue(p_json_value);
    SetOwner(true);
}

double JSONValue_Number::GetValue() const
{
    return json_object_get_double(GetJsonValue());
}

void JSONValue_Number::SetValue(double v_number)
{
    DUREDEZO_ASSERT(std::isfinite(v_number));
    json_object* p_current = GetJsonValue();
    if (json_object_is_type(p_current, json_type_double)) {
        // The "%1.17g" serializer prints an integral value without a fraction as well.
        json_object_set_double(p_current, v_number);
        json_object_set_serializer(p_current, &serializeDouble, nullptr, nullptr);
        return;
    }
    if (isExactInteger(v_number)) {
        json_object_set_int64(p_current, static_cast<int64_t>(v_number));
        return;
    }
    // An integer value cannot become a fraction in place; only a wrapper that owns its
    // value (it is in no tree) may replace it.
    DUREDEZO_ASSERT(IsOwner());
    json_object* p_replacement = newNumber(v_number);
    DUREDEZO_ASSERT(p_replacement != nullptr);
    json_object_put(p_current);
    SetJsonValue(p_replacement);
}

// ---- JSONValue_Boolean ------------------------------------------------------------------

JSONValue_Boolean::JSONValue_Boolean(bool v_value)
{
    json_object* p_json_value = json_object_new_boolean(v_value ? 1 : 0);
    DUREDEZO_ASSERT(p_json_value != nullptr);
    SetJsonValue(p_json_value);
    SetOwner(true);
}

JSONValue_Boolean::JSONValue_Boolean(json_object* p_json_value)
{
    DUREDEZO_ASSERT(json_object_is_type(p_json_value, json_type_boolean));
    SetJsonValue(p_json_value);
    SetOwner(true);
}

bool JSONValue_Boolean::GetValue() const
{
    return json_object_get_boolean(GetJsonValue()) != 0;
}

void JSONValue_Boolean::SetValue(bool v_value)
{
    json_object_set_boolean(GetJsonValue(), v_value ? 1 : 0);
}

// ---- JSONValue_Object -------------------------------------------------------------------

JSONValue_Object::JSONValue_Object(json_object* p_json_value)
{
    if (p_json_value == nullptr) {
        p_json_value = json_object_new_object();
        DUREDEZO_ASSERT(p_json_value != nullptr);
    } else {
        DUREDEZO_ASSERT(json_object_is_type(p_json_value, json_type_object));
    }
    SetJsonValue(p_json_value);
    SetOwner(true);
}

std::shared_ptr<JSONValueBase> JSONValue_Object::GetValue(const char* cp_name) const
{
    json_object* p_member = nullptr;
    if (cp_name == nullptr || !json_object_object_get_ex(GetJsonValue(), cp_name, &p_member)) {
        throw JSONIndexException();
    }
    return wrapMember(p_member);
}

bool JSONValue_Object::SetValue(const IFixedString& cr_name, const std::shared_ptr<JSONValueBase>& cr_value)
{
    const FixedString v_name(cr_name);
    if (std::strlen(v_name.GetString()) != v_name.GetLength()) {
        return false; // json-c keys end at the first NUL
    }
    return SetValue(v_name.GetString(), cr_value);
}

bool JSONValue_Object::SetValue(const char* cp_name, const std::shared_ptr<JSONValueBase>& cr_value)
{
    if (cp_name == nullptr || !mayAdopt(*this, cr_value)) {
        return false;
    }
    // An existing member keeps its place; json-c frees its old value.
    if (json_object_object_add(GetJsonValue(), cp_name, cr_value->GetJsonValue()) != 0) {
        return false;
    }
    cr_value->SetOwner(false);
    return true;
}

uint32_t JSONValue_Object::GetCount() const
{
    return static_cast<uint32_t>(json_object_object_length(GetJsonValue()));
}

void JSONValue_Object::Remove(const char* cp_name)
{
    if (cp_name == nullptr || !json_object_object_get_ex(GetJsonValue(), cp_name, nullptr)) {
        throw JSONIndexException();
    }
    json_object_object_del(GetJsonValue(), cp_name);
}

std::pair<FixedString, std::shared_ptr<JSONValueBase>> JSONValue_Object::GetMember(uint32_t v_index) const
{
    uint32_t v_position = 0;
    json_object_object_foreach(GetJsonValue(), cp_key, p_member)
    {
        if (v_position++ == v_index) {
            return {FixedString(cp_key), wrapMember(p_member)};
        }
    }
    throw JSONIndexException();
}

// ---- JSONValue_Array --------------------------------------------------------------------

JSONValue_Array::JSONValue_Array(json_object* p_json_value)
{
    if (p_json_value == nullptr) {
        p_json_value = json_object_new_array();
        DUREDEZO_ASSERT(p_json_value != nullptr);
    } else {
        DUREDEZO_ASSERT(json_object_is_type(p_json_value, json_type_array));
    }
    SetJsonValue(p_json_value);
    SetOwner(true);
}

uint32_t JSONValue_Array::GetCount() const
{
    return static_cast<uint32_t>(json_object_array_length(GetJsonValue()));
}

std::shared_ptr<JSONValueBase> JSONValue_Array::GetValue(uint32_t v_index) const
{
    if (v_index >= GetCount()) {
        throw JSONIndexException();
    }
    return wrapMember(json_object_array_get_idx(GetJsonValue(), v_index));
}

bool JSONValue_Array::Append(const std::shared_ptr<JSONValueBase>& cr_value)
{
    if (!mayAdopt(*this, cr_value)) {
        return false;
    }
    if (json_object_array_add(GetJsonValue(), cr_value->GetJsonValue()) != 0) {
        return false;
    }
    cr_value->SetOwner(false);
    return true;
}

void JSONValue_Array::Remove(uint32_t v_index)
{
    if (v_index >= GetCount()) {
        throw JSONIndexException();
    }
    json_object_array_del_idx(GetJsonValue(), v_index, 1);
}

} // namespace DURedEzo_RazirOvEVud
