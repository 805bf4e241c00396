// DURedEzo_MethodHead.h
// What the refusal of a direct method needs of it (its method, job id and cause method),
// read from the top level of its body without building the whole JSON value. A refused
// method may be a megabyte of small objects, and it is read on the connection's reading
// thread, which file acknowledgements wait behind: its cost there is one pass over the
// bytes, no tree.
#pragma once

#include <cstdint>

#include "DURedEzo_String.h"

namespace DURedEzo_RazirOvEVud {

struct MethodHead {
    FixedString mv_method;
    FixedString mv_job_id;
    FixedString mv_cause_method;
    // Some text of the body (any key or string, read or skipped) holds an escaped NUL,
    // which a whole parse refuses.
    bool mv_holds_nul = false;
};

/// Reads the top-level items "method", "job_id", "target" and "cause_method" of the
/// method body cp_data[0..v_size). A found item's text is decoded by the JSON layer (its
/// escapes and UTF-8 checked as a whole parse checks them), an escaped NUL kept within the
/// text's length (which the whole parse refuses: such a method is refused, its items
/// echoed as they came); a missing item stays empty; of an item named twice the last counts. A body of exactly 12 bytes is the method
/// "responseSendTs", as ServerMethodRequest has it. The values of the other members are
/// skipped by their brackets and quotes, not checked.
/// Throws std::bad_cast for a body that is not one JSON object, ExceptionJsonValueBadType
/// (with the item's name) for one of the four items that is not a string, and what the
/// JSON layer throws for an item's text that does not decode. Thread: any.
MethodHead ReadMethodHead(const uint8_t* cp_data, uint32_t v_size);

} // namespace DURedEzo_RazirOvEVud
