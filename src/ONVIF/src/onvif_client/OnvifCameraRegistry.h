// OnvifCameraRegistry.h
// The process-wide list of cameras (address and port) that a live handler has claimed, so
// that two handlers never drive one camera. Guarded by one standard mutex, held only for
// the search and the change of the list. Any thread.
#pragma once

#include "OnvifHandlerTypes.h"

namespace ONVIFCommunicationLib {

/// Adds the pair; false (with a library warning) when an equal pair is listed already.
/// Throws std::system_error when the mutex cannot be taken.
bool RegisterCamera(const OnvifObjectInfo& cr_info);
/// Removes every equal pair; a pair not listed changes nothing.
void UnregisterCamera(const OnvifObjectInfo& cr_info);

} // namespace ONVIFCommunicationLib
