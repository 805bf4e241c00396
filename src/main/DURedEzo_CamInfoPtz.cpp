// DURedEzo_CamInfoPtz.cpp
// The PTZ part of the camera information report: the converters from the camera's
// generic position spaces (the limits of its PTZ configuration where it has them for both
// axes, else the ranges of the spaces), the PTZ object, the home capability and the
// presets in normalised form.
#include "DURedEzo_CamInfo.h"

#include <list>
#include <optional>
#include <string>

#include "DURedEzo_AplEventMediator.h"
#include "DURedEzo_Log.h"
#include "OnvifClient.h"

namespace DURedEzo_RazirOvEVud {

using namespace ONVIFCommunicationLib;

namespace {

// A null pointer means that the camera offers no usable converter for that part; the two are
// independent of each other.
struct PtzConverters {
    std::shared_ptr<PTZ::IPanTiltConv> mp_pan_tilt;
    std::shared_ptr<PTZ::IZoomConv> mp_zoom;
};

// Returns a converter over both axes, or null if either range is missing, since one object has to
// serve pan and tilt together. A null result is not an error: the caller carries on without
// pan/tilt control.
std::shared_ptr<PTZ::IPanTiltConv> PanTiltConverter(const PtzRange& cr_record)
{
    if (!cr_record.mv_PanRange || !cr_record.mv_TiltRange) {
        DUREDEZO_LOG(LOG_LV_DEBUG, "IOnvifHandler::PtzGetRange() has succeeded. But, the PtzRange record does not have "
                                   "the Pan or the Tilt range.");
        return nullptr;
    }
    const FloatRangeDt& cr_x = *cr_record.mv_PanRange;
    const FloatRangeDt& cr_y = *cr_record.mv_TiltRange;
    // Limits are taken for both axes or for neither. If the record has a pan limit of -0.5 to 0.5
    // but no tilt limit, the pan limit is ignored and both axes use their ranges.
    if (cr_record.mv_PanLimit && cr_record.mv_TiltLimit) {
        const FloatRangeDt& cr_xl = *cr_record.mv_PanLimit;
        const FloatRangeDt& cr_yl = *cr_record.mv_TiltLimit;
        DUREDEZO_LOG(LOG_LV_TRACE,
                     "XRange(%0.2f - %0.2f), YRange(%0.2f - %0.2f), XLimit(%0.2f - %0.2f), YLimit(%0.2f - %0.2f)",
                     cr_x.mv_Min, cr_x.mv_Max, cr_y.mv_Min, cr_y.mv_Max, cr_xl.mv_Min, cr_xl.mv_Max, cr_yl.mv_Min,
                     cr_yl.mv_Max);
        return std::make_shared<PTZ::PanTiltConv_Generic>(cr_xl, cr_yl, false, false);
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "XRange(%0.2f - %0.2f), YRange(%0.2f - %0.2f)", cr_x.mv_Min, cr_x.mv_Max, cr_y.mv_Min,
                 cr_y.mv_Max);
    return std::make_shared<PTZ::PanTiltConv_Generic>(cr_x, cr_y, false, false);
}

// Same choice as for pan/tilt but with a single axis, so a zoom limit alone is enough to replace
// the range. Returns null when the record has no zoom range, even if it has a limit.
std::shared_ptr<PTZ::IZoomConv> ZoomConverter(const PtzRange& cr_record)
{
    if (!cr_record.mv_ZoomRange) {
        DUREDEZO_LOG(LOG_LV_DEBUG,
                     "IOnvifHandler::PtzGetRange() has succeeded. But, the PtzRange record does not have the Zoom range.");
        return nullptr;
    }
    const FloatRangeDt& cr_z = *cr_record.mv_ZoomRange;
    if (cr_record.mv_ZoomLimit) {
        const FloatRangeDt& cr_zl = *cr_record.mv_ZoomLimit;
        DUREDEZO_LOG(LOG_LV_TRACE, "ZoomRange(%0.2f - %0.2f), ZoomLimit(%0.2f - %0.2f)", cr_z.mv_Min, cr_z.mv_Max,
                     cr_zl.mv_Min, cr_zl.mv_Max);
        return std::make_shared<PTZ::ZoomConv_Generic>(cr_zl, false);
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "ZoomRange(%0.2f - %0.2f)", cr_z.mv_Min, cr_z.mv_Max);
    return std::make_shared<PTZ::ZoomConv_Generic>(cr_z, false);
}

// Steps 3 to 7: the converters of the capability's generic spaces (none when the camera
// lists no generic space or no matching range record).
PtzConverters ChooseConverters(IOnvifHandler& r_handler, const PtzCapability& cr_capability)
{
    PtzConverters v_converters;
    // An empty optional from either lookup means that this part gets no converter. The two lookups
    // are separate, so a camera may end up with pan/tilt alone or zoom alone.
    const std::optional<std::string> v_pan_tilt = WantedGenericSpace(
        cr_capability.mv_AbsolutePanTiltPositionSpace, "cr_capability.mv_AbsolutePanTiltPositionSpace",
        "Pan/Tilt Position Space", "Pan/Tilt Position Space Information does not exist.", GENERIC_PAN_TILT_SPACE,
        LOG_LV_DEBUG);
    const std::optional<std::string> v_zoom = WantedGenericSpace(
        cr_capability.mv_AbsoluteZoomPositionSpace, "cr_capability.mv_AbsoluteZoomPositionSpace", "Zoom Position Space",
        "Zoom Position Space Information does not exist.", GENERIC_ZOOM_SPACE, LOG_LV_DEBUG);
    // Leaves before the camera is asked for its ranges, as there would be nothing to match them
    // against.
    if (!v_pan_tilt && !v_zoom) {
        return v_converters;
    }
    std::list<PtzRange> v_ranges;
    if (r_handler.PtzGetRange(v_ranges) != ESuccess) {
        ThrowOnvifCallFailed(r_handler, "PtzGetRange()");
    }
    for (const PtzRange& cr_record : v_ranges) {
        // Both spaces have to agree, also when one is not wanted: with a wanted pan/tilt space and
        // no wanted zoom space, a record that names a zoom space is passed over even if its
        // pan/tilt space is equal.
        if (cr_record.mv_PanTiltSpace != v_pan_tilt || cr_record.mv_ZoomSpace != v_zoom) {
            continue;
        }
        if (v_pan_tilt) {
            v_converters.mp_pan_tilt = PanTiltConverter(cr_record);
        }
        if (v_zoom) {
            v_converters.mp_zoom = ZoomConverter(cr_record);
        }
        // The first matching record decides. If it lacks a range, the converter stays null and
        // later records are not tried.
        return v_converters;
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "IOnvifHandler::PtzGetRange() has succeeded. But, no PtzRange record matched with the "
                               "capability information.");
    return v_converters;
}

// Step 9 with converters: home capability, preset maximum and the presets of the new PTZ.
void QueryHomeAndPresets(MainEventThread& r_mother, IOnvifHandler& r_handler, CamInfoPtz& r_part)
{
    PtzNodeDt v_node;
    if (r_handler.PtzGetHomePositionCapability(v_node) != ESuccess) {
        ThrowOnvifCallFailed(r_handler, "PtzGetHomePositionCapability()");
    }
    // A camera that leaves these values out is reported as having no home position and a preset
    // maximum of 0.
    r_part.mv_home_control = v_node.mv_HomeSupported.value_or(false);
    r_part.mv_preset_max = v_node.mv_MaximumNumberOfPresets.value_or(0);
    std::vector<PresetRate_Tag> v_presets;
    // Reads through the PTZ object held by the event thread, so CreatePTZ must have run first; the
    // presets are then read with the converters just chosen. The result goes into the report part
    // after the call has succeeded.
    if (r_mother.GetPtz()->PTZGetPresetsRate(v_presets) != ESuccess) {
        ThrowOnvifCallFailed(r_handler, "PtzGetPresets()");
    }
    r_part.mv_presets = std::move(v_presets);
}

} // namespace

// Asks for the capability, chooses converters, installs a new PTZ object and then queries home and
// presets through it. The later steps depend on the earlier ones, so the order must stay.
CamInfoPtz QueryCamInfoPtz(MainEventThread& r_mother, IOnvifHandler& r_handler, ITelkCamDriver& r_driver)
{
    CamInfoPtz v_part;
    std::optional<PtzCapability> v_capability;
    if (r_handler.GetPtzCapability(v_capability) != ESuccess) {
        ThrowOnvifCallFailed(r_handler, "GetPtzCapability()");
    }
    PtzConverters v_converters;
    if (!v_capability) {
        DUREDEZO_LOG(LOG_LV_INFO, "IOnvifHandler::GetPtzCapability() returned an Empty Information.");
    } else {
        v_converters = ChooseConverters(r_handler, *v_capability);
    }
    // Pan/tilt alone decides this flag. A zoom-only camera is reported without PTZ control, yet
    // its home capability and presets are still queried below.
    v_part.mv_ptz_control = v_converters.mp_pan_tilt != nullptr;
    r_driver.SetPtzControl(v_part.mv_ptz_control);
    // Must be worked out before the next statement: moving from a shared_ptr leaves it null, so
    // testing afterwards would give false for every camera.
    const bool v_any = v_converters.mp_pan_tilt || v_converters.mp_zoom;
    // Called even when both converters are null, so an object made for an earlier report does not
    // stay in place with outdated converters.
    r_mother.CreatePTZ(std::move(v_converters.mp_pan_tilt), std::move(v_converters.mp_zoom));
    if (v_any) {
        QueryHomeAndPresets(r_mother, r_handler, v_part);
    }
    return v_part;
}

void MainEventThread::CreatePTZ(std::shared_ptr<PTZ::IPanTiltConv> p_pan_tilt, std::shared_ptr<PTZ::IZoomConv> p_zoom)
{
    // One hold covers both fetching the handler and storing the object built on it.
    MutexLocker v_lock(mv_processing_mutex);
    // The PTZ object shares the handler: a new camera start replaces the handler, and the
    // object stays until the next report makes a new one.
    SetPtz(std::make_shared<PTZ>(GetOnvifInst(), std::move(p_pan_tilt), std::move(p_zoom)));
}

} // namespace DURedEzo_RazirOvEVud
