// CamDriverFake.h
// A camera driver that does nothing: the base of the tests' fake camera drivers, which
// override only what they look at.
#pragma once

#include <string>

#include "DURedEzo_DriverIf.h"

namespace camdrivertest {

using namespace DURedEzo_RazirOvEVud;

// Setters discard their arguments and getters return constants, so a value set here is never read
// back. A derived fake has to override both sides of a pair when its test depends on the stored
// state.
class NullCamDriver : public ITelkCamDriver
{
public:
    void SetDeviceInfo(const FixedString&, const FixedString&, const FixedString&, const FixedString&) override {}
    // The callback is dropped, so this base never raises an event; RecordingCamDriver overrides it
    // to keep the pointer and its argument.
    void SetEventCallback(EventCallback, void*) override {}
    // Accepts any credentials; a test of a refused login needs its own override.
    bool TryLoginInfo(const FixedString&, const FixedString&, const FixedString&, uint16_t) override { return true; }
    FixedString GetApplicationVersion() override { return FixedString(); }
    FixedString GetProtocol() override { return FixedString("http"); }
    FixedString GetIPAddress() override { return FixedString(); }
    uint32_t GetPortNumber() override { return 80; }
    FixedString GetMacAddress() override { return FixedString(); }
    FixedString GetFirmwareVersion() override { return FixedString(); }
    FixedString GetDeviceCompany() override { return FixedString(); }
    FixedString GetDeviceNumber() override { return FixedString(); }
    void SetPtzControl(bool) override {}
    // Stays false even after SetPtzControl(true).
    bool GetPtzControl() override { return false; }
    std::string GetEventXml() override { return std::string(); }
    int32_t SetAlarmNotificationDestination(bool) override { return 0; }
    bool IsIproMaker() override { return false; }
    int32_t GetCameraCategory() const override { return 1; }
    bool IsListenerStopping() const override { return false; }
};

} // namespace camdrivertest
