// DURedEzo_H264Movie.cpp
// The recorder object, its start and stop, and the restart request.
#include "DURedEzo_H264Movie.h"

#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

namespace {

// The restart request's lines carry the name of the header where it was first written.
#define DUREDEZO_RESTART_LOG(level, ...) \
    ::DURedEzo_RazirOvEVud::WriteLog((level), "DURedEzo_H264.hpp", "RestartMe", __LINE__, __VA_ARGS__)

} // namespace

H264Movie::H264Movie(std::shared_ptr<IH264MovieHost> p_host, const Timings& cr_timings)
    : mp_host(std::move(p_host)), mv_timings(cr_timings)
{
    if (!mp_host) {
        throw H264MovieException("No host.");
    }
}

H264Movie::~H264Movie()
{
    // The members go before the base waits for the thread: stop it first.
    try {
        StopThreadBase();
        mp_gst_pipeline.reset();
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[H264Movie::~H264Movie] %s", cr_e.what());
    }
}

void H264Movie::StartH264Record(const H264RecordSetting& cr_setting)
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] H264Movie::StartH264Record()");
    MutexLocker v_run_lock(mv_run_mutex);
    try {
        // The run's values are made before the cycle thread starts: from then on they are
        // the thread's alone.
        checkCycleNotRunning();
        mv_video_enc_config = cr_setting.mv_config;
        prepareWorkDir();
        const H264PipelineConfig v_config = getGStreamerCommand(cr_setting.mv_has_audio);
        cycleThreadStart();
        stopGStreamer(); // a pipeline left from a run without a stop is released, not leaked
        startGStreamer(v_config, cr_setting.mv_has_audio);
        mv_is_recording.store(true);
        armFirstSegmentWatch();
    } catch (const std::exception& cr_e) {
        failStart(cr_e.what());
    } catch (...) {
        failStart(nullptr);
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] H264Movie::StartH264Record()");
}

void H264Movie::failStart(const char* cp_text)
{
    if (cp_text != nullptr && cp_text[0] != '\0') {
        DUREDEZO_LOG(LOG_LV_ERROR, "cycleThreadStart() or startGStreamer() failed (\"%s\")", cp_text);
    } else {
        DUREDEZO_LOG(LOG_LV_ERROR, "cycleThreadStart() or startGStreamer() failed");
    }
    // Nothing of the failed start stays: no cycle, no pipeline, no request.
    stopCycleThread();
    stopGStreamer();
    mv_is_recording.store(false);
    resetStatus();
}

void H264Movie::prepareWorkDir()
{
    mp_work_dir = std::make_shared<DirPath>(DirPath(mp_host->GetRamDataPath()) + DirPath("./result"));
    (void)mp_work_dir->CreateDirectory();
    mp_playlist_path = std::make_shared<FilePath>(*mp_work_dir + FilePath("./playlist.m3u8"));
    DUREDEZO_LOG(LOG_LV_DEBUG, "Playlist Path = %s", mp_playlist_path->ToString(true).GetString());
}

void H264Movie::StopH264Record()
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] H264Movie::StopH264Record()");
    MutexLocker v_run_lock(mv_run_mutex);
    stopGStreamer();
    // The cycle's stop and the last pass share the cycle's stop time. A cycle left to end by
    // itself still owns the run's values: then no last pass.
    const int64_t v_deadline_ms = MonotonicMilliSeconds() + mv_timings.cycle_stop_wait_ms;
    if (stopCycleThread()) {
        moveFinishedSegments(v_deadline_ms);
    }
    mv_is_recording.store(false);
    resetStatus();
    deleteRestFiles();
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] H264Movie::StopH264Record()");
}

bool H264Movie::RestartMe()
{
    MutexLocker v_lock(mv_status_mutex);
    DUREDEZO_RESTART_LOG(LOG_LV_TRACE, "mv_invalid_ts_length_count: %d", mv_invalid_ts_length_count);
    if (mv_invalid_ts_length_count > 3) {
        DUREDEZO_RESTART_LOG(LOG_LV_ERROR, " Too long Movie is generated %d times. So GStreamer will be restarted...",
                             mv_invalid_ts_length_count);
        mv_restart_request = true;
    }
    DUREDEZO_RESTART_LOG(LOG_LV_TRACE, "RestartMe() = %s", mv_restart_request ? "true" : "false");
    return mv_restart_request;
}

int32_t H264Movie::GetInvalidTsLengthCount()
{
    MutexLocker v_lock(mv_status_mutex);
    return mv_invalid_ts_length_count;
}

void H264Movie::resetStatus()
{
    MutexLocker v_lock(mv_status_mutex);
    mv_invalid_ts_length_count = 0;
    mv_restart_request = false;
    mv_first_segment = FirstSegmentWatch();
}

void H264Movie::checkCycleNotRunning()
{
    if (IsThreadRunning()) {
        throw H264MovieException("H264Movie Running");
    }
}

} // namespace DURedEzo_RazirOvEVud
