// DURedEzo_ResolutionFit.h
// Two calculations of a device setting: the encoder resolution that has the aspect of the
// camera's current one and the requested longer edge, and the first snapshot time of the
// timed JPEG mode (whole intervals counted from the start of the local hour).
//
// Plain functions; no shared state; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "DURedEzo_Time.h"
#include "OnvifTypesEncoder.h"

namespace DURedEzo_RazirOvEVud {

using VideoResolution = ONVIFCommunicationLib::VideoResolutionDt;

/// The resolution to configure for the requested longer edge v_requested.
/// With v_complied_onvif the camera's current resolution stands when v_requested is at
/// least its longer edge, else (0, 0). Otherwise the first entry of cr_available (in list
/// order) with the current aspect ratio whose longer edge is v_requested: a landscape entry
/// (height < width) as width v_requested, a portrait one as height v_requested; (0, 0)
/// when none fits. Logs its steps at level 6.
VideoResolution getResolutionSameAspect(bool v_complied_onvif, int32_t v_requested, const VideoResolution& cr_current,
                                        const std::vector<VideoResolution>& cr_available);

/// The first time not earlier than cr_now on the grid that starts at the beginning of
/// cr_now's local hour (minutes, seconds and fraction 0) and steps by v_interval_sec
/// (at least 1). 600 s at 10:07:30 gives 10:10:00; 10:10:00 itself gives 10:10:00.
SystemTime FirstSnapshotCandidate(const SystemTime& cr_now, int64_t v_interval_sec);

} // namespace DURedEzo_RazirOvEVud
