// DURedEzo_H264EncTokens.h
// The registries of the video encoder configuration tokens that the camera information
// report has listed: KnownH264EncTokens (the H.264 list) and KnownJpegEncTokens (the JPEG
// list). Each maps a token to the encoding name reported with it; entries are only ever
// added, so a token once listed stays known. The device-setting procedure asks whether a
// requested token is known (the value is never read).
//
// Threads: any; each registry's map is read and written only under its own mutex.
#pragma once

#include <map>

#include "DURedEzo_Mutex.h"
#include "DURedEzo_String.h"

namespace DURedEzo_RazirOvEVud {

class EncTokenRegistry
{
public:
    EncTokenRegistry() = default;
    EncTokenRegistry(const EncTokenRegistry&) = delete;
    EncTokenRegistry& operator=(const EncTokenRegistry&) = delete;

    /// Under the mutex: map[token] = encoding (a known token takes the new encoding).
    void Set(const FixedString& cr_token, const FixedString& cr_encoding);
    /// Under the mutex: whether the token has been listed.
    bool Contains(const FixedString& cr_token);

    Mutex& GetMutex() { return mv_mutex; }
    /// The map itself, for a caller that holds GetMutex() over several steps.
    std::map<FixedString, FixedString>& GetMapLocked() { return mv_map; }

private:
    Mutex mv_mutex;                          // guards mv_map
    std::map<FixedString, FixedString> mv_map; // token -> encoding name
};

extern EncTokenRegistry KnownH264EncTokens;
extern EncTokenRegistry KnownJpegEncTokens;

} // namespace DURedEzo_RazirOvEVud
