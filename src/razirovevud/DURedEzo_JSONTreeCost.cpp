// DURedEzo_JSONTreeCost.cpp
// The costs below are glibc's chunks of json-c 0.16's values on x86-64, measured by
// parsing a megabyte of each shape side by side (a test holds them to the heap's count):
//   object with up to 16 members  792   its members' keys  24-32 each (plus the key)
//   a member beyond the 16th      129   (the table doubles; the key included)
//   array                         152   an element's slot  8-16 (the list doubles)
//   integer, true, false           72   a fraction          104
//   string                         88 + its length, in steps of 16
// Each is rounded up a little, so that the estimate stays above the heap's count.
#include "DURedEzo_JSONTreeCost.h"

#include <cstring>

namespace DURedEzo_RazirOvEVud {

namespace {

constexpr size_t OBJECT_BYTES = 800;
constexpr size_t MEMBER_BYTES = 32;        // the key's copy, plus its length
constexpr size_t TABLE_MEMBERS = 16;       // members the object's first table holds
constexpr size_t MEMBER_BEYOND_BYTES = 136;  // a member once the table has grown, plus its key's length
constexpr size_t ARRAY_BYTES = 160;
constexpr size_t ELEMENT_SLOT_BYTES = 16;  // a value's place in its array
constexpr size_t INTEGER_BYTES = 80;       // also true and false
constexpr size_t FRACTION_BYTES = 112;
constexpr size_t STRING_BYTES = 96;        // plus its length
// Containers followed; deeper ones (which the parse refuses) count as the deepest.
constexpr size_t MAX_DEPTH = 256;

struct Frame {
    bool mv_object = false;
    size_t mv_members = 0;
};

// The index just past the string token that opens at v_i (or the text's end).
size_t SkipString(const char* cp_text, size_t v_length, size_t v_i)
{
    ++v_i;
    while (v_i < v_length) {
        const void* cp_quote = std::memchr(cp_text + v_i, '"', v_length - v_i);
        const size_t v_quote = cp_quote == nullptr ? v_length : static_cast<size_t>(static_cast<const char*>(cp_quote) - cp_text);
        const void* cp_escape = std::memchr(cp_text + v_i, '\\', v_quote - v_i);
        if (cp_escape == nullptr) {
            return v_quote == v_length ? v_length : v_quote + 1;
        }
        v_i = static_cast<size_t>(static_cast<const char*>(cp_escape) - cp_text) + 2;  // the escape and its byte
    }
    return v_length;
}

bool IsScalarByte(char v_char)
{
    return std::strchr(",:{}[]\" \t\r\n", v_char) == nullptr || v_char == '\0';
}

} // namespace

size_t EstimateJsonTreeBytes(const char* cp_text, size_t v_length)
{
    Frame v_stack[MAX_DEPTH];
    size_t v_depth = 0;        // frames in use
    bool v_expect_key = false;  // the next string of an object is a key
    size_t v_bytes = 0;
    // A value's place in its container: a slot in an array (a member's is its key's).
    const auto v_slot = [&v_stack, &v_depth] {
        return v_depth > 0 && !v_stack[v_depth - 1].mv_object ? ELEMENT_SLOT_BYTES : 0;
    };
    size_t v_i = 0;
    while (v_i < v_length) {
        const char v_char = cp_text[v_i];
        switch (v_char) {
        case '{':
        case '[':
            v_bytes += (v_char == '{' ? OBJECT_BYTES : ARRAY_BYTES) + v_slot();
            if (v_depth < MAX_DEPTH) {
                v_stack[v_depth++] = {v_char == '{', 0};
            }
            v_expect_key = v_char == '{';
            ++v_i;
            break;
        case '}':
        case ']':
            if (v_depth > 0) {
                --v_depth;
            }
            v_expect_key = false;
            ++v_i;
            break;
        case ',':
            v_expect_key = v_depth > 0 && v_stack[v_depth - 1].mv_object;
            ++v_i;
            break;
        case ':':
            v_expect_key = false;
            ++v_i;
            break;
        case '"': {
            const size_t v_end = SkipString(cp_text, v_length, v_i);
            const size_t v_text_bytes = v_end - v_i;
            if (v_expect_key && v_depth > 0) {
                Frame& r_object = v_stack[v_depth - 1];
                v_bytes += (++r_object.mv_members > TABLE_MEMBERS ? MEMBER_BEYOND_BYTES : MEMBER_BYTES) + v_text_bytes;
            } else {
                v_bytes += STRING_BYTES + v_text_bytes + v_slot();
            }
            v_expect_key = false;
            v_i = v_end;
            break;
        }
        case ' ':
        case '\t':
        case '\r':
        case '\n':
            ++v_i;
            break;
        default: {
            // A number or a literal: the bytes up to the next delimiter.
            const size_t v_begin = v_i;
            const bool v_number = v_char == '-' || (v_char >= '0' && v_char <= '9');
            bool v_fraction = false;
            while (v_i < v_length && IsScalarByte(cp_text[v_i])) {
                v_fraction = v_fraction || (v_number && std::strchr(".eE", cp_text[v_i]) != nullptr && cp_text[v_i] != '\0');
                ++v_i;
            }
            if (v_i == v_begin) {
                ++v_i;  // a NUL byte: no token
                break;
            }
            // null is no value of its own in json-c: only its slot.
            const bool v_null = v_i - v_begin == 4 && std::memcmp(cp_text + v_begin, "null", 4) == 0;
            v_bytes += (v_null ? 0 : (v_fraction ? FRACTION_BYTES : INTEGER_BYTES)) + v_slot();
            v_expect_key = false;
            break;
        }
        }
    }
    return v_bytes;
}

} // namespace DURedEzo_RazirOvEVud
