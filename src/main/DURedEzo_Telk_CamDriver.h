// DURedEzo_Telk_CamDriver.h
// TelkCamDriver: the application's record of the one camera it serves. It finds the
// camera's address, holds the camera's identity texts and connection parameters, starts
// the process-wide camera HTTP worker and hands it the camera login, and owns the
// notification listener (TelkCamDriver::CgiThread, DURedEzo_Telk_CamDriverListener.h)
// through which the camera's ONVIF event notifications reach the application.
//
// Ownership: the event thread holds the driver by std::shared_ptr; the driver holds its
// listener by std::shared_ptr, so that a listener whose thread outlives a stop (a callback
// that does not return) can be handed to a helper that frees it after that thread ended.
//
// Threads: every operation runs on the event thread, except GetEventXml (listener thread,
// inside the event callback, or any), GetCameraCategory and IsListenerStopping (any).
// Lock: mv_info_mutex guards the identity texts, protocol, port and PTZ flag; nothing is
// locked inside it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "DURedEzo_DriverIf.h"
#include "DURedEzo_Exception.h"
#include "DURedEzo_Limits.h"
#include "DURedEzo_String.h"

namespace DURedEzo_RazirOvEVud {

// The camera address never came and the process is stopping.
class TelkCamDriverException : public Exception<256>
{
public:
    explicit TelkCamDriverException(const char* cp_text) { FormatMessage("TelkCamDriver (%s)", cp_text); }
};

// Intervals and bounds of the notification listener. The defaults are the product's.
struct CamListenerConfig {
    int64_t retry_pause_ms = 5000;                          // after a pass that could not listen
    int64_t idle_timeout_ms = Limits::LISTENER_IDLE_TIMEOUT_MS;     // until the first byte, and for the reply
    int64_t request_deadline_ms = Limits::LISTENER_REQUEST_DEADLINE_MS; // from the first byte to the whole request
    std::size_t max_request_bytes = Limits::LISTENER_MAX_REQUEST_BYTES;
    std::size_t max_sessions = Limits::LISTENER_MAX_SESSIONS;
    std::size_t max_sessions_per_peer = Limits::LISTENER_SESSIONS_PER_PEER;     // any address but the camera's
    std::size_t camera_reserved_sessions = Limits::LISTENER_CAMERA_RESERVED_SESSIONS;
    int64_t stop_wait_ms = Limits::LISTENER_STOP_WAIT_MS;
};

// What a driver is built with. The defaults are the product's.
struct TelkCamDriverConfig {
    int64_t address_retry_ms = 1000; // between two looks at VANTREL_CAMERA_IPADDRESS
    // True when the process is stopping: a wait for the camera address gives up (throws
    // TelkCamDriverException). Null: the wait never gives up.
    std::function<bool()> stop_requested;
    // The camera family text; unset: the built-in "CameraCategory".
    std::optional<FixedString> category_text;
    CamListenerConfig listener;
};

class TelkCamDriver : public ITelkCamDriver
{
public:
    class CgiThread;

    /// Determines the camera address (waits, looking once per address_retry_ms, while
    /// VANTREL_CAMERA_IPADDRESS is missing or not dotted IPv4), sets up the listener's port
    /// from VANTREL_IPRO_ALARM_PORT (1818 when unset or 0) and starts the camera HTTP
    /// worker. Does not start the listener. Throws TelkCamDriverException when the process
    /// stops during the wait.
    explicit TelkCamDriver(const TelkCamDriverConfig& cr_config = TelkCamDriverConfig());
    /// Stops the listener (bounded; see the header comment), then waits until no thread
    /// holds the camera HTTP worker's instance lock. The worker keeps running.
    ~TelkCamDriver() override;
    TelkCamDriver(const TelkCamDriver&) = delete;
    TelkCamDriver& operator=(const TelkCamDriver&) = delete;

    // ---- ITelkCamDriver ----
    void SetDeviceInfo(const FixedString& cr_mac, const FixedString& cr_firmware, const FixedString& cr_maker,
                       const FixedString& cr_model) override;
    void SetEventCallback(EventCallback p_callback, void* p_argument) override;
    bool TryLoginInfo(const FixedString& cr_user, const FixedString& cr_password, const FixedString& cr_protocol,
                      uint16_t v_port) override;
    FixedString GetApplicationVersion() override;
    FixedString GetProtocol() override;
    FixedString GetIPAddress() override;
    uint32_t GetPortNumber() override;
    FixedString GetMacAddress() override;
    FixedString GetFirmwareVersion() override;
    FixedString GetDeviceCompany() override;
    FixedString GetDeviceNumber() override;
    void SetPtzControl(bool v_on) override;
    bool GetPtzControl() override;
    std::string GetEventXml() override;
    int32_t SetAlarmNotificationDestination(bool v_on) override;
    bool IsIproMaker() override;
    int32_t GetCameraCategory() const override { return mv_camera_category; }
    bool IsListenerStopping() const override;

    /// The listener's TCP port: the alarm port's low 16 bits, 1818 for 0.
    static uint16_t ListenerPortFromAlarmPort(int64_t v_alarm_port);

    /// The listener (tests look at its state).
    CgiThread& GetListener() { return *mp_listener; }

private:
    FixedString getIpAddressOfCamera();
    bool updateProtocol(const FixedString& cr_protocol, uint16_t v_port);
    int32_t getCameraInfo();

    const TelkCamDriverConfig mv_config;
    std::mutex mv_info_mutex; // guards the members down to mv_ptz_control
    FixedString mv_app_version;
    FixedString mv_protocol;
    FixedString mv_ip_address;
    uint16_t mv_port = 0;
    FixedString mv_mac_address;
    FixedString mv_firmware_version;
    FixedString mv_maker;
    FixedString mv_model;
    bool mv_ptz_control = false;
    std::shared_ptr<CgiThread> mp_listener; // set by the constructor, never replaced

public:
    // Written by the constructor only; read without a lock by any thread.
    int32_t mv_camera_category = 2;
};

} // namespace DURedEzo_RazirOvEVud
