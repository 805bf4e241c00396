// DURedEzo_SettingMngFile.cpp
// The two encrypted settings files: "reginfo.dat" (registration identity) and
// "appsettings.dat" (log level and the pending restart result).
#include "DURedEzo_SettingMng.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "DURedEzo_File.h"
#include "DURedEzo_JSONLogText.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_SettingMngCipher.h"

namespace DURedEzo_RazirOvEVud {

namespace {

// Keeps the registration identity and the app settings in two encrypted files of "key:value"
// lines, and decides from the first whether the camera must register again. Saving goes from a
// format method through saveFile, which logs a masked copy, encrypts the text and writes it.
// Loading goes through readFile, which decrypts, and ParseSettingsText, which fills a map. The
// keys written by formatRegInfo and formatAppSettings must match those looked up in
// CheckNeedRegCamera and LoadAppSettings. SaveRegInfo and SaveAppSettings share mv_save_mutex, so
// one save runs at a time.
constexpr mode_t SETTINGS_FILE_MODE = 0600;
constexpr const char* MASK = "***";

// A value as one line: CR and LF become a blank, so no value adds a line of its own.
std::string oneLine(const FixedString& cr_value)
{
    std::string v_text(cr_value.GetString(), cr_value.GetLength());
    for (char& r_char : v_text) {
        if (r_char == '\r' || r_char == '\n') {
            r_char = ' ';
        }
    }
    return v_text;
}

// The line feed is part of the format: ParseSettingsText drops a last line that lacks it. Values
// must hold no line feed of their own, which is why callers pass them through oneLine.
void appendLine(std::string& r_text, const char* cp_key, const std::string& cr_value)
{
    r_text.append(cp_key);
    r_text.push_back(':');
    r_text.append(cr_value);
    r_text.push_back('\n');
}

FixedString toFixed(const std::string& cr_text)
{
    return cr_text.empty() ? FixedString() : FixedString(cr_text.data(), static_cast<uint32_t>(cr_text.size()));
}

// The key of the stored job id: the service's text, which may be an address with
// credentials in it, so a log line shows it masked.
constexpr const char* RESTART_JOBID_KEY = "restart_jobid";

// The text of the app settings as a log line may show it: the stored job id masked.
std::string appSettingsForLog(const FixedString& cr_text)
{
    const std::string v_text(cr_text.GetString(), cr_text.GetLength());
    // The colon belongs to the match, so a longer key that merely begins with the same letters is
    // not taken for the job id.
    const std::string v_key = std::string(RESTART_JOBID_KEY) + ":";
    std::string v_shown;
    size_t v_pos = 0;
    while (v_pos < v_text.size()) {
        size_t v_end = v_text.find('\n', v_pos);
        // v_end points just past the line feed, so v_line includes it and the next round starts on
        // a fresh line. A last line without one runs to the end of the text and is still masked.
        v_end = v_end == std::string::npos ? v_text.size() : v_end + 1;
        const std::string v_line = v_text.substr(v_pos, v_end - v_pos);
        if (v_line.compare(0, v_key.size(), v_key) == 0) {
            const bool v_lf = v_line.back() == '\n';
            // The line feed is left out of the masked value and put back after it. For
            // "restart_jobid:abc\n" the key with its colon takes 14 of the 18 characters, so 18 -
            // 14 - 1 leaves the 3 of "abc".
            const std::string v_value = v_line.substr(v_key.size(), v_line.size() - v_key.size() - (v_lf ? 1 : 0));
            v_shown += v_key + MaskTextValueForLog(v_value.data(), v_value.size()) + (v_lf ? "\n" : "");
        } else {
            v_shown += v_line;
        }
        v_pos = v_end;
    }
    return v_shown;
}

// A missing key and a key with an empty value look the same to the caller. The reference points
// into the map or to the shared empty text, so it must not outlive the map.
const FixedString& valueOf(const SettingsTextMap& cr_map, const char* cp_key)
{
    const auto v_it = cr_map.find(FixedString(cp_key));
    return v_it == cr_map.end() ? FixedString::Empty : v_it->second;
}

} // namespace

FixedString MaskKeyForLog(const FixedString& cr_key)
{
    // A key of four characters or fewer would be shown whole by its first four, so it is hidden
    // completely: "abcdef" becomes "abcd***", "abcd" becomes "***".
    const uint32_t v_shown = cr_key.GetLength() > 4 ? 4U : 0U;
    const std::string v_text = std::string(cr_key.GetString(), v_shown) + MASK;
    return FixedString(v_text.c_str(), static_cast<uint32_t>(v_text.size()));
}

// Adds to r_map without clearing it, so entries already there stay unless the text names the same
// key. When a key occurs twice in the text, the later line wins.
void ParseSettingsText(const FixedString& cr_text, SettingsTextMap& r_map)
{
    const char* cp_text = cr_text.GetString();
    const uint32_t v_length = cr_text.GetLength();
    uint32_t v_pos = 0;
    while (v_pos < v_length) {
        uint32_t v_end = v_pos;
        while (v_end < v_length && cp_text[v_end] != '\n') {
            ++v_end;
        }
        if (v_end == v_length) {
            break; // a last line without a line feed is ignored
        }
        // The search stops at the first colon, so a value may hold colons itself: "cmc:00:11"
        // gives the key "cmc" and the value "00:11". A line without a colon is skipped.
        uint32_t v_colon = v_pos;
        while (v_colon < v_end && cp_text[v_colon] != ':') {
            ++v_colon;
        }
        if (v_colon < v_end) {
            const uint32_t v_key_length = v_colon - v_pos;
            // The 1 is the colon. For "tid:ab\n", v_pos is 0, v_colon 3 and v_end 6, which gives a
            // key length of 3 and a value length of 6 - 3 - 1 = 2.
            const uint32_t v_value_length = v_end - v_colon - 1;
            FixedString v_key = v_key_length == 0 ? FixedString() : FixedString(cp_text + v_pos, v_key_length);
            r_map[v_key] = v_value_length == 0 ? FixedString() : FixedString(cp_text + v_colon + 1, v_value_length);
        }
        v_pos = v_end + 1;
    }
}

// Takes tenant, user, password and registration code from the configuration in force and the rest
// from cr_reg. The file thus records which inputs the registration was made with, and
// CheckNeedRegCamera compares them at a later start. With v_masked the same lines are built for
// the log, with password and code replaced and the refresh key shortened.
FixedString SettingMng::formatRegInfo(const RegistrationValues& cr_reg, bool v_masked) const
{
    const AppSetting& cr_app = *mp_app_stg;
    std::string v_text;
    appendLine(v_text, "tid", oneLine(cr_app.mv_input_tenant_id));
    appendLine(v_text, "uid", oneLine(cr_app.mv_tenant_user_id));
    appendLine(v_text, "pwd", v_masked ? MASK : oneLine(cr_app.mv_tenant_password));
    appendLine(v_text, "rcd", v_masked ? MASK : oneLine(cr_app.mv_tenant_regcoded));
    appendLine(v_text, "cmc", oneLine(cr_reg.mv_camera_mac));
    appendLine(v_text, "cid", oneLine(cr_reg.mv_camera_id));
    appendLine(v_text, "rfk",
               v_masked ? std::string(MaskKeyForLog(cr_reg.mv_refresh_key).GetString()) : oneLine(cr_reg.mv_refresh_key));
    appendLine(v_text, "sid", oneLine(cr_reg.mv_server_id));
    return toFixed(v_text);
}

FixedString SettingMng::formatAppSettings() const
{
    // One copy of the record serves all the restart lines, so they belong to the same result even
    // if it is replaced meanwhile.
    const RestartResult v_restart = GetRestartResult();
    std::string v_text;
    appendLine(v_text, "logl", std::to_string(static_cast<int>(mp_app_stg->mv_log_level.load())));
    appendLine(v_text, "restart_method", oneLine(v_restart.mv_method));
    appendLine(v_text, RESTART_JOBID_KEY, oneLine(v_restart.mv_jobid));
    appendLine(v_text, "restart_result", oneLine(v_restart.mv_result));
    appendLine(v_text, "restart_code", oneLine(v_restart.mv_code));
    appendLine(v_text, "restart_msg", oneLine(v_restart.mv_msg));
    appendLine(v_text, "restart_appver", oneLine(v_restart.mv_appver));
    return toFixed(v_text);
}

// cr_text goes to the file and cr_log_text to the log, so the caller must have masked the second.
// cp_func is the public method's name, under which the lines are logged. Exceptions derived from
// std::exception, such as the one for a malformed settings key, end here as false.
bool SettingMng::saveFile(const char* cp_func, const char* cp_file_name, const FixedString& cr_text,
                          const FixedString& cr_log_text, const char* cp_log_key)
{
    DUREDEZO_LOG_AS(LOG_LV_DEBUG, cp_func, "%s=%s", cp_log_key, cr_log_text.GetString());
    std::vector<uint8_t> v_data;
    try {
        // Encryption is finished before the file is opened for writing, so a cipher failure leaves
        // the stored file as it was.
        if (!Encrypt(v_data, cr_text)) {
            // Memory ran out in the cipher: keep the file that is there.
            DUREDEZO_LOG_AS(LOG_LV_DEBUG, cp_func, "Cannot ecrypt data.(%s)", "Bad Alloc");
            return false;
        }
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG_AS(LOG_LV_DEBUG, cp_func, "Cannot ecrypt data.(%s)", cr_e.what());
        return false;
    }
    try {
        const FilePath v_path = DirPath(mp_app_stg->mv_app_settings_dir) + FilePath(std::string("./").append(cp_file_name).c_str());
        v_path.WriteWholeData(v_data.data(), static_cast<uint32_t>(v_data.size()), SETTINGS_FILE_MODE);
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG_AS(LOG_LV_DEBUG, cp_func, "Cannot write the data file.(%s)", cr_e.what());
        return false;
    }
    return true;
}

bool SettingMng::SaveRegInfo()
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] SettingMng::SaveRegInfo()");
    // Locked before the values are read, not just around the write. Otherwise a save that read
    // older values could write last and replace newer ones.
    MutexLocker v_lock(mv_save_mutex);
    const RegistrationValues v_reg = GetRegistration(); // one record for the file and its log line
    const bool v_done =
        saveFile("SaveRegInfo", REG_INFO_FILE_NAME, formatRegInfo(v_reg, false), formatRegInfo(v_reg, true), "RegInfo");
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] SettingMng::SaveRegInfo()= %s", v_done ? "true" : "false");
    return v_done;
}

bool SettingMng::SaveAppSettings()
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] SettingMng::SaveAppSettings()");
    MutexLocker v_lock(mv_save_mutex);
    const FixedString v_text = formatAppSettings();
    // The log text is derived from the very text that is saved, so the two differ only in the
    // masked job id.
    const bool v_done =
        saveFile("SaveAppSettings", APP_SETTINGS_FILE_NAME, v_text, toFixed(appSettingsForLog(v_text)), "AppSettings");
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] SettingMng::SaveAppSettings()= %s",
                 v_done ? "true" : "false");
    return v_done;
}

// Tells apart a file that could not be read, a cipher that ran out of memory and data that did not
// decrypt. LoadAppSettings treats the three alike, but CheckNeedRegCamera deletes storage for the
// first only.
SettingMng::ReadResult SettingMng::readFile(const char* cp_file_name, FixedString& r_text) const
{
    std::vector<uint8_t> v_data;
    try {
        const FilePath v_path = DirPath(mp_app_stg->mv_app_settings_dir) + FilePath(std::string("./").append(cp_file_name).c_str());
        v_path.ReadWholeData(v_data);
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_DEBUG, "Cannot read the data file.(%s)", cr_e.what());
        return ReadResult::Unreadable;
    }
    try {
        if (!Decrypt(r_text, v_data)) {
            DUREDEZO_LOG(LOG_LV_DEBUG, "Cannot decrypt data in this file.(%s)", "Bad Alloc");
            return ReadResult::NoOutput;
        }
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_DEBUG, "Cannot decrypt data in this file.(%s)", cr_e.what());
        return ReadResult::Undecryptable;
    }
    return ReadResult::Read;
}

bool SettingMng::LoadAppSettings()
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] SettingMng::LoadAppSettings()");
    FixedString v_text;
    if (readFile(APP_SETTINGS_FILE_NAME, v_text) != ReadResult::Read) {
        DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] SettingMng::LoadAppSettings()= false");
        return false;
    }
    DUREDEZO_LOG(LOG_LV_ALMAX, "AppSettings=%s", appSettingsForLog(v_text).c_str());
    SettingsTextMap v_map;
    ParseSettingsText(v_text, v_map);
    AppSetting& r_app = *mp_app_stg;
    const auto v_logl = v_map.find(FixedString("logl"));
    if (v_logl != v_map.end()) {
        // strtol sets errno on overflow but does not clear it on success, so an older ERANGE would
        // make a good level look too large.
        errno = 0;
        const long v_level = std::strtol(v_logl->second.GetString(), nullptr, 10);
        if (v_level < 0 || v_level > UINT16_MAX || errno == ERANGE) {
            // Keeping the low bits would turn 70000 into 4464: keep the level in force.
            DUREDEZO_LOG(LOG_LV_ERROR, "The log level in the file does not fit: %s",
                         v_logl->second.GetString());
        } else {
            r_app.mv_log_level.store(static_cast<uint16_t>(v_level));
            DUREDEZO_LOG(LOG_LV_TRACE, "Log Level=%d", static_cast<int>(v_level));
        }
    }
    struct RestartField {
        const char* cp_key;
        FixedString RestartResult::*p_field;
    };
    // Ties each key to the member it fills, so one loop handles them all. A new restart field
    // needs a row here and a line in formatAppSettings, with the same key.
    static const RestartField cv_fields[] = {
        {"restart_method", &RestartResult::mv_method}, {RESTART_JOBID_KEY, &RestartResult::mv_jobid},
        {"restart_result", &RestartResult::mv_result}, {"restart_code", &RestartResult::mv_code},
        {"restart_msg", &RestartResult::mv_msg},       {"restart_appver", &RestartResult::mv_appver},
    };
    // Starting from the current record lets a field whose key is absent from the file keep its
    // value.
    RestartResult v_restart = GetRestartResult();
    for (const RestartField& cr_field : cv_fields) {
        const auto v_it = v_map.find(FixedString(cr_field.cp_key));
        if (v_it != v_map.end()) {
            v_restart.*cr_field.p_field = v_it->second;
            DUREDEZO_LOG(LOG_LV_TRACE, "%s=%s", cr_field.cp_key,
                         cr_field.p_field == &RestartResult::mv_jobid ? MaskTextValueForLog(v_it->second).c_str()
                                                                      : v_it->second.GetString());
        }
    }
    SetRestartResult(v_restart);
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] SettingMng::LoadAppSettings()= true");
    return true;
}

// Returns true when the camera must register. Each path also stores mv_need_delete_storage, which
// says whether recorded data is to go: yes for an unreadable file or another tenant or
// registration code, no for an undecryptable file, changed user data or missing camera values.
// Only when false is returned are the stored camera id, refresh key and server id taken over.
bool SettingMng::CheckNeedRegCamera()
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] SettingMng::CheckNeedRegCamera()");
    FixedString v_text;
    const ReadResult v_read = readFile(REG_INFO_FILE_NAME, v_text);
    if (v_read != ReadResult::Read) {
        // An absent or unreadable file means a new registration with fresh storage. A file
        // that is there but does not decrypt (another or a malformed key, damage, memory
        // exhausted in the cipher) says nothing about the tenant: register, keep the data.
        const bool v_delete = v_read == ReadResult::Unreadable;
        mv_need_delete_storage.store(v_delete);
        if (!v_delete) {
            DUREDEZO_LOG(LOG_LV_WARNG,
                         "The registration file cannot be decrypted: the camera is registered again, the recorded data is kept.");
        }
        DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] SettingMng::CheckNeedRegCamera()= true");
        return true;
    }
    SettingsTextMap v_map;
    ParseSettingsText(v_text, v_map);
    const FixedString v_tid = valueOf(v_map, "tid");
    const FixedString v_uid = valueOf(v_map, "uid");
    const FixedString v_pwd = valueOf(v_map, "pwd");
    const FixedString v_rcd = valueOf(v_map, "rcd");
    const FixedString v_cmc = valueOf(v_map, "cmc");
    const FixedString v_cid = valueOf(v_map, "cid");
    const FixedString v_rfk = valueOf(v_map, "rfk");
    const FixedString v_sid = valueOf(v_map, "sid");
    const char* cp_func = "CheckNeedRegCamera";
    DUREDEZO_LOG_AS(LOG_LV_ALMAX, cp_func, "RegInfo=tid:%s\nuid:%s\npwd:%s\nrcd:%s\ncmc:%s\ncid:%s\nrfk:%s\nsid:%s\n",
                    v_tid.GetString(), v_uid.GetString(), MASK, MASK, v_cmc.GetString(), v_cid.GetString(),
                    MaskKeyForLog(v_rfk).GetString(), v_sid.GetString());
    DUREDEZO_LOG_AS(LOG_LV_ALMAX, cp_func, "Tenand ID=%s", v_tid.GetString());
    DUREDEZO_LOG_AS(LOG_LV_ALMAX, cp_func, "User ID=%s", v_uid.GetString());
    DUREDEZO_LOG_AS(LOG_LV_ALMAX, cp_func, "Password=%s", MASK);
    DUREDEZO_LOG_AS(LOG_LV_ALMAX, cp_func, "Reg Code=%s", MASK);
    DUREDEZO_LOG_AS(LOG_LV_ALMAX, cp_func, "Camera Mac Address=%s", v_cmc.GetString());
    DUREDEZO_LOG_AS(LOG_LV_ALMAX, cp_func, "Camera ID=%s", v_cid.GetString());
    DUREDEZO_LOG_AS(LOG_LV_ALMAX, cp_func, "Refresh Key=%s", MaskKeyForLog(v_rfk).GetString());
    DUREDEZO_LOG_AS(LOG_LV_ALMAX, cp_func, "Server ID=%s", v_sid.GetString());

    const AppSetting& cr_app = *mp_app_stg;
    // The stored MAC address is taken over before the comparisons, so it is kept also when a new
    // registration follows.
    UpdateRegistration([&v_cmc](RegistrationValues& r_values) { r_values.mv_camera_mac = v_cmc; });
    // Checked before user and password, because a change of tenant must delete the storage even
    // when the user changed too. A different registration code counts the same and gives the same
    // log message.
    if (v_tid.Compare(cr_app.mv_input_tenant_id) != 0 || v_rcd.Compare(cr_app.mv_tenant_regcoded) != 0) {
        mv_need_delete_storage.store(true);
        DUREDEZO_LOG_AS(LOG_LV_INFO, cp_func, "Tenant ID was changed.");
        DUREDEZO_LOG_AS(LOG_LV_TRACE, cp_func, "[Exit ] SettingMng::CheckNeedRegCamera()= true");
        return true;
    }
    mv_need_delete_storage.store(false);
    // Same tenant, so the recordings stay. An empty camera id or refresh key means the file holds
    // no completed registration, and the camera registers even though its inputs match.
    if (v_uid.Compare(cr_app.mv_tenant_user_id) != 0 || v_pwd.Compare(cr_app.mv_tenant_password) != 0 ||
        v_cid.IsEmpty() || v_rfk.IsEmpty()) {
        DUREDEZO_LOG_AS(LOG_LV_INFO, cp_func, "Reg Camera Info is changed or this camera was not registerd yet.");
        DUREDEZO_LOG_AS(LOG_LV_TRACE, cp_func, "[Exit ] SettingMng::CheckNeedRegCamera()= true");
        return true;
    }
    UpdateRegistration([&](RegistrationValues& r_values) {
        r_values.mv_camera_id = v_cid;
        r_values.mv_refresh_key = v_rfk;
        r_values.mv_server_id = v_sid;
    });
    DUREDEZO_LOG_AS(LOG_LV_TRACE, cp_func, "[Exit ] SettingMng::CheckNeedRegCamera()= false");
    return false;
}

} // namespace DURedEzo_RazirOvEVud
