// fuzz_json.cpp
// JSONValueBase::Parse of arbitrary bytes, then serialization. A text that parses must
// serialize, its serialization must parse again to the same text, and every string and
// key of the parsed tree must be usable in a message that the client writes (a job id is
// copied into the answer): a new string value made of it must not be refused.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <json-c/json.h>

#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_JSON.h"

using namespace DURedEzo_RazirOvEVud;

namespace {

void MustBeWritable(const char* cp_text, size_t v_length)
{
    try {
        const JSONValue_String v_copy(StringAdaptor(cp_text, static_cast<uint32_t>(v_length)));
    } catch (const AssertFailedException&) {
        std::abort(); // parsed, yet it could never be written back
    }
}

// Every value of the tree through the typed accessors; the depth is bounded by the
// parser's nesting limit.
void Walk(const std::shared_ptr<JSONValueBase>& cr_value)
{
    if (auto p_string = std::dynamic_pointer_cast<JSONValue_String>(cr_value)) {
        json_object* p_raw = p_string->GetJsonValue();
        MustBeWritable(json_object_get_string(p_raw), static_cast<size_t>(json_object_get_string_len(p_raw)));
    } else if (auto p_object = std::dynamic_pointer_cast<JSONValue_Object>(cr_value)) {
        for (uint32_t v_i = 0; v_i < p_object->GetCount(); ++v_i) {
            const auto v_member = p_object->GetMember(v_i);
            MustBeWritable(v_member.first.GetString(), v_member.first.GetLength());
            Walk(v_member.second);
        }
    } else if (auto p_array = std::dynamic_pointer_cast<JSONValue_Array>(cr_value)) {
        for (uint32_t v_i = 0; v_i < p_array->GetCount(); ++v_i) {
            Walk(p_array->GetValue(v_i));
        }
    } else {
        (void)cr_value->GetJSONExp();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* cp_data, size_t v_size)
{
    if (v_size > 64 * 1024) {
        return 0;
    }
    const StringAdaptor v_text(v_size == 0 ? nullptr : reinterpret_cast<const char*>(cp_data),
                               static_cast<uint32_t>(v_size));
    std::shared_ptr<JSONValueBase> p_root;
    try {
        p_root = JSONValueBase::Parse(v_text);
    } catch (const AssertFailedException&) {
        FaultReportQueue::ClearForTest();
        return 0;
    } catch (const ExceptionJsonTextHoldsNul&) {
        return 0; // strict JSON whose text holds a NUL: refused as bad input
    }
    const FixedString v_first = p_root->GetJSONExp();
    if (v_first.IsEmpty()) {
        std::abort(); // a parsed value always has a text form
    }
    const std::shared_ptr<JSONValueBase> p_again = JSONValueBase::Parse(v_first);
    const FixedString v_second = p_again->GetJSONExp();
    if (v_first != v_second || p_again->GetType() != p_root->GetType()) {
        std::abort();
    }
    Walk(p_root);
    return 0;
}
