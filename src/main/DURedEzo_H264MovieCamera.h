// DURedEzo_H264MovieCamera.h
// The H.264 recorder of the event thread: the recorder of src/common over the event
// thread's settings, file sender and ONVIF handler, and the movie setting last applied to
// the camera (PendingMovieSetting), which the camera-mode updater writes and the
// recording manager starts the recording with.
//
// Threads: as H264Movie. mv_pending_movie_setting has no lock: the camera-mode updater
// writes it while the recording manager is stopped and starts the manager afterwards.
#pragma once

#include <memory>

#include "DURedEzo_H264EncCheck.h"
#include "DURedEzo_H264Movie.h"
#include "IOnvifHandler.h"

namespace DURedEzo_RazirOvEVud {

class MainEventThread;

class H264MovieCamera : public H264Movie
{
public:
    /// r_mother and p_onvifhandler are borrowed: the event thread owns both and releases
    /// the recorder first.
    H264MovieCamera(MainEventThread& r_mother, ONVIFCommunicationLib::IOnvifHandler* p_onvifhandler,
                    const H264MovieTimings& cr_timings = H264MovieTimings());

    using H264Movie::StartH264Record;
    /// Starts the recording with the pending setting's configuration and audio flag.
    void StartH264Record(const PendingMovieSetting& cr_setting) { StartH264Record(ToRecordSetting(cr_setting)); }

    PendingMovieSetting mv_pending_movie_setting;
};

/// The recorder factory of the start procedure.
std::shared_ptr<IH264Movie> CreateH264MovieOfEventThread(MainEventThread& r_mother,
                                                         ONVIFCommunicationLib::IOnvifHandler* p_onvifhandler);

} // namespace DURedEzo_RazirOvEVud
