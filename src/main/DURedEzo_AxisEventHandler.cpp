// DURedEzo_AxisEventHandler.cpp
// The Axis topic handlers: which notifications are alarms, and the alarm text and codes
// each writes into the alarm record.
#include "DURedEzo_AxisEventHandler.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "DURedEzo_EventScenario.h"
#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

namespace {

using EventMessage = ONVIFCommunicationLib::EventMessage;
using NameValueList = ONVIFCommunicationLib::NameValueList;
using AlarmData = MainEventThread::AlarmData;

// Alarm kinds (byte 12) and details (byte 25).
constexpr uint8_t KIND_TAMPERING = 0x83;
constexpr uint8_t KIND_AUDIO = 0xC1;
// This kind equals the zero that an unwritten record already holds at byte 12, so a storage alarm
// shows only by its detail, its text and the used length returned.
constexpr uint8_t KIND_STORAGE = 0x00;
// The sum must stay within one byte. handleDigitalInput passes channels 1 to 4, which gives 0x21
// to 0x24.
constexpr uint8_t KIND_TERMINAL_BASE = 0x20; // + channel
constexpr uint8_t KIND_MOTION = 0x41;
// The three object-analytics alarms share this kind, and only the detail byte and the text tell
// them apart.
constexpr uint8_t KIND_DETECTION = 0x43;
constexpr uint8_t DETAIL_TAMPERING = 0x36;
constexpr uint8_t DETAIL_AUDIO = 0x37;
constexpr uint8_t DETAIL_STORAGE = 0xA5;
constexpr uint8_t DETAIL_TERMINAL = 0x20;
// Area 1 gives 0x40 and area 4 gives 0x43.
constexpr uint8_t DETAIL_MOTION_BASE = 0x3F; // + area
constexpr uint8_t DETAIL_INTRUDER = 0x32;
constexpr uint8_t DETAIL_CROSS_LINE = 0x38;
constexpr uint8_t DETAIL_LOITERING = 0x33;

void entryLine(const EventMessage& cr_message)
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "AXCAM EVENT: %s, %s, %s", cr_message.mv_Topic.c_str(), cr_message.mv_UtcTime.c_str(),
                 cr_message.mv_PropertyOperation.c_str());
}

// The first item of that name; each item looked at is logged as "AXCAM EVENT <part>: name
// = value" at v_level when a part name ("Source", "Data") is given.
const std::pair<std::string, std::string>* findItem(const NameValueList& cr_items, const char* cp_name,
                                                    const char* cp_part, int32_t v_level)
{
    // The search stops at the first match, so later items are neither logged nor compared. The
    // pointer returned leads into the message's own list and is valid only as long as that message
    // is.
    for (const auto& cr_item : cr_items) {
        if (cp_part != nullptr) {
            DUREDEZO_LOG(v_level, "AXCAM EVENT %s: %s = %s", cp_part, cr_item.first.c_str(), cr_item.second.c_str());
        }
        if (cr_item.first == cp_name) {
            return &cr_item;
        }
    }
    return nullptr;
}

// Writes the alarm text and codes; returns the used length 28 + P.
int writeAlarm(AlarmData& r_record, const std::string& cr_text, uint8_t v_kind, uint8_t v_detail)
{
    // A text longer than the room behind TEXT is cut here; without the limit the copy would run
    // past the end of the record.
    const std::size_t v_copied = std::min(cr_text.size(), AlarmData::MAX_TEXT);
    // Rounding up keeps the area a multiple of 4 long, and MAX_TEXT (504) is itself such a
    // multiple, so the limit does not break that. The padding bytes are counted but not written,
    // so the caller must pass a zeroed record. "AUDIO ALARM" has 11 characters: P is 12, the area
    // length 20 and the used length 40.
    const std::size_t v_padded = std::min((v_copied + 3U) / 4U * 4U, AlarmData::MAX_TEXT);
    std::copy_n(cr_text.begin(), v_copied, r_record.mv_bytes.begin() + AlarmData::TEXT);
    const std::size_t v_area_length = v_padded + 8U;
    // High byte first. The longest text gives 504 + 8 = 512, or 0x0200, which no longer fits the
    // low byte alone.
    r_record.mv_bytes[AlarmData::AREA_LENGTH] = static_cast<uint8_t>(v_area_length >> 8);
    r_record.mv_bytes[AlarmData::AREA_LENGTH + 1] = static_cast<uint8_t>(v_area_length);
    r_record.mv_bytes[AlarmData::AREA_FIXED] = 0x01;
    r_record.mv_bytes[AlarmData::KIND] = v_kind;
    r_record.mv_bytes[AlarmData::DETAIL] = v_detail;
    const int v_used = static_cast<int>(AlarmData::TEXT + v_padded);
    DUREDEZO_LOG(LOG_LV_DEBUG, "%s %d / %d", cr_text.c_str(), static_cast<int>(v_padded), v_used);
    return v_used;
}

// "Error: No number found in the string." for a topic of digits only (it has no key).
bool topicHasKey(const EventMessage& cr_message)
{
    // The topic table has no empty key, so a message dispatched by handleAVozeOnvifEvent passes
    // this check; it matters for a direct call of the public handlers.
    if (AxisTopicKey(cr_message.mv_Topic).empty()) {
        DUREDEZO_LOG(LOG_LV_DEBUG, "Error: No number found in the string.");
        return false;
    }
    return true;
}

// The callers pass 1 to 4, so the result is "01" to "04".
std::string twoDigits(int v_value)
{
    char v_text[16];
    std::snprintf(v_text, sizeof(v_text), "%02d", v_value);
    return v_text;
}

} // namespace

// ---- topic key and number ----

std::string AxisTopicKey(const std::string& cr_topic)
{
    // Only the digits at the very end are cut; a digit inside the topic stays in the key.
    // "tnsaxis:CameraApplicationPlatform/VMD/Camera1Profile2" gives the key ending in
    // "Camera1Profile", as it stands in the table, and the number "2".
    const std::size_t v_end = cr_topic.find_last_not_of("0123456789");
    return v_end == std::string::npos ? std::string() : cr_topic.substr(0, v_end + 1);
}

std::string AxisTopicNumber(const std::string& cr_topic)
{
    // Cutting by the key's length makes key plus number equal the whole topic again. A topic
    // without trailing digits gives an empty number, and one of digits only is returned whole.
    return cr_topic.substr(AxisTopicKey(cr_topic).size());
}

std::optional<int32_t> AxisTopicNumberValue(const std::string& cr_number)
{
    int32_t v_value = 0;
    const char* cp_end = cr_number.data() + cr_number.size();
    const std::from_chars_result v_result = std::from_chars(cr_number.data(), cp_end, v_value, 10);
    // The end pointer must be reached, as from_chars stops without an error at the first character
    // that is no digit: "12a" would otherwise count as 12. "007" gives 7, and "99999999999" is out
    // of range and gives no value.
    if (cr_number.empty() || v_result.ec != std::errc() || v_result.ptr != cp_end) {
        return std::nullopt;
    }
    return v_value;
}

// ---- the handler object and the dispatch ----

MainEventThread::AVozeOnvifEventHandler::AVozeOnvifEventHandler(WatcherSource v_watcher)
    : mv_watcher(std::move(v_watcher))
{
    using Self = AVozeOnvifEventHandler;
    // Each table entry calls a member function through the captured this pointer. The entries are
    // therefore tied to this very object, and a copied table would still call the object it was
    // copied from, which is why the class forbids copying.
    const auto v_bind = [this](int (Self::*p_member)(const EventMessage&, AlarmData&)) -> TopicHandler {
        return [this, p_member](const EventMessage& cr_message, AlarmData& r_record) {
            return (this->*p_member)(cr_message, r_record);
        };
    };
    // The keys must be written without trailing digits, since the dispatch looks up what
    // AxisTopicKey leaves. A key that ended in a digit could not be found.
    mv_topic_table["tns1:Device/Trigger/DigitalInput"] = v_bind(&Self::handleDigitalInput);
    mv_topic_table["tnsaxis:Storage/Disruption"] = v_bind(&Self::handleStorageDisruption);
    mv_topic_table["tnsaxis:CameraApplicationPlatform/VMD/Camera1Profile"] = v_bind(&Self::handleMotionAlarm);
    mv_topic_table["tnsaxis:CameraApplicationPlatform/ObjectAnalytics/Device1Scenario"] = v_bind(&Self::handleDetectionAlarm);
    mv_topic_table["tns1:VideoSource/tnsaxis:Tampering"] = v_bind(&Self::handleTampering);
    mv_topic_table["tns1:AudioSource/tnsaxis:TriggerLevel"] = v_bind(&Self::handleAudioDetect);
}

const MainEventThread::AVozeOnvifEventHandler::TopicHandler*
MainEventThread::AVozeOnvifEventHandler::FindTopicHandler(const std::string& cr_key) const
{
    const auto v_found = mv_topic_table.find(cr_key);
    // The pointer leads into the map, which does not change after construction, so it stays valid
    // for the life of the handler object.
    return v_found == mv_topic_table.end() ? nullptr : &v_found->second;
}

int handleAVozeOnvifEvent(MainEventThread::AVozeOnvifEventHandler& r_handler, const EventMessage& cr_message,
                          AlarmData& r_record)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] handleAVozeOnvifEvent()");
    const std::string v_key = AxisTopicKey(cr_message.mv_Topic);
    DUREDEZO_LOG(LOG_LV_DEBUG, "HANDLE EVENT: %s,   %s", cr_message.mv_Topic.c_str(), v_key.c_str());
    // Zero stands for "no alarm" and is also the answer for an unknown topic. The handlers touch
    // the record only in their final writeAlarm call, so with a result of 0 the record is as the
    // caller passed it.
    int v_used = 0;
    const MainEventThread::AVozeOnvifEventHandler::TopicHandler* cp_handler = r_handler.FindTopicHandler(v_key);
    if (cp_handler != nullptr) {
        v_used = (*cp_handler)(cr_message, r_record);
        DUREDEZO_LOG(LOG_LV_DEBUG, "alaramdata %d", v_used);
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] handleAVozeOnvifEvent()");
    return v_used;
}

std::optional<int32_t> MainEventThread::AVozeOnvifEventHandler::lookupScenario(int32_t v_scenario) const
{
    // The watcher is fetched anew for each lookup because the event thread may hold another one by
    // now, or none. The local shared pointer keeps the object alive until the lookup is done, even
    // if the event thread lets go of it meanwhile.
    const std::shared_ptr<FixedPathFileRecvMng> p_watcher = mv_watcher ? mv_watcher() : nullptr;
    if (!p_watcher) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[AVozeOnvifEventHandler] There is no scenario table; scenario %d is unknown.",
                     static_cast<int>(v_scenario));
        return std::nullopt;
    }
    return p_watcher->LookupScenario(v_scenario);
}

// ---- the six topics ----

int MainEventThread::AVozeOnvifEventHandler::handleTampering(const EventMessage& cr_message, AlarmData& r_record)
{
    entryLine(cr_message);
    // Every notification of this topic is an alarm, whatever its items say.
    return writeAlarm(r_record, "SCENE CHANGE ALARM", KIND_TAMPERING, DETAIL_TAMPERING);
}

int MainEventThread::AVozeOnvifEventHandler::handleAudioDetect(const EventMessage& cr_message, AlarmData& r_record)
{
    // As with tampering, the items are not looked at: the topic alone makes the alarm.
    entryLine(cr_message);
    return writeAlarm(r_record, "AUDIO ALARM", KIND_AUDIO, DETAIL_AUDIO);
}

int MainEventThread::AVozeOnvifEventHandler::handleStorageDisruption(const EventMessage& cr_message, AlarmData& r_record)
{
    entryLine(cr_message);
    const auto* cp_disk = findItem(cr_message.mv_Source, "disk_id", "Source", LOG_LV_TRACE);
    if (cp_disk == nullptr) {
        DUREDEZO_LOG(LOG_LV_DEBUG, "AXCAM EVENT Source: not found");
        return 0;
    }
    // The comparison is exact. Another disk does not end the handler yet, so its disruption state
    // is still logged before both conditions are tested together below.
    const bool v_sd = cp_disk->second == "SD_DISK";
    DUREDEZO_LOG(LOG_LV_DEBUG, "AXCAM EVENT Source: %s = %s. %d", cp_disk->first.c_str(), cp_disk->second.c_str(),
                 v_sd ? 1 : 0);
    const auto* cp_state = findItem(cr_message.mv_Data, "disruption", "Data", LOG_LV_DEBUG);
    if (cp_state == nullptr) {
        DUREDEZO_LOG(LOG_LV_DEBUG, "AXCAM EVENT Data: not found");
        return 0;
    }
    const bool v_on = cp_state->second == "1";
    DUREDEZO_LOG(LOG_LV_DEBUG, "AXCAM EVENT  Data: %s = %s. %d", cp_state->first.c_str(), cp_state->second.c_str(),
                 v_on ? 1 : 0);
    // Only a disruption that begins on the SD card is an alarm; a state other than "1", such as
    // its end, is none.
    if (!v_sd || !v_on) {
        return 0;
    }
    return writeAlarm(r_record, "SD-MEMORY WRITE ERROR", KIND_STORAGE, DETAIL_STORAGE);
}

int MainEventThread::AVozeOnvifEventHandler::handleDigitalInput(const EventMessage& cr_message, AlarmData& r_record)
{
    entryLine(cr_message);
    const auto* cp_token = findItem(cr_message.mv_Source, "InputToken", "Source", LOG_LV_TRACE);
    if (cp_token == nullptr) {
        DUREDEZO_LOG(LOG_LV_DEBUG, "AXCAM EVENT Source: not found");
        return 0;
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "AXCAM EVENT Source: %s = %s", cp_token->first.c_str(), cp_token->second.c_str());
    const std::string& cr_token = cp_token->second;
    // The token must be a single decimal digit, because the channel is computed from that one
    // character. An empty token or one such as "10" gives no alarm.
    if (cr_token.size() != 1 || cr_token[0] < '0' || cr_token[0] > '9') {
        return 0;
    }
    // No part name is passed, so the search itself logs nothing and only the item found is logged
    // below.
    const auto* cp_state = findItem(cr_message.mv_Data, "LogicalState", nullptr, LOG_LV_TRACE);
    if (cp_state == nullptr) {
        DUREDEZO_LOG(LOG_LV_DEBUG, "AXCAM EVENT Data: not found");
        return 0;
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "AXCAM EVENT Data: %s = %s", cp_state->first.c_str(), cp_state->second.c_str());
    if (cp_state->second != "1") {
        return 0;
    }
    const int v_token = cr_token[0] - '0';
    // Tokens count from 0 and channels from 1: "0" is channel 1 with kind 0x21 and the text
    // "TERMINAL ALARM 01ch", and "3" is channel 4 with kind 0x24. Tokens "4" to "9" fall back to
    // channel 1.
    const int v_channel = v_token <= 3 ? v_token + 1 : 1;
    return writeAlarm(r_record, "TERMINAL ALARM " + twoDigits(v_channel) + "ch",
                      static_cast<uint8_t>(KIND_TERMINAL_BASE + v_channel), DETAIL_TERMINAL);
}

int MainEventThread::AVozeOnvifEventHandler::handleMotionAlarm(const EventMessage& cr_message, AlarmData& r_record)
{
    entryLine(cr_message);
    if (!topicHasKey(cr_message)) {
        return 0;
    }
    const std::string v_number = AxisTopicNumber(cr_message.mv_Topic);
    const auto* cp_active = findItem(cr_message.mv_Data, "active", "Data", LOG_LV_TRACE);
    if (cp_active == nullptr) {
        DUREDEZO_LOG(LOG_LV_DEBUG, "AXCAM EVENT Data: not found");
        return 0;
    }
    const bool v_on = cp_active->second == "1";
    DUREDEZO_LOG(LOG_LV_DEBUG, "AXCAM EVENT [%s] Data: %s = %s. %d", v_number.c_str(), cp_active->first.c_str(),
                 cp_active->second.c_str(), v_on ? 1 : 0);
    // The end of a motion ("active" not "1") is logged above but raises no alarm.
    if (!v_on) {
        return 0;
    }
    // A number that is missing or does not fit an int is no area, like one outside 1 to 4.
    const std::optional<int32_t> v_value = AxisTopicNumberValue(v_number);
    if (!v_value) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[AVozeOnvifEventHandler::handleMotionAlarm] The topic's number \"%.32s\" is no area; area 1 is taken.",
                     v_number.c_str());
    }
    // Number 3 gives "VMD ALARM AREA 03" with detail 0x42. Number 7 is reported as area 1 with
    // detail 0x40, and without the warning above, which is only for a number that cannot be read.
    const int v_area = (v_value && *v_value >= 1 && *v_value <= 4) ? *v_value : 1;
    return writeAlarm(r_record, "VMD ALARM AREA " + twoDigits(v_area), KIND_MOTION,
                      static_cast<uint8_t>(DETAIL_MOTION_BASE + v_area));
}

int MainEventThread::AVozeOnvifEventHandler::handleDetectionAlarm(const EventMessage& cr_message, AlarmData& r_record)
{
    entryLine(cr_message);
    if (!topicHasKey(cr_message)) {
        return 0;
    }
    const std::string v_number = AxisTopicNumber(cr_message.mv_Topic);
    const auto* cp_active = findItem(cr_message.mv_Data, "active", "Data", LOG_LV_DEBUG);
    if (cp_active == nullptr) {
        DUREDEZO_LOG(LOG_LV_DEBUG, "AXCAM EVENT Data: not found");
        return 0;
    }
    const bool v_on = cp_active->second == "1";
    DUREDEZO_LOG(LOG_LV_DEBUG, "AXCAM EVENT [%s] Data: %s = %s. %d", v_number.c_str(), cp_active->first.c_str(),
                 cp_active->second.c_str(), v_on ? 1 : 0);
    std::string v_suffix;
    // The class only adds to the text. When the item is missing or empty the alarm is still
    // raised, just without a suffix.
    const auto* cp_class = findItem(cr_message.mv_Data, "classTypes", "Data", LOG_LV_TRACE);
    if (cp_class == nullptr) {
        DUREDEZO_LOG(LOG_LV_DEBUG, "AXCAM EVENT Data: not found");
    } else {
        if (!cp_class->second.empty()) {
            // Only the exact text "human" gives " HUMAN"; other non-empty values give " VEHICLE".
            v_suffix = cp_class->second == "human" ? " HUMAN" : " VEHICLE";
        }
        DUREDEZO_LOG(LOG_LV_DEBUG, "AXCAM EVENT [%s] Data: %s = %s. %s", v_number.c_str(), cp_class->first.c_str(),
                     cp_class->second.c_str(), v_suffix.c_str());
    }
    // Tested only after the class was read, so the log also shows the class of an event that ends.
    if (!v_on) {
        return 0;
    }
    // There is no fallback as there is for motion areas: the number selects the entry in the
    // scenario table, and that entry decides which alarm it is.
    const std::optional<int32_t> v_scenario = AxisTopicNumberValue(v_number);
    if (!v_scenario) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[AVozeOnvifEventHandler::handleDetectionAlarm] The topic's number \"%.32s\" is no scenario; no alarm.",
                     v_number.c_str());
        return 0;
    }
    const std::optional<int32_t> v_kind = lookupScenario(*v_scenario);
    if (!v_kind) {
        return 0;
    }
    // The table's answer chooses text and detail. With "human", a break-in scenario gives
    // "INTRUDER ALARM HUMAN", 20 characters that need no padding, so the used length is 48. Other
    // scenario kinds raise no alarm.
    switch (*v_kind) {
    case EVENT_SCENARIO_BREAK_IN:
        return writeAlarm(r_record, "INTRUDER ALARM" + v_suffix, KIND_DETECTION, DETAIL_INTRUDER);
    case EVENT_SCENARIO_LINE_CROSS:
        return writeAlarm(r_record, "CROSS LINE ALARM" + v_suffix, KIND_DETECTION, DETAIL_CROSS_LINE);
    case EVENT_SCENARIO_REMAIN:
        return writeAlarm(r_record, "VLOITERING ALARM" + v_suffix, KIND_DETECTION, DETAIL_LOITERING);
    default:
        return 0;
    }
}

} // namespace DURedEzo_RazirOvEVud
