// DURedEzo_ClickCentering.cpp
// "desiredClickCentering": the clicked point of the recorded picture (0 to 1 each way)
// becomes picture pixels of the pending movie setting's resolution, and the camera is
// asked through VAPIX to centre its view there.
#include "DURedEzo_PtzProcedures.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "DURedEzo_AplEventMediator.h"
#include "DURedEzo_AplEventMediatorStart.h"
#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_H264MovieCamera.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_PayloadReader.h"
#include "DURedEzo_PtzProcedureSupport.h"

namespace DURedEzo_RazirOvEVud {

namespace {

std::mutex sv_config_mutex; // guards sv_config
VAPIXClientConfig sv_config;

// The largest picture side that the VAPIX request can carry (16-bit numbers).
constexpr int32_t MAX_PICTURE_SIDE = 65535;

// A coordinate of the click, 0 to 1; the outcome of its reading.
struct Coordinate {
    const char* cp_item;
    double mv_value = -1.0; // -1 when not read (so the log line shows it)
};

// A missing coordinate: the lookup's text goes to the fault report, the answer names the
// item.
struct MissingCoordinate {
    explicit MissingCoordinate(AplEventDirectMethod& r_event) : mr_event(r_event) {}
    void operator()(const FixedString& cr_name, const FixedString& cr_text) const
    {
        FaultReportQueue::SetErrorInfo(errorSoftException, cr_text);
        char v_message[128];
        std::snprintf(v_message, sizeof(v_message), "The %s does not exist.", cr_name.GetString());
        mr_event.SetResult(METHOD_STATUS_PARAMETER_ERROR, FixedString(("parameterError: " + std::string(cr_name.GetString())).c_str()),
                           FixedString(v_message));
    }
    AplEventDirectMethod& mr_event; // borrowed for the read
};

// Reads one coordinate; false (the event answered) when it is missing or outside 0 to 1.
bool ReadCoordinate(AplEvent_OnClickCentering& r_event, Coordinate& r_coordinate)
{
    bool v_read = true;
    double v_value = 0.0;
    GetJsonValueFromDeviceMethodCBPayload(v_read, v_value, r_event.GetPayload(), FixedString(r_coordinate.cp_item),
                                          FixedString("clickCentering"), MissingCoordinate(r_event));
    if (!v_read) {
        return false;
    }
    r_coordinate.mv_value = v_value;
    if (v_value < 0.0 || v_value > 1.0) {
        char v_message[128];
        std::snprintf(v_message, sizeof(v_message), "The %s should be in range 0 ~ 1", r_coordinate.cp_item);
        r_event.SetResult(METHOD_STATUS_PARAMETER_ERROR,
                          FixedString(("parameterError: " + std::string(r_coordinate.cp_item)).c_str()), FixedString(v_message));
        return false;
    }
    return true;
}

// The picture size of the pending movie setting. Throws std::bad_optional_access when the
// setting has no resolution, std::out_of_range when a side lies outside 1 to 65,535 (the
// request carries 16-bit numbers: a larger side would arrive cut, a negative one wrapped,
// and the click would land elsewhere).
void ReadPictureSize(const H264MovieCamera& cr_movie, uint32_t& r_width, uint32_t& r_height)
{
    const PendingMovieSetting v_setting = cr_movie.GetPendingMovieSetting();
    const ONVIFCommunicationLib::VideoResolutionDt v_resolution = v_setting.mv_config.mv_Resolution.value();
    DUREDEZO_LOG(LOG_LV_DEBUG, "[clickCentering] v_resolution_Width: %d v_resolution_Height: %d", v_resolution.mv_Width,
                 v_resolution.mv_Height);
    if (v_resolution.mv_Width < 1 || v_resolution.mv_Width > MAX_PICTURE_SIDE || v_resolution.mv_Height < 1 ||
        v_resolution.mv_Height > MAX_PICTURE_SIDE) {
        char v_message[128];
        std::snprintf(v_message, sizeof(v_message),
                      "The resolution of the movie setting (%dx%d) is out of range 1 ~ %d.", v_resolution.mv_Width,
                      v_resolution.mv_Height, MAX_PICTURE_SIDE);
        DUREDEZO_LOG(LOG_LV_ERROR, "[clickCentering] %s", v_message);
        throw std::out_of_range(v_message);
    }
    r_width = static_cast<uint32_t>(v_resolution.mv_Width);
    r_height = static_cast<uint32_t>(v_resolution.mv_Height);
}

void CentreOnClick(MainEventThread& r_mother, AplEvent_OnClickCentering& r_event)
{
    if (!AvailablePtz(r_mother, r_event)) {
        return;
    }
    (void)r_mother.GetTelkCamDriver(); // asserts that the camera side has started
    Coordinate v_x{"coordinate_X"};
    Coordinate v_y{"coordinate_Y"};
    const bool v_accepted = ReadCoordinate(r_event, v_x) && ReadCoordinate(r_event, v_y);
    DUREDEZO_LOG(LOG_LV_DEBUG, "[clickCentering] v_coordinate_X: %lf v_coordinate_Y: %lf", v_x.mv_value, v_y.mv_value);
    if (!v_accepted) {
        return;
    }
    const std::shared_ptr<IH264Movie> p_movie = r_mother.GetH264Movie();
    const H264MovieCamera* cp_camera_movie = dynamic_cast<const H264MovieCamera*>(p_movie.get());
    if (cp_camera_movie == nullptr) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[clickCentering] GetH264MoviePtr cannot be obtained and is NULL.");
        r_event.SetResult(METHOD_STATUS_FAILURE, MethodCodeUnknownError,
                          FixedString("GetH264MoviePtr cannot be obtained and is NULL"));
        return;
    }
    uint32_t v_width = 0;
    uint32_t v_height = 0;
    ReadPictureSize(*cp_camera_movie, v_width, v_height);
    // Within 0 to the last pixel: truncated toward zero, and at most 65,534.
    const auto v_pixel_x = static_cast<uint32_t>(static_cast<double>(v_width - 1) * v_x.mv_value);
    const auto v_pixel_y = static_cast<uint32_t>(static_cast<double>(v_height - 1) * v_y.mv_value);
    const FixedString v_user = r_mother.GetSettingMng().GetAppSetting()->mv_vapix_user_name;
    if (VAPIXClickCentering(v_user, v_pixel_x, v_pixel_y, v_width, v_height, GetClickCenteringConfig())) {
        r_event.SetResultOK();
        return;
    }
    r_event.SetResult(METHOD_STATUS_FAILURE, MethodCodeUnknownError, FixedString("Click Centering CGI failed."));
}

} // namespace

void RunClickCentering(MainEventThread& r_mother, AplEvent_OnClickCentering& r_event)
{
    // The VAPIX client's failures (credential lookup, transfer, time-out) are answered
    // "cameraControlError" with its text.
    RunPtzProcedure(r_event, "AplEvent_OnClickCentering", METHOD_STATUS_FAILURE, PtzCodeCameraControlError,
                    [&] { CentreOnClick(r_mother, r_event); });
}

void SetClickCenteringConfig(const VAPIXClientConfig& cr_config)
{
    std::lock_guard<std::mutex> v_lock(sv_config_mutex);
    sv_config = cr_config;
}

VAPIXClientConfig GetClickCenteringConfig()
{
    std::lock_guard<std::mutex> v_lock(sv_config_mutex);
    return sv_config;
}

void StartProcedures::OnClickCentering(MainEventThread& r_mother, AplEvent_OnClickCentering& r_event)
{
    RunClickCentering(r_mother, r_event);
}

} // namespace DURedEzo_RazirOvEVud
