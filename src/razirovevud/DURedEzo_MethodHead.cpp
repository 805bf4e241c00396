// DURedEzo_MethodHead.cpp
#include "DURedEzo_MethodHead.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <typeinfo>

#include "DURedEzo_Exception.h"
#include "DURedEzo_JSON.h"

namespace DURedEzo_RazirOvEVud {

namespace {

constexpr uint32_t SEND_TS_RESPONSE_SIZE = 12;

// The four items read, in the order in which a whole parse checks them.
enum HeadItem { ItemMethod = 0, ItemJobId, ItemTarget, ItemCauseMethod, ItemCount, ItemOther = ItemCount };
const char* const sc_item_names[ItemCount] = {"method", "job_id", "target", "cause_method"};

// Where an item's last value lies: a string token (quotes included), or a value of
// another type.
struct ItemValue {
    bool mv_found = false;
    bool mv_is_string = false;
    size_t mv_begin = 0;
    size_t mv_end = 0;
};

[[noreturn]] void NotAnObject()
{
    throw std::bad_cast();
}

// One pass over the body's bytes. Every step either moves on or throws std::bad_cast.
class HeadScanner
{
public:
    HeadScanner(const char* cp_text, size_t v_size) : mp_text(cp_text), mv_size(v_size) {}

    void ScanObject(ItemValue (&r_items)[ItemCount])
    {
        SkipBlanks();
        Expect('{');
        SkipBlanks();
        if (Peek() == '}') {
            ++mv_pos;
        } else {
            ScanMembers(r_items);
        }
        SkipBlanks();
        if (mv_pos != mv_size) {
            NotAnObject();  // nothing but blanks may follow the object
        }
    }

    // The decoded text of a string token; an escaped NUL stays within its length, so that
    // the refusal echoes the text as it came.
    FixedString Decode(const ItemValue& cr_value) const
    {
        // Plain printable ASCII (no escape) is its own text: most names and job ids are,
        // and they need no parser.
        const char* cp_inner = mp_text + cr_value.mv_begin + 1;
        const size_t v_inner = cr_value.mv_end - cr_value.mv_begin - 2;
        const auto v_plain = [](char v_char) { return v_char >= 0x20 && v_char < 0x7F && v_char != '\\'; };
        if (std::all_of(cp_inner, cp_inner + v_inner, v_plain)) {
            return FixedString(std::string(cp_inner, v_inner).c_str());
        }
        const FixedString v_token(mp_text + cr_value.mv_begin, static_cast<uint32_t>(cr_value.mv_end - cr_value.mv_begin));
        return DecodeJsonStringToken(v_token);
    }

    bool HoldsNul() const { return mv_holds_nul; }

private:
    void ScanMembers(ItemValue (&r_items)[ItemCount])
    {
        for (;;) {
            const size_t v_key_begin = mv_pos;
            SkipString();
            const HeadItem v_item = ItemOf(v_key_begin, mv_pos);
            SkipBlanks();
            Expect(':');
            SkipBlanks();
            const size_t v_value_begin = mv_pos;
            const bool v_is_string = Peek() == '"';
            SkipValue();
            if (v_item != ItemOther) {
                r_items[v_item] = {true, v_is_string, v_value_begin, mv_pos};
            }
            SkipBlanks();
            if (Peek() == '}') {
                ++mv_pos;
                return;
            }
            Expect(',');
            SkipBlanks();
        }
    }

    // Which of the four items a key token names. A key written with escapes is decoded
    // (a key that holds a NUL names none of them).
    HeadItem ItemOf(size_t v_begin, size_t v_end) const
    {
        std::string v_key(mp_text + v_begin + 1, v_end - v_begin - 2);
        if (v_key.find('\\') != std::string::npos) {
            const FixedString v_decoded = Decode({true, true, v_begin, v_end});
            v_key.assign(v_decoded.GetString(), v_decoded.GetLength());
        }
        for (int v_i = 0; v_i < ItemCount; ++v_i) {
            if (v_key == sc_item_names[v_i]) {
                return static_cast<HeadItem>(v_i);
            }
        }
        return ItemOther;
    }

    void SkipValue()
    {
        const char v_first = Peek();
        if (v_first == '"') {
            SkipString();
        } else if (v_first == '{' || v_first == '[') {
            SkipNested();
        } else {
            SkipScalar();
        }
    }

    // An object or an array with all it holds: brackets matched by kind, strings skipped.
    void SkipNested()
    {
        std::string v_open;  // the brackets not yet closed, innermost last
        do {
            const char v_char = Peek();
            if (v_char == '"') {
                SkipString();
                continue;
            }
            if (v_char == '{' || v_char == '[') {
                v_open.push_back(v_char == '{' ? '}' : ']');
            } else if (v_char == '}' || v_char == ']') {
                if (v_open.empty() || v_open.back() != v_char) {
                    NotAnObject();
                }
                v_open.pop_back();
            }
            ++mv_pos;
        } while (!v_open.empty());
    }

    // A number or a literal: the bytes up to the next delimiter.
    void SkipScalar()
    {
        const size_t v_begin = mv_pos;
        while (mv_pos < mv_size && std::strchr(",}] \t\r\n", mp_text[mv_pos]) == nullptr) {
            ++mv_pos;
        }
        if (mv_pos == v_begin) {
            NotAnObject();
        }
    }

    // A string token, from its opening quote to past its closing one.
    void SkipString()
    {
        Expect('"');
        for (;;) {
            const char v_char = Peek();
            ++mv_pos;
            if (v_char == '"') {
                return;
            }
            if (v_char == '\\') {
                if (Peek() == 'u' && mv_size - mv_pos >= 5 && std::memcmp(mp_text + mv_pos + 1, "0000", 4) == 0) {
                    mv_holds_nul = true;
                }
                ++mv_pos;  // an escape needs its next byte
            }
        }
    }

    void SkipBlanks()
    {
        while (mv_pos < mv_size && std::strchr(" \t\r\n", mp_text[mv_pos]) != nullptr && mp_text[mv_pos] != '\0') {
            ++mv_pos;
        }
    }

    void Expect(char v_char)
    {
        if (Peek() != v_char) {
            NotAnObject();
        }
        ++mv_pos;
    }

    // The byte at the position; the end of the body is an unfinished object.
    char Peek() const
    {
        if (mv_pos >= mv_size) {
            NotAnObject();
        }
        return mp_text[mv_pos];
    }

    const char* const mp_text;
    const size_t mv_size;
    size_t mv_pos = 0;
    bool mv_holds_nul = false;  // an escaped NUL was passed
};

} // namespace

MethodHead ReadMethodHead(const uint8_t* cp_data, uint32_t v_size)
{
    MethodHead v_head;
    if (cp_data == nullptr || v_size == 0) {
        return v_head;
    }
    if (v_size == SEND_TS_RESPONSE_SIZE) {
        v_head.mv_method = FixedString("responseSendTs");
        return v_head;
    }
    const char* cp_text = reinterpret_cast<const char*>(cp_data);
    size_t v_length = v_size;
    if (v_length >= 3 && std::memcmp(cp_text, "\xEF\xBB\xBF", 3) == 0) {  // a UTF-8 byte order mark, as Parse skips it
        cp_text += 3;
        v_length -= 3;
    }
    HeadScanner v_scanner(cp_text, v_length);
    ItemValue v_items[ItemCount];
    v_scanner.ScanObject(v_items);
    FixedString v_texts[ItemCount];
    for (int v_i = 0; v_i < ItemCount; ++v_i) {
        if (!v_items[v_i].mv_found) {
            continue;
        }
        if (!v_items[v_i].mv_is_string) {
            throw ExceptionJsonValueBadType(sc_item_names[v_i]);
        }
        v_texts[v_i] = v_scanner.Decode(v_items[v_i]);
    }
    v_head.mv_method = v_texts[ItemMethod];
    v_head.mv_job_id = v_texts[ItemJobId];
    v_head.mv_cause_method = v_texts[ItemCauseMethod];
    v_head.mv_holds_nul = v_scanner.HoldsNul();
    return v_head;
}

} // namespace DURedEzo_RazirOvEVud
