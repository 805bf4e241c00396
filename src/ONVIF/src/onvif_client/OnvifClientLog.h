// OnvifClientLog.h
// The program-log lines of the ONVIF client's operations: one source text for all of them
// and the operation's name as the function text. Internal to the client's sources.
#pragma once

#include "DURedEzo_Log.h"

namespace ONVIFCommunicationLib {

constexpr const char* CLIENT_LOG_SOURCE = "src/ONVIF/src/onvif_client/OnvifClient";

// The name a profile key carries in the log lines: "JPEG" for 0, "H264" for any other.
inline const char* ProfileKeyName(int v_key)
{
    return v_key == 0 ? "JPEG" : "H264";
}

} // namespace ONVIFCommunicationLib

#define ONVIF_CLIENT_LOG(level, func, ...) \
    ::DURedEzo_RazirOvEVud::WriteLog((level), ::ONVIFCommunicationLib::CLIENT_LOG_SOURCE, (func), __LINE__, __VA_ARGS__)
