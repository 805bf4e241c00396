// DURedEzo_AxisEventHandler.h
// The alarm record of an Axis camera event (MainEventThread::AlarmData, 532 bytes) and the
// Axis event handler (MainEventThread::AVozeOnvifEventHandler): a fixed table from six
// ONVIF topics to the member functions that turn a parsed notification of that topic into
// an alarm text and its codes in the record.
//
// Record layout (multi-byte fields big-endian): byte 12 the alarm kind, 13 = 0x01, 15 =
// 0x80 (the extended area follows), 20-21 the extended-area kind 0x0001, 22-23 its length
// (8 + P), 24 = 0x01, 25 the alarm detail, from 28 the alarm text zero-padded to P bytes (P
// = the text length rounded up to a multiple of 4, at most 504); every other byte zero.
// The handlers fill bytes 12 and 22 to 28 + P; the intake sets 13, 15 and 20-21.
//
// Threads: the handlers run on the notification listener's thread, one notification at a
// time, and keep no state between notifications. The object-analytics handler reads the
// scenario table under the table's own lock (DURedEzo_EventScenario.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "DURedEzo_AplEventMediator.h"
#include "OnvifHandlerTypes.h"

namespace DURedEzo_RazirOvEVud {

struct MainEventThread::AlarmData {
    static constexpr std::size_t SIZE = 532;
    static constexpr std::size_t KIND = 12;          // alarm kind
    static constexpr std::size_t FIXED_ONE = 13;     // 0x01
    static constexpr std::size_t EXTENDED_MARK = 15; // 0x80: the extended area is present
    static constexpr std::size_t AREA_KIND = 20;     // 16 bits: 0x0001
    static constexpr std::size_t AREA_LENGTH = 22;   // 16 bits: 8 + P
    static constexpr std::size_t AREA_FIXED = 24;    // 0x01
    static constexpr std::size_t DETAIL = 25;        // alarm detail
    static constexpr std::size_t TEXT = 28;          // the alarm text
    static constexpr std::size_t MAX_TEXT = SIZE - TEXT; // 504

    std::array<uint8_t, SIZE> mv_bytes{};
};

class MainEventThread::AVozeOnvifEventHandler
{
public:
    using EventMessage = ONVIFCommunicationLib::EventMessage;
    /// A topic handler: fills the record and returns its used length (0: no alarm).
    using TopicHandler = std::function<int(const EventMessage&, AlarmData&)>;
    /// The scenario-file watcher that the event thread holds at the moment (empty when none).
    using WatcherSource = std::function<std::shared_ptr<FixedPathFileRecvMng>()>;

    /// Fills the topic table. v_watcher is asked at every object-analytics event.
    explicit AVozeOnvifEventHandler(WatcherSource v_watcher);
    AVozeOnvifEventHandler(const AVozeOnvifEventHandler&) = delete;
    AVozeOnvifEventHandler& operator=(const AVozeOnvifEventHandler&) = delete;

    /// The handler of a topic key (exact, case-sensitive), or null.
    const TopicHandler* FindTopicHandler(const std::string& cr_key) const;

    // The six topic handlers (reached through the table).
    int handleDigitalInput(const EventMessage& cr_message, AlarmData& r_record);
    int handleStorageDisruption(const EventMessage& cr_message, AlarmData& r_record);
    int handleMotionAlarm(const EventMessage& cr_message, AlarmData& r_record);
    int handleDetectionAlarm(const EventMessage& cr_message, AlarmData& r_record);
    int handleTampering(const EventMessage& cr_message, AlarmData& r_record);
    int handleAudioDetect(const EventMessage& cr_message, AlarmData& r_record);

private:
    std::optional<int32_t> lookupScenario(int32_t v_scenario) const;

    WatcherSource mv_watcher;
    std::map<std::string, TopicHandler> mv_topic_table; // filled by the constructor, never changed
};

/// The topic without its trailing decimal digits (the table key), and those digits (the
/// topic's number, possibly empty).
std::string AxisTopicKey(const std::string& cr_topic);
std::string AxisTopicNumber(const std::string& cr_topic);
/// The number as an int: empty when it is empty or does not fit an int.
std::optional<int32_t> AxisTopicNumberValue(const std::string& cr_number);

/// Looks the topic's key up and runs its handler on r_record (a record of zero bytes).
/// Returns the used length, 0 when the topic has no handler or the event is no alarm.
int handleAVozeOnvifEvent(MainEventThread::AVozeOnvifEventHandler& r_handler,
                          const ONVIFCommunicationLib::EventMessage& cr_message, MainEventThread::AlarmData& r_record);

} // namespace DURedEzo_RazirOvEVud
