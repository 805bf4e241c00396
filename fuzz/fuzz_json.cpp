// fuzz_json.cpp
// JSONValueBase::Parse of arbitrary bytes, then serialization. A text that parses must
// serialize, and its serialization must parse again to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_JSON.h"

using namespace DURedEzo_RazirOvEVud;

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
    // Walk one level of members and elements through the typed accessors.
    if (auto p_object = std::dynamic_pointer_cast<JSONValue_Object>(p_root)) {
        for (uint32_t v_i = 0; v_i < p_object->GetCount(); ++v_i) {
            (void)p_object->GetMember(v_i).second->GetJSONExp();
        }
    } else if (auto p_array = std::dynamic_pointer_cast<JSONValue_Array>(p_root)) {
        for (uint32_t v_i = 0; v_i < p_array->GetCount(); ++v_i) {
            (void)p_array->GetValue(v_i)->GetJSONExp();
        }
    }
    return 0;
}
