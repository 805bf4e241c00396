// DURedEzo_JSONTreeCost.cpp
// The count is every heap chunk that json-c takes while it parses the text, those the tree
// keeps and those it frees again before the parse ends: a freed chunk may stay resident as a
// hole. Each array opens with a list of 32 slots that is shrunk when the array closes, and
// arrays nested in arrays leave those tails unused (120 deep, 250 bytes resident for every
// array whose tree keeps 150); an object's table is replaced by one twice its size once it
// is two thirds full.
//
// json-c 0.16 (Debian 12's libjson-c5) asks for, as measured by tracing its calls to malloc:
//   object   48 + a table of 56 with 16 entries of 40 (calloc); at the member that finds the
//            table two thirds full (count >= size * 0.66: the 12th, 23rd, 44th, 86th, ...)
//            a new table of 56 and twice the entries
//   member   its key's copy (length + 1); the parser's own copy is freed after the add
//   array    48 + a list of 32 + 32 slots of 8; past its capacity the list doubles
//            (realloc), and it is shrunk to the elements' count when the array closes
//   integer  56 (also beyond 64 bits: the value is clamped), true and false 48
//   fraction 48 + a copy of its text (length + 1)
//   string   48 + its length (at least 8) + 1
//   null     nothing but its slot
// Not counted: the parser's own buffer, which holds one token at a time (up to twice the
// longest one) and goes with the parse; the bytes of a method in flight bound it.
// glibc's malloc (2.36, x86-64) gives each request a chunk of (request + 8) rounded up to 16
// bytes, at least 32; requests from 128 KiB on are mapped pages of their own.
#include "DURedEzo_JSONTreeCost.h"

#include <algorithm>
#include <cstring>

namespace DURedEzo_RazirOvEVud {

namespace {

// glibc's chunks.
constexpr size_t MIN_CHUNK = 32;
constexpr size_t CHUNK_HEADER = 8;
constexpr size_t CHUNK_ALIGN = 16;
constexpr size_t MMAP_FROM = 128 * 1024;  // the allocator's first mapping threshold
constexpr size_t PAGE = 4096;

// json-c's requests.
constexpr size_t VALUE_REQUEST = 48;            // an object, array, fraction, true or false
constexpr size_t INTEGER_REQUEST = 56;
constexpr size_t TABLE_REQUEST = 56;            // an object's hash table
constexpr size_t TABLE_ENTRY_REQUEST = 40;
constexpr size_t FIRST_TABLE_ENTRIES = 16;
constexpr double TABLE_LOAD_FACTOR = 0.66;      // the table grows once this full
constexpr size_t LIST_REQUEST = 32;             // an array's list
constexpr size_t SLOT_REQUEST = 8;
constexpr size_t FIRST_LIST_SLOTS = 32;
constexpr size_t STRING_REQUEST = 48 + 1;       // plus the text (at least 8 bytes of it)
constexpr size_t STRING_MIN_TEXT = 8;

// Containers followed; deeper ones (which the parse refuses) count as the deepest.
constexpr size_t MAX_DEPTH = 256;

size_t HeapChunk(size_t v_request)
{
    if (v_request >= MMAP_FROM) {
        return (v_request + 2 * CHUNK_HEADER + PAGE - 1) / PAGE * PAGE;
    }
    return std::max(MIN_CHUNK, (v_request + CHUNK_HEADER + CHUNK_ALIGN - 1) / CHUNK_ALIGN * CHUNK_ALIGN);
}

const size_t OBJECT_BYTES =
    HeapChunk(VALUE_REQUEST) + HeapChunk(TABLE_REQUEST) + HeapChunk(FIRST_TABLE_ENTRIES * TABLE_ENTRY_REQUEST);
const size_t ARRAY_BYTES = HeapChunk(VALUE_REQUEST) + HeapChunk(LIST_REQUEST) + HeapChunk(FIRST_LIST_SLOTS * SLOT_REQUEST);

// One open object or array.
struct Frame {
    bool mv_object = false;
    size_t mv_count = 0;     // members or elements so far
    size_t mv_capacity = 0;  // table entries or list slots
};

// What one more member costs its object's table: the bigger table it grows into, if any.
size_t AddMember(Frame& r_object)
{
    size_t v_bytes = 0;
    if (static_cast<double>(r_object.mv_count) >= static_cast<double>(r_object.mv_capacity) * TABLE_LOAD_FACTOR) {
        r_object.mv_capacity *= 2;
        v_bytes = HeapChunk(TABLE_REQUEST) + HeapChunk(r_object.mv_capacity * TABLE_ENTRY_REQUEST);
    }
    ++r_object.mv_count;
    return v_bytes;
}

// What one more element costs its array's list: the bigger list it grows into, if any.
size_t AddElement(Frame& r_array)
{
    size_t v_bytes = 0;
    if (r_array.mv_count >= r_array.mv_capacity) {
        r_array.mv_capacity *= 2;
        v_bytes = HeapChunk(r_array.mv_capacity * SLOT_REQUEST);
    }
    ++r_array.mv_count;
    return v_bytes;
}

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

// One pass over the text, frame by frame.
class TreeCounter
{
public:
    TreeCounter(const char* cp_text, size_t v_length) : mp_text(cp_text), mv_length(v_length) {}

    size_t Count()
    {
        size_t v_i = 0;
        while (v_i < mv_length) {
            v_i = Step(v_i);
        }
        return mv_bytes;
    }

private:
    // Reads the token at v_i; returns the index after it.
    size_t Step(size_t v_i)
    {
        const char v_char = mp_text[v_i];
        switch (v_char) {
        case '{':
        case '[':
            Open(v_char == '{');
            return v_i + 1;
        case '}':
        case ']':
            mv_depth -= mv_depth > 0 ? 1 : 0;
            mv_expect_key = false;
            return v_i + 1;
        case ',':
            mv_expect_key = mv_depth > 0 && mv_stack[mv_depth - 1].mv_object;
            return v_i + 1;
        case ':':
            mv_expect_key = false;
            return v_i + 1;
        case '"':
            return String(v_i);
        case ' ':
        case '\t':
        case '\r':
        case '\n':
            return v_i + 1;
        default:
            return Scalar(v_i);
        }
    }

    // A value's place: a slot of the array it is in (a member's place is its key's).
    size_t Place()
    {
        return mv_depth > 0 && !mv_stack[mv_depth - 1].mv_object ? AddElement(mv_stack[mv_depth - 1]) : 0;
    }

    void Open(bool v_object)
    {
        mv_bytes += Place() + (v_object ? OBJECT_BYTES : ARRAY_BYTES);
        if (mv_depth < MAX_DEPTH) {
            mv_stack[mv_depth++] = {v_object, 0, v_object ? FIRST_TABLE_ENTRIES : FIRST_LIST_SLOTS};
        }
        mv_expect_key = v_object;
    }

    size_t String(size_t v_i)
    {
        const size_t v_end = SkipString(mp_text, mv_length, v_i);
        const size_t v_token = v_end - v_i;
        // The text decoded is never longer than between its quotes (escapes only shorten it).
        const size_t v_text = v_token > 2 ? v_token - 2 : 0;
        if (mv_expect_key && mv_depth > 0) {
            mv_bytes += AddMember(mv_stack[mv_depth - 1]) + HeapChunk(v_text + 1);
        } else {
            mv_bytes += Place() + HeapChunk(STRING_REQUEST + std::max(v_text, STRING_MIN_TEXT));
        }
        mv_expect_key = false;
        return v_end;
    }

    // A number or a literal: the bytes up to the next delimiter.
    size_t Scalar(size_t v_i)
    {
        const size_t v_begin = v_i;
        const char v_first = mp_text[v_i];
        const bool v_number = v_first == '-' || (v_first >= '0' && v_first <= '9');
        bool v_fraction = false;
        while (v_i < mv_length && IsScalarByte(mp_text[v_i])) {
            v_fraction = v_fraction || (v_number && mp_text[v_i] != '\0' && std::strchr(".eE", mp_text[v_i]) != nullptr);
            ++v_i;
        }
        if (v_i == v_begin) {
            return v_i + 1;  // a NUL byte: no token
        }
        const size_t v_token = v_i - v_begin;
        // null is no value of its own in json-c: only its slot.
        const bool v_null = v_token == 4 && std::memcmp(mp_text + v_begin, "null", 4) == 0;
        size_t v_value = 0;
        if (v_fraction) {
            v_value = HeapChunk(VALUE_REQUEST) + HeapChunk(v_token + 1);
        } else if (v_number) {
            v_value = HeapChunk(INTEGER_REQUEST);
        } else if (!v_null) {
            v_value = HeapChunk(VALUE_REQUEST);
        }
        mv_bytes += Place() + v_value;
        mv_expect_key = false;
        return v_i;
    }

    const char* const mp_text;
    const size_t mv_length;
    Frame mv_stack[MAX_DEPTH];
    size_t mv_depth = 0;          // frames in use
    bool mv_expect_key = false;   // the next string of an object is a key
    size_t mv_bytes = 0;          // the values, their places and their keys
};

} // namespace

size_t EstimateJsonTreeBytes(const char* cp_text, size_t v_length)
{
    if (cp_text == nullptr || v_length == 0) {
        return 0;
    }
    return TreeCounter(cp_text, v_length).Count();
}

} // namespace DURedEzo_RazirOvEVud
