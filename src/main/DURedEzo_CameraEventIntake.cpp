// DURedEzo_CameraEventIntake.cpp
// The event callback of the notification listener: the gates (switch, schedule, pause),
// the parse, the pending entry of an Axis camera (alarm record) or of any other camera
// (length-prefixed text), and the append to the pending camera events.
//
// Runs on the listener thread. Nothing here waits for the event thread's processing mutex:
// the event thread holds it while it stops the camera driver, and that stop waits for this
// thread. The pending events have their own leaf mutex, the settings read here are
// swapped atomically, the holders have a leaf mutex of their own.
#include "DURedEzo_CameraEventIntake.h"

#include <algorithm>
#include <string>

#include "DURedEzo_AplEventMediator.h"
#include "DURedEzo_AxisEventHandler.h"
#include "DURedEzo_EventScenario.h"
#include "DURedEzo_Exception.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_Time.h"

namespace DURedEzo_RazirOvEVud {

namespace {

using ONVIFCommunicationLib::EventMessage;

const char* const LIVE_STREAM_TOPIC = "tns1:VideoSource/tnsaxis:LiveStreamAccessed";

void exitLine()
{
    DUREDEZO_LOG_AS(LOG_LV_DEBUG, "onEventNotification", "[Exit ] MainEventThread::onEventNotification()");
}

// The switch, the schedule and the pause, with the notification's local time and
// monotonic time. Nothing is logged for a notification that fails a gate.
bool passesGates(MainEventThread& r_mother, const SystemTime& cr_now, int64_t v_now_ms)
{
    const CameraSetting* cp_camera = r_mother.GetSettingMng().GetCameraSetting();
    const std::shared_ptr<const CaptureSchedule> p_schedule = cp_camera->GetCaptureSchedule();
    if (!p_schedule || !cp_camera->mv_switch_event_sensor.load() || !r_mother.GetCameraEventGate().IsOpen(v_now_ms)) {
        return false;
    }
    const std::shared_ptr<SystemTime> p_capture = p_schedule->GetNextCaptureTime(cr_now);
    return p_capture && SystemTime::Compare(*p_capture, cr_now) == 0;
}

// The parsed notification; its fields stay empty when the text does not parse.
EventMessage parseNotification(MainEventThread& r_mother, const std::string& cr_text)
{
    EventMessage v_message;
    // Looked up once and held: a handler dropped meanwhile (the camera side stopping) is
    // either found and used, or not found; never required and missing, which would queue
    // a fault report for what is no fault and lose the notification.
    const std::shared_ptr<MainEventThread::IOnvifHandler> p_handler = r_mother.FindOnvifInst();
    if (!p_handler) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[MainEventThread::onEventNotification] There is no ONVIF handler; the notification is not read.");
        return v_message;
    }
    (void)p_handler->ParseNotifyData(cr_text, v_message); // an unparsed text leaves the fields empty
    return v_message;
}

// Appends the entry unless another notification was accepted since the gates were passed.
void appendAccepted(MainEventThread& r_mother, std::shared_ptr<const CameraEventBytes> p_entry, int64_t v_now_ms)
{
    if (r_mother.GetCameraEventGate().Take(v_now_ms)) {
        r_mother.AddCameraEvent(std::move(p_entry));
    }
}

void skipLiveStream()
{
    DUREDEZO_LOG_AS(LOG_LV_TRACE, "onEventNotification", "[Event] skip VideoSource/LiveStreamAccessed event");
}

// An Axis camera: the alarm record. False when the exit line is not to be written.
bool takeAxisEvent(MainEventThread& r_mother, const std::string& cr_text, int64_t v_now_ms)
{
    const EventMessage v_message = parseNotification(r_mother, cr_text);
    if (v_message.mv_PropertyOperation == "Initialized") {
        return false; // the state at subscription time, not an event
    }
    if (v_message.mv_Topic == LIVE_STREAM_TOPIC) {
        skipLiveStream();
        return true;
    }
    DUREDEZO_LOG_AS(LOG_LV_TRACE, "onEventNotification", "[AxisCamera Event] Add event (Topic=\"%s\")",
                    v_message.mv_Topic.c_str());
    std::shared_ptr<const CameraEventBytes> p_record = r_mother.AxcamMakeEventMessage(v_message);
    if (!p_record) {
        return false;
    }
    appendAccepted(r_mother, std::move(p_record), v_now_ms);
    return true;
}

// Any other camera: the notification text behind its 16-bit big-endian length.
void takeTextEvent(MainEventThread& r_mother, const std::string& cr_text, int64_t v_now_ms)
{
    const EventMessage v_message = parseNotification(r_mother, cr_text);
    DUREDEZO_LOG_AS(LOG_LV_TRACE, "onEventNotification", "[Event] Topic(\"%s\") is \"%s\".\n", v_message.mv_Topic.c_str(),
                    v_message.mv_PropertyOperation.c_str());
    if (v_message.mv_PropertyOperation != "Changed") {
        return;
    }
    if (v_message.mv_Topic == LIVE_STREAM_TOPIC) {
        skipLiveStream();
        return;
    }
    // The length field holds 16 bits: a longer text is cut, never wrapped around.
    std::size_t v_length = cr_text.size();
    if (v_length > Limits::MAX_CAMERA_EVENT_TEXT_BYTES) {
        DUREDEZO_LOG_AS(LOG_LV_WARNG, "onEventNotification",
                        "[MainEventThread::onEventNotification] The notification text of %zu bytes is cut to its first %zu bytes.",
                        v_length, Limits::MAX_CAMERA_EVENT_TEXT_BYTES);
        v_length = Limits::MAX_CAMERA_EVENT_TEXT_BYTES;
    }
    auto p_entry = std::make_shared<CameraEventBytes>(v_length + 2);
    (*p_entry)[0] = static_cast<uint8_t>(v_length >> 8);
    (*p_entry)[1] = static_cast<uint8_t>(v_length);
    std::copy_n(cr_text.begin(), v_length, p_entry->begin() + 2);
    appendAccepted(r_mother, std::move(p_entry), v_now_ms);
}

} // namespace

// ---- the gate ----

bool CameraEventGate::IsOpen(int64_t v_now_ms) const
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    return !mv_taken || v_now_ms - mv_last_ms >= mv_pause_ms;
}

bool CameraEventGate::Take(int64_t v_now_ms)
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    if (mv_taken && v_now_ms - mv_last_ms < mv_pause_ms) {
        return false;
    }
    mv_taken = true;
    mv_last_ms = v_now_ms;
    return true;
}

void CameraEventGate::SetPause(int64_t v_pause_ms)
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    mv_pause_ms = v_pause_ms;
}

// ---- the callback ----

void MainEventThread::onEventNotification(void* p_argument)
{
    MainEventThread& r_mother = *static_cast<MainEventThread*>(p_argument);
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] MainEventThread::onEventNotification()");
    const SystemTime v_now;                          // the schedule is by the local clock
    const int64_t v_now_ms = MonotonicMilliSeconds(); // the pause by the monotonic one
    if (passesGates(r_mother, v_now, v_now_ms)) {
        // The driver is not held while the event is made: a stop of the driver on the event
        // thread then waits (bounded) for this callback, and its listener ends with it.
        int32_t v_category = CAMERA_CATEGORY_OTHER;
        std::string v_text;
        {
            const std::shared_ptr<ITelkCamDriver> p_driver = r_mother.GetTelkCamDriverIfAny();
            if (!p_driver) {
                exitLine();
                return;
            }
            v_category = p_driver->GetCameraCategory();
            v_text = p_driver->GetEventXml();
        }
        if (v_category == CAMERA_CATEGORY_AXIS) {
            if (!takeAxisEvent(r_mother, v_text, v_now_ms)) {
                return;
            }
        } else {
            takeTextEvent(r_mother, v_text, v_now_ms);
        }
    }
    exitLine();
}

std::shared_ptr<const CameraEventBytes> MainEventThread::AxcamMakeEventMessage(const ONVIFCommunicationLib::EventMessage& cr_message)
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] MainEventThread::AxcamMakeEventMessage()");
    AlarmData v_record;
    int v_used = 0;
    const std::shared_ptr<AVozeOnvifEventHandler> p_handler = GetAxisEventHandler();
    if (!p_handler) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[MainEventThread::AxcamMakeEventMessage] There is no Axis event handler; no alarm is made.");
    } else {
        v_used = handleAVozeOnvifEvent(*p_handler, cr_message, v_record);
    }
    if (v_used < 1) {
        DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] MainEventThread::AxcamMakeEventMessage()");
        return nullptr;
    }
    v_record.mv_bytes[AlarmData::FIXED_ONE] = 0x01;
    v_record.mv_bytes[AlarmData::EXTENDED_MARK] = 0x80;
    v_record.mv_bytes[AlarmData::AREA_KIND] = 0x00;
    v_record.mv_bytes[AlarmData::AREA_KIND + 1] = 0x01;
    auto p_bytes = std::make_shared<const CameraEventBytes>(v_record.mv_bytes.begin(), v_record.mv_bytes.end());
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] MainEventThread::AxcamMakeEventMessage()");
    return p_bytes;
}

void MainEventThread::AddCameraEvent(std::shared_ptr<const CameraEventBytes> p_event)
{
    std::size_t v_dropped = 0;
    {
        MutexLocker v_lock(mv_camera_event_mutex);
        while (mv_camera_events.size() >= Limits::MAX_PENDING_CAMERA_EVENTS) {
            mv_camera_events.erase(mv_camera_events.begin());
            ++v_dropped;
        }
        mv_camera_events.push_back(std::move(p_event));
    }
    if (v_dropped > 0) {
        DUREDEZO_LOG(LOG_LV_WARNG,
                     "[MainEventThread::AddCameraEvent] %zu pending camera events are at their limit; the oldest has been dropped.",
                     Limits::MAX_PENDING_CAMERA_EVENTS);
    }
}

// ---- the Axis event handling of the start procedure ----

void CreateAxisEventHandling(MainEventThread& r_mother)
{
    const FixedString v_path = r_mother.GetSettingMng().GetAppSetting()->mv_event_scenario_file_path;
    std::shared_ptr<MainEventThread::FixedPathFileRecvMng> p_watcher;
    if (v_path.IsEmpty()) {
        DUREDEZO_LOG(LOG_LV_WARNG,
                     "[AplEvent_Start] VANTREL_EVENT_SCENARIO_FILE_PATH is not set: no scenario table is read, and object "
                     "analytics events give no alarm.");
    } else {
        p_watcher = std::make_shared<MainEventThread::FixedPathFileRecvMng>(FilePath(v_path));
    }
    r_mother.SetScenarioFileWatcher(std::move(p_watcher)); // an earlier watcher stops here
    r_mother.SetAxisEventHandler(std::make_shared<MainEventThread::AVozeOnvifEventHandler>(
        [p_mother = &r_mother]() { return p_mother->GetScenarioFileWatcher(); }));
}

} // namespace DURedEzo_RazirOvEVud
