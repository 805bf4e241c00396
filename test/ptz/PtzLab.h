// PtzLab.h
// The PTZ commands through the whole client in this process: the fake ONVIF camera with
// its PTZ head, the fake service sending direct methods over a real control channel, and
// the event thread with the start procedures, after a real camera start and camera
// information report (which builds the PTZ object).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/CameraTestSupport.h"

namespace ptztest {

using namespace DURedEzo_RazirOvEVud;

// A camera whose generic spaces (and configuration limits) are pan -180 to 180, tilt -90
// to 90 and zoom 0 to 1; the head at pan 10, tilt -20, zoom 0.25, home at -90, 45, 0.5,
// and one preset "1" ("door") at 90, -45, 0.75. cr_extra: further top-level keys ("" or
// "\"key\":value,...").
std::string WideRangeScenario(const std::string& cr_extra = "");

// The head of the fake camera.
struct HeadPosition {
    double pan = 0.0;
    double tilt = 0.0;
    double zoom = 0.0;
};

class PtzLab
{
public:
    // v_address: this test program's loopback address of the fake service.
    explicit PtzLab(unsigned v_address, const std::string& cr_scenario = WideRangeScenario());

    // Starts everything and runs the camera start and, unless v_report is false, the
    // camera information report (answered by the service at once); true when they came
    // through.
    bool Start(bool v_report = true);

    // Sends the direct method with the job id "j<n>" and the JSON members cr_items
    // ("" or "\"home\":true,..."), waits for its final answer and for the dispatcher to be
    // idle again; returns that answer from its "result" member on, e.g.
    // "\"result\":\"OK\"}" (empty when none came within the limit).
    std::string Call(const std::string& cr_method, const std::string& cr_items, int v_timeout_ms = 30000);
    // The job id of the last Call.
    std::string LastJob() const { return "j" + std::to_string(mv_jobs); }
    // The reports the service received, in order.
    std::vector<std::string> Bodies() const { return mv_lab.mv_service.ReportBodies(); }

    // The camera: checks that it saw no invalid request, then forgets its journal and
    // misbehaviour rules (the head and the presets stay).
    void ResetCamera();
    // The actions the camera received since the last reset, in order.
    std::vector<std::string> Journal() { return mv_lab.mv_camera.Journal(); }
    // The SOAP texts of the requests of one action since the last reset.
    std::vector<std::string> RequestsOf(const std::string& cr_action);
    HeadPosition Head();
    // The camera's presets as "token|name|pan|tilt|zoom" lines.
    std::vector<std::string> Presets();

    // Runs cr_work on the event thread and waits for it (bounded); false when it did not
    // end in time.
    bool OnEventThread(const std::function<void(MainEventThread&)>& cr_work);
    // Gives the recorder that the camera start made a pending movie setting of that
    // resolution (none: a setting without one); false when there is no such recorder.
    bool SeedMovieSetting(std::optional<std::pair<int32_t, int32_t>> v_resolution);

    MainEventThread& Thread() { return mv_lab.Thread(); }
    cameratest::CameraLab mv_lab;

private:
    // GET /_state of the camera as a parsed object.
    std::shared_ptr<JSONValueBase> State();

    std::string mv_scenario;
    int mv_jobs = 0;
};

// The answers of Call.
std::string Ok();
std::string Ng(const std::string& cr_code, const std::string& cr_message);

// The value of an attribute of the first element with that local name in a SOAP text
// (e.g. Attribute(body, "PanTilt", "x")); "<none>" when absent.
std::string Attribute(const std::string& cr_xml, const std::string& cr_element, const std::string& cr_attribute);
// Whether the SOAP text holds an element of that local name.
bool HasElement(const std::string& cr_xml, const std::string& cr_element);
// The text of the first element with that local name in a SOAP text; "<none>" when absent.
std::string ElementText(const std::string& cr_xml, const std::string& cr_element);

// Takes every queued fault report: "code|message" each.
std::vector<std::string> TakeFaults();

} // namespace ptztest
