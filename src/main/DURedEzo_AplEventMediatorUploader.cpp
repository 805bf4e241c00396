// DURedEzo_AplEventMediatorUploader.cpp
// The factory of the file sender (what it takes from the settings and the built-in
// values), and the sender that follows the mode of the device setting in force.
#include "DURedEzo_AplEventMediatorStart.h"

#include "DURedEzo_CloudCommDriver.h"
#include "DURedEzo_Customize.h"
#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

namespace {

// A built-in number; its default when the table holds no number (never expected).
uint64_t customizeNumber(const char* cp_key, uint64_t v_default)
{
    try {
        return Customize::GetCustomizeValue(FixedString(cp_key)).ToNumber(10);
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "The built-in value %s is not a number. (%s)", cp_key, cr_e.what());
        return v_default;
    }
}

} // namespace

std::shared_ptr<IFileServerCommDriver> CreateFileServerCommDriver(MainEventThread& r_mother,
                                                                  const FixedString& cr_unique_key, bool v_h264)
{
    const AppSetting* cp_app = r_mother.GetSettingMng().GetAppSetting();
    FileSenderConfig v_config;
    v_config.storage_data_path = cp_app->mv_storage_data_path;
    v_config.ram_data_path = cp_app->mv_ram_data_path;
    v_config.sd_root = cp_app->mv_sd_root;
    v_config.ts_file_limit_cnt = customizeNumber("TSFileLimitCnt", v_config.ts_file_limit_cnt);
    v_config.jpg_snap_limit_cnt = customizeNumber("JPGSnapLimitCnt", v_config.jpg_snap_limit_cnt);
    v_config.jpg_event_limit_cnt = customizeNumber("JPGEventLimitCnt", v_config.jpg_event_limit_cnt);
    v_config.upload_file_max_cnt = customizeNumber("UploadFileMaxCnt", v_config.upload_file_max_cnt);
    v_config.text_event_records = r_mother.GetCamDriverCategory() != CAMERA_CATEGORY_AXIS;
    return std::make_shared<FileServerCommDriver>(&r_mother, cr_unique_key, v_h264, v_config);
}

std::shared_ptr<IFileServerCommDriver> FollowDataUploaderMode(MainEventThread& r_mother,
                                                              std::shared_ptr<IFileServerCommDriver> p_current,
                                                              const FixedString& cr_unique_key, bool v_movie_mode)
{
    if (p_current->IsH264Mode() == v_movie_mode) {
        return p_current;
    }
    // The mode decides what the sender delivers and what the recording manager records
    // (movies or snapshots): a sender kept with the first setting's mode would leave a
    // later setting of the other mode without its files. The mode is fixed in a sender,
    // so a new one takes its place.
    const DriverFactories v_factories = GetDriverFactories();
    if (!v_factories.create_uploader) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[MainEventThread::StartDataUploader] The file sender is not built into this program.");
        return nullptr;
    }
    if (p_current->IsThreadRunning()) {
        p_current->StopThread();
    }
    DUREDEZO_LOG(LOG_LV_INFO, "The file sender changes to %s mode.", v_movie_mode ? "movie" : "JPEG");
    std::shared_ptr<IFileServerCommDriver> p_uploader = v_factories.create_uploader(r_mother, cr_unique_key, v_movie_mode);
    r_mother.SetDataUploader(p_uploader);
    return p_uploader;
}

} // namespace DURedEzo_RazirOvEVud
