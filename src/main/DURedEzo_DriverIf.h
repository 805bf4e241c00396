// DURedEzo_DriverIf.h
// What the event thread uses of the camera driver and the PTZ converter. Each is an
// abstract class here; the subsystem that builds the driver derives its class from it,
// and tests put fakes behind it. The file sender, the H.264 recorder and the recording
// manager are declared lower, in DURedEzo_RecordingIf.h, because the recorder and the
// manager (src/common) use the file sender too.
//
// Ownership: the event thread holds each driver by std::shared_ptr (MainEventThread).
#pragma once

#include <memory>

#include "DURedEzo_RecordingIf.h"

namespace DURedEzo_RazirOvEVud {

// The camera driver (camera HTTP worker and notification listener). Dropping the last
// reference stops its listener and releases the camera.
class ITelkCamDriver
{
public:
    virtual ~ITelkCamDriver() = default;
};

// The PTZ coordinate converter; set by the PTZ set-up of the command handlers.
class IPtzConverter
{
public:
    virtual ~IPtzConverter() = default;
};

} // namespace DURedEzo_RazirOvEVud
