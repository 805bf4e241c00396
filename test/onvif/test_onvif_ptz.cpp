// test_onvif_ptz.cpp
// The PTZ head of the H264 profile against the fake camera's simulated head.
#include "OnvifHandler.h"

#include <functional>

#include <gtest/gtest.h>

#include "support/OnvifTestSupport.h"

using namespace ONVIFCommunicationLib;
using Journal = std::vector<std::string>;

namespace {

// Adds two static readers to CameraSuite, whose Camera() and InitialisedHandler() the tests use.
// The readers touch only the handler passed in, so they keep no state between calls.
class OnvifPtz : public onviftest::CameraSuite
{
protected:
    // Returns the first half of the newest logged pair, which the tests search for sent XML. With
    // an empty log it returns an empty string, so a check that text is absent means something only
    // after a call that succeeded.
    static std::string LastRequest(IOnvifHandler& r_handler)
    {
        SoapMessageLog v_messages;
        r_handler.GetLastSoapMsg(v_messages);
        return v_messages.empty() ? std::string() : v_messages.back().first;
    }
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void.
    // If the call fails, the test is marked failed but still goes on with whatever v_position
    // holds.
    static PtzPosition Position(IOnvifHandler& r_handler)
    {
        PtzPosition v_position;
        EXPECT_EQ(ESuccess, r_handler.PtzGetPosition(v_position));
        return v_position;
    }
};

// An axis given as nullopt stays unset, which is not the same as 0.0F: At(nullopt, nullopt, 0.75F)
// asks for zoom alone, while a 0.0F is a real target.
PtzPosition At(std::optional<float> v_pan, std::optional<float> v_tilt, std::optional<float> v_zoom)
{
    PtzPosition v_position;
    v_position.mv_PanTiltX = v_pan;
    v_position.mv_PanTiltY = v_tilt;
    v_position.mv_ZoomX = v_zoom;
    return v_position;
}

} // namespace

TEST_F(OnvifPtz, CameraWithoutPtz)
{
    // The scenario has to be in place before InitialisedHandler() runs, so that the handler comes
    // up against a service list without "ptz".
    Camera().Scenario(R"({"services": ["device", "media", "events"]})");
    std::unique_ptr<OnvifHandler> p_handler = InitialisedHandler();
    EXPECT_FALSE(p_handler->IsPtzSupported());
    std::list<PtzRange> v_ranges;
    PtzNodeDt v_node;
    std::list<PtzPreset> v_presets;
    PtzPosition v_position;
    // The closures give calls with different signatures one shape, so a single loop can check
    // them. They capture the output variables above by reference; those must outlive the table.
    const std::pair<const char*, std::function<OnvifResult()>> v_operations[] = {
        {"PtzGetRange", [&] { return p_handler->PtzGetRange(v_ranges); }},
        {"PtzGetHomePositionCapability", [&] { return p_handler->PtzGetHomePositionCapability(v_node); }},
        {"PtzGetPresets", [&] { return p_handler->PtzGetPresets(v_presets); }},
        {"PtzAbsoluteMove", [&] { return p_handler->PtzAbsoluteMove(At(0.1F, 0.1F, 0.1F)); }},
        {"PtzGotoHomePosition", [&] { return p_handler->PtzGotoHomePosition(); }},
        {"PtzGotoPreset", [&] { return p_handler->PtzGotoPreset("1"); }},
        {"PtzGetPosition", [&] { return p_handler->PtzGetPosition(v_position); }},
        {"PtzSetHomePosition", [&] { return p_handler->PtzSetHomePosition(); }},
        {"PtzSetPreset", [&] { return p_handler->PtzSetPreset(std::string("n"), std::nullopt); }},
        {"PtzRemovePreset", [&] { return p_handler->PtzRemovePreset("1"); }},
    };
    for (const auto& cr_operation : v_operations) {
        SCOPED_TRACE(cr_operation.first);
        EXPECT_EQ(EFailureNoRetry, cr_operation.second());
        EXPECT_EQ("PTZ not supported", LastError(*p_handler));
    }
    // Starts engaged on purpose: the has_value() check below passes only if the call clears the
    // optional, not if it leaves it alone.
    std::optional<PtzCapability> v_capability = PtzCapability{};
    EXPECT_EQ(ESuccess, p_handler->GetPtzCapability(v_capability));
    EXPECT_FALSE(v_capability.has_value());
    // The refusals come from the handler itself; no operation above left a trace in the camera's
    // journal.
    EXPECT_TRUE(Camera().Journal().empty());
}

TEST_F(OnvifPtz, MovesAndPosition)
{
    std::unique_ptr<OnvifHandler> p_handler = InitialisedHandler();
    // A move with no axis at all is refused before anything is sent, hence the empty journal.
    EXPECT_EQ(EFailureNoRetry, p_handler->PtzAbsoluteMove(At(std::nullopt, std::nullopt, std::nullopt)));
    EXPECT_EQ("Invalid parameter", LastError(*p_handler));
    EXPECT_TRUE(Camera().Journal().empty());

    // Two partial moves add up: the first sets pan 0.5 and tilt -0.25, the second only zoom 0.75,
    // and the position read afterwards must show all three.
    ASSERT_EQ(ESuccess, p_handler->PtzAbsoluteMove(At(0.5F, -0.25F, std::nullopt)));
    ASSERT_EQ(ESuccess, p_handler->PtzAbsoluteMove(At(std::nullopt, std::nullopt, 0.75F)));
    // Taken before Position() is called, as LastRequest() sees only the newest log entry.
    const std::string v_zoom_only = LastRequest(*p_handler);
    EXPECT_NE(std::string::npos, v_zoom_only.find("<tt:Zoom x=\"0.75\"/>"));
    EXPECT_EQ(std::string::npos, v_zoom_only.find("PanTilt")) << "zoom only";
    const PtzPosition v_now = Position(*p_handler);
    // Exact comparison works here because 0.5, -0.25 and 0.75 have exact binary forms.
    EXPECT_EQ(std::optional<float>(0.5F), v_now.mv_PanTiltX);
    EXPECT_EQ(std::optional<float>(-0.25F), v_now.mv_PanTiltY);
    EXPECT_EQ(std::optional<float>(0.75F), v_now.mv_ZoomX);
    EXPECT_EQ(std::optional<std::string>(GENERIC_PAN_TILT_SPACE), v_now.mv_PanTiltSpace);

    // Home is stored at pan 0.5, then the head is sent to pan -1.0. Without that move in between,
    // a PtzGotoHomePosition() that did nothing would also pass.
    ASSERT_EQ(ESuccess, p_handler->PtzSetHomePosition());
    ASSERT_EQ(ESuccess, p_handler->PtzAbsoluteMove(At(-1.0F, 1.0F, 0.0F)));
    ASSERT_EQ(ESuccess, p_handler->PtzGotoHomePosition());
    EXPECT_EQ(std::optional<float>(0.5F), Position(*p_handler).mv_PanTiltX);
}

TEST_F(OnvifPtz, MoveOfOneAxisKeepsTheOther)
{
    std::unique_ptr<OnvifHandler> p_handler = InitialisedHandler();
    ASSERT_EQ(ESuccess, p_handler->PtzAbsoluteMove(At(0.2F, 0.4F, 0.1F)));
    // Empties the journal so that it holds only the requests of the next move. The head keeps its
    // position: pan 0.2 is still expected below.
    Camera().Reset();
    ASSERT_EQ(ESuccess, p_handler->PtzAbsoluteMove(At(std::nullopt, -0.6F, std::nullopt)));
    // The PanTilt element carries x and y together, so the missing pan is read from the head
    // first: GetStatus gives 0.2, and x="0.2" y="-0.6" is sent. The extra parentheses keep the
    // macro from splitting at the comma in the braces.
    EXPECT_EQ((Journal{"GetStatus", "AbsoluteMove"}), Camera().Journal());
    EXPECT_NE(std::string::npos, LastRequest(*p_handler).find("<tt:PanTilt x=\"0.2\" y=\"-0.6\"/>"));
    const PtzPosition v_now = Position(*p_handler);
    EXPECT_EQ(std::optional<float>(0.2F), v_now.mv_PanTiltX);
    EXPECT_EQ(std::optional<float>(-0.6F), v_now.mv_PanTiltY);
    EXPECT_EQ(std::optional<float>(0.1F), v_now.mv_ZoomX);

    // The head cannot be read: the move fails with the reason and is not sent.
    Camera().Reset();
    Camera().Control(R"({"action": "GetStatus", "status": 500, "body": "busy", "times": 1})");
    // Tilt is missing, so the status is needed again. When that read fails the whole move is
    // dropped, including the zoom that was fully given, and the reply body "busy" ends the error
    // text.
    EXPECT_EQ(EFailure, p_handler->PtzAbsoluteMove(At(0.9F, std::nullopt, 0.5F)));
    EXPECT_EQ("The current pan/tilt position could not be read for a move of one axis: busy", LastError(*p_handler));
    EXPECT_EQ(Journal{"GetStatus"}, Camera().Journal());
}

TEST_F(OnvifPtz, RangesFromTheGenericSpaces)
{
    // The maker's own spaces come first in each list, with other ranges. Taking the first entry
    // would yield a pan minimum of -180 instead of -170 and a zoom maximum of 120 instead of 9999.
    Camera().Scenario(R"({"ptz_spaces": {
        "pan_tilt": [{"uri": "http://example.com/maker/PanTiltSpaces/Degrees", "x": [-180, 180], "y": [-90, 90]},
                     {"uri": "http://www.onvif.org/ver10/tptz/PanTiltSpaces/PositionGenericSpace", "x": [-170, 170], "y": [-20, 90]}],
        "zoom": [{"uri": "http://example.com/maker/ZoomSpaces/Millimeters", "x": [4, 120]},
                 {"uri": "http://www.onvif.org/ver10/tptz/ZoomSpaces/PositionGenericSpace", "x": [1, 9999]}]},
      "ptz_configurations": [{"token": "ptz-1", "name": "ptz", "node": "node-1",
        "pt_space": "http://www.onvif.org/ver10/tptz/PanTiltSpaces/PositionGenericSpace",
        "zoom_space": "http://www.onvif.org/ver10/tptz/ZoomSpaces/PositionGenericSpace",
        "pt_limits": [-100, 100, 0, 45], "zoom_limits": [1, 5000]}]})");
    std::unique_ptr<OnvifHandler> p_handler = InitialisedHandler();
    // Begins with one default entry to show that PtzGetRange adds to the list; the new range is
    // therefore at back().
    std::list<PtzRange> v_ranges(1);
    ASSERT_EQ(ESuccess, p_handler->PtzGetRange(v_ranges));
    ASSERT_EQ(2U, v_ranges.size()) << "appended";
    const PtzRange& cr_range = v_ranges.back();
    EXPECT_EQ(std::optional<std::string>(GENERIC_PAN_TILT_SPACE), cr_range.mv_PanTiltSpace);
    EXPECT_EQ(-170.0F, cr_range.mv_PanRange.value_or(FloatRangeDt{}).mv_Min);
    EXPECT_EQ(90.0F, cr_range.mv_TiltRange.value_or(FloatRangeDt{}).mv_Max);
    EXPECT_EQ(9999.0F, cr_range.mv_ZoomRange.value_or(FloatRangeDt{}).mv_Max);
    // Limits come from the configuration, not from the spaces: pt_limits [-100, 100, 0, 45] holds
    // pan minimum and maximum, then tilt minimum and maximum.
    EXPECT_EQ(100.0F, cr_range.mv_PanLimit.value_or(FloatRangeDt{}).mv_Max);
    EXPECT_EQ(45.0F, cr_range.mv_TiltLimit.value_or(FloatRangeDt{}).mv_Max);
    EXPECT_EQ(5000.0F, cr_range.mv_ZoomLimit.value_or(FloatRangeDt{}).mv_Max);
    // Checked before the calls below, which could add entries of their own.
    EXPECT_EQ((Journal{"GetConfiguration", "GetConfigurationOptions"}), Camera().Journal());

    std::optional<PtzCapability> v_capability;
    ASSERT_EQ(ESuccess, p_handler->GetPtzCapability(v_capability));
    ASSERT_TRUE(v_capability.has_value());
    EXPECT_EQ(std::vector<std::string>{GENERIC_ZOOM_SPACE}, v_capability->mv_AbsoluteZoomPositionSpace.value());
    PtzNodeDt v_node;
    ASSERT_EQ(ESuccess, p_handler->PtzGetHomePositionCapability(v_node));
    // The scenario says nothing about the node's home support or preset count, so these values are
    // the fake camera's defaults.
    EXPECT_EQ(std::optional<bool>(true), v_node.mv_HomeSupported);
    EXPECT_EQ(std::optional<bool>(false), v_node.mv_FixedHomePosition);
    EXPECT_EQ(std::optional<int32_t>(100), v_node.mv_MaximumNumberOfPresets);
}

TEST_F(OnvifPtz, ZoomOnlyCapability)
{
    // The configuration names a zoom space but no pan/tilt space, and the capability must mirror
    // that by leaving the pan/tilt member absent.
    Camera().Scenario(R"({"ptz_configurations": [{"token": "ptz-1", "name": "ptz", "node": "node-1",
        "zoom_space": "http://www.onvif.org/ver10/tptz/ZoomSpaces/PositionGenericSpace"}]})");
    std::unique_ptr<OnvifHandler> p_handler = InitialisedHandler();
    std::optional<PtzCapability> v_capability;
    ASSERT_EQ(ESuccess, p_handler->GetPtzCapability(v_capability));
    ASSERT_TRUE(v_capability.has_value());
    EXPECT_FALSE(v_capability->mv_AbsolutePanTiltPositionSpace.has_value());
    EXPECT_TRUE(v_capability->mv_AbsoluteZoomPositionSpace.has_value());
}

TEST_F(OnvifPtz, Presets)
{
    std::unique_ptr<OnvifHandler> p_handler = InitialisedHandler();
    ASSERT_EQ(ESuccess, p_handler->PtzAbsoluteMove(At(0.1F, 0.2F, 0.3F)));
    // The camera already holds a preset with token "1", so this new one gets token "2". That is
    // why two presets are listed after the next call, which only overwrites "1".
    ASSERT_EQ(ESuccess, p_handler->PtzSetPreset(std::string("gate"), std::string("")));
    EXPECT_EQ(std::string::npos, LastRequest(*p_handler).find("PresetToken")) << "an empty token: a new preset";
    ASSERT_EQ(ESuccess, p_handler->PtzSetPreset(std::string("front door"), std::string("1")));
    EXPECT_NE(std::string::npos, LastRequest(*p_handler).find("<tptz:PresetToken>1</tptz:PresetToken>"));
    std::list<PtzPreset> v_presets;
    ASSERT_EQ(ESuccess, p_handler->PtzGetPresets(v_presets));
    ASSERT_EQ(2U, v_presets.size());
    EXPECT_EQ(std::optional<std::string>("front door"), v_presets.front().mv_Name);
    EXPECT_EQ(std::optional<std::string>("2"), v_presets.back().mv_Token);
    ASSERT_TRUE(v_presets.back().mv_Position.has_value());
    EXPECT_EQ(std::optional<float>(0.3F), v_presets.back().mv_Position->mv_ZoomX);

    // Moves away from the stored place, so tilt has to come back from -0.5 to 0.2 for the check
    // after PtzGotoPreset to pass.
    ASSERT_EQ(ESuccess, p_handler->PtzAbsoluteMove(At(-0.5F, -0.5F, 0.9F)));
    ASSERT_EQ(ESuccess, p_handler->PtzGotoPreset("2"));
    EXPECT_EQ(std::optional<float>(0.2F), Position(*p_handler).mv_PanTiltY);
    ASSERT_EQ(ESuccess, p_handler->PtzRemovePreset("2"));
    EXPECT_NE(ESuccess, p_handler->PtzGotoPreset("2")) << "removed";
    // Cleared so that the count reflects this call alone, whether or not the call appends.
    v_presets.clear();
    ASSERT_EQ(ESuccess, p_handler->PtzGetPresets(v_presets));
    EXPECT_EQ(1U, v_presets.size());
}
