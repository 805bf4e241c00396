// DURedEzo_DriverIf.h
// What the event thread uses of the camera driver, as an abstract class: the camera
// driver derives from it, and tests put fakes behind it. The file sender, the H.264
// recorder and the recording manager are declared lower, in DURedEzo_RecordingIf.h,
// because the recorder and the manager (src/common) use the file sender too.
//
// Ownership: the event thread holds each driver by std::shared_ptr (MainEventThread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "DURedEzo_RecordingIf.h"
#include "DURedEzo_String.h"

namespace DURedEzo_RazirOvEVud {

// The camera driver: the served camera's identity and connection parameters, the camera
// HTTP worker's credentials and the notification listener. Every operation runs on the
// event thread unless it says otherwise. Dropping the last reference stops the listener
// (within about a second, also when its event callback hangs) and releases the camera.
class ITelkCamDriver
{
public:
    /// Called once per accepted notification, on the listener thread, with the argument
    /// registered beside it. It reads the notification with GetEventXml. A callback that
    /// waits for a mutex the event thread may hold takes it with
    /// LockUnlessListenerStopping (DURedEzo_Telk_CamDriverListener.h).
    using EventCallback = void (*)(void* p_argument);

    virtual ~ITelkCamDriver() = default;

    /// Stores the camera's MAC address, firmware version, maker and model.
    virtual void SetDeviceInfo(const FixedString& cr_mac, const FixedString& cr_firmware, const FixedString& cr_maker,
                               const FixedString& cr_model) = 0;
    /// Registers the notification callback and its argument (borrowed: it must outlive the
    /// driver); replaces an earlier pair. Thread: any.
    virtual void SetEventCallback(EventCallback p_callback, void* p_argument) = 0;
    /// Hands the camera login to the camera HTTP worker, stores protocol and port, and
    /// starts the listener unless it runs. Always true.
    virtual bool TryLoginInfo(const FixedString& cr_user, const FixedString& cr_password,
                              const FixedString& cr_protocol, uint16_t v_port) = 0;

    virtual FixedString GetApplicationVersion() = 0;
    virtual FixedString GetProtocol() = 0;
    /// Reads the camera address again (waits while it is missing, like the constructor).
    virtual FixedString GetIPAddress() = 0;
    virtual uint32_t GetPortNumber() = 0;
    virtual FixedString GetMacAddress() = 0;
    virtual FixedString GetFirmwareVersion() = 0;
    virtual FixedString GetDeviceCompany() = 0;
    virtual FixedString GetDeviceNumber() = 0;
    virtual void SetPtzControl(bool v_on) = 0;
    virtual bool GetPtzControl() = 0;
    /// The newest notification's text, empty before the first one. Thread: any (the
    /// callback reads it on the listener thread).
    virtual std::string GetEventXml() = 0;
    /// Sends nothing (the camera is not i-PRO); always 0.
    virtual int32_t SetAlarmNotificationDestination(bool v_on) = 0;
    /// True when the maker is "i-pro" or "panasonic" (ASCII case ignored).
    virtual bool IsIproMaker() = 0;
    /// 0 "i-PRO", 1 "Axis", 2 any other built-in "CameraCategory"; fixed at construction.
    /// Thread: any.
    virtual int32_t GetCameraCategory() const = 0;
    /// True from the moment the listener is asked to stop. Thread: any.
    virtual bool IsListenerStopping() const = 0;
};

} // namespace DURedEzo_RazirOvEVud
