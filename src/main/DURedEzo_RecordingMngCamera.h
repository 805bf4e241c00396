// DURedEzo_RecordingMngCamera.h
// The recording manager of the event thread: the manager of src/common over the event
// thread (its IRecordingOwner seam), its settings, its current ONVIF handler, its H.264
// recorder and its pending camera events. The start procedure's recording factory makes
// it.
#pragma once

#include <memory>

#include "DURedEzo_RecordingIf.h"
#include "DURedEzo_RecordingMng.h"
#include "IOnvifHandler.h"

namespace DURedEzo_RazirOvEVud {

class MainEventThread;

/// The manager's view of the event thread (r_mother held by std::shared_ptr, observed):
/// its settings, its current ONVIF handler, its recorder. What the manager's cycle calls.
std::shared_ptr<IRecordingMngHost> CreateRecordingHostOfEventThread(MainEventThread& r_mother);

/// The recording manager factory of the start procedure. r_mother must be held by
/// std::shared_ptr: the manager observes it through a weak pointer (it owns the manager; a
/// cycle left to end by a stop may outlive it). The ONVIF handler given is not kept: every
/// call asks the event thread for its current handler (a camera start may replace it).
/// cr_timings: the product's intervals unless a test shortens them.
std::shared_ptr<IRecordingMng> CreateRecordingMngOfEventThread(
    MainEventThread& r_mother, std::shared_ptr<ONVIFCommunicationLib::IOnvifHandler> p_onvifhandler,
    const RecordingMngTimings& cr_timings = RecordingMngTimings());

} // namespace DURedEzo_RazirOvEVud
