// DURedEzo_JSONTreeCost.h
// What the tree of a JSON text will cost in memory once parsed (JSONValueBase::Parse),
// told from one pass over its bytes, before anything is built. The tree can cost far more
// than its text: json-c gives each object a table of 16 entries, so "{}" side by side
// cost about 800 bytes for every 3 bytes of text.
#pragma once

#include <cstddef>

namespace DURedEzo_RazirOvEVud {

/// The heap that the tree of cp_text[0..v_length) takes, the chunks that its parse frees
/// again before its end included (they may stay resident as holes): an upper bound of the
/// memory the tree leaves resident, for every shape of value. The parser's own buffer, one
/// token at a time (up to twice the longest one, gone with the parse), is not in it. The numbers hold for json-c 0.16
/// (Debian 12's libjson-c5) over glibc's malloc (2.36, x86-64); another json-c or another
/// allocator needs them measured again (test_json_tree_cost holds them to the heap and to
/// the resident memory a parse takes). The text is not checked: malformed text is counted
/// as far as its tokens go (the parse that refuses it builds up to that much). 0 for no
/// text. Thread: any.
size_t EstimateJsonTreeBytes(const char* cp_text, size_t v_length);

} // namespace DURedEzo_RazirOvEVud
