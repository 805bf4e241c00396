// DURedEzo_JSONTreeCost.h
// What the tree of a JSON text will cost in memory once parsed (JSONValueBase::Parse),
// told from one pass over its bytes, before anything is built. The tree can cost far more
// than its text: json-c gives each object a table of 16 entries, so "{}" side by side
// cost about 800 bytes for every 3 bytes of text.
#pragma once

#include <cstddef>

namespace DURedEzo_RazirOvEVud {

/// The bytes the heap gives to the tree of cp_text[0..v_length) (glibc's chunks of
/// json-c's values, measured on this platform), a little above the real cost for every
/// shape of value. The text is not checked: malformed text is counted as far as its
/// tokens go (the parse that refuses it builds up to that much). Thread: any.
size_t EstimateJsonTreeBytes(const char* cp_text, size_t v_length);

} // namespace DURedEzo_RazirOvEVud
