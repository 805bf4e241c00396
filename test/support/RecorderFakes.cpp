// RecorderFakes.cpp
#include "support/RecorderFakes.h"

#include <filesystem>

namespace testsupport {

// Answers the recorder from plain fields and keeps a record of what it asks. FakeUploader notes
// the paths given to it for backup and normally moves the file as well; FakeHost looks its values
// up in maps. The mutexes cover the records, while the settings are read without a lock.
void FakeUploader::DeleteOldFilesIfNeeded(const IFixedString& /*cr_kind*/, int64_t /*v_move*/)
{
    // Calling an empty std::function would throw, so an unset hook is skipped.
    if (mv_on_delete_old) {
        mv_on_delete_old();
    }
}

bool FakeUploader::BackupDataFile(const FilePath& cr_file)
{
    const std::string v_path = cr_file.ToString(true).GetString();
    std::error_code v_error;
    // A missing file is refused and leaves no record.
    if (!std::filesystem::exists(v_path, v_error)) {
        return false;
    }
    if (!mv_move_on_backup) {
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        mv_backups.push_back(v_path);
        return true;
    }
    std::filesystem::create_directories(mv_storage_dir, v_error);
    // A rename cannot cross file systems; it then sets v_error, and the path is recorded although
    // the result is false.
    std::filesystem::rename(v_path, mv_storage_dir + "/" + std::filesystem::path(v_path).filename().string(), v_error);
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    mv_backups.push_back(v_path);
    return !v_error;
}

std::vector<std::string> FakeUploader::Backups()
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    return mv_backups;
}

void FakeHost::GetCameraCredentials(FixedString& r_user, FixedString& r_password)
{
    r_user = FixedString(mv_user.c_str());
    r_password = FixedString(mv_password.c_str());
}

int32_t FakeHost::GetStreamUri(const char* cp_protocol, FixedString& r_uri)
{
    {
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        mv_protocols.push_back(cp_protocol);
    }
    r_uri = FixedString(mv_uri.c_str());
    return mv_uri_result;
}

FixedString FakeHost::GetCustomizeValue(const char* cp_key)
{
    // find adds no entry for an unknown key, as operator[] would, so lookups leave the map
    // unchanged.
    const auto v_found = mv_customize.find(cp_key);
    return v_found == mv_customize.end() ? FixedString() : FixedString(v_found->second.c_str());
}

bool FakeHost::GetEnvInteger(const char* cp_name, int64_t& r_value)
{
    {
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        mv_env_readers.push_back(std::this_thread::get_id());
    }
    const auto v_found = mv_env.find(cp_name);
    r_value = v_found == mv_env.end() ? 0 : v_found->second;
    return v_found != mv_env.end();
}

} // namespace testsupport
