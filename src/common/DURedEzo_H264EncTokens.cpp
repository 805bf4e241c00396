// DURedEzo_H264EncTokens.cpp
#include "DURedEzo_H264EncTokens.h"

namespace DURedEzo_RazirOvEVud {

// Two separate global registries of tokens and their encodings; each write or lookup holds that
// registry's own mutex.
EncTokenRegistry KnownH264EncTokens;
EncTokenRegistry KnownJpegEncTokens;

void EncTokenRegistry::Set(const FixedString& cr_token, const FixedString& cr_encoding)
{
    MutexLocker v_lock(mv_mutex);
    // A token set again takes the new encoding.
    mv_map[cr_token] = cr_encoding;
}

bool EncTokenRegistry::Contains(const FixedString& cr_token)
{
    MutexLocker v_lock(mv_mutex);
    return mv_map.find(cr_token) != mv_map.end();
}

} // namespace DURedEzo_RazirOvEVud
