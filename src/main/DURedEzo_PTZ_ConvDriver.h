// DURedEzo_PTZ_ConvDriver.h
// PTZ coordinates between the service's normalised values (pan and tilt -1..1, zoom 0..1)
// and the ranges of the camera's ONVIF generic position spaces, and the moves, position and
// presets of the camera in normalised form through the ONVIF handler.
//
// Threads: used by the PTZ procedures on the event thread, which also replaces the object;
// no lock is taken here. Ownership: the handler is borrowed (the event thread owns it and
// outlives this object); the converters are shared.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DURedEzo_String.h"
#include "IOnvifHandler.h"

namespace DURedEzo_RazirOvEVud {

// A normalised position; each value optional.
struct PtzRatePosition {
    std::optional<float> mv_Pan;  // -1..1
    std::optional<float> mv_Tilt; // -1..1
    std::optional<float> mv_Zoom; // 0..1
};

// One preset in normalised form.
struct PresetRate_Tag {
    FixedString mv_Name;
    FixedString mv_Token;
    PtzRatePosition mv_Position;
};

// Logs "IOnvifHandler::<call> has failed[<the handler's last error>]." at level 2 and
// throws OnvifUtil::OnvifCheckFailed with "IOnvifHandler::<call> has failed."; cp_call is
// the call as the line shows it, e.g. "PtzGetRange()".
[[noreturn]] void ThrowOnvifCallFailed(ONVIFCommunicationLib::IOnvifHandler& r_handler, const char* cp_call);

// The space of one kind that a PTZ capability lists: cp_generic (an ONVIF generic position
// space) when the list holds exactly that URI, otherwise none. An absent list is logged
// with cp_missing_line at v_missing_level.
std::optional<std::string> WantedGenericSpace(const std::optional<std::vector<std::string>>& cr_list,
                                              const char* cp_value_text, const char* cp_context,
                                              const char* cp_missing_line, const char* cp_generic,
                                              int32_t v_missing_level);

class PTZ
{
public:
    using PtzPosition = ONVIFCommunicationLib::PtzPosition;
    using FloatRangeDt = ONVIFCommunicationLib::FloatRangeDt;

    class IPanTiltConv
    {
    public:
        virtual ~IPanTiltConv() = default;
        virtual FixedString GetSpaceUri() const = 0;
        // Sets pan x and tilt y of the device position (absent where the rate has none).
        virtual void ConvertToDevice(PtzPosition& r_device, const PtzRatePosition& cr_rate) const = 0;
        // Sets pan and tilt of the rate (absent where the device position has none).
        virtual void ConvertToRate(PtzRatePosition& r_rate, const PtzPosition& cr_device) const = 0;
    };

    class IZoomConv
    {
    public:
        virtual ~IZoomConv() = default;
        virtual FixedString GetSpaceUri() const = 0;
        virtual void ConvertToDevice(PtzPosition& r_device, const PtzRatePosition& cr_rate) const = 0;
        virtual void ConvertToRate(PtzRatePosition& r_rate, const PtzPosition& cr_device) const = 0;
    };

    // Linear, single precision; the device side is not clamped, the rate side is.
    class PanTiltConv_Generic : public IPanTiltConv
    {
    public:
        PanTiltConv_Generic(const FloatRangeDt& cr_pan, const FloatRangeDt& cr_tilt, bool v_pan_invert, bool v_tilt_invert);
        FixedString GetSpaceUri() const override;
        void ConvertToDevice(PtzPosition& r_device, const PtzRatePosition& cr_rate) const override;
        void ConvertToRate(PtzRatePosition& r_rate, const PtzPosition& cr_device) const override;

    private:
        FloatRangeDt mv_pan_range;
        FloatRangeDt mv_tilt_range;
        bool mv_pan_invert;
        bool mv_tilt_invert;
    };

    class ZoomConv_Generic : public IZoomConv
    {
    public:
        ZoomConv_Generic(const FloatRangeDt& cr_zoom, bool v_invert);
        FixedString GetSpaceUri() const override;
        void ConvertToDevice(PtzPosition& r_device, const PtzRatePosition& cr_rate) const override;
        void ConvertToRate(PtzRatePosition& r_rate, const PtzPosition& cr_device) const override;

    private:
        FloatRangeDt mv_zoom_range;
        bool mv_invert;
    };

    // The object keeps the handler it was made with alive: a new camera start replaces the
    // event thread's handler before the next report replaces this object. Either converter
    // may be empty.
    PTZ(std::shared_ptr<ONVIFCommunicationLib::IOnvifHandler> p_handler, std::shared_ptr<IPanTiltConv> p_pan_tilt,
        std::shared_ptr<IZoomConv> p_zoom);

    /// True when a pan/tilt or a zoom converter is held.
    bool PTZRangeExists() const;
    /// Rebuilds the converters from the camera's generic spaces; true when one was replaced.
    /// Throws OnvifUtil::OnvifCheckFailed when a handler call fails.
    bool PTZUpdateRange();
    /// Moves to the normalised position; retried once with rebuilt ranges when the move
    /// fails. -1 without converters. Throws OnvifCheckFailed from PTZUpdateRange.
    int32_t PTZAbsoluteMoveRate(const PtzRatePosition& cr_rate);
    /// The head's position in normalised form; -1 without converters.
    int32_t PTZGetPositionRate(PtzRatePosition& r_rate);
    /// Whether a preset with the token exists (whole text).
    bool PTZPresetExists(const FixedString& cr_token);
    /// The presets in normalised form (the list takes their number); -1 without converters.
    int32_t PTZGetPresetsRate(std::vector<PresetRate_Tag>& r_presets);

    // Whole positions through the held converters (pan/tilt first, then zoom).
    void ConvertToDevice(PtzPosition& r_device, const PtzRatePosition& cr_rate) const;
    void ConvertToRate(PtzRatePosition& r_rate, const PtzPosition& cr_device) const;

private:
    std::shared_ptr<ONVIFCommunicationLib::IOnvifHandler> mp_handler;
    std::shared_ptr<IPanTiltConv> mp_pan_tilt;
    std::shared_ptr<IZoomConv> mp_zoom;
};

} // namespace DURedEzo_RazirOvEVud
