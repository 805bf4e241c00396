// DURedEzo_H264MovieRecord.cpp
// The recorder's pipeline runs and the start and stop of its cycle thread.
#include "DURedEzo_H264Movie.h"

#include <algorithm>
#include <cstdio>

#include "DURedEzo_H264StreamAddress.h"
#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

namespace {

// A text that hlssink reads as a printf pattern: every '%' of it stands for itself.
std::string escapePercent(const std::string& cr_text)
{
    // Only the segment location passes through here, so a work directory "/a%b/" becomes "/a%%b/"
    // and the index pattern added after it stays the one live conversion.
    std::string v_escaped;
    v_escaped.reserve(cr_text.size());
    for (const char v_char : cr_text) {
        v_escaped += v_char;
        if (v_char == '%') {
            v_escaped += '%';
        }
    }
    return v_escaped;
}

const char* const STREAM_PROTOCOL = "RTSP";

} // namespace

// Builds a fixed-width, zero-padded time stamp, so names sort by time as plain text. For 5 March
// 2024, 07:08:09.012 and the suffix "_" the result is "20240305_070809_012_"; with ".ts" it is a
// movie file name. snprintf cuts a text that would exceed the 128-byte buffer.
std::string H264Movie::getMovieTimeText(const SystemTime& cr_time, const char* cp_suffix)
{
    char v_text[128];
    std::snprintf(v_text, sizeof(v_text), "%04u%02u%02u_%02u%02u%02u_%03u%s", cr_time.GetYear(), cr_time.GetMonth(),
                  cr_time.GetDay(), cr_time.GetHour(), cr_time.GetMinute(), cr_time.GetSecond(),
                  cr_time.GetMilliSecond(), cp_suffix);
    return v_text;
}

// Succeeds when the host delivers a non-empty user ID. getGStreamerCommand turns a false into an
// exception, so no pipeline is configured without a user.
bool H264Movie::getUserIdPassword(FixedString& r_user, FixedString& r_password)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] H264Movie::getUserIdPassword");
    mp_host->GetCameraCredentials(r_user, r_password);
    const bool v_result = !r_user.IsEmpty(); // an empty password is passed on as it is
    if (!v_result) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[H264Movie::getUserIdPassword] Invalid User ID or Password.");
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] H264Movie::getUserIdPassword(Return Value : %s)", v_result ? "true" : "false");
    return v_result;
}

// Asks the host for the stream address and passes it through PrepareStreamAddress together with
// the configured camera address. An empty return is the one failure signal: an ONVIF error code, a
// missing address and a refused address all end that way. The log receives only the masked form.
std::string H264Movie::getCamaraUrl()
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] H264Movie::getCamaraUrl");
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] H264Movie::DURedEzo_GetStreamUri(cp_urlfmt = (None))");
    DUREDEZO_LOG(LOG_LV_DEBUG, "v_protocol = %s", STREAM_PROTOCOL);
    FixedString v_uri;
    const int32_t v_result = mp_host->GetStreamUri(STREAM_PROTOCOL, v_uri);
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] H264Movie::DURedEzo_GetStreamUri() return = %d", v_result);
    std::string v_address;
    if (v_result == 0 && !v_uri.IsEmpty()) {
        const FixedString v_camera_host = mp_host->GetCameraAddress();
        if (!PrepareStreamAddress(v_uri.GetString(), v_camera_host.GetString(), v_address)) {
            // Cleared explicitly, because the caller tells failure by emptiness and a partly
            // filled text would pass as an address.
            v_address.clear();
        }
    } else {
        DUREDEZO_LOG(LOG_LV_ERROR, "Could not get the Camera URL(error %d)", v_result);
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] H264Movie::getCamaraUrl(Return Value : \"%s\")",
                 MaskStreamAddress(v_address).c_str());
    return v_address;
}

// Collects the settings of one pipeline run and renews the state that belongs to it: start time,
// first key frame, side file settings and segment prefix. Both checks that can throw for missing
// camera data come before that state is replaced, so such a failure leaves the previous values in
// place.
H264PipelineConfig H264Movie::getGStreamerCommand(bool v_audio)
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] H264Movie::getGStreamerCommand(audio=%s)", v_audio ? "True" : "False");
    FixedString v_user;
    FixedString v_password;
    if (!getUserIdPassword(v_user, v_password)) {
        throw H264MovieException("Invalid User ID.");
    }
    H264PipelineConfig v_config;
    v_config.mv_location = getCamaraUrl();
    if (v_config.mv_location.empty()) {
        throw H264MovieException("Could not get URL for RTSP.");
    }
    // The side file settings and the segment prefix below are both derived from this one time
    // object, so it has to be created first.
    mp_next_movie_start = std::make_shared<SystemTime>();
    mp_first_key_frame = std::make_shared<H264FirstKeyFrame>();
    mp_movie_setting_to_send = std::make_shared<MovieSettingToSend>(*mp_next_movie_start, mv_video_enc_config);
    // procPlaylistContents searches playlist lines for this prefix, which ties a listed segment to
    // the current run. It consists of digits and underscores, so it needs no percent escaping.
    mv_ts_prefix = getMovieTimeText(*mp_next_movie_start, "_");
    v_config.mv_user = v_user.GetString();
    v_config.mv_password = v_password.GetString();
    v_config.mv_playlist_location = mp_playlist_path->ToString(true).GetString();
    // With the prefix "20240305_070809_012_" the segment of index 7 is named
    // "20240305_070809_012_00007.ts" in the work directory. Only the directory part is escaped;
    // escaping the whole text would destroy the "%05d".
    v_config.mv_segment_location = escapePercent(mp_work_dir->ToString(true).GetString()) + mv_ts_prefix + "%05d.ts";
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] H264Movie::getGStreamerCommand()");
    return v_config;
}

// Adds a fixed reserve to the freeze time in seconds and caps the sum. The minimum is taken in 64
// bits before the cast, so a large timeout ends at the cap instead of being cut by the narrower
// type.
unsigned H264Movie::segmentsKept(uint64_t v_timeout_sec)
{
    return static_cast<unsigned>(
        std::min<uint64_t>(v_timeout_sec + Limits::H264_SEGMENTS_KEPT_BEYOND_FREEZE, Limits::H264_SEGMENTS_KEPT_MAX));
}

// Takes a run from GStreamer initialisation through parsing and configuration to PLAYING. It reads
// mv_timeout_sec and mp_first_key_frame, so cycleThreadStart's settings and getGStreamerCommand's
// renewed state must be in place for the values to belong to this run.
void H264Movie::startGStreamer(const H264PipelineConfig& cr_config, bool v_audio)
{
    const std::string v_app_dir = mp_host->GetApplicationDirectory().GetString();
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] H264Movie::startGStreamer() (DURedEzo_RazirOvEVud::TelkApp_AppPath = %s)",
                 v_app_dir.c_str());
    // The application directory comes without a trailing slash, hence the leading one here.
    H264Pipeline::InitGStreamer(v_app_dir + "/external/lib/");
    const char* cp_description = H264Pipeline::Description(v_audio);
    // A stall shorter than the freeze time ends in a burst that finishes a segment for each
    // second it held: the playlist lists them all until the cycle's next pass has moved them.
    H264PipelineConfig v_config = cr_config;
    // One number serves as both playlist length and file limit, so a segment still listed is not
    // removed from disk ahead of its entry.
    v_config.mv_segments_kept = segmentsKept(mv_timeout_sec);
    // The password is shown as "***", also at this level.
    DUREDEZO_LOG(LOG_LV_ALMAX,
                 " para = %s (hls_sink: playlist-location=%s location=%s playlist-length=%u max-files=%u; cam_src: "
                 "user-id=\"%s\" user-pw=\"***\" location=%s)",
                 cp_description, v_config.mv_playlist_location.c_str(), v_config.mv_segment_location.c_str(),
                 v_config.mv_segments_kept, v_config.mv_segments_kept, v_config.mv_user.c_str(),
                 MaskStreamAddress(v_config.mv_location).c_str());
    std::string v_error;
    H264StreamStartSetup v_setup;
    v_setup.mv_key_frame_limit_s = mv_timeout_sec; // a segment may not be longer
    v_setup.mp_first_key = mp_first_key_frame;
    // Held in a local until it is configured. A parse error therefore throws while mp_gst_pipeline
    // is still unchanged.
    std::unique_ptr<H264Pipeline> p_pipeline = H264Pipeline::Parse(cp_description, v_error, v_setup);
    if (!p_pipeline) {
        char v_text[256];
        std::snprintf(v_text, sizeof(v_text), "startGStreamer() : gst_parse_launch error(%s)", v_error.c_str());
        DUREDEZO_LOG(LOG_LV_ERROR, "%s", v_text);
        throw H264MovieException(v_text);
    }
    p_pipeline->Configure(v_config);
    // Ownership moves to the member before Play, so stopGStreamer can also stop and release a
    // pipeline that refused to play. That refusal is logged and does not throw.
    mp_gst_pipeline = std::move(p_pipeline);
    if (!mp_gst_pipeline->Play()) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[H264Movie::startGStreamer] The pipeline refused the PLAYING state.");
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit] H264Movie::startGStreamer()");
}

// Stops the pipeline with a bounded wait and then destroys it. Without a pipeline it does nothing,
// so a repeated call is harmless.
void H264Movie::stopGStreamer()
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] H264Movie::stopGStreamer()");
    if (mp_gst_pipeline) {
        (void)mp_gst_pipeline->Stop(mv_timings.pipeline_stop_wait_ms);
        mp_gst_pipeline.reset();
        DUREDEZO_LOG(LOG_LV_DEBUG, "[H264Movie::stopGStreamer] GStreamer Stopped.");
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] H264Movie::stopGStreamer()");
}

// Empties the work directory of playlists and segments. cycleThreadStart calls it before the cycle
// thread exists, so no pass can be reading these files meanwhile. Files with other extensions are
// logged and kept.
void H264Movie::deleteRestFiles()
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] H264Movie::deleteRestFiles()");
    // The walk only collects paths and deletion follows afterwards, so the directory does not
    // change while it is being listed. The context holds a pointer to this local vector, which
    // must outlive the walk. A missing directory leaves it empty and the loop below does nothing.
    std::vector<std::shared_ptr<FilePath>> v_files;
    if (mp_work_dir && mp_work_dir->Exists()) {
        std::shared_ptr<CppUserContext> p_context =
            std::make_shared<CppUserContext_SingleData<std::vector<std::shared_ptr<FilePath>>*>>(&v_files);
        (void)mp_work_dir->ForEachSubDirOrFile(&DirPathMng::ListUpFileProc, p_context, true, false, true, false);
    }
    for (const std::shared_ptr<FilePath>& cp_file : v_files) {
        const FixedString v_text = cp_file->ToString(true);
        // The try block sits inside the loop, so an exception for one file is logged and the
        // remaining files are still handled.
        try {
            const std::string v_extension(cp_file->Extension().GetString(), cp_file->Extension().GetLength());
            if (v_extension == "m3u8" || v_extension == "ts") {
                if (v_extension == "ts") {
                    // The one the pipeline was writing when it stopped (the stop's last pass
                    // moved the finished ones), or one of a run whose process was killed.
                    DUREDEZO_LOG(LOG_LV_DEBUG, "An unfinished segment is deleted. (%s)", v_text.GetString());
                }
                if (cp_file->Delete() < 0) {
                    DUREDEZO_LOG(LOG_LV_ERROR, " %s delete failured.", v_text.GetString());
                }
            } else {
                DUREDEZO_LOG(LOG_LV_DEBUG, "An unexpected file has been found. (%s)", v_text.GetString());
            }
        } catch (const std::exception& cr_e) {
            DUREDEZO_LOG(LOG_LV_ERROR, " %s delete failured(cr_err=%s)", v_text.GetString(), cr_e.what());
        }
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] H264Movie::deleteRestFiles()");
}

// Prepares and starts the cycle thread. The order matters: first the check that no cycle runs,
// then the clean-up, then the settings the thread will read, and the thread last. It throws
// H264MovieException when the movie directory is not registered or the thread does not start.
void H264Movie::cycleThreadStart()
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] H264Movie::cycleThreadStart()");
    checkCycleNotRunning();
    deleteRestFiles();
    // Everything the cycle needs of the environment, the built-in table and the registry
    // is read here, before its thread starts.
    mv_timeout_sec = 5;
    const FixedString v_builtin = mp_host->GetCustomizeValue("GSTFrzJudgeSec");
    try {
        // If the conversion throws, the assignment does not happen and the 5 set above remains.
        mv_timeout_sec = v_builtin.ToNumber(10);
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_WARNG, "GSTFrzJudgeSec is not a number (%s); 5 seconds are used.", cr_e.what());
    }
    int64_t v_env_timeout = 0;
    // The environment wins over the built-in table. With a built-in 8, an environment value of 3
    // gives 3, while 0, a negative number or a text that is not a number leaves 8.
    if (mp_host->GetEnvInteger("VANTREL_GST_TIMEOUT_SEC", v_env_timeout) && v_env_timeout >= 1) {
        mv_timeout_sec = static_cast<uint64_t>(v_env_timeout);
    }
    mv_soft_version = mp_host->GetCustomizeValue("SoftVer").GetString();
    {
        // The map is shared, so the lookup holds its mutex. The scope releases it before the
        // exception or the thread start below.
        MutexLocker v_lock(DirPathMngMapMutex);
        const auto v_found = DirPathMngMap.find(DirPathMngKeyMovie);
        mp_movie_dir = v_found == DirPathMngMap.end() ? nullptr : v_found->second;
    }
    // getMovieFilePath and moveSegment dereference mp_movie_dir without a check of their own; this
    // test is what allows that.
    if (!mp_movie_dir) {
        throw H264MovieException("The Movie directory is not registered.");
    }
    if (!StartThread(true)) {
        throw H264MovieException("The playlist cycle thread could not be started.");
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] H264Movie::cycleThreadStart()");
}

// Signals the cycle first and then waits for a limited time. False means the thread may still be
// running, so the caller cannot yet treat the state it uses as free.
bool H264Movie::stopCycleThread()
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] H264Movie::stopCycleThread()");
    RequestStop();
    DUREDEZO_LOG(LOG_LV_DEBUG, "[H264Movie::stopCycleThread] Exit Flag has been set.");
    // A cycle that has not ended in time keeps the recorder alive until it has.
    const bool v_ended = StopThreadWithin(mv_timings.cycle_stop_wait_ms, weak_from_this().lock());
    if (!v_ended) {
        DUREDEZO_LOG(LOG_LV_ERROR,
                     "[H264Movie::stopCycleThread] The playlist cycle has not ended within %lld ms; it is left to end "
                     "by itself.",
                     static_cast<long long>(mv_timings.cycle_stop_wait_ms));
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] H264Movie::stopCycleThread()");
    return v_ended;
}

} // namespace DURedEzo_RazirOvEVud
