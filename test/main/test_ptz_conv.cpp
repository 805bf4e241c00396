// test_ptz_conv.cpp
// PTZ coordinates between the service's normalised values and the camera's generic
// position spaces; the moves, position and presets in normalised form, the range rebuild
// after a failed move (with a scripted handler and against the fake camera).
#include "DURedEzo_PTZ_ConvDriver.h"

#include <cmath>

#include <gtest/gtest.h>

#include "OnvifClient.h"
#include "OnvifUserUtil.h"
#include "support/OnvifTestSupport.h"
#include "support/LogCapture.h"
#include "support/OnvifStub.h"

using namespace DURedEzo_RazirOvEVud;
using namespace ONVIFCommunicationLib;

namespace {

using PanTilt = PTZ::PanTiltConv_Generic;
using Zoom = PTZ::ZoomConv_Generic;

// The arguments follow the member order of PtzRatePosition, because the aggregate is filled by
// position. An axis given as nullopt counts as absent, and the tests use that to check one axis
// apart from the others.
PtzRatePosition Rate(std::optional<float> v_pan, std::optional<float> v_tilt, std::optional<float> v_zoom)
{
    return PtzRatePosition{v_pan, v_tilt, v_zoom};
}

// The counterpart of Rate in the camera's own units: degrees or steps, whatever range the
// converter under test was built with.
PtzPosition Device(std::optional<float> v_x, std::optional<float> v_y, std::optional<float> v_zoom)
{
    PtzPosition v_position;
    v_position.mv_PanTiltX = v_x;
    v_position.mv_PanTiltY = v_y;
    v_position.mv_ZoomX = v_zoom;
    return v_position;
}

// A handler whose PTZ answers are scripted; it counts the moves and keeps the last one.
class ScriptedPtz : public maintest::OnvifHandlerStub
{
public:
    // The capability is written even when the scripted result is a failure, so a caller has to go
    // by the result. By default the call succeeds with an empty optional, which is the case the
    // test of the move that is not retried relies on.
    OnvifResult GetPtzCapability(std::optional<PtzCapability>& r_capability) override
    {
        r_capability = mv_capability;
        return mv_capability_result;
    }
    // The list is copied out, not used up, so repeated range rebuilds get the same records until a
    // test changes them.
    OnvifResult PtzGetRange(std::list<PtzRange>& r_ranges) override
    {
        r_ranges = mv_ranges;
        return ESuccess;
    }
    OnvifResult PtzAbsoluteMove(const PtzPosition& cr_position) override
    {
        // The move is recorded before its result is chosen, so refused moves count as well. With
        // no script left the move succeeds, and a test has to list only the failures it wants.
        mv_moves.push_back(cr_position);
        return mv_move_results.empty() ? ESuccess : takeFront(mv_move_results);
    }
    OnvifResult PtzGetPresets(std::list<PtzPreset>& r_presets) override
    {
        r_presets = mv_presets;
        return ESuccess;
    }
    OnvifResult PtzGetPosition(PtzPosition& r_position) override
    {
        r_position = mv_position;
        return ESuccess;
    }
    // This text turns up in square brackets in the log line for a failed capability request.
    void GetLastErrMsg(std::string& r_message) override { r_message = "scripted failure"; }

    std::optional<PtzCapability> mv_capability;
    OnvifResult mv_capability_result = ESuccess;
    std::list<PtzRange> mv_ranges;
    // Used up from the front, one entry for each move.
    std::list<OnvifResult> mv_move_results;
    std::vector<PtzPosition> mv_moves;
    std::list<PtzPreset> mv_presets;
    PtzPosition mv_position;

private:
    // The list must not be empty, since front() on an empty list is undefined; PtzAbsoluteMove
    // checks that first.
    static OnvifResult takeFront(std::list<OnvifResult>& r_list)
    {
        const OnvifResult v_front = r_list.front();
        r_list.pop_front();
        return v_front;
    }
};

// Pan and tilt lie symmetrically around 0 while zoom starts at 0, so a zoom limit of 500 puts a
// rate of 0.5 at 250.
PtzRange GenericRange(float v_pan, float v_tilt, float v_zoom)
{
    PtzRange v_range;
    v_range.mv_PanTiltSpace = GENERIC_PAN_TILT_SPACE;
    v_range.mv_ZoomSpace = GENERIC_ZOOM_SPACE;
    v_range.mv_PanRange = FloatRangeDt{-v_pan, v_pan};
    v_range.mv_TiltRange = FloatRangeDt{-v_tilt, v_tilt};
    v_range.mv_ZoomRange = FloatRangeDt{0.0F, v_zoom};
    return v_range;
}

} // namespace

// Expected values computed apart, with exact rationals rounded to single precision after
// each step (one rounding for the fused multiply-add).
TEST(PtzConversion, ToTheCameraAndBack)
{
    // The tilt range is deliberately lopsided: its middle is -22.5, so a conversion that only
    // scales around 0 would fail. Pan is symmetric and would not show that mistake.
    const PanTilt v_wide(FloatRangeDt{-170.0F, 170.0F}, FloatRangeDt{-90.0F, 45.0F}, false, false);
    // Only the first of the two flags is set, and the cases below expect pan to change sign while
    // tilt stays as it was.
    const PanTilt v_inverted(FloatRangeDt{-170.0F, 170.0F}, FloatRangeDt{-90.0F, 45.0F}, true, false);
    // Pan and tilt are the input here, x and y the expected output.
    struct ToDevice {
        const PanTilt* mp_conv;
        float mv_pan;
        float mv_tilt;
        float mv_x;
        float mv_y;
    };
    // For a tilt of 0.3, (0.3 + 1) / 2 = 0.65 of the span of 135 is 87.75, and -90 + 87.75 =
    // -2.25; the further digits in the table are single-precision rounding. The comparison is
    // exact, so a reordered calculation can fail here although it is mathematically the same.
    const ToDevice v_to_device[] = {
        {&v_wide, 0.0F, -1.0F, 0.0F, -90.0F},
        {&v_wide, 1.0F, 1.0F, 170.0F, 45.0F},
        {&v_wide, -1.0F, 0.0F, -170.0F, -22.5F},
        {&v_wide, 0.5F, 0.3F, 85.0F, -2.2500033378601074F},
        {&v_wide, 0.1F, 0.1F, 17.000003814697266F, -15.749998092651367F},
        {&v_wide, 0.123F, -0.7F, 20.910003662109375F, -69.75F},
        {&v_wide, 2.0F, -3.0F, 340.0F, -225.0F}, // not clamped
        {&v_inverted, 1.0F, 1.0F, -170.0F, 45.0F},
    };
    for (const ToDevice& cr_case : v_to_device) {
        SCOPED_TRACE(cr_case.mv_pan);
        // 123 and 456 fit none of the cases, so an axis that the converter failed to overwrite
        // would be noticed.
        PtzPosition v_device = Device(123.0F, 456.0F, 0.5F);
        cr_case.mp_conv->ConvertToDevice(v_device, Rate(cr_case.mv_pan, cr_case.mv_tilt, std::nullopt));
        EXPECT_EQ(cr_case.mv_x, v_device.mv_PanTiltX.value());
        EXPECT_EQ(cr_case.mv_y, v_device.mv_PanTiltY.value());
        EXPECT_EQ(std::optional<float>(0.5F), v_device.mv_ZoomX) << "zoom left alone";
    }
    struct ToRate {
        const PanTilt* mp_conv;
        float mv_x;
        float mv_y;
        float mv_pan;
        float mv_tilt;
    };
    // Unlike the other direction, this one limits its result: x = 255 would be 1.5 and y = -300
    // about -4.11, and they come out as 1 and -1.
    const ToRate v_to_rate[] = {
        {&v_wide, 170.0F, 45.0F, 1.0F, 1.0F},
        {&v_wide, 255.0F, -300.0F, 1.0F, -1.0F}, // clamped
        {&v_wide, 12.345F, 12.345F, 0.07261765003204346F, 0.5162222385406494F},
        {&v_wide, -33.3F, -33.3F, -0.1958823800086975F, -0.15999996662139893F},
        {&v_inverted, 170.0F, 45.0F, -1.0F, 1.0F},
    };
    for (const ToRate& cr_case : v_to_rate) {
        SCOPED_TRACE(cr_case.mv_x);
        PtzRatePosition v_rate = Rate(9.0F, 9.0F, 0.5F);
        cr_case.mp_conv->ConvertToRate(v_rate, Device(cr_case.mv_x, cr_case.mv_y, std::nullopt));
        EXPECT_EQ(cr_case.mv_pan, v_rate.mv_Pan.value());
        EXPECT_EQ(cr_case.mv_tilt, v_rate.mv_Tilt.value());
        EXPECT_EQ(std::optional<float>(0.5F), v_rate.mv_Zoom);
    }
    // Each axis is converted by itself: a device position with x but no y gives a pan and leaves
    // the tilt without a value.
    PtzRatePosition v_only_pan;
    v_wide.ConvertToRate(v_only_pan, Device(0.0F, std::nullopt, std::nullopt));
    EXPECT_EQ(std::optional<float>(0.0F), v_only_pan.mv_Pan);
    EXPECT_FALSE(v_only_pan.mv_Tilt.has_value());
}

TEST(PtzConversion, Zoom)
{
    const Zoom v_unit(FloatRangeDt{0.0F, 1.0F}, false);
    const Zoom v_wide(FloatRangeDt{1.0F, 9999.0F}, false);
    const Zoom v_inverted(FloatRangeDt{0.0F, 1.0F}, true);
    // The same pair serves both loops; the first takes the rate as input and the device value as
    // expected, the second the other way round.
    struct Case {
        const Zoom* mp_conv;
        float mv_rate;
        float mv_device;
    };
    // Zoom rates run from 0 to 1, not from -1. On 1..9999 a rate of 0.7 gives 1 + 0.7 * 9998 =
    // 6999.6, and inverted on 0..1 a rate of 0.25 gives 0.75.
    for (const Case& cr_case : {Case{&v_unit, 0.25F, 0.25F}, Case{&v_wide, 0.7F, 6999.60009765625F},
                                Case{&v_wide, 0.33F, 3300.340087890625F}, Case{&v_inverted, 0.25F, 0.75F}}) {
        SCOPED_TRACE(cr_case.mv_rate);
        PtzPosition v_device;
        cr_case.mp_conv->ConvertToDevice(v_device, Rate(std::nullopt, std::nullopt, cr_case.mv_rate));
        EXPECT_EQ(cr_case.mv_device, v_device.mv_ZoomX.value());
    }
    // 1.5 and -0.2 lie outside the camera's range and are limited to 1 and 0. On the wide range
    // 1234.5 gives 1233.5 / 9998, about 0.12337.
    for (const Case& cr_case : {Case{&v_unit, 1.0F, 1.5F}, Case{&v_unit, 0.0F, -0.2F}, Case{&v_wide, 0.12337467819452286F, 1234.5F},
                                Case{&v_wide, 0.7777555584907532F, 7777.0F}, Case{&v_inverted, 0.25F, 0.75F}}) {
        SCOPED_TRACE(cr_case.mv_device);
        PtzRatePosition v_rate;
        cr_case.mp_conv->ConvertToRate(v_rate, Device(std::nullopt, std::nullopt, cr_case.mv_device));
        EXPECT_EQ(cr_case.mv_rate, v_rate.mv_Zoom.value());
    }
}

TEST(PtzConversion, DegenerateRangeGivesNoNaN)
{
    // Both limits are equal, so a plain division by the width would be 0 / 0 for a value on the
    // limit, which is NaN.
    const PanTilt v_flat(FloatRangeDt{5.0F, 5.0F}, FloatRangeDt{5.0F, 5.0F}, false, false);
    const Zoom v_flat_zoom(FloatRangeDt{0.3F, 0.3F}, false);
    struct Case {
        float mv_device;
        float mv_pan;
        float mv_zoom_device;
        float mv_zoom;
    };
    // On the single value the rate is 0, above it the upper limit 1, below it the lower limit: -1
    // for pan and tilt but 0 for zoom.
    for (const Case& cr_case : {Case{5.0F, 0.0F, 0.3F, 0.0F}, Case{6.0F, 1.0F, 0.5F, 1.0F}, Case{4.0F, -1.0F, 0.1F, 0.0F}}) {
        SCOPED_TRACE(cr_case.mv_device);
        PtzRatePosition v_rate;
        v_flat.ConvertToRate(v_rate, Device(cr_case.mv_device, cr_case.mv_device, std::nullopt));
        v_flat_zoom.ConvertToRate(v_rate, Device(std::nullopt, std::nullopt, cr_case.mv_zoom_device));
        EXPECT_EQ(cr_case.mv_pan, v_rate.mv_Pan.value());
        EXPECT_EQ(cr_case.mv_pan, v_rate.mv_Tilt.value());
        EXPECT_EQ(cr_case.mv_zoom, v_rate.mv_Zoom.value());
    }
    // In the other direction a range without width has one possible answer, so a pan rate of 0.5
    // lands on 5.
    PtzPosition v_device;
    v_flat.ConvertToDevice(v_device, Rate(0.5F, -1.0F, std::nullopt));
    EXPECT_EQ(5.0F, v_device.mv_PanTiltX.value());
    // The lengths agree with the two space URIs written out in the camera test at the end, so a
    // character lost or added in a constant shows up here.
    EXPECT_EQ(FixedString(GENERIC_PAN_TILT_SPACE).GetLength(), 66U);
    EXPECT_EQ(FixedString(GENERIC_ZOOM_SPACE).GetLength(), 63U);
}

TEST(PtzConversion, NothingWithoutConverters)
{
    const auto p_handler = std::make_shared<ScriptedPtz>();
    ScriptedPtz& v_handler = *p_handler;
    // Null converters are allowed and mean that no range is known yet. The calls then answer -1,
    // and the move must not reach the handler.
    PTZ v_ptz(p_handler, nullptr, nullptr);
    EXPECT_FALSE(v_ptz.PTZRangeExists());
    EXPECT_EQ(-1, v_ptz.PTZAbsoluteMoveRate(Rate(0.1F, 0.1F, 0.1F)));
    PtzRatePosition v_rate;
    EXPECT_EQ(-1, v_ptz.PTZGetPositionRate(v_rate));
    std::vector<PresetRate_Tag> v_presets;
    EXPECT_EQ(-1, v_ptz.PTZGetPresetsRate(v_presets));
    EXPECT_FALSE(v_ptz.PTZPresetExists(FixedString("1")));
    EXPECT_TRUE(v_handler.mv_moves.empty());
}

TEST(PtzConversion, RangeRebuildChoice)
{
    const auto p_handler = std::make_shared<ScriptedPtz>();
    ScriptedPtz& v_handler = *p_handler;
    PTZ v_ptz(p_handler, nullptr, nullptr);
    // Two pan/tilt spaces: none wanted; only the generic zoom space: the first record
    // without a pan/tilt space and with the generic zoom space.
    PtzCapability v_capability;
    v_capability.mv_AbsolutePanTiltPositionSpace = std::vector<std::string>{GENERIC_PAN_TILT_SPACE, "http://example.com/pt"};
    v_capability.mv_AbsoluteZoomPositionSpace = std::vector<std::string>{GENERIC_ZOOM_SPACE};
    v_handler.mv_capability = v_capability;
    // The three records differ in their zoom limit so that the result tells which one was chosen:
    // at a rate of 0.5 they would give 50, 250 and 450.
    PtzRange v_with_pan_tilt = GenericRange(1.0F, 1.0F, 100.0F);
    PtzRange v_zoom_only = GenericRange(1.0F, 1.0F, 500.0F);
    v_zoom_only.mv_PanTiltSpace.reset();
    PtzRange v_later = v_zoom_only;
    v_later.mv_ZoomRange = FloatRangeDt{0.0F, 900.0F};
    v_handler.mv_ranges = {v_with_pan_tilt, v_zoom_only, v_later};
    ASSERT_TRUE(v_ptz.PTZUpdateRange());
    PtzPosition v_device;
    // Pan and tilt rates are passed too, to show that they are dropped without an error when only
    // a zoom converter exists.
    v_ptz.ConvertToDevice(v_device, Rate(0.5F, 0.5F, 0.5F));
    EXPECT_EQ(std::optional<float>(250.0F), v_device.mv_ZoomX);
    EXPECT_FALSE(v_device.mv_PanTiltX.has_value()) << "no pan/tilt converter";

    // A capability without the pan/tilt list: only the check's line, no exception.
    testsupport::LogCapture v_log(6);
    // The zoom list is still there, so the update can still succeed with zoom alone.
    v_capability.mv_AbsolutePanTiltPositionSpace.reset();
    v_handler.mv_capability = v_capability;
    EXPECT_TRUE(v_ptz.PTZUpdateRange());
    EXPECT_TRUE(v_log.Contains("Pan/Tilt Position Space Information does not exist."));

    // A failed request is treated differently from a missing list: it is logged and then thrown,
    // so callers of PTZUpdateRange must expect an exception.
    v_handler.mv_capability_result = EFailure;
    try {
        v_ptz.PTZUpdateRange();
        FAIL() << "no exception";
    } catch (const OnvifUtil::OnvifCheckFailed& cr_e) {
        EXPECT_STREQ("[ONVIF Check Failed] IOnvifHandler::GetPtzCapability() has failed.", cr_e.what());
    }
    EXPECT_TRUE(v_log.Contains("IOnvifHandler::GetPtzCapability() has failed[scripted failure]."));
}

TEST(PtzConversion, FailedMoveWithoutCapabilityIsNotRetried)
{
    const auto p_handler = std::make_shared<ScriptedPtz>();
    ScriptedPtz& v_handler = *p_handler;
    PTZ v_ptz(p_handler, std::make_shared<PanTilt>(FloatRangeDt{-1.0F, 1.0F}, FloatRangeDt{-1.0F, 1.0F}, false, false), nullptr);
    // Just one failure is scripted, so a second move would succeed. A retry would therefore change
    // both the result and the count of moves.
    v_handler.mv_move_results = {EFailure};
    testsupport::LogCapture v_log(6);
    EXPECT_EQ(EFailure, v_ptz.PTZAbsoluteMoveRate(Rate(0.5F, 0.5F, 0.5F)));
    EXPECT_EQ(1U, v_handler.mv_moves.size());
    EXPECT_EQ(1U, v_log.Count("[ERROR]"));
    EXPECT_TRUE(v_log.Contains("[INFO ]"));
    EXPECT_TRUE(v_log.Contains("IOnvifHandler::GetPtzCapability() returned an Empty Information."));
}

TEST(PtzConversion, PresetsInNormalisedForm)
{
    const auto p_handler = std::make_shared<ScriptedPtz>();
    ScriptedPtz& v_handler = *p_handler;
    PTZ v_ptz(p_handler, std::make_shared<PanTilt>(FloatRangeDt{-100.0F, 100.0F}, FloatRangeDt{-50.0F, 50.0F}, false, false),
              nullptr);
    // The three presets cover the gaps a camera may leave: a complete one, one with a token only,
    // and one with an empty name and no token.
    v_handler.mv_presets = {PtzPreset{std::string("door"), std::string("1"), Device(50.0F, -50.0F, 3.0F)},
                            PtzPreset{std::nullopt, std::string("2"), std::nullopt},
                            PtzPreset{std::string(""), std::nullopt, std::nullopt}};
    // The vector starts longer than the camera's list and with a name filled in, to show that it
    // is cut to three entries while the remaining elements are reused, not cleared.
    std::vector<PresetRate_Tag> v_presets(5);
    v_presets[1].mv_Name = FixedString("kept");
    ASSERT_EQ(ESuccess, v_ptz.PTZGetPresetsRate(v_presets));
    ASSERT_EQ(3U, v_presets.size());
    EXPECT_STREQ("door", v_presets[0].mv_Name.GetString());
    // 50 on a range of -100..100 is 0.5, and -50 on -50..50 is the lower end, -1.
    EXPECT_EQ(std::optional<float>(0.5F), v_presets[0].mv_Position.mv_Pan);
    EXPECT_EQ(std::optional<float>(-1.0F), v_presets[0].mv_Position.mv_Tilt);
    EXPECT_FALSE(v_presets[0].mv_Position.mv_Zoom.has_value()) << "no zoom converter held";
    EXPECT_STREQ("kept", v_presets[1].mv_Name.GetString()) << "no name: the earlier value stays";
    EXPECT_STREQ("", v_presets[2].mv_Name.GetString());

    testsupport::LogCapture v_log(6);
    // The lookup goes by token; this preset has no name, which the log notes without spoiling the
    // match.
    EXPECT_TRUE(v_ptz.PTZPresetExists(FixedString("2")));
    EXPECT_TRUE(v_log.Contains("No Name"));
    // The lookup before has logged its own preset lines, which would spoil the counts that follow.
    v_log.Clear();
    EXPECT_FALSE(v_ptz.PTZPresetExists(FixedString("9")));
    // A search without a match passes all three presets: two with a token and one without.
    EXPECT_EQ(2U, v_log.Count("Preset Token: "));
    EXPECT_EQ(1U, v_log.Count("No Token"));

    v_handler.mv_position = Device(-100.0F, 0.0F, std::nullopt);
    PtzRatePosition v_rate = Rate(std::nullopt, std::nullopt, 0.3F);
    ASSERT_EQ(ESuccess, v_ptz.PTZGetPositionRate(v_rate));
    EXPECT_EQ(std::optional<float>(-1.0F), v_rate.mv_Pan);
    EXPECT_EQ(std::optional<float>(0.0F), v_rate.mv_Tilt);
    EXPECT_EQ(std::optional<float>(0.3F), v_rate.mv_Zoom) << "no zoom converter: left as passed";
}

// Against the fake camera: the camera changed its ranges and refuses the first move; the
// ranges are rebuilt and the move sent again with the new conversion.
TEST(PtzConversionCamera, MoveRetriedWithTheCamerasNewRanges)
{
    onviftest::CameraPeer v_peer;
    ASSERT_TRUE(v_peer.IsReady());
    std::shared_ptr<OnvifHandler> p_handler = v_peer.NewHandler();
    ASSERT_EQ(ESuccess, v_peer.Init(*p_handler));
    PTZ v_ptz(p_handler, nullptr, nullptr);
    // This first update has to come before the camera is patched, so that the converters hold
    // ranges that are out of date when the move is made.
    ASSERT_TRUE(v_ptz.PTZUpdateRange()) << "the generic spaces of -1..1 and 0..1";
    v_peer.Camera().Patch(R"({"ptz_spaces": {
        "pan_tilt": [{"uri": "http://www.onvif.org/ver10/tptz/PanTiltSpaces/PositionGenericSpace", "x": [-170, 170], "y": [-90, 45]}],
        "zoom": [{"uri": "http://www.onvif.org/ver10/tptz/ZoomSpaces/PositionGenericSpace", "x": [1, 9999]}]}})");
    // The journal compared below must begin with the move, without the requests of the set-up and
    // the first range update.
    v_peer.Camera().Reset();
    // The refusal holds for one request only, so the repeated move gets through.
    v_peer.Camera().Control(R"({"action": "AbsoluteMove", "status": 500, "body": "moving", "times": 1})");
    EXPECT_EQ(ESuccess, v_ptz.PTZAbsoluteMoveRate(Rate(0.1F, 0.3F, 0.7F)));
    // The order is the proof: the refused move, the configuration requests of the rebuild, then
    // exactly one more move.
    const std::vector<std::string> v_expected{"AbsoluteMove", "GetConfiguration", "GetConfiguration", "GetConfigurationOptions",
                                              "AbsoluteMove"};
    EXPECT_EQ(v_expected, v_peer.Camera().Journal());
    // The position is read from the handler directly, in device units, so a wrong converter in
    // v_ptz cannot hide its own error.
    PtzPosition v_head;
    ASSERT_EQ(ESuccess, p_handler->PtzGetPosition(v_head));
    // 17.000004, -2.2500033 and 6999.6001 with the new ranges, as written on the wire (six
    // significant digits); with the old ranges the head would be at 0.1, 0.3 and 0.7.
    EXPECT_EQ(std::optional<float>(17.0F), v_head.mv_PanTiltX);
    EXPECT_EQ(std::optional<float>(-2.25F), v_head.mv_PanTiltY);
    EXPECT_EQ(std::optional<float>(6999.6F), v_head.mv_ZoomX);
    PtzRatePosition v_rate;
    ASSERT_EQ(ESuccess, v_ptz.PTZGetPositionRate(v_rate));
    // A tolerance is needed here because the camera holds the rounded 17, not 17.000004, so the
    // way back need not give exactly the same float as 0.1.
    EXPECT_NEAR(0.1F, v_rate.mv_Pan.value(), 1e-6F);
    v_peer.Camera().ExpectNoInvalidRequests();
}
