// PtzLab.cpp
#include "ptz/PtzLab.h"

#include <cstdio>

#include "DURedEzo_AplEventMediatorStart.h"
#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_H264MovieCamera.h"
#include "DURedEzo_JSON.h"
#include "OnvifClient.h"
#include "support/LoopbackBlock.h"

namespace ptztest {

namespace {

// Drives a client under test through a lab and reduces what came back to plain strings that a test
// can compare. Start has to succeed first, because the other lab methods work on the camera and
// event thread that it brings up. Call then sends a method as JSON and picks its answer out of the
// service's report list by job id, while RequestsOf, Head and Presets ask the fake camera what
// reached it. The free functions cut values out of SOAP texts by string search and empty the fault
// queue, which the whole process shares.
const std::string GENERIC_PT = ONVIFCommunicationLib::GENERIC_PAN_TILT_SPACE;
const std::string GENERIC_ZOOM = ONVIFCommunicationLib::GENERIC_ZOOM_SPACE;

// The cast to a reference throws std::bad_cast when the value is not a JSON object, so a wrong
// shape ends the test instead of reading as a default.
std::shared_ptr<JSONValueBase> Member(const JSONValueBase& cr_object, const char* cp_name)
{
    return dynamic_cast<const JSONValue_Object&>(cr_object).GetValue(cp_name);
}

std::string Text(const JSONValueBase& cr_object, const char* cp_name)
{
    // The pointer from Member is a temporary that lives until the end of this statement, so the
    // text has to be returned as a copy.
    return dynamic_cast<const JSONValue_String&>(*Member(cr_object, cp_name)).GetValue();
}

double Number(const JSONValueBase& cr_object, const char* cp_name)
{
    return dynamic_cast<const JSONValue_Number&>(*Member(cr_object, cp_name)).GetValue();
}

std::string NumberText(double v_value)
{
    // %g drops trailing zeros and keeps six significant digits, so 90.0 becomes "90" and 0.75
    // stays "0.75"; expected preset lines must be written that way.
    char v_text[32];
    std::snprintf(v_text, sizeof(v_text), "%g", v_value);
    return v_text;
}

// The quoted form of a text in the JSON that the client writes (no escapes needed here).
std::string Quoted(const std::string& cr_text)
{
    return "\"" + cr_text + "\"";
}

} // namespace

std::string WideRangeScenario(const std::string& cr_extra)
{
    // cr_extra lands directly between the brace and the first fixed key, so a non-empty one must
    // end with its own comma.
    return std::string("{") + cr_extra +
           "\"ptz_configurations\":[{\"token\":\"ptz-1\",\"name\":\"ptz\",\"node\":\"node-1\",\"pt_space\":\"" +
           GENERIC_PT + "\",\"zoom_space\":\"" + GENERIC_ZOOM +
           "\",\"pt_limits\":[-180,180,-90,90],\"zoom_limits\":[0,1]}],"
           "\"ptz_spaces\":{\"pan_tilt\":[{\"uri\":\"" +
           GENERIC_PT + "\",\"x\":[-180,180],\"y\":[-90,90]}],\"zoom\":[{\"uri\":\"" + GENERIC_ZOOM +
           "\",\"x\":[0,1]}]},"
           "\"position\":{\"pan\":10.0,\"tilt\":-20.0,\"zoom\":0.25},"
           "\"home\":{\"pan\":-90.0,\"tilt\":45.0,\"zoom\":0.5},"
           "\"presets\":[{\"token\":\"1\",\"name\":\"door\",\"pan\":90.0,\"tilt\":-45.0,\"zoom\":0.75}]}";
}

PtzLab::PtzLab(unsigned v_address, const std::string& cr_scenario)
    : mv_lab(testsupport::LoopbackAddress(v_address)), mv_scenario(cr_scenario)
{
}

bool PtzLab::Start(bool v_report)
{
    // The scenario is handed over before the lab starts, so the camera start already meets these
    // spaces, limits and presets.
    mv_lab.mv_camera.Scenario(mv_scenario);
    if (!mv_lab.Start({"--reply-device"})) {
        return false;
    }
    Thread().SetEventProcedures(std::make_shared<StartProcedures>());
    if (!cameratest::RunCamStart(Thread())) {
        return false;
    }
    if (v_report) {
        mv_lab.PostReport();
        if (!mv_lab.WaitBody("\"method\":\"requestSetting\"", 30000)) {
            return false;
        }
    }
    // The start itself makes camera requests and may queue faults; clearing both lets a test see
    // just what its own calls cause.
    ResetCamera();
    TakeFaults();
    return true;
}

std::string PtzLab::Call(const std::string& cr_method, const std::string& cr_items, int v_timeout_ms)
{
    // Counting up before the id is built makes the first call "j1" and lets LastJob still name
    // this call after it returns.
    ++mv_jobs;
    const std::string v_job = LastJob();
    // The comma is written only when there are items: a first call of "requestReportPtz" without
    // items sends {"method":"requestReportPtz","job_id":"j1"}.
    const std::string v_body = "{\"method\":" + Quoted(cr_method) + ",\"job_id\":" + Quoted(v_job) +
                               (cr_items.empty() ? "" : "," + cr_items) + "}";
    EXPECT_EQ("OK", mv_lab.ServiceCommand("send " + servercommtest::MethodMessageHex(v_body)));
    // This is matched as literal text, so the client must write these three members first and in
    // this order. The closing quote after the job id keeps "j1" from matching the report of "j10".
    const std::string v_head = "{\"method\":\"reportResult\",\"job_id\":" + Quoted(v_job) +
                               ",\"cause_method\":" + Quoted(cr_method) + ",";
    std::string v_answer;
    const bool v_answered = testsupport::WaitUntil(
        [&] {
            for (const std::string& cr_body : Bodies()) {
                // rfind with position 0 tests for a prefix. The list still holds the reports of
                // earlier calls, which the job id rules out, and a "RECEIVED" report is only the
                // interim answer, so the wait goes on past it.
                if (cr_body.rfind(v_head, 0) == 0 && cr_body.find("\"result\":\"RECEIVED\"") == std::string::npos) {
                    v_answer = cr_body.substr(v_head.size());
                    return true;
                }
            }
            return false;
        },
        v_timeout_ms, 10);
    EXPECT_TRUE(v_answered) << "no answer to " << v_body;
    // The method's thread ends the method only after its answer has gone out.
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return Thread().GetDirectMethodState().GetProcessingMethod().IsEmpty(); }, 10000));
    return v_answer;
}

bool PtzLab::OnEventThread(const std::function<void(MainEventThread&)>& cr_work)
{
    auto p_event = std::make_shared<maineventtest::BlockingFuncEvent>(cr_work);
    // The work runs on the event thread while the caller blocks here, so call this from another
    // thread: the event thread would be waiting for itself.
    Thread().EnqueueRequest(p_event);
    return p_event->WaitProcDoneFor(30000);
}

bool PtzLab::SeedMovieSetting(std::optional<std::pair<int32_t, int32_t>> v_resolution)
{
    // The lab runs the camera start alone; the recorder is made as the start event makes
    // it after the camera start.
    if (!Thread().GetH264Movie() && !OnEventThread([](MainEventThread& r_thread) { r_thread.CreateH264Movie(); })) {
        return false;
    }
    // Holding the shared pointer keeps the recorder alive while the raw pointer from the cast is
    // in use.
    const std::shared_ptr<IH264Movie> p_held = Thread().GetH264Movie();
    auto* p_movie = dynamic_cast<H264MovieCamera*>(p_held.get());
    if (p_movie == nullptr) {
        return false;
    }
    // Built anew for each call, so without a resolution the field stays unset instead of keeping
    // the one from an earlier seed.
    PendingMovieSetting v_setting;
    if (v_resolution) {
        v_setting.mv_config.mv_Resolution = ONVIFCommunicationLib::VideoResolutionDt{v_resolution->first, v_resolution->second};
    }
    p_movie->SetPendingMovieSetting(v_setting);
    return true;
}

void PtzLab::ResetCamera()
{
    // The check has to come before the reset, which discards the record of what the camera saw.
    mv_lab.mv_camera.ExpectNoInvalidRequests();
    mv_lab.mv_camera.Reset();
}

std::vector<std::string> PtzLab::RequestsOf(const std::string& cr_action)
{
    std::vector<std::string> v_bodies;
    const std::shared_ptr<JSONValueBase> p_list = JSONValueBase::Parse(FixedString(mv_lab.mv_camera.Requests().c_str()));
    const auto& cr_array = dynamic_cast<const JSONValue_Array&>(*p_list);
    for (uint32_t v_i = 0; v_i < cr_array.GetCount(); ++v_i) {
        const std::shared_ptr<JSONValueBase> p_entry = cr_array.GetValue(v_i);
        if (Text(*p_entry, "action") == cr_action) {
            v_bodies.push_back(Text(*p_entry, "body"));
        }
    }
    return v_bodies;
}

std::shared_ptr<JSONValueBase> PtzLab::State()
{
    std::string v_reply;
    EXPECT_EQ(200, onviftest::HttpExchange("GET", mv_lab.mv_camera.BaseUrl() + "/_state", "", v_reply));
    return JSONValueBase::Parse(FixedString(v_reply.c_str()));
}

HeadPosition PtzLab::Head()
{
    // One fetch serves all three values, so they belong to the same moment even if the head is
    // moving.
    const std::shared_ptr<JSONValueBase> p_state = State(); // owns the tree that the members view
    const std::shared_ptr<JSONValueBase> p_position = Member(*p_state, "position");
    return HeadPosition{Number(*p_position, "pan"), Number(*p_position, "tilt"), Number(*p_position, "zoom")};
}

std::vector<std::string> PtzLab::Presets()
{
    std::vector<std::string> v_lines;
    const std::shared_ptr<JSONValueBase> p_state = State(); // owns the tree that the members view
    const std::shared_ptr<JSONValueBase> p_list = Member(*p_state, "presets");
    const auto& cr_array = dynamic_cast<const JSONValue_Array&>(*p_list);
    for (uint32_t v_i = 0; v_i < cr_array.GetCount(); ++v_i) {
        const std::shared_ptr<JSONValueBase> p_preset = cr_array.GetValue(v_i);
        // The preset of the default scenario comes out as "1|door|90|-45|0.75".
        v_lines.push_back(Text(*p_preset, "token") + "|" + Text(*p_preset, "name") + "|" +
                          NumberText(Number(*p_preset, "pan")) + "|" + NumberText(Number(*p_preset, "tilt")) + "|" +
                          NumberText(Number(*p_preset, "zoom")));
    }
    return v_lines;
}

std::string Ok()
{
    // There is no opening brace because Call cuts off everything before the "result" member.
    return "\"result\":\"OK\"}";
}

std::string Ng(const std::string& cr_code, const std::string& cr_message)
{
    // Code and message go in unescaped, so they must not contain quotes or backslashes.
    return "\"result\":\"NG\",\"code\":" + Quoted(cr_code) + ",\"message\":" + Quoted(cr_message) + "}";
}

namespace {

// Where the first start tag of that local name ("<prefix:Element ...>" or "<Element>")
// begins; npos when none.
size_t StartTag(const std::string& cr_xml, const std::string& cr_element)
{
    for (size_t v_at = cr_xml.find('<'); v_at != std::string::npos; v_at = cr_xml.find('<', v_at + 1)) {
        // In an end tag such as "</tt:PanTilt>" the slash follows at once, so the name comes out
        // empty and the tag is passed over.
        const size_t v_name_end = cr_xml.find_first_of(" />", v_at + 1);
        // With no delimiter left in the text, no later tag can be complete either.
        if (v_name_end == std::string::npos) {
            break;
        }
        std::string v_name = cr_xml.substr(v_at + 1, v_name_end - v_at - 1);
        // Cuts the namespace prefix: "tt:PanTilt" becomes "PanTilt", and a name without a colon
        // stays whole.
        v_name = v_name.substr(v_name.find(':') == std::string::npos ? 0 : v_name.find(':') + 1);
        if (v_name == cr_element) {
            return v_at;
        }
    }
    return std::string::npos;
}

} // namespace

std::string Attribute(const std::string& cr_xml, const std::string& cr_element, const std::string& cr_attribute)
{
    const size_t v_at = StartTag(cr_xml, cr_element);
    if (v_at != std::string::npos) {
        const size_t v_tag_end = cr_xml.find('>', v_at);
        const std::string v_tag = cr_xml.substr(v_at, v_tag_end - v_at);
        // The leading space keeps "x" from matching the end of a longer name such as "max". For
        // <tt:PanTilt x="0.5" y="1"> the value starts after x=" and runs to the next quote, giving
        // 0.5.
        const std::string v_key = " " + cr_attribute + "=\"";
        const size_t v_value = v_tag.find(v_key);
        if (v_value == std::string::npos) {
            // Only the first element of that name counts; a later one that has the attribute is
            // not tried.
            return "<none>";
        }
        const size_t v_start = v_value + v_key.size();
        return v_tag.substr(v_start, v_tag.find('"', v_start) - v_start);
    }
    return "<none>";
}

bool HasElement(const std::string& cr_xml, const std::string& cr_element)
{
    // Requiring a delimiter after the name keeps "Zoom" from matching "ZoomLimits".
    for (const char* cp_end : {" ", ">", "/"}) {
        if (cr_xml.find(":" + cr_element + cp_end) != std::string::npos ||
            cr_xml.find("<" + cr_element + cp_end) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string ElementText(const std::string& cr_xml, const std::string& cr_element)
{
    const size_t v_at = StartTag(cr_xml, cr_element);
    if (v_at == std::string::npos) {
        return "<none>";
    }
    const size_t v_start = cr_xml.find('>', v_at) + 1;
    return cr_xml.substr(v_start, cr_xml.find('<', v_start) - v_start);
}

std::vector<std::string> TakeFaults()
{
    std::vector<std::string> v_out;
    ErrorInfo v_fault;
    while (FaultReportQueue::PeekOldest(v_fault)) {
        // Both texts are copied into the line before the entry is removed. The explicit
        // std::string makes the first + a concatenation.
        v_out.push_back(std::string((*v_fault.mp_items)[FixedString("code")].GetString()) + "|" +
                        (*v_fault.mp_items)[FixedString("message")].GetString());
        FaultReportQueue::RemoveOldest();
    }
    return v_out;
}

} // namespace ptztest
