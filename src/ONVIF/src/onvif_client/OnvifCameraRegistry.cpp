// OnvifCameraRegistry.cpp
#include "OnvifCameraRegistry.h"

#include <algorithm>
#include <list>
#include <mutex>

#include "Log.h"

namespace ONVIFCommunicationLib {

namespace {

std::mutex sv_registry_mutex;                 // guards sv_registry
std::list<OnvifObjectInfo> sv_registry;       // no duplicates

// Both fields must match exactly: one address with two ports counts as two cameras, and so do a
// host name and its IP address.
bool SameCamera(const OnvifObjectInfo& cr_a, const OnvifObjectInfo& cr_b)
{
    return cr_a.mv_IpAddress == cr_b.mv_IpAddress && cr_a.mv_Port == cr_b.mv_Port;
}

} // namespace

bool RegisterCamera(const OnvifObjectInfo& cr_info)
{
    std::lock_guard<std::mutex> v_lock(sv_registry_mutex);
    // Search and insertion share one lock, so of two threads claiming the same pair only one gets
    // true.
    const bool v_listed = std::any_of(sv_registry.begin(), sv_registry.end(),
                                      [&](const OnvifObjectInfo& cr_entry) { return SameCamera(cr_entry, cr_info); });
    if (v_listed) {
        Log(ONVIF_LOG_WARNING) << "The camera ip/port has already registered";
        return false;
    }
    sv_registry.push_back(cr_info);
    return true;
}

void UnregisterCamera(const OnvifObjectInfo& cr_info)
{
    std::lock_guard<std::mutex> v_lock(sv_registry_mutex);
    // Entries record no owner. A caller whose RegisterCamera returned false must not unregister
    // that pair, or it would free another handler's claim.
    sv_registry.remove_if([&](const OnvifObjectInfo& cr_entry) { return SameCamera(cr_entry, cr_info); });
}

} // namespace ONVIFCommunicationLib
