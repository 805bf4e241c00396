// Fuzz target: the HTTP reply parser (bytes as libcurl delivers them with the headers).
#include <cstddef>
#include <cstdint>
#include <exception>

#include "DURedEzo_cURLResponse.h"

using namespace DURedEzo_RazirOvEVud;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* cp_data, size_t v_size)
{
    if (v_size == 0 || v_size > 0xFFFFFF00U) {
        return 0; // empty data is refused by an assertion, checked in the unit tests
    }
    const FixedString v_data(reinterpret_cast<const char*>(cp_data), static_cast<uint32_t>(v_size));
    try {
        const HttpResponse v_response(v_data);
        volatile int64_t v_code = v_response.GetResponseCode();
        (void)v_code;
        size_t v_total = v_response.GetBody().GetLength() + v_response.GetReasonPhrase().GetLength();
        for (const auto& cr_field : v_response.GetHeaders()) {
            v_total += cr_field.first.GetLength() + cr_field.second.GetLength();
        }
        if (v_total > v_size) {
            __builtin_trap(); // views never reach beyond the reply
        }
        StringAdaptor v_value;
        v_response.FindHeader("content-type", v_value);
    } catch (const std::exception&) {
        // A malformed reply is refused with CURLException; nothing else may escape.
    }
    return 0;
}
