// DURedEzo_PTZ_ConvDriver.cpp
#include "DURedEzo_PTZ_ConvDriver.h"

#include <cmath>
#include <list>
#include <string>

#include "DURedEzo_Log.h"
#include "OnvifClient.h"
#include "OnvifUserUtil.h"

namespace DURedEzo_RazirOvEVud {

using namespace ONVIFCommunicationLib;

namespace {

// -1..1 of a pan or tilt value: (x - min) / (max - min), shifted, doubled and clamped.
float PanTiltRate(float v_x, const FloatRangeDt& cr_range, bool v_invert)
{
    if (cr_range.mv_Min == cr_range.mv_Max && v_x == cr_range.mv_Min) {
        return 0.0F; // a degenerate range: 0 / 0 would be NaN, which must not reach a report
    }
    // Maps the range linearly onto -1..1. With a range of -180..180 and x = 90, the offset 270
    // over the span 360 gives 0.75, less 0.5 gives 0.25, doubled gives 0.5.
    const float v_span = cr_range.mv_Max - cr_range.mv_Min;
    const float v_offset = v_x - cr_range.mv_Min;
    float v_q = v_offset / v_span;
    v_q = v_q - 0.5F;
    // The value is centred on zero here, so changing the sign mirrors it about the middle of the
    // range; the 90 of the example would give -0.5.
    if (v_invert) {
        v_q = -v_q;
    }
    v_q = v_q + v_q;
    // A position outside the range ends at the nearer limit. This also catches the infinity from
    // dividing by an empty span when x differs from the minimum.
    if (v_q < -1.0F) {
        return -1.0F;
    }
    return v_q > 1.0F ? 1.0F : v_q;
}

// The inverse of PanTiltRate: a rate of 0.5 in -180..180 becomes 1.5, then 0.75, then 0.75 * 360 -
// 180 = 90. A rate beyond -1..1 gives a device value beyond the range.
float PanTiltDevice(float v_rate, const FloatRangeDt& cr_range, bool v_invert)
{
    const float v_n = v_invert ? -v_rate : v_rate;
    const float v_sum = v_n + 1.0F;
    const float v_s = v_sum * 0.5F;
    const float v_d = cr_range.mv_Max - cr_range.mv_Min;
    // fma rounds once for the product and the sum together, so replacing it with separate
    // operations can change the last bit of the position sent.
    return std::fma(v_s, v_d, cr_range.mv_Min);
}

} // namespace

// The handler's own error text goes only to the log; the exception carries just the name of the
// call, so a catcher cannot tell the cause from it.
void ThrowOnvifCallFailed(IOnvifHandler& r_handler, const char* cp_call)
{
    std::string v_error;
    r_handler.GetLastErrMsg(v_error);
    DUREDEZO_LOG(LOG_LV_ERROR, "IOnvifHandler::%s has failed[%s].", cp_call, v_error.c_str());
    const std::string v_text = std::string("IOnvifHandler::") + cp_call + " has failed.";
    throw OnvifUtil::OnvifCheckFailed(v_text.c_str());
}

std::optional<std::string> WantedGenericSpace(const std::optional<std::vector<std::string>>& cr_list,
                                              const char* cp_value_text, const char* cp_context,
                                              const char* cp_missing_line, const char* cp_generic,
                                              int32_t v_missing_level)
{
    try {
        const std::vector<std::string>& cr_spaces = GetOptValue(cr_list, cp_value_text, cp_context);
        // A list of two or more spaces is turned down even when the generic one is among them, and
        // that case returns nothing without a log line.
        if (cr_spaces.size() == 1 && cr_spaces.front() == cp_generic) {
            return std::string(cp_generic);
        }
    } catch (const OnvifUtil::OnvifCheckFailed&) {
        // The exception stops here, so a missing space is an ordinary empty result for
        // PTZUpdateRange and not a failed call.
        DUREDEZO_LOG(v_missing_level, "%s", cp_missing_line);
    }
    return std::nullopt;
}

// ---- converters ----

PTZ::PanTiltConv_Generic::PanTiltConv_Generic(const FloatRangeDt& cr_pan, const FloatRangeDt& cr_tilt, bool v_pan_invert,
                                              bool v_tilt_invert)
    : mv_pan_range(cr_pan), mv_tilt_range(cr_tilt), mv_pan_invert(v_pan_invert), mv_tilt_invert(v_tilt_invert)
{
}

FixedString PTZ::PanTiltConv_Generic::GetSpaceUri() const
{
    return FixedString(GENERIC_PAN_TILT_SPACE);
}

void PTZ::PanTiltConv_Generic::ConvertToDevice(PtzPosition& r_device, const PtzRatePosition& cr_rate) const
{
    // Clearing first keeps an old value from surviving where the rate has none, which matters when
    // the retry in PTZAbsoluteMoveRate fills the same object again. The zoom is left alone for the
    // zoom converter.
    r_device.mv_PanTiltX.reset();
    r_device.mv_PanTiltY.reset();
    if (cr_rate.mv_Pan) {
        r_device.mv_PanTiltX = PanTiltDevice(*cr_rate.mv_Pan, mv_pan_range, mv_pan_invert);
    }
    if (cr_rate.mv_Tilt) {
        r_device.mv_PanTiltY = PanTiltDevice(*cr_rate.mv_Tilt, mv_tilt_range, mv_tilt_invert);
    }
}

void PTZ::PanTiltConv_Generic::ConvertToRate(PtzRatePosition& r_rate, const PtzPosition& cr_device) const
{
    // Pan and tilt are handled independently, so a device position with only one of them gives a
    // rate with only that one.
    r_rate.mv_Pan.reset();
    r_rate.mv_Tilt.reset();
    if (cr_device.mv_PanTiltX) {
        r_rate.mv_Pan = PanTiltRate(*cr_device.mv_PanTiltX, mv_pan_range, mv_pan_invert);
    }
    if (cr_device.mv_PanTiltY) {
        r_rate.mv_Tilt = PanTiltRate(*cr_device.mv_PanTiltY, mv_tilt_range, mv_tilt_invert);
    }
}

PTZ::ZoomConv_Generic::ZoomConv_Generic(const FloatRangeDt& cr_zoom, bool v_invert) : mv_zoom_range(cr_zoom), mv_invert(v_invert)
{
}

FixedString PTZ::ZoomConv_Generic::GetSpaceUri() const
{
    return FixedString(GENERIC_ZOOM_SPACE);
}

void PTZ::ZoomConv_Generic::ConvertToDevice(PtzPosition& r_device, const PtzRatePosition& cr_rate) const
{
    r_device.mv_ZoomX.reset();
    if (cr_rate.mv_Zoom) {
        // Zoom runs from 0 to 1, so inversion is 1 - value rather than a change of sign: 0.25
        // becomes 0.75. With a range of 0..10 that is sent as 7.5.
        const float v_n = mv_invert ? 1.0F - *cr_rate.mv_Zoom : *cr_rate.mv_Zoom;
        r_device.mv_ZoomX = std::fma(mv_zoom_range.mv_Max - mv_zoom_range.mv_Min, v_n, mv_zoom_range.mv_Min);
    }
}

void PTZ::ZoomConv_Generic::ConvertToRate(PtzRatePosition& r_rate, const PtzPosition& cr_device) const
{
    r_rate.mv_Zoom.reset();
    if (!cr_device.mv_ZoomX) {
        return;
    }
    const float v_x = *cr_device.mv_ZoomX;
    if (mv_zoom_range.mv_Min == mv_zoom_range.mv_Max && v_x == mv_zoom_range.mv_Min) {
        r_rate.mv_Zoom = 0.0F; // a degenerate range: 0 / 0 would be NaN
        return;
    }
    float v_q = (v_x - mv_zoom_range.mv_Min) / (mv_zoom_range.mv_Max - mv_zoom_range.mv_Min);
    if (mv_invert) {
        v_q = 1.0F - v_q;
    }
    // Clamped to 0..1 after the inversion, so a device value slightly outside its range still
    // gives a valid rate.
    r_rate.mv_Zoom = v_q < 0.0F ? 0.0F : (v_q > 1.0F ? 1.0F : v_q);
}

// ---- PTZ ----

PTZ::PTZ(std::shared_ptr<IOnvifHandler> p_handler, std::shared_ptr<IPanTiltConv> p_pan_tilt,
         std::shared_ptr<IZoomConv> p_zoom)
    : mp_handler(std::move(p_handler)), mp_pan_tilt(std::move(p_pan_tilt)), mp_zoom(std::move(p_zoom))
{
}

bool PTZ::PTZRangeExists() const
{
    return mp_pan_tilt != nullptr || mp_zoom != nullptr;
}

// Each converter writes only its own axes. Without a converter those axes stay as the caller
// passed them, and the matching part of the rate is ignored.
void PTZ::ConvertToDevice(PtzPosition& r_device, const PtzRatePosition& cr_rate) const
{
    if (mp_pan_tilt) {
        mp_pan_tilt->ConvertToDevice(r_device, cr_rate);
    }
    if (mp_zoom) {
        mp_zoom->ConvertToDevice(r_device, cr_rate);
    }
}

void PTZ::ConvertToRate(PtzRatePosition& r_rate, const PtzPosition& cr_device) const
{
    if (mp_pan_tilt) {
        mp_pan_tilt->ConvertToRate(r_rate, cr_device);
    }
    if (mp_zoom) {
        mp_zoom->ConvertToRate(r_rate, cr_device);
    }
}

// Narrows down in steps: the capability names the spaces, the matching range record supplies the
// limits, and new converters are built from them. The converters are assigned only at the end, so
// a throw or an early false leaves the previous ones in use.
bool PTZ::PTZUpdateRange()
{
    std::optional<PtzCapability> v_capability;
    if (mp_handler->GetPtzCapability(v_capability) != ESuccess) {
        ThrowOnvifCallFailed(*mp_handler, "GetPtzCapability()");
    }
    if (!v_capability) {
        DUREDEZO_LOG(LOG_LV_INFO, "IOnvifHandler::GetPtzCapability() returned an Empty Information.");
        return false;
    }
    const PtzCapability& cr_capability = *v_capability;
    const std::optional<std::string> v_pan_tilt = WantedGenericSpace(
        cr_capability.mv_AbsolutePanTiltPositionSpace, "cr_capability.mv_AbsolutePanTiltPositionSpace",
        "Pan/Tilt Position Space", "Pan/Tilt Position Space Information does not exist.", GENERIC_PAN_TILT_SPACE, LOG_LV_TRACE);
    const std::optional<std::string> v_zoom = WantedGenericSpace(
        cr_capability.mv_AbsoluteZoomPositionSpace, "cr_capability.mv_AbsoluteZoomPositionSpace", "Zoom Position Space",
        "Zoom Position Space Information does not exist.", GENERIC_ZOOM_SPACE, LOG_LV_TRACE);
    if (!v_pan_tilt && !v_zoom) {
        return false;
    }
    std::list<PtzRange> v_ranges;
    if (mp_handler->PtzGetRange(v_ranges) != ESuccess) {
        ThrowOnvifCallFailed(*mp_handler, "PtzGetRange()");
    }
    // Points into v_ranges and is valid only while that list lives; the converters copy the ranges
    // they are given, so nothing refers to the list afterwards.
    const PtzRange* cp_record = nullptr;
    for (const PtzRange& cr_range : v_ranges) {
        // Both spaces must agree, including one the capability does not offer: with a pan/tilt
        // space only, a record that also names a zoom space is passed over. The first match wins.
        if (cr_range.mv_PanTiltSpace == v_pan_tilt && cr_range.mv_ZoomSpace == v_zoom) {
            cp_record = &cr_range;
            break;
        }
    }
    if (cp_record == nullptr) {
        DUREDEZO_LOG(LOG_LV_TRACE, "IOnvifHandler::PtzGetRange() has succeeded. But, no PtzRange record matched with the "
                                   "capability information.");
        return false;
    }
    bool v_replaced = false;
    if (v_pan_tilt) {
        // One converter serves both axes, so a record with only one of the two ranges replaces
        // nothing and an earlier converter stays.
        if (cp_record->mv_PanRange && cp_record->mv_TiltRange) {
            mp_pan_tilt = std::make_shared<PanTiltConv_Generic>(*cp_record->mv_PanRange, *cp_record->mv_TiltRange, false, false);
            v_replaced = true;
        } else {
            DUREDEZO_LOG(LOG_LV_TRACE, "IOnvifHandler::PtzGetRange() has succeeded. But, the PtzRange record does not have "
                                       "the Pan or the Tilt range.");
        }
    }
    // Independent of the pan/tilt result: true may mean that only one of the two converters is
    // new.
    if (v_zoom) {
        if (cp_record->mv_ZoomRange) {
            mp_zoom = std::make_shared<ZoomConv_Generic>(*cp_record->mv_ZoomRange, false);
            v_replaced = true;
        } else {
            DUREDEZO_LOG(LOG_LV_TRACE, "IOnvifHandler::PtzGetRange() has succeeded. But, the PtzRange record does not have "
                                       "the Zoom range.");
        }
    }
    return v_replaced;
}

int32_t PTZ::PTZAbsoluteMoveRate(const PtzRatePosition& cr_rate)
{
    if (!PTZRangeExists()) {
        return EFailureNoRetry;
    }
    PtzPosition v_device;
    ConvertToDevice(v_device, cr_rate);
    int32_t v_result = mp_handler->PtzAbsoluteMove(v_device);
    if (v_result != ESuccess) {
        DUREDEZO_LOG(LOG_LV_ERROR, "IOnvifHandler::PtzAbsoluteMove() has failed. Retry after updating the PTZ range information.");
        // Moving again makes sense only with new ranges; otherwise the first error is returned.
        // The rate is converted afresh because v_device still holds values from the old ranges.
        if (PTZUpdateRange()) {
            ConvertToDevice(v_device, cr_rate);
            v_result = mp_handler->PtzAbsoluteMove(v_device);
        }
    }
    return v_result;
}

int32_t PTZ::PTZGetPositionRate(PtzRatePosition& r_rate)
{
    if (!PTZRangeExists()) {
        return EFailureNoRetry;
    }
    PtzPosition v_device;
    const int32_t v_result = mp_handler->PtzGetPosition(v_device);
    // On failure r_rate keeps what the caller had in it.
    if (v_result == ESuccess) {
        ConvertToRate(r_rate, v_device);
    }
    return v_result;
}

// False also covers missing converters and a failed preset request, so it does not prove that the
// camera lacks the preset.
bool PTZ::PTZPresetExists(const FixedString& cr_token)
{
    if (!PTZRangeExists()) {
        return false;
    }
    std::list<PtzPreset> v_presets;
    if (mp_handler->PtzGetPresets(v_presets) != ESuccess) {
        return false;
    }
    // Built with the explicit length so that the comparison covers the whole token: "1" does not
    // match "10".
    const std::string v_wanted(cr_token.GetString(), cr_token.GetLength());
    for (const PtzPreset& cr_preset : v_presets) {
        if (!cr_preset.mv_Token) {
            DUREDEZO_LOG(LOG_LV_TRACE, "No Token");
            continue;
        }
        DUREDEZO_LOG(LOG_LV_TRACE, "Preset Token: %s", cr_preset.mv_Token->c_str());
        if (*cr_preset.mv_Token == v_wanted) {
            if (cr_preset.mv_Name) {
                DUREDEZO_LOG(LOG_LV_TRACE, "Preset exists: %s", cr_preset.mv_Name->c_str());
            } else {
                DUREDEZO_LOG(LOG_LV_TRACE, "No Name");
            }
            return true;
        }
    }
    return false;
}

int32_t PTZ::PTZGetPresetsRate(std::vector<PresetRate_Tag>& r_presets)
{
    if (!PTZRangeExists()) {
        return EFailureNoRetry;
    }
    std::list<PtzPreset> v_presets;
    const int32_t v_result = mp_handler->PtzGetPresets(v_presets);
    if (v_result != ESuccess) {
        return v_result;
    }
    // Sized once before the loop, so v_index stays within bounds and the references taken below
    // remain valid. Until this point a failure leaves the caller's list untouched.
    r_presets.resize(v_presets.size());
    size_t v_index = 0;
    for (const PtzPreset& cr_preset : v_presets) {
        PresetRate_Tag& r_entry = r_presets[v_index++];
        // Name, token and position are optional on the camera side; a missing one is skipped, but
        // the preset still takes its place in the list.
        if (cr_preset.mv_Name) {
            r_entry.mv_Name = FixedString(cr_preset.mv_Name->c_str(), static_cast<uint32_t>(cr_preset.mv_Name->size()));
        }
        if (cr_preset.mv_Token) {
            r_entry.mv_Token = FixedString(cr_preset.mv_Token->c_str(), static_cast<uint32_t>(cr_preset.mv_Token->size()));
        }
        if (cr_preset.mv_Position) {
            // A fresh rate for each preset, so an axis without a converter is absent rather than
            // carried over from the preset before.
            PtzRatePosition v_rate;
            ConvertToRate(v_rate, *cr_preset.mv_Position);
            r_entry.mv_Position = v_rate;
        }
    }
    return ESuccess;
}

} // namespace DURedEzo_RazirOvEVud
