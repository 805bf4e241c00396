// OnvifTypesPtz.h
// PTZ service: configurations with their limits, configuration options with the absolute
// position spaces, the node, presets, status and positions. Only PositionDt (with its
// PanTilt and Zoom parts) is also written, as the position of an AbsoluteMove request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OnvifXmlArchive.h"

namespace ONVIFCommunicationLib {

// The program's position value: a pan/tilt and a zoom position at once. No XML form.
struct PtzVectorDt {
    // Each field is optional so that a value that was not sent stays distinct from a sent 0.
    std::optional<std::string> mv_PanTiltSpace;
    std::optional<float> mv_PanTiltX;
    std::optional<float> mv_PanTiltY;
    std::optional<std::string> mv_ZoomSpace;
    std::optional<float> mv_ZoomX;
};

// Element "PanTilt": attributes x, y, space. The zoom members are neither read nor written.
struct PanTiltPositionDt : PtzVectorDt {
    // XmlReadArchive builds records with T{} before it fills them, so the type must stay default
    // constructible.
    PanTiltPositionDt() = default;
    // Copies the whole vector, zoom values included; serialize then leaves those out, so the same
    // PtzVectorDt can feed both parts of a PositionDt.
    explicit PanTiltPositionDt(const PtzVectorDt& cr_vector) : PtzVectorDt(cr_vector) {}
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        // A missing or empty attribute leaves its member absent on reading, and an absent member
        // writes no attribute. Written floats go through FloatToText with 6 significant digits:
        // 0.1234567 becomes "0.123457".
        r_ar & Attr("x", mv_PanTiltX) & Attr("y", mv_PanTiltY) & Attr("space", mv_PanTiltSpace);
    }
};

// Element "Zoom": attributes x, space. The pan/tilt members are neither read nor written.
struct ZoomPositionDt : PtzVectorDt {
    ZoomPositionDt() = default;
    // The counterpart of the PanTiltPositionDt conversion: pan/tilt values come along in the copy
    // but do not reach the XML.
    explicit ZoomPositionDt(const PtzVectorDt& cr_vector) : PtzVectorDt(cr_vector) {}
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Attr("x", mv_ZoomX) & Attr("space", mv_ZoomSpace);
    }
};

// Either part may be missing independently of the other. An absent part produces no element at all
// on writing, which differs from an element with zero coordinates.
struct PositionDt {
    std::optional<PanTiltPositionDt> mv_PanTilt;
    std::optional<ZoomPositionDt> mv_Zoom;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        // XmlWriteArchive appends in this order, so PanTilt comes before Zoom in the request.
        r_ar & Elem("PanTilt", mv_PanTilt) & Elem("Zoom", mv_Zoom);
    }
};

struct PtzStatusDt {
    // A plain member: when the element is missing, both optional parts inside stay empty, and the
    // reader sees the same result as for an empty Position element.
    PositionDt mv_Position;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Position", mv_Position);
    }
};

struct GetStatusResponseDt {
    PtzStatusDt mv_PTZStatus;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("PTZStatus", mv_PTZStatus);
    }
};

// ReadValue runs serialize first and then, because HasAfterRead detects the method, AfterRead.
// Renaming AfterRead would still compile but leave mv_MergedPosition empty.
struct PresetDt {
    std::optional<std::string> mv_Name;
    std::optional<std::string> mv_Token;
    std::optional<PtzVectorDt> mv_MergedPosition; // made from mv_PTZPosition after reading
    // The position in the two-part XML form. It is a plain member, so whether anything was sent
    // shows only in its PanTilt and Zoom parts.
    PositionDt mv_PTZPosition;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        // mv_MergedPosition is missing from this list on purpose of its role: it is derived, not
        // an XML member.
        r_ar & Attr("token", mv_Token) & Elem("Name", mv_Name) & Elem("PTZPosition", mv_PTZPosition);
    }
    // Merges the PanTilt and Zoom parts that the camera sent into one position.
    void AfterRead()
    {
        // Clears an earlier result, so a second call depends only on the current parts. With
        // neither part present the merged position stays absent.
        mv_MergedPosition.reset();
        if (mv_PTZPosition.mv_PanTilt.has_value()) {
            // Only the pan/tilt fields are taken, as the part's inherited zoom fields are not
            // filled by reading. PanTilt x=0.5, y=-0.25 without Zoom gives a merged position with
            // those two values and an absent mv_ZoomX.
            const PanTiltPositionDt& cr_pan_tilt = *mv_PTZPosition.mv_PanTilt;
            mv_MergedPosition.emplace();
            mv_MergedPosition->mv_PanTiltSpace = cr_pan_tilt.mv_PanTiltSpace;
            mv_MergedPosition->mv_PanTiltX = cr_pan_tilt.mv_PanTiltX;
            mv_MergedPosition->mv_PanTiltY = cr_pan_tilt.mv_PanTiltY;
        }
        if (mv_PTZPosition.mv_Zoom.has_value()) {
            // Created here only for a preset with zoom alone. An unconditional emplace would
            // replace the object and lose the pan/tilt values copied above.
            if (!mv_MergedPosition.has_value()) {
                mv_MergedPosition.emplace();
            }
            mv_MergedPosition->mv_ZoomSpace = mv_PTZPosition.mv_Zoom->mv_ZoomSpace;
            mv_MergedPosition->mv_ZoomX = mv_PTZPosition.mv_Zoom->mv_ZoomX;
        }
    }
};

struct GetPresetsResponseDt {
    // Entries keep document order, and repeated tokens are not merged. No Preset child gives an
    // empty list.
    std::vector<PresetDt> mv_Preset;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Preset", mv_Preset);
    }
};

struct SetPresetResponseDt {
    // Stays empty when the answer has no PresetToken element, so an empty string is the only sign
    // of a missing token.
    std::string mv_PresetToken;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("PresetToken", mv_PresetToken);
    }
};

// The node's booleans accept the schema forms "true" and "1" as true.
struct PtzNodeDt {
    std::optional<bool> mv_FixedHomePosition;
    std::optional<bool> mv_HomeSupported;
    // Absent when not sent. Text without a leading number makes ParseIntText throw, which ends the
    // reading of the whole response.
    std::optional<int32_t> mv_MaximumNumberOfPresets;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        // FixedHomePosition is an attribute of the node while the other two are child elements.
        // The NodeBool descriptors differ from a plain optional bool: "yes" reads as false here,
        // and empty text leaves the member absent.
        r_ar & NodeBoolAttr("FixedHomePosition", mv_FixedHomePosition) & NodeBoolElem("HomeSupported", mv_HomeSupported) &
            Elem("MaximumNumberOfPresets", mv_MaximumNumberOfPresets);
    }
};

struct PtzGetNodeResponseDt {
    PtzNodeDt mv_PTZNode;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("PTZNode", mv_PTZNode);
    }
};

// A bound that is not sent keeps 0, which looks the same as a sent 0; a range with neither bound
// reads as 0 to 0. Nothing here checks that mv_Min is below mv_Max.
struct FloatRangeDt {
    float mv_Min = 0.0F;
    float mv_Max = 0.0F;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Min", mv_Min) & Elem("Max", mv_Max);
    }
};

// The X and Y ranges are read separately, and the URI names the coordinate space they refer to.
struct PanTiltLimitsRangeDt {
    std::string mv_URI;
    FloatRangeDt mv_XRange;
    FloatRangeDt mv_YRange;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("URI", mv_URI) & Elem("XRange", mv_XRange) & Elem("YRange", mv_YRange);
    }
};

// Mirrors the extra Range level of the XML. Elem matches direct children only, so the nesting of
// types must follow the nesting of elements.
struct PanTiltLimitsDt {
    PanTiltLimitsRangeDt mv_Range;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Range", mv_Range);
    }
};

// Zoom has one axis, hence no YRange.
struct ZoomLimitsRangeDt {
    std::string mv_URI;
    FloatRangeDt mv_XRange;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("URI", mv_URI) & Elem("XRange", mv_XRange);
    }
};

struct ZoomLimitsDt {
    ZoomLimitsRangeDt mv_Range;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Range", mv_Range);
    }
};

// Token and node token are plain strings, empty when missing; the default spaces and limits are
// optional, so callers must test them before use.
struct PtzConfigurationDt {
    std::string mv_Token;
    std::string mv_NodeToken;
    std::optional<std::string> mv_DefaultAbsolutePantTiltPositionSpace; // the schema's own spelling
    std::optional<std::string> mv_DefaultAbsoluteZoomPositionSpace;
    // Absent means the camera sent no limits, which must not be confused with a present range of 0
    // to 0.
    std::optional<PanTiltLimitsDt> mv_PanTiltLimits;
    std::optional<ZoomLimitsDt> mv_ZoomLimits;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Attr("token", mv_Token) & Elem("NodeToken", mv_NodeToken) &
            Elem("DefaultAbsolutePantTiltPositionSpace", mv_DefaultAbsolutePantTiltPositionSpace) &
            Elem("DefaultAbsoluteZoomPositionSpace", mv_DefaultAbsoluteZoomPositionSpace) &
            Elem("PanTiltLimits", mv_PanTiltLimits) & Elem("ZoomLimits", mv_ZoomLimits);
    }
};

// Holds a single configuration: if the element is repeated, the first one is kept.
struct PtzGetConfigurationResponseDt {
    PtzConfigurationDt mv_PTZConfiguration;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("PTZConfiguration", mv_PTZConfiguration);
    }
};

// Uses the same element name as the single response, but the vector makes the archive collect
// every match.
struct PtzGetConfigurationsResponseDt {
    std::vector<PtzConfigurationDt> mv_PTZConfiguration;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("PTZConfiguration", mv_PTZConfiguration);
    }
};

// The fields match PanTiltLimitsRangeDt, but this describes a space offered in the options, and
// several can occur side by side.
struct AbsolutePanTiltPositionSpaceDt {
    std::string mv_URI;
    FloatRangeDt mv_XRange;
    FloatRangeDt mv_YRange;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("URI", mv_URI) & Elem("XRange", mv_XRange) & Elem("YRange", mv_YRange);
    }
};

struct AbsoluteZoomPositionSpaceDt {
    std::string mv_URI;
    FloatRangeDt mv_XRange;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("URI", mv_URI) & Elem("XRange", mv_XRange);
    }
};

// Each child element is one list entry, with no wrapper around the list. A kind of space that the
// camera does not offer gives an empty vector.
struct SpacesDt {
    std::vector<AbsolutePanTiltPositionSpaceDt> mv_AbsolutePanTiltPositionSpace;
    std::vector<AbsoluteZoomPositionSpaceDt> mv_AbsoluteZoomPositionSpace;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("AbsolutePanTiltPositionSpace", mv_AbsolutePanTiltPositionSpace) &
            Elem("AbsoluteZoomPositionSpace", mv_AbsoluteZoomPositionSpace);
    }
};

// Other children of the options element are skipped, since the archive looks up only the names
// listed here.
struct PTZConfigurationOptionsDt {
    SpacesDt mv_Spaces;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Spaces", mv_Spaces);
    }
};

struct PtzGetConfigurationOptionsResponseDt {
    // Plain members down to the lists: a response without options ends as two empty vectors, not
    // as an error.
    PTZConfigurationOptionsDt mv_PTZConfigurationOptions;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("PTZConfigurationOptions", mv_PTZConfigurationOptions);
    }
};

} // namespace ONVIFCommunicationLib
